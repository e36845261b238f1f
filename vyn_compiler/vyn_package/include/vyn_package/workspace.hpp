#pragma once
#include <filesystem>

#include "vyn_package/package.hpp"

namespace vyn_package {

struct Workspace {
  std::filesystem::path root_dir;
  std::filesystem::path target_dir;  // callers may replace it (--target-dir)
  Package package;
};

}  // namespace vyn_package
