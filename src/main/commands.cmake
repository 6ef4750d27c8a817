# Speech, update and window commands of the shell. Included from src/main/CMakeLists.txt.
set(PELIX_COMMANDS_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(pelix_main_commands STATIC
  ${PELIX_COMMANDS_DIR}/command_process.cpp
  ${PELIX_COMMANDS_DIR}/speech.cpp
  ${PELIX_COMMANDS_DIR}/update.cpp
  ${PELIX_COMMANDS_DIR}/updater_key.cpp
  ${PELIX_COMMANDS_DIR}/window_commands.cpp)
target_include_directories(pelix_main_commands PUBLIC ${PROJECT_SOURCE_DIR})
# The gate commands use the shell's caller check: the two libraries link each other.
target_link_libraries(pelix_main_commands PUBLIC
  pelix_shell pelix_webapp pelix_manifest pelix_page_scripts pelix_config pelix_url pelix_text OpenSSL::Crypto Threads::Threads
  PRIVATE ICU::uc)

pelix_add_test(speech_test SOURCES ${PELIX_COMMANDS_DIR}/speech_test.cpp LIBS pelix_main_commands)
pelix_add_test(update_test SOURCES ${PELIX_COMMANDS_DIR}/update_test.cpp LIBS pelix_main_commands pelix_update_signing)
pelix_add_test(window_commands_test SOURCES ${PELIX_COMMANDS_DIR}/window_commands_test.cpp LIBS pelix_main_commands)
