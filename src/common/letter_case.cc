#include "common/letter_case.h"

#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace {

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

constexpr char32_t kSharpS = 0xDF;

/// Writes the UTF-8 form of `code` to `out` (room for 4) and gives its length.
std::size_t EncodeUtf8(char32_t code, char* out) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

char32_t LibraryUpper(char32_t code) {
  // The library gives the sharp s the capital sharp s, which Unicode's data
  // does not: its upper case is "SS", a full mapping only.
  if (code == kSharpS) return code;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(code)));
}

/// The upper case of a two-byte character, already in UTF-8: four bytes,
/// copied at once, of which the first `length` count.
struct MappedTwoBytes {
  char bytes[3];  ///< the capital of a two-byte letter takes one to three bytes
  std::uint8_t length;
};
static_assert(sizeof(MappedTwoBytes) == 4);

constexpr char32_t kTwoByteFirst = 0x80, kTwoByteEnd = 0x800;

/// Latin, Greek, Cyrillic, Armenian, Hebrew and Arabic letters all take two
/// bytes: their upper case is looked up in a table made once, instead of
/// asked of the library per character.
const std::array<MappedTwoBytes, kTwoByteEnd - kTwoByteFirst>& TwoByteUpperTable() {
  static const auto table = [] {
    std::array<MappedTwoBytes, kTwoByteEnd - kTwoByteFirst> made{};
    for (char32_t code = kTwoByteFirst; code < kTwoByteEnd; ++code) {
      char bytes[4];
      MappedTwoBytes& entry = made[code - kTwoByteFirst];
      entry.length = static_cast<std::uint8_t>(EncodeUtf8(LibraryUpper(code), bytes));
      for (std::size_t i = 0; i < entry.length; ++i) entry.bytes[i] = bytes[i];
    }
    return made;
  }();
  return table;
}

/// The bytes of a text with its letters mapped to upper case, one at a time.
class UpperBytes {
 public:
  explicit UpperBytes(std::string_view text) : text_(text) {}

  /// The next byte, or -1 at the end.
  int Next() {
    if (held_ < heldLength_) return static_cast<unsigned char>(heldBytes_[held_++]);
    if (at_ >= text_.size()) return -1;
    const auto c = static_cast<unsigned char>(text_[at_]);
    const std::size_t length = c < 0x80 ? 1 : Utf8SequenceLength(text_, at_);
    if (length == 1) {
      ++at_;
      return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
    }
    const char32_t code = DecodeUtf8(text_.substr(at_, length));
    if (length == 2) {
      const MappedTwoBytes& mapped = TwoByteUpperTable()[code - kTwoByteFirst];
      heldLength_ = mapped.length;
      for (std::size_t i = 0; i < heldLength_; ++i) heldBytes_[i] = mapped.bytes[i];
    } else {
      heldLength_ = EncodeUtf8(LibraryUpper(code), heldBytes_);
    }
    at_ += length;
    held_ = 1;
    return static_cast<unsigned char>(heldBytes_[0]);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  char heldBytes_[4] = {};
  std::size_t heldLength_ = 0;
  std::size_t held_ = 0;
};

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const unsigned char lead = text[at];
  std::size_t length;
  unsigned char secondLow = 0x80, secondHigh = 0xBF;
  if (lead < 0xC2 || lead > 0xF4) return 1;  // ASCII, a stray continuation, or never valid
  if (lead <= 0xDF) {
    length = 2;
  } else if (lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;   // no overlong forms
    if (lead == 0xED) secondHigh = 0x9F;  // no surrogates
  } else {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;   // no overlong forms
    if (lead == 0xF4) secondHigh = 0x8F;  // nothing above U+10FFFF
  }
  if (text.size() - at < length) return 1;
  const unsigned char second = text[at + 1];
  if (second < secondLow || second > secondHigh) return 1;
  for (std::size_t k = 2; k < length; ++k)
    if (!IsContinuation(static_cast<unsigned char>(text[at + k]))) return 1;
  return length;
}

char32_t DecodeUtf8(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
  switch (sequence.size()) {
    case 2:
      return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

void AppendUtf8(std::string& out, char32_t code) {
  char bytes[4];
  out.append(bytes, EncodeUtf8(code, bytes));
}

char32_t UnicodeUpper(char32_t code) {
  if (code >= kTwoByteFirst && code < kTwoByteEnd) {
    const MappedTwoBytes& mapped = TwoByteUpperTable()[code - kTwoByteFirst];
    return mapped.length == 1 ? static_cast<char32_t>(mapped.bytes[0])
                              : DecodeUtf8(std::string_view(mapped.bytes, mapped.length));
  }
  return LibraryUpper(code);
}

char32_t UnicodeLower(char32_t code) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(code)));
}

bool IsUnicodeLetter(char32_t code) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(code))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

int CompareUpperMapped(std::string_view a, std::string_view b) {
  UpperBytes x(a), y(b);
  for (;;) {
    const int p = x.Next(), q = y.Next();
    if (p != q) return p < q ? -1 : 1;
    if (p < 0) return 0;
  }
}

void UpperMappedHead(std::string_view text, char (&head)[16]) {
  // The sort packs the head of every name of a directory: two-byte letters,
  // the common case, are mapped here without a call. The buffer has room
  // for the last character to run past 16 bytes.
  const auto& twoBytes = TwoByteUpperTable();
  char buffer[16 + 4] = {};
  std::size_t used = 0;
  for (std::size_t at = 0; at < text.size() && used < 16;) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      buffer[used++] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      ++at;
    } else if (c >= 0xC2 && c <= 0xDF && at + 1 < text.size() &&
               IsContinuation(static_cast<unsigned char>(text[at + 1]))) {
      const MappedTwoBytes& mapped = twoBytes[((c & 0x1Fu) << 6 | (text[at + 1] & 0x3Fu)) - kTwoByteFirst];
      // The fourth byte lands where the next character or the padding goes.
      std::memcpy(buffer + used, &mapped, sizeof mapped);
      used += mapped.length;
      at += 2;
    } else {
      const std::size_t length = Utf8SequenceLength(text, at);
      if (length == 1)
        buffer[used++] = static_cast<char>(c);
      else
        used += EncodeUtf8(LibraryUpper(DecodeUtf8(text.substr(at, length))), buffer + used);
      at += length;
    }
  }
  // Bytes written past a short mapping are not part of the text.
  if (used < 16) std::memset(buffer + used, 0, 16 - used);
  std::memcpy(head, buffer, 16);
}
