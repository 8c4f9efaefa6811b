#pragma once
/// Turning one target into one command that is run or written.

#include <string>
#include <vector>

#include "targets/dir_tree.h"

/// Filters, expands and runs (or writes) the command for one target.
/// `entry` is null without a directory entry. 7 when -Q's threshold was
/// reached, else 0.
int ProcessTarget(std::string& name, DirNode* entry);

/// The one script line a POSIX shell gets for the words after its switch:
/// words joined by single blanks, a word that is empty or holds a blank, tab
/// or double quote put in double quotes; a leading quote and the last quote
/// of the line removed.
std::string JoinShellLine(const std::vector<std::string>& words);

/// Drops the remembered current directory after the program changed it.
void ForgetCurrentDirectory();
