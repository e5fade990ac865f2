/*
 * Converts between a border drawn in UTF-8 and the lines of a border file, one code page 437 byte
 * for each drawn character. MakeBorder decodes the drawing into lines of DrawnCharacter, finds the
 * one message marker, cuts the edges out of that line and sorts the others into top and bottom;
 * the first step that refuses ends it, and warnings come once all have passed. BorderFileLines
 * lays the result out in the order ReadBorder takes it back, and DrawingOf prints it as a drawing.
 * Indexes count from 0 inside, while places told to the operator count from 1.
 */
#include "run/border_drawing.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/glyphs.h"
#include "run/frame_message.h"
#include "textfile/channel_table.h"
#include "textfile/field_reader.h"
#include "textfile/utf8_look.h"

namespace borderwright {

namespace {

constexpr char32_t kByteOrderMark = 0xFEFF;
constexpr char32_t kNoBreakSpace = 0xA0;
constexpr char32_t kTab = 0x09;

// The bytes a border can hold as a glyph but that mean more than one
// somewhere: a read of the border file takes the first three for the end
// of a line or of the file; a terminal that gets the framed message as
// bytes acts on the others.
struct ByteMeaning {
  std::uint8_t byte;
  std::string_view name;
  std::string_view meaning;
};
constexpr std::array<ByteMeaning, 3> kBytesThatEndALine = {{
    {10, "LF", "takes for a line end"},
    {13, "CR", "takes for a line end"},
    {26, "Ctrl-Z", "takes for the end of the file"},
}};
constexpr std::array<ByteMeaning, 6> kBytesATerminalActsOn = {{
    {7, "BEL", "rings"},
    {8, "BS", "moves back"},
    {9, "TAB", "jumps to a tab stop"},
    {11, "VT", "moves down"},
    {12, "FF", "moves down or clears the screen"},
    {27, "ESC", "starts a control sequence"},
}};

template <std::size_t N>
const ByteMeaning* MeaningOf(const std::array<ByteMeaning, N>& meanings,
                             std::uint8_t byte) {
  for (const ByteMeaning& meaning : meanings) {
    if (meaning.byte == byte) return &meaning;
  }
  return nullptr;
}

// One character of a drawing and the byte it becomes.
struct DrawnCharacter {
  // Stays U+00A0 for a no-break space, though its byte is a blank's; tests for a blank therefore
  // go by `byte`.
  char32_t code_point;
  // A view into the drawing's bytes, or of a literal blank for a no-break space, so the drawing
  // must outlive the decoded lines.
  std::string_view text;
  std::uint8_t byte;
};
using DrawnLine = std::vector<DrawnCharacter>;

std::string Place(std::size_t line, std::size_t column) {
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// "U+2605 ★": the code point, and the character itself unless it is a
// control, which a terminal would act on.
std::string CharacterName(char32_t code_point, std::string_view text) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code_point));
  const bool control =
      code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
  return control ? std::string(hex)
                 : std::string(hex) + " " + std::string(text);
}

// Puts together the bits of one whole, already measured UTF-8 sequence; it checks nothing itself.
// The shift leaves the lead byte's own bits: 0x0F for three bytes. For ★, E2 98 85, that gives 2,
// then 2 << 6 | 0x18 = 0x98, then 0x98 << 6 | 0x05 = 0x2605.
char32_t CodePointOf(std::string_view sequence) {
  const auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(sequence[i]));
  };
  if (sequence.size() == 1) return byte(0);
  char32_t code_point = byte(0) & (0x7F >> sequence.size());
  for (std::size_t i = 1; i < sequence.size(); ++i) {
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  return code_point;
}

// Why the character at `column` cannot be in a border file; nothing when
// it can, with `character` set.
std::optional<std::string> CharacterRefusal(char32_t code_point,
                                            std::string_view text,
                                            std::size_t line,
                                            std::size_t column,
                                            DrawnCharacter& character) {
  const std::string place = Place(line, column);
  // Tested on the code point, before the lookup: the glyph that stands for byte 9 is another
  // character, which passes here and brings a warning from WarnOfTerminalBytes.
  if (code_point == kTab) {
    return place +
           ": a tab, whose width depends on the editor, so the frame may not "
           "stand as drawn; put blanks in its place";
  }
  // Looked up as a plain blank, so that it becomes byte 32 and not byte 255, code page 437's own
  // no-break space.
  if (code_point == kNoBreakSpace) text = " ";
  const std::optional<std::uint8_t> byte = Cp437Byte(text);
  const std::string name = CharacterName(code_point, text);
  if (!byte) {
    return place + ": " + name +
           " is no character of code page 437, so no border file can hold "
           "it; draw one that is (borderwright-border --glyphs shows them)";
  }
  if (const ByteMeaning* meaning = MeaningOf(kBytesThatEndALine, *byte)) {
    return place + ": " + name + " is byte " + std::to_string(*byte) + " (" +
           std::string(meaning->name) + ") of code page 437, which a read " +
           "of the border file " + std::string(meaning->meaning) +
           "; draw another character";
  }
  character = {code_point, text, *byte};
  return std::nullopt;
}

std::string NotUtf8(std::string_view rest, std::size_t line,
                    std::size_t column) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X",
                static_cast<unsigned>(static_cast<unsigned char>(rest[0])));
  return Place(line, column) + ": the byte " + hex +
         " starts no UTF-8 character; save the drawing as UTF-8";
}

// The characters of one line of the drawing, each with its byte.
std::optional<std::string> DecodeLine(std::string_view text, std::size_t line,
                                      DrawnLine& characters) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Counted in characters stored, not bytes: in ╔═ the second has column 2 though it starts at
    // byte offset 3. A passed-over byte-order mark is not stored and so takes no column.
    const std::size_t column = characters.size() + 1;
    const std::string_view rest = text.substr(at);
    const std::size_t length = static_cast<unsigned char>(rest[0]) < 0x80
                                   ? 1
                                   : Utf8SequenceLength(rest);
    if (length == 0) return NotUtf8(rest, line, column);
    const std::string_view sequence = rest.substr(0, length);
    const char32_t code_point = CodePointOf(sequence);
    // Advanced before the test below, where `at == length` then means the first character of the
    // line; a mark anywhere else goes on to CharacterRefusal.
    at += length;
    // An editor that marks its UTF-8 puts the mark first; it is no
    // character of the drawing.
    if (code_point == kByteOrderMark && line == 1 && at == length) continue;
    DrawnCharacter character{};
    if (auto refusal =
            CharacterRefusal(code_point, sequence, line, column, character)) {
      return refusal;
    }
    characters.push_back(character);
  }
  return std::nullopt;
}

// Every line of the drawing: LF or CR LF ends one; what follows the last
// line end is a line unless it is empty.
std::optional<std::string> DecodeDrawing(std::string_view drawing,
                                         std::vector<DrawnLine>& lines) {
  // An empty drawing gives no lines, which FindMessageLine then refuses. A line end at the very
  // end adds no empty line, but an empty line in the middle is kept.
  std::size_t at = 0;
  while (at < drawing.size()) {
    std::size_t end = drawing.find('\n', at);
    if (end == std::string_view::npos) end = drawing.size();
    std::string_view text = drawing.substr(at, end - at);
    if (end < drawing.size() && text.ends_with('\r')) text.remove_suffix(1);
    at = end + 1;
    lines.emplace_back();
    if (auto refusal = DecodeLine(text, lines.size(), lines.back())) {
      return refusal;
    }
  }
  return std::nullopt;
}

// Where the marker starts in `line`, from `from` on.
std::optional<std::size_t> FindMarker(const DrawnLine& line, std::size_t from) {
  for (std::size_t start = from; start + kMessageMarker.size() <= line.size();
       ++start) {
    std::size_t i = 0;
    while (i < kMessageMarker.size() &&
           line[start + i].code_point ==
               static_cast<char32_t>(kMessageMarker[i])) {
      ++i;
    }
    if (i == kMessageMarker.size()) return start;
  }
  return std::nullopt;
}

struct MarkerSpot {
  std::size_t line = 0;    // an index into the drawing's lines
  std::size_t column = 0;  // an index into the line
};

// The one marker of the drawing.
std::optional<std::string> FindMessageLine(const std::vector<DrawnLine>& lines,
                                           MarkerSpot& spot) {
  std::optional<MarkerSpot> found;
  for (std::size_t line = 0; line < lines.size(); ++line) {
    std::optional<std::size_t> column = FindMarker(lines[line], 0);
    // Goes on from one past the last find, and through the remaining lines, so that a second
    // marker is found on the same line as well as on a later one.
    for (; column; column = FindMarker(lines[line], *column + 1)) {
      if (found) {
        return Place(line + 1, *column + 1) + ": a second " +
               std::string(kMessageMarker) + " (the first is on line " +
               std::to_string(found->line + 1) +
               "): a border frames one message line; keep one";
      }
      found = MarkerSpot{line, *column};
    }
  }
  if (!found) {
    return "has no message line: draw the frame around one line that holds " +
           std::string(kMessageMarker) + " where the message starts";
  }
  spot = *found;
  return std::nullopt;
}

// Takes the characters from `from` up to but not including `to`, cut at the line's end. A range
// that starts past the end gives no bytes, which is how a message line without a right edge gets
// an empty one.
Text BytesOf(const DrawnLine& line, std::size_t from, std::size_t to) {
  Text bytes;
  for (std::size_t i = from; i < to && i < line.size(); ++i) {
    bytes += static_cast<char>(line[i].byte);
  }
  return bytes;
}

// Why an edge the message line gives cannot stand in a border file.
std::optional<std::string> EdgeRefusal(const Text& edge, std::string_view side,
                                       std::size_t line, std::size_t first) {
  // The edges are written as fields and the other lines whole, so the quote is looked for in the
  // edges alone. `first` is the edge's index in the line: with 42, a quote as its first byte is
  // told as column 43.
  const std::size_t quote = edge.find('"');
  if (quote == Text::npos) return std::nullopt;
  return Place(line, first + quote + 1) + ": the " + std::string(side) +
         " edge holds a double quote, which an edge of a border file cannot "
         "hold (a quoted edge ends at it); draw another character";
}

// The edges, from the message line laid out as a framed body line is.
std::optional<std::string> SplitMessageLine(const DrawnLine& line,
                                            const MarkerSpot& spot,
                                            BorderLines& border) {
  const std::size_t number = spot.line + 1;
  const std::size_t marker = spot.column;
  // For ║ {message} the marker is at index 2: the message fills columns 3 to 42, the left edge is
  // index 0 alone and the right edge starts at index 42, column 43.
  const std::size_t field_end = marker + kBodyWidth;
  // The test for 0 comes first, as there is then no character before the marker to look at. A
  // marker at index 1 after a blank passes and gives an empty left edge.
  if (marker == 0 || line[marker - 1].byte != ' ') {
    return Place(number, marker + 1) + ": " + std::string(kMessageMarker) +
           " has no blank before it: a run puts one blank between the left "
           "edge and the message; put one there";
  }
  for (std::size_t i = marker + kMessageMarker.size();
       i < field_end && i < line.size(); ++i) {
    if (line[i].byte == ' ') continue;
    return Place(number, i + 1) + ": " +
           CharacterName(line[i].code_point, line[i].text) +
           " stands in the 40 columns the message fills (columns " +
           std::to_string(marker + 1) + " to " + std::to_string(field_end) +
           "), where only blanks may follow " + std::string(kMessageMarker) +
           "; the right edge starts at column " + std::to_string(field_end + 1);
  }
  border.left_edge = BytesOf(line, 0, marker - 1);
  border.right_edge = BytesOf(line, field_end, line.size());
  if (auto refusal = EdgeRefusal(border.left_edge, "left", number, 0)) {
    return refusal;
  }
  return EdgeRefusal(border.right_edge, "right", number, field_end);
}

// The width of a framed body line: the edges, the blank and the 40 columns.
std::size_t BodyWidth(const BorderLines& border) {
  // Sizes in bytes are widths here, each character being one byte. With ║ on both sides this is 1
  // + 1 + 40 + 1 = 43.
  return border.left_edge.size() + 1 + kBodyWidth + border.right_edge.size();
}

void WarnOfWidths(const std::vector<DrawnLine>& lines, std::size_t message,
                  std::size_t body_width, std::vector<std::string>& warnings) {
  for (std::size_t line = 0; line < lines.size(); ++line) {
    // The message line is left out because it sets the width: drawn without trailing blanks and a
    // right edge, it is shorter than the framed line it stands for. An empty line is warned of
    // too, as 0 characters wide.
    if (line == message || lines[line].size() == body_width) continue;
    warnings.push_back(
        "line " + std::to_string(line + 1) + " is " +
        std::to_string(lines[line].size()) + " characters wide, a framed " +
        "body line " + std::to_string(body_width) +
        " (the message line's edges and its 40 columns), so the frame does "
        "not line up");
  }
}

void WarnOfTerminalBytes(const std::vector<DrawnLine>& lines,
                         std::vector<std::string>& warnings) {
  for (const ByteMeaning& meaning : kBytesATerminalActsOn) {
    std::size_t count = 0;
    std::string first;
    for (std::size_t line = 0; line < lines.size(); ++line) {
      for (std::size_t column = 0; column < lines[line].size(); ++column) {
        const DrawnCharacter& character = lines[line][column];
        if (character.byte != meaning.byte) continue;
        // Each kind of byte gets one warning, with the first place it is found; three BEL glyphs
        // give that place and "and 2 more".
        if (count++ == 0) {
          first = Place(line + 1, column + 1) + ": " +
                  CharacterName(character.code_point, character.text);
        }
      }
    }
    if (count == 0) continue;
    warnings.push_back(
        first +
        (count > 1 ? " (and " + std::to_string(count - 1) + " more)" : "") +
        " is byte " + std::to_string(meaning.byte) + " (" +
        std::string(meaning.name) + ") of code page 437, which a terminal " +
        "that gets the framed message as bytes (a run's output redirected "
        "to it, cat auto.msg) acts on: it " +
        std::string(meaning.meaning) +
        "; the console and borderwright-view show it as drawn");
  }
}

bool NeedsQuotes(const Text& edge) {
  // The reads drop blanks (and a leading byte 9) around a field that is
  // not quoted, and end it at a comma.
  if (edge.empty()) return false;
  return edge.front() == ' ' || edge.front() == '\t' || edge.back() == ' ' ||
         edge.find(',') != Text::npos;
}

// Quotes are added with no escape for one inside, so this counts on EdgeRefusal having kept double
// quotes out.
Text EdgeField(const Text& edge) {
  return NeedsQuotes(edge) ? "\"" + edge + "\"" : edge;
}

// A count of 2.5 reads 2 lines, as the counter 3 is past it; 0 or less reads none.
void ReadBlock(int channel, float count, std::vector<Text>& lines) {
  // As a framing counts the lines it copies.
  for (float counter = 1.0f; counter <= count; counter += 1.0f) {
    lines.push_back(ReadLine(channel));
  }
}

}  // namespace

// Each step needs the one before: the marker is sought in decoded lines, and `spot` is set when it
// is found. After a refusal the border may already hold edges, so the caller must look at
// `refusal` first.
MadeBorder MakeBorder(std::string_view drawing) {
  MadeBorder made;
  std::vector<DrawnLine> lines;
  MarkerSpot spot;
  if (auto refusal = DecodeDrawing(drawing, lines)) {
    made.refusal = refusal;
  } else if (auto no_message = FindMessageLine(lines, spot)) {
    made.refusal = no_message;
  } else if (auto bad_line =
                 SplitMessageLine(lines[spot.line], spot, made.border)) {
    made.refusal = bad_line;
  }
  if (made.refusal) return made;
  for (std::size_t line = 0; line < lines.size(); ++line) {
    if (line == spot.line) continue;
    const Text bytes = BytesOf(lines[line], 0, lines[line].size());
    (line < spot.line ? made.border.top : made.border.bottom).push_back(bytes);
  }
  WarnOfWidths(lines, spot.line, BodyWidth(made.border), made.warnings);
  WarnOfTerminalBytes(lines, made.warnings);
  return made;
}

// The counts come first, since ReadBorder must know how many lines to take before the edges and
// after them. A one-line top and bottom around ║ give 1,1, then the top, ║,║ and the bottom.
std::vector<Text> BorderFileLines(const BorderLines& border) {
  std::vector<Text> lines;
  lines.push_back(std::to_string(border.top.size()) + "," +
                  std::to_string(border.bottom.size()));
  lines.insert(lines.end(), border.top.begin(), border.top.end());
  lines.push_back(EdgeField(border.left_edge) + "," +
                  EdgeField(border.right_edge));
  lines.insert(lines.end(), border.bottom.begin(), border.bottom.end());
  return lines;
}

std::string DrawingOf(const BorderLines& border) {
  std::string drawing;
  for (const Text& line : border.top) {
    AppendCp437Glyphs(line, drawing);
    drawing += '\n';
  }
  AppendCp437Glyphs(border.left_edge, drawing);
  drawing += ' ';
  drawing += kMessageMarker;
  // The marker stands in the message's 40 columns, so 31 blanks after its 9 characters bring the
  // right edge to where SplitMessageLine looks for it.
  drawing.append(kBodyWidth - kMessageMarker.size(), ' ');
  AppendCp437Glyphs(border.right_edge, drawing);
  drawing += '\n';
  for (const Text& line : border.bottom) {
    AppendCp437Glyphs(line, drawing);
    drawing += '\n';
  }
  return drawing;
}

// The reads must follow the file's order: both counts, the top, the edges, the bottom. Whether
// lines remain is asked after the last of these, while the channel is still open. Errors from the
// reads go through to DrawBorderFile.
BorderLines ReadBorder(int channel, bool& more_lines) {
  BorderLines border;
  const float top_count = ReadNumber(channel);
  const float bottom_count = ReadNumber(channel);
  ReadBlock(channel, top_count, border.top);
  border.left_edge = ReadField(channel);
  border.right_edge = ReadField(channel);
  ReadBlock(channel, bottom_count, border.bottom);
  more_lines = AtEnd(channel) == 0;
  return border;
}

std::string GlyphChart() {
  std::string chart = "     0 1 2 3 4 5 6 7 8 9 A B C D E F\n";
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  for (std::size_t row = 0; row < 16; ++row) {
    chart += std::string(" ") + kDigits[row] + "0 ";
    for (std::size_t column = 0; column < 16; ++column) {
      chart += ' ';
      // The row is the high hexadecimal digit: row 12 (C), column 9 is byte 201, ╔.
      chart += Cp437Glyph(static_cast<std::uint8_t>(row * 16 + column));
    }
    chart += '\n';
  }
  // Takes either table, whatever its size, so the chart names the same bytes that CharacterRefusal
  // and WarnOfTerminalBytes go by.
  const auto list = [](const auto& meanings) {
    std::string glyphs, bytes;
    for (const ByteMeaning& meaning : meanings) {
      glyphs += std::string(glyphs.empty() ? "" : " ") +
                std::string(Cp437Glyph(meaning.byte));
      bytes += (bytes.empty() ? "" : ", ") + std::to_string(meaning.byte);
    }
    return glyphs + " (bytes " + bytes + ")";
  };
  chart += list(kBytesThatEndALine) +
           ": a read of a border file takes them\n"
           "for a line end or the end of the file, so no border holds them.\n";
  chart += list(kBytesATerminalActsOn) +
           ": a terminal that gets the\nbytes acts on them.\n";
  chart += "Bytes 0 and 255 show as a blank; a blank drawn is byte 32.\n";
  return chart;
}

}  // namespace borderwright
