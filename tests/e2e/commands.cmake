# End-to-end tests of the speech, update and window commands.
#
# A test build of the shell, identical but for the updater key, trusts a key pair made here
# at configure time, so the tests can sign installers; the released program never holds it.
find_program(PELIX_E2E_OPENSSL openssl REQUIRED)
set(PELIX_E2E_COMMANDS_DIR ${CMAKE_CURRENT_BINARY_DIR}/commands)
set(PELIX_E2E_UPDATER_KEY ${PELIX_E2E_COMMANDS_DIR}/updater-test-key.pem)
file(MAKE_DIRECTORY ${PELIX_E2E_COMMANDS_DIR})
if(NOT EXISTS ${PELIX_E2E_UPDATER_KEY})
  execute_process(COMMAND ${PELIX_E2E_OPENSSL} genpkey -algorithm ed25519 -out ${PELIX_E2E_UPDATER_KEY}
                  RESULT_VARIABLE key_made)
  if(NOT key_made EQUAL 0)
    message(FATAL_ERROR "openssl could not make the updater test key")
  endif()
endif()
# The raw public key is the last 32 bytes of its DER form.
execute_process(COMMAND ${PELIX_E2E_OPENSSL} pkey -in ${PELIX_E2E_UPDATER_KEY} -pubout -outform DER
                COMMAND tail -c 32
                COMMAND base64 -w0
                OUTPUT_VARIABLE PELIX_E2E_UPDATER_PUBLIC_KEY RESULT_VARIABLE key_read)
if(NOT key_read EQUAL 0 OR PELIX_E2E_UPDATER_PUBLIC_KEY STREQUAL "")
  message(FATAL_ERROR "openssl could not read the updater test key")
endif()
file(CONFIGURE OUTPUT ${PELIX_E2E_COMMANDS_DIR}/updater_test_key.cpp CONTENT [[
// Generated: the updater key of the test build of the shell.
#include <string_view>
namespace shell {
std::string_view updater_public_key();
std::string_view updater_public_key() { return "@PELIX_E2E_UPDATER_PUBLIC_KEY@"; }
}  // namespace shell
]] @ONLY)

if(TARGET pelix_shell)
  add_executable(pelix-vum-signed-e2e ${PROJECT_SOURCE_DIR}/src/main/main.cpp
                 ${PELIX_E2E_COMMANDS_DIR}/updater_test_key.cpp)
  target_link_libraries(pelix-vum-signed-e2e PRIVATE pelix_shell)

  pelix_add_e2e_test(commands_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_test.cpp
                     LIBS OpenSSL::Crypto nlohmann_json::nlohmann_json TIMEOUT 600)
  add_dependencies(commands_e2e_test pelix-vum-signed-e2e)
  target_compile_definitions(commands_e2e_test PRIVATE
    PELIX_E2E_SIGNED_SHELL="$<TARGET_FILE:pelix-vum-signed-e2e>"
    PELIX_E2E_UPDATER_KEY="${PELIX_E2E_UPDATER_KEY}")
endif()
