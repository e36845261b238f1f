#pragma once
// Helpers shared by the benchmarks: standard output belongs to the benchmark report
// (console, JSON or CSV), so timing trees and notes go to standard error.

#include <fmt/core.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "varnak2/util/timing.hpp"

namespace vyn_bench {

// The tree in the prover's own layout: "| " per depth, seconds with 4 decimals.
inline void print_timing_tree(const varnak2::TimingTree& tree, size_t depth = 0) {
  const double seconds = std::chrono::duration<double>(tree.duration()).count();
  std::string prefix;
  for (size_t i = 0; i < depth; ++i) prefix += "| ";
  fmt::print(stderr, "{}{:.4f}s to {}\n", prefix, seconds, tree.name());
  for (const varnak2::TimingTree& child : tree.children()) print_timing_tree(child, depth + 1);
}

// A "Vm...:" line of /proc/self/status in bytes; 0 where the kernel does not tell.
inline size_t proc_status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(key)) return static_cast<size_t>(std::stoull(line.substr(key.size()))) * 1024;
  return 0;
}

// Peak resident set since the last `reset_peak_rss` (VmHWM), and the resident set now.
inline size_t peak_rss_bytes() { return proc_status_bytes("VmHWM:"); }
inline size_t rss_bytes() { return proc_status_bytes("VmRSS:"); }
inline double peak_rss_mib() { return static_cast<double>(peak_rss_bytes()) / (1024.0 * 1024.0); }

// Starts a new peak at the current resident set.
inline void reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// The parser finds the standard library through VYN_PARSER_MANIFEST_DIR: the checkout's,
// unless the caller's environment names another.
inline void find_std(const std::filesystem::path& source_root) {
  const std::filesystem::path parser_dir = source_root / "vyn_compiler" / "vyn-parser";
  ::setenv("VYN_PARSER_MANIFEST_DIR", parser_dir.c_str(), 0);
}

}  // namespace vyn_bench
