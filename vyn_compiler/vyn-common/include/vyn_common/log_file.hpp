#pragma once
// A log file with a size bound: records go to <path>; when the next record would take it past
// `max_bytes`, <path> becomes <path>.1, <path>.1 becomes <path>.2 and so on, and the oldest
// past `keep` files in all is dropped. The files together hold at most keep * max_bytes
// (a single record longer than max_bytes takes a file of its own).
//
// Records are gathered and written in batches: a flood of records costs a write per buffer or
// per period, not one per record. A record is written at once when it is a warning or worse,
// when nothing was written for a period (a quiet log reads as it is written), and at exit;
// the rest within a period. A crash by a fatal signal writes what is gathered before the
// signal's own handling goes on.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace logging {

inline constexpr uint64_t DEFAULT_LOG_FILE_MAX_BYTES = uint64_t{64} << 20;
inline constexpr unsigned DEFAULT_LOG_FILE_KEEP = 4;

struct LogFileSettings {
  std::filesystem::path path;
  uint64_t max_bytes = DEFAULT_LOG_FILE_MAX_BYTES;
  // Files kept in all, the one being written included; 1 starts the file afresh at the bound.
  unsigned keep = DEFAULT_LOG_FILE_KEEP;
  // The longest a gathered record waits for its write.
  std::chrono::milliseconds period{100};
  size_t buffer_bytes = size_t{64} << 10;
};

// The settings from the environment: none when LOG_FILE is unset or empty, else LOG_FILE with
// LOG_FILE_MAX_BYTES and LOG_FILE_KEEP (positive integers). A value that is not one keeps the
// default and is named in `problems`.
std::optional<LogFileSettings> log_file_from_env(std::vector<std::string>& problems);

// <path> for 0, <path>.<n> for the n-th older file.
std::filesystem::path log_file_name(const std::filesystem::path& path, unsigned n);

class RotatingLogFile final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens (appends to) the file, making its folder; an error names the path and the cause.
  static std::expected<std::shared_ptr<RotatingLogFile>, std::string> open(LogFileSettings settings);
  ~RotatingLogFile() override;
  RotatingLogFile(const RotatingLogFile&) = delete;
  RotatingLogFile& operator=(const RotatingLogFile&) = delete;

  // Writes of the file so far (each a batch of whole records).
  uint64_t writes() const;

  // Writes what is gathered if no other thread is inside the sink; for a crash, where the
  // sink's lock may be held forever. Async-signal-safe apart from the lock's try.
  void write_if_free() noexcept;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  explicit RotatingLogFile(LogFileSettings settings);
  bool reopen();
  void rotate();
  void write_gathered();
  void write_out(const char* data, size_t size);
  void run_writer(std::stop_token stop);

  LogFileSettings settings_;
  int fd_ = -1;
  uint64_t file_bytes_ = 0;  // in the current file, gathered bytes included
  std::vector<char> buffer_;
  size_t gathered_ = 0;
  spdlog::memory_buf_t line_;
  std::chrono::steady_clock::time_point last_write_{};
  bool waiting_ = false;   // gathered bytes wait for the writer thread
  bool failing_ = false;   // the last open or write failed (said once on standard error)
  uint64_t writes_ = 0;
  std::condition_variable_any wake_;
  std::jthread writer_;
};

// Routes the fatal signals (abort, segmentation and bus faults, illegal instructions,
// arithmetic faults) through `file.write_if_free()` first; the handlers they had run after.
// One file at a time; nullptr takes it back.
void write_log_file_on_crash(RotatingLogFile* file);

}  // namespace logging
