# pelix_add_e2e_test(<name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>] [LABELS <labels...>])
# End-to-end tests: a GoogleTest binary linked to the e2e harness (pelix_e2e),
# run by ctest through a fresh nested tests/sandbox of its own (own port 443,
# keyring and X display), so such tests can run in parallel.
function(pelix_add_e2e_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE pelix_e2e ${T_LIBS})
  pelix_test_main(${name} sandbox)
  if(TARGET pelix-vum)
    add_dependencies(${name} pelix-vum)
  endif()
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/sandbox --quiet -- $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # A WebKit run is heavier than a unit test; count it as two processors.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "e2e;${T_LABELS}" PROCESSORS 2)
endfunction()
