#pragma once

// The run-time error report in what a run wrote: a line of its own, CR LF,
// the error's text, " in module TOLP     at address ", the failure address,
// CR LF. Every test that looks for a report in a run's output reads it here.

#include <optional>
#include <string>
#include <string_view>

#include "failure/messages.h"

namespace borderwright::testing {

struct Report {
  std::string text;     // the error's text
  std::string address;  // XXXX:XXXX as written; empty when the line is not in
                        // the report's form
  bool ends_output =
      false;  // the report's closing CR LF is the last thing written
  std::size_t offset = 0;  // where the report starts: its opening CR LF
};

/// The last report in `output`: the last line holding " in module ".
inline std::optional<Report> FindReport(std::string_view output) {
  constexpr std::string_view kInModule = " in module ";
  constexpr std::string_view kTail = " in module TOLP     at address ";
  constexpr std::string_view kLineEnd = "\r\n";
  const std::size_t at = output.rfind(kInModule);
  if (at == std::string_view::npos) return std::nullopt;
  Report report;
  const std::size_t opening = output.rfind(kLineEnd, at);
  const std::size_t start =
      opening == std::string_view::npos ? 0 : opening + kLineEnd.size();
  report.offset = opening == std::string_view::npos ? 0 : opening;
  report.text = output.substr(start, at - start);
  const std::size_t line_end = output.find(kLineEnd, at);
  const std::string_view line = output.substr(
      at, line_end == std::string_view::npos ? std::string_view::npos
                                             : line_end - at);
  if (line.starts_with(kTail)) report.address = line.substr(kTail.size());
  report.ends_output = line_end != std::string_view::npos &&
                       line_end + kLineEnd.size() == output.size();
  return report;
}

/// The exit status of a run whose report has the text `report_text`: the
/// number of the error with that text, 0 for "" (no report).
inline int ExitStatusFor(std::string_view report_text) {
  if (report_text.empty()) return 0;
  for (int number = 1; number <= 255; ++number) {
    if (MessageText(number) == report_text) return number;
  }
  return -1;
}

/// The text of the last report in `output`; "" when there is none.
inline std::string ReportText(std::string_view output) {
  const std::optional<Report> report = FindReport(output);
  return report ? report->text : "";
}

}  // namespace borderwright::testing
