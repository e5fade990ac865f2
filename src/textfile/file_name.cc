#include "textfile/file_name.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "failure/file_context.h"
#include "failure/messages.h"
#include "failure/run_error.h"
#include "host/working_directory.h"
#include "textfile/file_error.h"

namespace borderwright {

namespace {

struct DeviceEntry {
  std::string_view word;
  Device device;
};

constexpr std::array<DeviceEntry, 9> kDeviceWords = {{
    {"KYBD", Device::Kybd},
    {"SCRN", Device::Scrn},
    {"CONS", Device::Cons},
    {"COM1", Device::Com1},
    {"COM2", Device::Com2},
    {"LPT1", Device::Lpt1},
    {"LPT2", Device::Lpt2},
    {"LPT3", Device::Lpt3},
    {"PIPE", Device::Pipe},
}};

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The bytes no name may hold anywhere; a colon only ever marks the drive.
bool IsForbidden(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return byte < 32 || std::strchr("\"+,:;<=>[]|", c) != nullptr;
}

Device DeviceOf(const Text& name) {
  if (name.size() < 5 || name[4] != ':') return Device::None;
  std::string word;
  for (int i = 0; i < 4; ++i) word += Upper(name[static_cast<std::size_t>(i)]);
  for (const DeviceEntry& entry : kDeviceWords) {
    if (entry.word == word) return entry.device;
  }
  return Device::None;
}

// The path after the drive: the host has one drive, C:, whose root is the
// host's root.
std::string_view PathAfterDrive(const Text& name,
                                const std::source_location& where) {
  if (name.size() >= 2 && name[1] == ':') {
    if (Upper(name[0]) != 'C') Raise(error::kDeviceUnavailable, where);
    return std::string_view(name).substr(2);
  }
  return name;
}

// Refuses the name for breaking `rule` at `part`.
[[noreturn]] void RaiseBadName(NameRule rule, std::string_view part,
                               const std::source_location& where) {
  Raise(error::kBadFileName, where, KeepNameRefusal(rule, part));
}

void CheckCharacters(std::string_view path, const std::source_location& where) {
  for (char c : path) {
    if (IsForbidden(c))
      RaiseBadName(NameRule::ForbiddenCharacter, std::string_view(&c, 1),
                   where);
  }
}

// A component in its shaped form: letters a to z in upper case, at most 8
// characters before the dot and 3 after it (a ninth character with no dot
// starts the extension). Raises error::kBadFileName when the component
// cannot be shaped (a long first part before a dot, a second dot, a leading
// dot).
Text ShapeComponent(const Text& component, const std::source_location& where) {
  Text upper;
  upper.reserve(component.size());
  for (char c : component) upper += Upper(c);
  std::size_t dot = upper.find('.');
  if (dot == Text::npos) {
    if (upper.size() <= kNameStemLength) return upper;
    // A ninth character starts the extension, as if the dot had been typed.
    return upper.substr(0, kNameStemLength) + "." +
           upper.substr(kNameStemLength, kNameExtensionLength);
  }
  if (dot == 0) RaiseBadName(NameRule::LeadingDot, component, where);
  if (upper.find('.', dot + 1) != Text::npos)
    RaiseBadName(NameRule::SecondDot, component, where);
  if (dot > kNameStemLength)
    RaiseBadName(NameRule::LongBeforeDot, component, where);
  Text extension = upper.substr(dot + 1, kNameExtensionLength);
  if (extension.empty()) return upper.substr(0, dot);
  return upper.substr(0, dot + 1) + extension;
}

// The working directory's own components, which a name may climb out of
// but which are never checked, shaped or counted.
std::vector<std::string> WorkingComponents(
    const std::string& working_directory) {
  return host::PathParts(working_directory);
}

struct OwnComponent {
  host::ComponentSpelling spelling;
  char separator_before;
};

// The name's own components after "." and "..": each checked and shaped,
// with the separator written before it. A ".." beyond the name's own
// components climbs out of `working` (counted in `climbed`); beyond that it
// is the climb above the root.
struct NameWalk {
  std::vector<OwnComponent> own;
  std::size_t climbed = 0;
  bool ends_in_separator = false;
};

NameWalk WalkComponents(std::string_view path, bool from_root,
                        std::vector<std::string>& working,
                        const std::source_location& where) {
  NameWalk walk;
  std::size_t at = from_root ? 1 : 0;
  char separator_before = from_root ? path[0] : '\\';
  while (at <= path.size()) {
    std::size_t end = at;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string_view component = path.substr(at, end - at);
    const bool last = end == path.size();
    const char separator_after = last ? '\0' : path[end];
    at = end + 1;

    if (component.empty()) {
      // A name that ends in a separator names a directory; an empty
      // component inside a name means nothing.
      if (last && !path.empty() && IsSeparator(path.back())) {
        walk.ends_in_separator = true;
      }
      continue;
    }
    if (last && component.find_first_of("*?") != std::string_view::npos) {
      RaiseBadName(NameRule::Wildcard, component, where);
    }
    if (component == ".") {
      separator_before = separator_after;
      continue;
    }
    if (component == "..") {
      if (!walk.own.empty()) {
        walk.own.pop_back();
      } else if (!working.empty()) {
        working.pop_back();
        ++walk.climbed;
      } else {
        RaiseBadName(NameRule::AboveRoot, component, where);
      }
      separator_before = separator_after;
      continue;
    }
    if (component[0] == '.')
      RaiseBadName(NameRule::LeadingDot, component, where);
    Text written(component);
    Text shaped = ShapeComponent(written, where);
    walk.own.push_back(
        {{std::move(written), std::move(shaped)}, separator_before});
    separator_before = separator_after;
  }
  return walk;
}

// The full name, with the working directory between the root and the
// name's own components; only the drive, the root and the name's own part
// count towards the limit.
Text FullName(std::string_view path, bool from_root,
              const std::vector<std::string>& working, const NameWalk& walk,
              const std::source_location& where) {
  Text full_name = "C:";
  full_name += from_root ? path[0] : '\\';
  std::size_t uncounted = 0;
  for (std::size_t i = 0; i < working.size(); ++i) {
    full_name += working[i];
    uncounted += working[i].size();
    if (i + 1 < working.size() || !walk.own.empty()) {
      full_name += '\\';
      ++uncounted;
    }
  }
  for (std::size_t i = 0; i < walk.own.size(); ++i) {
    if (i > 0) full_name += walk.own[i].separator_before;
    full_name += walk.own[i].spelling.shaped;
  }
  if (walk.ends_in_separator && !walk.own.empty()) full_name += path.back();
  if (full_name.size() - uncounted > kMaxFullNameLength)
    RaiseBadName(NameRule::TooLong, "", where);
  return full_name;
}

// The absolute host path of the directory the name's own components start
// from: for telling the operator which file it was, never walked.
std::string StartPath(const std::vector<std::string>& working) {
  std::string path = "/";
  for (std::size_t i = 0; i < working.size(); ++i) {
    if (i > 0) path += '/';
    path += working[i];
  }
  return path;
}

// A directory on the way that is missing, or a file where it should be, is
// "Path not found"; any other refusal while looking for it (the limit on
// open files met while listing it, another user's link, say) is a refusal
// of the open itself.
int DirectoryLookupError(int errno_value, OpenMode mode) {
  if (errno_value == ENOENT || errno_value == ENOTDIR) {
    return RunErrorForErrno(errno_value, FileStep::FindDirectory);
  }
  return RunErrorForErrno(errno_value, OpenStep(mode));
}

}  // namespace

FileStep OpenStep(OpenMode mode) {
  return mode == OpenMode::Input ? FileStep::OpenForInput
                                 : FileStep::OpenForOutput;
}

ResolvedName ResolveFileName(const Text& name,
                             const std::string& working_directory,
                             const std::source_location& where) {
  if (name.empty()) Raise(error::kBadFileNameOrNumber, where);
  ResolvedName resolved;
  resolved.device = DeviceOf(name);
  if (resolved.device != Device::None) {
    resolved.device_options = name.substr(5);
    return resolved;
  }

  const std::string_view path = PathAfterDrive(name, where);
  CheckCharacters(path, where);
  const bool from_root = !path.empty() && IsSeparator(path[0]);
  std::vector<std::string> working;
  if (!from_root) working = WorkingComponents(working_directory);
  NameWalk walk = WalkComponents(path, from_root, working, where);

  resolved.full_name = FullName(path, from_root, working, walk, where);
  host::WalkName& on_host = resolved.on_host;
  on_host.from_root = from_root;
  on_host.climbed = walk.climbed;
  on_host.start_path = StartPath(working);
  on_host.names_directory = walk.ends_in_separator;
  for (OwnComponent& component : walk.own) {
    on_host.components.push_back(std::move(component.spelling));
  }
  return resolved;
}

ResolvedName ResolveFileName(const Text& name, std::source_location where) {
  // The name's own checks come first: an empty name or a device word needs
  // no working directory.
  if (name.empty()) Raise(error::kBadFileNameOrNumber, where);
  std::string working_directory;
  if (DeviceOf(name) == Device::None) {
    int result = host::CurrentDirectory(working_directory);
    if (result != 0) {
      Raise(RunErrorForErrno(result, FileStep::FindDirectory), where);
    }
  }
  return ResolveFileName(name, working_directory, where);
}

HostFile FindOnHost(const ResolvedName& resolved, int channel, OpenMode mode,
                    const std::source_location& where) {
  HostFile file;
  const host::WalkTrace& trace = file.trace;
  const bool output = mode == OpenMode::Output;
  if (int result = host::FindFile(resolved.on_host, file.found, file.trace)) {
    // A missing directory is named itself; what stands in a directory's
    // place names the file the run was looking for.
    const bool on_the_way = result == ENOENT;
    Raise(
        DirectoryLookupError(result, mode), where,
        KeepFileContext(
            channel, output,
            on_the_way ? FileAction::FindingDirectory : FileAction::Opening,
            on_the_way && !trace.stopped.empty() ? trace.stopped : trace.found,
            result, trace.target, trace.foreign_link_owner));
  }
  if (!file.found.exists && mode == OpenMode::Input) {
    Raise(error::kFileNotFound, where,
          KeepFileContext(channel, output, FileAction::Opening, trace.found,
                          ENOENT, trace.target));
  }
  return file;
}

}  // namespace borderwright
