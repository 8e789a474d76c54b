# Fuzz targets of the readers of outside bytes.
#
# hm_fuzz_target(<name> SOURCE <file> [LIBS <libs...>] [CORPUS <dir>] [DICT <file>]
#                [ARGS <libFuzzer options...>])
# <file> defines LLVMFuzzerTestOneInput (and may define LLVMFuzzerInitialize).
# Every build links it with a replay driver and registers the CTest test Fuzz.<name>, which
# feeds each file of the corpus (default tests/fuzz/corpus/<name>) through the target once,
# so a regression on a seed shows in the plain suite. <file> is compiled once, as the object
# library fuzzobj_<name>: compile settings of a target go there.
# ARGS are extra libFuzzer options for the fuzzing runs (as -max_len=65536).
# With HM_LIBFUZZER on (a clang build with -fsanitize=fuzzer-no-link), the target is also built
# as the libFuzzer executable fuzz_<name>; scripts/run-fuzz runs them from the manifest
# fuzz-targets.txt in the build folder.
option(HM_LIBFUZZER "Also build each fuzz target as a libFuzzer executable (clang)" OFF)

function(hm_fuzz_target name)
  cmake_parse_arguments(A "" "SOURCE;CORPUS;DICT" "LIBS;ARGS" ${ARGN})
  if(NOT A_CORPUS)
    set(A_CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  endif()
  get_filename_component(src ${A_SOURCE} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)
  if(A_DICT)
    get_filename_component(A_DICT ${A_DICT} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)
  endif()
  # The target's source is compiled once for both of its programs, the replay driver once for all.
  if(NOT TARGET hm_fuzz_replay_main)
    add_library(hm_fuzz_replay_main OBJECT ${CMAKE_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp)
  endif()
  set(objects fuzzobj_${name})
  add_library(${objects} OBJECT ${src})
  target_link_libraries(${objects} PRIVATE ${A_LIBS})
  target_include_directories(${objects} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src
                                                ${CMAKE_SOURCE_DIR}/src/Platform ${CMAKE_SOURCE_DIR}/include)
  set(exe fuzzreplay_${name})
  add_executable(${exe} $<TARGET_OBJECTS:${objects}> $<TARGET_OBJECTS:hm_fuzz_replay_main>)
  set(exes ${exe})
  if(HM_LIBFUZZER)
    add_executable(fuzz_${name} $<TARGET_OBJECTS:${objects}>)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-bin)
    list(APPEND exes fuzz_${name})
    add_dependencies(fuzz-targets fuzz_${name})
    string(REPLACE ";" " " args "${A_ARGS}")
    set_property(GLOBAL APPEND_STRING PROPERTY HM_FUZZ_MANIFEST
                 "${name}\t${CMAKE_BINARY_DIR}/fuzz-bin/fuzz_${name}\t${A_CORPUS}\t${A_DICT}\t${args}\n")
  endif()
  foreach(target ${exes})
    target_link_libraries(${target} PRIVATE ${A_LIBS})
  endforeach()
  add_test(NAME Fuzz.${name} COMMAND ${exe} ${A_CORPUS})
  set_tests_properties(Fuzz.${name} PROPERTIES LABELS Fuzz TIMEOUT 300)
  set_property(GLOBAL APPEND PROPERTY HM_FUZZ_TARGETS "${name}|${src}|${A_CORPUS}|${A_DICT}|${A_LIBS}")
endfunction()
