#include "dispatch/process_target.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "command/split_args.h"
#include "expand/macro_expander.h"
#include "platform/argument_limit.h"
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
  // One scan from the end (find_last_of searches its set for every character).
  auto isSeparator = [foundOnDisk](char c) { return c == '/' || (!foundOnDisk && c == '\\'); };
  auto last = std::find_if(name.rbegin(), name.rend(), isSeparator);
  std::size_t separator = last == name.rend() ? std::string::npos : static_cast<std::size_t>(name.rend() - last) - 1;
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

/// Hands `lines` to the sequencer, which writes them in their place.
void SubmitLines(Dispatch& dispatch, TargetLines& lines) {
  dispatch.sequencer.Write(std::move(lines));
  lines = TargetLines();
}

/// Where `command` starts: nowhere of its own while commands run where
/// this program does; else the working directory, entered by its handle
/// when a walk found it.
void SetWorkingDirectory(const RunState& state, Command& command) {
  command.workDir.clear();
  command.workDirHandle.reset();
  if (state.workDir == state.startDir) return;
  command.workDir.assign(state.workDir, 0, state.workDir.size() > 1 ? state.workDir.size() - 1 : 1);
  command.workDirHandle = state.workDirHandle;
}

/// Moves what the expansions reported into the target's lines, in its place.
void TakeReports(ExpansionContext& context, TargetLines& lines) {
  if (context.reports.empty()) return;
  lines.Err(context.reports);
  context.reports.clear();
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
  // A batch never mixes working directories: what it holds runs where it was meant to.
  if (dispatch.command.batches) FlushBatch(dispatch);
  std::string systemPath = target;
  if (systemPath.size() > 1 && systemPath.back() == '/') systemPath.pop_back();
  std::string resolved;
  std::shared_ptr<const DirectoryHandle> handle;
  if (int error = dispatch.runner.CheckDirectory(systemPath, entry.topLength, resolved, handle); error != 0) {
    lines.Err(systemPath + ": " + std::strerror(error) + "\n");
    return DirectoryStep::kFailed;
  }
  state.workDir = target;
  state.workDirHandle = std::move(handle);
  // Relative directories are computed against the directory as the system
  // names it.
  state.knownCurrentDirectory = std::move(resolved);
  if (state.knownCurrentDirectory.empty() || state.knownCurrentDirectory.back() != '/')
    state.knownCurrentDirectory.push_back('/');
  state.dirCommandCount = 0;
  return DirectoryStep::kChanged;
}

/// Where the relative directory starts in the dir part `dir` of the name
/// `diskName`: after the current directory when the name is below it, else
/// at 0. The name on disk decides; the dir part gives the text.
std::size_t RelativeDirectoryStart(std::string_view current, std::string_view dir, std::string_view diskName) {
  bool below = dir.size() >= current.size() && diskName.substr(0, current.size()) == current;
  return below ? current.size() : 0;
}

std::size_t RelativeDirectoryStart(Dispatch& dispatch, std::string_view dir, std::string_view diskName) {
  return RelativeDirectoryStart(CurrentDirectoryWithSlash(dispatch), dir, diskName);
}

/// Sets `relDir` to the dir part relative to the current directory, or all
/// of it. The (letter-converted) dir gives the text.
void SetRelativeDirectory(Dispatch& dispatch, ExpansionContext& context) {
  context.relDir.assign(context.dir, RelativeDirectoryStart(dispatch, context.dir, context.diskName));
}

/// Expands and exports every -e setting; gives the exported texts.
std::vector<std::string> ExportSettings(Dispatch& dispatch, ExpansionContext& context, TargetLines& lines) {
  std::vector<std::string> exports;
  for (const CommandTemplate& setting : dispatch.command.settings) {
    std::string expanded = ExpandMacros(setting, context);
    TakeReports(context, lines);
    if (!dispatch.state.environment.Set(expanded)) ErrorExit(ReturnCode::kDataFormat, "Failed to export env");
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
/// The target's lines so far are written first.
bool Confirm(Dispatch& dispatch, TargetLines& lines) {
  SubmitLines(dispatch, lines);
  StandardStreams streams = dispatch.sequencer.streams();
  for (;;) {
    streams.err.Write(" Execute? [y,n,Yes(for all),None] ");
    // The key is echoed after everything written so far.
    streams.out.Flush();
    int key = dispatch.prompt.ReadKey();
    streams.err.Write("\n");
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

/// The words of a direct start: split as designed, each noted name put
/// back intact where its macro stood; a path that begins with '-' and
/// starts an argument gets "./" before it, so that it is no option. The
/// names stand in order, and the split keeps the order of the characters,
/// so one pass places them all.
/// `notFirst`: the expansion's words follow others in the command.
std::optional<std::vector<std::string>> DirectWords(const Expansion& expansion, bool notFirst = false) {
  if (expansion.names.empty()) return _splitargs(expansion.text);
  std::vector<std::size_t> starts;
  starts.reserve(expansion.names.size());
  for (const NameSpan& span : expansion.names) starts.push_back(span.start);
  // Only where each name begins is looked up: the origins of every
  // character of a batch's long text would take eight times its size.
  std::vector<CharPlace> places;
  std::vector<std::string> words = _splitargs(WithStandIns(expansion), starts, places);
  std::size_t grownWord = CharPlace::kNowhere;
  std::size_t grown = 0;  ///< what "./" added to grownWord before the name in hand
  for (std::size_t i = 0; i < places.size(); ++i) {
    const CharPlace& place = places[i];
    const NameSpan& span = expansion.names[i];
    if (place.word == CharPlace::kNowhere) return std::nullopt;
    if (place.word != grownWord) {
      grownWord = place.word;
      grown = 0;
    }
    std::string name = NameAt(expansion, span);
    if (span.path && (notFirst || place.word > 0) && place.at == 0 && !name.empty() && name.front() == '-')
      name.insert(0, "./");
    // The stand-in is as long as the name: only a "./" moves what follows.
    words[place.word].replace(place.at + grown, span.length, name);
    grown += name.size() - span.length;
  }
  return words;
}

/// The names of `expansion` as they stand in a text made from its part
/// after `offset`, each at the place `origins` shows (or, without origins,
/// at the same place). The origins of a line keep the order of the text.
std::optional<std::vector<PlacedName>> Placed(const Expansion& expansion, std::size_t offset,
                                              const CharOrigins* origins) {
  std::vector<PlacedName> placed;
  placed.reserve(expansion.names.size());
  std::size_t at = 0;
  for (const NameSpan& span : expansion.names) {
    if (span.start < offset) return std::nullopt;
    std::size_t origin = span.start - offset;
    if (origins) {
      while (at < origins->size() && ((*origins)[at] == kNoOrigin || (*origins)[at] < origin)) ++at;
      if (at == origins->size() || (*origins)[at] != origin) return std::nullopt;
    } else {
      at = origin;
    }
    placed.push_back(PlacedName{at, span.length, NameAt(expansion, span), span.special, span.path});
  }
  return placed;
}

/// The shell's line for the part of `expansion` after `offset`: its words
/// split and joined for the shell, each special name quoted for its place.
/// Nothing when a name cannot be given to the shell safely.
std::optional<std::string> ShellLineOf(const Expansion& expansion, std::size_t offset, const QuotingRules& rules) {
  if (expansion.names.empty()) return JoinShellLine(_splitargs(expansion.text.substr(offset)));
  std::vector<CharOrigins> wordOrigins;
  CharOrigins lineOrigins;
  std::string line =
      JoinShellLine(_splitargs(WithStandIns(expansion).substr(offset), &wordOrigins), &wordOrigins, &lineOrigins);
  std::optional<std::vector<PlacedName>> placed = Placed(expansion, offset, &lineOrigins);
  if (!placed) return std::nullopt;
  return PlaceNames(std::move(line), std::move(*placed), rules);
}

/// The argument vector of the expanded command: a shell gets its switch and
/// one line. Nothing when a name cannot be given to the shell safely.
std::optional<std::vector<std::string>> CommandWords(const ParsedCommand& command, const Expansion& expansion) {
  if (!command.viaShell) return DirectWords(expansion);
  std::optional<std::string> line = ShellLineOf(expansion, command.shellPrefixLength, command.shell.quoting);
  if (!line) return std::nullopt;
  std::vector<std::string> words;
  words.push_back(command.shell.name);
  words.insert(words.end(), command.shell.switchWords.begin(), command.shell.switchWords.end());
  words.push_back(std::move(*line));
  return words;
}

/// The line -o writes for a command through the shell: the argument vector
/// the run would start, as a line sh runs it by (the shell by its path when
/// it was named by one).
std::string ShellOutputLine(const ParsedCommand& command, std::vector<std::string> words) {
  if (!command.shell.path.empty()) words.front() = command.shell.path;
  return ScriptLine(words, command.shell.quoting.charactersCanEndInBackslash);
}

/// Which names the expansion notes: none in a line written as it is (a
/// direct start's -o line quotes nothing); for the shell also those its
/// rules make special or must check.
void NoteNamesFor(const Dispatch& dispatch, ExpansionContext& context) {
  const ParsedCommand& command = dispatch.command;
  context.notesNames = !dispatch.settings.outputOnly || command.viaShell;
  context.percentIsSpecial = command.viaShell && command.shell.quoting.syntax == ShellSyntax::kFish;
  context.notesNonAsciiNames = command.viaShell && command.shell.quoting.namesMustDecode;
}

/// `context` emptied for the next target, its strings keeping their room.
ExpansionContext& FreshContext(ExpansionContext& context) {
  context.relDir.clear();
  context.time = context.size = 0;
  context.capturePattern.reset();
  context.captures.reset();
  context.eaCount = -1;
  context.eaMatchIndex = 0;
  context.reports.clear();
  return context;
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
    } else {
      const PathCode& path = PathCodeOf(piece.code);
      if (path.HasDrive()) add(parts.drive);
      if (path.DriveOnly()) continue;
      if (!split && !path.whole) parts = PartsOf(whole, last, context.drive);
      split = split || !path.whole;
      add(PathCodeView(piece.code, whole, parts));
    }
  }
  return length <= EXPAND_LIMIT;
}

/// What the line of a walked entry on a listing path was made as.
enum class Listed : std::uint8_t {
  kNone,      ///< the entry is no target
  kPieces,    ///< the line is the texts of `lineParts`
  kExpanded,  ///< the line is the expansion's text
};

/// What a listing line is made with, and the room it is made in (one per
/// thread that makes lines).
struct ListingRoom {
  ExpansionContext& context;
  std::string& report;  ///< what the filters reported
  std::vector<std::string_view>& lineParts;
  Expansion& expansion;
};

/// Filters a walked entry of a run that leaves the general path and makes
/// its line. `current` is the directory %r is relative to, ending in '/'
/// (used only when the command shows it); `output` the -o file's identity
/// once it is open. An expansion too long for its buffer ends the run,
/// naming the entry.
Listed MakeListingLine(const RunSettings& settings, const ParsedCommand& command, ListingPath listing,
                       std::optional<std::string_view> posixPattern, std::string_view current,
                       const FileIdentity* output, const std::string& name, const WalkedEntry& entry,
                       const ListingRoom& room) {
  ExpansionContext& context = FreshContext(room.context);
  context.foundOnDisk = true;
  context.posixCaptures = settings.posixMatch;
  context.utf8Names = settings.utf8Names;
  if (!TargetPasses(settings, name, &entry, posixPattern, context, room.report, output)) return Listed::kNone;
  if (listing == ListingPath::kPieces && LineOfPieces(command.command, context, name, entry.node.name, room.lineParts))
    return Listed::kPieces;
  // Also the line too long for pieces: the expansion reports it.
  NameParts parts = PartsOf(name, entry.node.name, context.drive);
  // The directory is known when the command shows it.
  if (!current.empty()) parts.relDir = parts.dir.substr(RelativeDirectoryStart(current, parts.dir, name));
  context.notesNames = false;
  context.diskName.assign(name);  // an overflow names it
  ExpandCommandInto(command.command, context, parts, room.expansion);
  return Listed::kExpanded;
}

/// A walked entry of a run that leaves the general path: filtered, its
/// line made and written, counted as the general path counts it.
ReturnCode ListEntry(Dispatch& dispatch, const TargetPatterns& patterns, const std::string& name,
                     const WalkedEntry& entry) {
  RunState& state = dispatch.state;
  std::string_view current =
      dispatch.plan.relativeDirectory ? CurrentDirectoryWithSlash(dispatch) : std::string_view();
  const std::optional<FileIdentity>& output = state.output.Identity();
  Listed listed = MakeListingLine(dispatch.settings, dispatch.command, dispatch.plan.listing, patterns.posixPattern, current,
                                  output ? &*output : nullptr, name, entry,
                                  ListingRoom{state.targetContext, state.report, state.lineParts, state.expansion});
  if (!state.report.empty()) {
    dispatch.sequencer.Report(state.report);
    state.report.clear();
  }
  if (listed == Listed::kNone) return ReturnCode::kOk;
  ++state.dirCommandCount;
  if (listed == Listed::kPieces)
    state.output.WriteLine(state.lineParts.data(), state.lineParts.size());
  else
    state.output.WriteLine(state.expansion.text);
  ++state.processedCount;
  return ReturnCode::kOk;
}

/// What the -o file is, or is about to be, for the threads that make lines
/// ahead of the visit: the file opens at the first line the visit writes.
struct OutputFileAhead {
  bool isFile = false;                 ///< -o names a file, not standard output
  std::optional<FileIdentity> likely;  ///< the file as it is now, when it exists
};

/// Makes listing lines on a thread that reads the tree: each in its own
/// room, into the level's bytes. A line that cannot be made there (its
/// expansion overflows) is left to the visit, which reports it in its place;
/// so is an entry that can be the -o file under another name, which the
/// visit judges by the file as it is when it gets there.
class ListingFormatter : public EntryFormatter {
 public:
  ListingFormatter(const RunSettings& settings, const ParsedCommand& command, ListingPath listing,
                   std::optional<std::string_view> posixPattern, std::string_view current, OutputFileAhead output)
      : settings_(settings),
        command_(command),
        listing_(listing),
        posixPattern_(posixPattern),
        current_(current),
        output_(output),
        lineEnd_(settings.nulLineEnds ? '\0' : '\n') {}

  Made Format(const std::string& name, const WalkedEntry& entry, std::string& out) override {
    const DirNode& node = entry.node;
    if (output_.isFile && (((node.attributes & ATTR_SYSTEM) && !(node.attributes & ATTR_DIRECTORY)) ||
                           (output_.likely && node.inode == output_.likely->inode)))
      return Made::kVisit;
    Listed listed = Listed::kNone;
    try {
      listed = MakeListingLine(settings_, command_, listing_, posixPattern_, current_, nullptr, name, entry,
                               ListingRoom{context_, report_, lineParts_, expansion_});
    } catch (const FatalError&) {
      return Made::kVisit;
    }
    // A report comes out in the visit's turn: the visit makes it again.
    if (!report_.empty()) {
      report_.clear();
      return Made::kVisit;
    }
    if (listed == Listed::kNone) return Made::kNothing;
    if (listed == Listed::kPieces)
      for (std::string_view part : lineParts_) out.append(part);
    else
      out.append(expansion_.text);
    out.push_back(lineEnd_);
    return Made::kLine;
  }

 private:
  const RunSettings& settings_;
  const ParsedCommand& command_;
  const ListingPath listing_;
  const std::optional<std::string_view> posixPattern_;
  const std::string_view current_;
  const OutputFileAhead output_;
  const char lineEnd_;
  ExpansionContext context_;
  std::string report_;
  std::vector<std::string_view> lineParts_;
  Expansion expansion_;
};



/// Whether a repeated word's copies split alone as in the whole line: no
/// piece of it can bring a double quote, which alone joins text across the
/// blanks between the words (a name in a copy is split as its stand-in).
bool SplitsAlone(const BatchWord& word) {
  if (word.text.find('"') != std::string::npos) return false;
  return std::all_of(word.parsed.pieces.begin(), word.parsed.pieces.end(), [](const TemplatePiece& piece) {
    switch (piece.kind) {
      case PieceKind::kLiteral:
        return piece.text.find('"') == std::string::npos;
      case PieceKind::kPath:
      case PieceKind::kTime:
      case PieceKind::kSize:
      case PieceKind::kCounter:
        return true;
      default:
        return false;
    }
  });
}

/// Makes `base` a batch that keeps its start's words, when it can: a
/// direct start whose text is neither shown nor written, with one repeated
/// word after at least one fixed word, whose words split alone as in the
/// whole line. Such a batch holds its words once, as they start, and no
/// copies of its targets: a batch of many thousand names takes little more
/// than its argument list.
void KeepWordsIfSound(const Dispatch& dispatch, BatchBase& base) {
  const RunSettings& settings = dispatch.settings;
  const ParsedCommand& command = dispatch.command;
  if (command.viaShell || settings.outputOnly || settings.confirm || settings.ShowsProgress()) return;
  const std::vector<BatchWord>& words = command.batches->words;
  if (std::count_if(words.begin(), words.end(), [](const BatchWord& word) { return word.repeats; }) != 1) return;
  std::vector<std::string> before;
  std::vector<std::string> after;
  bool seenRepeated = false;
  std::size_t fixedIndex = 0;
  for (const BatchWord& word : words) {
    if (word.repeats) {
      if (before.empty() || !SplitsAlone(word)) return;
      seenRepeated = true;
      continue;
    }
    const Expansion& fixed = base.fixed[fixedIndex++];
    if (WithStandIns(fixed).find('"') != std::string::npos) return;
    std::optional<std::vector<std::string>> split = DirectWords(fixed, !before.empty());
    if (!split) return;
    std::vector<std::string>& into = seenRepeated ? after : before;
    for (std::string& one : *split) into.push_back(std::move(one));
  }
  base.keepsWords = true;
  base.wordsBefore = std::move(before);
  base.wordsAfter = std::move(after);
  // Every word takes its NUL and its pointer at least.
  base.mostWords = dispatch.state.batchLimits.space / ArgumentBytes(1, 0) + 1;
}

/// The -e settings exported for a batch, and the words that appear once,
/// with what they take in a start. The settings insert nothing of a
/// target, so one export serves the whole batch.
void BeginBatch(Dispatch& dispatch, ExpansionContext& context) {
  RunState& state = dispatch.state;
  const ParsedCommand& command = dispatch.command;
  TargetLines exports;
  state.batchEnvironment = ExportSettings(dispatch, context, exports);
  state.batchOut = std::move(exports);
  if (!state.batchLimitsKnown) {
    state.batchLimits.space = dispatch.runner.ArgumentSpace();
    state.batchLimits.longestArgument = kLongestArgument;
    state.batchLimits.maxTargets = dispatch.settings.batchLimit;
    state.batchLimitsKnown = true;
  }
  BatchBase base;
  base.bytes = dispatch.runner.EnvironmentBytes(state.batchEnvironment) + sizeof(char*);
  if (command.viaShell) {
    base.bytes += ArgumentBytes(1, command.shell.name.size());
    for (const std::string& word : command.shell.switchWords) base.bytes += ArgumentBytes(1, word.size());
  }
  std::size_t lineCharacters = 0;
  for (const BatchWord& word : command.batches->words) {
    if (word.repeats) continue;
    Expansion fixed;
    ExpandCommandInto(word.parsed, context, fixed);
    if (command.viaShell) {
      std::size_t length = JoinShellLine(_splitargs(fixed.text)).size();
      if (length > 0) lineCharacters += (lineCharacters > 0 ? 1 : 0) + length;
    } else {
      for (const std::string& split : _splitargs(fixed.text)) {
        base.bytes += ArgumentBytes(1, split.size());
        base.longestWord = std::max(base.longestWord, split.size());
      }
    }
    base.fixed.push_back(std::move(fixed));
  }
  if (command.viaShell) {
    base.characters = lineCharacters;
    base.bytes += ArgumentBytes(1, lineCharacters);
  }
  KeepWordsIfSound(dispatch, base);
  state.batch.Begin(std::move(base));
}

/// Expands the repeated words for one target and reckons what they add to
/// the command. False (the target reported) when a name cannot be given to
/// the shell safely.
bool MakeBatchTarget(Dispatch& dispatch, ExpansionContext& context, BatchTarget& target, TargetLines& lines) {
  const ParsedCommand& command = dispatch.command;
  std::size_t ownLength = command.shellPrefixLength;
  for (const Expansion& fixed : dispatch.state.batch.base().fixed) ownLength += fixed.text.size() + 1;
  for (const BatchWord& word : command.batches->words) {
    if (!word.repeats) continue;
    Expansion copy;
    ExpandCommandInto(word.parsed, context, copy);
    TakeReports(context, lines);
    // Held until the batch runs: no more room than the text takes.
    copy.text.shrink_to_fit();
    ownLength += copy.text.size() + 1;
    // A copy of one plain word (the usual name) is that word, in a direct
    // start as in the shell's line.
    const bool plain = copy.names.empty() && std::none_of(copy.text.begin(), copy.text.end(), [](char c) {
                         return c == ' ' || c == '\t' || c == '\n' || c == '"' || c == '\\';
                       });
    if (plain) {
      std::size_t length = copy.text.size();
      if (length > 0 && command.viaShell) {
        target.characters += length + 1;
      } else if (length > 0) {
        target.bytes += ArgumentBytes(1, length);
        target.longestWord = std::max(target.longestWord, length);
      }
    } else if (command.viaShell) {
      // The word is whole for the shell: its copy reads alone as in the line.
      std::optional<std::string> part = ShellLineOf(copy, 0, command.shell.quoting);
      if (!part) {
        lines.Err(std::string(dispatch.programName) + ": " + context.diskName.c_str() +
                  ": cannot be passed to the shell safely\n");
        return false;
      }
      if (!part->empty()) target.characters += part->size() + 1;
    } else {
      // A stand-in is as long as its name: the sizes are the words', and
      // "./" before a name that begins with '-'.
      for (const std::string& split : _splitargs(WithStandIns(copy))) {
        target.bytes += ArgumentBytes(1, split.size());
        target.longestWord = std::max(target.longestWord, split.size() + 2);
      }
      for (const NameSpan& span : copy.names) target.bytes += span.path ? 2 : 0;
    }
    target.copies.push_back(std::move(copy));
  }
  // A shell line is one argument: each character of it is a byte of the list.
  if (command.viaShell) target.bytes = target.characters;
  // The target's own command is held to the limit of every expansion.
  if (ownLength - 1 > EXPAND_LIMIT) ExpansionOverflow(context.diskName);
  return true;
}

/// Puts the target into the batch, running the batch first when the target
/// would not fit beside it. A target too long for any start is reported
/// with its name and skipped.
ReturnCode GatherTarget(Dispatch& dispatch, const WalkedEntry* entry, ExpansionContext& context, TargetLines& lines) {
  RunState& state = dispatch.state;
  if (!state.batch.begun()) BeginBatch(dispatch, context);
  // A path found on disk is built with '/': a '\' in it belongs to a name.
  if (dispatch.settings.unixPaths && !context.foundOnDisk) {
    ToForwardSlashes(context.dir);
    ToForwardSlashes(context.relDir);
  }
  NoteNamesFor(dispatch, context);
  context.number = state.processedCount + static_cast<std::int64_t>(state.batch.size()) + 1;
  BatchTarget target;
  target.name = context.diskName;
  target.walked = entry != nullptr;
  if (!MakeBatchTarget(dispatch, context, target, lines)) {
    SubmitLines(dispatch, lines);
    return ReturnCode::kOk;
  }
  if (!state.batch.FitsAlone(target, state.batchLimits)) {
    lines.Err(std::string(dispatch.programName) + ": " + context.diskName.c_str() + ": " + ErrorText(E2BIG) + "\n");
    SubmitLines(dispatch, lines);
    return ReturnCode::kOk;
  }
  if (!state.batch.Fits(target, state.batchLimits)) {
    FlushBatch(dispatch);
    BeginBatch(dispatch, context);
  }
  if (state.batch.keepsWords()) {
    std::optional<std::vector<std::string>> words = DirectWords(target.copies.front(), true);
    if (!words) {
      lines.Err(std::string(dispatch.programName) + ": " + context.diskName.c_str() +
                ": cannot be passed to the shell safely\n");
      SubmitLines(dispatch, lines);
      return ReturnCode::kOk;
    }
    target.progressNumber = ++state.dirCommandCount;
    state.batch.Add(target, std::move(*words));
  } else {
    target.progressNumber = ++state.dirCommandCount;
    state.batch.Add(std::move(target));
  }
  SubmitLines(dispatch, lines);
  if (state.batch.Full(state.batchLimits)) FlushBatch(dispatch);
  return ReturnCode::kOk;
}

/// Whether `words` fit one start within the limits.
bool FitsOneStart(Dispatch& dispatch, const std::vector<std::string>& words) {
  const BatchLimits& limits = dispatch.state.batchLimits;
  for (const std::string& word : words)
    if (word.size() > limits.longestArgument) return false;
  return ArgumentListBytes(words) + dispatch.runner.EnvironmentBytes(dispatch.state.batchEnvironment) <= limits.space;
}

/// How a part of the batch is judged: named by its first target. `whole`:
/// the words of a batch that keeps words, as Batch::TakeWords gave them.
TargetVerdict VerdictOf(const Batch& batch, const std::vector<std::string>& whole, std::size_t first,
                        std::size_t count) {
  return TargetVerdict{batch.NameOf(first, whole), batch.AnyWalked(first, count)};
}

/// The words of the targets [first, first + count) of the batch, for a
/// part started alone.
using PartWordsOf = std::function<std::vector<std::string>(std::size_t first, std::size_t count)>;

/// Starts the targets [first, first + count) of the batch as `words`,
/// split while the system refuses the list as too long, each part's words
/// made by `partWords`; `lines` go with the first part. `words` are moved
/// to the start and back; `names` are the words the batch's names are read
/// from (see VerdictOf).
void StartBatch(Dispatch& dispatch, std::size_t first, std::size_t count, std::vector<std::string>& words,
                const std::vector<std::string>& names, const PartWordsOf& partWords, TargetLines& lines) {
  RunState& state = dispatch.state;
  const ParsedCommand& command = dispatch.command;
  Command& started = state.command;
  started.program = command.viaShell ? command.shell.path : std::string();
  SetWorkingDirectory(state, started);
  started.environment = state.batchEnvironment;
  StartInParts(first, count, [&](std::size_t partFirst, std::size_t partCount, bool mayRefuse) {
    const bool whole = partFirst == first && partCount == count;
    TargetVerdict verdict = VerdictOf(state.batch, names, partFirst, partCount);
    started.words = whole ? std::move(words) : partWords(partFirst, partCount);
    const std::size_t size = ArgumentListBytes(started.words) + dispatch.runner.EnvironmentBytes(started.environment);
    // The lines go with the first part that starts; a refused part keeps them.
    const bool ran = dispatch.sequencer.Run(lines, started, std::move(verdict), mayRefuse);
    // The words are not needed once started: none are held while the next batch gathers.
    if (whole) words = std::move(started.words);
    started.words.clear();
    if (!ran) {
      state.batchLimits.space = std::min(state.batchLimits.space, size - 1);
      return true;
    }
    lines = TargetLines();
    state.processedCount += static_cast<std::int64_t>(partCount);
    return false;
  });
}

/// Runs the targets [first, first + count) of a batch that keeps words,
/// `whole` its words as Batch::TakeWords gave them (moved out and back when
/// the part is the whole batch). A part whose words do not fit one start
/// after all is split in two; a single target's is reported.
void RunKeptWords(Dispatch& dispatch, std::size_t first, std::size_t count, std::vector<std::string>& whole,
                  TargetLines& lines) {
  const Batch& batch = dispatch.state.batch;
  const bool all = first == 0 && count == batch.size();
  std::vector<std::string> words = all ? std::move(whole) : batch.PartWords(whole, first, count);
  if (!FitsOneStart(dispatch, words)) {
    if (all) whole = std::move(words);
    if (count > 1) {
      std::size_t half = count / 2;
      RunKeptWords(dispatch, first, half, whole, lines);
      RunKeptWords(dispatch, first + half, count - half, whole, lines);
      return;
    }
    lines.Err(std::string(dispatch.programName) + ": " + batch.NameOf(first, whole).c_str() + ": " +
              ErrorText(E2BIG) + "\n");
    SubmitLines(dispatch, lines);
    return;
  }
  // While the whole batch starts, its words are in `words`, and back there
  // before any part is made.
  const std::vector<std::string>& names = all ? words : whole;
  StartBatch(dispatch, first, count, words, names,
             [&](std::size_t partFirst, std::size_t partCount) { return batch.PartWords(names, partFirst, partCount); },
             lines);
  if (all) whole = std::move(words);
  SubmitLines(dispatch, lines);
}

/// Runs or writes the targets [first, first + count) of the batch as one
/// command: its progress line, the question of -c, then the start. A part
/// that does not fit one start after all (the shell's line grew with its
/// quotes) is split in two.
void RunBatchPart(Dispatch& dispatch, std::size_t first, std::size_t count, TargetLines& lines) {
  RunState& state = dispatch.state;
  const RunSettings& settings = dispatch.settings;
  const ParsedCommand& command = dispatch.command;
  Expansion combined = CombinedCommand(std::string(command.command.verbatim.substr(0, command.shellPrefixLength)),
                                       *command.batches, state.batch.base(), state.batch.targets(), first, count);
  const std::string lead = state.batch.NameOf(first, {});
  // A direct start's -o line is the expansion; through the shell, -o writes
  // the words the run would start.
  const bool plainLine = settings.outputOnly && !command.viaShell;
  std::optional<std::vector<std::string>> words;
  if (!plainLine) words = CommandWords(command, combined);
  bool fits = plainLine || (words && (settings.outputOnly || FitsOneStart(dispatch, *words)));
  if (!fits) {
    if (count > 1) {
      std::size_t half = count / 2;
      RunBatchPart(dispatch, first, half, lines);
      RunBatchPart(dispatch, first + half, count - half, lines);
      return;
    }
    std::string reason = words ? ErrorText(E2BIG) : std::string("cannot be passed to the shell safely");
    lines.Err(std::string(dispatch.programName) + ": " + lead.c_str() + ": " + reason + "\n");
    SubmitLines(dispatch, lines);
    return;
  }
  if (state.confirmEach || settings.ShowsProgress()) {
    // The command up to a NUL, as the design's format writes it.
    lines.Err("\n" + std::to_string(state.batch.ProgressNumberOf(first)) + ": " + state.workDir + "> " +
              combined.text.c_str() + "\n");
  }
  bool run = !state.confirmEach || Confirm(dispatch, lines);
  if (settings.outputOnly) {
    SubmitLines(dispatch, lines);
    state.output.WriteLine(plainLine ? combined.text : ShellOutputLine(command, std::move(*words)));
    state.processedCount += static_cast<std::int64_t>(count);
  } else if (run) {
    std::string prefix = combined.text.substr(0, command.shellPrefixLength);
    // What was shown is no longer needed while the batch runs.
    combined = Expansion{};
    StartBatch(dispatch, first, count, *words, {}, [&](std::size_t partFirst, std::size_t partCount) {
      Expansion part = CombinedCommand(prefix, *command.batches, state.batch.base(), state.batch.targets(), partFirst,
                                       partCount);
      std::optional<std::vector<std::string>> partWords = CommandWords(command, part);
      return partWords ? std::move(*partWords) : std::vector<std::string>();
    }, lines);
  }
  SubmitLines(dispatch, lines);
}
}  // namespace

namespace {

/// The context of the target `name` in hand, made afresh. Everything that
/// reads the disk uses the name as found; the macros see it letter-converted
/// (`name` is converted in place).
ExpansionContext& BeginTarget(Dispatch& dispatch, const TargetPatterns& patterns, std::string& name,
                              const WalkedEntry* entry) {
  const RunSettings& settings = dispatch.settings;
  RunState& state = dispatch.state;
  ExpansionContext& context = FreshContext(state.targetContext);
  context.diskName = name;
  context.foundOnDisk = entry != nullptr;
  ConvertLetters(name, settings.caseMode, settings.utf8Names);
  if (!name.empty()) context.capturePattern = patterns.capturePattern;
  context.posixCaptures = settings.posixMatch;
  context.utf8Names = settings.utf8Names;
  context.eaList = state.eaList.get();
  context.number = state.processedCount + 1;
  context.variable = [&environment = state.environment](const std::string& variable) {
    return environment.Get(variable);
  };
  return context;
}

/// Filters the target, splits its name, and under -w/-ww enters its
/// directory. False when nothing is done for it (what was reported is in
/// `lines`).
bool FilterAndPlace(Dispatch& dispatch, const TargetPatterns& patterns, const std::string& name,
                    const WalkedEntry* entry, ExpansionContext& context, TargetLines& lines) {
  const RunSettings& settings = dispatch.settings;
  // The filters need no parts of the name: it is split for a target that passes.
  const std::optional<FileIdentity>& output = dispatch.state.output.Identity();
  std::string report;
  bool passes = name.empty() || TargetPasses(settings, context.diskName, entry, patterns.posixPattern, context, report,
                                             output ? &*output : nullptr);
  lines.Err(report);
  if (!passes) return false;
  SplitName(name, entry != nullptr, context);
  if (name.empty()) return true;
  DirectoryStep step = entry && settings.workDirMode != WorkDirMode::kStay
                           ? ChangeWorkingDirectory(dispatch, *entry, context, lines)
                           : DirectoryStep::kKept;
  // A command never runs in a directory other than the one it was meant for.
  if (step == DirectoryStep::kFailed) return false;
  if (step == DirectoryStep::kKept && dispatch.plan.relativeDirectory) SetRelativeDirectory(dispatch, context);
  return true;
}

/// Exports the settings and expands the command into the run's command and
/// expansion; gives the words to start (or to write as a line for sh). A
/// direct start's -o line is the expansion itself (no words). False when a
/// name cannot be passed safely (reported in `lines`).
bool BuildCommand(Dispatch& dispatch, ExpansionContext& context, TargetLines& lines,
                  std::optional<std::vector<std::string>>& words) {
  const RunSettings& settings = dispatch.settings;
  RunState& state = dispatch.state;
  Command& command = state.command;
  command.environment = ExportSettings(dispatch, context, lines);
  // A path found on disk is built with '/': a '\' in it belongs to a name.
  if (settings.unixPaths && !context.foundOnDisk) {
    ToForwardSlashes(context.dir);
    ToForwardSlashes(context.relDir);
  }
  NoteNamesFor(dispatch, context);
  ExpandCommandInto(dispatch.command.command, context, state.expansion);
  TakeReports(context, lines);
  SetWorkingDirectory(state, command);
  command.program = dispatch.command.viaShell ? dispatch.command.shell.path : std::string();
  words.reset();
  if (settings.outputOnly && !dispatch.command.viaShell) return true;
  words = CommandWords(dispatch.command, state.expansion);
  if (words) return true;
  lines.Err(std::string(dispatch.programName) + ": " + context.diskName.c_str() +
            ": cannot be passed to the shell safely\n");
  return false;
}

/// Shows the progress line, asks under -c, then writes the -o line or hands
/// the command to the sequencer.
void HandOn(Dispatch& dispatch, const std::string& name, const WalkedEntry* entry,
            std::optional<std::vector<std::string>> words, TargetLines& lines) {
  const RunSettings& settings = dispatch.settings;
  RunState& state = dispatch.state;
  const Expansion& expansion = state.expansion;
  ++state.dirCommandCount;
  if (state.confirmEach || settings.ShowsProgress()) {
    // The command up to a NUL, as the design's format writes it.
    lines.Err("\n" + std::to_string(state.dirCommandCount) + ": " + state.workDir + "> " + expansion.text.c_str() +
              "\n");
  }
  bool run = !state.confirmEach || Confirm(dispatch, lines);
  if (settings.outputOnly) {
    SubmitLines(dispatch, lines);
    state.output.WriteLine(words ? ShellOutputLine(dispatch.command, std::move(*words)) : expansion.text);
  } else if (run) {
    state.command.words = std::move(*words);
    // Judged when it ends; a walked entry's failure ends the run there.
    dispatch.sequencer.Run(lines, state.command, TargetVerdict{name, entry != nullptr});
  } else {
    // Skipped at the prompt: not counted.
    SubmitLines(dispatch, lines);
    return;
  }
  if (!name.empty()) ++state.processedCount;
}

}  // namespace

ReturnCode ProcessTarget(Dispatch& dispatch, const TargetPatterns& patterns, std::string& name,
                         const WalkedEntry* entry) {
  if (Interrupted()) throw InterruptedRun();
  // A failed write of the echoes so far ends the run before anything more runs.
  if (dispatch.sequencer.streams().out.Failed())
    ErrorExit(ReturnCode::kWrite, WriteFailure("-", dispatch.sequencer.streams().out.Error()));
  if (dispatch.state.stopAll) return ReturnCode::kOk;
  if (entry && !name.empty() && dispatch.plan.listing != ListingPath::kGeneral)
    return ListEntry(dispatch, patterns, name, *entry);
  ExpansionContext& context = BeginTarget(dispatch, patterns, name, entry);
  TargetLines lines;
  std::optional<std::vector<std::string>> words;
  if (!FilterAndPlace(dispatch, patterns, name, entry, context, lines)) {
    SubmitLines(dispatch, lines);
  } else if (dispatch.command.batches && !name.empty()) {
    GatherTarget(dispatch, entry, context, lines);
  } else if (!BuildCommand(dispatch, context, lines, words)) {
    SubmitLines(dispatch, lines);
  } else {
    HandOn(dispatch, name, entry, std::move(words), lines);
  }
  return ReturnCode::kOk;
}

std::unique_ptr<EntryFormatting> ListingFormatting(Dispatch& dispatch, const TargetPatterns& patterns) {
  RunState& state = dispatch.state;
  if (dispatch.plan.listing == ListingPath::kGeneral) return nullptr;
  std::string_view current =
      dispatch.plan.relativeDirectory ? CurrentDirectoryWithSlash(dispatch) : std::string_view();
  OutputFileAhead output;
  output.isFile = dispatch.settings.outputOnly && !dispatch.settings.outputToStdout;
  if (output.isFile) output.likely = state.output.Identity();
  auto formatting = std::make_unique<EntryFormatting>();
  formatting->makeFormatter = [&settings = dispatch.settings, &command = dispatch.command, listing = dispatch.plan.listing,
                               posixPattern = patterns.posixPattern, current,
                               output]() -> std::unique_ptr<EntryFormatter> {
    return std::make_unique<ListingFormatter>(settings, command, listing, posixPattern, current, output);
  };
  formatting->write = [&dispatch](std::string_view bytes, std::size_t lines) {
    // As before each entry on the visit: an interrupt or a failed write ends
    // the run before anything more is written.
    if (Interrupted()) throw InterruptedRun();
    if (dispatch.sequencer.streams().out.Failed())
    ErrorExit(ReturnCode::kWrite, WriteFailure("-", dispatch.sequencer.streams().out.Error()));
    RunState& state = dispatch.state;
    state.output.WriteBytes(bytes);
    state.dirCommandCount += static_cast<int>(lines);
    state.processedCount += static_cast<std::int64_t>(lines);
  };
  return formatting;
}

RunPlan PlanRun(const RunSettings& settings, const ParsedCommand& command) {
  TemplateNeeds needs = command.command.Needs();
  bool settingsNeedStatus = false;
  RunPlan plan;
  plan.relativeDirectory = needs.relativeDirectory;
  for (const CommandTemplate& setting : command.settings) {
    TemplateNeeds own = setting.Needs();
    settingsNeedStatus = settingsNeedStatus || own.status;
    plan.relativeDirectory = plan.relativeDirectory || own.relativeDirectory;
  }
  const FilterNeeds filters = FiltersNeed(settings);
  plan.entryStatus = filters.status || needs.status || settingsNeedStatus;
  // Only a direct command written by -o, with nothing that looks at or
  // changes a target beyond its entry, leaves the general path; only
  // literals and unconverted parts of the name that need no working
  // directory make its line of pieces.
  const bool listsEntries = settings.outputOnly && !command.viaShell && command.settings.empty() &&
                            command.command.limited && !command.batches && !needs.beyondTheEntry &&
                            !filters.beyondTheEntry && settings.caseMode == LetterMode::kKeep &&
                            settings.workDirMode == WorkDirMode::kStay && !settings.unixPaths && !settings.confirm &&
                            !settings.ShowsProgress();
  if (listsEntries)
    plan.listing = needs.status || needs.relativeDirectory || needs.convertedParts || needs.columns
                       ? ListingPath::kExpanded
                       : ListingPath::kPieces;
  return plan;
}

void FlushBatch(Dispatch& dispatch) {
  RunState& state = dispatch.state;
  if (state.batch.empty() || state.stopAll) {
    state.batch.Clear();
    state.batchOut = TargetLines();
    return;
  }
  TargetLines lines = std::move(state.batchOut);
  state.batchOut = TargetLines();
  if (state.batch.keepsWords()) {
    std::vector<std::string> whole = state.batch.TakeWords();
    RunKeptWords(dispatch, 0, state.batch.size(), whole, lines);
    state.batch.GiveBack(std::move(whole));
  } else {
    RunBatchPart(dispatch, 0, state.batch.size(), lines);
  }
  state.batch.Clear();
}
