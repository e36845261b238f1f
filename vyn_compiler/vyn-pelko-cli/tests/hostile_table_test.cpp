// Small hostile sources against the built programs, as a user or an editor meets them:
// `pelko compile`, `pelko test` and `pelko fmt`, and the language server (initialize,
// didOpen, formatting, hover, references), each a child process. Whatever the source, no program dies by a
// signal, stays under a gigabyte, answers within seconds, and where it refuses it names
// the limit it met.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "../../../vyn_core/tests/support/machine_load.hpp"
#include "../../vyn_package/tests/silent_host.hpp"
#include "run_pelko.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxResidentKb = std::size_t{1} << 20;  // 1 GiB
// Rows of sources that once ran for minutes answer within `kPrompt`.
constexpr auto kPatience = std::chrono::seconds(30);
constexpr auto kPrompt = std::chrono::seconds(10);
// Rows run side by side; a row's programs run one after another.
constexpr std::size_t kRowsAtOnce = 3;
// Each program runs in 4 GB of address space with a memory budget under the resident bound
// (the program's text, stacks and the allocator's slack are resident too): past it a run is
// refused with the budget, never ended by the system's out-of-memory handling.
constexpr rlim_t kAddressSpace = rlim_t{4} << 30;
const std::string kMemoryBudget = std::to_string(std::size_t{768} << 20);

std::string times(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// ---- sources -----------------------------------------------------------------------------

// The files and links of a folder of packages; the entry package lies in `root`.
struct Package {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::pair<std::string, std::string>> links;  // (link, target)
  std::string root = "app";
};

const std::string kManifest = "[package]\nname = \"app\"\ntype = \"bin\"\n";
// The test function runs the program, so `pelko test` interprets it too.
const std::string kTest = "\n#[test]\nfn t() {\n    let a = main(1);\n}\n";

Package app(const std::string& main, const std::vector<std::pair<std::string, std::string>>& modules = {},
            bool with_test = true) {
  Package p;
  p.files = {{"app/Pelko.toml", kManifest}, {"app/src/main.vyn", main + (with_test ? kTest : "")}};
  for (const auto& [name, text] : modules) p.files.emplace_back("app/src/" + name, text);
  return p;
}
Package body(const std::string& expr, const std::string& before = "") {
  return app(before + "fn main(x: Felt) -> Felt {\n    " + expr + "\n}\n");
}

// ---- what a row expects ---------------------------------------------------------------------

enum class Outcome { Accepted, Refused, Either };
// `text`: what a refusal names; alternatives are separated by '|'.
struct Expect {
  Outcome outcome = Outcome::Accepted;
  std::string text;
};
Expect accepted() { return {}; }
Expect refused(std::string text) { return {Outcome::Refused, std::move(text)}; }
Expect either(std::string text) { return {Outcome::Either, std::move(text)}; }

// The front end (parse and check: fmt and the language server) and the interpreter
// (compile and test) may answer differently; a refused check refuses everywhere.
struct Expects {
  Expect check;
  Expect run;
  // Where one tool answers otherwise: `pelko test` (it proves), `pelko fmt` and the server
  // (a check of the single file, and of the workspace).
  std::optional<Expect> test, fmt, server;
};
Expects everywhere(Expect e) { return {e, e}; }

struct Row {
  std::string name;
  std::vector<std::size_t> sizes;
  std::function<Package(std::size_t)> make;
  std::function<Expects(std::size_t)> expect;
  std::chrono::seconds patience = kPatience;
  // The language server's refusal must reach the client (a published diagnostic or an
  // error reply), not only its log.
  bool client_sees = false;  // Whether the language server is driven too.
  bool server = true;
  // Settings of the programs' environment beyond the table's own.
  std::vector<std::pair<std::string, std::string>> env = {};
  // Each program runs on one core and on all of them, to the same outcome.
  bool both_core_counts = false;
  // The language server driven by the row itself instead of the common session.
  std::function<void(struct Session&)> script = {};
  // The resident bound of the row's programs, where it is tighter than the table's.
  std::size_t resident_kb = 0;
  // Whether `pelko compile` leaves its artifact: written whole when accepted, absent when refused.
  bool artifact = false;
};

bool names(const std::string& text, const std::string& alternatives) {
  std::size_t start = 0;
  while (start <= alternatives.size()) {
    const std::size_t bar = std::min(alternatives.find('|', start), alternatives.size());
    if (text.find(alternatives.substr(start, bar - start)) != std::string::npos) return true;
    start = bar + 1;
  }
  return false;
}

// ---- running a program ----------------------------------------------------------------------

struct Run {
  int status = -1;   // exit status when it exited
  int signal = 0;    // the signal that ended it
  std::string stopped;  // why the watch ended it, if it did
  double seconds = 0;
  double allowed_seconds = 0;  // the time bound, as the load stretched it when the run ended
  std::size_t peak_kb = 0;
  std::string out, err;
};

std::size_t resident_peak_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
  }
  return 0;
}

// A child on pipes: standard input and output for the language server, standard error in
// a file. Watched all along: past the time or memory bound it is killed.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd, const fs::path& home,
        bool pipes, std::chrono::seconds patience, const std::vector<std::pair<std::string, std::string>>& settings = {},
        bool one_core = false, std::size_t resident_kb = kMaxResidentKb)
      : patience_(patience), resident_kb_(resident_kb) {
    err_path_ = home / ("stderr_" + std::to_string(counter_++));
    out_path_ = home / ("stdout_" + std::to_string(counter_++));
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipes && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)) std::abort();
    vyn_testing::Env changes = {
        {"VYN_PARSER_MANIFEST_DIR", VYN_PARSER_SOURCE_DIR}, {"HOME", home.string()}, {"PELKO_MAX_MEMORY", kMemoryBudget}};
    for (const auto& [k, v] : settings) changes[k] = v;
    auto env = vyn_testing::child_environment(cwd, {"PELKO_STD_PATH", "FILE", "VYN_BACKTRACE"}, changes);
    // One core: the first the test may use.
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (one_core && ::sched_getaffinity(0, sizeof cores, &cores) == 0) {
      for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &cores)) continue;
        CPU_ZERO(&cores);
        CPU_SET(c, &cores);
        break;
      }
    }
    std::vector<std::string> env_strings, argv_strings = {program};
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> envp, argv;
    for (auto& s : env_strings) envp.push_back(s.data());
    for (auto& s : argv_strings) argv.push_back(s.data());
    envp.push_back(nullptr);
    argv.push_back(nullptr);
    const std::string dir = cwd.string(), err_file = err_path_.string(), out_file = out_path_.string();
    start_ = Clock::now();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      // Only async-signal-safe calls until exec: the test process has threads.
      const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int out_fd = pipes ? out[1] : ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in_fd = pipes ? in[0] : ::open("/dev/null", O_RDONLY);
      ::dup2(in_fd, 0);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      ::signal(SIGPIPE, SIG_DFL);
      if (one_core) ::sched_setaffinity(0, sizeof cores, &cores);
      const rlimit as{kAddressSpace, kAddressSpace};
      ::setrlimit(RLIMIT_AS, &as);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (pipes) {
      ::close(in[0]);
      ::close(out[1]);
      to_ = in[1];
      from_ = out[0];
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!run_) {
      ::kill(pid_, SIGKILL);
      reap(true);
    }
    for (int fd : {to_, from_}) {
      if (fd >= 0) ::close(fd);
    }
    std::error_code ec;
    fs::remove(err_path_, ec);
    fs::remove(out_path_, ec);
  }

  // False once the child has ended or was stopped by the watch.
  bool watch() {
    if (run_) return false;
    if (reap(false)) return false;
    peak_kb_ = std::max(peak_kb_, resident_peak_kb(pid_));
    const char* why = peak_kb_ > resident_kb_                                         ? "memory"
                      : Clock::now() - start_ > vyn_testing::under_load(patience_) ? "time"
                                                                                    : nullptr;
    if (why == nullptr) return true;
    stopped_ = why;
    ::kill(pid_, SIGKILL);
    reap(true);
    return false;
  }
  // Waits for the end (the watch bounds it) and answers how it went.
  Run finish() {
    while (watch()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return *run_;
  }

  // ---- the protocol, for the language server ----
  void send(const json& message) {
    const std::string body = message.dump();
    const std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::size_t done = 0;
    while (done < frame.size() && to_ >= 0) {
      const ssize_t n = ::write(to_, frame.data() + done, frame.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // it ended: the watch reports why
      done += static_cast<std::size_t>(n);
    }
  }
  // Bytes as they are, a frame's header without its body say.
  void send_raw(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size() && to_ >= 0) {
      const ssize_t n = ::write(to_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // Ends the server's input.
  void close_input() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }
  // Waits until the server's log holds `text` `count` times; false when it ended first.
  bool wait_log(const std::string& text, std::size_t count) {
    for (;;) {
      const std::string err = vyn_testing::read_file(err_path_);
      std::size_t n = 0;
      for (std::size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
      if (n >= count) return true;
      // Messages stay unread for wait_for; the pipe is drained all the same.
      if (readable()) read_some();
      if (!watch()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The next message that matches; every message read on the way is kept in `seen`.
  // With `until`, nothing once that time has passed.
  std::optional<json> wait_for(const std::function<bool(const json&)>& match,
                               std::optional<Clock::time_point> until = std::nullopt) {
    for (;;) {
      while (auto m = next_frame()) {
        seen.push_back(*m);
        if (match(*m)) return m;
      }
      if (until && Clock::now() > *until) return std::nullopt;
      if (!watch() && !readable()) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && !read_some()) {
        if (!watch()) return std::nullopt;
      }
    }
  }
  std::vector<json> seen;

 private:
  bool reap(bool block) {
    int ws = 0;
    rusage ru{};
    const pid_t r = ::wait4(pid_, &ws, block ? 0 : WNOHANG, &ru);
    if (r != pid_) return false;
    Run done;
    done.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    done.allowed_seconds = std::chrono::duration<double>(vyn_testing::under_load(patience_)).count();
    done.peak_kb = std::max<std::size_t>(peak_kb_, static_cast<std::size_t>(ru.ru_maxrss));
    if (WIFEXITED(ws)) done.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) done.signal = WTERMSIG(ws);
    done.stopped = stopped_;
    done.err = vyn_testing::read_file(err_path_);
    done.out = to_ >= 0 ? buffer_ : vyn_testing::read_file(out_path_);
    run_ = std::move(done);
    return true;
  }
  bool readable() {
    pollfd p{from_, POLLIN, 0};
    return from_ >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
  }
  bool read_some() {
    char chunk[65536];
    const ssize_t n = ::read(from_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  std::optional<json> next_frame() {
    const std::size_t end = buffer_.find("\r\n\r\n", parsed_);
    if (end == std::string::npos) return std::nullopt;
    const std::string header = buffer_.substr(parsed_, end - parsed_);
    const std::size_t length = std::stoul(header.substr(header.find(':') + 1));
    if (buffer_.size() < end + 4 + length) return std::nullopt;
    json m = json::parse(buffer_.substr(end + 4, length), nullptr, false);
    parsed_ = end + 4 + length;
    return m;
  }

  static inline std::atomic<int> counter_{0};
  std::chrono::seconds patience_;
  std::size_t resident_kb_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  fs::path err_path_, out_path_;
  Clock::time_point start_;
  std::size_t peak_kb_ = 0;
  std::string stopped_;
  std::string buffer_;
  std::size_t parsed_ = 0;
  std::optional<Run> run_;
};

// ---- checking one case ------------------------------------------------------------------------

struct Problems {
  std::string where;  // the row and size
  std::string tool;   // the program and command
  std::chrono::seconds patience = kPatience;
  bool client_sees = false;
  std::vector<std::pair<std::string, std::string>> env;
  bool one_core = false;
  std::size_t resident_kb = kMaxResidentKb;
  std::vector<std::string> list;
  void add(const std::string& what) { list.push_back(where + ", " + tool + ": " + what); }
};

// Death, memory and time, for every program whatever the source.
void bounded(const Run& r, Problems& p) {
  if (r.signal != 0) p.add("ended by signal " + std::to_string(r.signal) + (r.stopped.empty() ? "" : " (" + r.stopped + " bound)"));
  if (r.peak_kb > p.resident_kb) p.add("peak resident " + std::to_string(r.peak_kb / 1024) + " MiB");
  if (r.seconds > r.allowed_seconds)
    p.add("took " + std::to_string(r.seconds) + " s of " + std::to_string(r.allowed_seconds) + " allowed");
}

void outcome(const Expect& e, bool refused, const std::string& text, Problems& p) {
  const std::string shown = text.substr(0, 300);
  if (e.outcome == Outcome::Accepted && refused) p.add("refused: " + shown);
  if (e.outcome == Outcome::Refused && !refused) p.add("accepted, expected a refusal naming " + e.text);
  if (e.outcome != Outcome::Accepted && refused && !names(text, e.text)) p.add("refusal does not name " + e.text + ": " + shown);
}

// Whether the command was refused.
bool pelko(const std::vector<std::string>& args, const fs::path& root, const fs::path& home, const Expect& e,
           Problems& p) {
  p.tool = "pelko " + args.front() + (p.one_core ? " on one core" : "");
  Child child(PELKO_BIN, args, root, home, false, p.patience, p.env, p.one_core, p.resident_kb);
  const Run r = child.finish();
  bounded(r, p);
  if (r.signal != 0) return true;
  // 101 is how `pelko test` reports a failed test: its error stands in the report.
  if (r.status != 0 && r.status != 1 && r.status != 101) p.add("exit status " + std::to_string(r.status));
  outcome(e, r.status != 0, r.err, p);
  return r.status != 0;
}

// A session a row drives itself: it reports what went wrong in `p`.
struct Session {
  Child& server;
  const fs::path& root;
  const fs::path& main;
  Problems& p;
  int id = 0;
  std::optional<json> request(const std::string& method, json params) {
    const int n = ++id;
    server.send(json{{"jsonrpc", "2.0"}, {"id", n}, {"method", method}, {"params", std::move(params)}});
    return server.wait_for([&](const json& m) { return m.value("id", json()) == n && !m.contains("method"); });
  }
  void notify(const std::string& method, json params) {
    server.send(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }
  std::string uri() const { return "file://" + main.string(); }
  bool initialize() {
    const auto init = request("initialize", json{{"processId", nullptr}, {"rootUri", "file://" + root.string()}, {"capabilities", json::object()}});
    if (!init || !init->contains("result")) {
      p.add("initialize: " + (init ? init->dump().substr(0, 300) : std::string("no answer")));
      return false;
    }
    notify("initialized", json::object());
    return true;
  }
  std::optional<json> at(const std::string& method, int line, int character, json extra = json::object()) {
    json params = {{"textDocument", {{"uri", uri()}}}, {"position", {{"line", line}, {"character", character}}}};
    params.update(extra);
    return request(method, std::move(params));
  }
  // shutdown and exit, each answered.
  void end() {
    const auto down = request("shutdown", nullptr);
    if (!down || !down->contains("result")) p.add("shutdown: " + (down ? down->dump().substr(0, 300) : std::string("no answer")));
    notify("exit", nullptr);
  }
};

void scripted_server(const Row& row, const fs::path& root, const fs::path& main, const fs::path& home, Problems& p) {
  p.tool = std::string("language server") + (p.one_core ? " on one core" : "");
  Child server(VYN_LSP_SERVER_BINARY, {}, root, home, true, p.patience, p.env, p.one_core, p.resident_kb);
  Session session{server, root, main, p};
  row.script(session);
  const Run r = server.finish();
  bounded(r, p);
  if (r.signal == 0 && r.status != 0 && r.stopped.empty()) p.add("exit status " + std::to_string(r.status));
}

void language_server(const fs::path& root, const fs::path& main, const fs::path& home, const Expect& e, Problems& p) {
  p.tool = std::string("language server") + (p.one_core ? " on one core" : "");
  Child server(VYN_LSP_SERVER_BINARY, {}, root, home, true, p.patience, p.env, p.one_core, p.resident_kb);
  int id = 0;
  auto request = [&](const std::string& method, json params) {
    const int n = ++id;
    server.send(json{{"jsonrpc", "2.0"}, {"id", n}, {"method", method}, {"params", std::move(params)}});
    return server.wait_for([&](const json& m) { return m.value("id", json()) == n && !m.contains("method"); });
  };
  auto notify = [&](const std::string& method, json params) {
    server.send(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  };
  const std::string uri = "file://" + main.string();
  const auto init = request("initialize", json{{"processId", nullptr}, {"rootUri", "file://" + root.string()}, {"capabilities", json::object()}});
  if (!init || !init->contains("result")) p.add("initialize: " + (init ? init->dump().substr(0, 300) : std::string("no answer")));
  notify("initialized", json::object());
  notify("textDocument/didOpen",
         json{{"textDocument", {{"uri", uri}, {"languageId", "vynlang"}, {"version", 1}, {"text", vyn_testing::read_file(main)}}}});
  const auto formatting = request("textDocument/formatting", json{{"textDocument", {{"uri", uri}}}, {"options", {{"tabSize", 4}, {"insertSpaces", true}}}});
  if (!formatting) p.add("formatting: no answer");
  // Whatever formatting met, the server serves the next request.
  const auto hover = formatting ? request("textDocument/hover", json{{"textDocument", {{"uri", uri}}},
                                                                     {"position", {{"line", 0}, {"character", 0}}}})
                                : std::nullopt;
  if (formatting && !hover) p.add("hover after formatting: no answer");
  const auto references =
      hover ? request("textDocument/references", json{{"textDocument", {{"uri", uri}}},
                                                      {"position", {{"line", 0}, {"character", 0}}},
                                                      {"context", {{"includeDeclaration", true}}}})
            : std::nullopt;
  if (hover && !references) p.add("references after hover: no answer");
  if (references && request("shutdown", nullptr)) notify("exit", nullptr);
  const Run r = server.finish();
  bounded(r, p);
  if (r.signal == 0 && r.status != 0 && r.stopped.empty()) p.add("exit status " + std::to_string(r.status));
  // A refusal shows as a diagnostic of the file; one without a file is in the server's log.
  std::string diagnostics;
  for (const json& m : server.seen) {
    // A workspace that could not be loaded is an error in the client's log.
    if (m.value("method", "") == "window/logMessage" && m["params"].value("type", 0) == 1) {
      diagnostics += m["params"].value("message", "") + "\n";
    }
    if (m.value("method", "") != "textDocument/publishDiagnostics") continue;
    for (const json& d : m["params"]["diagnostics"]) diagnostics += d.value("message", "") + "\n";
  }
  // A formatting or references answer refused is an error reply naming the limit.
  for (const auto* answer : {&formatting, &references}) {
    if (*answer && (*answer)->contains("error")) diagnostics += (**answer)["error"].value("message", "") + "\n";
  }
  const bool refused =
      !diagnostics.empty() || (!p.client_sees && r.err.find("typecheck_lsp failed") != std::string::npos);
  outcome(e, refused, diagnostics.empty() ? r.err : diagnostics, p);
}

// After a compile: the artifact whole (a JSON array) when it was accepted, and nothing of it
// (no file, no temporary) when it was refused.
void whole_artifact_or_none(const fs::path& root, bool refused, Problems& p) {
  const fs::path target = root / "target";
  std::error_code ec;
  if (!refused && !fs::exists(target / "app.json", ec)) p.add("no artifact written");
  if (!fs::exists(target, ec)) return;
  for (const auto& entry : fs::directory_iterator(target, ec)) {
    const std::string name = entry.path().filename().string();
    if (name != "app.json") {
      p.add("the artifact's directory holds " + name);
      continue;
    }
    const json artifact = json::parse(vyn_testing::read_file(entry.path()), nullptr, false);
    if (refused) p.add("refused, yet an artifact of " + std::to_string(fs::file_size(entry.path(), ec)) + " bytes is left");
    if (!artifact.is_array()) p.add("the artifact is not a whole JSON array");
  }
}

std::vector<std::string> run_case(const Row& row, std::size_t size) {
  Problems p;
  p.where = row.name + " " + std::to_string(size);
  p.patience = row.patience;
  p.client_sees = row.client_sees;
  pelko_test::TempDir dir;
  const Package pkg = row.make(size);
  for (const auto& [path, text] : pkg.files) vyn_testing::write_file(dir / path, text);
  for (const auto& [link, target] : pkg.links) {
    fs::create_directories((dir / link).parent_path());
    fs::create_symlink(target, dir / link);
  }
  const fs::path root = dir / pkg.root, main = root / "src/main.vyn", home = dir / ".home";
  fs::create_directories(home);
  const Expects e = row.expect(size);
  const Expect& run = e.check.outcome == Outcome::Accepted ? e.run : e.check;
  p.env = row.env;
  if (row.resident_kb != 0) p.resident_kb = row.resident_kb;
  // fmt writes the file it formats: a copy, so the server sees the source.
  fs::copy_file(main, root / "src/copy.vyn");
  for (const bool one_core : row.both_core_counts ? std::vector<bool>{true, false} : std::vector<bool>{false}) {
    p.one_core = one_core;
    if (row.artifact) fs::remove_all(root / "target");
    const bool compile_refused = pelko({"compile"}, root, home, run, p);
    if (row.artifact) whole_artifact_or_none(root, compile_refused, p);
    pelko({"test", "-f", "src/main.vyn"}, root, home, e.test.value_or(run), p);
    pelko({"fmt", "src/copy.vyn"}, root, home, e.fmt.value_or(e.check), p);
    if (row.script) {
      scripted_server(row, root, main, home, p);
    } else if (row.server) {
      language_server(root, main, home, e.server.value_or(e.check), p);
    }
  }
  return p.list;
}

// Every size of every row, a few at a time.
void run_table(const std::vector<Row>& rows) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::pair<const Row*, std::size_t>> cases;
  for (const Row& r : rows) {
    for (std::size_t s : r.sizes) cases.emplace_back(&r, s);
  }
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::vector<std::string> problems;
  std::vector<std::thread> workers;
  for (std::size_t w = 0; w < kRowsAtOnce; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < cases.size(); i = next++) {
        auto found = run_case(*cases[i].first, cases[i].second);
        std::lock_guard lock(mutex);
        problems.insert(problems.end(), found.begin(), found.end());
      }
    });
  }
  for (auto& t : workers) t.join();
  std::sort(problems.begin(), problems.end());
  std::string all;
  for (const std::string& s : problems) all += s + "\n";
  EXPECT_TRUE(problems.empty()) << all;
}

// ---- the rows ---------------------------------------------------------------------------------

const std::string kNesting = "nesting deeper than 256 levels";
const std::string kTooDeep = "the program nests too deeply here";
const std::string kCalls = "calls nest deeper than 128";
// A budget's or a bound's refusal names it.
const std::string kLimit = "exceed|deeper than|too deeply|budget|limit";

// Accepted at the first size, refused as nesting past the limit at the others.
Row nesting(std::string name, std::vector<std::size_t> sizes, std::function<Package(std::size_t)> make) {
  const std::size_t ok = sizes.front();
  return Row{std::move(name), std::move(sizes), std::move(make),
             [ok](std::size_t n) { return everywhere(n == ok ? accepted() : refused(kNesting)); }};
}

}  // namespace

TEST(HostileSources, NestingThroughEveryConstructIsBounded) {
  const std::vector<std::size_t> sizes = {100, 300, 20000};
  const std::string s_decl = "struct S {}\n";
  run_table({
      nesting("blocks", sizes, [](std::size_t n) { return body(times("{ ", n) + "x" + times(" }", n)); }),
      nesting("parentheses", sizes, [](std::size_t n) { return body(times("(", n) + "x" + times(")", n)); }),
      nesting("ifs", sizes, [](std::size_t n) { return body(times("if x == 1 { ", n) + "x" + times(" } else { x }", n)); }),
      nesting("whiles", sizes, [](std::size_t n) { return body(times("while false { ", n) + times(" }", n) + " x"); }),
      nesting("fors", sizes, [](std::size_t n) { return body(times("for i in 0..1 { ", n) + times(" }", n) + " x"); }),
      nesting("matches", sizes, [](std::size_t n) { return body(times("match x { 1 => ", n) + "x" + times(", _ => x }", n)); }),
      nesting("lets of blocks", sizes, [](std::size_t n) { return body(times("let a = { ", n) + "x" + times(" };", n) + " x"); }),
      nesting("arrays", sizes, [](std::size_t n) { return body("let a = " + times("[", n) + "x" + times("]", n) + "; x"); }),
      nesting("tuples", sizes, [](std::size_t n) { return body("let a = " + times("(", n) + "x" + times(",)", n) + "; x"); }),
      nesting("calls", sizes, [](std::size_t n) { return body(times("id(", n) + "x" + times(")", n), "fn id(v: Felt) -> Felt { v }\n"); }),
      nesting("generic calls", sizes, [](std::size_t n) { return body(times("id(", n) + "x" + times(")", n), "fn id<T>(v: T) -> T { v }\n"); }),
      nesting("prefix operators", sizes, [](std::size_t n) { return body(times("-", n) + "x"); }),
      nesting("functions in blocks", sizes, [](std::size_t n) { return body(times("fn f() { ", n) + times("}", n) + " x"); }),
      // 3,000 and 30,000 of them once killed the language server and the formatter.
      nesting("constants in blocks", {100, 300, 3000, 30000},
              [](std::size_t n) { return body(times("const C: Felt = { ", n) + "1" + times(" }; 1", n) + "; x"); }),
      nesting("impls in blocks", {60, 300, 10000}, [s_decl](std::size_t n) {
        return body(times("impl S { fn g() -> Felt { ", n) + "1" + times(" } } 1", n) + "; x", s_decl);
      }),
      nesting("traits in blocks", {60, 300},
              [](std::size_t n) { return body(times("trait Q { fn g() -> Felt { ", n) + "1" + times(" } } 1", n) + "; x"); }),
      nesting("trait impls in blocks", {60, 300}, [s_decl](std::size_t n) {
        return body(times("impl Q for S { fn g() -> Felt { ", n) + "1" + times(" } } 1", n) + "; x",
                    s_decl + "trait Q { fn g() -> Felt; }\n");
      }),
      nesting("array types", sizes,
              [](std::size_t n) { return app("fn main(x: " + times("[", n) + "Felt" + times("; 1]", n) + ") -> Felt { 1 }\n", {}, false); }),
      nesting("generic types", sizes, [](std::size_t n) {
        return app("struct A<T> { v: T }\nfn main(x: " + times("A<", n) + "Felt" + times(">", n) + ") -> Felt { 1 }\n", {}, false);
      }),
      nesting("inline modules", sizes, [](std::size_t n) {
        std::string open, close;
        for (std::size_t i = 0; i < n; ++i) open += "mod m" + std::to_string(i) + " { ", close += "}";
        return app(open + close + "\nfn main(x: Felt) -> Felt { x }\n");
      }),
  });
}

// Bounds per construct multiply: 128 calls of a body nested 250 deep, 64 instances of
// one. Each stops at its own bound, and never by the stack.
TEST(HostileSources, RecursionAndInstancesTimesNesting) {
  auto instances = [](std::size_t k) {
    std::string src;
    for (std::size_t i = 0; i < k; ++i) {
      const std::string call = i + 1 < k ? "g" + std::to_string(i + 1) + "(x)" : "x";
      src += "fn g" + std::to_string(i) + "<T>(x: T) -> T " + times("{ ", 200) + call + times(" }", 200) + "\n";
    }
    return app(src + "fn main(x: Felt) -> Felt { g0(x) }\n");
  };
  run_table({
      Row{"recursion in nested blocks", {20, 60, 250},
          [](std::size_t n) {
            return app("fn f(n: Felt) -> Felt " + times("{ ", n) + "f(n)" + times(" }", n) + "\nfn main(x: Felt) -> Felt { f(x) }\n");
          },
          [](std::size_t) { return Expects{accepted(), refused(kCalls)}; }},
      Row{"recursion in nested parentheses", {250},
          [](std::size_t n) {
            return app("fn f(n: Felt) -> Felt { " + times("(", n) + "f(n)" + times(")", n) + " }\nfn main(x: Felt) -> Felt { f(x) }\n");
          },
          [](std::size_t) { return Expects{accepted(), refused(kCalls)}; }},
      Row{"instances of nested bodies", {60, 64, 80}, instances,
          [](std::size_t k) { return everywhere(k <= 64 ? accepted() : refused("generic instantiation depth limit exceeded")); }},
      Row{"polymorphic recursion in nested blocks", {250},
          [](std::size_t n) {
            return app("fn g<T>(x: T) -> Felt " + times("{ ", n) + "g([x])" + times(" }", n) + "\nfn main(x: Felt) -> Felt { g(x) }\n");
          },
          [](std::size_t) { return everywhere(refused("type substitution does not terminate")); }},
  });
}

// A long sum is one level of the source: 257 terms compile; longer ones compile or stop
// where a pass runs short of stack, with the error, or past the run's syntax nodes.
TEST(HostileSources, LongOperatorChains) {
  auto chain = [](std::string op) {
    return [op](std::size_t n) { return body("x" + times(" " + op + " x", n - 1)); };
  };
  auto expect = [](std::size_t n) {
    return everywhere(n <= 257 ? accepted() : either(kTooDeep + "|(a budget set by PELKO_MAX_NODES)"));
  };
  run_table({
      Row{"sum", {257, 100000, 1000000}, chain("+"), expect},
      Row{"product of sums", {257, 100000}, [](std::size_t n) { return body("x" + times(" * x + x", n / 2)); }, expect},
      Row{"conjunctions", {257, 100000},
          [](std::size_t n) { return body("if x == x" + times(" && x == x", n - 1) + " { x } else { x }"); }, expect},
  });
}

// The program's budgets hold across instances and files, and the interpreter's steps
// count element work.
TEST(HostileSources, BudgetsHoldForTheWholeProgram) {
  run_table({
      Row{"repeats times instances", {2, 8},
          [](std::size_t k) {
            const std::vector<std::string> values = {"x", "1u32", "true", "[x]", "[1u32]", "[true]", "(x,)", "(1u32,)"};
            std::string calls;
            for (std::size_t i = 0; i < k; ++i) calls += "    let a" + std::to_string(i) + " = g(" + values[i] + ");\n";
            return app("fn g<T>(x: T) -> Felt { let a = [0; 1048576]; 1 }\nfn main(x: Felt) -> Felt {\n" + calls + "    x\n}\n");
          },
          [](std::size_t) { return everywhere(either(kLimit)); }},
      Row{"repeats times files", {2, 4},
          [](std::size_t k) {
            std::string mods;
            std::vector<std::pair<std::string, std::string>> files;
            for (std::size_t i = 0; i < k; ++i) {
              mods += "mod m" + std::to_string(i) + ";\n";
              files.emplace_back("m" + std::to_string(i) + ".vyn", "pub fn f() -> Felt { let a = [0; 1048576]; let b = [0; 1048576]; 1 }\n");
            }
            return app(mods + "fn main(x: Felt) -> Felt { x }\n", files);
          },
          [](std::size_t) { return everywhere(either(kLimit)); }},
      Row{"writes at a symbolic index", {std::size_t{1} << 16, std::size_t{1} << 20},
          [](std::size_t n) {
            return body("let mut a = [0; " + std::to_string(n) + "];\n    for i in 0..4 { a[x] = i; }\n    a[0]");
          },
          [](std::size_t) { return everywhere(either(kLimit)); }},
  });
}

// A ladder of packages whose two dependencies are both links to the next one.
TEST(HostileSources, LinkLaddersResolveOnce) {
  run_table({Row{"link ladder", {8, 16},
                 [](std::size_t k) {
                   Package p;
                   p.root = "p0";
                   for (std::size_t i = 0; i <= k; ++i) {
                     const std::string dir = "p" + std::to_string(i);
                     std::string toml = "[package]\nname = \"" + dir + "\"\ntype = \"" + (i == 0 ? "bin" : "lib") + "\"\n";
                     if (i < k) {
                       const std::string next = "../p" + std::to_string(i + 1);
                       p.links.emplace_back(dir + "/la", next);
                       p.links.emplace_back(dir + "/lb", next);
                       toml += "[dependencies]\na = { path = \"la\" }\nb = { path = \"lb\" }\n";
                     }
                     p.files.emplace_back(dir + "/Pelko.toml", toml);
                     p.files.emplace_back(dir + (i == 0 ? "/src/main.vyn" : "/src/lib.vyn"),
                                          i == 0 ? "fn main(x: Felt) -> Felt { x }\n" + kTest
                                                 : "pub fn f" + std::to_string(i) + "() {}\n");
                   }
                   return p;
                 },
                 [](std::size_t) { return everywhere(accepted()); }}});
}

namespace {

// A repeat's copies, instances of instances, reads of values built of shared parts, types
// of exponential size, messages copied per element, constants' loops: each source is a
// few hundred bytes, and the run's meter refuses it where the work or memory is made,
// naming the setting, promptly.
const std::string kMeter = "(a budget set by PELKO_MAX_";
// A value of unknown type met where another shape is read or merged.
const std::string kOtherShape = "a value of unknown type taken for another|no element at";

// `when`: where the refusal comes, in the check (everywhere) or only once the program runs
// (compile and test; `Either` where `test` has nothing to run).
enum class Stage { Check, Run, Compile };
Row metered(std::string name, std::vector<std::size_t> sizes, std::function<Package(std::size_t)> make,
            std::size_t largest_accepted, Stage when = Stage::Check) {
  return Row{std::move(name), std::move(sizes), std::move(make),
             [largest_accepted, when](std::size_t n) {
               if (n <= largest_accepted) return everywhere(accepted());
               if (when == Stage::Check) return everywhere(refused(kMeter));
               return Expects{accepted(), when == Stage::Run ? refused(kMeter) : either(kMeter)};
             },
             kPrompt, true};
}

// `fn gI<T>(x: T) -> Felt { gJ([x]) + gJ((x,)) }` over `levels`: instances double per level.
Package doubling_instances(std::size_t levels) {
  std::string src;
  for (std::size_t i = 0; i < levels; ++i) {
    const std::string next = "g" + std::to_string(i + 1);
    src += "fn g" + std::to_string(i) + "<T>(x: T) -> Felt { " + next + "([x]) + " + next + "((x,)) }\n";
  }
  src += "fn g" + std::to_string(levels) + "<T>(x: T) -> Felt { 1 }\n";
  return app(src + "fn main(x: Felt) -> Felt { g0(x) }\n");
}

// `struct SK { a: SJ, b: SJ }` over `levels`: a type of 2^(levels+1) field elements.
std::string doubling_structs(std::size_t levels) {
  std::string src = "struct S0 { a: Felt, b: Felt }\n";
  for (std::size_t i = 1; i <= levels; ++i) {
    src += "struct S" + std::to_string(i) + " { a: S" + std::to_string(i - 1) + ", b: S" + std::to_string(i - 1) + " }\n";
  }
  return src;
}

}  // namespace

TEST(HostileSources, TheMeterChargesWhatConstructsMake) {
  const std::string sum = "x" + times(" + x", 999);
  run_table({
      metered("repeats of blocks of repeats", {4, 1024},
              [](std::size_t n) {
                const std::string k = std::to_string(n);
                return body("let a = [{[{[x; " + k + "]}; " + k + "]}; " + k + "];\n    x");
              },
              4),
      metered("a repeated sum of 1,000 terms", {4, 65536},
              [sum](std::size_t n) { return body("let a = [" + sum + "; " + std::to_string(n) + "];\n    x"); }, 4),
      metered("repeats in a generic body's instances", {2, 8},
              [](std::size_t k) {
                const std::vector<std::string> values = {"x", "1u32", "true", "[x]", "[1u32]", "[true]", "(x,)", "(1u32,)"};
                std::string calls;
                for (std::size_t i = 0; i < k; ++i) calls += "    let a" + std::to_string(i) + " = g(" + values[i] + ");\n";
                return app("fn g<T>(x: T) -> Felt { let a = [{[x; 1024]}; 256]; 1 }\nfn main(x: Felt) -> Felt {\n" + calls +
                           "    x\n}\n");
              },
              2),
      metered("instances doubling per level", {4, 18, 20}, doubling_instances, 4),
      metered("a type's size, in a function's constant", {4, 40},
              [](std::size_t n) {
                return body("const C: Felt = __mem_size_of#<S" + std::to_string(n) + ">();\n    C + x", doubling_structs(n));
              },
              4),
      metered("a parameter of a doubling struct", {4, 30},
              [](std::size_t n) {
                return app(doubling_structs(n) + "fn main(x: S" + std::to_string(n) + ") -> Felt { 1 }\n", {}, false);
              },
              4, Stage::Compile),
      metered("a hash of a value of shared fields", {4, 30},
              [](std::size_t n) {
                std::string lets = "let v0 = new S0 { a: x, b: x };\n";
                for (std::size_t i = 1; i <= n; ++i) {
                  const std::string prev = "v" + std::to_string(i - 1);
                  lets += "    let v" + std::to_string(i) + " = new S" + std::to_string(i) + " { a: " + prev + ", b: " + prev + " };\n";
                }
                return body(lets + "    let h = hash(v" + std::to_string(n) + ");\n    x", doubling_structs(n));
              },
              4, Stage::Run),
      metered("a message asserted per element", {1024, 1048576},
              [](std::size_t n) {
                return body("let a = [x; " + std::to_string(n) + "];\n    assert_eq(a, a, \"" + std::string(8192, 'm') + "\");\n    x");
              },
              1024, Stage::Run),
      metered("loops in constants", {1, 50},
              [](std::size_t n) {
                std::string consts;
                for (std::size_t i = 0; i < n; ++i) {
                  consts += "const C" + std::to_string(i) + ": Felt = { let mut s = 0; for i in 0..1000000 { s = s + 1; } s };\n";
                }
                return app(consts + "fn main(x: Felt) -> Felt { x }\n");
              },
              1),
      metered("blocks around many statements", {1000, 1000000},
              [](std::size_t n) { return body(times("{ ", 250) + times("x; ", n) + times("}", 250) + ";\n    x"); }, 1000),
      // Reads share what they read: 22 levels of pairs are 4 million elements, never built.
      Row{"tuples of tuples", {22, 60},
          [](std::size_t n) {
            std::string lets = "let t0 = (x, x);\n";
            for (std::size_t i = 1; i < n; ++i) {
              lets += "    let t" + std::to_string(i) + " = (t" + std::to_string(i - 1) + ", t" + std::to_string(i - 1) + ");\n";
            }
            return body(lets + "    x");
          },
          [](std::size_t) { return everywhere(accepted()); }, kPrompt, true},
      Row{"a loop at the language's bound", {1048576, 1048577},
          [](std::size_t n) { return body("let mut a = 0;\n    for i in 0.." + std::to_string(n) + " { a = a + 1; }\n    a"); },
          [](std::size_t n) {
            return Expects{accepted(), n <= 1048576 ? accepted() : refused("loop exceeds 1048576 iterations")};
          },
          kPrompt, true},
  });
}

namespace {

Row unbounded_elsewhere(std::string name, std::vector<std::size_t> sizes, std::function<Package(std::size_t)> make,
                        std::function<Expects(std::size_t)> expect) {
  Row r{std::move(name), std::move(sizes), std::move(make), std::move(expect), kPrompt, true};
  r.server = false;
  return r;
}

}  // namespace

// Work and memory made where no construct charged them: statements without an expression,
// what intrinsics return, and a value of unknown type that once reached the interpreter's
// merge and ended pelko. Each is refused with its budget, or as a type error, promptly.
TEST(HostileSources, StatementsIntrinsicResultsAndUnknownValuesAreBounded) {
  auto in_constant = [](const std::string& block) {
    return app("const C: Felt = { " + block + " };\nfn main(x: Felt) -> Felt { x + C }\n");
  };
  auto small_or_refused = [](std::size_t small) {
    return [small](std::size_t n) { return everywhere(n <= small ? accepted() : refused(kMeter)); };
  };
  run_table({
      unbounded_elsewhere("state commands in a constant's loop", {1, 20},
                          [in_constant](std::size_t n) {
                            return in_constant("for i in 0..1048576 { " + times("__ctx_clear_entire_tree(); ", n) + "} 1");
                          },
                          // Each command leaves circuit work: a million may already pass a budget.
                          [](std::size_t n) { return everywhere(n == 1 ? either(kMeter) : refused(kMeter)); }),
      unbounded_elsewhere("definitions in a constant's loop", {1, 20},
                          [in_constant](std::size_t n) {
                            std::string defs;
                            for (std::size_t i = 0; i < n; ++i) defs += "fn h" + std::to_string(i) + "() {} ";
                            return in_constant("for i in 0..1048576 { " + defs + "} 1");
                          },
                          small_or_refused(1)),
      unbounded_elsewhere("a storage range read in a constant", {4, 50000000},
                          [in_constant](std::size_t n) {
                            return in_constant("let r = __storage_read_range(0, 0, 0, 0, " + std::to_string(n) + "); 1");
                          },
                          small_or_refused(4)),
      unbounded_elsewhere("a call's result in a constant", {4, 50000000},
                          [in_constant](std::size_t n) {
                            return in_constant("let r = __invoke_sync#<[Felt; " + std::to_string(n) + "]>(0, 0, [0]); 1");
                          },
                          small_or_refused(4)),
      unbounded_elsewhere("bits split in a constant's loop", {16, 1048576},
                          [in_constant](std::size_t n) {
                            return in_constant("for i in 0.." + std::to_string(n) + " { let b = __split_bits(5, 64); } 1");
                          },
                          small_or_refused(16)),
      // A repeat's copies share a block's definitions: checked once, not once a copy.
      Row{"impls in a repeated block", {4, 20000},
          [](std::size_t n) {
            return body("let a = [{ " + times("impl S {} ", 50) + "new S { a: x }.m() }; " + std::to_string(n) + "];\n    x",
                        "struct S { a: Felt }\nimpl S { pub fn m(self) -> Felt { 1 } }\n");
          },
          [](std::size_t) { return everywhere(accepted()); }, kPrompt, true},
      Row{"glob imports in a repeated block", {4, 40000},
          [](std::size_t n) {
            std::string fns;
            for (int i = 0; i < 40; ++i) fns += "fn f" + std::to_string(i) + "() {}\n";
            return body("let a = [{ " + times("use self::*; ", 50) + "1 }; " + std::to_string(n) + "];\n    x", fns);
          },
          [](std::size_t) { return everywhere(accepted()); }, kPrompt, true},
      Row{"enums in a repeated block", {4, 60000},
          [](std::size_t n) {
            std::string enums;
            for (int i = 0; i < 10; ++i) enums += "enum E" + std::to_string(i) + " { A, B } ";
            return body("let a = [{ " + enums + "1 }; " + std::to_string(n) + "];\n    x");
          },
          [](std::size_t) { return everywhere(accepted()); }, kPrompt, true},
      // Decoding walks the type at every value it makes: 200 levels of one-element arrays.
      metered("a transmute into a deep array type", {4096, 65536},
              [](std::size_t n) {
                const std::string deep = times("[", 201) + "Felt" + times("; 1]", 200) + "; " + std::to_string(n) + "]";
                return body("let a = [x; " + std::to_string(n) + "];\n    let b = __mem_transmute#<" + deep + ">(a);\n    x");
              },
              4096, Stage::Run),
      // Values of shared parts: empty structs have no leaves, and a merge unshares what it selects.
      metered("a tuple of empty structs by doubling, assigned 64 times", {4, 22},
              [](std::size_t n) {
                std::string lets = "let t0 = (new E {}, new E {});\n";
                for (std::size_t i = 1; i <= n; ++i) {
                  lets += "    let t" + std::to_string(i) + " = (t" + std::to_string(i - 1) + ", t" + std::to_string(i - 1) + ");\n";
                }
                const std::string last = "t" + std::to_string(n);
                return body(lets + "    let mut u = " + last + ";\n" + times("    u = " + last + ";\n", 64) + "    x", "struct E {}\n");
              },
              4, Stage::Run),
      metered("a merge of shared tuples", {16, 20},
              [](std::size_t n) {
                std::string lets = "let t0 = (x, x);\n    let s0 = (1, 1);\n";
                for (std::size_t i = 1; i <= n; ++i) {
                  const std::string p = std::to_string(i - 1), k = std::to_string(i);
                  lets += "    let t" + k + " = (t" + p + ", t" + p + ");\n    let s" + k + " = (s" + p + ", s" + p + ");\n";
                }
                const std::string k = std::to_string(n);
                return body(lets + "    let mut u = s" + k + ";\n    if x == 1 { u = t" + k + "; };\n    x");
              },
              16, Stage::Run),
      // A value of unknown type is accepted wherever the type rules accept it; where it meets
      // a shape it does not have (a merge, a read), the run stops there with a located error.
      unbounded_elsewhere("a storage range read assigned to a tuple", {2},
                          [](std::size_t) {
                            return body("let mut t = (x, x);\n    t = __storage_read_range(0, 0, 0, 0, 2);\n    x");
                          },
                          [](std::size_t) { return Expects{accepted(), refused(kOtherShape)}; }),
      Row{"a storage range read where a known type is wanted", {0, 1, 2, 3, 4, 5, 6},
                          [](std::size_t k) {
                            const std::string r = "__storage_read_range(0, 0, 0, 0, 2)";
                            const std::vector<std::pair<std::string, std::string>> shapes = {
                                {"", "let mut t: (Felt, Felt) = " + r + ";\n    if x == 1 { t = (x, x); };\n    t.0"},
                                {"fn f(t: (Felt, Felt)) -> Felt { t.0 }\n", "f(" + r + ")"},
                                {"", "let t = if x == 1 { " + r + " } else { (x, x) };\n    x"},
                                {"", "let t = match x { 1 => " + r + ", _ => (x, x), };\n    x"},
                                {"struct S { pub a: (Felt, Felt) }\n",
                                 "let mut s = new S { a: " + r + " };\n    if x == 1 { s.a = (x, x); };\n    x"},
                                {"", "let t = [(x, x), " + r + "];\n    let u = if x == 1 { t[0] } else { t[1] };\n    x"},
                                // A range read as a tuple's element, then merged.
                                {"", "let mut t = (" + r + ", x);\n    if x == 1 { t = ((x, x), x); };\n    x"},
                            };
                            return body(shapes[k].second, shapes[k].first);
                          },
                          [](std::size_t) { return Expects{accepted(), refused(kOtherShape)}; }, kPrompt, true},
      // Returned for a declared type, an intrinsic's result of unknown type is taken as it; at
      // run time it is a flat run of field elements, so a read as a tuple or struct stops there.
      Row{"a storage range read returned for a declared type", {0, 1, 2, 3, 4, 5, 6, 7},
          [](std::size_t k) {
            const std::string r = "__storage_read_range(0, 0, 0, 0, 2)";
            const std::vector<std::pair<std::string, std::string>> shapes = {
                {"fn g(x: Felt) -> (Felt, Felt) { " + r + " }\n", "g(x).0"},
                {"fn g(x: Felt) -> (Felt, Felt) { " + r + " }\n", "let t = g(x);\n    t.1"},
                {"struct S { pub a: Felt, pub b: Felt }\nfn g(x: Felt) -> S { " + r + " }\n", "g(x).b"},
                {"fn g(x: Felt) -> [(Felt, Felt); 1] { " + r + " }\n", "g(x)[0].0"},
                {"struct S { pub a: Felt }\nfn g(x: Felt) -> [[S; 1]; 2] { " + r + " }\n", "g(x)[1][0].a"},
                {"", "let f = |y: Felt| -> (Felt, Felt) { " + r + " };\n    f(x).0"},
                {"fn g(x: Felt) -> [Felt; 2] { " + r + " }\n", "g(x)[1]"},
                // A type parameter may be bound to a tuple by the caller.
                {"fn g<T>(x: Felt) -> T { " + r + " }\n", "let t: (Felt, Felt) = g(x);\n    t.0"},
            };
            return body(shapes[k].second, shapes[k].first);
          },
          // (`pelko test` proves the read, which the empty state tree of a test cannot hold.)
          [](std::size_t k) {
            if (k == 6) return Expects{accepted(), either("outside the state tree")};
            return Expects{accepted(), refused(kOtherShape)};
          },
          kPrompt, true},
      // Taken as a Felt, a range read is still an array where it is merged: the run stops
      // there, located (in a constant the checker evaluates, so the server's check meets it).
      Row{"a storage range read taken as a Felt and merged", {0, 1},
          [](std::size_t k) {
            const std::string r = "__storage_read_range(0, 0, 0, 0, 2)";
            if (k == 0) {
              return body("let mut a = g(x);\n    if x == 1 { a = x; };\n    x", "fn g(x: Felt) -> Felt { " + r + " }\n");
            }
            return app("const C: Felt = { let f = |y: Felt| -> Felt { " + r + " }; let mut a = f(1); "
                       "if 1 == 1 { a = 3; }; 1 };\nfn main(x: Felt) -> Felt { x + C }\n");
          },
          [](std::size_t k) { return k == 0 ? Expects{accepted(), refused(kOtherShape)} : everywhere(refused(kOtherShape)); },
          kPrompt, true},
      // What the type rules accept: results of unknown type into a declared type, as an
      // argument, into an array type, and through an operator.
      Row{"results of unknown type where the rules accept them", {0, 1, 2, 3},
          [](std::size_t k) {
            const std::vector<std::pair<std::string, std::string>> shapes = {
                {"", "let fees: Felt = __ctx_get_fees_collected(x);\n    fees + 1"},
                {"fn takes(y: Felt) -> Felt { y + 1 }\n", "takes(__ctx_get_fees_collected(x))"},
                {"", "let r: [Felt; 2] = __storage_read_range(0, 0, 0, 0, 2);\n    r[0] + r[1]"},
                {"", "let f = __ctx_get_fees_collected(x);\n    f + 1"},
            };
            return body(shapes[k].second, shapes[k].first);
          },
          [](std::size_t k) { return Expects{accepted(), k == 2 ? either("outside the state tree") : accepted()}; },
          kPrompt, true},
  });
}

namespace {

std::string tests_of_main(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "\n#[test]\nfn t" + std::to_string(i) + "() {\n    let a = main(1);\n}\n";
  return out;
}

}  // namespace

// A run is every thread and child process it starts: proving on the pool's workers is
// charged to the run's account, a run past its deadline is refused however its work ended,
// and a git fetch ends with the run. The outcome is the same on one core and on all.
TEST(HostileSources, ProvingAndFetchingStayInTheRun) {
  const vyn_package_test::SilentHost host;
  const std::string dependency =
      "[dependencies]\nd = { git = \"http://127.0.0.1:" + std::to_string(host.port()) + "/o/r.git\", tag = \"v1\" }\n";
  const std::string kSeconds = "(a budget set by PELKO_MAX_SECONDS)";
  Row many_tests{"many one-line tests, each proved", {1, 32},
                 [](std::size_t n) { return app("fn main(x: Felt) -> Felt { x + 1 }\n" + tests_of_main(n), {}, false); },
                 [](std::size_t n) {
                   Expects e{accepted(), accepted()};
                   if (n > 1) e.test = refused("(a budget set by PELKO_MAX_MEMORY)");
                   return e;
                 },
                 kPatience, true};
  many_tests.both_core_counts = true;
  Row late{"proofs that finish past the deadline", {3},
           [](std::size_t n) { return app("fn main(x: Felt) -> Felt { x + 1 }\n" + tests_of_main(n), {}, false); },
           [kSeconds](std::size_t) {
             Expects e{accepted(), accepted()};
             e.test = refused(kSeconds);
             return e;
           },
           kPatience, true};
  late.env = {{"PELKO_MAX_SECONDS", "1"}};
  late.both_core_counts = true;
  Row fetch{"a git dependency whose host never answers", {1},
            [dependency](std::size_t) {
              Package p = app("fn main(x: Felt) -> Felt { x + 1 }\n");
              p.files[0].second += dependency;
              return p;
            },
            // The single-file commands read no manifest; the workspace's do.
            [kSeconds](std::size_t) {
              Expects e{accepted(), refused(kSeconds)};
              // (One test is proved: on one loaded core that may pass the deadline too.)
              e.test = either(kSeconds);
              e.server = refused(kSeconds);
              return e;
            },
            kPrompt, true};
  fetch.env = {{"PELKO_MAX_SECONDS", "3"}};
  fetch.both_core_counts = true;
  // The formatter writes under the run's text setting, and so does the server's answer;
  // a compile and a test run format the program too, under the same setting.
  Row formatted{"formatting past the text setting", {400},
                [](std::size_t n) {
                  std::string lets;
                  for (std::size_t i = 0; i < n; ++i) lets += "let a" + std::to_string(i) + " = x;\n    ";
                  return body(lets + "x");
                },
                [](std::size_t) { return everywhere(refused("(a budget set by PELKO_MAX_TEXT_BYTES)")); },
                kPrompt, true};
  formatted.env = {{"PELKO_MAX_TEXT_BYTES", "4096"}};
  run_table({many_tests, late, fetch, formatted});
}

namespace {

const std::string kMemorySetting = "(a budget set by PELKO_MAX_MEMORY)";
const std::string kTextSetting = "(a budget set by PELKO_MAX_TEXT_BYTES)";
constexpr std::size_t kMiB = 1024;  // in KiB

bool is_answer(const json& m, int id) { return m.value("id", json()) == id && !m.contains("method"); }
bool error_naming(const std::optional<json>& m, const std::string& text) {
  return m && m->contains("error") && (*m)["error"].value("message", "").find(text) != std::string::npos;
}
std::string shown(const std::optional<json>& m) { return m ? m->dump().substr(0, 300) : std::string("no answer"); }

// A repeat of blocks whose checked program holds some 350 MB.
Package large_check(std::size_t copies) {
  return app("fn main(x: Felt) -> Felt {\n    let a = [{ let b = x; let c = b; c }; " + std::to_string(copies) +
             "];\n    x\n}\n", {}, false);
}

}  // namespace

// The language server holds one budget for all it keeps: the context of the last check and
// the check running, the messages read and waiting, and the answers it encodes; a message
// too large for it is refused from its header, and what pelko writes is bounded too.
TEST(HostileSources, TheServerHoldsOneBudget) {
  const vyn_package_test::SilentHost host;
  const std::string budget = std::to_string(std::size_t{448} << 20);
  // Two checks of one program that fits the budget alone, not twice.
  Row two_checks{"two checks in turn", {120000}, large_check,
                 [](std::size_t) {
                   Expects e{accepted(), either(kMeter)};
                   e.test = e.fmt = either(kMeter);
                   return e;
                 },
                 kPatience, true};
  two_checks.env = {{"PELKO_MAX_MEMORY", budget}};
  two_checks.resident_kb = (448 + 150) * kMiB;
  two_checks.script = [](Session& s) {
    if (!s.initialize()) return;
    s.notify("textDocument/didSave", json{{"textDocument", {{"uri", s.uri()}}}});
    // Answered meanwhile from the context kept.
    const auto during = s.at("textDocument/hover", 0, 3);
    if (!during || during->contains("error")) s.p.add("hover during the second check: " + shown(during));
    if (!s.server.wait_log("typecheck_lsp", 2)) return;
    if (!s.server.wait_log("typecheck_lsp success", 2)) return;
    const auto after = s.at("textDocument/hover", 0, 3);
    if (!after || !after->contains("result") || (*after)["result"].is_null()) s.p.add("hover after the second check: " + shown(after));
    s.end();
  };
  two_checks.both_core_counts = true;

  // Refused from its header: the body, sent afterwards, is read through and dropped.
  const std::size_t declared = std::size_t{300} << 20;
  Row declared_length{"a message longer than the budget", {declared},
                      [](std::size_t) { return body("x + 1"); },
                      [](std::size_t) {
                        Expects e = everywhere(accepted());
                        e.test = either(kMeter);  // it proves within the budget, or not
                        return e;
                      },
                      kPrompt, true};
  declared_length.env = {{"PELKO_MAX_MEMORY", std::to_string(std::size_t{256} << 20)}};
  declared_length.script = [declared](Session& s) {
    if (!s.initialize()) return;
    s.server.send_raw("Content-Length: " + std::to_string(declared) + "\r\n\r\n");
    const auto refusal = s.server.wait_for([](const json& m) { return m.contains("error") && m["id"].is_null(); },
                                           Clock::now() + vyn_testing::under_load(std::chrono::seconds(5)));
    if (!error_naming(refusal, kMemorySetting)) s.p.add("a declared length past the budget, before its body: " + shown(refusal));
    const std::string chunk(std::size_t{1} << 20, ' ');
    for (std::size_t sent = 0; sent < declared; sent += chunk.size()) s.server.send_raw(chunk);
    const auto hover = s.at("textDocument/hover", 0, 3);
    if (!hover || hover->contains("error")) s.p.add("hover after the refused message: " + shown(hover));
    s.end();
  };
  declared_length.both_core_counts = true;

  // Sent while initialize waits on a fetch: held until it is answered, within the budget.
  Row waiting{"many large messages waiting", {8},
              [&host](std::size_t) {
                Package p = app("fn main(x: Felt) -> Felt { x + 1 }\n");
                p.files[0].second += "[dependencies]\nd = { git = \"http://127.0.0.1:" + std::to_string(host.port()) +
                                     "/o/r.git\", tag = \"v1\" }\n";
                return p;
              },
              [](std::size_t) {
                Expects e{accepted(), refused("(a budget set by PELKO_MAX_SECONDS)")};
                e.test = either(kMeter);
                return e;
              },
              kPrompt, true};
  waiting.env = {{"PELKO_MAX_MEMORY", std::to_string(std::size_t{128} << 20)}, {"PELKO_MAX_SECONDS", "3"}};
  waiting.resident_kb = (128 + 96) * kMiB;
  waiting.script = [](Session& s) {
    s.server.send(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                       {"params", {{"processId", nullptr}, {"rootUri", "file://" + s.root.string()}, {"capabilities", json::object()}}}});
    s.id = 1;
    const std::string text((std::size_t{64} << 20) - 4096, 'a');
    for (int i = 0; i < 8; ++i) {
      s.notify("textDocument/didChange", json{{"textDocument", {{"uri", s.uri()}, {"version", i}}},
                                              {"contentChanges", json::array({json{{"text", text}}})}});
    }
    const auto init = s.server.wait_for([](const json& m) { return is_answer(m, 1); });
    if (!init || !init->contains("result")) s.p.add("initialize: " + shown(init));
    const auto hover = s.at("textDocument/hover", 0, 3);
    if (!hover || hover->contains("error")) s.p.add("hover after the messages: " + shown(hover));
    s.end();
  };
  waiting.both_core_counts = true;

  // An answer longer than the text setting is refused, and the next is answered.
  Row large_answer{"references past the text setting", {3000},
                   [](std::size_t n) { return app("fn main(x: Felt) -> Felt {\n    x" + times(" + x", n) + "\n}\n", {}, false); },
                   [](std::size_t) { return Expects{accepted(), either(kTextSetting)}; }, kPrompt, true};
  large_answer.env = {{"PELKO_MAX_TEXT_BYTES", "65536"}};
  large_answer.script = [](Session& s) {
    if (!s.initialize()) return;
    const auto found = s.at("textDocument/references", 0, 8, json{{"context", {{"includeDeclaration", true}}}});
    if (!error_naming(found, kTextSetting)) s.p.add("references of 3,000 places: " + shown(found));
    const auto hover = s.at("textDocument/hover", 0, 3);
    if (!hover || hover->contains("error")) s.p.add("hover after the refused answer: " + shown(hover));
    s.end();
  };
  large_answer.both_core_counts = true;

  // A 97-byte source once wrote a 134 MB artifact.
  Row artifact{"an artifact past the text setting", {16, 4096},
               [](std::size_t n) {
                 return app("fn main(x: Felt) -> Felt {\n    let mut s = x;\n    for i in 0.." + std::to_string(n) +
                            " { s = s * x + 1; }\n    s\n}\n", {}, false);
               },
               [](std::size_t n) {
                 Expects e{accepted(), n == 16 ? accepted() : refused(kTextSetting)};
                 e.test = accepted();  // it writes no artifact
                 return e;
               },
               kPrompt, true};
  artifact.env = {{"PELKO_MAX_TEXT_BYTES", "65536"}};
  artifact.artifact = true;
  artifact.both_core_counts = true;
  run_table({two_checks, declared_length, waiting, large_answer, artifact});
}
