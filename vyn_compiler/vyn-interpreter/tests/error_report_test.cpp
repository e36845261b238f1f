// The interpreter's error texts, and the source reports of parse and type errors.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "interp_fixture.hpp"
#include "vyn_interpreter/report.hpp"

using namespace interp_test;

namespace {

// Checks the texts of an error in its three forms: display, debug and cause, and then how
// GeneralError joins display and cause.
TEST(InterpreterError, DisplayDebugAndCauseOfEveryCase) {
  const Location l{vyn_common::FileId{1}, 4, 9};
  struct Case {
    Error error;
    const char* display;
    // Only the start of the debug text. Entries with a place stop just before the location is
    // printed, so its format is not fixed here.
    const char* debug;
    bool has_cause;
  };
  const std::vector<Case> cases = {
      {Error(errors::ParseError{vyn_parser::Error::of(vyn_parser::ErrorKind::InvalidModuleName)}),
       "parse error: Invalid module name", "ParseError(InvalidModuleName)", true},
      {Error(errors::IoError{std::make_error_code(std::errc::no_such_file_or_directory)}),
       "io error: No such file or directory", "IoError(\"No such file or directory\")", true},
      {Error::sema(vyn_sema::Error::message("boom")), "sema error: boom", "SemaError(FreeFormError(\"boom\"))", true},
      {Error(errors::UndefinedFunction{}), "undefined function", "UndefinedFunction", false},
      {Error(errors::UncertainLoopCondition{l}), "uncertain loop condition",
       "UncertainLoopCondition { loop_location: ", false},
      {Error(errors::AssertionFailure{"", std::nullopt}), "assertion failure: ",
       "AssertionFailure { message: \"\", location: None }", false},
      {Error(errors::AssertionFailure{"too low", l}), "assertion failure: too low",
       "AssertionFailure { message: \"too low\", location: Some(", false},
      {Error::invalid("loop exceeds 1048576 iterations", l), "loop exceeds 1048576 iterations",
       "InvalidProgram { message: \"loop exceeds 1048576 iterations\", location: Some(", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.what(), c.display);
    // `rfind` from position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(c.error.debug().rfind(c.debug, 0), 0u) << c.error.debug();
    EXPECT_EQ(c.error.source().has_value(), c.has_cause) << c.display;
    // The general error shows the cause's text a second time after the message.
    const GeneralError g = GeneralError::from(c.error);
    // For the first case this gives "parse error: Invalid module name: Invalid module name".
    if (c.has_cause) EXPECT_EQ(g.detailed(), std::string(c.display) + ": " + *c.error.source());
    else EXPECT_EQ(g.detailed(), c.display);
  }
  EXPECT_EQ(Error(errors::ParseError{vyn_parser::Error::of(vyn_parser::ErrorKind::InvalidModuleName)}).source(),
            "Invalid module name");
}

// Front-end failures of one file: the report text is the message, the error its cause.
std::string front_end_error(const std::string& source, TempDir& dir, fs::path& file) {
  // Hands the path back to the caller. The caller also owns `dir`, so the file is still there
  // after this returns.
  file = dir.write("app/src/main.vyn", source);
  std::ostringstream out;
  auto r = Interpreter::typecheck_single(VExecContext{}, file, Output{&out});
  EXPECT_FALSE(r.has_value());
  // EXPECT does not leave the function, and reading `error()` of a result that holds a value is
  // undefined, so an unexpected success ends here with an empty text that matches no golden
  // report.
  if (r) return "";
  EXPECT_NE(r.error().cause, nullptr);
  std::string text = r.error().message;
  // Paths differ per run: name the file by a fixed word.
  const std::string shown = fs::canonical(file).string();
  // The search restarts from the beginning after each replacement. It ends because "main.vyn" does
  // not contain the absolute path it replaces.
  for (std::size_t p; (p = text.find(shown)) != std::string::npos;) text.replace(p, shown.size(), "main.vyn");
  return text;
}

TEST(InterpreterReport, ParseAndTypeErrorsRenderAsGoldenReports) {
  struct Case {
    const char* name;
    const char* source;
    // Compared as a prefix, so a case may stop early: the first one ends inside the list of
    // expected tokens.
    const char* report;
  };
  // Columns count from 1: the semicolon after `    let x = ` is the 13th character. A span over
  // two lines is underlined on both, from column 1 on the second, with the message after the last
  // underline only.
  const std::vector<Case> cases = {
      {"unrecognized token", "fn main() -> Felt {\n    let x = ;\n    1\n}\n",
       "error[UnrecognizedToken]\n"
       " --> main.vyn:2:13\n"
       "  |\n"
       "2 |     let x = ;\n"
       "  |             ^ Found unrecognized token Semicolon, expected [\"MATCH\", \"IF\", "},
      {"type mismatch", "fn main() -> Felt {\n    let x: bool = 5;\n    1\n}\n",
       "error[TypeMismatch]\n"
       " --> main.vyn:2:5\n"
       "  |\n"
       "2 |     let x: bool = 5;\n"
       "  |     ^^^^^^^^^^^^^^^^ Expected pub Bool (TypeId(2)), but found pub Felt (TypeId(3)).\n"},
      {"unresolved type", "fn main() -> Nope {\n    1\n}\n",
       "error[UnresolvedType]\n"
       " --> main.vyn:1:14\n"
       "  |\n"
       "1 | fn main() -> Nope {\n"
       "  |              ^^^^ Unresolved type Nope.\n"},
      {"two lines", "fn main() -> Felt {\n    let x: bool = (1\n      + 2);\n    1\n}\n",
       "error[TypeMismatch]\n"
       " --> main.vyn:2:5\n"
       "  |\n"
       "2 |     let x: bool = (1\n"
       "  |     ^^^^^^^^^^^^^^^^\n"
       "3 |       + 2);\n"
       "  | ^^^^^^^^^^^ Expected pub Bool (TypeId(2)), but found pub Felt (TypeId(3)).\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::path file;
    const std::string text = front_end_error(c.source, dir, file);
    // `substr` clamps to the length of the text, so a report that is too short or empty shows up
    // as a mismatch and does not throw.
    EXPECT_EQ(text.substr(0, std::string(c.report).size()), c.report) << c.name << "\n" << text;
  }
}

TEST(InterpreterReport, ListsAndFailuresOfTheRenderer) {
  TempDir dir;
  vyn_parser::Program program;
  const fs::path file = dir.write("a.vyn", "ab\ncd");
  const auto id = *program.file_resolver.resolve_file(file);
  vyn_parser::Error eof = vyn_parser::Error::located(vyn_parser::ErrorKind::UnrecognizedEof, Location{id, 5, 5});
  std::string text = lowering_parse_error(eof, program);
  EXPECT_NE(text.find("2 | cd\n  |   ^ Expected [].\n"), std::string::npos) << text;
  // Names are quoted and escaped when listed: a token whose own text has quotes, "x", shows as
  // "\"x\"".
  eof.expected = {"\"x\"", "IDENT"};
  text = lowering_parse_error(eof, program);
  EXPECT_NE(text.find("Expected [\"\\\"x\\\"\", \"IDENT\"]."), std::string::npos) << text;
  // Errors without a place give their own text; a file that is gone fails the report.
  EXPECT_EQ(lowering_parse_error(vyn_parser::Error::of(vyn_parser::ErrorKind::FunctionBodyMissing), program),
            "Missing function body");
  // The id was resolved and reports were built before this, yet the next one fails, so the source
  // is read from disk when a report is made.
  fs::remove(file);
  EXPECT_EQ(lowering_parse_error(eof, program).rfind("Failed to build report: io error: ", 0), 0u);
  // Here the failure comes back as an error value, where `lowering_parse_error` turned it into
  // text.
  EXPECT_FALSE(build_report(Location{id, 3, 1}, "X", "m", program).has_value());
}

}  // namespace

namespace {

// A pipe put in the place of a checked source fails the report at once: it is no source,
// and opening it would wait for a writer that never comes.
TEST(InterpreterReport, APipeInTheSourcesPlaceFailsTheReport) {
  TempDir dir;
  vyn_parser::Program program;
  const fs::path file = dir.write("a.vyn", "ab\ncd");
  // Resolved while a regular file is still there; the id then leads to whatever takes that path
  // later.
  const auto id = *program.file_resolver.resolve_file(file);
  // `mkfifo` refuses a path that exists, so the file has to go first.
  fs::remove(file);
  // Fatal before the thread starts: returning from the test with a joinable thread would terminate
  // the process.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  std::atomic<bool> done{false}, rescued{false};
  // Should the report wait on the pipe, a writer comes after a while and lets it go.
  std::thread rescue([&] {
    // Waits up to 200 * 50 ms, about 10 seconds, and looks at `done` between sleeps so that a
    // passing test ends quickly.
    for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done) return;
    rescued = true;
    // Without O_NONBLOCK this open would itself wait for a reader. With it, the call fails at once
    // if nobody reads; if the report is waiting, it gets its writer, and the close then gives it
    // end of file.
    const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  auto r = build_report(Location{id, 0, 1}, "X", "m", program);
  // Set before the join, so the helper leaves after its current sleep. The join comes before the
  // checks because a failed ASSERT returns, and the thread uses locals of this test by reference.
  done = true;
  rescue.join();
  EXPECT_FALSE(rescued) << "the report waited on the pipe";
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().what().rfind("io error: ", 0), 0u) << r.error().what();
}

}  // namespace
