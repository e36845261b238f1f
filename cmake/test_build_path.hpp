// Included into the tests that name a path of their build tree (a built program they start,
// a folder of the build; see vyn_test_program_paths in VynLibrary.cmake): the path is known
// relative to the test program and made whole at run time from where the test program
// lies. A build-tree path compiled in would differ between build trees, and the compiler
// cache could not answer a test source of one tree with its object from the other.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <string>

inline const char* vyn_test_build_path(const char* relative) {
  static std::mutex mutex;
  static std::deque<std::string> paths;  // a deque keeps each string where it is
  static const std::filesystem::path here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  std::lock_guard lock(mutex);
  const std::string path = (here / relative).lexically_normal().string();
  for (const auto& p : paths) {
    if (p == path) return p.c_str();
  }
  return paths.emplace_back(path).c_str();
}
