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
    while (i_ < position) i_ = Step(i_, position);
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

  /// Whether the line is outside every quote, substitution and comment at
  /// `position` (read on as PlaceAt reads).
  bool TopLevelAt(std::size_t position) {
    return PlaceAt(position) == QuotingPlace::kOutside && stack_.size() == 1;
  }

 private:
  char At(std::size_t i) const { return i < line_.size() ? line_[i] : '\0'; }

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

std::string PosixSingleQuoted(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '\'')
      out += "'\\''";
    else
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

std::string QuoteName(std::string_view name, QuotingPlace place, ShellSyntax syntax) {
  const bool fish = syntax == ShellSyntax::kFish;
  switch (place) {
    case QuotingPlace::kOutside:
      return "'" + (fish ? Escaped(name, "\\'") : PosixSingleQuoted(name)) + "'";
    case QuotingPlace::kSingle:
      return fish ? Escaped(name, "\\'") : PosixSingleQuoted(name);
    case QuotingPlace::kDouble: {
      if (!fish) return Escaped(name, "$`\"\\");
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

std::optional<std::string> PlaceNames(std::string line, std::vector<PlacedName> names, ShellSyntax syntax) {
  if (syntax == ShellSyntax::kOther && !names.empty()) return std::nullopt;
  // One reading of the line, name after name in the order of their places.
  std::sort(names.begin(), names.end(),
            [](const PlacedName& a, const PlacedName& b) { return a.position < b.position; });
  LineScanner scanner(line, syntax);
  std::vector<QuotingPlace> places;
  places.reserve(names.size());
  for (const PlacedName& name : names) {
    QuotingPlace place = scanner.PlaceAt(name.position);
    if (place == QuotingPlace::kUnsafe) return std::nullopt;
    places.push_back(place);
  }
  if (names.empty()) return line;
  std::string out;
  out.reserve(line.size() + line.size() / 8);
  std::size_t copied = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out.append(line, copied, names[i].position - copied);
    out += QuoteName(names[i].name, places[i], syntax);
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
