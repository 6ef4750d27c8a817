# What one page can make the shell do: window titles, secondary windows and instances,
# event payloads and the arguments of calls of every size.
pelix_add_e2e_test(e2e_bounds_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bounds_test.cpp
                   LIBS nlohmann_json::nlohmann_json TIMEOUT 900)
