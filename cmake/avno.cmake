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

# avno_add_tests(<name> SOURCES ... [DEPS ...]): builds avno_<name>_test and registers its cases.
function(avno_add_tests name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(avno_${name}_test ${A_SOURCES})
  target_link_libraries(avno_${name}_test PRIVATE ${A_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_compile_options(avno_${name}_test PRIVATE ${AVNO_WARNINGS})
  target_compile_definitions(avno_${name}_test PRIVATE
    AVNO_BINARY_DIR="${PROJECT_BINARY_DIR}" AVNO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(avno_${name}_test DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()
