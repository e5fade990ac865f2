#include "textfile/file_name.h"

#include <array>
#include <cstring>
#include <string_view>

#include "failure/messages.h"
#include "failure/run_error.h"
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

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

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

[[noreturn]] void Refuse(int number, const std::source_location& where) {
  throw RunError(number, where);
}

}  // namespace

Text ShapeComponent(const Text& component, const std::source_location& where) {
  Text upper;
  upper.reserve(component.size());
  for (char c : component) upper += Upper(c);
  std::size_t dot = upper.find('.');
  if (dot == Text::npos) {
    if (upper.size() <= 8) return upper;
    // A ninth character starts the extension, as if the dot had been typed.
    return upper.substr(0, 8) + "." + upper.substr(8, 3);
  }
  if (dot == 0 || dot > 8 || upper.find('.', dot + 1) != Text::npos) {
    Refuse(error::kBadFileName, where);
  }
  Text extension = upper.substr(dot + 1, 3);
  if (extension.empty()) return upper.substr(0, dot);
  return upper.substr(0, dot + 1) + extension;
}

ResolvedName ResolveFileName(const Text& name, const std::string& working_directory,
                             const std::source_location& where) {
  if (name.empty()) Refuse(error::kBadFileNameOrNumber, where);
  ResolvedName resolved;
  resolved.device = DeviceOf(name);
  if (resolved.device != Device::None) {
    resolved.device_options = name.substr(5);
    return resolved;
  }

  std::size_t start = 0;
  if (name.size() >= 2 && name[1] == ':') {
    // The host has one drive, C:, whose root is the host's root.
    if (Upper(name[0]) != 'C') Refuse(error::kDeviceUnavailable, where);
    start = 2;
  }
  const std::string_view path = std::string_view(name).substr(start);
  for (char c : path) {
    if (IsForbidden(c)) Refuse(error::kBadFileName, where);
  }
  const bool from_root = !path.empty() && IsSeparator(path[0]);

  // The working directory's own components may be climbed out of, but are
  // never checked, shaped or counted.
  std::vector<std::string> host_components;
  if (!from_root) {
    std::size_t at = 0;
    while (at < working_directory.size()) {
      std::size_t slash = working_directory.find('/', at);
      if (slash == std::string::npos) slash = working_directory.size();
      if (slash > at) host_components.push_back(working_directory.substr(at, slash - at));
      at = slash + 1;
    }
  }

  struct OwnComponent {
    host::ComponentSpelling spelling;
    char separator_before;
  };
  std::vector<OwnComponent> own;
  std::size_t climbed = 0;  // levels of the working directory ".." left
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
        resolved.ends_in_separator = true;
      }
      continue;
    }
    if (last && component.find_first_of("*?") != std::string_view::npos) {
      Refuse(error::kBadFileName, where);
    }
    if (component == ".") {
      separator_before = separator_after;
      continue;
    }
    if (component == "..") {
      if (!own.empty()) {
        own.pop_back();
      } else if (!host_components.empty()) {
        host_components.pop_back();
        ++climbed;
      } else {
        Refuse(error::kBadFileName, where);  // above the root
      }
      separator_before = separator_after;
      continue;
    }
    if (component[0] == '.') Refuse(error::kBadFileName, where);
    Text written(component);
    Text shaped = ShapeComponent(written, where);
    own.push_back({{std::move(written), std::move(shaped)}, separator_before});
    separator_before = separator_after;
  }

  // The full name, with the working directory between the root and the
  // name's own components; only the drive, the root and the name's own
  // part count towards the limit.
  Text full_name = "C:";
  full_name += from_root ? path[0] : '\\';
  std::size_t uncounted = 0;
  for (std::size_t i = 0; i < host_components.size(); ++i) {
    full_name += host_components[i];
    uncounted += host_components[i].size();
    if (i + 1 < host_components.size() || !own.empty()) {
      full_name += '\\';
      ++uncounted;
    }
  }
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (i > 0) full_name += own[i].separator_before;
    full_name += own[i].spelling.shaped;
  }
  if (resolved.ends_in_separator && !own.empty()) full_name += path.back();
  if (full_name.size() - uncounted > kMaxFullNameLength) {
    Refuse(error::kBadFileName, where);
  }

  resolved.full_name = std::move(full_name);
  // The host reaches the directory by the shorter way: a working directory
  // deeper than the host's longest path cannot be named from the root, but
  // "." or the ".." that the name climbed always reach it.
  std::string from_top = "/";
  for (std::size_t i = 0; i < host_components.size(); ++i) {
    if (i > 0) from_top += '/';
    from_top += host_components[i];
  }
  std::string from_here = climbed == 0 ? "." : "..";
  for (std::size_t i = 1; i < climbed; ++i) from_here += "/..";
  resolved.base_directory =
      from_root || host_components.empty() || from_top.size() < from_here.size()
          ? std::move(from_top)
          : std::move(from_here);
  for (OwnComponent& component : own) {
    resolved.components.push_back(std::move(component.spelling));
  }
  return resolved;
}

ResolvedName ResolveFileName(const Text& name, std::source_location where) {
  // The name's own checks come first: an empty name or a device word needs
  // no working directory.
  if (name.empty()) Refuse(error::kBadFileNameOrNumber, where);
  std::string working_directory;
  if (DeviceOf(name) == Device::None) {
    int result = host::CurrentDirectory(working_directory);
    if (result != 0) {
      throw RunError(RunErrorForErrno(result, FileStep::kFindDirectory), where);
    }
  }
  return ResolveFileName(name, working_directory, where);
}

}  // namespace borderwright
