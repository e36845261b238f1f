#include "vyn_core/cli/report.hpp"

#include <fmt/format.h>

namespace vyn_core::cli {
namespace {

void append_indented(std::string& out, const std::string& first_prefix, const std::string& cause) {
  const std::string rest(first_prefix.size(), ' ');
  std::size_t start = 0;
  bool first = true;
  while (true) {
    std::size_t nl = cause.find('\n', start);
    out += '\n';
    out += first ? first_prefix : rest;
    out.append(cause, start, nl == std::string::npos ? std::string::npos : nl - start);
    if (nl == std::string::npos) break;
    start = nl + 1;
    first = false;
  }
}

}  // namespace

std::string format_report(const ErrorReport& report) {
  std::string out = report.message;
  if (report.causes.empty()) return out;
  out += "\n\nCaused by:";
  if (report.causes.size() == 1) {
    append_indented(out, "    ", report.causes.front());
  } else {
    for (std::size_t i = 0; i < report.causes.size(); ++i)
      append_indented(out, fmt::format("{:>5}: ", i), report.causes[i]);
  }
  return out;
}

}  // namespace vyn_core::cli
