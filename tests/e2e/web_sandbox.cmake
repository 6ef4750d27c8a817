# The web processes in WebKit's sandbox, and the shell without one.
pelix_add_e2e_test(e2e_web_sandbox_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_sandbox_test.cpp LIBS pelix_manifest)
