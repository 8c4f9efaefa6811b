#include "expand/command_template.h"

#include <algorithm>
#include <string_view>

namespace {

/// The path codes and whether %x turns '\' into '/' in their text.
constexpr std::string_view kPathCodes = "dpPnefFrR";

/// The character at `i`, or NUL past the end: the scan reads the template as
/// a terminated text.
char At(std::string_view text, std::size_t i) { return i < text.size() ? text[i] : '\0'; }

class Parser {
 public:
  Parser(std::string_view text, const TemplateRules& rules, CommandTemplate& result)
      : text_(text), rules_(rules), result_(result) {}

  void Run(std::size_t start) {
    position_ = start;
    while (position_ < text_.size()) {
      if (text_[position_] != '%') {
        std::size_t end = std::min(text_.find('%', position_), text_.size());
        AddLiteral(text_.substr(position_, end - position_), true);
        position_ = end;
      } else if (IsDigit(At(text_, position_ + 1))) {
        ++position_;
        Column();
      } else if (!Macro()) {
        break;
      }
    }
  }

 private:
  /// Literal text, letter-converted by the global mode unless `verbatim` is false.
  void AddLiteral(std::string_view text, bool converted) {
    std::string piece(text);
    if (converted) ConvertLetters(piece, rules_.caseMode, rules_.utf8);
    if (!result_.pieces.empty() && result_.pieces.back().kind == PieceKind::kLiteral) {
      result_.pieces.back().text += piece;
    } else {
      TemplatePiece literal;
      literal.text = std::move(piece);
      result_.pieces.push_back(std::move(literal));
    }
  }

  void Add(TemplatePiece piece) { result_.pieces.push_back(std::move(piece)); }

  /// %ddd: pads to a column of the user's command, or writes N blanks when
  /// a blank follows the digits.
  void Column() {
    // Saturated: any column past the limit overflows anyway.
    constexpr long long kCap = 1'000'000'000;
    long long number = 0;
    while (IsDigit(At(text_, position_))) {
      number = std::min(kCap, number * 10 + (text_[position_] - '0'));
      ++position_;
    }
    if (number == 0) return;
    TemplatePiece piece;
    piece.number = number;
    if (At(text_, position_) == ' ') {
      ++position_;
      piece.kind = PieceKind::kBlanks;
    } else {
      piece.kind = PieceKind::kPadToColumn;
    }
    Add(std::move(piece));
  }

  /// Modifiers, separators and the code after a '%'. False when the template
  /// ended inside the macro, which ends the expansion.
  bool Macro() {
    std::size_t start = ++position_;  // first character after the '%'
    TemplatePiece piece;
    for (;; ++position_) {
      char c = At(text_, position_);
      if (c == '\0' && position_ >= text_.size()) return false;
      if (c == 'l') {
        piece.letterMode = LetterMode::kLower;
      } else if (c == 'm') {
        piece.letterMode = LetterMode::kMixed;
      } else if (c == 'u') {
        piece.letterMode = LetterMode::kUpper;
      } else if (c == 'x') {
        piece.unixFlag = true;
      } else if (c == '%' && text_[position_ - 1] != '%') {
        // A separator after a modifier.
      } else {
        break;
      }
    }
    std::string_view consumed = text_.substr(start, position_ - start);
    char code = text_[position_++];
    if (kPathCodes.find(code) != std::string_view::npos) {
      piece.kind = PieceKind::kPath;
      piece.code = code;
      Add(std::move(piece));
      return true;
    }
    switch (code) {
      case '%':
        AddLiteral("%" + std::string(consumed), false);
        return true;
      case 'T':
        piece.kind = PieceKind::kTime;
        break;
      case 'B':
        piece.kind = PieceKind::kSize;
        break;
      case 'E':
        piece.kind = PieceKind::kFirstEa;
        if (At(text_, position_) == '*') {
          ++position_;
          piece.kind = PieceKind::kAllEas;
        }
        break;
      case 'L':
        piece.kind = PieceKind::kLongName;
        break;
      case 'w':
        piece.kind = PieceKind::kCapture;
        if (IsDigit(At(text_, position_))) piece.number = text_[position_++] - '0';
        break;
      case '(':
        return Environment(std::move(piece));
      case '#':
        piece.kind = PieceKind::kCounter;
        piece.number = 1;
        while (At(text_, position_) == '#') {
          ++piece.number;
          ++position_;
        }
        break;
      default:
        // An unknown code is echoed as written, like literal text.
        AddLiteral("%" + std::string(consumed) + code, true);
        return true;
    }
    Add(std::move(piece));
    return true;
  }

  /// %(NAME); an unclosed name ends the run when the expansion reaches it.
  bool Environment(TemplatePiece piece) {
    if (position_ >= text_.size()) return false;
    std::size_t close = text_.find(')', position_);
    if (close == std::string_view::npos) {
      piece.kind = PieceKind::kUnclosed;
      piece.text = std::string(text_.substr(position_ - 2));
      Add(std::move(piece));
      position_ = text_.size();
      return false;
    }
    piece.kind = PieceKind::kEnvironment;
    piece.text = std::string(text_.substr(position_, close - position_));
    // A value takes the global letter mode unless the macro sets one, and
    // '/' separators under -u as under %x.
    if (piece.letterMode == LetterMode::kKeep) piece.letterMode = rules_.caseMode;
    piece.unixFlag = piece.unixFlag || rules_.unixPaths;
    position_ = close + 1;
    Add(std::move(piece));
    return true;
  }

  std::string_view text_;
  const TemplateRules& rules_;
  CommandTemplate& result_;
  std::size_t position_ = 0;
};

}  // namespace

TemplateNeeds CommandTemplate::Needs() const {
  TemplateNeeds needs;
  for (const TemplatePiece& piece : pieces) {
    // Every kind is decided here: a new one must say what it needs.
    switch (piece.kind) {
      case PieceKind::kLiteral:
        break;
      case PieceKind::kPath:
        if (piece.code == 'r' || piece.code == 'R') needs.relativeDirectory = true;
        if (piece.letterMode != LetterMode::kKeep) needs.convertedParts = true;
        break;
      case PieceKind::kTime:
      case PieceKind::kSize:
        needs.status = true;
        break;
      case PieceKind::kPadToColumn:
      case PieceKind::kBlanks:
        needs.columns = true;
        break;
      case PieceKind::kFirstEa:
      case PieceKind::kAllEas:
      case PieceKind::kLongName:
        needs.extendedAttributes = true;
        needs.beyondTheEntry = true;
        break;
      case PieceKind::kCapture:
      case PieceKind::kEnvironment:
      case PieceKind::kCounter:
      case PieceKind::kUnclosed:
        needs.beyondTheEntry = true;
        break;
    }
  }
  return needs;
}

CommandTemplate ParseTemplate(std::string text, std::size_t verbatimPrefix, const TemplateRules& rules) {
  if (rules.unixPaths) ToForwardSlashes(text);
  if (!rules.expandMacros) return VerbatimTemplate(std::move(text));
  CommandTemplate result;
  result.columnOrigin = rules.columnOrigin;
  verbatimPrefix = std::min(verbatimPrefix, text.size());
  result.verbatim = text.substr(0, verbatimPrefix);
  Parser(text, rules, result).Run(verbatimPrefix);
  return result;
}

CommandTemplate VerbatimTemplate(std::string text) {
  CommandTemplate result;
  result.verbatim = std::move(text);
  result.limited = false;
  return result;
}
