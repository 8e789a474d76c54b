# HM_SANITIZE: the whole build with AddressSanitizer and UndefinedBehaviorSanitizer (gcc or clang);
# any undefined behaviour ends the process, so a test that reaches it fails.
# HM_TSAN: the whole build with ThreadSanitizer instead (it cannot be combined with the above).
# HM_LIBFUZZER (cmake/Fuzz.cmake) adds libFuzzer's coverage instrumentation to every object.
option(HM_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(HM_TSAN "Build with ThreadSanitizer" OFF)
if(HM_TSAN)
  if(HM_SANITIZE)
    message(FATAL_ERROR "HM_TSAN and HM_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(HM_SANITIZE)
  # The vptr check needs the type information of every class it sees; the shader compiler
  # library is built without it.
  set(hm_sanitize_flags -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
  # Libraries looked up by name are called through pointers of the caller's own declaration,
  # which clang's function-type check compares by C++ type; C libraries have none.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    list(APPEND hm_sanitize_flags -fno-sanitize=function)
  endif()
  add_compile_options(${hm_sanitize_flags})
  add_link_options(${hm_sanitize_flags})
endif()
if(HM_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "HM_LIBFUZZER needs clang (configure with CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
# HM_DEBUG_INFO=lines: line tables only (every frame's function, file and line, no variables),
# which builds a third faster than full debug information; CI builds so. The sanitized builds
# are always so, and at -O1, as the sanitizers themselves advise.
set(HM_DEBUG_INFO "full" CACHE STRING "Debug information of RelWithDebInfo builds: full or lines")
set_property(CACHE HM_DEBUG_INFO PROPERTY STRINGS full lines)
if(NOT HM_DEBUG_INFO MATCHES "^(full|lines)$")
  message(FATAL_ERROR "HM_DEBUG_INFO is full or lines, not \"${HM_DEBUG_INFO}\"")
endif()
if(HM_SANITIZE OR HM_TSAN OR HM_DEBUG_INFO STREQUAL "lines")
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(hm_line_tables -gline-tables-only)
  else()
    set(hm_line_tables -g1)
  endif()
  if(HM_SANITIZE OR HM_TSAN)
    set(hm_optimise -O1)
  else()
    set(hm_optimise -O2)
  endif()
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${hm_optimise} ${hm_line_tables} -DNDEBUG")
  endforeach()
endif()
