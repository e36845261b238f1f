// Secret files: written whole with mode 0600 whatever the umask, replacing the old file
// only once the new one is complete, leaving no temporary file behind.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "vyn_prover/secret_file.hpp"

namespace {

namespace fs = std::filesystem;
using vyn_prover::create_private_directories;
using vyn_prover::create_secret_file;
using vyn_prover::write_secret_file;

fs::path temp_dir() {
  std::random_device rd;
  fs::path p = fs::temp_directory_path() / ("vyn_prover_secret_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
  fs::create_directories(p);
  return p;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(SecretFile, WritesReplacesAndCleansUp) {
  const fs::path dir = temp_dir();
  const mode_t saved = ::umask(0);  // a permissive umask must not widen the mode
  const fs::path file = dir / "tracker.json";
  EXPECT_FALSE(write_secret_file(file, "first"));
  EXPECT_EQ(read_text(file), "first");
  EXPECT_EQ(mode_of(file), 0600u);
  const std::string big(1 << 20, 'x');
  EXPECT_FALSE(write_secret_file(file, big));
  EXPECT_EQ(read_text(file), big);
  EXPECT_FALSE(write_secret_file(file, ""));
  EXPECT_EQ(read_text(file), "");

  // A target that cannot be written: an error, no temporary file, the old one intact.
  EXPECT_TRUE(write_secret_file(dir / "absent" / "x.json", "y"));
  fs::create_directory(dir / "occupied");
  EXPECT_TRUE(write_secret_file(dir / "occupied", "y"));
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    ++entries;
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos);
  }
  EXPECT_EQ(entries, 2u);

  EXPECT_FALSE(create_private_directories(dir / "a" / "b" / "c"));
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b" / "c"), 0700u);
  EXPECT_FALSE(create_private_directories(dir / "a" / "b"));
  EXPECT_TRUE(create_private_directories(dir / "tracker.json" / "sub"));
  ::umask(saved);
  fs::remove_all(dir);
}

// A file that must not replace anything: the first one stays, whatever the second holds,
// and nothing is left beside it.
TEST(SecretFile, CreateNeverReplaces) {
  const fs::path dir = temp_dir();
  const fs::path file = dir / "ks.json";
  EXPECT_FALSE(create_secret_file(file, "first"));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(create_secret_file(file, "second"), std::errc::file_exists);
  EXPECT_EQ(read_text(file), "first");
  fs::create_symlink(dir / "nowhere", dir / "link.json");
  EXPECT_EQ(create_secret_file(dir / "link.json", "x"), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 2u);
  fs::remove_all(dir);
}

}  // namespace
