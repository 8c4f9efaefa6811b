#pragma once
/// The words of a command as batches (-b) repeat them: a word that holds a
/// macro of the target comes once per target of the batch, every other word
/// once. Decided once, before anything runs.

#include <cstddef>
#include <string>
#include <vector>

#include "command/shell_quoting.h"
#include "expand/command_template.h"

/// One word of the command, as the argument split finds it in the template.
struct BatchWord {
  std::string text;        ///< the word as written, for reports
  CommandTemplate parsed;  ///< the word alone, parsed as the command is
  bool repeats = false;    ///< it holds a macro of the target
};

/// The command after its shell prefix, word by word.
struct BatchPlan {
  std::vector<BatchWord> words;
};

/// True when a piece of `parsed` inserts something of the target: a part of
/// its name, a wildcard capture, an attribute, its time, size or number.
bool InsertsTargetPart(const CommandTemplate& parsed);

/// What the plan is made from.
struct BatchCommand {
  std::string text;                  ///< the whole template, shell prefix included
  std::size_t prefixLength = 0;      ///< the shell prefix's length; 0 for a direct start
  TemplateRules rules;               ///< how the template is read
  ShellSyntax syntax = ShellSyntax::kPosix;  ///< the shell's rules, for a shell line
  /// The -e settings, each as typed and parsed.
  std::vector<std::string> settingTexts;
  const std::vector<CommandTemplate>* settings = nullptr;
};

/// Splits the command into its words (at blanks outside double quotes, as
/// the argument split does) and marks those that repeat. Ends the run with
/// code 1, naming the part, when the command has no sound batch meaning: a
/// column macro, a setting that inserts a part of the target, or, for a
/// shell, a word to repeat that opens or closes a quote, a substitution or
/// a comment that another word closes or opened.
BatchPlan PlanBatches(const BatchCommand& command);
