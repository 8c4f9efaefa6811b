#pragma once
/// A pipe to a program that runs alongside, for the pager.

#include <cstdio>
#include <string>

/// Starts `command` through /bin/sh with a pipe to its standard input, as
/// popen(command, "w") does, and gives the write end. The program starts with
/// the default SIGPIPE action; this process ignores SIGPIPE until ClosePipe,
/// so that a program that quits early makes writes fail instead of killing
/// us. Null when the pipe or the shell cannot be started.
std::FILE* OpenPipeTo(const std::string& command);

/// Closes a stream from OpenPipeTo and waits for its program, as pclose does.
/// Gives the program's exit code, 128 + the signal number when a signal
/// killed it, or -1 when `pipe` is not one of ours or the wait failed.
int ClosePipe(std::FILE* pipe);
