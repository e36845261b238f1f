/*
 * Writes log records to a file that rotates by size, in batches. Records are formatted into a
 * buffer under the sink's mutex; they reach the file when the buffer is full, when a record is a
 * warning or worse, when a period has passed, on a flush, or from a background thread that wakes
 * for records left waiting. A fatal signal handler makes a last attempt to write the buffer of the
 * one registered file. The environment supplies the path, size and number of files.
 */
#include "vyn_common/log_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace logging {

namespace {

// The whole text must be digits: "10k" stops at the k and gives nothing, as do zero, an empty text
// and a number too large for 64 bits.
std::optional<uint64_t> positive(std::string_view text) {
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v == 0) return std::nullopt;
  return v;
}

// More kept files than this would be a typing error, and each rotation renames them all.
constexpr uint64_t MOST_KEPT_FILES = 1000;

constexpr int FATAL_SIGNALS[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};
std::atomic<RotatingLogFile*> crash_file{nullptr};
struct sigaction previous[std::size(FATAL_SIGNALS)];
std::once_flag installed;

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  if (RotatingLogFile* f = crash_file.load()) f->write_if_free();
  // The handling the signal had before, as if this one had not been there: a fault comes
  // again from its instruction, a signal that was sent (an abort's) is sent again.
  for (size_t i = 0; i < std::size(FATAL_SIGNALS); ++i)
    if (FATAL_SIGNALS[i] == sig) ::sigaction(sig, &previous[i], nullptr);
  // A code of zero or below marks a signal sent by a process rather than raised by a fault. The
  // signal is blocked while its handler runs, so the raised one arrives on return and meets the
  // restored handling.
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

}  // namespace

std::optional<LogFileSettings> log_file_from_env(std::vector<std::string>& problems) {
  const char* path = std::getenv("LOG_FILE");
  if (path == nullptr || *path == '\0') return std::nullopt;
  LogFileSettings s;
  s.path = path;
  if (const char* v = std::getenv("LOG_FILE_MAX_BYTES")) {
    if (auto n = positive(v))
      s.max_bytes = *n;
    else
      problems.push_back("LOG_FILE_MAX_BYTES is not a positive number of bytes (\"" + std::string(v) + "\"); " +
                         std::to_string(s.max_bytes) + " is used");
  }
  if (const char* v = std::getenv("LOG_FILE_KEEP")) {
    if (auto n = positive(v); n && *n <= MOST_KEPT_FILES)
      s.keep = static_cast<unsigned>(*n);
    else
      problems.push_back("LOG_FILE_KEEP is not a number of files from 1 to " + std::to_string(MOST_KEPT_FILES) +
                         " (\"" + std::string(v) + "\"); " + std::to_string(s.keep) + " is used");
  }
  return s;
}

std::filesystem::path log_file_name(const std::filesystem::path& path, unsigned n) {
  if (n == 0) return path;
  return std::filesystem::path(path.string() + "." + std::to_string(n));
}

// Zero settings are lifted to one first, since the rotation and the buffer rely on at least one
// file and one byte. A directory that cannot be created is not reported here; the open that
// follows fails and gives the reason.
std::expected<std::shared_ptr<RotatingLogFile>, std::string> RotatingLogFile::open(LogFileSettings settings) {
  if (settings.keep == 0) settings.keep = 1;
  if (settings.max_bytes == 0) settings.max_bytes = 1;
  if (settings.buffer_bytes == 0) settings.buffer_bytes = 1;
  std::error_code ec;
  if (settings.path.has_parent_path()) std::filesystem::create_directories(settings.path.parent_path(), ec);
  std::shared_ptr<RotatingLogFile> file(new RotatingLogFile(std::move(settings)));
  if (!file->reopen())
    return std::unexpected("cannot open the log file " + file->settings_.path.string() + ": " + std::strerror(errno));
  // Started only after the file is open and the object complete, because the thread uses its
  // members at once. It holds a raw pointer: a shared one would keep the file alive and the
  // destructor would never run.
  file->writer_ = std::jthread([raw = file.get()](std::stop_token stop) { raw->run_writer(std::move(stop)); });
  return file;
}

RotatingLogFile::RotatingLogFile(LogFileSettings settings)
    : settings_(std::move(settings)), buffer_(settings_.buffer_bytes), last_write_(std::chrono::steady_clock::now()) {}

RotatingLogFile::~RotatingLogFile() {
  RotatingLogFile* self = this;
  // Withdraws the file from the crash handler only if it is the registered one; another file's
  // registration stays.
  crash_file.compare_exchange_strong(self, nullptr);
  if (writer_.joinable()) {
    writer_.request_stop();
    // Joined before the mutex is taken, because the writer needs that mutex to finish. What is
    // still gathered is written afterwards.
    writer_.join();
  }
  std::lock_guard lock(mutex_);
  write_gathered();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

uint64_t RotatingLogFile::writes() const {
  std::lock_guard lock(const_cast<std::mutex&>(mutex_));
  return writes_;
}

bool RotatingLogFile::reopen() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(settings_.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  struct stat st {};
  // Counts the bytes already in the file, since it is opened for appending, plus those still
  // gathered, which will land in it.
  file_bytes_ = (::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0) + gathered_;
  return true;
}

// The number kept includes the live file. With 3 kept, a.log.1 becomes a.log.2, replacing the old
// one, then a.log becomes a.log.1 and a new a.log is opened.
void RotatingLogFile::rotate() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (settings_.keep <= 1) {
    ::unlink(settings_.path.c_str());
  } else {
    // Oldest first, so that each name is free when the next younger file takes it.
    for (unsigned n = settings_.keep - 1; n >= 1; --n)
      (void)::rename(log_file_name(settings_.path, n - 1).c_str(), log_file_name(settings_.path, n).c_str());
  }
  // Matters when the reopening fails: the count of the old file must not remain, or each further
  // record would rotate again.
  file_bytes_ = gathered_;
  if (!reopen() && !failing_) {
    failing_ = true;
    std::fprintf(stderr, "cannot open the log file %s: %s\n", settings_.path.c_str(), std::strerror(errno));
  }
}

// Handles short writes by going on from where the last one stopped. If the file is not open, it
// tries to open it again, so logging resumes once the cause is gone; failing_ keeps the complaint
// on standard error to one per run of failures.
void RotatingLogFile::write_out(const char* data, size_t size) {
  if (fd_ < 0 && !reopen()) {
    if (!failing_) std::fprintf(stderr, "cannot open the log file %s: %s\n", settings_.path.c_str(), std::strerror(errno));
    failing_ = true;
    return;
  }
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk: what does not fit is dropped, said once until a write succeeds again.
      if (!failing_) std::fprintf(stderr, "cannot write the log file %s: %s\n", settings_.path.c_str(), std::strerror(errno));
      failing_ = true;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  failing_ = false;
  ++writes_;
}

void RotatingLogFile::write_gathered() {
  last_write_ = std::chrono::steady_clock::now();
  if (gathered_ == 0) return;
  write_out(buffer_.data(), gathered_);
  // Emptied even when the write failed, so a full disk loses records instead of blocking the
  // program or overfilling the buffer.
  gathered_ = 0;
}

void RotatingLogFile::sink_it_(const spdlog::details::log_msg& msg) {
  line_.clear();
  formatter_->format(msg, line_);
  const size_t n = line_.size();
  // With a bound of 100, a file at 90 and a line of 20 make 110, so the line goes to a new file.
  // An empty file is never rotated, so a line longer than the bound still gets written.
  if (file_bytes_ > 0 && file_bytes_ + n > settings_.max_bytes) {
    // The gathered lines were counted in the old file and must reach it before it is renamed.
    write_gathered();
    rotate();
  }
  if (gathered_ + n > buffer_.size()) write_gathered();
  file_bytes_ += n;
  // Such a line can never fit. The buffer was emptied just above, so writing the line directly
  // keeps the records in order.
  if (n > buffer_.size()) {
    write_out(line_.data(), n);
    last_write_ = std::chrono::steady_clock::now();
    return;
  }
  std::memcpy(buffer_.data() + gathered_, line_.data(), n);
  gathered_ += n;
  if (msg.level >= spdlog::level::warn || std::chrono::steady_clock::now() - last_write_ >= settings_.period) {
    write_gathered();
  } else if (!waiting_) {
    // Stays set until the writer has written, so a burst of records wakes the thread once.
    waiting_ = true;
    wake_.notify_one();
  }
}

void RotatingLogFile::flush_() { write_gathered(); }

void RotatingLogFile::run_writer(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // Releases the mutex while it sleeps, so records can be added. It returns false only when a
    // stop came with nothing waiting.
    if (!wake_.wait(lock, stop, [this] { return waiting_; })) break;
    // Gathers for a period; a stop writes at once.
    (void)wake_.wait_for(lock, stop, settings_.period, [] { return false; });
    write_gathered();
    waiting_ = false;
  }
}

// The crash path does not wait for the mutex: if it is taken, the gathered lines stay unwritten.
// It calls write directly and leaves out reopening, rotation and error messages.
void RotatingLogFile::write_if_free() noexcept {
  if (!mutex_.try_lock()) return;
  if (fd_ >= 0 && gathered_ > 0) {
    const char* data = buffer_.data();
    size_t size = gathered_;
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data += n;
      size -= static_cast<size_t>(n);
    }
    gathered_ = 0;
  }
  mutex_.unlock();
}

void write_log_file_on_crash(RotatingLogFile* file) {
  if (file == nullptr) {
    crash_file.store(nullptr);
    return;
  }
  // Never for a null file: a process without a log file keeps its signal handling untouched.
  crash_file.store(file);
  // Installed once per process: a second installation would save this handler as the previous one,
  // and restoring it would lead back here. Later calls only change which file is written.
  std::call_once(installed, [] {
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    // The signal details are needed to tell a fault from a sent signal. The alternate stack, where
    // a thread has one, leaves room to run after a stack overflow.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (size_t i = 0; i < std::size(FATAL_SIGNALS); ++i) ::sigaction(FATAL_SIGNALS[i], &sa, &previous[i]);
  });
}

}  // namespace logging
