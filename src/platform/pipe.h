#pragma once
/// A pipe to a program that runs alongside, for the pager.

#include <cstdio>
#include <string>

/// Starts `command` through the shell with a pipe to its standard input, as
/// popen(command, "w") does. SIGPIPE is ignored from then on so that a pager
/// quit early does not kill the program. Null when it cannot be started.
std::FILE* OpenPipeTo(const std::string& command);

/// Closes the pipe and waits for the program, as pclose does.
void ClosePipe(std::FILE* pipe);
