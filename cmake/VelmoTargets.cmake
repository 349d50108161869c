# Helpers that give every target of ours the same warnings and layout.

# velmo_library(<package> SOURCES ... [DEPS ...])
# Makes the static library velmo_<package>; headers are included as "<package>/<file>.hpp".
function(velmo_library package)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(velmo_${package} STATIC ${ARG_SOURCES})
  target_include_directories(velmo_${package} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(velmo_${package} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  target_link_libraries(velmo_${package} PUBLIC ${ARG_DEPS})
endfunction()

# velmo_test(<name> SOURCES ... [DEPS ...] [LABELS ...])
# Makes one GoogleTest binary and registers its cases with CTest.
function(velmo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
  if("unit" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY VELMO_UNIT_TESTS ${name})
  endif()
endfunction()

# The target unit_tests builds just what the tests labelled "unit" run (the sanitizer pass
# runs only those): their binaries and the executable, whose command line is one of them.
# Call once, after every folder was added.
function(velmo_add_unit_tests_target)
  get_property(units GLOBAL PROPERTY VELMO_UNIT_TESTS)
  add_custom_target(unit_tests)
  add_dependencies(unit_tests ${units} velmo)
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt,
# so a new package or test folder needs no edit of a shared file.
# EXCLUDE names subfolders that the caller adds itself (under a build option).
function(velmo_add_subfolders)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(child IN_LIST ARG_EXCLUDE)
      continue()
    endif()
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
