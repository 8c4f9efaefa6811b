#pragma once
/// The program's spine: start-up, command assembly, the target loop.

#include <string>
#include <vector>

/// Puts the words of the variable `variableName` (split like a command)
/// after words[0]. Nothing changes when it is unset, empty or has no words.
void PrependEnvArguments(std::vector<std::string>& words, const std::string& variableName);

/// Chooses the shell from COMSPEC, SHELL or defaultShell into shellName and
/// shellSwitch.
void ChooseShell();

/// Joins the words left after parsing into commandTemplate, with the shell
/// prefix unless the command starts with '@'. Ends with code 1 when the
/// command is longer than COMMAND_LIMIT.
void BuildCommandTemplate(const std::vector<std::string>& words);

/// Adds a target result to the exit status, saturating at 255.
int AddExitStatus(int sum, int result);

/// Runs the whole program on `words` (argument 0 first) and gives the exit
/// status.
int RunCmdall(std::vector<std::string> words);
