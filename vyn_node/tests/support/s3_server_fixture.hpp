/*
 * Runs the server as a forked node child and reports it ready once a HEAD request for the bucket
 * returns 200. `start` and `restart` both go through `launch`, and every stop through
 * `stop_process`. They share `pid_`, which is positive only while there is a child still to be
 * reaped. `port_` and `dir_` outlive the child, so a restarted one serves the same objects at the
 * same endpoint.
 */
#pragma once
// A real S3-compatible server for tests: the npm s3rver package of test-tools/, on a free
// loopback port with its objects in a temporary directory and one bucket made at start.
// Requests must be signed with the keys "S3RVER"/"S3RVER". kill() ends it with SIGKILL,
// restart() brings it back on the same port and directory.
//
//   auto s3 = vyn_test::S3Server::start("bucket");
//   s3->endpoint();   // http://127.0.0.1:PORT

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/redis_server_fixture.hpp"

namespace vyn_test {

class S3Server {
 public:
  static constexpr const char* ACCESS_KEY = "S3RVER";
  static constexpr const char* SECRET_KEY = "S3RVER";

  static std::unique_ptr<S3Server> start(std::string bucket = "vyn-backup") {
    auto s = std::unique_ptr<S3Server>(new S3Server(std::move(bucket)));
    std::string last;
    // Another process can take the port before node binds it, so each attempt asks for a new one.
    for (int attempt = 0; attempt < 5; ++attempt) {
      s->port_ = RedisServer::free_port();
      if (s->launch(last)) return s;
    }
    throw std::runtime_error("s3rver did not start: " + last);
  }

  ~S3Server() {
    stop_process(SIGTERM);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  S3Server(const S3Server&) = delete;
  S3Server& operator=(const S3Server&) = delete;

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  uint16_t port() const { return port_; }
  const std::string& bucket() const { return bucket_; }
  const std::filesystem::path& dir() const { return dir_; }
  pid_t pid() const { return pid_; }

  void kill() { stop_process(SIGKILL); }
  void restart() {
    stop_process(SIGTERM);
    std::string error;
    // No other port is tried here, since callers may still hold the old endpoint.
    if (!launch(error)) throw std::runtime_error("s3rver did not restart: " + error);
  }

 private:
  explicit S3Server(std::string bucket) : bucket_(std::move(bucket)) {
    std::string templ = (std::filesystem::temp_directory_path() / "vyn-s3-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
  }

  // Blocks until the child is reaped, so its port and files are released on return. Resetting
  // `pid_` makes a second call do nothing, as when the destructor follows `kill`.
  void stop_process(int sig) {
    if (pid_ > 0) {
      ::kill(pid_, sig);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  static bool bucket_answers(uint16_t port, const std::string& bucket) {
    CURL* c = curl_easy_init();
    if (!c) return false;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + bucket;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 1000L);
    // Keeps libcurl from using signals for its timeouts, which is unsafe with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    long status = 0;
    const bool ok = curl_easy_perform(c) == CURLE_OK &&
                    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    curl_easy_cleanup(c);
    return ok;
  }

  bool launch(std::string& error) {
    const std::string script = std::string(VYN_TEST_TOOLS_DIR) + "/node_modules/s3rver/bin/s3rver.js";
    if (!std::filesystem::exists(script)) {
      error = "s3rver is not installed (run scripts/install-deps.sh): " + script;
      return false;
    }
    std::vector<std::string> args = {"/usr/bin/node", script, "--address", "127.0.0.1", "--port", std::to_string(port_),
                                     "--directory", (dir_ / "data").string(), "--configure-bucket", bucket_, "--silent"};
    std::filesystem::create_directories(dir_ / "data");
    // These pointers refer into `args`, which must stay unchanged until the exec. Both arrays and
    // the log path are built before the fork because a child of a threaded process must not
    // allocate.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = (dir_ / "s3rver.log").string();
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent died before `prctl` took effect, no death signal would come; the changed
      // parent id reveals that.
      if (::getppid() != parent) ::_exit(127);
      const int in = ::open("/dev/null", O_RDONLY);
      // Appending keeps the output of earlier launches across a restart.
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      // Notices an early exit, such as 127 after a failed exec, without waiting out the 30
      // seconds. This call already reaps the child, so only `pid_` needs resetting.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error = "s3rver exited (port taken?)";
        return false;
      }
      if (bucket_answers(port_, bucket_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "s3rver did not answer HeadBucket";
    // Leaves no child behind, as the next attempt overwrites `pid_`.
    stop_process(SIGKILL);
    return false;
  }

  std::string bucket_;
  std::filesystem::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vyn_test
