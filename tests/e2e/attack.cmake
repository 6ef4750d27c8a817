# Attacks by admitted pages on the running shell: caller races, starved window commands and
# permission requests, each case in a sandbox world of its own.
pelix_add_e2e_test(e2e_attack_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/attack_test.cpp
  LIBS pelix_signin nlohmann_json::nlohmann_json TIMEOUT 300)
