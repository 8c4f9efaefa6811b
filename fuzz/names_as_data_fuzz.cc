// A name reaches the started words intact: a fuzzed target name is put into
// direct starts and into shell lines (unquoted, in double and in single
// quotes), and what the started program or the shell receives is checked
// against the name itself. The run is the whole program in-process over the
// tests' fakes: nothing is started and nothing of the real system changes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fatal_error.h"
#include "driver/driver.h"
#include "fakes.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& name, const std::string& got) {
  std::fprintf(stderr, "names_as_data_fuzz: %s: name [%s] gave [%s]\n", what, name.c_str(), got.c_str());
  std::abort();
}

/// The words a POSIX shell makes of `line` when it holds nothing but plain
/// words, blanks and quoting: '...', "..." (where \ escapes $ ` " \ and a
/// line feed) and \ outside quotes. Nothing when it holds anything else.
std::optional<std::vector<std::string>> ShellWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      std::size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(line.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) return std::nullopt;
        char d = line[i];
        if (d == '"') break;
        if (d == '$' || d == '`') return std::nullopt;
        if (d == '\\' && i + 1 < line.size() &&
            std::string_view("$`\"\\\n").find(line[i + 1]) != std::string_view::npos) {
          if (line[i + 1] != '\n') word.push_back(line[i + 1]);
          ++i;
          continue;
        }
        word.push_back(d);
      }
    } else if (c == '\\') {
      if (i + 1 >= line.size()) return std::nullopt;
      if (line[i + 1] != '\n') word.push_back(line[i + 1]);
      ++i;
    } else if (std::string_view("$`;&|<>()*?[#~").find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      word.push_back(c);
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

/// Runs the program on `words` in-process and gives what it started.
std::vector<Command> Started(const std::vector<std::string>& words) {
  FakeParserSystem parser;
  FakeCommandRunner runner;
  FakePrompt prompt;
  Cmdall cmdall(Services{parser, runner, prompt, TestStreams()});
  const int status = RunToEnd(cmdall, words, TestStreams().out);
  // The 1024-character limit may end a long name's run; nothing else may.
  if (status == StatusOf(ReturnCode::kExecution)) return {};
  if (status != 0) Fail("exit status", words.size() > 4 ? words[4] : "", std::to_string(status));
  return runner.started;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("SHELL", "/bin/sh", 1);
  unsetenv("COMSPEC");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the form the name is put in; the rest is the name.
  const unsigned form = data[0] % 5;
  std::string name;
  for (std::size_t i = 1; i < size && name.size() < 300; ++i)
    if (data[i] != '\0') name.push_back(static_cast<char>(data[i]));
  // A word that begins with ':' ends the options: -@ then has no name.
  if (name.empty() || name.front() == ':') return 0;

  if (form == 0) {
    // A direct start: the word holds the name where its macro stood.
    std::vector<Command> direct = Started({"cmdall", "-qq", "-t", "-@", name, ":", "@printf", "[%F]"});
    if (direct.empty()) return 0;
    if (direct.size() != 1 || direct[0].words.size() != 2 || direct[0].words[1] != "[" + name + "]")
      Fail("direct start", name, direct[0].words.size() < 2 ? "" : direct[0].words[1]);
    return 0;
  }

  // Shell lines: the shell's words end with the name, however it was quoted.
  const char* const kForms[] = {"%F", "\"%F\"", "'%F'", "x%Fy"};
  const std::string shape = kForms[form - 1];
  std::vector<Command> shell = Started({"cmdall", "-qq", "-t", "-@", name, ":", "printf", "%s", shape});
  if (shell.empty()) return 0;
  const std::vector<std::string>& words = shell[0].words;
  if (shell.size() != 1 || words.size() != 3 || words[0] != "sh" || words[1] != "-c") Fail("shell start", name, "");
  std::optional<std::vector<std::string>> got = ShellWords(words[2]);
  // A name that begins with '-' and starts a word comes as ./NAME.
  std::string want = shape == "x%Fy" ? "x" + name + "y" : name.front() == '-' ? "./" + name : name;
  if (!got || got->size() != 3 || (*got)[2] != want) Fail(shape.c_str(), name, words[2]);
  return 0;
}
