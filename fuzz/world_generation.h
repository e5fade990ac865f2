#pragma once

// The world one fuzz input makes: the files of a working directory as the
// input spells them, and the names the model knows among them.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan_model.h"
#include "textfile/channel.h"

namespace run_fuzz {

using scan_model::FieldValue;
using scan_model::Kind;
using scan_model::Model;

constexpr std::size_t kMaxText = 32767;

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

inline const std::vector<KnownName>& KnownNames() {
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

inline const KnownName* FindKnown(const std::string& name) {
  for (const KnownName& known : KnownNames()) {
    if (known.name == name) return &known;
  }
  return nullptr;
}

// What the generator writes as message directories and border names.
inline const std::vector<std::string> kDirectories = {
    "msgs", "msgs\\", "MSGS",    "msgs/",  ".\\msgs", "C:msgs",
    ".",    "",       "nothere", "D:msgs", "KYBD:",
};
inline const std::vector<std::string> kBorderNames = {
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

inline bool IsRandomKeyword(const std::string& name) {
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

inline const char* PlaceName(Place place) {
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

inline const char* KeptName(Kept kept) {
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
inline bool RootRun() { return geteuid() == 0; }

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

inline char PlainByte(Source& in) {
  return kPlainBytes[in.Number(kPlainBytes.size())];
}

// Mostly short lines; now and then one at the length limits of a text, made
// of a short pattern repeated.
inline std::string PlainLine(Source& in) {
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

inline std::string CrLf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

inline std::string RawFile(Source& in) {
  std::size_t length = in.Byte();
  length = length * 4 + in.Number(4);
  return in.Bytes(length);
}

inline std::string PlainMessage(Source& in) {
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

inline std::string PlainBorder(Source& in) {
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

inline std::string Configuration(Source& in) {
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

inline std::string BorderList(Source& in) {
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

inline Place PlaceOf(Source& in, bool message) {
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

inline Kept KeptOf(Source& in) {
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

inline std::optional<float> PlainNumber(const std::string& collected) {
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

inline std::optional<Framing> Frame(const std::string& message,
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
inline Framing LineCopy(const std::string& framed) {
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

inline std::string FramedCopyOf(Source& in, const World& world) {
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
inline void AddNoise(Source& in, World& world, bool& names_noisy) {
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
inline bool StaysInside(const std::string& bytes) {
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

inline std::optional<World> Generate(const std::uint8_t* data,
                                     std::size_t size) {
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
  // TOLP.CFG or random.lst: now and then missing or raw bytes.
  const auto missing_raw_or =
      [&](std::string (*well_formed)(Source&)) -> std::optional<std::string> {
    switch (in.Number(16)) {
      case 15:
        return std::nullopt;
      case 14:
        names_raw = true;
        return RawFile(in);
      default:
        return well_formed(in);
    }
  };
  world.configuration = missing_raw_or(Configuration);
  world.border_list = missing_raw_or(BorderList);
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

}  // namespace run_fuzz
