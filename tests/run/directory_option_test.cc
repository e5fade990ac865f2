// Covers: src/run/command_line.cc, src/run/run_sequence.cc,
//   src/host/name_walk.cc, src/run/check.cc, src/run/diagnostic.cc,
//   src/textfile/file_error.cc

// -C DIR and --directory=DIR: the run or the check goes to DIR first and is
// then the run it would be if started there. DIR is walked as the host path
// it is, exactly as written, following only links of the running user or
// root; a DIR the run cannot enter ends it with the report and the
// diagnostic of any failure, touching nothing. With --check, an argument
// that is no option is a usage error that points to -C.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "failure/messages.h"
#include "run/message_fixture.h"
#include "support/tree_snapshot.h"
#include "support/users.h"

namespace borderwright::testing {
namespace {

namespace fs = std::filesystem;

// A scratch directory holding a working directory `site`, ready to frame
// the example message, beside a plain file and a directory nobody may
// enter, and the run's answer when started in the scratch directory.
class Scene {
 public:
  Scene() {
    WriteBytes(site() / "TOLP.CFG", Lines({"msgs", "BORDER.TXT"}));
    WriteBytes(site() / "msgs" / "auto.msg", ExampleMessage());
    WriteBytes(site() / "auto.tmp", kOldFramedCopy);
    WriteBytes(site() / "BORDER.TXT", ExampleBorder());
    WriteBytes(top() / "afile", "not a directory\r\n");
    fs::create_directory(top() / "closed");
    fs::permissions(top() / "closed", fs::perms::none);
    fs::create_directory_symlink("site", top() / "own-link");
    // Another user runs below it, as the message system's user would.
    fs::permissions(top(), fs::perms::owner_all | fs::perms::group_exec |
                               fs::perms::others_exec);
  }
  ~Scene() { fs::permissions(top() / "closed", fs::perms::owner_all); }

  const fs::path& top() const { return dir_.path(); }
  fs::path site() const { return top() / "site"; }
  std::string message() const { return ReadBytes(site() / "msgs/auto.msg"); }

  ProgramResult Run(const std::vector<std::string>& arguments,
                    const fs::path& from,
                    std::optional<UserIds> user = std::nullopt) const {
    std::vector<std::string> argv = {BORDERWRIGHT_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProgramResult result =
        RunProcess({.argv = argv, .directory = from, .user = std::move(user)});
    EXPECT_FALSE(result.timed_out);
    return result;
  }

 private:
  ScopedTempDir dir_;
};

enum class Outcome { kFramed, kChecked, kRefused, kUsageError };

TEST(DirectoryOption, RunsOrChecksInTheDirectoryItNamesOrRefuses) {
  Scene scene;
  const std::string top = scene.top().string();
  const struct Case {
    const char* name;
    std::vector<std::string> arguments;
    fs::path from;
    Outcome outcome;
    int status = 0;
    // For a refusal, the diagnostic after "borderwright: "; for a usage
    // error, its first line.
    std::string error = "";
    bool as_nobody = false;  // as nobody when the tests run as root
  } cases[] = {
      {"a relative directory", {"-C", "site"}, scene.top(), Outcome::kFramed},
      {"an absolute directory, after the option's =",
       {"--directory=" + top + "/site"},
       "/",
       Outcome::kFramed},
      {"the directory glued to -C", {"-Csite"}, scene.top(), Outcome::kFramed},
      {"a link of the running user's own",
       {"--directory", "own-link"},
       scene.top(),
       Outcome::kFramed},
      {"each from the one before",
       {"-C", top, "-C", "site"},
       "/",
       Outcome::kFramed},
      {"with --check",
       {"--check", "-C", "site"},
       scene.top(),
       Outcome::kChecked},
      {"a missing directory",
       {"-C", "nosuch"},
       scene.top(),
       Outcome::kRefused,
       76,
       top + "/nosuch: not found: it is the directory that -C names, or on "
             "the way to it; correct the name, or make the directory"},
      {"spelled in other letters: taken exactly as written",
       {"-C", "SITE"},
       scene.top(),
       Outcome::kRefused,
       76,
       top + "/SITE: not found: it is the directory that -C names, or on "
             "the way to it; correct the name, or make the directory"},
      {"a file",
       {"--check", "--directory=afile"},
       scene.top(),
       Outcome::kRefused,
       76,
       top + "/afile: not a directory: it is the directory that -C names, "
             "or on the way to it; name a directory"},
      {"a file on the way",
       {"-C", "afile/site"},
       scene.top(),
       Outcome::kRefused,
       76,
       top + "/afile/site: not a directory: it is the directory that -C "
             "names, or on the way to it; name a directory"},
      {"a directory that may not be entered",
       {"-C", "closed"},
       scene.top(),
       Outcome::kRefused,
       75,
       top + "/closed: cannot be entered: permission denied to user " +
           UserWords(geteuid() == 0 ? NobodyUid() : geteuid()) +
           ", whom the run runs as; let that user read it and enter the "
           "directories on the way",
       true},
      {"--check with a stray argument",
       {"--check", "site"},
       scene.top(),
       Outcome::kUsageError,
       2,
       "borderwright: --check takes no argument, but was given site; to "
       "check the set-up in another directory, name it with -C DIR"},
      {"--check with an argument after --",
       {"--check", "--", "-C"},
       scene.top(),
       Outcome::kUsageError,
       2,
       "borderwright: --check takes no argument, but was given -C; to "
       "check the set-up in another directory, name it with -C DIR"},
      {"-C without a directory",
       {"--check", "-C"},
       scene.top(),
       Outcome::kUsageError,
       2,
       "borderwright: option -C needs a directory"},
      {"an empty directory",
       {"--directory="},
       scene.top(),
       Outcome::kUsageError,
       2,
       "borderwright: option --directory= needs a directory"},
  };
  for (const Case& c : cases) {
    WriteBytes(scene.site() / "msgs" / "auto.msg", ExampleMessage());
    WriteBytes(scene.site() / "auto.tmp", kOldFramedCopy);
    const TreeSnapshot before = SnapshotOf(scene.top());
    const ProgramResult result = scene.Run(
        c.arguments, c.from, c.as_nobody ? NobodyWhenRoot() : std::nullopt);
    const std::optional<Report> report = FindReport(result.output);
    switch (c.outcome) {
      case Outcome::kFramed:
        EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.output;
        EXPECT_FALSE(report.has_value()) << c.name << ": " << result.output;
        EXPECT_EQ(scene.message(), ExampleFramed()) << c.name;
        EXPECT_EQ(result.error_output,
                  ExampleWarning(scene.site() / "msgs" / "auto.msg"))
            << c.name;
        continue;
      case Outcome::kChecked:
        EXPECT_EQ(result.exit_code, 0) << c.name;
        EXPECT_TRUE(result.output.starts_with(
            "message directory: " + top + "/site/msgs\n" + "message file: " +
            top + "/site/msgs/auto.msg\n" + "border file: " + top +
            "/site/BORDER.TXT\n" + "message: changed\n"))
            << c.name << ": " << result.output;
        EXPECT_EQ(result.error_output, "") << c.name;
        break;
      case Outcome::kRefused:
        EXPECT_EQ(result.exit_code, c.status) << c.name;
        ASSERT_TRUE(report.has_value()) << c.name << ": " << result.output;
        EXPECT_EQ(report->text, MessageText(c.status)) << c.name;
        EXPECT_EQ(result.error_output, "borderwright: " + c.error + "\n")
            << c.name;
        break;
      case Outcome::kUsageError:
        EXPECT_EQ(result.exit_code, 2) << c.name;
        EXPECT_EQ(result.output, "") << c.name;
        EXPECT_TRUE(result.error_output.starts_with(c.error + "\nUsage: "))
            << c.name << ": " << result.error_output;
        break;
    }
    EXPECT_TRUE(SnapshotOf(scene.top()) == before)
        << c.name << ": a file was touched";
  }
}

// The link rule holds on the way to DIR as on the way to every file: a run
// as root follows no link of another user's there, and touches nothing.
TEST(DirectoryOption, AnotherUsersLinkOnTheWayIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make a link of another user";
  Scene scene;
  const fs::path link = scene.top() / "foreign-link";
  fs::create_directory_symlink("site", link);
  ASSERT_EQ(lchown(link.c_str(), NobodyUid(), static_cast<gid_t>(-1)), 0);
  const TreeSnapshot before = SnapshotOf(scene.top());
  for (const std::string& directory :
       {std::string("foreign-link"), std::string("foreign-link/msgs"),
        link.string()}) {
    const ProgramResult result = scene.Run({"-C", directory}, scene.top());
    EXPECT_EQ(result.exit_code, 75) << directory;
    const std::optional<Report> report = FindReport(result.output);
    ASSERT_TRUE(report.has_value()) << directory << ": " << result.output;
    EXPECT_EQ(report->text, MessageText(75)) << directory;
    const std::string named = directory[0] == '/'
                                  ? directory
                                  : scene.top().string() + "/" + directory;
    EXPECT_EQ(result.error_output,
              "borderwright: " + named +
                  ": cannot be entered: a symbolic link on the way belongs "
                  "to neither the user the run runs as nor root, and such a "
                  "link is never followed; name the directory itself, or a "
                  "link of your own\n")
        << directory;
  }
  EXPECT_TRUE(SnapshotOf(scene.top()) == before) << "a file was touched";
}

}  // namespace
}  // namespace borderwright::testing
