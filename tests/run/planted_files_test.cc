// Covers: src/host/name_walk.cc, src/host/file.cc, src/host/replacement.cc,
//   src/host/lock.cc, src/textfile/channel_table.cc, src/run/run_sequence.cc,
//   src/textfile/file_error.cc

// What someone who may write the message directory or the working directory
// can plant there for a run as root: another user's symbolic link to a file
// that only root may read, a link to a character device, a FIFO with no
// writer, a socket, each in place of the message file and of the framed
// copy. The run refuses each at its open with a report, reads and writes
// nothing through it, ends at once and gives the directory back; the links
// that the operator made keep working.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "failure/messages.h"
#include "run/message_fixture.h"
#include "support/held_run.h"
#include "support/process.h"
#include "support/report.h"
#include "support/users.h"
#include "support/wait_for.h"

namespace borderwright::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSecret = "a line that only root may read\r\n";

// A file that only root may read, in a directory that only root may enter,
// away from every directory the run looks at.
class RootOnlyFile {
 public:
  RootOnlyFile() {
    std::string pattern =
        (fs::temp_directory_path() / "borderwright-secret-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    directory_ = pattern;
    WriteBytes(path(), kSecret);
    chmod(path().c_str(), 0600);
    chmod(directory_.c_str(), 0700);
  }
  ~RootOnlyFile() {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  RootOnlyFile(const RootOnlyFile&) = delete;
  RootOnlyFile& operator=(const RootOnlyFile&) = delete;

  fs::path path() const { return directory_ / "secret"; }

 private:
  fs::path directory_;
};

// Everything that tells a node on disk apart from another or from itself
// changed: type and bits, owner, inode, device number, size, time, and what
// a link says.
struct Node {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  dev_t special = 0;
  off_t size = 0;
  long modified_seconds = 0;
  long modified_nanoseconds = 0;
  std::string link;
  bool operator==(const Node&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Node& node) {
  return out << "inode " << node.inode << ", mode " << std::oct << node.mode
             << std::dec << ", owner " << node.owner << ", size " << node.size
             << ", link '" << node.link << "'";
}

Node NodeOf(const fs::path& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return {};
  Node node{status.st_dev,         status.st_ino,          status.st_mode,
            status.st_uid,         status.st_rdev,         status.st_size,
            status.st_mtim.tv_sec, status.st_mtim.tv_nsec, ""};
  if (S_ISLNK(status.st_mode)) node.link = fs::read_symlink(path).string();
  return node;
}

// A symbolic link at `path` to `target`, owned by the user nobody.
void ForeignLink(const fs::path& target, const fs::path& path) {
  fs::create_symlink(target, path);
  ASSERT_EQ(lchown(path.c_str(), NobodyUid(), static_cast<gid_t>(-1)), 0)
      << path;
}

void Socket(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path) << path;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(
      bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << path;
  close(fd);
}

// A random-bytes device of the test's own (the numbers of /dev/urandom), so
// that a run that replaced it would destroy nothing of the machine's. False
// when the file system does not let devices be used.
bool RandomDevice(const fs::path& path) {
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 9)) != 0) return false;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char bytes[16];
  const bool works =
      read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
  close(fd);
  return works;
}

// Whether device nodes work where the tests make their directories (a file
// system mounted nodev refuses to open them).
bool DevicesWork() {
  std::string pattern =
      (fs::temp_directory_path() / "borderwright-device-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return false;
  const bool works = RandomDevice(fs::path(pattern) / "random");
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
  return works;
}

enum class Trap {
  kForeignLinkToSecret,       // nobody's link to the root-only file
  kForeignLinkBehindOwnLink,  // root's link to nobody's link to it
  kOwnLinkToDevice,           // root's own link to a random-bytes device
  kFifo,                      // a FIFO that nobody writes
  kSocket,                    // a socket nobody listens on
};

struct PlantedCase {
  const char* name;
  Trap trap;
  bool framed_copy;  // planted in place of auto.tmp, else of auto.msg
};

// Every regular file under `directory` whose content holds `bytes`.
std::vector<std::string> FilesHolding(const fs::path& directory,
                                      const std::string& bytes) {
  std::vector<std::string> holding;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    if (ReadBytes(entry.path()).find(bytes) != std::string::npos) {
      holding.push_back(entry.path().string());
    }
  }
  return holding;
}

// A run that hangs on a planted file, or waits the 10 seconds of the lock
// that a run before it kept, is killed at half of that, so that the test
// reports it instead of hanging with it; a refused run takes milliseconds.
ProgramResult BoundedRun(const MessageSetup& setup) {
  return RunProcess({.argv = {BORDERWRIGHT_BINARY}, .directory = setup.path()},
                    std::chrono::seconds(5));
}

TEST(PlantedFiles, RefusedAtTheOpenWithNothingTouched) {
  if (geteuid() != 0) {
    GTEST_SKIP()
        << "needs root: the traps are made for a run as root, with links of "
           "another user and a device node";
  }
  const PlantedCase cases[] = {
      {"nobody's link to a root-only file as auto.msg",
       Trap::kForeignLinkToSecret, false},
      {"nobody's link to a root-only file as auto.tmp",
       Trap::kForeignLinkToSecret, true},
      // The rule holds for each link of a chain, not only the first.
      {"root's link to nobody's link as auto.msg",
       Trap::kForeignLinkBehindOwnLink, false},
      {"root's link to nobody's link as auto.tmp",
       Trap::kForeignLinkBehindOwnLink, true},
      // A link the run may follow still leads only to a regular file.
      {"a link to a random-bytes device as auto.msg", Trap::kOwnLinkToDevice,
       false},
      {"a link to a random-bytes device as auto.tmp", Trap::kOwnLinkToDevice,
       true},
      {"a FIFO as auto.msg", Trap::kFifo, false},
      {"a FIFO as auto.tmp", Trap::kFifo, true},
      {"a socket as auto.msg", Trap::kSocket, false},
      {"a socket as auto.tmp", Trap::kSocket, true},
  };
  if (!DevicesWork()) {
    GTEST_SKIP() << "device nodes cannot be used under "
                 << fs::temp_directory_path();
  }
  const std::string refused =
      std::string(MessageText(error::kPathFileAccessError));
  for (const PlantedCase& c : cases) {
    MessageSetup setup;
    RootOnlyFile secret;
    const fs::path planted =
        c.framed_copy ? setup.framed_path() : setup.message_path();
    const fs::path other =
        c.framed_copy ? setup.message_path() : setup.framed_path();
    fs::remove(planted);
    // Where the planted name leads in the end, when it is a link; the
    // diagnostic names how far the run followed: no further than the last
    // link it may follow.
    fs::path target;
    fs::path shown_target;
    switch (c.trap) {
      case Trap::kForeignLinkToSecret:
        target = secret.path();
        ASSERT_NO_FATAL_FAILURE(ForeignLink(target, planted)) << c.name;
        break;
      case Trap::kForeignLinkBehindOwnLink:
        target = secret.path();
        ASSERT_NO_FATAL_FAILURE(
            ForeignLink(target, setup.path() / "msgs" / "hop"))
            << c.name;
        fs::create_symlink(setup.path() / "msgs" / "hop", planted);
        shown_target = setup.path() / "msgs" / "hop";
        break;
      case Trap::kOwnLinkToDevice:
        target = setup.path() / "random";
        ASSERT_TRUE(RandomDevice(target)) << c.name;
        fs::create_symlink(target, planted);
        shown_target = target;
        break;
      case Trap::kFifo:
        ASSERT_EQ(mkfifo(planted.c_str(), 0666), 0) << c.name;
        break;
      case Trap::kSocket:
        ASSERT_NO_FATAL_FAILURE(Socket(planted)) << c.name;
        break;
    }
    const std::string other_before = ReadBytes(other);
    const Node planted_before = NodeOf(planted);
    const Node target_before = target.empty() ? Node{} : NodeOf(target);

    // The second run finds the directory given back: it does not wait 10
    // seconds for it and end with "Permission denied".
    for (const char* run : {"first run", "second run"}) {
      const ProgramResult result = BoundedRun(setup);
      EXPECT_FALSE(result.timed_out) << c.name << ", " << run << ": it hung";
      EXPECT_EQ(result.exit_code, error::kPathFileAccessError)
          << c.name << ", " << run;
      EXPECT_EQ(ReportText(result.output), refused)
          << c.name << ", " << run << ": " << result.output;
      // The diagnostic names the planted file, where a link leads, and why
      // it was refused.
      const bool foreign = c.trap == Trap::kForeignLinkToSecret ||
                           c.trap == Trap::kForeignLinkBehindOwnLink;
      EXPECT_EQ(
          result.error_output.substr(0, result.error_output.find(": it ")),
          "borderwright: " +
              (fs::canonical(setup.path()) /
               (c.framed_copy ? "auto.tmp" : "msgs/auto.msg"))
                  .string() +
              (shown_target.empty()
                   ? ""
                   : " (-> " +
                         fs::canonical(shown_target.parent_path())
                             .append(shown_target.filename().string())
                             .string() +
                         ")") +
              ": cannot be opened while " +
              (c.framed_copy ? "comparing the message with it"
                             : "comparing it with the framed copy"))
          << c.name << ", " << run;
      EXPECT_NE(result.error_output.find(
                    foreign ? ": it is a symbolic link that neither the user "
                              "the run runs as nor root owns"
                            : ": it is not a regular file"),
                std::string::npos)
          << c.name << ", " << run << ": " << result.error_output;
      EXPECT_EQ(NodeOf(planted), planted_before) << c.name << ", " << run;
      if (!target.empty()) {
        EXPECT_EQ(NodeOf(target), target_before) << c.name << ", " << run;
      }
      EXPECT_EQ(ReadBytes(secret.path()), kSecret) << c.name << ", " << run;
      EXPECT_EQ(ReadBytes(other), other_before) << c.name << ", " << run;
      EXPECT_EQ(FilesHolding(setup.path(), kSecret), std::vector<std::string>{})
          << c.name << ", " << run;
      EXPECT_EQ(setup.Strays(), std::vector<std::string>{})
          << c.name << ", " << run;
    }
  }
}

// The operator's links, made by the user who runs it (root in CI), are
// followed link by link, and the links stay: the file they lead to is
// compared, framed and replaced.
TEST(PlantedFiles, TheRunningUsersOwnLinksAreFollowed) {
  struct OwnLinkCase {
    const char* name;
    bool framed_copy;
  } cases[] = {
      {"auto.msg through two links", false},
      {"auto.tmp through two links", true},
  };
  for (const OwnLinkCase& c : cases) {
    MessageSetup setup;
    const fs::path planted =
        c.framed_copy ? setup.framed_path() : setup.message_path();
    const fs::path real = setup.path() / "store" / "real";
    WriteBytes(real, ReadBytes(planted));
    fs::remove(planted);
    fs::create_symlink("../store/real", setup.path() / "msgs" / "hop");
    fs::create_symlink(setup.path() / "msgs" / "hop", planted);

    const ProgramResult result = BoundedRun(setup);
    EXPECT_FALSE(FindReport(result.output)) << c.name << ": " << result.output;
    EXPECT_EQ(ReadBytes(real), ExampleFramed()) << c.name;
    EXPECT_EQ(setup.message(), ExampleFramed()) << c.name;
    EXPECT_EQ(setup.framed(), ExampleFramed()) << c.name;
    EXPECT_TRUE(fs::is_symlink(planted)) << c.name;
    EXPECT_TRUE(fs::is_symlink(setup.path() / "msgs" / "hop")) << c.name;
    EXPECT_TRUE(setup.Strays().empty()) << c.name;
  }
}

// ---------------------------------------------------------------------------
// A run as root over directories that the message system's user (nobody
// here) may write: whatever that user plants there must not make the run
// read, write or hold what that user could not.

// The host name of `path` as TOLP.CFG or random.lst would give it.
std::string DosName(const fs::path& path) {
  std::string name = "C:" + path.string();
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

void GiveToNobody(const fs::path& path) {
  ASSERT_EQ(lchown(path.c_str(), NobodyUid(), static_cast<gid_t>(-1)), 0)
      << path;
}

// Every node under `directory`, the directory included, given to nobody.
void GiveTreeToNobody(const fs::path& directory) {
  GiveToNobody(directory);
  for (const auto& entry : fs::recursive_directory_iterator(directory))
    GiveToNobody(entry.path());
}

// The working directory of one row, the root-only files beside it, and the
// nodes the row planted or pointed at, which must stay as they were.
struct Scene {
  MessageSetup setup;
  RootOnlyFile secret;
  std::vector<fs::path> watched;

  fs::path work() const { return setup.path(); }
  void Watch(const fs::path& path) { watched.push_back(path); }
  // A root-only directory holding a message of its own.
  fs::path RootOnlyMessageDirectory() const {
    const fs::path directory = secret.path().parent_path() / "board";
    fs::create_directory(directory);
    WriteBytes(directory / "auto.msg", kSecret);
    chmod(directory.c_str(), 0700);
    return directory;
  }
};

struct RootRunCase {
  const char* name;
  std::function<void(Scene&)> plant;
  bool refused;
  // Who runs it (root when empty), and what else must hold after it.
  std::optional<UserIds> user = std::nullopt;
  std::function<void(Scene&)> check = nullptr;
  // Before the run, nobody takes an flock on everything it can open.
  bool nobody_holds_locks = false;
  // The run is held at each of these calls in turn (then run once), and
  // nobody does `at_hold` there, given the hold's number from 1.
  std::vector<Hold> holds = {};
  std::function<void(Scene&, int)> at_hold = nullptr;
};

// Every regular file in a directory of nobody's under `directory`, by
// inode, with its owner.
std::map<ino_t, std::pair<fs::path, uid_t>> FilesInNobodysDirectories(
    const fs::path& directory) {
  std::map<ino_t, std::pair<fs::path, uid_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    struct stat status {};
    struct stat parent {};
    if (lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        lstat(entry.path().parent_path().c_str(), &parent) != 0 ||
        parent.st_uid != NobodyUid()) {
      continue;
    }
    files[status.st_ino] = {entry.path(), status.st_uid};
  }
  return files;
}

// What nobody could do with a file a run as root left in nobody's
// directory: rename it to TOLP.CFG there and wait for a run as root in that
// directory. That run must refuse it.
void ExpectRefusedAsInstructions(const fs::path& file,
                                 const std::string& context) {
  const fs::path directory = file.parent_path();
  const fs::path configuration = directory / "TOLP.CFG";
  const fs::path aside = directory / "TOLP.CFG.aside";
  const bool had_one = fs::exists(fs::symlink_status(configuration));
  if (had_one) fs::rename(configuration, aside);
  fs::rename(file, configuration);
  const ProgramResult result =
      RunProcess({.argv = {BORDERWRIGHT_BINARY}, .directory = directory},
                 std::chrono::seconds(5));
  EXPECT_EQ(result.exit_code, error::kPathFileAccessError)
      << context << ": " << file << " taken as TOLP.CFG: " << result.output;
  EXPECT_NE(result.error_output.find("TOLP.CFG"), std::string::npos)
      << context << ": " << result.error_output;
  fs::rename(configuration, file);
  if (had_one) fs::rename(aside, configuration);
}

// A child of nobody's that holds an exclusive flock on every one of
// `paths` it can open, until it is killed.
std::unique_ptr<Process> HoldEverythingAsNobody(
    const std::vector<fs::path>& paths) {
  auto holder = std::make_unique<Process>(ProcessOptions{
      .function =
          [paths] {
            int held = 0;
            for (const fs::path& path : paths) {
              const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
              if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ++held;
            }
            const std::string report = std::to_string(held) + " held\n";
            if (write(STDOUT_FILENO, report.data(), report.size()) < 0)
              return 1;
            for (;;) pause();
          },
      .user = NobodyWhenRoot()});
  return holder;
}

// A working directory of root's whose framed copy is root's link into
// nobody's directory `store`, and a message directory of nobody's, where
// the framed copy and the message are root's 0644, as runs as root left
// them before they gave their new files away.
void PlantRootFilesInNobodysDirectories(Scene& scene) {
  ASSERT_EQ(chmod(scene.work().c_str(), 0755), 0);
  const fs::path store = scene.work() / "store";
  fs::create_directory(store);
  fs::rename(scene.setup.framed_path(), store / "auto.tmp");
  fs::create_symlink("store/auto.tmp", scene.setup.framed_path());
  GiveToNobody(store);
  GiveToNobody(scene.work() / "msgs");
  scene.Watch(store / "auto.tmp");
}

// After a framing run: the framed copy and the message are nobody's, the
// owner of their directories.
void ExpectFramedFilesNobodys(Scene& scene) {
  for (const fs::path& path :
       {scene.work() / "store" / "auto.tmp", scene.setup.message_path()}) {
    struct stat status {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0) << path;
    EXPECT_EQ(status.st_uid, NobodyUid()) << path;
  }
}

// Whether any of what a run wrote holds the root-only file's line, whole or
// in part.
void ExpectNoSecretIn(const ProgramResult& result, const std::string& context) {
  for (const std::string& part : {std::string("a line that only root may read"),
                                  std::string("only root")}) {
    EXPECT_EQ(result.output.find(part), std::string::npos)
        << context << ": " << result.output;
    EXPECT_EQ(result.error_output.find(part), std::string::npos)
        << context << ": " << result.error_output;
  }
}

// Plants the case, checks it and runs the program in its working directory
// (twice for a refusal) with a deadline of 5 seconds, and checks what the
// case says.
void RunAsRootOver(const RootRunCase& c) {
  const std::string refused =
      std::string(MessageText(error::kPathFileAccessError));
  Scene scene;
  ASSERT_NO_FATAL_FAILURE(c.plant(scene)) << c.name;
  if (::testing::Test::IsSkipped()) return;
  std::unique_ptr<Process> holder;
  if (c.nobody_holds_locks) {
    const fs::path work = scene.work();
    holder = HoldEverythingAsNobody({work, work / "TOLP.CFG",
                                     work / "BORDER.TXT", work / "auto.tmp",
                                     work / "msgs", scene.setup.message_path(),
                                     work / ".borderwright.lock"});
    ASSERT_TRUE(WaitFor([&] { return !holder->Output().empty(); })) << c.name;
    EXPECT_EQ(holder->Output(), "6 held\n")
        << c.name << ": all but the lock file, which nobody may open";
  }
  // Node for node, and byte for byte where it is a file (a FIFO is never
  // read: that would wait for its writer).
  std::vector<Node> before;
  std::vector<std::string> bytes_before;
  for (const fs::path& path : scene.watched) {
    before.push_back(NodeOf(path));
    bytes_before.push_back(
        fs::is_regular_file(fs::symlink_status(path)) ? ReadBytes(path) : "");
  }
  const std::string secret_before = ReadBytes(scene.secret.path());
  const std::string framed_before = scene.setup.framed();
  const std::string message_before = scene.setup.message();
  const auto files_before = FilesInNobodysDirectories(scene.work());
  // The check first: it meets what the run meets, ends as the run ends, and
  // tells nothing of what the run refused.
  const ProgramResult check =
      RunProcess({.argv = {BORDERWRIGHT_BINARY, "--check"},
                  .directory = scene.work(),
                  .user = c.user},
                 std::chrono::seconds(5));
  EXPECT_FALSE(check.timed_out) << c.name << ", check: it hung or waited";
  ExpectNoSecretIn(check, std::string(c.name) + ", check");
  EXPECT_EQ(ReadBytes(scene.secret.path()), secret_before) << c.name;
  for (std::size_t i = 0; i < scene.watched.size(); ++i) {
    EXPECT_EQ(NodeOf(scene.watched[i]), before[i])
        << c.name << ", check: " << scene.watched[i];
  }
  EXPECT_EQ(scene.setup.framed(), framed_before) << c.name << ", check";
  // Run twice: the second must find the directory given back at once,
  // not wait the 10 seconds of a lock that the first kept.
  for (const char* run : {"first run", "second run"}) {
    if ((!c.refused || !c.holds.empty()) && std::string(run) == "second run")
      break;
    const std::string context = std::string(c.name) + ", " + run;
    ProgramResult result;
    if (c.holds.empty()) {
      result = RunProcess({.argv = {BORDERWRIGHT_BINARY},
                           .directory = scene.work(),
                           .user = c.user},
                          std::chrono::seconds(5));
    } else {
      HeldRun held(c.holds, {BORDERWRIGHT_BINARY}, scene.work());
      for (int hold = 1; hold <= static_cast<int>(c.holds.size()); ++hold) {
        ASSERT_TRUE(held.WaitUntilHeld()) << context << ": hold " << hold;
        c.at_hold(scene, hold);
        held.Release();
      }
      result = held.Finish();
    }
    EXPECT_FALSE(result.timed_out) << context << ": it hung or waited";
    ExpectNoSecretIn(result, context);
    // A held run meets what was done to it while held; the check met none.
    if (std::string(run) == "first run" && c.holds.empty()) {
      EXPECT_EQ(check.exit_code, result.exit_code) << context;
      // The run's warnings are the check's warning lines, which the check
      // prints among its output; the rest is the same diagnostic.
      std::string diagnostic;
      std::istringstream lines(result.error_output);
      for (std::string line; std::getline(lines, line);) {
        constexpr std::string_view kWarning = "borderwright: warning: ";
        if (!line.starts_with(kWarning)) {
          diagnostic += line + "\n";
          continue;
        }
        EXPECT_NE(check.output.find(
                      "\nwarning: " + line.substr(kWarning.size()) + "\n"),
                  std::string::npos)
            << context << ": " << line;
      }
      EXPECT_EQ(check.error_output, diagnostic) << context;
    }
    EXPECT_EQ(ReadBytes(scene.secret.path()), secret_before) << context;
    // Only the planted names themselves may hold the secret: a second name
    // of it is it.
    std::vector<std::string> holding = FilesHolding(scene.work(), kSecret);
    std::erase_if(holding, [&](const std::string& path) {
      return std::find(scene.watched.begin(), scene.watched.end(),
                       fs::path(path)) != scene.watched.end();
    });
    EXPECT_EQ(holding, std::vector<std::string>{}) << context;
    EXPECT_EQ(scene.setup.Strays(), std::vector<std::string>{}) << context;
    if (c.refused) {
      EXPECT_EQ(ReportText(result.output), refused)
          << context << ": " << result.output;
      for (std::size_t i = 0; i < scene.watched.size(); ++i) {
        EXPECT_EQ(NodeOf(scene.watched[i]), before[i])
            << context << ": " << scene.watched[i];
        if (!bytes_before[i].empty()) {
          EXPECT_EQ(ReadBytes(scene.watched[i]), bytes_before[i])
              << context << ": " << scene.watched[i];
        }
      }
      if (fs::exists(scene.setup.message_path())) {
        EXPECT_EQ(scene.setup.message(), message_before) << context;
      }
      EXPECT_EQ(scene.setup.framed(), framed_before) << context;
    } else {
      EXPECT_EQ(ReportText(result.output), "")
          << context << ": " << result.output;
      EXPECT_EQ(scene.setup.message(), ExampleFramed()) << context;
      EXPECT_EQ(scene.setup.framed(), ExampleFramed()) << context;
    }
  }
  if (c.check) c.check(scene);
  // Nothing a run made is root's where nobody writes, and nobody can make
  // a run as root obey none of it.
  for (const auto& [inode, file] : FilesInNobodysDirectories(scene.work())) {
    if (files_before.contains(inode)) continue;
    EXPECT_NE(file.second, 0u) << c.name << ": " << file.first << " is root's";
    ExpectRefusedAsInstructions(file.first, c.name);
  }
}

TEST(PlantedFiles, ARunAsRootObeysOnlyRoot) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: these are what another user can plant for a "
                    "run as root, and the runs as that user beside it";
  }
  const std::optional<UserIds> nobody = NobodyWhenRoot();
  ASSERT_TRUE(nobody);
  const RootRunCase cases[] = {
      {.name = "nobody's TOLP.CFG naming a root-only file as the border",
       .plant =
           [](Scene& scene) {
             WriteBytes(scene.work() / "TOLP.CFG",
                        Lines({"msgs", DosName(scene.secret.path())}));
             GiveToNobody(scene.work() / "TOLP.CFG");
             scene.Watch(scene.work() / "TOLP.CFG");
           },
       .refused = true},
      {.name = "nobody's random.lst naming a root-only file",
       .plant =
           [](Scene& scene) {
             WriteBytes(scene.work() / "TOLP.CFG", Lines({"msgs", "random"}));
             WriteBytes(scene.work() / "random.lst",
                        Lines({DosName(scene.secret.path())}));
             GiveToNobody(scene.work() / "random.lst");
             scene.Watch(scene.work() / "random.lst");
           },
       .refused = true},
      {.name = "the message directory replaced by nobody's link to a "
               "root-only one",
       .plant =
           [](Scene& scene) {
             const fs::path board = scene.RootOnlyMessageDirectory();
             fs::remove_all(scene.work() / "msgs");
             ForeignLink(board, scene.work() / "msgs");
             scene.Watch(scene.work() / "msgs");
             scene.Watch(board / "auto.msg");
           },
       .refused = true},
      {.name = "a second name of a root-only file as auto.msg",
       .plant =
           [](Scene& scene) {
             fs::remove(scene.setup.message_path());
             fs::create_hard_link(scene.secret.path(),
                                  scene.setup.message_path());
             scene.Watch(scene.setup.message_path());
           },
       .refused = true},
      {.name = "a second name of a root-only file as the border file",
       .plant =
           [](Scene& scene) {
             fs::remove(scene.work() / "BORDER.TXT");
             fs::create_hard_link(scene.secret.path(),
                                  scene.work() / "BORDER.TXT");
             scene.Watch(scene.work() / "BORDER.TXT");
           },
       .refused = true},
      {.name = "nobody's FIFO as the border file",
       .plant =
           [](Scene& scene) {
             fs::remove(scene.work() / "BORDER.TXT");
             ASSERT_EQ(mkfifo((scene.work() / "BORDER.TXT").c_str(), 0666), 0);
             GiveToNobody(scene.work() / "BORDER.TXT");
             scene.Watch(scene.work() / "BORDER.TXT");
           },
       .refused = true},
      {.name = "nobody's FIFO as random.lst",
       .plant =
           [](Scene& scene) {
             WriteBytes(scene.work() / "TOLP.CFG", Lines({"msgs", "random"}));
             ASSERT_EQ(mkfifo((scene.work() / "random.lst").c_str(), 0666), 0);
             GiveToNobody(scene.work() / "random.lst");
             scene.Watch(scene.work() / "random.lst");
           },
       .refused = true},
      {.name = "nobody's lock file",
       .plant =
           [](Scene& scene) {
             WriteBytes(scene.work() / ".borderwright.lock", "");
             GiveToNobody(scene.work() / ".borderwright.lock");
             scene.Watch(scene.work() / ".borderwright.lock");
           },
       .refused = true},
      // What must keep working.
      {.name = "root's own link as the message directory",
       .plant =
           [](Scene& scene) {
             fs::rename(scene.work() / "msgs", scene.work() / "store");
             fs::create_symlink("store", scene.work() / "msgs");
           },
       .refused = false,
       .check =
           [](Scene& scene) {
             EXPECT_TRUE(fs::is_symlink(scene.work() / "msgs"));
             EXPECT_EQ(ReadBytes(scene.work() / "store" / "auto.msg"),
                       ExampleFramed());
           }},
      {.name = "root's own chain of two links as auto.msg",
       .plant =
           [](Scene& scene) {
             WriteBytes(scene.work() / "store" / "real", scene.setup.message());
             fs::remove(scene.setup.message_path());
             fs::create_symlink("../store/real", scene.work() / "msgs" / "hop");
             fs::create_symlink(scene.work() / "msgs" / "hop",
                                scene.setup.message_path());
           },
       .refused = false,
       .check =
           [](Scene& scene) {
             EXPECT_TRUE(fs::is_symlink(scene.setup.message_path()));
             EXPECT_EQ(ReadBytes(scene.work() / "store" / "real"),
                       ExampleFramed());
           }},
      // The instructions are taken only from a directory that root alone
      // may write: a root-owned file where nobody writes may be one that
      // nobody renamed there from a file a run as root left.
      {.name = "root's 0644 TOLP.CFG in a working directory of nobody's",
       .plant =
           [](Scene& scene) {
             GiveTreeToNobody(scene.work());
             ASSERT_EQ(lchown((scene.work() / "TOLP.CFG").c_str(), 0, 0), 0);
             scene.Watch(scene.work() / "TOLP.CFG");
           },
       .refused = true,
       .check =
           [](Scene& scene) {
             // The lock file the refused run made is the directory's
             // owner's, whose own runs go on as before.
             struct stat lock {};
             ASSERT_EQ(
                 lstat((scene.work() / ".borderwright.lock").c_str(), &lock),
                 0);
             EXPECT_EQ(lock.st_uid, NobodyUid());
             EXPECT_EQ(lock.st_mode & 07777, 0600u);
             const ProgramResult owners =
                 RunProcess({.argv = {BORDERWRIGHT_BINARY},
                             .directory = scene.work(),
                             .user = NobodyWhenRoot()},
                            std::chrono::seconds(5));
             EXPECT_FALSE(owners.timed_out);
             EXPECT_EQ(ReportText(owners.output), "") << owners.output;
             EXPECT_EQ(scene.setup.framed(), ExampleFramed());
           }},
      {.name = "root's 0644 TOLP.CFG in a root:group 2775 working directory",
       .plant =
           [](Scene& scene) {
             ASSERT_EQ(chown(scene.work().c_str(), 0, 4242), 0);
             ASSERT_EQ(chmod(scene.work().c_str(), 02775), 0);
             scene.Watch(scene.work() / "TOLP.CFG");
           },
       .refused = true},
      {.name = "root's 0755 working directory, the message directory nobody's",
       .plant =
           [](Scene& scene) {
             ASSERT_EQ(chmod(scene.work().c_str(), 0755), 0);
             GiveTreeToNobody(scene.work() / "msgs");
           },
       .refused = false,
       .check =
           [](Scene& scene) {
             struct stat message {};
             ASSERT_EQ(lstat(scene.setup.message_path().c_str(), &message), 0);
             EXPECT_EQ(message.st_uid, NobodyUid());
           }},
      // The framed copy and the message as files that runs as root left
      // as root's in nobody's directories (before those runs gave their
      // files away), and nobody moving names about while the run writes.
      {.name = "the framed copy removed while its new file is written",
       .plant = PlantRootFilesInNobodysDirectories,
       .refused = false,
       .check = ExpectFramedFilesNobodys,
       .holds = {{.call = "ftruncate", .number = 1}},
       .at_hold = [](Scene& scene,
                     int) { fs::remove(scene.work() / "store" / "auto.tmp"); }},
      {.name = "the framed copy's new file renamed away before the commit",
       .plant = PlantRootFilesInNobodysDirectories,
       .refused = true,
       .holds = {{.call = "ftruncate", .number = 1}},
       .at_hold =
           [](Scene& scene, int) {
             for (const auto& entry :
                  fs::directory_iterator(scene.work() / "store")) {
               if (entry.path().filename().string().starts_with(
                       ".borderwright-")) {
                 fs::rename(entry.path(), scene.work() / "store" / "stolen");
               }
             }
           }},
      {.name = "auto.msg renamed away and back while its new file is written",
       .plant = PlantRootFilesInNobodysDirectories,
       .refused = false,
       .check = ExpectFramedFilesNobodys,
       .holds = {{.call = "ftruncate", .number = 2},
                 {.call = "fsync", .number = 3}},
       .at_hold =
           [](Scene& scene, int hold) {
             const fs::path away = scene.work() / "msgs" / "away";
             if (hold == 1) fs::rename(scene.setup.message_path(), away);
             if (hold == 2) fs::rename(away, scene.setup.message_path());
           }},
      {.name = "nobody holding flock on the directory and all it can open",
       .plant =
           [](Scene& scene) {
             ASSERT_EQ(chmod(scene.work().c_str(), 0755), 0);
             GiveToNobody(scene.work() / "msgs");
             GiveToNobody(scene.setup.message_path());
             // As a run before made it.
             WriteBytes(scene.work() / ".borderwright.lock", "");
             ASSERT_EQ(
                 chmod((scene.work() / ".borderwright.lock").c_str(), 0600), 0);
           },
       .refused = false,
       .nobody_holds_locks = true},
  };
  for (const RootRunCase& c : cases) RunAsRootOver(c);
}

// Skipped, with a message, where setfacl cannot set an ACL.
TEST(PlantedFiles, ARunAsRootKeepsTheMessagesAcl) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: the ACL lets nobody write a message of root's";
  RunAsRootOver(
      {.name = "an ACL on auto.msg kept across its replacement",
       .plant =
           [](Scene& scene) {
             ASSERT_EQ(chmod(scene.work().c_str(), 0755), 0);
             if (RunProcess({.argv = {"setfacl", "-m", "u:nobody:rw-",
                                      scene.setup.message_path().string()}})
                     .exit_code != 0) {
               GTEST_SKIP()
                   << "setfacl cannot set an ACL under " << scene.work();
             }
           },
       .refused = false,
       .check =
           [](Scene& scene) {
             // The message system's user may still write its own message.
             const std::string message = scene.setup.message_path().string();
             EXPECT_EQ(RunProcess({.function =
                                       [message] {
                                         return access(message.c_str(), W_OK) ==
                                                        0
                                                    ? 0
                                                    : 1;
                                       },
                                   .user = NobodyWhenRoot()})
                           .exit_code,
                       0);
           }});
}

}  // namespace
}  // namespace borderwright::testing
