#pragma once

// A border file as a drawing, and back: the frame as it stands around a
// message, drawn in UTF-8 in any editor, with one message line that holds
// the marker {message} where the message starts. Every character goes
// through the console's glyph table to its code page 437 byte, so that the
// console shows the border as drawn; the counts and the two edges are
// worked out from where the message line stands, laid out as the framing
// lays out a body line: the left edge, one blank, the 40 columns the
// message fills (the marker first), the right edge to the line's end.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure/text.h"

namespace borderwright {

/// What a drawing's message line holds where the message starts.
inline constexpr std::string_view kMessageMarker = "{message}";

/// A border file's parts, in code page 437.
struct BorderLines {
  std::vector<Text> top;
  Text left_edge;
  Text right_edge;
  std::vector<Text> bottom;
};

/// What a drawing makes: the border, and what a run may do with it other
/// than the operator drew (each "line L, ...: why"); or, when no border file
/// can be made of it, the first reason ("line L, column C: why; the fix").
struct MadeBorder {
  BorderLines border;
  std::vector<std::string> warnings;
  std::optional<std::string> refusal;
};

/// The border `drawing` (UTF-8; LF or CR LF line ends) makes. A byte-order
/// mark before it is passed over and a no-break space is a blank; a tab, a
/// control character, a character code page 437 lacks and a glyph whose
/// byte ends a line or the file when read are refused, naming the line, the
/// column and the character; so is a drawing without one message line, and
/// an edge holding a double quote.
MadeBorder MakeBorder(std::string_view drawing);

/// The lines of the border file that `border` is, without their line ends:
/// the counts, the top block, the edges (quoted where the reads would drop
/// or split them), the bottom block.
std::vector<Text> BorderFileLines(const BorderLines& border);

/// `border` as a drawing that MakeBorder makes it again from: UTF-8, a line
/// feed after each line. Byte 255 (and 0, which a read never gives) shows
/// as a blank, as on the console, and so comes back as byte 32.
std::string DrawingOf(const BorderLines& border);

/// Reads the border file open on Input channel `channel` as a framing reads
/// it: the counts, the top block, the edges, the bottom block. Sets
/// `more_lines` when lines follow the bottom block, which no run reads.
/// On failure raises what ReadNumber, ReadLine and ReadField raise.
BorderLines ReadBorder(int channel, bool& more_lines);

/// The 256 glyphs of the table, 16 to a row, and which ones a border cannot
/// hold or a terminal acts on; UTF-8, a line feed after each line.
std::string GlyphChart();

}  // namespace borderwright
