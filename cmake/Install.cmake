# `make install PREFIX=<dir>`: the programs with what they read beside them in one folder of their
# own (each finds the other by name there), the launcher on the PATH, a menu entry for the
# settings. `scripts/uninstall` removes exactly these.
set(HM_INSTALL_DIR lib/hollowmere)
install(TARGETS renderer settings reg RUNTIME DESTINATION ${HM_INSTALL_DIR})
install(FILES ${HM_BIN_DIR}/Background.bmp ${HM_BIN_DIR}/SmallFont.fnt DESTINATION ${HM_INSTALL_DIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/hollowmere-screensaver DESTINATION ${HM_INSTALL_DIR})
# Written at install time: the prefix is known only then (`cmake --install --prefix`).
install(CODE [[
  set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(MAKE_DIRECTORY "${dest}/bin")
  file(CREATE_LINK "../lib/hollowmere/hollowmere-screensaver" "${dest}/bin/hollowmere-screensaver" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dest}/bin/hollowmere-screensaver")
  message(STATUS "Installing: ${dest}/bin/hollowmere-screensaver")
  set(entry "${dest}/share/applications/hollowmere-settings.desktop")
  file(WRITE "${entry}" "[Desktop Entry]
Type=Application
Name=Hollowmere 3D Screensaver Settings
Comment=Settings of the Hollowmere 3D screensaver and animated wallpaper
Exec=\"${CMAKE_INSTALL_PREFIX}/lib/hollowmere/Hollowmere 3D Screensaver.scr\"
Icon=preferences-desktop-screensaver
Terminal=false
Categories=Settings;DesktopSettings;
")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
  message(STATUS "Installing: ${entry}")
  find_program(HM_DESKTOP_FILE_VALIDATE desktop-file-validate)
  if(HM_DESKTOP_FILE_VALIDATE)
    execute_process(COMMAND "${HM_DESKTOP_FILE_VALIDATE}" "${entry}" RESULT_VARIABLE invalid)
    if(invalid)
      message(FATAL_ERROR "desktop-file-validate refused ${entry}")
    endif()
  endif()
]])
