// Fuzzes the whole run in this process. Each input becomes the files of one
// working directory, in a fresh scratch directory in a tmpfs: TOLP.CFG,
// random.lst, two border files, the message file and the framed copy (each
// of the last two a regular file, a link to a file outside the directory, a
// link to nothing, a directory, missing, a second name of a file outside;
// with planted files also a FIFO or another user's link), mostly
// well-formed CR LF files with some bytes of noise. TOLP.CFG, random.lst
// and plain.brd may each be a link of ours or of another user's, another
// user's file or FIFO, a file its group may write or a second name; the
// message directory a link of ours or of another user's to a directory
// outside; the lock file another user's, a link or a FIFO. The run goes as
// the program runs it (as root when the fuzzer runs as root, obeying only
// root), its standard output captured and its standard input empty, and
// must end by its orderly end or by a report, never otherwise, within a
// bounded time, with the exit status the program gives: 0 after its
// orderly end, the error's number after a report.
//
// A model of the run written from the file syntax alone (scan_model.h for
// the reads, and its own framing, comparison, random choice and names)
// predicts the outcome, the report and the bytes of auto.msg and auto.tmp
// whenever every name the files give is one it knows and every count is a
// plain number. Otherwise the weaker property holds: auto.msg is its old
// bytes or the line-by-line copy of the new auto.tmp, an unchanged run
// writes nothing. Always: the output ends with the outcome text or with
// one report line, no other file of the scratch directory changes, nothing
// is left beside the files but the lock file, no descriptor is left open,
// no channel is open and the directory's lock is free.
//
// Each input is first checked as borderwright --check checks it: that must
// leave every file as it was, and end with the exit status, the report
// (failure address and all) and the diagnostic that the run then gives.
//
// Only RunError is caught, and std::bad_alloc as the program does, so any
// other exception, a crash or a hang is a finding.

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/console_flags.h"
#include "console/text_console.h"
#include "failure/messages.h"
#include "failure/run_error.h"
#include "host/lock.h"
#include "run/check.h"
#include "run/diagnostic.h"
#include "run/report.h"
#include "run/run_sequence.h"
#include "scan_model.h"
#include "textfile/channel.h"
#include "textfile/channel_table.h"

namespace {

using scan_model::FieldValue;
using scan_model::Kind;
using scan_model::Model;

constexpr std::string_view kUnchanged = "VoriZuvided has NOT Changed.";
constexpr std::string_view kReportMiddle = " in module TOLP     at address ";
// Hangs are caught well before libFuzzer's own timeout, with a message.
constexpr int kWatchdogSeconds = 5;
constexpr int kLockTimeoutMs = 5;
constexpr std::size_t kMaxText = 32767;

// The texts of the reports the model predicts, written out here rather than
// taken from the program's table.
std::string ErrorText(int number) {
  switch (number) {
    case 5:
      return "Illegal function call";
    case 52:
      return "Bad file name or number";
    case 53:
      return "File not found";
    case 54:
      return "Bad file mode";
    case 62:
      return "Input past end of file";
    case 64:
      return "Bad file name";
    case 68:
      return "Device unavailable";
    case 70:
      return "Permission denied";
    case 75:
      return "Path/File access error";
    case 76:
      return "Path not found";
  }
  return "?";
}

// ---------------------------------------------------------------------------
// Names the model knows: what a name opened for input reaches in the
// scratch directory.

enum class Target {
  Configuration,
  BorderList,
  Plain,
  Second,
  FramedCopy,
  MessageInMsgs,
  MessageInWork,
  StandardInput,
  Refused,  // the open fails with `error`
};

struct KnownName {
  std::string name;
  Target target;
  int error = 0;
};

const std::vector<KnownName>& KnownNames() {
  static const std::vector<KnownName> names = {
      {"TOLP.CFG", Target::Configuration},
      {"tolp.cfg", Target::Configuration},
      {"random.lst", Target::BorderList},
      {"plain.brd", Target::Plain},
      {"PLAIN.BRD", Target::Plain},
      {".\\plain.brd", Target::Plain},
      {"C:plain.brd", Target::Plain},
      {"second.brd", Target::Second},
      {"Second.Brd", Target::Second},
      {"auto.tmp", Target::FramedCopy},
      {"msgs\\auto.msg", Target::MessageInMsgs},
      {"MSGS\\auto.msg", Target::MessageInMsgs},
      {"msgs/\\auto.msg", Target::MessageInMsgs},
      {".\\msgs\\auto.msg", Target::MessageInMsgs},
      {"C:msgs\\auto.msg", Target::MessageInMsgs},
      {".\\auto.msg", Target::MessageInWork},
      {"auto.msg", Target::MessageInWork},
      {"KYBD:\\auto.msg", Target::StandardInput},
      {"KYBD:", Target::StandardInput},
      {"\\auto.msg", Target::Refused, 53},  // the root holds none (checked)
      {"nothere\\auto.msg", Target::Refused, 76},
      {"D:msgs\\auto.msg", Target::Refused, 68},
      {"missing.brd", Target::Refused, 53},
      {"sub\\plain.brd", Target::Refused, 76},
      {"", Target::Refused, 52},
      {"SCRN:", Target::Refused, 54},
      {"COM1:", Target::Refused, 68},
      {"D:plain.brd", Target::Refused, 68},
      {"bad;name", Target::Refused, 64},
      {std::string(59, 'b'), Target::Refused, 53},
      // Random keywords, and near misses, as file names: none exists.
      {"random", Target::Refused, 53},
      {"R", Target::Refused, 53},
      {"r", Target::Refused, 53},
      {"Random", Target::Refused, 53},
      {"RANDOM", Target::Refused, 53},
      {"rANDOM", Target::Refused, 53},
      {"Rnd", Target::Refused, 53},
  };
  return names;
}

const KnownName* FindKnown(const std::string& name) {
  for (const KnownName& known : KnownNames()) {
    if (known.name == name) return &known;
  }
  return nullptr;
}

// What the generator writes as message directories and border names.
const std::vector<std::string> kDirectories = {
    "msgs", "msgs\\", "MSGS",    "msgs/",  ".\\msgs", "C:msgs",
    ".",    "",       "nothere", "D:msgs", "KYBD:",
};
const std::vector<std::string> kBorderNames = {
    "plain.brd",
    "plain.brd",
    "PLAIN.BRD",
    "second.brd",
    "Second.Brd",
    "random",
    "R",
    "r",
    "Random",
    "RANDOM",
    "rANDOM",
    "Rnd",
    "missing.brd",
    "sub\\plain.brd",
    "",
    "SCRN:",
    "KYBD:",
    "COM1:",
    "bad;name",
    "auto.tmp",
    "msgs\\auto.msg",
    "TOLP.CFG",
    "random.lst",
    ".\\plain.brd",
    "C:plain.brd",
    "D:plain.brd",
    std::string(59, 'b'),
    std::string(60, 'a'),
};

bool IsRandomKeyword(const std::string& name) {
  return name == "R" || name == "r" || name == "Random" || name == "random" ||
         name == "RANDOM";
}

// ---------------------------------------------------------------------------
// The world one input makes.

enum class Place {
  Regular,
  Absent,
  OwnLink,       // a link of ours to a regular file outside the directory
  DanglingLink,  // a link to nothing
  Directory,
  NoDirectory,    // auto.msg only: the message directory msgs is missing too
  LinkToMessage,  // auto.tmp only: a link to the message file
  Fifo,
  ForeignLink,  // another user's link to a regular file outside
  SecondName,   // a second hard link of a regular file outside
};

const char* PlaceName(Place place) {
  switch (place) {
    case Place::Regular:
      return "regular file";
    case Place::Absent:
      return "missing";
    case Place::OwnLink:
      return "own link to a file outside";
    case Place::DanglingLink:
      return "link to nothing";
    case Place::Directory:
      return "directory";
    case Place::NoDirectory:
      return "missing with its directory";
    case Place::LinkToMessage:
      return "link to the message file";
    case Place::Fifo:
      return "FIFO";
    case Place::ForeignLink:
      return "another user's link to a file outside";
    case Place::SecondName:
      return "second name of a file outside";
  }
  return "?";
}

// How TOLP.CFG, random.lst or plain.brd stands in the working directory.
enum class Kept {
  Plain,          // a regular file of ours, mode 0644
  OwnLink,        // a link of ours to such a file outside
  ForeignLink,    // another user's link to such a file outside
  NobodysFile,    // a regular file of another user's
  GroupWritable,  // a regular file of ours that its group may write
  SecondName,     // a second hard link of such a file outside
  NobodysFifo,    // a FIFO of another user's
};

const char* KeptName(Kept kept) {
  switch (kept) {
    case Kept::Plain:
      return "";
    case Kept::OwnLink:
      return " (own link to a file outside)";
    case Kept::ForeignLink:
      return " (another user's link to a file outside)";
    case Kept::NobodysFile:
      return " (another user's file)";
    case Kept::GroupWritable:
      return " (its group may write it)";
    case Kept::SecondName:
      return " (second name of a file outside)";
    case Kept::NobodysFifo:
      return " (another user's FIFO)";
  }
  return "?";
}

// What stands as the message directory msgs.
enum class DirectoryPlace { Directory, OwnLink, ForeignLink };

// What stands as the lock file before the run.
enum class LockPlanted {
  None,
  NobodysFile,  // another user's regular file
  OwnLink,      // a link of ours to a file outside
  Fifo,
};

// The run is one as root when the fuzzer is: it obeys only root, and only
// root can plant another user's files.
bool RootRun() { return geteuid() == 0; }

struct World {
  float time_of_day = 0;
  std::size_t block_size = 0;
  bool lock_held = false;
  std::optional<std::string> configuration;
  std::optional<std::string> border_list;
  std::string plain_border;
  std::string second_border;
  bool message_in_work = false;  // auto.msg in the working directory
  Place message_place = Place::Regular;
  std::string message;
  Place framed_place = Place::Regular;
  std::string framed;
  Kept configuration_kept = Kept::Plain;
  Kept border_list_kept = Kept::Plain;
  Kept plain_border_kept = Kept::Plain;
  DirectoryPlace directory_place = DirectoryPlace::Directory;
  LockPlanted lock_planted = LockPlanted::None;
  // Names come from raw bytes or noise: the generator keeps them inside the
  // scratch directory.
  bool names_checked = false;
};

// The input, read from the front; past its end every byte is 0.
class Source {
 public:
  Source(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::size_t Number(std::size_t below) { return Byte() % below; }
  std::string Bytes(std::size_t count) {
    std::string bytes;
    while (count-- > 0 && at_ < size_) bytes += static_cast<char>(data_[at_++]);
    return bytes;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Bytes of a well-formed line: no comma, double quote, CR, LF, 0 or 26.
constexpr std::string_view kPlainBytes =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 \t.-+|*#=_~"
    "!?()<>/\\'%&;:[]{}@$^\xb3\xba\xc4\xcd\xda\xbf\xc0\xd9\xc9\xbb\xc8\xbc";

char PlainByte(Source& in) {
  return kPlainBytes[in.Number(kPlainBytes.size())];
}

// Mostly short lines; now and then one at the length limits of a text, made
// of a short pattern repeated.
std::string PlainLine(Source& in) {
  const std::uint8_t length = in.Byte();
  if (length == 255) {
    const std::size_t size = 32755 + in.Number(16);
    std::string pattern;
    for (std::size_t i = 1 + in.Number(4); i > 0; --i) pattern += PlainByte(in);
    std::string line;
    while (line.size() < size) line += pattern;
    line.resize(size);
    return line;
  }
  std::string line;
  for (std::size_t i = length % 48; i > 0; --i) line += PlainByte(in);
  return line;
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

std::string RawFile(Source& in) {
  std::size_t length = in.Byte();
  length = length * 4 + in.Number(4);
  return in.Bytes(length);
}

std::string PlainMessage(Source& in) {
  std::vector<std::string> lines = {PlainLine(in)};
  for (std::size_t i = in.Number(8); i > 0; --i) lines.push_back(PlainLine(in));
  std::string bytes = CrLf(lines);
  // A last line without its line end.
  if (in.Number(8) == 7) bytes.resize(bytes.size() - 2);
  return bytes;
}

struct CountSpelling {
  const char* text;
  int lines;  // the lines the count copies
};
// "&H2" and "1E0" are beyond the model's numbers: runs with them are only
// checked by the weaker property.
constexpr CountSpelling kCounts[] = {
    {"0", 0},   {"1", 1},  {"2", 2},  {"3", 3},    {"1", 1},  {"2", 2},
    {"2.5", 2}, {"-1", 0}, {"x", 0},  {"0.5", 0},  {" 2", 2}, {"&H2", 2},
    {"1E0", 1}, {"+1", 1}, {"01", 1}, {"1.99", 1},
};
constexpr const char* kCountSeparators[] = {",",    " ",  ", ",
                                            "\r\n", " ,", ",  "};

std::string PlainBorder(Source& in) {
  if (in.Number(8) == 7) return RawFile(in);
  const CountSpelling top = kCounts[in.Number(std::size(kCounts))];
  const CountSpelling bottom = kCounts[in.Number(std::size(kCounts))];
  std::vector<std::string> lines = {
      std::string(top.text) +
      kCountSeparators[in.Number(std::size(kCountSeparators))] + bottom.text};
  for (int i = 0; i < top.lines; ++i) lines.push_back(PlainLine(in));
  std::string left, right;
  for (std::size_t i = in.Number(4); i > 0; --i) left += PlainByte(in);
  for (std::size_t i = in.Number(4); i > 0; --i) right += PlainByte(in);
  lines.push_back(left + "," + right);
  for (int i = 0; i < bottom.lines; ++i) lines.push_back(PlainLine(in));
  for (std::size_t i = in.Number(3); i > 0; --i) lines.push_back(PlainLine(in));
  // A border that ends early.
  const std::size_t cut = in.Number(16);
  if (cut >= 13)
    lines.resize(lines.size() > cut - 12 ? lines.size() - (cut - 12) : 0);
  return CrLf(lines);
}

std::string Configuration(Source& in) {
  const std::string& directory = kDirectories[in.Number(kDirectories.size())];
  const std::string& border = kBorderNames[in.Number(kBorderNames.size())];
  switch (in.Number(8)) {
    case 1:
      return directory + "," + border + "\r\n";
    case 2:
      return "  " + directory + "  ,  " + border + "  \r\n";
    case 3:
      return "\"" + directory + "\"\r\n\"" + border + "\"\r\n";
    case 4:
      return directory + "\r\n" + border;
    case 5:
      return directory + "\r\n";  // no second field
    case 6:
      return directory + "\r\n" + border + "\r\nwhatever follows\r\n";
  }
  return directory + "\r\n" + border + "\r\n";
}

std::string BorderList(Source& in) {
  std::vector<std::string> entries;
  for (std::size_t i = in.Number(6); i > 0; --i) {
    entries.push_back(kBorderNames[in.Number(kBorderNames.size())]);
  }
  std::string bytes;
  const bool commas = in.Number(4) == 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bytes += entries[i];
    bytes += commas && i + 1 < entries.size() ? "," : "\r\n";
  }
  switch (in.Number(8)) {
    case 6:
      bytes += "\r\n";  // one more, empty, entry
      break;
    case 7:
      bytes += "   ";  // blanks after the last line end
      break;
  }
  return bytes;
}

Place PlaceOf(Source& in, bool message) {
  const std::uint8_t choice = in.Byte();
  if (choice < 160) return Place::Regular;
  switch (choice % 8) {
    case 0:
      return Place::Absent;
    case 1:
    case 2:
      return Place::OwnLink;
    case 3:
      return Place::DanglingLink;
    case 4:
      return Place::Directory;
    case 5:
      return message ? Place::NoDirectory : Place::LinkToMessage;
    case 6:
      return Place::Fifo;
    case 7:
      // Only root can give a link to another user.
      return geteuid() == 0 ? Place::ForeignLink : Place::OwnLink;
  }
  return Place::Regular;
}

Kept KeptOf(Source& in) {
  const std::uint8_t choice = in.Byte();
  if (choice < 176) return Kept::Plain;
  constexpr Kept kKinds[] = {Kept::OwnLink,     Kept::ForeignLink,
                             Kept::NobodysFile, Kept::GroupWritable,
                             Kept::SecondName,  Kept::NobodysFifo};
  const Kept kept = kKinds[choice % std::size(kKinds)];
  // Only root can give a file to another user; a FIFO of our own, as a
  // border or border list of a run as anyone, would be waited for.
  if (!RootRun() && (kept == Kept::ForeignLink || kept == Kept::NobodysFile ||
                     kept == Kept::NobodysFifo)) {
    return Kept::Plain;
  }
  return kept;
}

// The framing of a message with a border, as the file syntax tells it;
// nullopt when a count is not a plain number. `error` is the run-time error
// that stops it, 0 when it is complete.
struct Framing {
  int error = 0;
  std::string framed;
};

std::optional<float> PlainNumber(const std::string& collected) {
  std::size_t start = collected.find_first_not_of(" \t\n");
  const std::string text =
      start == std::string::npos ? "" : collected.substr(start);
  if (text.find_first_of("0123456789") == std::string::npos) {
    if (text.find('&') != std::string::npos) return std::nullopt;
    return 0.0f;
  }
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  auto digits = [&] {
    std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - from;
  };
  const std::size_t whole = digits();
  if (whole == 0 || whole > 6) return std::nullopt;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t fraction = digits();
    if (fraction == 0 || fraction > 6) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

std::optional<Framing> Frame(const std::string& message,
                             const std::string& border) {
  Framing result;
  Model in(message);
  Model lines(border);
  std::string collected;
  auto fail = [&](int error) {
    result.error = error;
    return result;
  };
  std::vector<std::string> out;
  if (int error = in.Scan(Kind::Field, collected)) return fail(error);
  out.push_back(FieldValue(collected));
  float counts[2];
  for (float& count : counts) {
    if (int error = lines.Scan(Kind::Number, collected)) return fail(error);
    std::optional<float> number = PlainNumber(collected);
    if (!number) return std::nullopt;
    count = *number;
  }
  auto copy = [&](float count) {
    for (float counter = 1.0f; counter <= count; counter += 1.0f) {
      if (int error = lines.Scan(Kind::Line, collected)) return error;
      out.push_back(collected);
    }
    return 0;
  };
  if (int error = copy(counts[0])) return fail(error);
  std::string edges[2];
  for (std::string& edge : edges) {
    if (int error = lines.Scan(Kind::Field, collected)) return fail(error);
    edge = FieldValue(collected);
  }
  while (in.AtEnd() == 0) {
    if (int error = in.Scan(Kind::Line, collected)) return fail(error);
    const std::size_t fill = collected.size() < 40 ? 40 - collected.size() : 1;
    std::string line =
        edges[0] + " " + collected + std::string(fill, ' ') + edges[1];
    if (line.size() > kMaxText) return fail(5);
    out.push_back(line);
  }
  if (int error = copy(counts[1])) return fail(error);
  result.framed = CrLf(out);
  return result;
}

// The write-back: the framed copy line by line, each line with CR LF.
Framing LineCopy(const std::string& framed) {
  Framing result;
  Model in(framed);
  std::string collected;
  std::vector<std::string> out;
  while (in.AtEnd() == 0) {
    if (int error = in.Scan(Kind::Line, collected)) {
      result.error = error;
      return result;
    }
    out.push_back(collected);
  }
  result.framed = CrLf(out);
  return result;
}

std::string FramedCopyOf(Source& in, const World& world) {
  switch (in.Number(8)) {
    case 1:
    case 7:
      return world.message;  // as the last run left it
    case 2: {
      std::string copy = world.message;
      if (!copy.empty()) copy[in.Number(copy.size())] = PlainByte(in);
      return copy;
    }
    case 3:
      return PlainMessage(in);
    case 4: {
      std::optional<Framing> framing = Frame(world.message, world.plain_border);
      return framing && framing->error == 0 ? framing->framed : world.message;
    }
    case 5:
      return "";
    case 6:
      return RawFile(in);
  }
  return "an older message, framed\r\n";
}

// Noise: a few bytes of the files overwritten or inserted.
void AddNoise(Source& in, World& world, bool& names_noisy) {
  const std::uint8_t count = in.Byte();
  if (count < 200) return;
  constexpr char kBytes[] = {',', '"', '\r', '\n', '\0', '\x1a', ' ', '\t'};
  for (int edit = count % 4 + 1; edit > 0; --edit) {
    const std::size_t which = in.Number(6);
    std::string* file =
        which == 0   ? (world.configuration ? &*world.configuration : nullptr)
        : which == 1 ? (world.border_list ? &*world.border_list : nullptr)
        : which == 2 ? &world.plain_border
        : which == 3 ? &world.second_border
        : which == 4 ? &world.message
                     : &world.framed;
    const std::size_t at = in.Byte() * 16 + in.Number(16);
    const std::uint8_t value = in.Byte();
    const char byte =
        value < 128 ? kBytes[value % 8] : static_cast<char>(in.Byte());
    if (file == nullptr) continue;
    if (which < 2) names_noisy = true;
    const std::size_t position = file->empty() ? 0 : at % (file->size() + 1);
    if (value % 2 == 0 || position == file->size()) {
      file->insert(position, 1, byte);
    } else {
      (*file)[position] = byte;
    }
  }
}

// A name from raw bytes or noise must not lead out of the scratch
// directory, nor to a device of the host: no "..", and no separator where a
// name could begin (at the start of the file, after a comma, a line end or
// a drive's colon, blanks and quotes before it passed over).
bool StaysInside(const std::string& bytes) {
  if (bytes.find("..") != std::string::npos) return false;
  char before = ',';
  for (char c : bytes) {
    if ((c == '\\' || c == '/') &&
        (before == ',' || before == '\r' || before == ':')) {
      return false;
    }
    if (c != ' ' && c != '\t' && c != '\n' && c != '\0' && c != '"') {
      before = c;
    }
  }
  return true;
}

std::optional<World> Generate(const std::uint8_t* data, std::size_t size) {
  Source in(data, size);
  World world;
  std::uint32_t hundredths = in.Byte();
  hundredths = hundredths << 8 | in.Byte();
  hundredths = hundredths << 8 | in.Byte();
  world.time_of_day = static_cast<float>((hundredths % 8640000) / 100.0);
  const std::uint8_t settings = in.Byte();
  constexpr std::size_t kBlocks[] = {3, 512, 4096, 0};
  world.block_size = kBlocks[settings % 4];
  if (world.block_size == 0)
    world.block_size = borderwright::DefaultChannelBlockSize();
  world.lock_held = settings >> 4 == 15;

  bool names_raw = false;
  switch (in.Number(16)) {
    case 15:
      break;
    case 14:
      world.configuration = RawFile(in);
      names_raw = true;
      break;
    default:
      world.configuration = Configuration(in);
  }
  switch (in.Number(16)) {
    case 15:
      break;
    case 14:
      world.border_list = RawFile(in);
      names_raw = true;
      break;
    default:
      world.border_list = BorderList(in);
  }
  world.plain_border = PlainBorder(in);
  world.second_border = PlainBorder(in);
  world.message_in_work = in.Number(8) == 7;
  world.message_place = PlaceOf(in, true);
  world.message = in.Number(8) == 7 ? RawFile(in) : PlainMessage(in);
  world.framed_place = PlaceOf(in, false);
  world.framed = FramedCopyOf(in, world);
  AddNoise(in, world, names_raw);
  // Read last, so that the inputs found before they were added still make
  // the worlds they made.
  world.configuration_kept = KeptOf(in);
  world.border_list_kept = KeptOf(in);
  world.plain_border_kept = KeptOf(in);
  const std::uint8_t placing = in.Byte();
  if (placing >= 200 && world.message_place != Place::NoDirectory) {
    world.directory_place = placing % 2 == 0 || !RootRun()
                                ? DirectoryPlace::OwnLink
                                : DirectoryPlace::ForeignLink;
  }
  const std::uint8_t names = in.Byte();
  if (names >= 200 && world.message_place == Place::Regular)
    world.message_place = Place::SecondName;
  if (names % 64 >= 50 && world.framed_place == Place::Regular)
    world.framed_place = Place::SecondName;
  const std::uint8_t lock = in.Byte();
  if (lock >= 224) {
    const LockPlanted planted[] = {LockPlanted::NobodysFile,
                                   LockPlanted::OwnLink, LockPlanted::Fifo};
    world.lock_planted = planted[lock % 3];
    if (world.lock_planted == LockPlanted::NobodysFile && !RootRun())
      world.lock_planted = LockPlanted::OwnLink;
    world.lock_held = false;
  }
  if (names_raw) {
    for (const auto& file : {world.configuration, world.border_list}) {
      if (file && !StaysInside(*file)) return std::nullopt;
    }
  }
  return world;
}

// ---------------------------------------------------------------------------
// The model of the run.

struct Expected {
  enum class Ending { Unchanged, Changed, Report } ending = Ending::Unchanged;
  std::string shown_border;  // Changed: the name in the outcome text
  int error = 0;             // Report: its number; 0 when any will do
  // The bytes of the message file and the framed copy after the run.
  std::string message;
  std::string framed;
};

struct Opened {
  bool known = true;
  int error = 0;  // 0 when open
  std::string data;
};

// Whether a regular file of the scratch directory holds the bytes.
bool HasBytes(Place place) {
  return place == Place::Regular || place == Place::OwnLink ||
         place == Place::ForeignLink || place == Place::SecondName;
}

// The content, or 75 "Path/File access error" when the run refuses the file.
Opened RefusedOr(bool refused, const std::string& content) {
  Opened opened;
  if (refused) {
    opened.error = 75;
  } else {
    opened.data = content;
  }
  return opened;
}

Opened ReadPlace(Place place, const std::string& content) {
  Opened opened;
  switch (place) {
    case Place::Regular:
    case Place::OwnLink:
      opened.data = content;
      break;
    case Place::Absent:
    case Place::NoDirectory:
    case Place::DanglingLink:
      opened.error = 53;
      break;
    // What the run may not open: refused as such, nothing read.
    case Place::Directory:
    case Place::Fifo:
    case Place::ForeignLink:
      opened.error = 75;
      break;
    case Place::LinkToMessage:
      opened.known = false;  // resolved by the caller
      break;
    // A run as root takes a file with one name only.
    case Place::SecondName:
      return RefusedOr(RootRun(), content);
  }
  return opened;
}

// TOLP.CFG, random.lst or plain.brd as it stands, opened as the run's
// instructions or as a border.
Opened ReadKept(Kept kept, const std::string& content, bool instructions) {
  switch (kept) {
    case Kept::Plain:
    case Kept::OwnLink:
      break;
    case Kept::ForeignLink:
    case Kept::NobodysFifo:
      return RefusedOr(true, content);
    // A run as root obeys only instructions of root's that no one else may
    // write.
    case Kept::NobodysFile:
    case Kept::GroupWritable:
      return RefusedOr(instructions && RootRun(), content);
    // And it takes a file with one name only.
    case Kept::SecondName:
      return RefusedOr(RootRun(), content);
  }
  return RefusedOr(false, content);
}

Opened ReadMessageFile(const World& world) {
  return ReadPlace(world.message_place, world.message);
}

// The message file through the message directory msgs.
Opened ReadMessageInMsgs(const World& world) {
  if (world.directory_place == DirectoryPlace::ForeignLink) {
    Opened opened;
    opened.error = 75;
    return opened;
  }
  return ReadMessageFile(world);
}

Opened OpenForInput(const World& world, const std::string& name) {
  const KnownName* known = FindKnown(name);
  Opened opened;
  if (known == nullptr) {
    opened.known = false;
    return opened;
  }
  switch (known->target) {
    case Target::Configuration:
    case Target::BorderList: {
      const bool configuration = known->target == Target::Configuration;
      const auto& file =
          configuration ? world.configuration : world.border_list;
      if (!file) {
        opened.error = 53;
        return opened;
      }
      // Named as a border, not as instructions.
      return ReadKept(
          configuration ? world.configuration_kept : world.border_list_kept,
          *file, false);
    }
    case Target::Plain:
      return ReadKept(world.plain_border_kept, world.plain_border, false);
    case Target::Second:
      opened.data = world.second_border;
      return opened;
    case Target::FramedCopy:
      if (world.framed_place != Place::LinkToMessage) {
        return ReadPlace(world.framed_place, world.framed);
      }
      // Through the link: the message file, or nothing where it is
      // missing with its directory.
      if (world.message_place == Place::NoDirectory) {
        opened.error = 53;
        return opened;
      }
      return world.message_in_work ? ReadMessageFile(world)
                                   : ReadMessageInMsgs(world);
    case Target::MessageInMsgs:
      if (world.message_place == Place::NoDirectory) {
        opened.error = 76;  // msgs is missing
        return opened;
      }
      if (world.directory_place == DirectoryPlace::ForeignLink) {
        opened.error = 75;  // whatever stands behind it
        return opened;
      }
      if (world.message_in_work) {
        opened.error = 53;
        return opened;
      }
      return ReadMessageInMsgs(world);
    case Target::MessageInWork:
      if (!world.message_in_work || world.message_place == Place::NoDirectory) {
        opened.error = 53;
        return opened;
      }
      return ReadMessageFile(world);
    case Target::StandardInput:
      return opened;  // empty: the run's standard input is /dev/null
    case Target::Refused:
      opened.error = known->error;
      return opened;
  }
  return opened;
}

// Seconds since midnight seed the 24-bit generator, which gives one fraction.
double RandomFraction(float time_of_day) {
  const double widened = time_of_day;
  std::uint64_t bits;
  std::memcpy(&bits, &widened, sizeof bits);
  const std::uint32_t w =
      static_cast<std::uint32_t>((bits >> 48) ^ ((bits >> 32) & 0xFFFF));
  std::uint32_t state = (w & 0xFFFF) << 8;
  state = (state * 16598013u + 12820163u) & 0xFFFFFF;
  return state / 16777216.0;
}

std::optional<Expected> ModelRun(const World& world) {
  Expected expected;
  expected.message = HasBytes(world.message_place) ? world.message : "";
  expected.framed = HasBytes(world.framed_place) ? world.framed : "";
  auto report = [&](int error) {
    expected.ending = Expected::Ending::Report;
    expected.error = error;
    return expected;
  };
  if (world.lock_planted != LockPlanted::None) return report(75);
  if (world.lock_held) return report(70);

  std::string collected;
  if (!world.configuration) return report(53);
  const Opened read_configuration =
      ReadKept(world.configuration_kept, *world.configuration, true);
  if (read_configuration.error != 0) return report(read_configuration.error);
  Model configuration(*world.configuration);
  if (int error = configuration.Scan(Kind::Field, collected))
    return report(error);
  std::string directory = FieldValue(collected);
  if (int error = configuration.Scan(Kind::Field, collected))
    return report(error);
  std::string border_name = FieldValue(collected);

  if (IsRandomKeyword(border_name)) {
    if (!world.border_list) return report(53);
    const Opened read_list =
        ReadKept(world.border_list_kept, *world.border_list, true);
    if (read_list.error != 0) return report(read_list.error);
    Model list(*world.border_list);
    float entries = 0;
    while (list.AtEnd() == 0) {
      if (int error = list.Scan(Kind::Field, collected)) return report(error);
      entries += 1;
    }
    const float pick = static_cast<float>(
        std::floor(RandomFraction(world.time_of_day) * entries) + 1);
    Model again(*world.border_list);
    for (float counter = 1; counter <= pick; counter += 1) {
      if (int error = again.Scan(Kind::Field, collected)) return report(error);
      border_name = FieldValue(collected);
    }
  }
  if (directory.empty() || directory.back() != '\\') directory += '\\';
  const std::string message_name = directory + "auto.msg";

  Opened message = OpenForInput(world, message_name);
  if (!message.known) return std::nullopt;
  if (message.error != 0) return report(message.error);
  Opened framed = OpenForInput(world, "auto.tmp");
  if (!framed.known) return std::nullopt;
  if (framed.error != 0) return report(framed.error);

  Model left(message.data), right(framed.data);
  bool all_equal = true;
  while (left.AtEnd() == 0 && right.AtEnd() == 0) {
    if (int error = left.Scan(Kind::Field, collected)) return report(error);
    const std::string value = FieldValue(collected);
    if (int error = right.Scan(Kind::Field, collected)) return report(error);
    if (value != FieldValue(collected)) all_equal = false;
  }
  if (all_equal) return expected;

  // Changed: the outcome text must fit on the status line.
  if (6 + border_name.size() + 13 >= 79) return report(5);
  expected.shown_border = border_name;
  // Framing the message through a link from the framed copy replaces the
  // message itself; beyond the model.
  if (world.framed_place == Place::LinkToMessage) return std::nullopt;
  if (FindKnown(message_name)->target == Target::StandardInput)
    return std::nullopt;

  Opened border = OpenForInput(world, border_name);
  if (!border.known) return std::nullopt;
  // The header field is read before the border is opened: a header that
  // fails fails first.
  Model header(message.data);
  if (int error = header.Scan(Kind::Field, collected)) return report(error);
  if (border.error != 0) return report(border.error);
  std::optional<Framing> framing = Frame(message.data, border.data);
  if (!framing) return std::nullopt;
  if (framing->error != 0) return report(framing->error);

  expected.framed = framing->framed;
  Framing written = LineCopy(framing->framed);
  if (written.error != 0) return report(written.error);
  expected.message = written.framed;
  expected.ending = Expected::Ending::Changed;
  return expected;
}

// ---------------------------------------------------------------------------
// The scratch directory.

struct Entry {
  char type;         // f regular, l link, d directory, p FIFO, ? other
  std::string data;  // a file's bytes, a link's target
  // Inode and modification time, which tell a file rewritten with the same
  // bytes; none for a directory, whose time the replacements beside its
  // files change.
  std::string identity;
  friend bool operator==(const Entry&, const Entry&) = default;
};
using Snapshot = std::map<std::string, Entry>;

std::string ReadWhole(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return bytes;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
  close(fd);
  return bytes;
}

// The entries of a directory but "." and "..".
std::vector<std::string> EntriesOf(const std::string& path) {
  std::vector<std::string> names;
  DIR* listing = opendir(path.c_str());
  if (listing == nullptr) return names;
  while (struct dirent* item = readdir(listing)) {
    if (std::strcmp(item->d_name, ".") != 0 &&
        std::strcmp(item->d_name, "..") != 0) {
      names.push_back(item->d_name);
    }
  }
  closedir(listing);
  return names;
}

void Walk(const std::string& root, const std::string& relative,
          Snapshot& snapshot) {
  const std::string path = relative.empty() ? root : root + "/" + relative;
  const std::vector<std::string> names = EntriesOf(path);
  for (const std::string& name : names) {
    const std::string child = relative.empty() ? name : relative + "/" + name;
    const std::string full = root + "/" + child;
    struct stat status;
    if (lstat(full.c_str(), &status) != 0) continue;
    Entry entry{'?', "", ""};
    if (!S_ISDIR(status.st_mode)) {
      entry.identity = std::to_string(status.st_ino) + " " +
                       std::to_string(status.st_mtim.tv_sec) + "." +
                       std::to_string(status.st_mtim.tv_nsec);
    }
    if (S_ISREG(status.st_mode)) {
      entry.type = 'f';
      entry.data = ReadWhole(full);
    } else if (S_ISLNK(status.st_mode)) {
      char target[4096];
      ssize_t length = readlink(full.c_str(), target, sizeof target);
      entry.type = 'l';
      entry.data = std::string(target, length > 0 ? length : 0);
    } else if (S_ISDIR(status.st_mode)) {
      entry.type = 'd';
      Walk(root, child, snapshot);
    } else if (S_ISFIFO(status.st_mode)) {
      entry.type = 'p';
    }
    snapshot[child] = entry;
  }
}

Snapshot Take(const std::string& root) {
  Snapshot snapshot;
  Walk(root, "", snapshot);
  return snapshot;
}

void WriteFile(const std::string& path, const std::string& bytes) {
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

void Put(const std::string& root, const std::string& path, Place place,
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
      result = symlink((root + "/" + outside).c_str(), full.c_str());
      if (place == Place::ForeignLink && result == 0) {
        result = lchown(full.c_str(), 65534, 65534);
      }
      bytes_path = outside;
      break;
    case Place::DanglingLink:
      result = symlink((root + "/outside/gone").c_str(), full.c_str());
      break;
    case Place::Directory:
      result = mkdir(full.c_str(), 0755);
      break;
    case Place::LinkToMessage:
      result = symlink((root + "/" + message_path).c_str(), full.c_str());
      break;
    case Place::Fifo:
      result = mkfifo(full.c_str(), 0644);
      break;
    case Place::SecondName:
      WriteFile(root + "/" + outside, content);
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
void PutKept(const std::string& root, const std::string& path, Kept kept,
             const std::string& content, const std::string& outside_name) {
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
      result = chown(full.c_str(), 65534, 65534);
      break;
    case Kept::GroupWritable:
      WriteFile(full, content);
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

Layout Lay(const World& world) {
  Layout layout;
  // A tmpfs, so that the flushes of every replacement cost nothing; a host
  // without one still fuzzes, more slowly.
  char in_memory[] = "/dev/shm/run_fuzz-XXXXXX";
  char on_disk[] = "/tmp/run_fuzz-XXXXXX";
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
  const std::string message_name =
      world.message_in_work ? "work/auto.msg" : "work/msgs/auto.msg";
  layout.message_path =
      world.message_in_work ? "work/auto.msg" : messages + "/auto.msg";
  Put(layout.root, layout.message_path, world.message_place, world.message,
      "message.target", message_name, layout.message_bytes);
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

void RemoveTree(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    const std::vector<std::string> names = EntriesOf(path);
    for (const std::string& name : names) RemoveTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// ---------------------------------------------------------------------------
// The run, and what is checked after it.

std::atomic<long long> run_started_ns{0};

long long Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// A run that does not end is a finding with a message of its own, reported
// before libFuzzer's timeout would.
void Watchdog() {
  for (;;) {
    struct timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    const long long started = run_started_ns.load();
    if (started != 0 && Now() - started > kWatchdogSeconds * 1000000000LL) {
      std::fprintf(stderr,
                   "run_fuzz: the run has not ended after %d seconds: it "
                   "hangs\n",
                   kWatchdogSeconds);
      std::abort();
    }
  }
}

std::set<std::string> OpenDescriptors() {
  std::set<std::string> open;
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) return open;
  const int own = dirfd(listing);
  while (struct dirent* item = readdir(listing)) {
    if (item->d_name[0] == '.' || std::atoi(item->d_name) == own) continue;
    char target[4096];
    ssize_t length =
        readlink((std::string("/proc/self/fd/") + item->d_name).c_str(), target,
                 sizeof target);
    open.insert(std::string(item->d_name) + " " +
                std::string(target, length > 0 ? length : 0));
  }
  closedir(listing);
  return open;
}

std::string Shown(const std::string& bytes) {
  std::string shown;
  for (unsigned char c : bytes.substr(0, 600)) {
    if (c >= 32 && c < 127 && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      shown += escape;
    }
  }
  if (bytes.size() > 600)
    shown += "... (" + std::to_string(bytes.size()) + " bytes)";
  return shown;
}

bool describe = false;

void Describe(const World& world, const std::optional<Expected>& expected) {
  auto file = [](const char* name, const std::optional<std::string>& bytes) {
    if (bytes) {
      std::fprintf(stderr, "  %-12s %s\n", name, Shown(*bytes).c_str());
    } else {
      std::fprintf(stderr, "  %-12s (missing)\n", name);
    }
  };
  std::fprintf(stderr, "run_fuzz input: time of day %.2f, block %zu%s\n",
               world.time_of_day, world.block_size,
               world.lock_held ? ", lock held by another run" : "");
  file((std::string("TOLP.CFG") + KeptName(world.configuration_kept)).c_str(),
       world.configuration);
  file((std::string("random.lst") + KeptName(world.border_list_kept)).c_str(),
       world.border_list);
  file((std::string("plain.brd") + KeptName(world.plain_border_kept)).c_str(),
       world.plain_border);
  const char* directories[] = {"a directory", "own link to a directory",
                               "another user's link to a directory"};
  const char* locks[] = {"none", "another user's", "own link", "FIFO"};
  std::fprintf(stderr, "  msgs: %s; lock file before the run: %s; run as %s\n",
               directories[static_cast<int>(world.directory_place)],
               locks[static_cast<int>(world.lock_planted)],
               RootRun() ? "root" : "an ordinary user");
  file("second.brd", world.second_border);
  std::fprintf(stderr, "  auto.msg in %s: %s\n",
               world.message_in_work ? "work" : "work/msgs",
               PlaceName(world.message_place));
  file("  bytes", world.message);
  std::fprintf(stderr, "  auto.tmp: %s\n", PlaceName(world.framed_place));
  file("  bytes", world.framed);
  if (!expected) {
    std::fprintf(stderr, "model: beyond it, weaker property only\n");
    return;
  }
  const char* endings[] = {"unchanged", "changed", "report"};
  std::fprintf(stderr, "model: %s",
               endings[static_cast<int>(expected->ending)]);
  if (expected->ending == Expected::Ending::Report) {
    std::fprintf(stderr, " %d", expected->error);
  }
  std::fprintf(stderr, "\n");
  file("  auto.msg", expected->message);
  file("  auto.tmp", expected->framed);
}

[[noreturn]] void Finding(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "run_fuzz: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", Shown(detail).c_str());
  std::abort();
}

void Check(bool ok, const char* what, const std::string& detail = "") {
  if (!ok) Finding(what, detail);
}

// How the output ends: the report's text after "\r\n", the outcome, or
// nullopt when it ends otherwise.
struct Ending {
  Expected::Ending kind;
  std::string text;  // the report's text or the border name shown
};

std::optional<Ending> EndingOf(const std::string& output) {
  // CR LF, the text, the middle, XXXX:XXXX, CR LF.
  const std::size_t tail = kReportMiddle.size() + 9 + 2;
  if (output.size() >= tail + 2 && output.ends_with("\r\n")) {
    const std::size_t middle = output.size() - tail;
    const std::string address = output.substr(middle + kReportMiddle.size(), 9);
    bool hex = address[4] == ':';
    for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) {
      hex = hex && std::strchr("0123456789ABCDEF", address[i]) != nullptr;
    }
    const std::size_t start = output.rfind("\r\n", middle);
    if (output.compare(middle, kReportMiddle.size(), kReportMiddle) == 0 &&
        hex && start != std::string::npos && start + 2 < middle) {
      const std::string text = output.substr(start + 2, middle - start - 2);
      if (text.find_first_of("\r\n") == std::string::npos) {
        return Ending{Expected::Ending::Report, text};
      }
    }
  }
  if (output.ends_with(kUnchanged))
    return Ending{Expected::Ending::Unchanged, ""};
  constexpr std::string_view kUsing = "Using ";
  constexpr std::string_view kBorderFile = " border file.";
  if (output.ends_with(kBorderFile)) {
    const std::size_t start = output.rfind(kUsing);
    if (start != std::string::npos) {
      const std::size_t from = start + kUsing.size();
      return Ending{
          Expected::Ending::Changed,
          output.substr(from, output.size() - kBorderFile.size() - from)};
    }
  }
  return std::nullopt;
}

struct Captured {
  int saved_output = -1;
  int saved_input = -1;
  int memory = -1;
};

Captured Capture() {
  Captured captured;
  std::fflush(stdout);
  captured.saved_output = dup(STDOUT_FILENO);
  captured.saved_input = dup(STDIN_FILENO);
  captured.memory = memfd_create("run_fuzz_output", MFD_CLOEXEC);
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (captured.saved_output < 0 || captured.saved_input < 0 ||
      captured.memory < 0 || null < 0) {
    std::perror("run_fuzz: capture");
    std::abort();
  }
  dup2(captured.memory, STDOUT_FILENO);
  dup2(null, STDIN_FILENO);
  close(null);
  return captured;
}

std::string Release(Captured& captured) {
  std::fflush(stdout);
  dup2(captured.saved_output, STDOUT_FILENO);
  dup2(captured.saved_input, STDIN_FILENO);
  close(captured.saved_output);
  close(captured.saved_input);
  std::string output;
  char buffer[65536];
  ssize_t got;
  off_t offset = 0;
  while ((got = pread(captured.memory, buffer, sizeof buffer, offset)) > 0) {
    output.append(buffer, got);
    offset += got;
  }
  close(captured.memory);
  return output;
}

bool ChannelOpen(int channel) {
  try {
    borderwright::AtEnd(channel);
    return true;
  } catch (const borderwright::RunError& error) {
    return error.number() != 52;
  }
}

// Whether the runs' lock file in `directory` can be locked now; a run that
// never got as far as making it, or that refused what stood there, left
// nothing locked.
bool LockFree(const std::string& directory, LockPlanted planted) {
  if (planted != LockPlanted::None) return true;
  const int fd =
      open((directory + "/" + borderwright::host::kLockFileName).c_str(),
           O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// The operator's diagnostic of a report: one line of printable UTF-8 after
// "borderwright: ".
void CheckDiagnostic(const std::string& line);

// Runs as main does; `diagnostic` gets the line the program would write to
// its standard error after a report.
int RunAsTheProgramDoes(const World& world, std::string& diagnostic) {
  using namespace borderwright;
  const ConsoleFlags flags{};
  StartConsole(flags);
  RunProgress progress;
  const auto report = [&](const RunError& error) {
    const int status = ReportRunError(error, flags);
    diagnostic = DiagnosticLine(error, progress);
    return status;
  };
  try {
    return RunSequence({.time_of_day = world.time_of_day,
                        .lock_timeout_ms = kLockTimeoutMs,
                        .root_run = RootRun(),
                        .progress = &progress});
  } catch (const RunError& error) {
    return report(error);
  } catch (const std::bad_alloc&) {
    return report(
        RunError(error::kOutOfMemory, std::source_location::current()));
  }
}

void CheckDiagnostic(const std::string& line) {
  Check(line.starts_with("borderwright: ") && line.size() > 20,
        "the diagnostic does not begin with the program's name", line);
  Check(borderwright::EscapedForLine(line) == line,
        "the diagnostic holds a control byte or a byte that is not UTF-8",
        line);
  // The subject, then at least what happened.
  Check(line.find(": ", 14) != std::string::npos,
        "the diagnostic says nothing after its subject", line);
}

void CheckFiles(const Layout& layout, const std::optional<Expected>& expected,
                const Ending& ending, const Snapshot& before,
                const Snapshot& after) {
  const std::string old_message =
      layout.message_bytes.empty() ? "" : before.at(layout.message_bytes).data;
  const std::string old_framed =
      layout.framed_bytes.empty() ? "" : before.at(layout.framed_bytes).data;
  auto bytes_after = [&](const std::string& path) {
    auto found = after.find(path);
    Check(found != after.end() && found->second.type == 'f',
          "a file of the run is gone or no longer a regular file", path);
    return found->second.data;
  };
  const std::string new_message =
      layout.message_bytes.empty() ? "" : bytes_after(layout.message_bytes);
  const std::string new_framed =
      layout.framed_bytes.empty() ? "" : bytes_after(layout.framed_bytes);

  // Nothing else changed, and nothing was left beside the files but the
  // lock file, which the first run in a directory makes empty.
  const std::string lock =
      std::string("work/") + borderwright::host::kLockFileName;
  for (const auto& [path, entry] : after) {
    if (path == layout.message_bytes || path == layout.framed_bytes) continue;
    if (path == lock && before.count(path) == 0) {
      Check(entry.type == 'f' && entry.data.empty(),
            "the lock file is no empty regular file", path);
      continue;
    }
    auto found = before.find(path);
    Check(found != before.end(), "a file was left in the scratch directory",
          path);
    Check(found->second == entry, "a file the run must not write changed",
          path);
  }
  for (const auto& [path, entry] : before) {
    Check(after.count(path) == 1, "a file of the scratch directory is gone",
          path);
  }

  // An unchanged run writes nothing: not even the same bytes again.
  if (ending.kind == Expected::Ending::Unchanged) {
    for (const std::string& path :
         {layout.message_bytes, layout.framed_bytes}) {
      if (path.empty()) continue;
      Check(before.at(path).identity == after.at(path).identity,
            "an unchanged run rewrote a file", path);
    }
  }
  if (expected) {
    Check(new_message == expected->message, "auto.msg differs from the model",
          new_message);
    Check(new_framed == expected->framed, "auto.tmp differs from the model",
          new_framed);
    return;
  }
  // The weaker property.
  if (ending.kind == Expected::Ending::Unchanged) {
    Check(new_message == old_message, "an unchanged run wrote auto.msg",
          new_message);
    Check(new_framed == old_framed, "an unchanged run wrote auto.tmp",
          new_framed);
    return;
  }
  if (new_message != old_message || ending.kind == Expected::Ending::Changed) {
    const Framing copy = LineCopy(new_framed);
    Check(copy.error == 0 && new_message == copy.framed,
          "auto.msg is neither its old bytes nor the copy of the new auto.tmp",
          new_message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  describe = std::getenv("RUN_FUZZ_DESCRIBE") != nullptr;
  // The model says the root holds no message file; a host where it does
  // keeps that name out of the model.
  struct stat status;
  if (stat("/auto.msg", &status) == 0 || stat("/AUTO.MSG", &status) == 0) {
    std::fprintf(stderr,
                 "run_fuzz: this host has /auto.msg; remove it first\n");
    std::abort();
  }
  std::thread(Watchdog).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::optional<World> generated = Generate(data, size);
  if (!generated) return -1;
  const World& world = *generated;
  const std::optional<Expected> expected = ModelRun(world);
  if (describe) Describe(world, expected);

  const Layout layout = Lay(world);
  const std::string work = layout.root + "/work";
  char previous[4096];
  if (getcwd(previous, sizeof previous) == nullptr ||
      chdir(work.c_str()) != 0) {
    std::perror("run_fuzz: chdir");
    std::abort();
  }
  int other_run = -1;
  if (world.lock_held) {
    other_run = open(borderwright::host::kLockFileName,
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    flock(other_run, LOCK_EX);
  }
  // After the other run made its lock file: the check must not change that
  // either.
  const Snapshot before = Take(layout.root);
  borderwright::SetChannelBlockSize(world.block_size);

  // The check, its standard error kept too.
  Captured check_captured = Capture();
  std::fflush(stderr);
  const int saved_error = dup(STDERR_FILENO);
  const int check_error = memfd_create("run_fuzz_error", MFD_CLOEXEC);
  dup2(check_error, STDERR_FILENO);
  run_started_ns = Now();
  const int check_code = borderwright::RunCheck(world.time_of_day, RootRun());
  run_started_ns = 0;
  dup2(saved_error, STDERR_FILENO);
  close(saved_error);
  const std::string check_output = Release(check_captured);
  std::string check_diagnostic;
  {
    char buffer[4096];
    ssize_t got;
    off_t offset = 0;
    while ((got = pread(check_error, buffer, sizeof buffer, offset)) > 0) {
      check_diagnostic.append(buffer, got);
      offset += got;
    }
    close(check_error);
  }
  Check(Take(layout.root) == before, "the check changed a file");

  Captured captured = Capture();
  const std::set<std::string> descriptors = OpenDescriptors();
  run_started_ns = Now();
  std::string diagnostic;
  const int return_code = RunAsTheProgramDoes(world, diagnostic);
  run_started_ns = 0;
  const std::set<std::string> left_open = OpenDescriptors();
  const std::string output = Release(captured);

  if (other_run >= 0) close(other_run);
  std::vector<int> open_channels;
  for (int channel : {1, 2, 3, 25}) {
    if (ChannelOpen(channel)) open_channels.push_back(channel);
  }
  const bool lock_free = LockFree(".", world.lock_planted);
  // Safety nets for the next input; the checks below say whether they were
  // needed.
  borderwright::CloseAllAfterRunError();
  borderwright::EndConsole();
  if (chdir(previous) != 0) std::abort();
  const Snapshot after = Take(layout.root);
  RemoveTree(layout.root);

  const std::string tail =
      output.substr(output.size() > 200 ? output.size() - 200 : 0);
  if (describe) std::fprintf(stderr, "output ends: %s\n", Shown(tail).c_str());
  Check(open_channels.empty(), "a channel is still open after the run");
  Check(lock_free, "the directory's lock is still held after the run");
  Check(descriptors == left_open, "the run left a descriptor open");
  const std::optional<Ending> ending = EndingOf(output);
  Check(ending.has_value(),
        "the output ends with neither the outcome text nor a report", tail);
  // The exit status tells a failure apart: the reported error's number.
  if (ending->kind == Expected::Ending::Report) {
    Check(return_code >= 5 && return_code <= 76 &&
              borderwright::MessageText(return_code) == ending->text,
          "the exit status is not the number of the reported error",
          std::to_string(return_code));
    CheckDiagnostic(diagnostic);
  } else {
    Check(return_code == 0, "a normal end returned an exit status other than 0",
          std::to_string(return_code));
  }
  if (expected) {
    Check(ending->kind == expected->ending,
          "the run ended otherwise than the model", tail);
    if (expected->ending == Expected::Ending::Changed) {
      Check(ending->text == expected->shown_border,
            "the outcome names another border", ending->text);
    }
    if (expected->ending == Expected::Ending::Report && expected->error != 0) {
      Check(ending->text == ErrorText(expected->error),
            "the report differs from the model", ending->text);
    }
  }
  CheckFiles(layout, expected, *ending, before, after);

  // The check ended as the run did.
  Check(check_code == return_code,
        "the check's exit status differs from the run's",
        std::to_string(check_code) + " " + std::to_string(return_code));
  if (ending->kind == Expected::Ending::Report) {
    const std::size_t opening = output.rfind("\r\n", output.size() - 3);
    const std::string report =
        output.substr(opening + 2, output.size() - opening - 4);
    Check(check_output.ends_with(report + "\n"),
          "the check's report differs from the run's", check_output);
    // Only the words for another run's lock differ: a check does not wait.
    if (!world.lock_held) {
      Check(check_diagnostic == diagnostic + "\n",
            "the check's diagnostic differs from the run's", check_diagnostic);
    }
  } else {
    Check(check_diagnostic.empty(),
          "a check that ended normally wrote a "
          "diagnostic",
          check_diagnostic);
    Check(
        check_output.find(ending->kind == Expected::Ending::Changed
                              ? "\nmessage: changed\n"
                              : "\nmessage: unchanged\n") != std::string::npos,
        "the check found otherwise than the run", check_output);
  }
  return 0;
}
