# End-to-end tests of the speech, update and window commands.
#
# A test build of the shell, identical but for the updater key, trusts the test key of
# tests/signing, so the tests can sign installers; the released program never holds it.
if(TARGET pelix_shell)
  add_executable(pelix-vum-signed-e2e ${PROJECT_SOURCE_DIR}/src/main/main.cpp)
  target_link_libraries(pelix-vum-signed-e2e PRIVATE pelix_shell pelix_updater_test_key)

  pelix_add_e2e_test(commands_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_test.cpp
                     LIBS pelix_update_signing nlohmann_json::nlohmann_json TIMEOUT 600)
  add_dependencies(commands_e2e_test pelix-vum-signed-e2e)
  target_compile_definitions(commands_e2e_test PRIVATE
    PELIX_E2E_SIGNED_SHELL="$<TARGET_FILE:pelix-vum-signed-e2e>")
endif()
