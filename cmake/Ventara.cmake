# Shared build settings: warnings on every target, optional sanitizers, and one
# helper for each kind of test executable.

if(VENTARA_SANITIZE)
  add_compile_options(-fsanitize=${VENTARA_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${VENTARA_SANITIZE})
endif()

# The warnings of every target, and of the compile check of the macOS files.
set(VENTARA_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)

function(ventara_warnings target)
  target_compile_options(${target} PRIVATE ${VENTARA_WARNING_FLAGS})
  if(VENTARA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# ventara_add_tests(<name> <source>... [LIBRARIES <library>...] [NO_GTEST_MAIN]):
# a GoogleTest executable over FanCore and the given libraries, its cases
# registered one by one with CTest. NO_GTEST_MAIN: one of the sources has its
# own main().
function(ventara_add_tests name)
  if(NOT VENTARA_TESTS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_GTEST_MAIN" "" "LIBRARIES")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE FanCore GTest::gtest GTest::gmock ${arg_LIBRARIES})
  if(NOT arg_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  ventara_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "VENTARA_BIN_DIR=${CMAKE_BINARY_DIR}"
    # A skipped test shows as skipped in ctest's summary, not as passed.
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
