#include "run/report.h"

#include <array>

#include "console/report_output.h"
#include "console/text_console.h"
#include "failure/messages.h"
#include "host/keyboard.h"
#include "host/lock.h"
#include "textfile/channel_table.h"

namespace borderwright {

namespace {

// How long the key prompt pauses before it discards what was typed and
// waits for its key.
constexpr int kKeyPromptPauseMs = 100;

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kIn = " in ";
constexpr std::string_view kModule = "module ";
constexpr std::string_view kAtAddress = " at address ";
constexpr std::size_t kAddressLength = 9;
constexpr std::string_view kPromptLine = "\r\nHit any key to return to system";
static_assert(kPromptLine.substr(2) == kKeyPrompt);
// The longest text of the message table and every fixed piece fit.
constexpr std::size_t kReportCapacity = 128;

// The path of a source file from the repository root. The compiler names it
// as the build was given it (absolute, or relative to the build directory),
// so the part up to the repository root, or else up to the last src/ or
// tests/, is dropped.
std::string_view PathFromRoot(std::string_view file_name) {
  constexpr std::string_view kRoot = BORDERWRIGHT_SOURCE_ROOT;
  if (file_name.starts_with(kRoot)) return file_name.substr(kRoot.size());
  for (std::string_view top : {"/src/", "/tests/"}) {
    std::size_t at = file_name.rfind(top);
    if (at != std::string_view::npos) return file_name.substr(at + 1);
  }
  return file_name;
}

// Fills nine characters: XXXX:XXXX.
std::array<char, kAddressLength> AddressCharacters(
    const std::source_location& where) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  const std::uint16_t segment = FailureSegment(where.file_name());
  const auto offset = static_cast<std::uint16_t>(where.line());
  std::array<char, kAddressLength> address;
  for (int i = 0; i < 4; ++i) {
    address[i] = kDigits[(segment >> (12 - 4 * i)) & 0xF];
    address[5 + i] = kDigits[(offset >> (12 - 4 * i)) & 0xF];
  }
  address[4] = ':';
  return address;
}

// Hands the pieces of the report line to `add`, in order.
template <typename Add>
void AddReportLine(const RunError& error, Add add) {
  const auto address = AddressCharacters(error.where());
  add(MessageText(error.number()));
  add(kIn);
  add(kModule);
  add(kModuleName);
  add(kAtAddress);
  add(std::string_view(address.data(), address.size()));
}

}  // namespace

std::uint16_t FailureSegment(std::string_view file_name) {
  // FNV-1a over the path, folded to 16 bits: the same path always gives the
  // same segment, and the program's own files are checked to differ.
  std::uint32_t hash = 2166136261u;
  for (char c : PathFromRoot(file_name)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFF));
}

std::string FailureAddress(const std::source_location& where) {
  const auto address = AddressCharacters(where);
  return std::string(address.begin(), address.end());
}

std::string ReportLine(const RunError& error) {
  std::string line;
  AddReportLine(error, [&](std::string_view piece) { line.append(piece); });
  return line;
}

int ReportRunError(const RunError& error, const ConsoleFlags& flags) noexcept {
  // Made in fixed storage, not a string: the report must come out even when
  // the error is that memory ran out. It goes out in one piece, so the
  // console places it once, under where it stands.
  std::array<char, kReportCapacity> report;
  std::size_t length = 0;
  auto add = [&](std::string_view piece) {
    const std::size_t room = report.size() - length;
    const std::size_t taken = piece.size() < room ? piece.size() : room;
    piece.copy(report.data() + length, taken);
    length += taken;
  };
  add(kLineEnd);
  AddReportLine(error, add);
  add(kLineEnd);
  // Through the console, so that it keeps its position under the report;
  // before the console starts it goes straight out.
  WriteReportBytes(std::string_view(report.data(), length));

  CloseAllAfterRunError();
  // Every channel is closed: another run in this directory may go on while
  // this one waits for its key.
  host::UnlockWorkingDirectory();

  if (flags.input_is_console && flags.output_is_console) {
    WriteReportBytes(kPromptLine);
    host::WaitForKey(kKeyPromptPauseMs);
    WriteReportBytes(kLineEnd);
  }
  EndConsole();
  return error.number();
}

}  // namespace borderwright
