# Build helpers shared by every folder.

# A library marked UNITY compiles its sources a few to a file (CMake's unity build): on the
# libraries so marked a third of the processor time of compiling them one by one.
# HM_UNITY_BUILD=OFF compiles every source alone (as a library not so marked always does: its
# sources do not yet compile together).
option(HM_UNITY_BUILD "Compile the libraries marked UNITY as unity builds" ON)

# hm_library(<name> DIR <folder> [UNITY] [DEPS <libs...>] [EXCLUDE <files...>])
# One static library from every .cpp/.c under <folder>; its public include root is src/.
# EXCLUDE names sources (relative to <folder>) that another target of the folder builds.
function(hm_library name)
  cmake_parse_arguments(A "UNITY" "DIR" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.c ${A_DIR}/*.S)
  foreach(excluded IN LISTS A_EXCLUDE)
    get_filename_component(excluded ${excluded} ABSOLUTE BASE_DIR ${A_DIR})
    list(REMOVE_ITEM srcs ${excluded})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  if(A_UNITY AND HM_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/Platform
                                              ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  if(TARGET platform-boundary AND NOT A_DIR MATCHES "/src/Platform(/|$)")
    add_dependencies(${name} platform-boundary)
  endif()
  if(TARGET layer-order)
    add_dependencies(${name} layer-order)
  endif()
endfunction()

# What every test process runs with. One GL program cache for the whole build's tests: each test
# has a runtime root of its own, and a cold cache there made every start compile the scene's
# programs again (a third of a short renderer test). The tests of the product's own cache choice
# clear the variable in the child they start.
set(HM_TEST_ENVIRONMENT "MESA_SHADER_CACHE_DIR=${CMAKE_BINARY_DIR}/gl-program-cache")

# hm_test(<Folder> [LIBS <libs...>] [SOURCES <extra...>] [DIRS <subfolders...>] [TIMEOUT <seconds>]
#         [PROCESSORS <n>] [X_TESTS <Suite or Suite.Case...>])
# One GoogleTest executable from tests/<Folder>/*.cpp and <Folder>/<dir>/*.cpp of each of DIRS,
# each case a CTest test labelled <Folder>
# (300 seconds each unless TIMEOUT says otherwise; PROCESSORS is how many of ctest's -j slots
# each case takes, for cases that run whole programs with their own threads). X_TESTS names the
# suites and cases that start an X server: they are labelled XServer as well (hm_label_x_tests).
function(hm_test folder)
  cmake_parse_arguments(A "" "TIMEOUT;PROCESSORS" "LIBS;SOURCES;DIRS;X_TESTS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(NOT A_PROCESSORS)
    set(A_PROCESSORS 1)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir IN LISTS A_DIRS)
    file(GLOB dir_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND srcs ${dir_srcs})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  set(exe test_${folder})
  add_executable(${exe} ${srcs} ${A_SOURCES})
  target_link_libraries(${exe} PRIVATE hm_testsupport ${A_LIBS} GTest::gtest)
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # Parameterised cases are named by their generators, not by their printed values (raw bytes
  # for many), so the names are the same in every build.
  gtest_discover_tests(${exe} NO_PRETTY_VALUES
    PROPERTIES LABELS ${folder} TIMEOUT ${A_TIMEOUT} PROCESSORS ${A_PROCESSORS} ENVIRONMENT "${HM_TEST_ENVIRONMENT}"
    DISCOVERY_TIMEOUT 60)
  if(A_X_TESTS)
    hm_label_x_tests(${exe} ${folder} ${A_X_TESTS})
  endif()
endfunction()

# hm_label_x_tests(<test executable> <label> <Suite or Suite.Case...>): the discovered cases of
# those suites (any parameterisation) and those cases get the labels <label> and XServer
# (scripts/repeat-x-tests runs `ctest -L XServer`). Called after the executable's
# gtest_discover_tests: CTest reads its list of cases before this.
function(hm_label_x_tests exe label)
  set(names "")
  foreach(name IN LISTS ARGN)
    string(FIND "${name}" "." dot)
    string(REPLACE "." "\\." pattern "${name}")
    if(dot EQUAL -1)
      list(APPEND names "${pattern}\\.")
    else()
      list(APPEND names "${pattern}(/.*)?$")
    endif()
  endforeach()
  # One pattern at a time: CMake's expressions hold at most nine groups.
  set(items "")
  foreach(pattern IN LISTS names)
    string(APPEND items "    [=[(^|/)${pattern}]=]\n")
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${exe}_xserver_labels.cmake)
  file(WRITE ${script} "foreach(t IN LISTS ${exe}_TESTS)
  foreach(p IN ITEMS
${items}  )
    if(t MATCHES \"\${p}\")
      set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${label};XServer\")
      break()
    endif()
  endforeach()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# hm_resources(<target> <listfile> ...): the program's resource table (see Resources.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/Resources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Fuzz.cmake)
