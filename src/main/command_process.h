#pragma once
// Starting the programs that page commands run: speech engine, installers, further
// instances of the shell. Standard input is always inherited.
#include <string>
#include <sys/types.h>
#include <expected>
#include <vector>

namespace shell {

enum class ChildOutput { Inherit, Null };  // standard output and standard error

// Starts program with args (argv[0] is the program itself); a program name without a "/"
// is looked up on PATH. Fails with the errno of the start.
[[nodiscard]] std::expected<pid_t, int> start_program(const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      ChildOutput output);

// Waits for the child; its wait status, or errno.
[[nodiscard]] std::expected<int, int> wait_program(pid_t pid);

// Lets the child run on by itself; it is reaped in the background so no zombie stays.
void release_program(pid_t pid);

// The operating system's text for errno value err.
[[nodiscard]] std::string os_error_text(int err);

}  // namespace shell
