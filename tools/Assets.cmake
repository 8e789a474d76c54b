# Functions that run the asset tools as custom commands. Each output depends on its tool and on
# the inputs named, so a change remakes only what it feeds.

# HM_ASSETS_FROM names another build folder of this checkout (the plain one, built first) whose
# generated assets this build copies instead of making them again: the sanitized builds take the
# plain build's, which the same tools made from the same sources.
set(HM_ASSETS_FROM "" CACHE PATH "Build folder whose generated assets this build copies")

# hm_asset_command(OUTPUT <file> COMMAND <tool> <args...> DEPENDS <files...> COMMENT <text>)
# Makes <file> (in the build folder) by running the tool, or copies it from HM_ASSETS_FROM.
function(hm_asset_command)
  cmake_parse_arguments(A "" "OUTPUT;COMMENT" "COMMAND;DEPENDS" ${ARGN})
  get_filename_component(dir ${A_OUTPUT} DIRECTORY)
  get_filename_component(from "${HM_ASSETS_FROM}" ABSOLUTE)
  get_filename_component(here "${CMAKE_BINARY_DIR}" ABSOLUTE)
  if(HM_ASSETS_FROM AND NOT from STREQUAL here)
    file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${A_OUTPUT})
    if(rel MATCHES "^\\.\\.")
      message(FATAL_ERROR "hm_asset_command: ${A_OUTPUT} is outside the build folder")
    endif()
    add_custom_command(
      OUTPUT ${A_OUTPUT}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_COMMAND} -E copy ${from}/${rel} ${A_OUTPUT}
      DEPENDS ${from}/${rel}
      COMMENT "Copying ${rel}"
      VERBATIM)
  else()
    add_custom_command(
      OUTPUT ${A_OUTPUT}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${A_COMMAND}
      DEPENDS ${A_DEPENDS}
      COMMENT "${A_COMMENT}"
      VERBATIM)
  endif()
endfunction()

# hm_texture(<file> PAINTER <p> SIZE <n|WxH> [FORMAT dxt1|dxt3|dxt5|argb|xrgb] [SEED <n>]
#            [NO_MIPS] DIR <folder> [OUT <var>])
# Makes <folder>/<file> (a .dds, or a .png when the name says so); OUT receives its path.
function(hm_texture file)
  cmake_parse_arguments(A "NO_MIPS" "PAINTER;SIZE;FORMAT;SEED;DIR;OUT" "" ${ARGN})
  set(args ${A_PAINTER} --size ${A_SIZE})
  if(A_FORMAT)
    list(APPEND args --format ${A_FORMAT})
  endif()
  if(A_SEED)
    list(APPEND args --seed ${A_SEED})
  endif()
  if(A_NO_MIPS)
    list(APPEND args --no-mips)
  endif()
  hm_asset_command(
    OUTPUT ${A_DIR}/${file}
    COMMAND texgen ${args} --out ${A_DIR}/${file}
    DEPENDS texgen
    COMMENT "Painting ${file}")
  if(A_OUT)
    set(${A_OUT} ${A_DIR}/${file} PARENT_SCOPE)
  endif()
endfunction()

# hm_scene_pack(<file> DESCRIPTION <scene file> IMAGES <folder> DIR <folder> [DEPENDS <files>...]
#               [OPTIONS <scenegen options>...]
#               [OUT <var>])
# Makes <folder>/<file> from the description; DEPENDS names the images it embeds.
function(hm_scene_pack file)
  cmake_parse_arguments(A "" "DESCRIPTION;IMAGES;DIR;OUT" "DEPENDS;OPTIONS" ${ARGN})
  hm_asset_command(
    OUTPUT ${A_DIR}/${file}
    COMMAND scenegen ${A_DESCRIPTION} --images ${A_IMAGES} --out ${A_DIR}/${file} ${A_OPTIONS}
    DEPENDS scenegen ${A_DESCRIPTION} ${A_DEPENDS}
    COMMENT "Building scene pack ${file}")
  if(A_OUT)
    set(${A_OUT} ${A_DIR}/${file} PARENT_SCOPE)
  endif()
endfunction()
