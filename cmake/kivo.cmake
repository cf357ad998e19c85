# One function per kind of target, so every component is declared the same way.

# kivo_component(<name> [DEPS ...] [SOURCES ...] [EXCLUDE files...]): an
# engine, the library of every .cpp in src/<name>/ but the excluded ones (a
# console program's entry, say). Engines never draw: kivo_check_engines (called
# once every target exists) refuses an engine that reaches the UI toolkit, so
# an engine has no ImGui include path and `#include <imgui.h>` fails there.
function(kivo_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(kivo_${name} STATIC ${sources} ${ARG_SOURCES})
  target_include_directories(kivo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kivo_${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY KIVO_ENGINES kivo_${name})
endfunction()

# kivo_panel(<name> [DEPS ...]): the drawing side of component <name>, the
# library kivo_<name>_panel of every .cpp in src/<name>/panel/, on top of the
# engine and the UI toolkit.
function(kivo_panel name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(kivo_${name}_panel STATIC ${sources})
  target_include_directories(kivo_${name}_panel PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kivo_${name}_panel PUBLIC kivo_${name} kivo_ui ${ARG_DEPS})
endfunction()

# Every library a target links, directly or through others.
function(kivo_link_closure target out)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(direct ${current} INTERFACE_LINK_LIBRARIES)
    if(direct)
      list(APPEND queue ${direct})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Refuses an engine that links the UI toolkit or ImGui, GLFW or OpenGL, and
# gives each engine a probe that includes ImGui, which must not compile (the
# tests build it and expect the missing header).
function(kivo_check_engines)
  get_property(engines GLOBAL PROPERTY KIVO_ENGINES)
  foreach(engine ${engines})
    kivo_link_closure(${engine} closure)
    foreach(drawing kivo_ui kivo_imgui PkgConfig::IMGUI glfw OpenGL::GL)
      if(drawing IN_LIST closure)
        message(FATAL_ERROR "${engine} is an engine and must not draw, but it links ${drawing}; "
                            "put the drawing code in the component's panel library.")
      endif()
    endforeach()
    add_library(${engine}_imgui_probe OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/imgui_probe.cpp)
    target_link_libraries(${engine}_imgui_probe PRIVATE ${engine})
  endforeach()
endfunction()

# kivo_test_program(<name> SOURCES ... [DEPS ...] [PROPERTIES ...] [OUTPUT_DIR dir] [SMOKE]):
# one GoogleTest program whose tests ctest runs one process each. SMOKE puts
# its tests in the short set the plain build runs (the full suite runs once,
# in the sanitizer build).
function(kivo_test_program name)
  cmake_parse_arguments(ARG "SMOKE" "OUTPUT_DIR;LABEL" "SOURCES;DEPS;PROPERTIES" ${ARGN})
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
  set(labels ${ARG_LABEL})
  if(ARG_SMOKE)
    # One label (the discovered tests' properties cannot carry a list):
    # `ctest -L smoke` and `ctest -L <component>` both match it.
    set(labels smoke-${ARG_LABEL})
    add_dependencies(kivo_smoke ${name})
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${labels} ${timeout} ${ARG_PROPERTIES}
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
# component, from the folder's *_test.cpp less the excluded files, linked with
# kivo_<component> (a panel's tests name `<tool>_panel`).
function(kivo_tests component)
  cmake_parse_arguments(ARG "SMOKE" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    return()
  endif()
  set(smoke)
  if(ARG_SMOKE)
    set(smoke SMOKE)
  endif()
  kivo_test_program(${component}_tests SOURCES ${sources} DEPS kivo_${component} ${ARG_DEPS} LABEL ${component} ${smoke})
endfunction()
