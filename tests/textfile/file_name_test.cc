// Covers: src/textfile/file_name.cc, src/textfile/channel_table.cc,
//   src/host/name_walk.cc

// Names: the checks and the shaping on their own, against a given working
// directory, and the lookup of the shaped names on a real file system.

#include "textfile/file_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/channel_fixture.h"
#include "support/temp_dir.h"
#include "textfile/channel_table.h"
#include "textfile/field_reader.h"

namespace borderwright {
namespace {

using testing::ExpectRunError;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::WriteBytes;

const std::source_location kHere = std::source_location::current();

TEST(ResolveFileNameTest, Names) {
  struct Case {
    const char* name;
    const char* full_name = "";  // when it resolves to a file
    int error = 0;
  };
  const Case cases[] = {
      {.name = "border1.txt", .full_name = "C:\\BBS\\BORDER1.TXT"},
      {.name = "..\\x.txt", .full_name = "C:\\X.TXT"},
      {.name = "longborder", .full_name = "C:\\BBS\\LONGBORD.ER"},
      {.name = "longborder.txt", .error = 64},
      {.name = "a.b.c", .error = 64},
      {.name = "a+b", .error = 64},
      {.name = "", .error = 52},
      {.name = "LPT1",
       .full_name = "C:\\BBS\\LPT1"},  // a device only with its colon
      {.name = "abcdefghijklmn", .full_name = "C:\\BBS\\ABCDEFGH.IJK"},
      {.name = "abc.defgh", .full_name = "C:\\BBS\\ABC.DEF"},
      {.name = "c:\\dir/x.txt",
       .full_name = "C:\\DIR/X.TXT"},  // separators kept
      {.name = "C:x", .full_name = "C:\\BBS\\X"},
      {.name = "a\\.\\b", .full_name = "C:\\BBS\\A\\B"},
      {.name = "a\\..\\b", .full_name = "C:\\BBS\\B"},
      {.name = "..\\..\\x", .error = 64},  // above the root
      {.name = "\\..", .error = 64},
      {.name = "d:x", .error = 68},
      {.name = "D:\\x", .error = 68},
      {.name = "x*.txt", .error = 64},
      {.name = "x?", .error = 64},
      {.name = "*\\x",
       .full_name = "C:\\BBS\\*\\X"},  // wildcards only count last
      {.name = ".hidden", .error = 64},
      {.name = "..x", .error = 64},
      {.name = "...", .error = 64},
      {.name = "ab:c", .error = 64},
      {.name = "a;b", .error = 64},
      {.name = "a\tb", .error = 64},
      {.name = "a|b", .error = 64},
      {.name = "a[1]", .error = 64},
      {.name = "a b", .full_name = "C:\\BBS\\A B"},
      {.name = "\xe9t\xe9",
       .full_name = "C:\\BBS\\\xe9T\xe9"},  // only a to z change
  };
  for (const Case& row : cases) {
    try {
      ResolvedName resolved = ResolveFileName(row.name, "/BBS", kHere);
      EXPECT_EQ(row.error, 0)
          << row.name << " resolved to " << resolved.full_name;
      EXPECT_EQ(resolved.device, Device::None) << row.name;
      EXPECT_EQ(resolved.full_name, row.full_name) << row.name;
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), row.error) << row.name;
    }
  }
}

TEST(ResolveFileNameTest, LengthCountsOnlyTheNamesOwnPart) {
  // Ten 12-character components and their separators: "C:" and 130 more.
  std::string name;
  for (int i = 0; i < 10; ++i) name += "\\ABCDEFGH.ABC";
  ExpectRunError(
      64, [&] { ResolveFileName(name, "/", kHere); }, "130 + 2");
  ExpectRunError(
      64,
      [&] { ResolveFileName(name.substr(0, 117) + "\\ABCDEFG.A", "/", kHere); },
      "127 + 2");
  name.resize(name.size() - 4);  // "C:" and 126 more
  EXPECT_EQ(ResolveFileName(name, "/", kHere).full_name.size(), 128u);

  // A relative name is accepted whatever the working directory is.
  const std::string deep = "/" + std::string(200, 'd') + "/more.dotted.name";
  const std::string relative = name.substr(1);
  ResolvedName resolved = ResolveFileName(relative, deep, kHere);
  EXPECT_FALSE(resolved.on_host.from_root);
  EXPECT_EQ(resolved.on_host.climbed, 0u);
  EXPECT_EQ(resolved.on_host.start_path, deep);
  EXPECT_EQ(resolved.on_host.components.size(), 10u);
  // A climb out of the working directory is walked up from it, never down
  // its path from the root; the path only tells the operator where it is.
  const ResolvedName up = ResolveFileName("..\\x", deep, kHere);
  EXPECT_EQ(up.on_host.climbed, 1u);
  EXPECT_EQ(up.on_host.start_path, "/" + std::string(200, 'd'));
  const ResolvedName top = ResolveFileName("..\\..\\x", deep, kHere);
  EXPECT_EQ(top.on_host.climbed, 2u);
  EXPECT_EQ(top.on_host.start_path, "/");
}

TEST(ResolveFileNameTest, Devices) {
  struct Case {
    const char* name;
    Device device;
    const char* options;
  } cases[] = {
      {"kybd:x", Device::Kybd, "x"},
      {"SCRN:", Device::Scrn, ""},
      {"Cons:", Device::Cons, ""},
      {"com1:9600,n,8,1", Device::Com1, "9600,n,8,1"},
      {"lpt3:", Device::Lpt3, ""},
      {"pipe:", Device::Pipe, ""},
  };
  for (const Case& row : cases) {
    ResolvedName resolved = ResolveFileName(row.name, "/BBS", kHere);
    EXPECT_EQ(resolved.device, row.device) << row.name;
    EXPECT_EQ(resolved.device_options, row.options) << row.name;
  }
}

class NameLookupTest : public testing::ChannelTest {};

// Which host file a name reaches, among files whose content is their own
// host name.
std::string Reached(const std::string& name) {
  OpenChannel(name, 1, OpenMode::Input);
  std::string content = ReadLine(1);
  CloseChannel(1);
  return content;
}

TEST_F(NameLookupTest, ThreeTries) {
  struct Case {
    const char* name;
    std::vector<std::string> host_files;
    const char* reaches;
  } cases[] = {
      {"longborder", {"longborder", "LONGBORD.ER"}, "longborder"},
      {"longborder", {"LONGBORD.ER", "LongBorder"}, "LongBorder"},
      {"longborder", {"LONGBORD.ER"}, "LONGBORD.ER"},
      {"longborder", {"longbord.er"}, "longbord.er"},
      {"Border1.txt",
       {"border1.TXT", "BORDER1.TXT", "border1.txt"},
       "BORDER1.TXT"},
      {"sub\\inner.txt", {"SUB/Inner.Txt"}, "SUB/Inner.Txt"},
      {"..\\up.txt", {"UP.TXT"}, "UP.TXT"},
  };
  for (const Case& row : cases) {
    std::filesystem::create_directory("work");
    std::filesystem::current_path("work");
    for (const std::string& file : row.host_files) {
      const std::string path = file.rfind("UP", 0) == 0 ? "../" + file : file;
      WriteBytes(path, file + "\r\n");
    }
    try {
      EXPECT_EQ(Reached(row.name), row.reaches) << row.name;
    } catch (const RunError& error) {
      ADD_FAILURE() << row.name << ": run-time error " << error.number();
    }
    std::filesystem::current_path(dir_.path());
    std::filesystem::remove_all("work");
    std::filesystem::remove("UP.TXT");
  }
}

TEST_F(NameLookupTest, OutputCreatesTheNameAsWritten) {
  OpenChannel("NewFile.Txt", 1, OpenMode::Output);
  WriteLine(1, "new");
  CloseAll();
  EXPECT_EQ(ReadBytes("NewFile.Txt"), "new\r\n");

  // An existing file found by its shaped name is the one written.
  WriteBytes("LONGBORD.ER", "old\r\n");
  OpenChannel("longborder", 1, OpenMode::Output);
  WriteLine(1, "framed");
  CloseAll();
  EXPECT_EQ(ReadBytes("LONGBORD.ER"), "framed\r\n");
  EXPECT_FALSE(std::filesystem::exists("longborder"));
}

TEST_F(NameLookupTest, DeepWorkingDirectory) {
  // Long, dotted, lower-case components, far more than 128 characters in all.
  std::filesystem::path deep = dir_.path();
  for (int i = 0; i < 6; ++i) {
    deep /= "a.very.long.directory.name.with.dots." + std::to_string(i);
  }
  std::filesystem::create_directories(deep);
  WriteBytes(deep / "border1.txt", "deep\r\n");
  WriteBytes(deep.parent_path() / "X.TXT", "up\r\n");
  std::filesystem::current_path(deep);

  EXPECT_EQ(Reached("border1.txt"), "deep");
  EXPECT_EQ(Reached("BORDER1.TXT"), "deep");
  EXPECT_EQ(Reached("..\\x.txt"), "up");
  OpenChannel("auto.tmp", 2, OpenMode::Output);
  WriteLine(2, "written");
  CloseAll();
  EXPECT_EQ(ReadBytes(deep / "auto.tmp"), "written\r\n");
  std::filesystem::current_path(dir_.path());
}

TEST_F(NameLookupTest, WorkingDirectoryDeeperThanTheHostsLongestPath) {
  // 25 levels of 200 characters: more than the host lets a path from the
  // root be, so the working directory is entered one level at a time.
  const std::string level(200, 'd');
  for (int i = 0; i < 25; ++i) {
    std::filesystem::create_directory(level);
    std::filesystem::current_path(level);
  }
  WriteBytes("border1.txt", "deep\r\n");
  WriteBytes("../X.TXT", "up\r\n");
  try {
    EXPECT_EQ(Reached("BORDER1.TXT"), "deep");
    EXPECT_EQ(Reached("..\\x.txt"), "up");
    OpenChannel("auto.tmp", 2, OpenMode::Output);
    WriteLine(2, "written");
    CloseAll();
    EXPECT_EQ(ReadBytes("auto.tmp"), "written\r\n");
  } catch (const RunError& error) {
    ADD_FAILURE() << "run-time error " << error.number();
  }
  CloseAllAfterRunError();
  // Removed level by level too: no path from the root reaches the bottom.
  for (int i = 0; i < 25; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      std::filesystem::remove(entry.path());
    }
    std::filesystem::current_path("..");
    std::filesystem::remove(level);
  }
}

}  // namespace
}  // namespace borderwright
