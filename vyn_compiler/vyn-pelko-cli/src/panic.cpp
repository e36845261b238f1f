/*
 * Turns a fatal failure into text on standard error and ends the process at once, without
 * unwinding. Uncaught exceptions and aborts arrive through the handlers that install_crash_report
 * sets, while panic is called directly; both build one report and exit with status 101. An
 * uncaught bad_alloc takes a path of its own, with a fixed message and status 1, because building
 * the report would need memory.
 */
#include "panic.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "vyn_interpreter/interpreter.hpp"

namespace pelko {

namespace {

constexpr std::string_view kSection = "Program panic. This is a bug to be fixed.";

// A write may take just part of the text, so the rest is offered again; on an error the remainder
// is dropped.
void write_all(std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(std::size_t(n));
  }
}

bool backtrace_wanted() {
  const char* v = std::getenv("VYN_BACKTRACE");
  return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

[[noreturn]] void report(std::string_view message, std::string_view location) {
  std::cout.flush();
  std::string out = "The application panicked (crashed).\nMessage:  ";
  out += message;
  out += "\nLocation: ";
  out += location;
  out += "\n\n";
  out += kSection;
  out += "\n\n";
  if (backtrace_wanted()) {
    out += "Backtrace:\n";
    // The text goes out before the frames, since backtrace_symbols_fd writes straight to the
    // descriptor.
    write_all(out);
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
  } else {
    out += "Backtrace omitted. Run with VYN_BACKTRACE=1 environment variable to display it.\n";
    write_all(out);
  }
  std::_Exit(101);
}

// Nothing was unwound: the memory is still taken, so nothing is allocated here.
[[noreturn]] void out_of_memory() {
  std::cout.flush();
  write_all(vyn_interpreter::kOutOfMemory);
  write_all("\n");
  std::_Exit(1);
}

void on_terminate() {
  std::string message = "uncaught exception";
  // Null when terminate was reached with no exception in flight; the default message then stands.
  if (auto e = std::current_exception()) {
    try {
      // Rethrown to sort it by type: bad_alloc comes before its base std::exception, or it would
      // be reported as a panic.
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      out_of_memory();
    } catch (const std::exception& ex) {
      message = ex.what();
    } catch (...) {
    }
  }
  report(message, "<unknown>");
}

void on_abort(int) { report("the program aborted (a failed assertion, reported above)", "<unknown>"); }

}  // namespace

void install_crash_report() {
  std::set_terminate(on_terminate);
  std::signal(SIGABRT, on_abort);
}

void panic(std::string_view message, std::source_location where) {
  report(message, std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
                      std::to_string(where.column()));
}

}  // namespace pelko
