#pragma once
// An error as a program reports it at its end: the message, then the chain of its causes.

#include <string>
#include <vector>

namespace vyn_core::cli {

struct ErrorReport {
  std::string message;
  std::vector<std::string> causes;  // outermost first
};

// The message; with causes, a blank line, "Caused by:" and the causes: one cause indented by four
// spaces, several numbered from 0 in a five-character field then ": ". Continuation lines of a
// cause keep its indentation.
std::string format_report(const ErrorReport& report);

}  // namespace vyn_core::cli
