# Run as a script at build time: product code reaches the system only through src/Platform. A file
# outside it fails the build when it includes a system header (POSIX, X11, GL, OpenAL, GTK, the
# image and shader libraries) in any spelling, quoted or not, or through a macro; when it changes
# the process environment (setenv, unsetenv, putenv, clearenv: not safe while other threads read
# it); or when it calls one of glibc's own extensions to the C library. Allowed: the C and C++
# standard headers, compiler intrinsics, the libraries the product calls itself (Lua, TinyXML,
# pugixml, nlohmann json, protobuf, boost, Ogg Vorbis), and the tree's own headers.
cmake_policy(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/SourceScan.cmake)
set(allowed_c assert ctype errno float inttypes limits locale math setjmp signal stdarg stddef stdint stdio
    stdlib string time wchar wctype)
list(JOIN allowed_c "|" allowed_c)
set(allowed "^([a-z_]+|(${allowed_c})\\.h|[a-z0-9]*intrin\\.h|lua\\.hpp|lua\\.h|lualib\\.h|lauxlib\\.h|luajit\\.h|tinyxml\\.h|pugixml\\.hpp|nlohmann/.*|google/protobuf/.*|boost/.*|vorbis/.*|ogg/.*)$")
set(refused_calls setenv unsetenv putenv clearenv memmem mempcpy memrchr rawmemchr strchrnul strcasestr asprintf
    vasprintf)
list(JOIN refused_calls "|" refused_calls)
# Uses that another change removes: "<file>:<name>".
set(pending "src/Effects/LuaPatterns.cpp:memmem")
set(product_roots src scene settings include)
list(TRANSFORM product_roots PREPEND "${SOURCE_DIR}/" OUTPUT_VARIABLE product_dirs)

set(bad "")
foreach(dir IN LISTS product_roots)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.c ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.hpp)
  list(FILTER files EXCLUDE REGEX "^${SOURCE_DIR}/src/Platform/")
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
    hm_scan_source(${f} includes code)
    foreach(written IN LISTS includes)
      if(NOT written MATCHES "^(<(.*)>|\"(.*)\")$")
        string(APPEND bad "  ${rel}: #include ${written} (a header named by a macro)\n")
        continue()
      endif()
      set(header "${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
      hm_resolve_include(${f} "${written}" path)
      set(own FALSE)
      foreach(dir IN LISTS product_dirs)
        string(FIND "${path}/" "${dir}/" at)
        if(at EQUAL 0)
          set(own TRUE)
        endif()
      endforeach()
      if(NOT own AND NOT header MATCHES "${allowed}")
        string(APPEND bad "  ${rel}: ${written}\n")
      endif()
    endforeach()
    string(REGEX MATCHALL "([^A-Za-z0-9_.>:]|[^A-Za-z0-9_]::)(${refused_calls})[^A-Za-z0-9_]" uses " ${code} ")
    foreach(use IN LISTS uses)
      string(REGEX REPLACE "^[^A-Za-z0-9_]+|[^A-Za-z0-9_]$" "" name "${use}")
      if(NOT "${rel}:${name}" IN_LIST pending)
        string(APPEND bad "  ${rel}: ${name}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "System interfaces outside src/Platform (call the platform layer instead):\n${bad}")
endif()
file(TOUCH ${STAMP})
