#include "expand/macro_expander.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string_view>

#include "common/fatal_error.h"
#include "expand/time_stamp.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace {

/// The overflow names the target whose command overflowed; nothing is added
/// without a target.
[[noreturn]] void Overflow(std::string_view target) {
  std::string message = "argument expansion buffer overflow";
  if (!target.empty()) message.append(": ").append(target);
  ErrorExit(ReturnCode::kExecution, message);
}

/// The expansion result; every write is checked against EXPAND_LIMIT before
/// the text grows.
struct Result {
  std::string text;
  std::vector<NameSpan> names;  ///< the names that need care inserted so far
  const ExpansionContext& context;
  std::string_view target;      ///< the target's name, for the overflow report

  /// Notes text[start, start + length) as one inserted name, when it needs care.
  void NoteName(std::size_t start, bool path, std::size_t length = std::string_view::npos) {
    if (!context.notesNames) return;
    std::string_view name = std::string_view(text).substr(start, length);
    bool special =
        IsSpecialName(name) || (context.percentIsSpecial && name.find('%') != std::string_view::npos);
    bool noted = special || (path && !name.empty() && name.front() == '-') ||
                 (context.notesNonAsciiNames &&
                  std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    if (noted) names.push_back(NameSpan{start, name.size(), special, path});
  }

  void Reserve(std::size_t count) const {
    if (count > EXPAND_LIMIT - text.size()) Overflow(target);
  }
  void Append(std::string_view piece) {
    Reserve(piece.size());
    text.append(piece);
  }
  /// Called after text was appended in place: the limit holds all the same.
  void Check() const {
    if (text.size() > EXPAND_LIMIT) Overflow(target);
  }
  void AppendBlanks(std::size_t count) {
    Reserve(count);
    text.append(count, ' ');
  }
};

/// Appends the path part `code` of the target in place; true when %x turns
/// '\' into '/' in it.
bool AppendPath(char code, const NameParts& parts, std::string& out) {
  const PathCode& path = PathCodeOf(code);
  const std::string_view texts[] = {parts.drive, parts.dir, parts.name, parts.ext, parts.relDir};
  for (std::size_t part = 0; part < std::size(texts); ++part)
    if (path.parts & (1u << part)) out.append(path.CutsLast(texts[part]));
  return path.unixApplies;
}

void AppendTime(std::string& out, ExpansionContext& context, const TemplatePiece& macro) {
  std::size_t start = out.size();
  if (macro.letterMode == LetterMode::kMixed) {
    AppendTimeStamp(out, context.time, macro.unixFlag ? TimeStampForm::kIsoUnix : TimeStampForm::kDate,
                    context.offsets);
    return;
  }
  AppendTimeStamp(out, context.time, macro.unixFlag ? TimeStampForm::kUnix : TimeStampForm::kFull, context.offsets);
  ConvertLettersFrom(out, start, macro.letterMode);
}

void AppendSizeText(std::string& out, const ExpansionContext& context, const TemplatePiece& macro) {
  std::int64_t size = context.size;
  if (macro.letterMode != LetterMode::kMixed) return AppendPadded(out, size, 10);
  // Kilobytes start at 100000 bytes, megabytes where the kilobytes reach 100000.
  if (size <= 99999) {
    AppendPadded(out, size, 5);
    out.push_back(' ');
  } else if (size / 1024 <= 99999) {
    AppendPadded(out, size / 1024, 5);
    out.push_back('K');
  } else {
    AppendPadded(out, size / 1048576, 5);
    out.push_back('M');
  }
}

/// Reads the target's extended attributes unless the filters already did.
void ReadAttributesOnce(ExpansionContext& context) {
  if (context.eaCount >= 0) return;
  context.eaCount = 0;
  if (!context.eaList) return;
  // A failed read leaves the list empty, which is all the macros need; so
  // does the empty name of the run without targets, whatever was read before.
  EaRead(context.eaList, context.diskName);
  context.eaCount = EaCount(context.eaList);
}

std::string AttributeName(const ExpansionContext& context, int index) {
  const char* name = context.eaList ? EaName(context.eaList, index) : nullptr;
  return name ? std::string(name) : std::string();
}

std::string FirstAttributeName(const ExpansionContext& context) {
  if (context.eaMatchIndex != 0) return AttributeName(context, context.eaMatchIndex);
  return context.eaCount > 0 ? AttributeName(context, 1) : std::string();
}

/// The .LONGNAME text: the typed layout (type word 0xFFFD, length word, then
/// size - 4 bytes of text) or, for any other value, the value as plain text.
/// Either ends at its first NUL.
std::string LongName(ExpansionContext& context) {
  if (!context.eaList) return std::string();
  int index = EaFind(context.eaList, ".LONGNAME");
  if (index <= 0) return std::string();
  long size = EaValueSize(context.eaList, index);
  if (size <= 0) return std::string();
  const unsigned char* value = EaValue(context.eaList, index);
  if (!value) {
    // The system's message, as perror with no prefix writes it.
    context.reports.append(ErrorText(errno)).push_back('\n');
    return std::string();
  }
  std::string_view bytes(reinterpret_cast<const char*>(value), static_cast<std::size_t>(size));
  bool typed = size >= 2 && (value[0] | (value[1] << 8)) == static_cast<int>(EA_TYPE_ASCII);
  if (typed) {
    if (size <= 3) return std::string();
    bytes.remove_prefix(4);
  }
  std::string text(bytes.substr(0, bytes.find('\0')));
  SanitizeLongName(text);
  return text;
}

/// The capture of slot `slot`, computing the captures on first use.
std::string Capture(ExpansionContext& context, long long slot) {
  if (!context.captures) {
    context.captures = context.capturePattern ? CaptureWildcards(*context.capturePattern, context.name + context.ext,
                                                                 context.posixCaptures, context.utf8Names)
                                              : Captures{};
  }
  if (context.captures->count <= 0) return std::string();
  const std::optional<std::string>& capture = context.captures->slots[slot];
  return capture ? *capture : std::string();
}

/// The target's number, zero-padded to `digits`.
std::string Counter(std::int64_t number, long long digits) {
  std::string text = std::to_string(number);
  if (static_cast<long long>(text.size()) < digits) text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
  return text;
}

/// Whether an inserted text is a name (and may need quoting) or the user's.
/// A path name (a part of the target's path, a capture of it) may have
/// "./" put before it; an attribute's name may not.
enum class Inserted { kUserText, kName, kPathName };

void Insert(Result& result, std::string text, const TemplatePiece& macro, bool unixApplies, bool utf8,
            Inserted inserted = Inserted::kUserText) {
  ConvertLetters(text, macro.letterMode, utf8);
  if (unixApplies && macro.unixFlag) ToForwardSlashes(text);
  std::size_t start = result.text.size();
  result.Append(text);
  if (inserted != Inserted::kUserText) result.NoteName(start, inserted == Inserted::kPathName);
}

/// %E*: the names separated by one blank, each a name of its own. The
/// letter mode applies to the whole text, as to one insertion.
void InsertAllAttributeNames(Result& result, const ExpansionContext& context, const TemplatePiece& macro) {
  std::string names;
  std::vector<NameSpan> spans;
  // Each name is converted on its own, since a conversion may change the
  // length of a name; the mixed mode makes a capital only of the first
  // letter of them all.
  bool capitalPending = macro.letterMode == LetterMode::kMixed;
  for (int i = 1; i <= context.eaCount; ++i) {
    if (i > 1) names.push_back(' ');
    std::string name = AttributeName(context, i);
    LetterMode mode = macro.letterMode == LetterMode::kMixed && !capitalPending ? LetterMode::kLower : macro.letterMode;
    ConvertLetters(name, mode, context.utf8Names);
    if (capitalPending && HasLetter(name, context.utf8Names)) capitalPending = false;
    spans.push_back(NameSpan{names.size(), name.size()});
    names += name;
  }
  std::size_t start = result.text.size();
  result.Append(names);
  for (const NameSpan& span : spans) result.NoteName(start + span.start, false, span.length);
}

void ExpandPiece(const TemplatePiece& piece, const CommandTemplate& parsed, ExpansionContext& context,
                 const NameParts& parts, Result& result) {
  switch (piece.kind) {
    case PieceKind::kLiteral:
      result.Append(piece.text);
      return;
    case PieceKind::kPath: {
      std::size_t start = result.text.size();
      bool unixApplies = AppendPath(piece.code, parts, result.text);
      result.Check();
      ConvertLettersFrom(result.text, start, piece.letterMode, context.utf8Names);
      if (unixApplies && piece.unixFlag && !context.foundOnDisk)
        std::replace(result.text.begin() + static_cast<std::ptrdiff_t>(start), result.text.end(), '\\', '/');
      result.NoteName(start, true);
      return;
    }
    case PieceKind::kTime:
      // At most 32 characters; the limit is checked once they are in.
      AppendTime(result.text, context, piece);
      result.Check();
      return;
    case PieceKind::kSize:
      AppendSizeText(result.text, context, piece);
      result.Check();
      return;
    case PieceKind::kFirstEa:
      ReadAttributesOnce(context);
      Insert(result, FirstAttributeName(context), piece, false, context.utf8Names, Inserted::kName);
      return;
    case PieceKind::kAllEas:
      ReadAttributesOnce(context);
      InsertAllAttributeNames(result, context, piece);
      return;
    case PieceKind::kLongName:
      ReadAttributesOnce(context);
      Insert(result, LongName(context), piece, false, context.utf8Names, Inserted::kName);
      return;
    case PieceKind::kCapture:
      Insert(result, Capture(context, piece.number), piece, false, context.utf8Names, Inserted::kPathName);
      return;
    case PieceKind::kEnvironment: {
      std::string value =
          piece.text.empty()
              ? std::string()
              : (context.variable ? context.variable(piece.text) : GetEnv(piece.text)).value_or(std::string());
      Insert(result, std::move(value), piece, true, context.utf8Names);
      return;
    }
    case PieceKind::kCounter:
      // The number is at least `digits` long: refuse before formatting it.
      result.Reserve(static_cast<std::size_t>(piece.number));
      result.Append(Counter(context.number, piece.number));
      return;
    case PieceKind::kPadToColumn: {
      long long column = static_cast<long long>(result.text.size()) - static_cast<long long>(parsed.columnOrigin);
      if (piece.number > column) result.AppendBlanks(static_cast<std::size_t>(piece.number - column));
      return;
    }
    case PieceKind::kBlanks:
      result.AppendBlanks(static_cast<std::size_t>(piece.number));
      return;
    case PieceKind::kUnclosed:
      ErrorExit(ReturnCode::kDataFormat, piece.text);
  }
}

}  // namespace

namespace {

/// The bytes a name may hold and stay plain: letters, digits, bytes above
/// 127 and . - _ / + , : @ %.
struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int c = 0; c < 256; ++c)
      plain[c] = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    for (char c : std::string_view(".-_/+,:@%")) plain[static_cast<unsigned char>(c)] = true;
  }
};
constexpr PlainBytes kPlainBytes;

}  // namespace

namespace {

constexpr unsigned kDrivePart = 1u << 0, kDirPart = 1u << 1, kNamePart = 1u << 2, kExtPart = 1u << 3,
                   kRelDirPart = 1u << 4;

/// Every path code: what it inserts.
constexpr PathCode kPathCodes[] = {
    {'d', kDrivePart, false, false, false},
    {'p', kDirPart, false, true, false},
    {'P', kDirPart, true, true, false},
    {'n', kNamePart, false, false, false},
    {'e', kExtPart, false, false, false},
    {'f', kNamePart | kExtPart, false, false, false},
    {'F', kDrivePart | kDirPart | kNamePart | kExtPart, false, true, true},
    {'r', kRelDirPart, false, true, false},
    {'R', kRelDirPart, true, true, false},
};

}  // namespace

const PathCode& PathCodeOf(char code) {
  for (const PathCode& path : kPathCodes)
    if (path.code == code) return path;
  return kPathCodes[std::size(kPathCodes) - 1];
}

std::string_view PathCodeView(char code, std::string_view whole, const NameParts& parts) {
  const PathCode& path = PathCodeOf(code);
  if (path.whole) return whole;
  const std::string_view texts[] = {parts.dir, parts.name, parts.ext, parts.relDir};
  const char* begin = nullptr;
  const char* end = nullptr;
  for (std::size_t part = 0; part < std::size(texts); ++part) {
    if (!(path.parts & (kDirPart << part))) continue;
    std::string_view text = path.CutsLast(texts[part]);
    if (!begin) begin = text.data();
    end = text.data() + text.size();
  }
  return begin ? std::string_view(begin, static_cast<std::size_t>(end - begin)) : std::string_view();
}

bool IsSpecialName(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return !kPlainBytes.plain[static_cast<unsigned char>(c)]; });
}

void ExpandCommandInto(const CommandTemplate& parsed, ExpansionContext& context, Expansion& out) {
  ExpandCommandInto(parsed, context, NameParts{context.drive, context.dir, context.name, context.ext, context.relDir},
                    out);
}

void ExpandCommandInto(const CommandTemplate& parsed, ExpansionContext& context, const NameParts& parts,
                       Expansion& out) {
  out.names.clear();
  if (!parsed.limited) {
    out.text.assign(parsed.verbatim);
    return;
  }
  Result result{std::move(out.text), std::move(out.names), context, context.diskName};
  result.text.clear();
  // Room for a usual command; a longer one grows up to the limit.
  result.text.reserve(1024);
  result.Append(parsed.verbatim);
  for (const TemplatePiece& piece : parsed.pieces) ExpandPiece(piece, parsed, context, parts, result);
  out.text = std::move(result.text);
  out.names = std::move(result.names);
}

Expansion ExpandCommand(const CommandTemplate& parsed, ExpansionContext& context) {
  Expansion expansion;
  ExpandCommandInto(parsed, context, expansion);
  return expansion;
}

std::string ExpandMacros(const CommandTemplate& parsed, ExpansionContext& context) {
  return ExpandCommand(parsed, context).text;
}

void ExpansionOverflow(std::string_view target) { Overflow(target); }

void SanitizeLongName(std::string& text) {
  for (char& c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '!';
  }
}
