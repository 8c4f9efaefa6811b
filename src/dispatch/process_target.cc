#include "dispatch/process_target.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "command/split_args.h"
#include "expand/macro_expander.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "command/shell_quoting.h"
#include "filter/target_filters.h"

namespace {

/// The parts of `whole` when its directory part ends at `dirEnd`: the base
/// name and the extension of the last component. A dot that is the first
/// character of the last component starts no extension.
NameParts PartsFrom(std::string_view whole, std::size_t dirEnd, std::string_view drive) {
  std::size_t dot = whole.substr(dirEnd).rfind('.');
  std::size_t nameEnd = dot == std::string_view::npos || dot == 0 ? whole.size() : dirEnd + dot;
  return NameParts{drive, whole.substr(0, dirEnd), whole.substr(dirEnd, nameEnd - dirEnd), whole.substr(nameEnd), {}};
}

/// Splits a name into the parts of the context: no drive, the directory up
/// to its last separator, the base name and the extension. A name found on
/// disk is built with '/' and its last component is one name even when it
/// holds '\'; a name as the user typed it takes '\' as a separator too.
void SplitName(const std::string& name, bool foundOnDisk, ExpansionContext& context) {
  std::size_t separator = foundOnDisk ? name.rfind('/') : name.find_last_of("/\\");
  NameParts parts = PartsFrom(name, separator == std::string::npos ? 0 : separator + 1, {});
  context.dir.assign(parts.dir);
  context.name.assign(parts.name);
  context.ext.assign(parts.ext);
}

/// The current directory as the relative directory is computed against,
/// ending in '/'. Kept between targets: only this program changes it.
const std::string& CurrentDirectoryWithSlash(Dispatch& dispatch) {
  std::string& current = dispatch.state.knownCurrentDirectory;
  if (current.empty()) {
    current = dispatch.runner.CurrentDirectory().value_or(std::string());
    if (current.empty() || current.back() != '/') current.push_back('/');
  }
  return current;
}

/// Hands what `lines` holds to the parallel runner, in target order; at -j1
/// the lines were written as they came.
void SubmitLines(Dispatch& dispatch, TargetLines& lines) {
  if (dispatch.parallel && !lines.empty()) dispatch.parallel->Submit(nullptr, std::move(lines), JobEnd{});
}

/// What the -w/-ww step did.
enum class DirectoryStep : std::uint8_t {
  kKept,     ///< the working directory was already the right one
  kChanged,  ///< it changed to the target's directory
  kFailed,   ///< the target's directory cannot be entered (reported)
};

/// The -w/-ww step. The directory is taken from the name as found on disk.
/// A directory that cannot be entered is reported among the target's lines,
/// as perror writes it; the working directory then stays where it was.
DirectoryStep ChangeWorkingDirectory(Dispatch& dispatch, const WalkedEntry& entry, const ExpansionContext& context,
                                     TargetLines& lines) {
  RunState& state = dispatch.state;
  bool intoTarget =
      dispatch.settings.workDirMode == WorkDirMode::kIntoTarget && (entry.node.attributes & ATTR_DIRECTORY);
  std::string target;
  if (intoTarget) {
    target = context.diskName;
    if (target.empty() || target.back() != '/') target.push_back('/');
  } else {
    target = context.diskName.substr(0, context.dir.size());
    // Names on a case-sensitive file system are compared exactly.
    if (target == state.workDir) return DirectoryStep::kKept;
  }
  std::string systemPath = target;
  if (systemPath.size() > 1 && systemPath.back() == '/') systemPath.pop_back();
  if (!dispatch.runner.ChangeDirectory(systemPath)) {
    lines.Err(systemPath + ": " + std::strerror(errno) + "\n");
    return DirectoryStep::kFailed;
  }
  state.workDir = target;
  state.knownCurrentDirectory.clear();
  state.dirCommandCount = 0;
  return DirectoryStep::kChanged;
}

/// Where the relative directory starts in the dir part `dir` of the name
/// `diskName`: after the current directory when the name is below it, else
/// at 0. The name on disk decides; the dir part gives the text.
std::size_t RelativeDirectoryStart(Dispatch& dispatch, std::string_view dir, std::string_view diskName) {
  const std::string& current = CurrentDirectoryWithSlash(dispatch);
  bool below = dir.size() >= current.size() && diskName.substr(0, current.size()) == current;
  return below ? current.size() : 0;
}

/// Sets `relDir` to the dir part relative to the current directory, or all
/// of it. The (letter-converted) dir gives the text.
void SetRelativeDirectory(Dispatch& dispatch, ExpansionContext& context) {
  context.relDir.assign(context.dir, RelativeDirectoryStart(dispatch, context.dir, context.diskName));
}

/// Whether the command or a setting shows the relative directory.
bool UsesRelativeDirectory(const ParsedCommand& command) {
  if (command.command.UsesRelativeDirectory()) return true;
  return std::any_of(command.settings.begin(), command.settings.end(),
                     [](const CommandTemplate& setting) { return setting.UsesRelativeDirectory(); });
}

/// Expands and exports every -e setting; gives the exported texts.
std::vector<std::string> ExportSettings(Dispatch& dispatch, ExpansionContext& context, TargetLines& lines) {
  std::vector<std::string> exports;
  for (const CommandTemplate& setting : dispatch.command.settings) {
    std::string expanded = ExpandMacros(setting, context);
    if (!dispatch.runner.Export(expanded)) ErrorExit(ReturnCode::kDataFormat, "Failed to export env");
    if (dispatch.settings.ShowsProgress()) {
      lines.Out(" Exported: ");
      // The text up to a NUL, as the design's format writes it.
      lines.Out(expanded.c_str());
      lines.Out("\n");
    }
    exports.push_back(std::move(expanded));
  }
  return exports;
}

/// Asks until one of y, n, Y, N is typed; gives whether the command runs.
bool Confirm(Dispatch& dispatch) {
  for (;;) {
    dispatch.streams.err.Write(" Execute? [y,n,Yes(for all),None] ");
    // The key is echoed after everything written so far.
    dispatch.streams.out.Flush();
    int key = dispatch.prompt.ReadKey();
    dispatch.streams.err.Write("\n");
    switch (key) {
      case 'y':
        return true;
      case 'n':
        return false;
      case 'Y':
        dispatch.state.confirmEach = false;
        return true;
      case 'N':
        dispatch.state.stopAll = true;
        return false;
      case kInterruptKey:
        // Ctrl-C at the prompt ends the run as an interrupt does.
        throw InterruptedRun();
      default:
        break;
    }
  }
}

/// The expanded text with every special name replaced by plain letters of
/// the same length: what the argument split and the shell's line are shaped
/// by, so that no name takes part in either.
std::string WithStandIns(const Expansion& expansion) {
  std::string text = expansion.text;
  for (const NameSpan& span : expansion.names) text.replace(span.start, span.length, span.length, 'x');
  return text;
}

std::string NameAt(const Expansion& expansion, const NameSpan& span) {
  return expansion.text.substr(span.start, span.length);
}

/// Where the character at `origin` of the split text went in `origins`.
std::optional<std::size_t> Find(const CharOrigins& origins, std::size_t origin) {
  auto found = std::find(origins.begin(), origins.end(), origin);
  if (found == origins.end()) return std::nullopt;
  return static_cast<std::size_t>(found - origins.begin());
}

/// The words of a direct start: split as designed, each special name put
/// back intact where its macro stood.
std::optional<std::vector<std::string>> DirectWords(const Expansion& expansion) {
  std::vector<CharOrigins> origins;
  std::vector<std::string> words = _splitargs(WithStandIns(expansion), &origins);
  for (auto span = expansion.names.rbegin(); span != expansion.names.rend(); ++span) {
    bool placed = false;
    for (std::size_t w = 0; w < words.size() && !placed; ++w) {
      if (std::optional<std::size_t> at = Find(origins[w], span->start)) {
        words[w].replace(*at, span->length, NameAt(expansion, *span));
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return words;
}

/// The names of `expansion` as they stand in a text made from its part
/// after `offset`, each at the place `origins` shows (or, without origins,
/// at the same place).
std::optional<std::vector<PlacedName>> Placed(const Expansion& expansion, std::size_t offset,
                                              const CharOrigins* origins) {
  std::vector<PlacedName> placed;
  for (const NameSpan& span : expansion.names) {
    if (span.start < offset) return std::nullopt;
    std::optional<std::size_t> at = origins ? Find(*origins, span.start - offset) : span.start - offset;
    if (!at) return std::nullopt;
    placed.push_back(PlacedName{*at, span.length, NameAt(expansion, span)});
  }
  return placed;
}

/// The argument vector of the expanded command: a shell gets its switch and
/// one line. Nothing when a name cannot be given to the shell safely.
std::optional<std::vector<std::string>> CommandWords(const ParsedCommand& command, const Expansion& expansion) {
  if (!command.viaShell) return DirectWords(expansion);
  std::vector<std::string> words;
  words.push_back(command.shell.name);
  words.insert(words.end(), command.shell.switchWords.begin(), command.shell.switchWords.end());
  std::vector<CharOrigins> wordOrigins;
  CharOrigins lineOrigins;
  std::string line = JoinShellLine(_splitargs(WithStandIns(expansion).substr(command.shellPrefixLength), &wordOrigins),
                                   &wordOrigins, &lineOrigins);
  if (!expansion.names.empty()) {
    std::optional<std::vector<PlacedName>> placed = Placed(expansion, command.shellPrefixLength, &lineOrigins);
    std::optional<std::string> withNames;
    if (placed) withNames = PlaceNames(std::move(line), std::move(*placed), ShellSyntaxOf(command.shell.name));
    if (!withNames) return std::nullopt;
    line = std::move(*withNames);
  }
  words.push_back(std::move(line));
  return words;
}

/// The line -o writes: for a shell, the text as designed with each special
/// name quoted for its place in that very text (read as sh reads it, or as
/// fish does for fish); a direct start's text as it is. Nothing when a name
/// cannot be quoted safely.
std::optional<std::string> OutputLine(const ParsedCommand& command, const Expansion& expansion) {
  if (!command.viaShell || expansion.names.empty()) return expansion.text;
  ShellSyntax syntax =
      ShellSyntaxOf(command.shell.name) == ShellSyntax::kFish ? ShellSyntax::kFish : ShellSyntax::kPosix;
  std::optional<std::vector<PlacedName>> placed = Placed(expansion, command.shellPrefixLength, nullptr);
  if (!placed) return std::nullopt;
  std::optional<std::string> body =
      PlaceNames(WithStandIns(expansion).substr(command.shellPrefixLength), std::move(*placed), syntax);
  if (!body) return std::nullopt;
  return expansion.text.substr(0, command.shellPrefixLength) + *body;
}

/// `context` emptied for the next target, its strings keeping their room.
ExpansionContext& FreshContext(ExpansionContext& context) {
  context.relDir.clear();
  context.time = context.size = 0;
  context.capturePattern.reset();
  context.captures.reset();
  context.eaCount = -1;
  context.eaMatchIndex = 0;
  return context;
}

/// The listing path of the run. Only a direct command written by -o, with
/// nothing that looks at or changes a target beyond the filters, leaves the
/// general path; only literals and unconverted parts of the name that need
/// no working directory make its line of pieces.
ListingPath ChooseListing(const Dispatch& dispatch) {
  const RunSettings& settings = dispatch.settings;
  const ParsedCommand& command = dispatch.command;
  if (!settings.outputOnly || command.viaShell || !command.settings.empty() || !command.command.limited ||
      settings.caseMode != LetterMode::kKeep || settings.workDirMode != WorkDirMode::kStay || settings.unixPaths ||
      settings.confirm || settings.ShowsProgress() || settings.eaCondition != EaCondition::kNone || dispatch.parallel)
    return ListingPath::kGeneral;
  bool piecesOnly = true;
  for (const TemplatePiece& piece : command.command.pieces) {
    switch (piece.kind) {
      case PieceKind::kLiteral:
        break;
      case PieceKind::kPath:
        if (piece.code == 'r' || piece.code == 'R' || piece.letterMode != LetterMode::kKeep) piecesOnly = false;
        break;
      case PieceKind::kTime:
      case PieceKind::kSize:
      case PieceKind::kPadToColumn:
      case PieceKind::kBlanks:
        piecesOnly = false;
        break;
      default:
        return ListingPath::kGeneral;
    }
  }
  return piecesOnly ? ListingPath::kPieces : ListingPath::kExpanded;
}

/// The parts of the name `whole` found on disk, split as SplitName splits it.
/// `last` is the entry's own name: where `whole` ends in it after a '/' (or
/// is it) and it holds no '/', the directory is what comes before it.
NameParts PartsOf(std::string_view whole, std::string_view last, std::string_view drive) {
  std::size_t dirEnd = whole.size() - std::min(last.size(), whole.size());
  bool lastIsComponent = whole.substr(dirEnd) == last && (dirEnd == 0 || whole[dirEnd - 1] == '/') &&
                         last.find('/') == std::string_view::npos;
  if (!lastIsComponent) {
    std::size_t separator = whole.rfind('/');
    dirEnd = separator == std::string_view::npos ? 0 : separator + 1;
  }
  return PartsFrom(whole, dirEnd, drive);
}

/// The text of the path part `code` (not %d, %r, %R) of the name `whole`
/// found on disk, whose parts are `parts`. (%F's drive goes before it.)
std::string_view PathPart(char code, std::string_view whole, const NameParts& parts) {
  switch (code) {
    case 'p':
      return parts.dir;
    case 'P':
      return parts.dir.substr(0, parts.dir.size() > 1 ? parts.dir.size() - 1 : parts.dir.size());
    case 'n':
      return parts.name;
    case 'e':
      return parts.ext;
    case 'f':
      return whole.substr(parts.dir.size());
    default:  // 'F'
      return whole;
  }
}

/// Makes the line of the entry `whole` as texts in `parts`; false (and the
/// texts of no use) when the line is longer than an expansion may be.
bool LineOfPieces(const CommandTemplate& parsed, const ExpansionContext& context, std::string_view whole,
                  std::string_view last, std::vector<std::string_view>& lineParts) {
  // Only the parts other than %d and %F need the name split.
  NameParts parts{context.drive, {}, {}, {}, {}};
  bool split = false;
  lineParts.clear();
  std::size_t length = 0;
  auto add = [&](std::string_view text) {
    if (text.empty()) return;
    lineParts.push_back(text);
    length += text.size();
  };
  add(parsed.verbatim);
  for (const TemplatePiece& piece : parsed.pieces) {
    if (piece.kind == PieceKind::kLiteral) {
      add(piece.text);
    } else if (piece.code == 'd') {
      add(parts.drive);
    } else if (piece.code == 'F') {
      add(parts.drive);
      add(whole);
    } else {
      if (!split) parts = PartsOf(whole, last, context.drive);
      split = true;
      add(PathPart(piece.code, whole, parts));
    }
  }
  return length <= EXPAND_LIMIT;
}

/// A walked entry of a run that leaves the general path: filtered, its
/// line made and written, counted as the general path counts it.
ReturnCode ListEntry(Dispatch& dispatch, const TargetPatterns& patterns, const std::string& name,
                     const WalkedEntry& entry) {
  RunState& state = dispatch.state;
  ExpansionContext& context = FreshContext(state.targetContext);
  context.foundOnDisk = true;
  context.posixCaptures = dispatch.settings.posixMatch;
  context.utf8Names = dispatch.settings.utf8Names;
  if (!TargetPasses(dispatch.settings, name, &entry, patterns.posixPattern, context)) return ReturnCode::kOk;
  ++state.dirCommandCount;
  if (state.listing == ListingPath::kPieces &&
      LineOfPieces(dispatch.command.command, context, name, entry.node.name, state.lineParts)) {
    state.output.WriteLine(state.lineParts.data(), state.lineParts.size());
  } else {
    // Also the line too long for pieces: the expansion reports it.
    NameParts parts = PartsOf(name, entry.node.name, context.drive);
    if (UsesRelativeDirectory(dispatch.command))
      parts.relDir = parts.dir.substr(RelativeDirectoryStart(dispatch, parts.dir, name));
    context.notesNames = false;
    ExpandCommandInto(dispatch.command.command, context, parts, state.expansion);
    state.output.WriteLine(state.expansion.text);
  }
  ++state.processedCount;
  return ReturnCode::kOk;
}

}  // namespace

ReturnCode ProcessTarget(Dispatch& dispatch, const TargetPatterns& patterns, std::string& name,
                         const WalkedEntry* entry) {
  if (Interrupted()) throw InterruptedRun();
  // A failed write of the echoes so far ends the run before anything more runs.
  if (dispatch.streams.out.Failed()) ErrorExit(ReturnCode::kWrite, "-");
  const RunSettings& settings = dispatch.settings;
  RunState& state = dispatch.state;
  if (state.stopAll) return ReturnCode::kOk;
  if (state.listing == ListingPath::kUndecided) state.listing = ChooseListing(dispatch);
  if (entry && !name.empty() && state.listing != ListingPath::kGeneral)
    return ListEntry(dispatch, patterns, name, *entry);
  ExpansionContext& context = FreshContext(state.targetContext);
  // Everything that reads the disk uses the name as found; the macros see it
  // letter-converted.
  context.diskName = name;
  context.foundOnDisk = entry != nullptr;
  ConvertLetters(name, settings.caseMode, settings.utf8Names);
  if (!name.empty()) context.capturePattern = patterns.capturePattern;
  context.posixCaptures = settings.posixMatch;
  context.utf8Names = settings.utf8Names;
  context.eaList = state.eaList.get();
  context.number = state.processedCount + 1;

  TargetLines lines(dispatch.parallel != nullptr, dispatch.streams);
  // The filters need no parts of the name: it is split for a target that passes.
  if (!name.empty() && !TargetPasses(settings, context.diskName, entry, patterns.posixPattern, context))
    return ReturnCode::kOk;
  SplitName(name, entry != nullptr, context);
  if (!name.empty()) {
    DirectoryStep step = entry && settings.workDirMode != WorkDirMode::kStay
                             ? ChangeWorkingDirectory(dispatch, *entry, context, lines)
                             : DirectoryStep::kKept;
    if (step == DirectoryStep::kFailed) {
      // A command never runs in a directory other than the one it was meant for.
      SubmitLines(dispatch, lines);
      return ReturnCode::kOk;
    }
    if (step == DirectoryStep::kKept && UsesRelativeDirectory(dispatch.command))
      SetRelativeDirectory(dispatch, context);
  }
  context.variable = [&runner = dispatch.runner](const std::string& variable) { return runner.Variable(variable); };
  Command& command = state.command;
  command.exports = ExportSettings(dispatch, context, lines);
  // A path found on disk is built with '/': a '\' in it belongs to a name.
  if (settings.unixPaths && !context.foundOnDisk) {
    ToForwardSlashes(context.dir);
    ToForwardSlashes(context.relDir);
  }
  // A line written for a direct start is the expansion as it is: nothing
  // in it is quoted, so its names need not be noted.
  context.notesNames = !settings.outputOnly || dispatch.command.viaShell;
  Expansion& expansion = state.expansion;
  ExpandCommandInto(dispatch.command.command, context, expansion);
  if (!settings.outputOnly) command.text = expansion.text;
  command.workDir = state.workDir;
  // The line to write, or the words to start, made before anything is shown:
  // a target whose name cannot be passed safely is reported and skipped.
  // A line with nothing to quote is the expansion itself.
  const bool plainLine = settings.outputOnly && (!dispatch.command.viaShell || expansion.names.empty());
  std::optional<std::string> outputLine;
  std::optional<std::vector<std::string>> words;
  if (!settings.outputOnly)
    words = CommandWords(dispatch.command, expansion);
  else if (!plainLine)
    outputLine = OutputLine(dispatch.command, expansion);
  if (!plainLine && !outputLine && !words) {
    lines.Err(std::string(dispatch.programName) + ": " + context.diskName.c_str() +
              ": cannot be passed to the shell safely\n");
    SubmitLines(dispatch, lines);
    return ReturnCode::kOk;
  }

  ++state.dirCommandCount;
  if (state.confirmEach || settings.ShowsProgress()) {
    // The command up to a NUL, as the design's format writes it.
    lines.Err("\n" + std::to_string(state.dirCommandCount) + ": " + state.workDir + "> " + expansion.text.c_str() +
              "\n");
  }
  bool run = !state.confirmEach || Confirm(dispatch);

  int status = 0;
  bool counted = true;
  if (settings.outputOnly) {
    state.output.WriteLine(plainLine ? expansion.text : *outputLine);
  } else if (run) {
    command.words = std::move(*words);
    if (dispatch.command.viaShell) command.program = dispatch.command.shell.path;
    if (dispatch.parallel) {
      if (!name.empty()) ++state.processedCount;
      // Judged when it ends; a walked entry's failure ends the run there. A
      // start failure is reported among its lines.
      dispatch.parallel->Submit(&command, std::move(lines), JobEnd{name, entry != nullptr});
      return ReturnCode::kOk;
    }
    // The child's output must come after everything written so far.
    dispatch.streams.out.Flush();
    CommandResult result = dispatch.runner.Run(command);
    status = result.status;
    if (!result.startFailure.empty()) lines.Err(StartFailureReport(dispatch.programName, command, result.startFailure));
    if (Interrupted()) throw InterruptedRun();
  } else {
    counted = false;
  }
  SubmitLines(dispatch, lines);
  if (counted && !name.empty()) ++state.processedCount;
  bool failed = settings.quitThreshold != 0 && status >= settings.quitThreshold;
  return failed ? ReturnCode::kExecution : ReturnCode::kOk;
}

bool RunNeedsEntryStatus(const RunSettings& settings, const ParsedCommand& command) {
  if (settings.minSize > 0 || settings.maxSize > 0) return true;
  if (settings.modified.IsSet()) return true;
  if ((settings.attrRequired | settings.attrForbidden) & ATTR_READONLY) return true;
  if (command.command.UsesStatus()) return true;
  return std::any_of(command.settings.begin(), command.settings.end(),
                     [](const CommandTemplate& setting) { return setting.UsesStatus(); });
}
