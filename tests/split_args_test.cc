#include "command/split_args.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
  const char* text;
  std::vector<std::string> words;
};

TEST(SplitArgs, SplitsAsDesigned) {
  const SplitCase cases[] = {
      // The five-argument example: quotes, escaped quotes, an empty argument.
      {R"(prog "a b" c\"d "" e\\\"f)", {"prog", "a b", "c\"d", "", "e\\\"f"}},
      {"  a\tb\nc  ", {"a", "b", "c"}},
      {"", {}},
      {" \t\n ", {}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"(a\\"b c")", {"a\\b c"}},
      {R"(a\b c\\)", {"a\\b", "c\\\\"}},
      {R"(x\\\\"y z")", {"x\\\\y z"}},
      {R"("unclosed quote)", {"unclosed quote"}},
      {R"(trailing\)", {"trailing\\"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(_splitargs(c.text), c.words) << c.text;
}

TEST(JoinShellLine, QuotesWordsTheShellWouldSplit) {
  struct JoinCase {
    std::vector<std::string> words;
    const char* line;
  };
  const JoinCase cases[] = {
      {{"echo", "a.c"}, "echo a.c"},
      {{"echo", "a  b"}, "echo \"a  b\""},
      {{"echo", ""}, "echo \"\""},
      {{"echo", "tab\there"}, "echo \"tab\there\""},
      // A line that starts with a quote loses it and the last quote, so a
      // command given as one quoted word reaches the shell as written.
      {{"prog a", "b.c >> log"}, "prog a\" \"b.c >> log"},
      {{"a b"}, "a b"},
      {{}, ""},
  };
  for (const JoinCase& c : cases) EXPECT_EQ(JoinShellLine(c.words), c.line);
}

}  // namespace

namespace {

TEST(SplitArgs, TracksWhereEachCharacterCameFrom) {
  std::vector<CharOrigins> origins;
  std::vector<std::string> words = _splitargs(R"(ab "c d"e \"f)", &origins);
  EXPECT_EQ(words, (std::vector<std::string>{"ab", "c de", "\"f"}));
  EXPECT_EQ(origins, (std::vector<CharOrigins>{{0, 1}, {4, 5, 6, 8}, {11, 12}}));
  // Untracked, the words are the same.
  EXPECT_EQ(_splitargs(R"(ab "c d"e \"f)"), words);

  CharOrigins line;
  EXPECT_EQ(JoinShellLine(words, &origins, &line), "ab \"c de\" \"\"f\"");
  EXPECT_EQ(line,
            (CharOrigins{0, 1, kNoOrigin, kNoOrigin, 4, 5, 6, 8, kNoOrigin, kNoOrigin, kNoOrigin, 11, 12, kNoOrigin}));
  // The quotes a leading quoted word brings are removed from both.
  words = _splitargs(R"("a b" c)", &origins);
  EXPECT_EQ(JoinShellLine(words, &origins, &line), "a b c");
  EXPECT_EQ(line, (CharOrigins{1, 2, 3, kNoOrigin, 6}));
}

}  // namespace
