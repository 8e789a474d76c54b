# Functions that run the asset tools as custom commands. Each output depends on its tool and on
# the inputs named, so a change remakes only what it feeds.

# hm_asset_command(OUTPUT <file> COMMAND <tool> <args...> DEPENDS <files...> COMMENT <text>)
# Makes <file> by running the tool: every asset a tool makes goes through here.
function(hm_asset_command)
  cmake_parse_arguments(A "" "OUTPUT;COMMENT" "COMMAND;DEPENDS" ${ARGN})
  get_filename_component(dir ${A_OUTPUT} DIRECTORY)
  add_custom_command(
    OUTPUT ${A_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${A_COMMAND}
    DEPENDS ${A_DEPENDS}
    COMMENT "${A_COMMENT}"
    VERBATIM)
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
