#include "dispatch/batch_plan.h"

#include <algorithm>

#include "command/split_args.h"
#include "common/fatal_error.h"

namespace {

bool IsTargetPiece(const TemplatePiece& piece) {
  switch (piece.kind) {
    case PieceKind::kPath:
    case PieceKind::kTime:
    case PieceKind::kSize:
    case PieceKind::kFirstEa:
    case PieceKind::kAllEas:
    case PieceKind::kLongName:
    case PieceKind::kCapture:
    case PieceKind::kCounter:
      return true;
    default:
      return false;
  }
}

bool HasColumn(const CommandTemplate& parsed) {
  return std::any_of(parsed.pieces.begin(), parsed.pieces.end(), [](const TemplatePiece& piece) {
    return piece.kind == PieceKind::kPadToColumn || piece.kind == PieceKind::kBlanks;
  });
}

[[noreturn]] void Refuse(const std::string& what, const std::string& part) {
  ErrorExit(ReturnCode::kCommandSwitch, "-b: " + what + ": " + part);
}

/// The word as the shell's line is shaped by it: its literal text, every
/// macro a plain letter.
std::string ShapeOf(const CommandTemplate& parsed) {
  std::string shape = parsed.verbatim;
  for (const TemplatePiece& piece : parsed.pieces) shape += piece.kind == PieceKind::kLiteral ? piece.text : "x";
  return shape;
}

/// Refuses a word to repeat that is not whole in the shell's line. The line
/// is made as a start makes it: the words split, then joined for the shell.
void CheckWholeForTheShell(const std::vector<BatchWord>& words, ShellSyntax syntax) {
  std::vector<std::string> split;
  for (const BatchWord& word : words) {
    std::vector<std::string> parts = _splitargs(ShapeOf(word.parsed));
    // A word of the template is one word of the split.
    split.push_back(parts.empty() ? std::string() : parts.front());
  }
  // Where each word stands in the joined line, before the join's removal
  // of a leading quote and the line's last quote.
  std::vector<WordRange> places;
  std::string joined;
  for (const std::string& word : split) {
    if (!joined.empty()) joined.push_back(' ');
    bool quoted = word.empty() || word.find_first_of(" \t\"") != std::string::npos;
    places.push_back(WordRange{joined.size(), 0});
    if (quoted) joined.push_back('"');
    joined += word;
    if (quoted) joined.push_back('"');
    places.back().end = joined.size();
  }
  std::string line = JoinShellLine(split);
  if (line.size() != joined.size()) {
    // The leading quote and the last quote went: the places after each move.
    std::size_t lastQuote = joined.rfind('"');
    auto moved = [lastQuote](std::size_t at) { return at == 0 ? 0 : at - 1 - (at > lastQuote ? 1 : 0); };
    for (WordRange& place : places) place = WordRange{moved(place.start), moved(place.end)};
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].repeats && !IsWholeAt(line, places[i].start, places[i].end, syntax))
      Refuse("a word repeated for each target must be whole for the shell", words[i].text);
  }
}

}  // namespace

bool InsertsTargetPart(const CommandTemplate& parsed) {
  return std::any_of(parsed.pieces.begin(), parsed.pieces.end(), IsTargetPiece);
}

BatchPlan PlanBatches(const BatchCommand& command) {
  if (command.settings) {
    for (std::size_t i = 0; i < command.settings->size(); ++i) {
      if (InsertsTargetPart((*command.settings)[i]))
        Refuse("a setting that inserts a part of the target has no meaning for a batch",
               i < command.settingTexts.size() ? command.settingTexts[i] : std::string());
    }
  }
  std::string text = command.text.substr(std::min(command.prefixLength, command.text.size()));
  // The words are found as the template reads: after -u, with '/' for '\'.
  if (command.rules.unixPaths) ToForwardSlashes(text);
  TemplateRules rules = command.rules;
  rules.columnOrigin = 0;
  BatchPlan plan;
  for (const WordRange& range : WordRanges(text)) {
    BatchWord word;
    word.text = text.substr(range.start, range.end - range.start);
    word.parsed = ParseTemplate(word.text, 0, rules);
    if (HasColumn(word.parsed)) Refuse("a column macro has no meaning for a batch", word.text);
    word.repeats = InsertsTargetPart(word.parsed);
    plan.words.push_back(std::move(word));
  }
  if (command.prefixLength > 0) CheckWholeForTheShell(plan.words, command.syntax);
  return plan;
}
