#include "command/shell_quoting.h"

#include <algorithm>
#include <array>

namespace {

/// What the scan of a line is inside of.
enum class Frame {
  kTop,           ///< the line itself, unquoted
  kDouble,        ///< "..."
  kSingle,        ///< '...'
  kDollarSingle,  ///< $'...': backslash escapes
  kSubstitution,  ///< $(...), ((...)), or fish's (...): the parentheses are counted
  kBackticks,     ///< `...`
  kParameter,     ///< ${...}: the braces are counted
  kComment,       ///< # up to the line end
  /// Everything to the end: after << (a here-document), after $[, and after
  /// a case inside a substitution, whose ')' the parentheses cannot tell.
  kRest,
};

bool IsUnsafe(Frame frame) { return frame != Frame::kTop && frame != Frame::kDouble && frame != Frame::kSingle; }

/// A character after which a '#' starts a comment.
bool EndsWord(char c) { return std::string_view(" \t\n;&|()<>").find(c) != std::string_view::npos; }

/// The scan of a line up to a position, one character at a time.
class LineScanner {
 public:
  LineScanner(std::string_view line, ShellSyntax syntax) : line_(line), fish_(syntax == ShellSyntax::kFish) {}

  /// The place at `position`, read on from where the last call stopped
  /// (positions must not decrease). Once a place is unsafe, the places after
  /// it are not known exactly.
  QuotingPlace PlaceAt(std::size_t position) {
    while (i_ < position) {
      NoteWordText(i_);
      i_ = Step(i_, position);
    }
    if (i_ > position || afterActive_ == position) return QuotingPlace::kUnsafe;
    if (std::any_of(stack_.begin(), stack_.end(), IsUnsafe)) return QuotingPlace::kUnsafe;
    switch (stack_.back()) {
      case Frame::kDouble:
        return QuotingPlace::kDouble;
      case Frame::kSingle:
        return QuotingPlace::kSingle;
      default:
        return QuotingPlace::kOutside;
    }
  }

  /// After PlaceAt: whether its position starts a word (only quotes since
  /// the word began).
  bool AtWordStart() const { return !wordHasText_; }

  /// Whether the line is outside every quote, substitution and comment at
  /// `position` (read on as PlaceAt reads).
  bool TopLevelAt(std::size_t position) {
    return PlaceAt(position) == QuotingPlace::kOutside && stack_.size() == 1;
  }

 private:
  char At(std::size_t i) const { return i < line_.size() ? line_[i] : '\0'; }

  /// Whether the character at `i` is text of the current word: not a blank
  /// or an operator that ends a word, not a quote that opens or closes a
  /// quoted part of it.
  void NoteWordText(std::size_t i) {
    const char c = line_[i];
    const Frame frame = stack_.back();
    if (stack_.size() == 1) {
      if (EndsWord(c))
        wordHasText_ = false;
      else if (c != '\'' && c != '"')
        wordHasText_ = true;
    } else if (stack_.size() == 2 && (frame == Frame::kSingle || frame == Frame::kDouble)) {
      if (c != (frame == Frame::kSingle ? '\'' : '"')) wordHasText_ = true;
    } else {
      wordHasText_ = true;
    }
  }

  /// Reads the character at `i`; gives the index of the next one to read.
  /// An escape or a '$' that acts on the character at `position` marks it.
  std::size_t Step(std::size_t i, std::size_t position) {
    const char c = line_[i];
    Frame& frame = stack_.back();
    switch (frame) {
      case Frame::kSingle:
        // fish reads \\ and \' inside single quotes: a name's escapes after a
        // backslash there would pair with it.
        if (fish_ && c == '\\') return Escape(i, position);
        if (c == '\'') stack_.pop_back();
        return i + 1;
      case Frame::kDollarSingle:
        if (c == '\\') return Escape(i, position);
        if (c == '\'') stack_.pop_back();
        return i + 1;
      case Frame::kComment:
        if (c == '\n') stack_.pop_back();
        return i + 1;
      case Frame::kRest:
        return i + 1;
      case Frame::kDouble:
        if (c == '\\') return Escape(i, position);
        if (c == '"') {
          stack_.pop_back();
          return i + 1;
        }
        if (c == '`' && !fish_) {
          stack_.push_back(Frame::kBackticks);
          return i + 1;
        }
        if (c == '$') return Dollar(i, true);
        return i + 1;
      case Frame::kBackticks:
        if (c == '`') {
          stack_.pop_back();
          return i + 1;
        }
        return Unquoted(i, position);
      case Frame::kSubstitution:
        if (c == '(') ++depth_.back();
        if (c == ')' && --depth_.back() == 0) {
          depth_.pop_back();
          stack_.pop_back();
          return i + 1;
        }
        if (c == '(' || c == ')') return i + 1;
        return Unquoted(i, position);
      case Frame::kParameter:
        if (c == '{') ++depth_.back();
        if (c == '}' && --depth_.back() == 0) {
          depth_.pop_back();
          stack_.pop_back();
          return i + 1;
        }
        if (c == '{' || c == '}') return i + 1;
        return Unquoted(i, position);
      case Frame::kTop:
        return Unquoted(i, position);
    }
    return i + 1;
  }

  /// A backslash: the next character is taken literally. Inserting right
  /// after one is not safe (it would escape the name's first character).
  std::size_t Escape(std::size_t i, std::size_t position) {
    if (i + 1 != position) return i + 2;
    afterActive_ = position;
    return i + 1;
  }

  /// A '$' that is read as one.
  std::size_t Dollar(std::size_t i, bool inDouble) {
    char next = At(i + 1);
    if (next == '(') {
      Push(Frame::kSubstitution);
      return i + 2;
    }
    if (next == '{' && !fish_) {
      Push(Frame::kParameter);
      return i + 2;
    }
    if (next == '[' && !fish_) {
      stack_.push_back(Frame::kRest);
      return i + 2;
    }
    if (next == '\'' && !inDouble && !fish_) {
      stack_.push_back(Frame::kDollarSingle);
      return i + 2;
    }
    afterActive_ = i + 1;
    return i + 1;
  }

  bool InSubstitution() const {
    return std::any_of(stack_.begin(), stack_.end(),
                       [](Frame frame) { return frame == Frame::kSubstitution || frame == Frame::kBackticks; });
  }

  void Push(Frame frame) {
    stack_.push_back(frame);
    depth_.push_back(1);
  }

  /// A character outside quotes (also inside a substitution).
  std::size_t Unquoted(std::size_t i, std::size_t position) {
    const char c = line_[i];
    switch (c) {
      case '\\':
        return Escape(i, position);
      case '\'':
        stack_.push_back(Frame::kSingle);
        return i + 1;
      case '"':
        stack_.push_back(Frame::kDouble);
        return i + 1;
      case '`':
        if (!fish_) stack_.push_back(Frame::kBackticks);
        return i + 1;
      case '$':
        return Dollar(i, false);
      case '#':
        if (i == 0 || EndsWord(line_[i - 1])) stack_.push_back(Frame::kComment);
        return i + 1;
      case '(':
        if (fish_ || At(i + 1) == '(') {
          Push(Frame::kSubstitution);
          return i + 1;
        }
        return i + 1;
      case 'c':
        if (InSubstitution() && (i == 0 || EndsWord(line_[i - 1])) && line_.substr(i, 4) == "case" &&
            (i + 4 == line_.size() || EndsWord(line_[i + 4]))) {
          stack_.push_back(Frame::kRest);
        }
        return i + 1;
      case '<':
        if (!fish_ && At(i + 1) == '<' && At(i + 2) != '<') {
          stack_.push_back(Frame::kRest);
          return i + 2;
        }
        if (At(i + 1) == '<') return i + 3;
        return i + 1;
      default:
        return i + 1;
    }
  }

  std::string_view line_;
  bool fish_;
  std::size_t i_ = 0;  ///< the next character to read
  std::vector<Frame> stack_{Frame::kTop};
  std::vector<int> depth_;  ///< open parentheses or braces of each counted frame
  /// The position that an escape or an active '$' acts on; npos when none.
  std::size_t afterActive_ = std::string_view::npos;
  bool wordHasText_ = false;
};

/// `name` with each character of `special` preceded by a backslash.
std::string Escaped(std::string_view name, std::string_view special) {
  std::string out;
  for (char c : name) {
    if (special.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

ShellSyntax ShellSyntaxOf(std::string_view shellName) {
  std::size_t slash = shellName.rfind('/');
  if (slash != std::string_view::npos) shellName.remove_prefix(slash + 1);
  constexpr std::array<std::string_view, 9> kPosix = {"sh",   "ash", "dash", "bash", "ksh",
                                                      "mksh", "zsh", "yash", "posh"};
  if (std::find(kPosix.begin(), kPosix.end(), shellName) != kPosix.end()) return ShellSyntax::kPosix;
  if (shellName == "fish") return ShellSyntax::kFish;
  return ShellSyntax::kOther;
}

QuotingPlace PlaceAt(std::string_view line, std::size_t position, ShellSyntax syntax) {
  if (syntax == ShellSyntax::kOther) return QuotingPlace::kUnsafe;
  return LineScanner(line, syntax).PlaceAt(position);
}

QuotingRules QuotingRulesOf(std::string_view shellName, bool charactersCanEndInBackslash) {
  QuotingRules rules;
  rules.syntax = ShellSyntaxOf(shellName);
  std::size_t slash = shellName.rfind('/');
  if (slash != std::string_view::npos) shellName.remove_prefix(slash + 1);
  rules.lineEndsAsDollarQuotes = shellName == "bash" || shellName == "ksh" || shellName == "mksh" || shellName == "zsh";
  rules.namesMustDecode = shellName == "yash";
  rules.charactersCanEndInBackslash = charactersCanEndInBackslash;
  return rules;
}

namespace {

/// The text of a single-quoted part for a POSIX shell, its line ends
/// written as $'\n' between quoted parts when the rules ask for it.
std::string PosixSingleQuotedPart(std::string_view name, const QuotingRules& rules) {
  std::string out;
  for (char c : name) {
    if (c == '\'')
      // Where characters can end in '\' a shell that reads the line as
      // characters may not see that byte as '\' (Shift_JIS reads it as a
      // yen sign): the quote is put inside double quotes instead.
      out += rules.charactersCanEndInBackslash ? "'\"'\"'" : "'\\''";
    else if (c == '\n' && rules.lineEndsAsDollarQuotes)
      out += "'$'\\n''";
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace

std::string QuoteName(std::string_view name, QuotingPlace place, const QuotingRules& rules) {
  const bool fish = rules.syntax == ShellSyntax::kFish;
  switch (place) {
    case QuotingPlace::kOutside:
      return "'" + (fish ? Escaped(name, "\\'") : PosixSingleQuotedPart(name, rules)) + "'";
    case QuotingPlace::kSingle:
      return fish ? Escaped(name, "\\'") : PosixSingleQuotedPart(name, rules);
    case QuotingPlace::kDouble: {
      if (!fish) {
        // A '\' that escapes could be read as the end of a character: the
        // double quote is closed instead and the name single-quoted.
        if (rules.charactersCanEndInBackslash) return "\"'" + PosixSingleQuotedPart(name, rules) + "'\"";
        std::string out = Escaped(name, "$`\"\\");
        if (!rules.lineEndsAsDollarQuotes) return out;
        std::string withLineEnds;
        for (char c : out) {
          if (c == '\n')
            withLineEnds += "\"$'\\n'\"";
          else
            withLineEnds.push_back(c);
        }
        return withLineEnds;
      }
      // A backslash and a line end inside fish's double quotes join lines:
      // the line end is written outside the quotes as \n instead.
      std::string out;
      for (char c : name) {
        if (c == '\n') {
          out += "\"\\n\"";
          continue;
        }
        if (c == '$' || c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
      }
      return out;
    }
    case QuotingPlace::kUnsafe:
      break;
  }
  return std::string(name);
}

namespace {

/// Whether the shell can be given `name` at all.
bool Readable(const PlacedName& name, const QuotingRules& rules) {
  if (rules.namesMustDecode && !(rules.decodes && rules.decodes(name.name))) return false;
  // fish escapes with '\' in every kind of quotes.
  if (rules.syntax == ShellSyntax::kFish && rules.charactersCanEndInBackslash && name.special &&
      std::any_of(name.name.begin(), name.name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return false;
  return true;
}

}  // namespace

std::optional<std::string> PlaceNames(std::string line, std::vector<PlacedName> names, const QuotingRules& rules) {
  // One reading of the line, name after name in the order of their places.
  std::sort(names.begin(), names.end(),
            [](const PlacedName& a, const PlacedName& b) { return a.position < b.position; });
  LineScanner scanner(line, rules.syntax);
  std::vector<std::string> texts;
  texts.reserve(names.size());
  for (const PlacedName& name : names) {
    if (!Readable(name, rules)) return std::nullopt;
    // Another shell's quoting is not known: only a plain name goes in, as it is.
    if (rules.syntax == ShellSyntax::kOther) {
      if (name.special) return std::nullopt;
      texts.push_back(name.name);
      continue;
    }
    QuotingPlace place = scanner.PlaceAt(name.position);
    if (place == QuotingPlace::kUnsafe && name.special) return std::nullopt;
    // Past an unsafe place the reading is not exact: the next name reads the
    // line afresh.
    if (place == QuotingPlace::kUnsafe) scanner = LineScanner(line, rules.syntax);
    // A name that begins with '-' and starts a word is no option.
    bool dotSlash = name.path && place != QuotingPlace::kUnsafe && !name.name.empty() && name.name.front() == '-' &&
                    scanner.AtWordStart();
    std::string text = dotSlash ? "./" + name.name : name.name;
    texts.push_back(name.special ? QuoteName(text, place, rules) : std::move(text));
  }
  if (names.empty()) return line;
  std::string out;
  out.reserve(line.size() + line.size() / 8);
  std::size_t copied = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out.append(line, copied, names[i].position - copied);
    out += texts[i];
    copied = names[i].position + names[i].length;
  }
  out.append(line, copied, std::string::npos);
  return out;
}

bool IsWholeAt(std::string_view line, std::size_t start, std::size_t end, ShellSyntax syntax) {
  if (syntax == ShellSyntax::kOther) return true;
  LineScanner scanner(line, syntax);
  return scanner.TopLevelAt(start) && scanner.TopLevelAt(end);
}

std::string QuotedForSh(std::string_view word, bool charactersCanEndInBackslash) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._-/+,:@%=").find(c) != std::string_view::npos;
  };
  if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return std::string(word);
  QuotingRules sh;
  sh.charactersCanEndInBackslash = charactersCanEndInBackslash;
  return "'" + PosixSingleQuotedPart(word, sh) + "'";
}

std::string ScriptLine(const std::vector<std::string>& words, bool charactersCanEndInBackslash) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line.push_back(' ');
    // The shell's script line is one word even when it is plain.
    bool scriptLine = i + 1 == words.size() && i > 0;
    std::string word = QuotedForSh(words[i], charactersCanEndInBackslash);
    line += scriptLine && word.front() != '\'' ? "'" + word + "'" : word;
  }
  return line;
}
