#pragma once

// Which file a run-time error concerns, for the operator's diagnostic: the
// channel and the file on the host, what the channel was doing with it and
// the host's own answer. The report itself never shows any of it; a
// RunError carries it only when a file operation raised it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace borderwright {

/// What a channel was doing with its file when it failed.
enum class FileAction {
  Naming,            // checking the name itself
  FindingDirectory,  // finding a directory on the way to the file
  Opening,           // opening (for Output: creating the new file)
  Reading,
  Writing,
  Replacing,  // putting the new file in place at an orderly close
};

/// Which rule of the names a name broke, as the name rules tell it.
enum class NameRule {
  None,
  ForbiddenCharacter,  // `name_part` is the character
  Wildcard,            // in its last part, `name_part`
  LeadingDot,          // the part `name_part` begins with a dot
  SecondDot,           // the part `name_part` has more than one dot
  LongBeforeDot,       // the part `name_part` has more than 8 before its dot
  TooLong,             // the full name is longer than its limit
  AboveRoot,           // a ".." climbs above the root
};

struct FileContext {
  int channel = 0;
  /// The channel was opened, or being opened, for Output.
  bool output = false;
  FileAction action = FileAction::Opening;
  /// The file or directory on the host, from the root or from the working
  /// directory, as the channel reached it (a missing file as the name wrote
  /// it). For kNaming, and for a device word, the name as the run was given
  /// it instead: it never reached the host.
  std::string path;
  /// When links were followed on the way: where they led, as an absolute
  /// path; empty otherwise.
  std::string target;
  /// The errno or the host's own refusal (host/refusal.h) behind the error;
  /// 0 when the channel or the reads refused by themselves.
  int host_result = 0;
  /// For a link the run does not follow: the user who owns it.
  std::optional<std::uint32_t> link_owner;
  /// For a name refused by the name rules: the rule, and the part of the
  /// name (or the character) that broke it.
  NameRule name_rule = NameRule::None;
  std::string name_part;
};

/// A context to attach to a RunError; null when no memory is left for it,
/// so that the error is still raised, only without it.
std::shared_ptr<const FileContext> KeepFileContext(
    int channel, bool output, FileAction action, std::string_view path,
    int host_result, std::string_view target = {},
    std::optional<std::uint32_t> link_owner = std::nullopt) noexcept;

/// The same for a name the name rules refuse: which rule, and what broke it.
std::shared_ptr<const FileContext> KeepNameRefusal(
    NameRule rule, std::string_view part) noexcept;

/// `context` with `channel`, `output`, `action` and `path` set, to attach
/// to a RunError; null when no memory is left for it.
std::shared_ptr<const FileContext> KeepFileContext(
    const FileContext& context, int channel, bool output, FileAction action,
    std::string_view path) noexcept;

}  // namespace borderwright
