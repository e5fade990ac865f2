#pragma once

// File names: how the name given to OpenChannel becomes either a device or
// the full name of a disk file. A name is checked and shaped as the system
// always has (drive C:, upper case, 8 characters and a 3-character
// extension per component, no more than 128 characters); the working
// directory it is relative to is taken as the host has it, never checked or
// shaped, so a name accepted in one directory is accepted in every one.

#include <source_location>
#include <string>
#include <vector>

#include "failure/text.h"
#include "host/name_walk.h"
#include "textfile/file_error.h"
#include "textfile/open_mode.h"

namespace borderwright {

/// The device words a name of the form "WORD:options" names.
enum class Device {
  None,
  Kybd,
  Scrn,
  Cons,
  Com1,
  Com2,
  Lpt1,
  Lpt2,
  Lpt3,
  Pipe
};

/// The longest full name, drive and colon included.
inline constexpr std::size_t kMaxFullNameLength = 128;

/// A part of a name in its shaped form: at most this many characters
/// before its dot, and after it.
inline constexpr std::size_t kNameStemLength = 8;
inline constexpr std::size_t kNameExtensionLength = 3;

/// A name turned into a device or a file.
struct ResolvedName {
  Device device = Device::None;
  /// For a device: what followed the colon.
  Text device_options;
  /// For a file: drive, colon, directory and name; the name's own
  /// components shaped and in upper case.
  Text full_name;
  /// For a file: where the name's own components start on the host (the
  /// root, or the working directory less what ".." climbed out of, with its
  /// absolute path), the components left after "." and "..", and whether
  /// the name ended in a separator, so names a directory.
  host::WalkName on_host;
};

/// Resolves `name` against the host directory `working_directory` (an
/// absolute host path; a walk of the result reaches the file only when it is
/// the host's working directory).
/// On failure raises error::kBadFileNameOrNumber (empty name),
/// error::kBadFileName (a forbidden character, a wildcard in the last
/// component, a bad use of dots, a climb above the root, a full name over 128
/// characters), error::kDeviceUnavailable (a drive other than C:).
ResolvedName ResolveFileName(const Text& name,
                             const std::string& working_directory,
                             const std::source_location& where);

/// The same against the host's working directory now; also raises the
/// error of a working directory the host cannot name.
ResolvedName ResolveFileName(
    const Text& name,
    std::source_location where = std::source_location::current());

/// Where a resolved file name leads on the host.
struct HostFile {
  /// The file as found, or where it is to be created.
  host::FoundFile found;
  /// Each directory on the way, and where links led.
  host::WalkTrace trace;
};

/// What a host refusal of the open of a file in `mode` is read as.
FileStep OpenStep(OpenMode mode);

/// Finds the file `resolved` names, for opening on `channel` in `mode`. On
/// failure raises error::kPathNotFound (a directory on the way missing or no
/// directory), error::kFileNotFound (Input of a missing file) or the host's
/// refusal of the open, with the file as far as the walk got.
HostFile FindOnHost(const ResolvedName& resolved, int channel, OpenMode mode,
                    const std::source_location& where);

}  // namespace borderwright
