#include "run/doubts.h"

#include <vector>

#include "run/frame_message.h"

namespace borderwright {

namespace {

// The data of a file as the reads see it: up to its first byte 26.
std::string_view DataOf(std::string_view bytes) {
  return bytes.substr(0, bytes.find('\x1a'));
}

// The lines of the data, each without its line end: a carriage return ends
// a line, with the line feed right after it.
std::vector<std::string_view> LinesOf(std::string_view data) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < data.size()) {
    const std::size_t end = data.find('\r', start);
    if (end == std::string_view::npos) {
      lines.push_back(data.substr(start));
      break;
    }
    lines.push_back(data.substr(start, end - start));
    start = end + 1;
    if (start < data.size() && data[start] == '\n') ++start;
  }
  return lines;
}

// The header field's end in the first line: a comma outside the quotes
// around it ends it too, and the rest of the line is the first body line.
std::size_t HeaderEnd(std::string_view line) {
  std::size_t at = line.find_first_not_of(' ');
  if (at == std::string_view::npos) return line.size();
  if (line[at] == '"') {
    at = line.find('"', at + 1);
    if (at == std::string_view::npos) return line.size();
  }
  const std::size_t comma = line.find(',', at);
  return comma == std::string_view::npos ? line.size() : comma;
}

// The first two numeric items of the data: each starts after blanks and
// ends at a blank, a comma or a carriage return.
std::vector<std::string_view> CountItems(std::string_view data) {
  std::vector<std::string_view> items;
  std::size_t at = 0;
  while (items.size() < 2 && at < data.size()) {
    while (at < data.size() && (data[at] == ' ' || data[at] == '\n')) ++at;
    const std::size_t end = data.find_first_of(" ,\r", at);
    items.push_back(data.substr(
        at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
    if (data[end] == '\r' && at < data.size() && data[at] == '\n') ++at;
  }
  return items;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
  };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

bool HasBareLineFeeds(std::string_view bytes) {
  const std::string_view data = DataOf(bytes);
  for (std::size_t at = data.find('\n'); at != std::string_view::npos;
       at = data.find('\n', at + 1)) {
    if (at == 0 || data[at - 1] != '\r') return true;
  }
  return false;
}

bool LooksLikeUtf8(std::string_view bytes) {
  const std::string_view data = DataOf(bytes);
  bool beyond_ascii = false;
  std::size_t at = 0;
  while (at < data.size()) {
    if (static_cast<unsigned char>(data[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(data.substr(at));
    // A sequence cut off by the end of what was read still counts.
    if (length == 0) return data.size() - at < 4 && beyond_ascii;
    beyond_ascii = true;
    at += length;
  }
  return beyond_ascii;
}

bool CountsAreNoNumbers(std::string_view bytes) {
  const std::vector<std::string_view> items = CountItems(DataOf(bytes));
  bool numbers = items.size() == 2;
  for (std::string_view item : items) {
    numbers = numbers && item.find_first_of("0123456789") != item.npos;
  }
  return !numbers;
}

LongLines LongBodyLines(std::string_view bytes) {
  const std::vector<std::string_view> lines = LinesOf(DataOf(bytes));
  LongLines long_lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view body = lines[i];
    if (i == 0) {
      const std::size_t end = HeaderEnd(body);
      if (end == body.size()) continue;
      body.remove_prefix(end + 1);
    }
    if (body.size() < kBodyWidth) continue;
    if (long_lines.count++ == 0) {
      long_lines.first_line = static_cast<int>(i + 1);
      long_lines.first_length = body.size();
    }
  }
  return long_lines;
}

bool HasNoBody(std::string_view bytes) {
  const std::vector<std::string_view> lines = LinesOf(DataOf(bytes));
  return lines.size() <= 1 &&
         (lines.empty() || HeaderEnd(lines[0]) == lines[0].size());
}

}  // namespace borderwright
