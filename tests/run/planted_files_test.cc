// What someone who may write the message directory or the working directory
// can plant there for a run as root: another user's symbolic link to a file
// that only root may read, a link to a character device, a FIFO with no
// writer, a socket, each in place of the message file and of the framed
// copy. The run refuses each at its open with a report, reads and writes
// nothing through it, ends at once and gives the directory back; the links
// that the operator made keep working.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "failure/messages.h"
#include "run/message_fixture.h"
#include "support/process.h"
#include "support/report.h"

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

uid_t NobodyUid() {
  const passwd* nobody = getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_uid : 65534;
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
    // Where the planted name leads in the end, when it is a link.
    fs::path target;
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
        break;
      case Trap::kOwnLinkToDevice:
        target = setup.path() / "random";
        ASSERT_TRUE(RandomDevice(target)) << c.name;
        fs::create_symlink(target, planted);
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
              (target.empty()
                   ? ""
                   : " (-> " + fs::canonical(target).string() + ")") +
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

}  // namespace
}  // namespace borderwright::testing
