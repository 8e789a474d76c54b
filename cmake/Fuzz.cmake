# Fuzz targets of the readers of outside bytes.
#
# hm_fuzz_target(<name> SOURCE <file> [LIBS <libs...>] [CORPUS <dir>] [DICT <file>])
# <file> defines LLVMFuzzerTestOneInput (and may define LLVMFuzzerInitialize).
# Every build links it with a replay driver and registers the CTest test Fuzz.<name>, which
# feeds each file of the corpus (default tests/fuzz/corpus/<name>) through the target once,
# so a regression on a seed shows in the plain suite.
function(hm_fuzz_target name)
  cmake_parse_arguments(A "" "SOURCE;CORPUS;DICT" "LIBS" ${ARGN})
  if(NOT A_CORPUS)
    set(A_CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  endif()
  get_filename_component(src ${A_SOURCE} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)
  set(exe fuzzreplay_${name})
  add_executable(${exe} ${src} ${CMAKE_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp)
  target_link_libraries(${exe} PRIVATE ${A_LIBS})
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src
                                            ${CMAKE_SOURCE_DIR}/src/Platform ${CMAKE_SOURCE_DIR}/include)
  add_test(NAME Fuzz.${name} COMMAND ${exe} ${A_CORPUS})
  set_tests_properties(Fuzz.${name} PROPERTIES LABELS Fuzz TIMEOUT 300)
  set_property(GLOBAL APPEND PROPERTY HM_FUZZ_TARGETS "${name}|${src}|${A_CORPUS}|${A_DICT}|${A_LIBS}")
endfunction()
