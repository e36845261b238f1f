#pragma once
// Package sources for whole-program tests: a temporary folder the files are written to,
// with the parser pointed at the standard library in the source tree.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace vynlang_testing {

namespace fs = std::filesystem;

inline const bool kManifestDirSet = [] {
  ::setenv("VYN_PARSER_MANIFEST_DIR", VYN_PARSER_SOURCE_DIR, 0);
  return true;
}();

struct TempDir {
  fs::path path;
  explicit TempDir(std::string_view prefix = "vynlang_test_") {
    std::random_device rd;
    path = fs::temp_directory_path() / (std::string(prefix) + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path write(const std::string& relative, const std::string& text) const {
    const fs::path p = path / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p;
  }
};

// `s` written `n` times, for sources that nest or run long.
inline std::string times(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace vynlang_testing
