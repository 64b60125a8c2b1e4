# One library target per folder (avno_<name>), public headers beside the sources, included
# from the repository root ("libs/json/value.h"). Tests link into one GoogleTest binary per
# library.

set(AVNO_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

# avno_add_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
function(avno_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(avno_${name} STATIC ${A_SOURCES})
  target_include_directories(avno_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(avno_${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  target_compile_options(avno_${name} PRIVATE ${AVNO_WARNINGS})
endfunction()

set(AVNO_TEST_PRECOMPILED_HEADERS "")
foreach(_header IN ITEMS gtest/gtest.h algorithm chrono cstdint expected filesystem fstream functional map memory
                         optional span sstream string string_view thread variant vector)
  list(APPEND AVNO_TEST_PRECOMPILED_HEADERS "$<$<COMPILE_LANGUAGE:CXX>:<${_header}>>")
endforeach()

# avno_add_tests(<name> SOURCES ... [DEPS ...]): builds avno_<name>_test and registers its cases.
function(avno_add_tests name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(avno_${name}_test ${A_SOURCES})
  target_link_libraries(avno_${name}_test PRIVATE ${A_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_compile_options(avno_${name}_test PRIVATE ${AVNO_WARNINGS})
  target_compile_definitions(avno_${name}_test PRIVATE
    AVNO_BINARY_DIR="${PROJECT_BINARY_DIR}" AVNO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Parsing GoogleTest and the standard library is most of a test file's compile; precompiled
  # once per test binary, which costs about what it saves on four files, so only for binaries of
  # five or more. System headers only, so the header compiles alike in every clone.
  list(LENGTH A_SOURCES count)
  if(count GREATER_EQUAL 5)
    target_precompile_headers(avno_${name}_test PRIVATE ${AVNO_TEST_PRECOMPILED_HEADERS})
  endif()
  gtest_discover_tests(avno_${name}_test DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()

# Definitions that hold a path inside the clone (the source or build folder) differ between two
# clones of the same code, and a compiler cache shared between them keys each object on its
# definitions. avno_localise_path_definitions() moves every such definition off its target onto
# only the sources of that target that name the macro; the target's other sources get a fixed
# stand-in, so they compile alike in every clone, and a source that starts using one of these
# macros without CMake having run again fails to compile with the stand-in's name as the hint.
# A header must not use them (its includers do not name the macro): it takes the path from a
# source file instead. Called once, after every target is defined.
function(avno_localise_path_definitions)
  set(pending "${PROJECT_SOURCE_DIR}")
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      _avno_localise_target_paths(${target})
    endforeach()
  endwhile()
endfunction()

function(_avno_localise_target_paths target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
    return()
  endif()
  get_target_property(definitions ${target} COMPILE_DEFINITIONS)
  if(NOT definitions)
    return()
  endif()
  set(kept "")
  set(moved "")
  foreach(definition IN LISTS definitions)
    string(REGEX REPLACE "^[A-Za-z_][A-Za-z0-9_]*=\"?" "" value "${definition}")
    string(FIND "${value}" "${PROJECT_SOURCE_DIR}" in_source)
    string(FIND "${value}" "${PROJECT_BINARY_DIR}" in_binary)
    if(NOT value STREQUAL definition AND (in_source EQUAL 0 OR in_binary EQUAL 0))
      list(APPEND moved "${definition}")
    else()
      list(APPEND kept "${definition}")
    endif()
  endforeach()
  if(NOT moved)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY COMPILE_DEFINITIONS "${kept}")
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(c|cc|cpp|cxx)$")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    if(NOT EXISTS "${path}")
      continue()
    endif()
    file(READ "${path}" text)
    get_property(present SOURCE "${path}" TARGET_DIRECTORY ${target} PROPERTY COMPILE_DEFINITIONS)
    foreach(definition IN LISTS moved)
      string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" name "${definition}")
      string(FIND "${text}" "${name}" used)
      if(used GREATER_EQUAL 0)
        set(value "${definition}")
      else()
        set(value "${name}=${name}_is_not_defined_here_rerun_cmake")
      endif()
      if(NOT value IN_LIST present)
        set_property(SOURCE "${path}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS "${value}")
        list(APPEND present "${value}")
      endif()
    endforeach()
  endforeach()
endfunction()
