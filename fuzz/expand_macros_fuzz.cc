// The macro expander with a fuzzed template and target: every expansion
// either stays within the limit or ends with one of the designed errors.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/fatal_error.h"
#include "expand/command_template.h"
#include "expand/macro_expander.h"

namespace {

/// Takes the next NUL-terminated field of the input.
std::string_view Field(std::string_view& input) {
  // Without a NUL left, `end` is npos: the field is the whole rest and the input becomes empty, so
  // later calls give empty fields.
  std::size_t end = input.find('\0');
  std::string_view field = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text(Field(input));
  // The top three bits give 0 to 7, so in a text of 8 or more the prefix ends before the text
  // does: flags 0xA5 gives 5.
  std::size_t prefix = text.size() < 8 ? 0 : std::min<std::size_t>(text.size(), flags >> 5);

  TemplateRules rules;
  rules.expandMacros = (flags & 1) == 0;
  rules.unixPaths = (flags & 2) != 0;
  rules.caseMode = static_cast<LetterMode>((flags >> 2) % 4);
  rules.columnOrigin = prefix;

  ExpansionContext context;
  context.dir = std::string(Field(input));
  context.name = std::string(Field(input));
  context.ext = std::string(Field(input));
  context.relDir = std::string(Field(input));
  context.diskName = context.dir + context.name + context.ext;
  std::string pattern(Field(input));
  // An empty field leaves capturePattern as the context was built.
  if (!pattern.empty()) context.capturePattern = pattern;
  context.posixCaptures = (flags & 16) != 0;
  // These values depend on the input's size alone, so a saved input replays identically: 10 bytes
  // give number 9770.
  context.number = static_cast<std::int64_t>(size) * 977;
  context.time = static_cast<std::int64_t>(size) * 86413;
  context.size = static_cast<std::int64_t>(size) * 104729;

  try {
    CommandTemplate parsed = ParseTemplate(text, prefix, rules);
    std::string result = ExpandMacros(parsed, context);
    // A long result is a failure only when the parse marked the template as limited.
    if (parsed.limited && result.size() > EXPAND_LIMIT) std::abort();
  } catch (const FatalError& error) {
    // Other codes abort; an exception of another type is not caught here.
    if (error.code() != ReturnCode::kExecution && error.code() != ReturnCode::kDataFormat) std::abort();
  }
  return 0;
}
