# pelix_add_e2e_test(<name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>] [LABELS <labels...>])
# End-to-end tests: a GoogleTest binary linked to the e2e harness (pelix_e2e),
# run by ctest through a fresh nested tests/sandbox of its own (own port 443,
# keyring and X display), so such tests can run in parallel.
function(pelix_add_e2e_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # A WebKit run is heavier than a unit test; count it as two processors.
  pelix_add_sandbox_test(${name} SOURCES ${T_SOURCES} LIBS pelix_e2e ${T_LIBS} TIMEOUT ${T_TIMEOUT}
                         LABELS e2e ${T_LABELS} PROCESSORS 2)
  if(TARGET pelix-vum)
    add_dependencies(${name} pelix-vum)
  endif()
endfunction()
