// Covers: bash-completion/borderwright, bash-completion/borderwright-border,
//   bash-completion/borderwright-enable, bash-completion/borderwright-preview,
//   bash-completion/borderwright-view, bash-completion/cp437-to-utf8

// The bash completions as they are installed: each file, sourced by an
// interactive bash as bash-completion sources it, binds its command and
// completes its options, its border files (*.brd, in either case), files
// and directories where the command takes them, and nothing where it takes
// nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run/installed_tree.h"

namespace borderwright::testing {
namespace {

namespace fs = std::filesystem;

// The completions of the last of `words` (the command first, the word being
// completed last), one a line in byte order, as the installed file for the
// command gives them in `directory`.
std::string Completions(const InstalledTree& installed,
                        const std::vector<std::string>& words,
                        const fs::path& directory) {
  const fs::path file =
      installed.prefix() / "share/bash-completion/completions" / words[0];
  // As readline would call it: the function that `complete` names for the
  // command, with the command, the current word and the one before.
  const std::string script =
      R"(. "$1" || exit 1; shift
      binding=$(complete -p "$1") || { echo "no completion for $1"; exit 1; }
      function=${binding#*-F }; function=${function%% *}
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
      COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u)";
  std::vector<std::string> argv = {"/bin/bash", "--norc",     "--noprofile",
                                   "-i",        "-c",         script,
                                   "bash",      file.string()};
  argv.insert(argv.end(), words.begin(), words.end());
  const ProgramResult result = RunProgram(argv, directory);
  EXPECT_NE(result.output.find("no completion"), 0u) << result.output;
  return result.output;
}

TEST(Completion, EachCommandCompletesWhatItTakes) {
  const InstalledTree installed;
  const fs::path here = installed.path() / "here";
  for (const char* directory : {"site", "sub"})
    fs::create_directories(here / directory);
  for (const char* file : {"a.brd", "B.BRD", "note.txt", "-dash.txt"})
    WriteBytes(here / file, "");
  const std::string directories = "site\nsub\n";
  const std::string borders = "B.BRD\na.brd\nsite\nsub\n";
  const std::string files = "-dash.txt\nB.BRD\na.brd\nnote.txt\nsite\nsub\n";
  const struct {
    std::vector<std::string> words;
    std::string completions;
  } cases[] = {
      {{"borderwright", "-"},
       "--check\n--directory=\n--help\n--version\n-C\n-V\n-h\n"},
      {{"borderwright", "--ch"}, "--check\n"},
      {{"borderwright", "-C", ""}, directories},
      {{"borderwright", "--check", "--directory", "s"}, directories},
      // Readline splits --directory=s at the =; without = in
      // COMP_WORDBREAKS the word stays whole.
      {{"borderwright", "--directory", "=", "s"}, directories},
      {{"borderwright", "--directory", "="}, directories},
      {{"borderwright", "--directory=su"}, "--directory=sub\n"},
      {{"borderwright", ""}, ""},
      {{"borderwright-preview", ""}, borders},
      {{"borderwright-preview", "a"}, "a.brd\n"},
      {{"borderwright-preview", "a.brd", ""}, files},
      {{"borderwright-preview", "a.brd", "note.txt", ""}, ""},
      {{"borderwright-preview", "--v"}, "--version\n"},
      {{"borderwright-view", "n"}, "note.txt\n"},
      {{"borderwright-view", "--", "-"}, "-dash.txt\n"},
      {{"borderwright-view", "note.txt", ""}, files},
      {{"borderwright-view", "-"}, "--\n--help\n--version\n-V\n-h\n"},
      {{"cp437-to-utf8", "--h"}, "--help\n"},
      {{"cp437-to-utf8", "a"}, "a.brd\n"},
      {{"borderwright-enable", ""}, directories},
      {{"borderwright-enable", "--user", "--disable", "s"}, directories},
      {{"borderwright-enable", "--d"}, "--disable\n"},
      {{"borderwright-enable", "site", ""}, ""},
      {{"borderwright-border", ""}, files},
      {{"borderwright-border", "note.txt", ""}, borders},
      {{"borderwright-border", "note.txt", "a.brd", ""}, ""},
      {{"borderwright-border", "--draw", ""}, borders},
      {{"borderwright-border", "--draw", "a.brd", ""}, ""},
      {{"borderwright-border", "--dr"}, "--draw\n"},
      {{"borderwright-border", "--g"}, "--glyphs\n"},
  };
  for (const auto& c : cases) {
    std::string context;
    for (const std::string& word : c.words) context += " '" + word + "'";
    EXPECT_EQ(Completions(installed, c.words, here), c.completions) << context;
  }
}

}  // namespace
}  // namespace borderwright::testing
