#pragma once
// The crash report: a panic ends the program with status 101.

#include <source_location>
#include <string_view>

namespace pelko {

// Routes uncaught exceptions and aborts (failed assertions) to the crash report.
void install_crash_report();

[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace pelko
