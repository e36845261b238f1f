// The crash report of a panic, in a child process.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "panic.hpp"
#include "run_pelko.hpp"

namespace {

pelko_test::Result in_child(void (*body)(), const char* backtrace) {
  int err_pipe[2];
  if (::pipe(err_pipe) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err_pipe[1], 2);
    if (backtrace) ::setenv("VYN_BACKTRACE", backtrace, 1); else ::unsetenv("VYN_BACKTRACE");
    pelko::install_crash_report();
    body();
    ::_exit(0);
  }
  ::close(err_pipe[1]);
  pelko_test::Result r;
  char buf[4096];
  for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;) r.err.append(buf, std::size_t(n));
  ::close(err_pipe[0]);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return r;
}

}  // namespace

TEST(CrashReport, PanicsAndUncaughtExceptionsExit101) {
  auto p = in_child([] { pelko::panic("proof failed"); }, nullptr);
  EXPECT_EQ(p.status, 101);
  EXPECT_NE(p.err.find("The application panicked (crashed)."), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("Message:  proof failed"), std::string::npos);
  EXPECT_NE(p.err.find("panic_test.cpp:"), std::string::npos);
  EXPECT_NE(p.err.find("Program panic. This is a bug to be fixed."), std::string::npos);
  EXPECT_NE(p.err.find("VYN_BACKTRACE"), std::string::npos);

  auto t = in_child([] { pelko::panic("with trace"); }, "1");
  EXPECT_EQ(t.status, 101);
  EXPECT_NE(t.err.find("Backtrace:"), std::string::npos);

  // Uncaught on another thread (gtest would catch it on this one).
  auto e = in_child([] { std::thread([] { throw std::runtime_error("broken invariant"); }).join(); }, nullptr);
  EXPECT_EQ(e.status, 101);
  EXPECT_NE(e.err.find("Message:  broken invariant"), std::string::npos) << e.err;
  auto a = in_child([] { std::abort(); }, nullptr);
  EXPECT_EQ(a.status, 101);
  EXPECT_NE(a.err.find("Program panic. This is a bug to be fixed."), std::string::npos);
}

// A value of another shape met by a command is that command's located error, printed once
// with status 1, never an internal one nor the crash report: here a range read returned as
// a Felt in a constant the checker evaluates (so `fmt` meets it too).
TEST(CrashReport, AValueOfAnotherShapeIsTheCommandsError) {
  pelko_test::TempDir dir;
  const auto root = dir / "app";
  pelko_test::write_file(root / "Pelko.toml", "[package]\nname = \"app\"\ntype = \"bin\"\n");
  pelko_test::write_file(root / "src/main.vyn",
                         "const C: Felt = { let f = |y: Felt| -> Felt { __storage_read_range(0, 0, 0, 0, 2) }; "
                         "let mut a = f(1); if 1 == 1 { a = 3; }; 1 };\n"
                         "fn main(x: Felt) -> Felt { x + C }\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"compile"}, std::vector<std::string>{"fmt", "src/main.vyn"}}) {
    SCOPED_TRACE(args.front());
    const auto r = pelko_test::run(args, root);
    EXPECT_EQ(r.status, 1) << r.err;
    // Where the lambda's result meets its declared type, at its body.
    EXPECT_NE(r.err.find("an array of 2 where a Felt is declared"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("main.vyn:1:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("error[Internal]"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("panicked"), std::string::npos) << r.err;
  }
}
