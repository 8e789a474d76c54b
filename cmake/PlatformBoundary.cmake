# Run as a script at build time: product code reaches the system only through src/Platform. A file
# outside it that includes a system header (POSIX, X11, GL, OpenAL, GTK, the image and shader
# libraries) fails the build. Allowed: the C and C++ standard headers, compiler intrinsics, and the
# libraries the product calls itself (Lua, TinyXML, pugixml, nlohmann json, protobuf, boost, curl,
# Ogg Vorbis).
set(allowed_c assert ctype errno float inttypes limits locale math setjmp signal stdarg stddef stdint stdio
    stdlib string time wchar wctype)
list(JOIN allowed_c "|" allowed_c)
set(allowed "^([a-z_]+|(${allowed_c})\\.h|[a-z0-9]*intrin\\.h|lua\\.hpp|lua\\.h|lualib\\.h|lauxlib\\.h|luajit\\.h|tinyxml\\.h|pugixml\\.hpp|nlohmann/.*|google/protobuf/.*|boost/.*|curl/curl\\.h|vorbis/.*|ogg/.*)$")
set(bad "")
foreach(dir src scene settings include)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.c ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.hpp)
  list(FILTER files EXCLUDE REGEX "^${SOURCE_DIR}/src/Platform/")
  foreach(f IN LISTS files)
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*" "\\1" header "${line}")
      if(NOT header MATCHES "${allowed}")
        file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
        string(APPEND bad "  ${rel}: <${header}>\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "System headers outside src/Platform (call the platform layer instead):\n${bad}")
endif()
file(TOUCH ${STAMP})
