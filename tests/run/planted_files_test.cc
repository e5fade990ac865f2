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
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "failure/messages.h"
#include "run/message_fixture.h"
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
  // Who runs it (root when empty), and what else must hold after a run
  // that frames.
  std::optional<UserIds> user = std::nullopt;
  std::function<void(Scene&)> check = nullptr;
  // Before the run, nobody takes an flock on everything it can open.
  bool nobody_holds_locks = false;
};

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
    if (!c.refused && std::string(run) == "second run") break;
    const std::string context = std::string(c.name) + ", " + run;
    const ProgramResult result = RunProcess({.argv = {BORDERWRIGHT_BINARY},
                                             .directory = scene.work(),
                                             .user = c.user},
                                            std::chrono::seconds(5));
    EXPECT_FALSE(result.timed_out) << context << ": it hung or waited";
    ExpectNoSecretIn(result, context);
    if (std::string(run) == "first run") {
      EXPECT_EQ(check.exit_code, result.exit_code) << context;
      EXPECT_EQ(check.error_output, result.error_output) << context;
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
      if (c.check) c.check(scene);
    }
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
      {.name = "root's 0644 TOLP.CFG in a working directory of nobody's",
       .plant =
           [](Scene& scene) {
             GiveTreeToNobody(scene.work());
             ASSERT_EQ(lchown((scene.work() / "TOLP.CFG").c_str(), 0, 0), 0);
           },
       .refused = false},
      {.name = "a run as nobody in its own directory, with its own links",
       .plant =
           [](Scene& scene) {
             fs::rename(scene.work() / "msgs", scene.work() / "store");
             fs::create_symlink("store", scene.work() / "msgs");
             fs::rename(scene.work() / "BORDER.TXT",
                        scene.work() / "frame.brd");
             fs::create_symlink("frame.brd", scene.work() / "BORDER.TXT");
             GiveTreeToNobody(scene.work());
           },
       .refused = false,
       .user = nobody},
      {.name = "a run as root, then one as the working directory's owner",
       .plant =
           [](Scene& scene) {
             GiveTreeToNobody(scene.work());
             ASSERT_EQ(lchown((scene.work() / "TOLP.CFG").c_str(), 0, 0), 0);
           },
       .refused = false,
       .check =
           [](Scene& scene) {
             struct stat lock {};
             ASSERT_EQ(
                 lstat((scene.work() / ".borderwright.lock").c_str(), &lock),
                 0);
             EXPECT_EQ(lock.st_uid, NobodyUid());
             EXPECT_EQ(lock.st_mode & 07777, 0600u);
             WriteBytes(scene.setup.message_path(),
                        Lines({"Bob", "A newer message"}));
             const ProgramResult owners =
                 RunProcess({.argv = {BORDERWRIGHT_BINARY},
                             .directory = scene.work(),
                             .user = NobodyWhenRoot()},
                            std::chrono::seconds(5));
             EXPECT_FALSE(owners.timed_out);
             EXPECT_EQ(ReportText(owners.output), "") << owners.output;
             EXPECT_EQ(scene.setup.framed().substr(0, 5), "Bob\r\n");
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
