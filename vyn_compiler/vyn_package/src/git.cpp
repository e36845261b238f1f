#include "vyn_package/git.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/process.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "vyn_common/memory_account.hpp"
#include "vyn_package/errors.hpp"
#include "vyn_package/fm.hpp"

namespace vyn_package {

namespace fs = std::filesystem;
namespace bp = boost::process;

namespace {

struct ParsedUrl {
  std::string host;
  std::string path;
};

struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
};

std::expected<ParsedUrl, CURLUcode> parse_url(const std::string& text) {
  UrlHandle u;
  if (u.h == nullptr) return std::unexpected(CURLUE_OUT_OF_MEMORY);
  if (CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return std::unexpected(rc);
  }
  ParsedUrl out;
  auto part = [&](CURLUPart which) -> std::string {
    char* value = nullptr;
    if (curl_url_get(u.h, which, &value, 0) != CURLUE_OK || value == nullptr) return {};
    std::string s(value);
    curl_free(value);
    return s;
  };
  out.host = part(CURLUPART_HOST);
  out.path = part(CURLUPART_PATH);
  return out;
}

std::string_view strip_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

// A text in double quotes with escapes, as a debug rendering shows it.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(char(c));
        }
    }
  }
  return out + "\"";
}

// The relative part of a location must stay below the checkout root.
bool escapes_root(const fs::path& relative) {
  if (relative.is_absolute()) return true;
  for (const auto& c : relative) {
    if (c == "..") return true;
  }
  return false;
}

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

// Walks the location below the root without following links: a link that an earlier
// checkout brought along must not carry a later checkout out of the root.
std::expected<void, std::string> refuse_links(const fs::path& root, const fs::path& location) {
  fs::path at = root;
  for (const fs::path& c : location.lexically_relative(root)) {
    at /= c;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(at, ec);
    if (ec || st.type() == fs::file_type::not_found) return {};
    if (st.type() == fs::file_type::symlink) {
      return std::unexpected("Refusing git checkout " + display_path(location) + ": " + display_path(at) +
                             " is a link; it must stay inside " + display_path(root));
    }
  }
  return {};
}

bool process_alive(long pid) {
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Partial clones are named "<prefix><pid>-<random>"; one is stale once its process is gone
// or it is older than an hour. Another process's clone in progress is left alone.
void remove_stale_partials(const fs::path& parent, const std::string& prefix) {
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    long pid = 0;
    for (std::size_t i = prefix.size(); i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < 1'000'000'000; ++i) {
      pid = pid * 10 + (name[i] - '0');
    }
    std::error_code time_ec;
    const auto written = fs::last_write_time(entry.path(), time_ec);
    const bool old = !time_ec && written < hour_ago;
    if (old || !process_alive(pid)) fs::remove_all(entry.path(), ec);
  }
}

// The process groups of clones running now; none start once the process is ending.
struct Clones {
  std::mutex mutex;
  std::set<pid_t> groups;
  bool ending = false;
};
Clones& clones() {
  static Clones* c = new Clones;  // outlives every static destructor that might clone
  return *c;
}

// git asks nothing on the terminal: what a private repository needs comes another way.
constexpr std::string_view kNoPrompt =
    " (git asks for no password or host key here: give credentials through a credential helper or an ssh "
    "agent, and the host's key in known_hosts)";

// Why the run this clone belongs to was stopped (its deadline, its memory), or none.
std::optional<std::string> run_stopped() {
  {
    std::lock_guard lock(clones().mutex);
    if (clones().ending) return "Git clone stopped: the program is ending";
  }
  const auto* account = vyn_common::MemoryAccount::current();
  if (account == nullptr) return std::nullopt;
  switch (account->stop_reason()) {
    case vyn_common::RunStop::None: return std::nullopt;
    case vyn_common::RunStop::Memory: return "error[BudgetExceeded]: " + account->refusal();
    case vyn_common::RunStop::Time: break;
  }
  const std::uint64_t seconds = account->ledger()->time_seconds.load(std::memory_order_relaxed);
  return "error[BudgetExceeded]: " + vyn_common::RunDeadline::refusal(std::chrono::seconds(seconds));
}

}  // namespace

std::string md5_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::expected<fs::path, std::string> default_checkout_root() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return fs::path(home) / "pelko";
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return fs::path(pw->pw_dir) / "pelko";
  }
  return std::unexpected(std::string("Cannot find the home directory for git checkouts"));
}

std::expected<fs::path, std::string> git_checkout_location(std::string_view url, std::string_view tag,
                                                           const fs::path& checkout_root,
                                                           bool report_parse_failure) {
  const std::string text(url);
  fs::path relative;
  auto parsed = parse_url(text);
  if (!parsed) {
    std::string rewritten = text;
    for (char& c : rewritten) {
      if (c == ':') c = '/';
    }
    parsed = parse_url("ssh://" + rewritten);
  }
  if (parsed) {
    const std::string host = parsed->host.empty() ? std::string("localhost") : parsed->host;
    relative /= std::string(strip_slashes(host));
    relative /= std::string(strip_slashes(parsed->path));
    relative /= std::string(strip_slashes(tag));
  } else {
    if (report_parse_failure) {
      std::cerr << "Failed to parse URL: url = " << quoted(url)
                << ", err = " << curl_url_strerror(parsed.error()) << "\n";
    }
    relative = "ssh-" + md5_hex(url) + "-" + std::string(tag);
  }
  if (escapes_root(relative)) {
    return std::unexpected("Refusing git checkout " + display_path(relative) +
                           ": it must stay inside " + display_path(checkout_root));
  }
  return checkout_root / relative;
}

std::expected<fs::path, std::string> clone_git_repo(std::string_view url, std::string_view tag,
                                                    const GitOptions& options) {
  fs::path root;
  if (options.checkout_root) {
    root = *options.checkout_root;
  } else {
    auto r = default_checkout_root();
    if (!r) return std::unexpected(r.error());
    root = *r;
  }
  auto location = git_checkout_location(url, tag, root, true);
  if (!location) return location;
  if (auto inside = refuse_links(root, *location); !inside) return std::unexpected(inside.error());

  std::error_code ec;
  if (fs::exists(*location, ec)) return location;

  // git writes into a fresh sibling first, so an interrupted clone never looks like a
  // checkout; the rename puts the finished one in place.
  const fs::path parent = location->parent_path();
  const std::string prefix = "." + location->filename().string() + ".partial-";
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected("Failed to create " + display_path(parent) + ": " + ec.message());
  remove_stale_partials(parent, prefix);
  std::string fresh = (parent / (prefix + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(fresh.data()) == nullptr) {
    return std::unexpected("Failed to create a folder in " + display_path(parent) + ": " + os_error_text(errno));
  }
  const fs::path partial = fresh;

  std::vector<std::string> args = {"-c", "advice.detachedHead=false", "clone", "--depth", "1"};
  if (tag != "latest") {
    args.emplace_back("--branch");
    args.emplace_back(tag);
  }
  args.emplace_back("--");
  args.emplace_back(url);
  args.emplace_back(partial.string());

  const boost::filesystem::path git = bp::search_path("git");
  if (git.empty()) return std::unexpected("Failed to run git: " + os_error_text(ENOENT));

  int status = 0;
  std::optional<std::string> stopped;
  try {
    // git and what it starts (ssh, a credential helper) are one group: a run stopped by its
    // deadline or its budget ends them all.
    bp::group group;
    // In a group of its own git is stopped by the terminal when it asks there (a password, a
    // host key): it never asks, and ssh runs in batch mode unless the user chose an ssh.
    auto env = boost::this_process::environment();
    env["GIT_TERMINAL_PROMPT"] = "0";
    if (env.find("GIT_SSH_COMMAND") == env.end() && env.find("GIT_SSH") == env.end()) {
      env["GIT_SSH_COMMAND"] = "ssh -o BatchMode=yes";
    }
    std::optional<bp::child> child;
    if (options.quiet) {
      child.emplace(git, bp::args(args), env, bp::std_in < bp::null, bp::std_out > stderr, bp::std_err > stderr, group);
    } else {
      child.emplace(git, bp::args(args), env, group);
    }
    const pid_t pgid = static_cast<pid_t>(group.native_handle());
    {
      std::lock_guard lock(clones().mutex);
      clones().groups.insert(pgid);
    }
    struct Unlisted {
      pid_t pgid;
      ~Unlisted() {
        std::lock_guard lock(clones().mutex);
        clones().groups.erase(pgid);
      }
    } unlisted{pgid};
    std::error_code wait_ec;
    while (child->running(wait_ec)) {
      stopped = run_stopped();
      if (stopped) {
        group.terminate(wait_ec);
        child->wait(wait_ec);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!stopped) status = child->native_exit_code();
  } catch (const bp::process_error& e) {
    fs::remove_all(partial, ec);
    return std::unexpected("Failed to run git: " + os_error_text(e.code().value()));
  }
  if (stopped) {
    fs::remove_all(partial, ec);
    return std::unexpected(*stopped);
  }
  if (status != 0) {
    fs::remove_all(partial, ec);
    return std::unexpected("Git clone failed with status: " + std::to_string(status) + std::string(kNoPrompt));
  }
  fs::rename(partial, *location, ec);
  if (ec) {
    // Another process finished the same checkout first: theirs is as good as ours.
    std::error_code ec2;
    const bool done = fs::exists(*location, ec2);
    fs::remove_all(partial, ec2);
    if (!done) {
      return std::unexpected("Failed to move the checkout into " + display_path(*location) + ": " +
                             ec.message());
    }
  }
  return location;
}

void end_clones() {
  std::lock_guard lock(clones().mutex);
  clones().ending = true;
  for (const pid_t g : clones().groups) ::kill(-g, SIGKILL);
}

}  // namespace vyn_package
