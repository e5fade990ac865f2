#include "host/name_walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "host/file_status.h"
#include "host/refusal.h"
#include "host/working_directory.h"

namespace borderwright::host {

// The message directory and the working directory may be written by others
// (the message system's user, say) while the run may be root, so nothing a
// path string would pass through unseen is trusted:
//
// - The walk starts from the working directory as the process has it (its
//   own path is never walked) or, for a name from the root, from "/".
// - Each component is opened without following it and looked at. A
//   symbolic link is followed only when the running user or root owns it;
//   another user's link, in any component, gives kForeignLink. A link's
//   text is walked from the link's own directory (from "/" when it is
//   absolute), its ".." physically, and its components exactly as written;
//   at most 40 links are followed for one name. A link of the process file
//   system (/dev/stdin leads to one) names an open file, not a path: the
//   kernel follows it itself.
// - The name's own components are looked up by three tries, as the system's
//   names always were: an entry spelled exactly as written; else one equal
//   to it ignoring ASCII case; else one equal, ignoring case, to the shaped
//   form; when several entries are equal in one try, the first in byte
//   order wins.
// - What the walk finds is held as a handle on the directory it stands in
//   and its entry there, so that every later open, creation, rename and
//   removal is made relative to that handle and nothing renamed in on the
//   way meanwhile can lead it elsewhere.

namespace {

// As many links as the kernel follows in one name.
constexpr int kMaxLinks = 40;

bool EqualIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0') return false;
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // ASCII letters only: bytes above 127 keep their case, as the names do.
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return b[i] == '\0';
}

// One step of a walk: a component of the name itself, looked up by three
// tries, or of a link's text, taken exactly as written.
struct Step {
  ComponentSpelling spelling;
  bool own = false;
};

// A descriptor closed when it goes out of scope.
class Handle {
 public:
  explicit Handle(int fd) : fd_(fd) {}
  ~Handle() {
    if (fd_ >= 0) close(fd_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// What stands at an entry, not followed: a directory on the way with a
// handle to go on from, a link with one to read it through, and the last
// component's file only as it stands, for the open that follows to check.
struct Look {
  Handle handle{-1};
  struct stat status = {};
};

// Looks at `entry` in `directory` as the walk's step needs it: for a step on
// the way, the directory itself (one call, where it is one); for the last
// step, what stands there. Returns 0 or errno.
int LookAt(int directory, const std::string& entry, bool last, Look& look) {
  if (!last) {
    const int opened = openat(directory, entry.c_str(),
                              O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (opened >= 0) {
      look.handle.Reset(opened);
      look.status = {};
      look.status.st_mode = S_IFDIR;
      return 0;
    }
    // A link, or no directory at all: told apart below.
    if (errno != ENOTDIR) return errno;
  } else {
    if (fstatat(directory, entry.c_str(), &look.status, AT_SYMLINK_NOFOLLOW))
      return errno;
    if (!S_ISLNK(look.status.st_mode)) return 0;
  }
  const int opened =
      openat(directory, entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (opened < 0) return errno;
  look.handle.Reset(opened);
  // What the handle holds is what counts: the entry may have been renamed
  // over since.
  if (fstat(opened, &look.status) != 0) return errno;
  return 0;
}

// The entry in `directory` that a component of the name names by the
// second and third tries of FindFile, when none is spelled as written:
// equal to it ignoring case, else to its shaped form. ENOENT when none is.
int FindEntryByListing(int directory, const ComponentSpelling& component,
                       std::string& entry) {
  // The handle of a walk cannot be listed; the directory itself is opened
  // through it, and "." is never a link.
  const int listing_fd =
      openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that can be searched but not listed has no second or third
  // try.
  if (listing_fd < 0) return errno == EACCES ? ENOENT : errno;
  DIR* listing = fdopendir(listing_fd);
  if (listing == nullptr) {
    const int error = errno;
    close(listing_fd);
    return error;
  }
  std::optional<std::string> by_case, by_shape;
  while (struct dirent* item = readdir(listing)) {
    const char* name = item->d_name;
    if (EqualIgnoringCase(component.written, name)) {
      if (!by_case || *by_case > name) by_case = name;
    } else if (EqualIgnoringCase(component.shaped, name)) {
      if (!by_shape || *by_shape > name) by_shape = name;
    }
  }
  closedir(listing);
  if (by_case) {
    entry = *by_case;
  } else if (by_shape) {
    entry = *by_shape;
  } else {
    return ENOENT;
  }
  return 0;
}

// The components of a link's text, in order; a text that ends in a slash
// names a directory, which a last "." stands for.
std::vector<Step> StepsOfLinkText(const std::string& text) {
  std::vector<Step> steps;
  for (std::string& part : PathParts(text))
    steps.push_back({{std::move(part), ""}, false});
  if (!text.empty() && text.back() == '/') steps.push_back({{".", ""}, false});
  return steps;
}

// One walk, from the directory `found` holds, over `steps`: the state the
// name's own components and a link followed meanwhile share.
class Walk {
 public:
  Walk(FoundFile& found, WalkTrace& trace, const WalkName* name)
      : found_(found), trace_(trace), name_(name) {
    if (name_ != nullptr) {
      for (const ComponentSpelling& component : name_->components)
        own_entries_.push_back(component.written);
      NoteFound();
    }
    through_links_ = found_.links > 0;
  }

  // Takes `steps`, the next one last.
  int Run(std::vector<Step> steps) {
    steps_ = std::move(steps);
    while (!steps_.empty()) {
      if (const int result = TakeStep(); result != 0) return result;
      if (done_) return 0;
    }
    return FoundTheDirectory();
  }

 private:
  // Takes the next step of the walk; sets `done_` when the walk has found
  // its end. On failure, notes where the walk stopped.
  int TakeStep() {
    std::string entry;
    bool own = false;
    const int result = TakeStepAt(entry, own);
    if (result != 0) {
      if (own) {
        std::string path = name_->start_path;
        for (std::size_t i = 0; i < own_index_; ++i)
          path = JoinPath(path, own_entries_[i]);
        trace_.stopped = path;
      } else {
        trace_.stopped = JoinPath(found_.directory_path, entry);
      }
    }
    return result;
  }

  int TakeStepAt(std::string& entry, bool& own) {
    Step step = std::move(steps_.back());
    steps_.pop_back();
    const bool last = steps_.empty();
    const std::string& written = step.spelling.written;
    entry = written;
    if (written == "." || written == "..") {
      // Only a link's text or the mark of a name that names a directory
      // brings these; ".." is the directory's own parent, never a link.
      if (written == "..") {
        const int up =
            openat(found_.directory(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (up < 0) return errno;
        found_.SetDirectory(up);
        found_.directory_path = ParentPath(found_.directory_path);
      }
      if (last) return End(FoundTheDirectory());
      return 0;
    }
    own = step.own;
    // The first try, the entry spelled as written, is the look itself; a
    // name too long for the host may still be found by its shaped form.
    Look look;
    int error = LookAt(found_.directory(), written, last, look);
    if (step.own && (error == ENOENT || error == ENAMETOOLONG)) {
      const int first_try = error;
      error = FindEntryByListing(found_.directory(), step.spelling, entry);
      if (error == ENOENT) error = first_try;
      if (error == 0) error = LookAt(found_.directory(), entry, last, look);
    }
    if (step.own) {
      own_entries_[own_index_++] = entry;
      NoteFound();
    }
    NoteTarget(entry);
    if (error != 0) {
      if (error == ENOENT && last) return End(Missing(entry));
      return error;
    }
    const struct stat& status = look.status;
    if (S_ISLNK(status.st_mode)) {
      bool ended = false;
      const int result = Follow(look.handle, status, entry, last, ended);
      if (result == 0 && ended) done_ = true;
      return result;
    }
    if (!last) {
      if (!S_ISDIR(status.st_mode)) return ENOTDIR;
      found_.SetDirectory(look.handle.Release());
      found_.directory_path = JoinPath(found_.directory_path, entry);
      return 0;
    }
    found_.entry = entry;
    found_.exists = true;
    found_.kernel_link = false;
    found_.status = StatusOf(status);
    done_ = true;
    return 0;
  }

  // The walk ends with `result`.
  int End(int result) {
    done_ = true;
    return result;
  }

  void NoteFound() {
    std::string path = name_->start_path;
    for (const std::string& entry : own_entries_) path = JoinPath(path, entry);
    if (name_->names_directory && !own_entries_.empty()) path += '/';
    trace_.found = path;
  }

  void NoteTarget(const std::string& entry) {
    if (through_links_) trace_.target = JoinPath(found_.directory_path, entry);
  }

  int Missing(const std::string& entry) {
    found_.entry = entry;
    found_.exists = false;
    found_.kernel_link = false;
    return 0;
  }

  // The name names the directory the walk stands in.
  int FoundTheDirectory() {
    struct stat status;
    if (fstat(found_.directory(), &status) != 0) return errno;
    if (through_links_) trace_.target = found_.directory_path;
    found_.entry = ".";
    found_.exists = true;
    found_.kernel_link = false;
    found_.status = StatusOf(status);
    return 0;
  }

  // Follows the link `look` at `entry`, which `status` describes: its text
  // goes before the rest of the walk, or, for the process file system's
  // own links, the kernel follows it. Sets `ended` when the link is the
  // last component and the kernel's.
  int Follow(const Handle& look, const struct stat& status,
             const std::string& entry, bool last, bool& ended) {
    // Whoever may write the directory could point such a link at any file
    // of the machine, for a run as root to read or replace.
    if (!IsTrustedOwner(status.st_uid)) {
      trace_.foreign_link_owner = status.st_uid;
      return kForeignLink;
    }
    if (++found_.links > kMaxLinks) return ELOOP;
    char text[PATH_MAX];
    const ssize_t length = readlinkat(look.get(), "", text, sizeof text);
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) == sizeof text) return ENAMETOOLONG;
    const std::string target(text, static_cast<std::size_t>(length));
    through_links_ = true;

    // /dev/stdin leads to such a link; its text need not be a name at all
    // (a pipe's is not), so the kernel follows it itself.
    struct statfs file_system;
    if (fstatfs(look.get(), &file_system) == 0 &&
        file_system.f_type == PROC_SUPER_MAGIC) {
      const std::string where = !target.empty() && target[0] == '/'
                                    ? target
                                    : JoinPath(found_.directory_path, target);
      trace_.target = where;
      if (last) {
        ended = true;
        struct stat named;
        if (fstatat(found_.directory(), entry.c_str(), &named, 0) != 0) {
          if (errno == ENOENT) return Missing(entry);
          return errno;
        }
        found_.entry = entry;
        found_.exists = true;
        found_.kernel_link = true;
        found_.status = StatusOf(named);
        return 0;
      }
      const int next = openat(found_.directory(), entry.c_str(),
                              O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) return errno;
      found_.SetDirectory(next);
      found_.directory_path = where;
      return 0;
    }

    if (target.empty()) return ENOENT;
    if (target[0] == '/') {
      const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (root < 0) return errno;
      found_.SetDirectory(root);
      found_.directory_path = "/";
    }
    const std::vector<Step> steps = StepsOfLinkText(target);
    // Before the rest of the walk: last of the steps still to take.
    steps_.insert(steps_.end(), steps.rbegin(), steps.rend());
    return 0;
  }

  FoundFile& found_;
  WalkTrace& trace_;
  const WalkName* name_;
  // The steps still to take, the next one last.
  std::vector<Step> steps_;
  std::vector<std::string> own_entries_;
  std::size_t own_index_ = 0;
  bool through_links_ = false;
  bool done_ = false;
};

}  // namespace

FoundFile::~FoundFile() { SetDirectory(-1); }

FoundFile::FoundFile(FoundFile&& other) noexcept
    : directory_path(std::move(other.directory_path)),
      entry(std::move(other.entry)),
      exists(other.exists),
      status(other.status),
      kernel_link(other.kernel_link),
      links(other.links),
      directory_(std::exchange(other.directory_, -1)),
      owns_directory_(std::exchange(other.owns_directory_, true)) {}

FoundFile& FoundFile::operator=(FoundFile&& other) noexcept {
  if (this != &other) {
    SetDirectory(std::exchange(other.directory_, -1));
    owns_directory_ = std::exchange(other.owns_directory_, true);
    directory_path = std::move(other.directory_path);
    entry = std::move(other.entry);
    exists = other.exists;
    status = other.status;
    kernel_link = other.kernel_link;
    links = other.links;
  }
  return *this;
}

int FoundFile::TakeDirectory(int& directory) {
  if (owns_directory_) {
    directory = std::exchange(directory_, -1);
    return 0;
  }
  directory = fcntl(directory_, F_DUPFD_CLOEXEC, 0);
  return directory < 0 ? errno : 0;
}

void FoundFile::SetDirectory(int directory) {
  if (owns_directory_ && directory_ >= 0) close(directory_);
  directory_ = directory;
  owns_directory_ = true;
}

void FoundFile::BorrowDirectory(int directory) {
  SetDirectory(directory);
  owns_directory_ = false;
}

FileStatus StatusOf(const struct stat& status) {
  FileStatus file;
  file.id = {status.st_dev, status.st_ino};
  if (S_ISREG(status.st_mode)) {
    file.type = FileStatus::Type::Regular;
  } else if (S_ISDIR(status.st_mode)) {
    file.type = FileStatus::Type::Directory;
  } else if (S_ISLNK(status.st_mode)) {
    file.type = FileStatus::Type::Link;
  } else {
    file.type = FileStatus::Type::Special;
  }
  file.owner = status.st_uid;
  file.names = status.st_nlink;
  file.permissions = status.st_mode & 07777;
  file.size = static_cast<std::uint64_t>(status.st_size);
  file.character_device = S_ISCHR(status.st_mode);
  return file;
}

int StatusOfOpenFile(int fd, FileStatus& status) {
  struct stat opened;
  if (fstat(fd, &opened) != 0) return errno;
  status = StatusOf(opened);
  return 0;
}

std::string JoinPath(const std::string& directory, const std::string& entry) {
  if (!directory.empty() && directory.back() == '/') return directory + entry;
  return directory + "/" + entry;
}

int FindFile(const WalkName& name, FoundFile& found, WalkTrace& trace) {
  found = FoundFile();
  trace = WalkTrace();
  found.directory_path = name.start_path;
  Walk walk(found, trace, &name);
  if (name.from_root) {
    const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return errno;
    found.SetDirectory(root);
  } else {
    WorkingDirectoryHandle working;
    if (working.error() != 0) return working.error();
    if (working.held()) {
      found.BorrowDirectory(working.fd());
    } else {
      found.SetDirectory(working.Release());
    }
  }
  for (std::size_t i = 0; i < name.climbed; ++i) {
    const int up =
        openat(found.directory(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (up < 0) return errno;
    found.SetDirectory(up);
  }
  std::vector<Step> steps;
  steps.reserve(name.components.size() + 1);
  if (name.names_directory) steps.push_back({{".", ""}, false});
  for (auto component = name.components.rbegin();
       component != name.components.rend(); ++component) {
    steps.push_back({*component, true});
  }
  return walk.Run(std::move(steps));
}

int EnterDirectory(const std::string& path, WalkTrace& trace) {
  trace = WalkTrace();
  FoundFile found;
  const bool from_root = !path.empty() && path[0] == '/';
  if (from_root) {
    found.directory_path = "/";
  } else if (const int result = CurrentDirectory(found.directory_path)) {
    return result;
  }
  trace.found = from_root ? path : JoinPath(found.directory_path, path);
  if (path.empty()) return ENOENT;
  const int start =
      open(from_root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (start < 0) return errno;
  found.SetDirectory(start);
  // A last "." makes the walk take every component as a directory on the
  // way and end in the directory itself.
  const std::vector<Step> components = StepsOfLinkText(path);
  std::vector<Step> steps = {Step{{".", ""}, false}};
  steps.insert(steps.end(), components.rbegin(), components.rend());
  Walk walk(found, trace, nullptr);
  if (const int result = walk.Run(std::move(steps))) return result;
  return fchdir(found.directory()) == 0 ? 0 : errno;
}

int LookAgain(FoundFile& found, WalkTrace& trace) {
  Walk walk(found, trace, nullptr);
  return walk.Run({Step{{found.entry, ""}, false}});
}

std::string ParentPath(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::vector<std::string> PathParts(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > at) parts.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

bool IsTrustedOwner(std::uint32_t owner) {
  return owner == geteuid() || owner == 0;
}

}  // namespace borderwright::host
