# One function per kind of target, so every component is declared the same way.

# kivo_component(NAME <name> [DEPS ...]): a library of every .cpp in src/<name>/.
function(kivo_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(kivo_${name} STATIC ${sources} ${ARG_SOURCES})
  target_include_directories(kivo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kivo_${name} PUBLIC ${ARG_DEPS})
endfunction()

# kivo_tests(<component> [DEPS ...]): one test program per component, from tests/<component>/*_test.cpp.
function(kivo_tests component)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${component}_tests ${sources})
  target_link_libraries(${component}_tests PRIVATE kivo_${component} kivo_test_support ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${component}_tests
    PROPERTIES LABELS "unit;${component}"
    DISCOVERY_TIMEOUT 60)
endfunction()
