/*
 * Builds a small file tree under a new temporary directory from a World value and reports where
 * its message and framed files landed. Lay makes the directories first, then hands the
 * configuration, border list and plain border to PutKept and the message and framed file to Put,
 * and last plants the lock file. Both helpers write ordinary content through WriteFile. A reported
 * failure to create an entry aborts the process, so a fuzz run does not go on with a half-built
 * world. RemoveTree takes the tree down again, given its root.
 */
#pragma once

// The world of one fuzz input laid out in a fresh scratch directory, and
// where the run's two files ended up in it.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/lock.h"
#include "world_generation.h"

namespace run_fuzz {

// Creates or empties the file and writes all bytes in a single call, treating a short write as
// failure. Empty content passes, since writing 0 bytes returns 0, which equals the size.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) !=
                    static_cast<ssize_t>(bytes.size())) {
    std::fprintf(stderr, "run_fuzz: cannot write %s\n", path.c_str());
    std::abort();
  }
  close(fd);
}

// Where the run's two files are, relative to the scratch directory's root,
// and the file whose bytes each of them is.
struct Layout {
  std::string root;
  // work/msgs/auto.msg or work/auto.msg, or where the link msgs leads
  std::string message_path;
  std::string message_bytes;  // the regular file behind it, "" for none
  std::string framed_bytes;
};

// Creates the entry at `path`, relative to `root`, and sets `bytes_path` only where a regular file
// receives `content`. In the other cases it stays as the caller passed it, which is empty for a
// fresh Layout.
inline void Put(const std::string& root, const std::string& path, Place place,
                const std::string& content, const std::string& outside_name,
                const std::string& message_path, std::string& bytes_path) {
  const std::string full = root + "/" + path;
  const std::string outside = "outside/" + outside_name;
  int result = 0;
  switch (place) {
    case Place::Regular:
      WriteFile(full, content);
      bytes_path = path;
      break;
    case Place::Absent:
    case Place::NoDirectory:
      break;
    case Place::OwnLink:
    case Place::ForeignLink:
      WriteFile(root + "/" + outside, content);
      // The link target is absolute, so the link resolves whatever the working directory is.
      result = symlink((root + "/" + outside).c_str(), full.c_str());
      if (place == Place::ForeignLink && result == 0) {
        // lchown changes the owner of the link itself; chown would follow it and change the
        // target. Giving a file to another user needs privilege, so an unprivileged run aborts
        // below.
        result = lchown(full.c_str(), 65534, 65534);
      }
      bytes_path = outside;
      break;
    case Place::DanglingLink:
      // Nothing here creates outside/gone, so the link leads nowhere.
      result = symlink((root + "/outside/gone").c_str(), full.c_str());
      break;
    case Place::Directory:
      result = mkdir(full.c_str(), 0755);
      break;
    case Place::LinkToMessage:
      // A link to the message's name, not a copy of its content; `bytes_path` is left unset even
      // if the message exists.
      result = symlink((root + "/" + message_path).c_str(), full.c_str());
      break;
    case Place::Fifo:
      result = mkfifo(full.c_str(), 0644);
      break;
    case Place::SecondName:
      WriteFile(root + "/" + outside, content);
      // A hard link: both names share one inode, so `path` itself is a regular file with a link
      // count of 2.
      result = link((root + "/" + outside).c_str(), full.c_str());
      bytes_path = path;
      break;
  }
  if (result != 0) {
    std::fprintf(stderr, "run_fuzz: cannot make %s\n", full.c_str());
    std::abort();
  }
}

// Puts TOLP.CFG, random.lst or plain.brd at `path` as `kept` says.
inline void PutKept(const std::string& root, const std::string& path, Kept kept,
                    const std::string& content,
                    const std::string& outside_name) {
  const std::string full = root + "/" + path;
  const std::string outside = root + "/outside/" + outside_name;
  int result = 0;
  switch (kept) {
    case Kept::Plain:
      WriteFile(full, content);
      break;
    case Kept::OwnLink:
    case Kept::ForeignLink:
      WriteFile(outside, content);
      result = symlink(outside.c_str(), full.c_str());
      if (kept == Kept::ForeignLink && result == 0)
        result = lchown(full.c_str(), 65534, 65534);
      break;
    case Kept::NobodysFile:
      WriteFile(full, content);
      // The owner changes only after the content is written, so the write is done while the file
      // still belongs to this process.
      result = chown(full.c_str(), 65534, 65534);
      break;
    case Kept::GroupWritable:
      WriteFile(full, content);
      // An explicit chmod, because WriteFile creates with 0644 and the umask can only take bits
      // away from a creation mode; chmod ignores the umask.
      result = chmod(full.c_str(), 0664);
      break;
    case Kept::SecondName:
      WriteFile(outside, content);
      result = link(outside.c_str(), full.c_str());
      break;
    case Kept::NobodysFifo:
      result = mkfifo(full.c_str(), 0666);
      if (result == 0) result = chown(full.c_str(), 65534, 65534);
      break;
  }
  if (result != 0) {
    std::fprintf(stderr, "run_fuzz: cannot make %s\n", full.c_str());
    std::abort();
  }
}

// The order matters: work and outside must exist before anything is put in them, and the message
// directory must stand before the message.
inline Layout Lay(const World& world) {
  Layout layout;
  // A tmpfs, so that the flushes of every replacement cost nothing; a host
  // without one still fuzzes, more slowly.
  char in_memory[] = "/dev/shm/run_fuzz-XXXXXX";
  char on_disk[] = "/tmp/run_fuzz-XXXXXX";
  // mkdtemp fills in the X's in place and returns a pointer into the array, hence writable arrays
  // and a separate template for the second attempt.
  const char* root = mkdtemp(in_memory);
  if (root == nullptr) root = mkdtemp(on_disk);
  if (root == nullptr) {
    std::perror("run_fuzz: mkdtemp");
    std::abort();
  }
  layout.root = root;
  const std::string work = layout.root + "/work";
  mkdir(work.c_str(), 0755);
  mkdir((layout.root + "/outside").c_str(), 0755);
  if (world.configuration) {
    PutKept(layout.root, "work/TOLP.CFG", world.configuration_kept,
            *world.configuration, "configuration.target");
  }
  if (world.border_list) {
    PutKept(layout.root, "work/random.lst", world.border_list_kept,
            *world.border_list, "list.target");
  }
  PutKept(layout.root, "work/plain.brd", world.plain_border_kept,
          world.plain_border, "plain.target");
  WriteFile(work + "/second.brd", world.second_border);
  // The message directory, or a link to one outside: the message file is
  // written where it really stands, and named through the link.
  std::string messages = "work/msgs";
  // For NoDirectory no msgs entry is made at all, neither directory nor link, and `messages` keeps
  // its default.
  if (world.message_place != Place::NoDirectory) {
    if (world.directory_place == DirectoryPlace::Directory) {
      mkdir((work + "/msgs").c_str(), 0755);
    } else {
      messages = "outside/board";
      mkdir((layout.root + "/" + messages).c_str(), 0755);
      int result = symlink((layout.root + "/" + messages).c_str(),
                           (work + "/msgs").c_str());
      if (result == 0 && world.directory_place == DirectoryPlace::ForeignLink)
        result = lchown((work + "/msgs").c_str(), 65534, 65534);
      if (result != 0) {
        std::fprintf(stderr, "run_fuzz: cannot make the link msgs\n");
        std::abort();
      }
    }
  }
  // Two paths to one message. If msgs is a link, the name is work/msgs/auto.msg while the path is
  // outside/board/auto.msg; with the message in work, both are work/auto.msg.
  const std::string message_name =
      world.message_in_work ? "work/auto.msg" : "work/msgs/auto.msg";
  layout.message_path =
      world.message_in_work ? "work/auto.msg" : messages + "/auto.msg";
  Put(layout.root, layout.message_path, world.message_place, world.message,
      "message.target", message_name, layout.message_bytes);
  // The framed file always goes directly in work, so it can be placed even when there is no
  // message directory. Its own target name keeps it from overwriting message.target in outside.
  Put(layout.root, "work/auto.tmp", world.framed_place, world.framed,
      "framed.target", message_name, layout.framed_bytes);
  const std::string lock = work + "/" + borderwright::host::kLockFileName;
  int planted = 0;
  switch (world.lock_planted) {
    case LockPlanted::None:
      break;
    case LockPlanted::NobodysFile:
      WriteFile(lock, "");
      planted = chown(lock.c_str(), 65534, 65534);
      break;
    case LockPlanted::OwnLink:
      // The target is created first, so the planted link leads to an existing empty file.
      WriteFile(layout.root + "/outside/lock.target", "");
      planted =
          symlink((layout.root + "/outside/lock.target").c_str(), lock.c_str());
      break;
    case LockPlanted::Fifo:
      planted = mkfifo(lock.c_str(), 0600);
      break;
  }
  if (planted != 0) {
    std::fprintf(stderr, "run_fuzz: cannot plant the lock file\n");
    std::abort();
  }
  return layout;
}

// Removes the scratch directory and everything in it, following no link.
inline void RemoveTree(const std::string& path) {
  // Passing an error code selects the overload that reports filesystem errors through it instead
  // of throwing; a failed removal may leave files behind without stopping the run.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace run_fuzz
