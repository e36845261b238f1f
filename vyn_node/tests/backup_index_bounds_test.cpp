// The recovery index as a hostile storage service may serve it: far more ids than an index
// holds, on the reader's straight path and its tree path, and a body without end. Each is
// refused, and the process's peak grows by a small multiple of the index's bound. The
// service is a program of its own on a loopback port, so its bytes are not in the peak.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/backup_await.hpp"
#include "support/memory_peak.hpp"
#include "vyn_node/backup/clients.hpp"

using namespace vyn_node::backup;

namespace {

constexpr uint64_t MiB = 1 << 20;

// Answers HEAD with 200 and every GET with an index of `mode`: "ids N" (N MiB of ids in the
// writer's form), "tree N" (the same after a member the straight path declines), "endless"
// (a chunked body that never ends).
constexpr const char* kServer = R"PY(
import sys, http.server
mode = sys.argv[1]
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 0
block = b"12345678," * (1 << 17)
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_HEAD(self):
        self.send_response(200); self.send_header("Content-Length", "0"); self.end_headers()
    def do_GET(self):
        head = b'{"latest_checkpoint":1,"last_update_timestamp":1,"checkpoints_available":['
        if mode == "tree": head = b'{"extra":0,' + head[1:]
        self.send_response(200)
        try:
            if mode == "endless":
                self.send_header("Transfer-Encoding", "chunked"); self.end_headers()
                self.wfile.write(b"%x\r\n%s\r\n" % (len(head), head))
                chunk = b"%x\r\n" % len(block) + block + b"\r\n"
                while True: self.wfile.write(chunk)
            n = (mib << 20) // len(block)
            tail = b"0]}"
            self.send_header("Content-Length", str(len(head) + n * len(block) + len(tail))); self.end_headers()
            self.wfile.write(head)
            for _ in range(n): self.wfile.write(block)
            self.wfile.write(tail)
        except (BrokenPipeError, ConnectionResetError):
            pass
srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

class IndexServer {
 public:
  explicit IndexServer(std::vector<std::string> args) {
    script_ = std::filesystem::temp_directory_path() / ("vyn-index-server-" + std::to_string(::getpid()) + ".py");
    std::ofstream(script_) << kServer;
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    args.insert(args.begin(), {"/usr/bin/python3", script_.string()});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    char line[32] = {};
    FILE* f = ::fdopen(out[0], "r");
    if (!f || !std::fgets(line, sizeof line, f)) throw std::runtime_error("the index server did not start");
    std::fclose(f);
    port_ = std::stoi(line);
  }
  ~IndexServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove(script_);
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::filesystem::path script_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace

TEST(RecoveryIndexBounds, AnIndexPastItsCountOrEndlessIsRefusedWithinASmallMultipleOfItsBound) {
  // An instrumented build keeps freed memory resident (its quarantine): peaks say nothing.
  if (std::getenv("VYN_SANITIZED") != nullptr) GTEST_SKIP() << "resident peaks are not measured in a sanitized build";
  const uint64_t bound = index_object_bytes(MAX_INDEX_CHECKPOINTS);
  struct Row {
    const char* name;
    std::vector<std::string> args;
  };
  const Row rows[] = {{"64 MiB of ids", {"ids", "64"}},
                      {"256 MiB of ids", {"ids", "256"}},
                      {"64 MiB of ids on the tree path", {"tree", "64"}},
                      {"an endless chunked body", {"endless"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    IndexServer server(row.args);
    S3Client raw(S3Settings{"us-east-1", server.endpoint(), {"key", "secret", std::nullopt}});
    auto client = vyn_test::await(CoordinatorS3BackupClient::create("backups", raw));
    ASSERT_TRUE(client) << client.error().display();
    std::optional<BackupResult<RecoveryInfo>> info;
    const auto p = vyn_testing::peak_of([&] { info.emplace(vyn_testing::run_awaitable(client->fetch_recovery_info())); });
    ASSERT_FALSE(*info) << info->value().checkpoints_available.size() << " checkpoints read";
    std::printf("%s: refused (%s%s), peak %llu MiB from %llu MiB, bound %llu MiB\n", row.name,
                (*info).error().message.c_str(),
                (*info).error().causes.empty() ? "" : (": " + (*info).error().causes.front()).substr(0, 120).c_str(),
                static_cast<unsigned long long>(p.peak_kib / 1024), static_cast<unsigned long long>(p.before_kib / 1024),
                static_cast<unsigned long long>(bound / MiB));
    EXPECT_LT(p.grown_bytes(), 3 * bound) << "peak " << p.peak_kib / 1024 << " MiB from " << p.before_kib / 1024 << " MiB";
  }
}
