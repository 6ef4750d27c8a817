# Test helpers every test binary gets (tests/support): succeeded() for std::expected checks,
# child processes, fresh directories, and for tests that need the sandbox a main that says so
# when run outside it.
if(BUILD_TESTING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_BINARY_DIR}/tests/support)
endif()

# pelix_test_main(<target> <labels...>): links the GoogleTest main, or the sandbox's main when
# the labels say the test needs the sandbox.
function(pelix_test_main target)
  if("sandbox" IN_LIST ARGN)
    target_link_libraries(${target} PRIVATE pelix_test_support pelix_sandbox_main)
  else()
    target_link_libraries(${target} PRIVATE pelix_test_support GTest::gtest_main)
  endif()
endfunction()

# pelix_add_test(<name> SOURCES <files...> LIBS <targets...> [DEFINITIONS <defs...>]
#                [LABELS <labels...>] [TIMEOUT <s>])
# Unit tests: one GoogleTest binary per test file group, run by ctest inside the sandbox.
# Label "sandbox" for a test that needs the sandbox's world (bus, keyring, X, certificate).
# Nothing is made when BUILD_TESTING is off.
function(pelix_add_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;DEFINITIONS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  pelix_test_main(${name} ${T_LABELS})
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "unit;${T_LABELS}")
endfunction()

# pelix_add_sandbox_test(<name> SOURCES <files...> [LIBS <targets...>] [SANDBOX <options...>]
#                        [LABELS <labels...>] [TIMEOUT <s>] [PROCESSORS <n>])
# A GoogleTest binary that ctest runs in a fresh tests/sandbox world of its own (own port 443,
# keyring, X display), so that it may kill its keyring or fill its disk while others run.
# The labels are the test's whole list.
function(pelix_add_sandbox_test name)
  cmake_parse_arguments(T "" "TIMEOUT;PROCESSORS" "SOURCES;LIBS;SANDBOX;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  pelix_test_main(${name} sandbox)
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/sandbox --quiet ${T_SANDBOX} -- $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  if(T_PROCESSORS)
    set_tests_properties(${name} PROPERTIES PROCESSORS ${T_PROCESSORS})
  endif()
endfunction()
