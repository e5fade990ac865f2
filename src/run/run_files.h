#pragma once

// The files of a run and the channels each phase opens them on. Every phase
// begins with all channels closed, so one number serves different files in
// different phases.

#include <string_view>

#include "textfile/channel_table.h"

namespace borderwright {

/// The message file's name within the message directory.
inline constexpr std::string_view kMessageFileName = "auto.msg";
/// The framed copy, in the current directory.
inline constexpr std::string_view kFramedCopyName = "auto.tmp";
/// The configuration, in the current directory.
inline constexpr std::string_view kConfigurationName = "TOLP.CFG";
/// The border list for a random border, in the current directory.
inline constexpr std::string_view kBorderListName = "random.lst";

/// What the run demands of each of its files. A run as root obeys root
/// alone: whoever may write the message directory or the working directory
/// (the message system's user) must not make it read, write or hold what
/// that user could not.
struct RunFileRules {
  /// TOLP.CFG and random.lst.
  FileRules instructions;
  /// auto.msg and auto.tmp: regular files only, in every run.
  FileRules message;
  /// The border files.
  FileRules border;
};

/// The rules of a run as root (`root_run`) or as any other user.
inline RunFileRules RunFileRulesFor(bool root_run) {
  const Trust trust = root_run ? Trust::RootRun : Trust::AnyUser;
  return {
      .instructions = {.trust =
                           root_run ? Trust::RootInstructions : Trust::AnyUser},
      .message = {.kind = FileKind::Regular, .trust = trust},
      .border = {.trust = trust},
  };
}

namespace channel {
// Configuration.
inline constexpr int kConfiguration = 1;
inline constexpr int kBorderList = 25;
// Comparison.
inline constexpr int kComparedMessage = 1;
inline constexpr int kComparedFramedCopy = 2;
// Framing.
inline constexpr int kBorder = 1;
inline constexpr int kNewFramedCopy = 2;
inline constexpr int kFramedMessage = 3;
// Write-back.
inline constexpr int kNewMessage = 1;
inline constexpr int kWrittenFramedCopy = 2;
}  // namespace channel

}  // namespace borderwright
