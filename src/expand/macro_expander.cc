#include "expand/macro_expander.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "cmdline/run_settings.h"
#include "driver/error_exit.h"
#include "expand/ea_list.h"
#include "expand/wildcard_capture.h"
#include "platform/clock.h"
#include "platform/environment.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void ToForwardSlashes(std::string& text) { std::replace(text.begin(), text.end(), '\\', '/'); }

/// The character at `i`, or NUL past the end: the scan reads the template as
/// a terminated text.
char At(const std::string& text, std::size_t i) { return i < text.size() ? text[i] : '\0'; }

[[noreturn]] void Overflow() { ErrorExit(7, "argument expansion buffer overflow"); }

/// The expansion result; every write is checked against EXPAND_LIMIT before
/// the text grows.
struct Result {
  std::string text;

  void Reserve(std::size_t count) const {
    if (count > EXPAND_LIMIT - text.size()) Overflow();
  }
  void Append(std::string_view piece) {
    Reserve(piece.size());
    text.append(piece);
  }
  /// Called after text was appended in place: the limit holds all the same.
  void Check() const {
    if (text.size() > EXPAND_LIMIT) Overflow();
  }
  void AppendBlanks(std::size_t count) {
    Reserve(count);
    text.append(count, ' ');
  }
};

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, copy);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(copy);
  return text;
}

/// What the modifiers of one macro chose.
struct Modifiers {
  int letterMode = LETTERS_KEEP;
  bool unixFlag = false;
};

/// Appends the dir or relDir text without its last character, unless it is
/// one character long (a lone separator stays).
void AppendWithoutLastSeparator(std::string& out, const std::string& dir) {
  out.append(dir, 0, dir.size() > 1 ? dir.size() - 1 : dir.size());
}

/// The path parts of the target, by code letter, appended in place: the
/// command of every target is built without temporary strings.
struct PathCode {
  char code;
  void (*append)(const ExpansionContext&, std::string& out);
  bool unixApplies;  ///< %x turns '\' into '/' in this text
};

const PathCode kPathCodes[] = {
    {'d', [](const ExpansionContext& c, std::string& out) { out += c.drive; }, false},
    {'p', [](const ExpansionContext& c, std::string& out) { out += c.dir; }, true},
    {'P', [](const ExpansionContext& c, std::string& out) { AppendWithoutLastSeparator(out, c.dir); }, true},
    {'n', [](const ExpansionContext& c, std::string& out) { out += c.name; }, false},
    {'e', [](const ExpansionContext& c, std::string& out) { out += c.ext; }, false},
    {'f', [](const ExpansionContext& c, std::string& out) { out.append(c.name).append(c.ext); }, false},
    {'F', [](const ExpansionContext& c, std::string& out) { out.append(c.drive).append(c.dir).append(c.name).append(c.ext); },
     true},
    {'r', [](const ExpansionContext& c, std::string& out) { out += c.relDir; }, true},
    {'R', [](const ExpansionContext& c, std::string& out) { AppendWithoutLastSeparator(out, c.relDir); }, true},
};

/// Letter mode `mode` applied to the characters of `text` from `start` on.
void ConvertTail(std::string& text, std::size_t start, int mode) {
  if (mode == LETTERS_KEEP) return;
  std::string tail = text.substr(start);
  text.resize(start);
  text += ConvertLetters(tail, mode);
}

std::string TimeStamp(const ExpansionContext& context, const Modifiers& macro) {
  if (macro.letterMode == LETTERS_MIXED)
    return FormatLocalTime(context.time, macro.unixFlag ? "%Y-%m-%d %T" : "%Y-%b-%d");
  std::string text = FormatLocalTime(context.time, macro.unixFlag ? "%Y-%b-%d %T" : "%Y-%b-%d %a %T");
  return ConvertLetters(text, macro.letterMode);
}

std::string SizeText(const ExpansionContext& context, const Modifiers& macro) {
  long long size = context.size;
  if (macro.letterMode != LETTERS_MIXED) return Printf("%10lld", size);
  // Kilobytes start at 100000 bytes, megabytes where the kilobytes reach 100000.
  if (size <= 99999) return Printf("%5lld ", size);
  if (size / 1024 <= 99999) return Printf("%5lldK", size / 1024);
  return Printf("%5lldM", size / 1048576);
}

/// Reads the target's extended attributes unless the filters already did.
void ReadAttributesOnce(const ExpansionContext& context) {
  if (runSettings.eaCount >= 0) return;
  runSettings.eaCount = 0;
  if (!runSettings.eaList) return;
  // A failed read leaves the list empty, which is all the macros need; so
  // does the empty name of the run without targets, whatever was read before.
  EaRead(runSettings.eaList, context.diskName);
  runSettings.eaCount = EaCount(runSettings.eaList);
}

std::string AttributeName(int index) {
  const char* name = runSettings.eaList ? EaName(runSettings.eaList, index) : nullptr;
  return name ? std::string(name) : std::string();
}

std::string FirstAttributeName() {
  if (runSettings.eaMatchIndex != 0) return AttributeName(runSettings.eaMatchIndex);
  return runSettings.eaCount > 0 ? AttributeName(1) : std::string();
}

std::string AllAttributeNames() {
  std::string names;
  for (int i = 1; i <= runSettings.eaCount; ++i) {
    if (i > 1) names.push_back(' ');
    names += AttributeName(i);
  }
  return names;
}

/// The .LONGNAME text: the typed layout (type word 0xFFFD, length word, then
/// size - 4 bytes of text) or, for any other value, the value as plain text.
/// Either ends at its first NUL.
std::string LongName() {
  if (!runSettings.eaList) return std::string();
  int index = EaFind(runSettings.eaList, ".LONGNAME");
  if (index <= 0) return std::string();
  long size = EaValueSize(runSettings.eaList, index);
  if (size <= 0) return std::string();
  const unsigned char* value = EaValue(runSettings.eaList, index);
  if (!value) {
    std::perror(nullptr);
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
std::string Capture(ExpansionContext& context, int slot) {
  if (context.captureCount == 0) {
    if (runSettings.posixMatch) {
      CaptureWildcards(runSettings.posixPattern, context);
    } else if (runSettings.currentTarget) {
      const std::string& target = *runSettings.currentTarget;
      std::size_t separator = target.find_last_of("/\\");
      CaptureWildcards(separator == std::string::npos ? std::string_view(target)
                                                      : std::string_view(target).substr(separator + 1),
                       context);
    } else {
      context.captureCount = -1;
    }
  }
  if (context.captureCount <= 0) return std::string();
  const std::optional<std::string>& capture = context.captures[slot];
  return capture ? *capture : std::string();
}

/// One pass over the template.
class Expander {
 public:
  Expander(const std::string& templateText, ExpansionContext& context) : template_(templateText), context_(context) {}

  std::string Run(std::size_t verbatimPrefix) {
    verbatimPrefix = std::min(verbatimPrefix, template_.size());
    result_.text.reserve(std::min<std::size_t>(EXPAND_LIMIT, 2 * template_.size() + 128));
    result_.Append(std::string_view(template_).substr(0, verbatimPrefix));
    position_ = verbatimPrefix;
    while (position_ < template_.size()) {
      if (template_[position_] != '%') {
        std::size_t end = std::min(template_.find('%', position_), template_.size());
        AppendLiteral(std::string_view(template_).substr(position_, end - position_));
        position_ = end;
      } else if (IsDigit(At(template_, position_ + 1))) {
        ++position_;
        ColumnMacro();
      } else if (!ExpandMacro()) {
        break;
      }
    }
    return std::move(result_.text);
  }

 private:
  void AppendLiteral(std::string_view text) {
    std::size_t start = result_.text.size();
    result_.Append(text);
    ConvertTail(result_.text, start, runSettings.caseMode);
  }

  /// %ddd: pads to a column of the user's command, or writes N blanks when
  /// a blank follows the digits.
  void ColumnMacro() {
    // Saturated: any column past the limit overflows anyway.
    constexpr long long kCap = 1'000'000'000;
    long long number = 0;
    while (IsDigit(At(template_, position_))) {
      number = std::min(kCap, number * 10 + (template_[position_] - '0'));
      ++position_;
    }
    if (number == 0) return;
    if (At(template_, position_) == ' ') {
      ++position_;
      result_.AppendBlanks(static_cast<std::size_t>(number));
      return;
    }
    long long column = static_cast<long long>(result_.text.size()) - runSettings.shellPrefixLen;
    if (number > column) result_.AppendBlanks(static_cast<std::size_t>(number - column));
  }

  /// Modifiers, separators and the code after a '%'. False when the template
  /// ended inside the macro, which ends the expansion.
  bool ExpandMacro() {
    std::size_t start = ++position_;  // first character after the '%'
    Modifiers macro;
    for (;; ++position_) {
      char c = At(template_, position_);
      if (c == '\0' && position_ >= template_.size()) return false;
      if (c == 'l') {
        macro.letterMode = LETTERS_LOWER;
      } else if (c == 'm') {
        macro.letterMode = LETTERS_MIXED;
      } else if (c == 'u') {
        macro.letterMode = LETTERS_UPPER;
      } else if (c == 'x') {
        macro.unixFlag = true;
      } else if (c == '%' && template_[position_ - 1] != '%') {
        // A separator after a modifier.
      } else {
        break;
      }
    }
    std::string_view consumed = std::string_view(template_).substr(start, position_ - start);
    return Code(macro, consumed);
  }

  void Insert(std::string text, const Modifiers& macro, bool unixApplies) {
    ConvertLetters(text, macro.letterMode);
    if (unixApplies && macro.unixFlag) ToForwardSlashes(text);
    result_.Append(text);
  }

  bool Code(const Modifiers& macro, std::string_view consumed) {
    char code = template_[position_++];
    for (const PathCode& path : kPathCodes) {
      if (path.code == code) {
        std::size_t start = result_.text.size();
        path.append(context_, result_.text);
        result_.Check();
        ConvertTail(result_.text, start, macro.letterMode);
        if (path.unixApplies && macro.unixFlag)
          std::replace(result_.text.begin() + static_cast<std::ptrdiff_t>(start), result_.text.end(), '\\', '/');
        return true;
      }
    }
    switch (code) {
      case '%':
        result_.Append("%");
        result_.Append(consumed);
        return true;
      case 'T':
        result_.Append(TimeStamp(context_, macro));
        return true;
      case 'B':
        result_.Append(SizeText(context_, macro));
        return true;
      case 'E':
        ReadAttributesOnce(context_);
        if (At(template_, position_) == '*') {
          ++position_;
          Insert(AllAttributeNames(), macro, false);
        } else {
          Insert(FirstAttributeName(), macro, false);
        }
        return true;
      case 'L':
        ReadAttributesOnce(context_);
        Insert(LongName(), macro, false);
        return true;
      case 'w': {
        int slot = 0;
        if (IsDigit(At(template_, position_))) slot = template_[position_++] - '0';
        Insert(Capture(context_, slot), macro, false);
        return true;
      }
      case '(':
        return Environment(macro);
      case '#':
        Counter();
        return true;
      default: {
        // An unknown code is echoed as written, like literal text.
        std::string echo = "%";
        echo.append(consumed);
        echo.push_back(code);
        AppendLiteral(echo);
        return true;
      }
    }
  }

  /// %(NAME): the variable's value; an unclosed name ends the run.
  bool Environment(const Modifiers& macro) {
    if (position_ >= template_.size()) return false;
    std::size_t close = template_.find(')', position_);
    if (close == std::string::npos) ErrorExit(5, std::string_view(template_).substr(position_ - 2));
    std::string name = template_.substr(position_, close - position_);
    position_ = close + 1;
    std::string value = name.empty() ? std::string() : GetEnv(name).value_or(std::string());
    ConvertLetters(value, macro.letterMode != LETTERS_KEEP ? macro.letterMode : runSettings.caseMode);
    if (macro.unixFlag || runSettings.unixPaths) ToForwardSlashes(value);
    result_.Append(value);
    return true;
  }

  /// %#, %##, ...: the target's number, zero-padded to the count of '#'.
  void Counter() {
    std::size_t digits = 1;
    while (At(template_, position_) == '#') {
      ++digits;
      ++position_;
    }
    // The number is at least `digits` long: refuse before formatting it.
    result_.Reserve(digits);
    result_.Append(Printf("%.*d", static_cast<int>(digits), runSettings.processedCount + 1));
  }

  const std::string& template_;
  ExpansionContext& context_;
  Result result_;
  std::size_t position_ = 0;
};

}  // namespace

std::string ExpandMacros(std::string& templateText, ExpansionContext& context, std::size_t verbatimPrefix) {
  if (runSettings.unixPaths) ToForwardSlashes(templateText);
  if (!runSettings.expandMacros) return templateText;
  return Expander(templateText, context).Run(verbatimPrefix);
}

std::string& ConvertLetters(std::string& text, int mode) {
  switch (mode) {
    case LETTERS_LOWER:
      for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      break;
    case LETTERS_UPPER:
      for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      break;
    case LETTERS_MIXED: {
      ConvertLetters(text, LETTERS_LOWER);
      auto first = std::find_if(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
      if (first != text.end()) *first = static_cast<char>(*first - 'a' + 'A');
      break;
    }
    default:
      break;
  }
  return text;
}

void SanitizeLongName(std::string& text) {
  for (char& c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '!';
  }
}
