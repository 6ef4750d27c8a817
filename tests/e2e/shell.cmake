# Start-up of the real shell: main window, page globals, title, start address, permission
# policy, speech bridge, who reaches the commands, and start-up failures.
pelix_add_e2e_test(e2e_shell_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_test.cpp LIBS pelix_shell PkgConfig::WEBKIT)
target_compile_definitions(e2e_shell_test PRIVATE
  PELIX_CMAKE_COMMAND="${CMAKE_COMMAND}"
  PELIX_BUILD_DIR="${CMAKE_BINARY_DIR}")
