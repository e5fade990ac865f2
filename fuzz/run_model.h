#pragma once

// The model of a run, written from the file syntax alone: what a world
// makes the run end with, the report it gives and the bytes it leaves in
// auto.msg and auto.tmp, or nothing when the world is beyond it.

#include <cmath>
#include <optional>
#include <string>

#include "world_generation.h"

namespace run_fuzz {

// The texts of the reports the model predicts, written out here rather than
// taken from the program's table.
inline std::string ErrorText(int number) {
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
inline bool HasBytes(Place place) {
  return place == Place::Regular || place == Place::OwnLink ||
         place == Place::ForeignLink || place == Place::SecondName;
}

// The content, or 75 "Path/File access error" when the run refuses the file.
inline Opened RefusedOr(bool refused, const std::string& content) {
  Opened opened;
  if (refused) {
    opened.error = 75;
  } else {
    opened.data = content;
  }
  return opened;
}

inline Opened ReadPlace(Place place, const std::string& content) {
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
inline Opened ReadKept(Kept kept, const std::string& content,
                       bool instructions) {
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

inline Opened ReadMessageFile(const World& world) {
  return ReadPlace(world.message_place, world.message);
}

// The message file through the message directory msgs.
inline Opened ReadMessageInMsgs(const World& world) {
  if (world.directory_place == DirectoryPlace::ForeignLink) {
    Opened opened;
    opened.error = 75;
    return opened;
  }
  return ReadMessageFile(world);
}

inline Opened OpenForInput(const World& world, const std::string& name) {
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
inline double RandomFraction(float time_of_day) {
  const double widened = time_of_day;
  std::uint64_t bits;
  std::memcpy(&bits, &widened, sizeof bits);
  const std::uint32_t w =
      static_cast<std::uint32_t>((bits >> 48) ^ ((bits >> 32) & 0xFFFF));
  std::uint32_t state = (w & 0xFFFF) << 8;
  state = (state * 16598013u + 12820163u) & 0xFFFFFF;
  return state / 16777216.0;
}

inline std::optional<Expected> ModelRun(const World& world) {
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

}  // namespace run_fuzz
