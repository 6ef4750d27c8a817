# The shared sign-in end to end: commands, start-up hand-off, command-line modes and the
# signed-out watcher of the real shell, against the sandbox keyring and the fake platform.
pelix_add_e2e_test(e2e_signin_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/signin_test.cpp
  LIBS pelix_signin nlohmann_json::nlohmann_json TIMEOUT 900)
