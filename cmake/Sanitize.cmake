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
