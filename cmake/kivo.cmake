# One function per kind of target, so every component is declared the same way.

# kivo_component(NAME <name> [DEPS ...]): a library of every .cpp in src/<name>/.
function(kivo_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(kivo_${name} STATIC ${sources} ${ARG_SOURCES})
  target_include_directories(kivo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kivo_${name} PUBLIC ${ARG_DEPS})
endfunction()

# kivo_test_program(<name> SOURCES ... [DEPS ...] [PROPERTIES ...] [OUTPUT_DIR dir]):
# one GoogleTest program whose tests ctest runs one process each.
function(kivo_test_program name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR;LABEL" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kivo_test_support ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(ARG_OUTPUT_DIR)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  endif()
  # Every test has a time-out, so a hang fails fast and by name; slow kinds
  # (real OBS, real windows) name a longer one in their PROPERTIES.
  set(timeout TIMEOUT 120)
  if("TIMEOUT" IN_LIST ARG_PROPERTIES)
    set(timeout)
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABEL} ${timeout} ${ARG_PROPERTIES}
    DISCOVERY_TIMEOUT 60)
endfunction()

# Tests that draw through the real graphics stack. Mesa keeps a few small
# allocations for the life of the process, so leak checking is off for them;
# every other sanitizer check stays on.
set(KIVO_WINDOW_TEST_PROPERTIES
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"
  RESOURCE_LOCK display
  TIMEOUT 240)

# kivo_tests(<component> [DEPS ...] [EXCLUDE files...]): one test program per
# component, from tests/<component>/*_test.cpp less the excluded files.
function(kivo_tests component)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    return()
  endif()
  kivo_test_program(${component}_tests SOURCES ${sources} DEPS kivo_${component} ${ARG_DEPS} LABEL ${component})
endfunction()
