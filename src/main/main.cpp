/*
 * Passes the command line on to shell_main and does nothing else.
 */
#include "src/main/shell_main.h"

int main(int argc, char** argv) { shell::shell_main(argc, argv); }
