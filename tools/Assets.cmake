# Functions that run the asset tools as custom commands. Each output depends on its tool and on
# the inputs named, so a change remakes only what it feeds.

# HM_ASSETS_FROM names another build folder of this checkout whose assets this build copies
# instead of making them with its own tools; the sanitized builds take the plain build's (their
# tools, sanitized, took several times as long for the same work). The target `assets` of that
# build makes them all; the Makefile builds it before a build that copies.
set(HM_ASSETS_FROM "" CACHE PATH "Build folder whose generated assets this build copies (empty: make them here)")

# hm_asset_command(OUTPUT <file> COMMAND <tool> <args...> DEPENDS <files...> COMMENT <text>)
# Makes <file> by running the tool: every asset a tool makes goes through here.
function(hm_asset_command)
  cmake_parse_arguments(A "" "OUTPUT;COMMENT" "COMMAND;DEPENDS" ${ARGN})
  get_filename_component(dir ${A_OUTPUT} DIRECTORY)
  file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${A_OUTPUT})
  if(HM_ASSETS_FROM AND NOT rel MATCHES "^\\.\\./")
    add_custom_command(
      OUTPUT ${A_OUTPUT}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_COMMAND} -E copy ${HM_ASSETS_FROM}/${rel} ${A_OUTPUT}
      DEPENDS ${HM_ASSETS_FROM}/${rel}
      COMMENT "Copying ${rel} from ${HM_ASSETS_FROM}"
      VERBATIM)
    # Every copy is made, also of a file only a test reads (a pack's textures).
    string(MAKE_C_IDENTIFIER "hm_copy_${rel}" copy)
    add_custom_target(${copy} ALL DEPENDS ${A_OUTPUT})
    set_property(GLOBAL APPEND PROPERTY HM_ASSET_COPIES ${copy})
    return()
  endif()
  add_custom_command(
    OUTPUT ${A_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${A_COMMAND}
    DEPENDS ${A_DEPENDS}
    COMMENT "${A_COMMENT}"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY HM_ASSET_OUTPUTS ${A_OUTPUT})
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
