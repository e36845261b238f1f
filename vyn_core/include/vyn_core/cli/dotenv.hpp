#pragma once
// The programs' `.env` file: the nearest one up from the working directory sets the variables
// that the environment does not already hold.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vyn_core::cli {

// The first regular file named ".env" in `start` or one of its ancestors, nearest first.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

struct DotenvOutcome {
  std::size_t assigned = 0;  // lines read as assignments (set, or already in the environment)
  bool stopped = false;      // a malformed line ended the reading
};

// Applies dotenv text: blank and "#" lines, an optional "export ", KEY=VALUE with single quotes
// (literal), double quotes (escapes and ${VAR}) or a bare value (${VAR}, " #" comment).
// Variables already in the environment keep their values. A malformed line stops the reading;
// the lines before it stay applied.
DotenvOutcome apply_dotenv(std::string_view text);

// find_dotenv from the working directory, then apply_dotenv; every failure is silent.
void load_dotenv();

}  // namespace vyn_core::cli
