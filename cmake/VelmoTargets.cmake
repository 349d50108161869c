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
# Tests without Qt are the thread sanitizer pass's (see velmo_add_test_targets): Qt's own
# threads and event loop, not built with the sanitizer, would be reported without cause.
function(velmo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  velmo_links_qt("${ARG_DEPS}" withQt)
  if(NOT withQt)
    set_property(GLOBAL APPEND PROPERTY VELMO_THREAD_TESTS ${name})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
  if("unit" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY VELMO_UNIT_TESTS ${name})
  endif()
endfunction()

# Sets `out` to TRUE when any of `deps`, or any of our libraries they link, is Qt.
function(velmo_links_qt deps out)
  set(queue ${deps})
  set(seen "")
  while(queue)
    list(POP_FRONT queue dep)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
    if(dep IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${dep})
    if(dep MATCHES "^Qt6::")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(dep MATCHES "^velmo_" AND TARGET ${dep})
      get_target_property(more ${dep} INTERFACE_LINK_LIBRARIES)
      if(more)
        list(APPEND queue ${more})
      endif()
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The target unit_tests builds just what the tests labelled "unit" run (the address sanitizer
# pass runs only those): their binaries and the executable, whose command line is one of them.
# The target thread_tests builds the test programs of the thread sanitizer pass, listed one
# per line in thread_tests.txt of the build folder for scripts/thread-tests.
# Call once, after every folder was added.
function(velmo_add_test_targets)
  get_property(units GLOBAL PROPERTY VELMO_UNIT_TESTS)
  add_custom_target(unit_tests)
  add_dependencies(unit_tests ${units} velmo)
  get_property(threaded GLOBAL PROPERTY VELMO_THREAD_TESTS)
  add_custom_target(thread_tests)
  add_dependencies(thread_tests ${threaded} velmo)
  list(TRANSFORM threaded PREPEND "$<TARGET_FILE:" OUTPUT_VARIABLE files)
  list(TRANSFORM files APPEND ">")
  list(JOIN files "\n" lines)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/thread_tests.txt CONTENT "${lines}\n")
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
