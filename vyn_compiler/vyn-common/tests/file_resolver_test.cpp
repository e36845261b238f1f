/*
 * Exercises a resolver that maps paths to file ids and keeps the text it read. resolve_file
 * registers a file under the next free id, while resolve_id only looks up what is registered
 * already. The fixture gives each test a new temporary directory, and the input files are written
 * into it. The cases cover several spellings of one path, refused files, text that outlives a
 * change on disk, and copies that register apart from their source.
 */
#include "vyn_common/file_resolver.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "vyn_common/internal_error.hpp"
#include "vyn_common/regular_file.hpp"

namespace vyn_common {
namespace {

namespace fs = std::filesystem;

class FileResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vyn_resolver_XXXXXX").string();
    // mkdtemp fills in the trailing X characters within the buffer itself, so the string must be
    // writable and dir_ can be set only after the call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, std::string_view content) {
    const fs::path p = dir_ / name;
    // A name may hold a folder, as "src/main.vyn" does, and ofstream creates no folders.
    fs::create_directories(p.parent_path());
    // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
    // statement, so the content is written out before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  fs::path dir_;
};

TEST_F(FileResolverTest, SpellingsOfOneFileShareAnId) {
  FileResolver r;
  const fs::path file = write("src/main.vyn", "fn main() {}");
  fs::create_directory_symlink(dir_ / "src", dir_ / "link");
  const auto id = r.resolve_file(file);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, FileId{0});
  // The relative spellings need dir_ as the working directory. That setting belongs to the whole
  // process, so it is put back before the test goes on.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  EXPECT_EQ(r.resolve_file("src/main.vyn"), id);
  EXPECT_EQ(r.resolve_file("./src/../src/main.vyn"), id);
  fs::current_path(cwd);
  EXPECT_EQ(r.resolve_file(dir_ / "link" / "main.vyn"), id);
  EXPECT_EQ(r.resolve_id(dir_ / "link" / "." / "main.vyn"), id);
  EXPECT_EQ(r.file_count(), 1u);
  EXPECT_EQ(r.path(*id), fs::canonical(file));
  EXPECT_EQ(r.text(*id), "fn main() {}");
}

TEST_F(FileResolverTest, FailedRegistrationUsesNoId) {
  FileResolver r;
  EXPECT_EQ(r.resolve_file(write("a.vyn", "a")), FileId{0});
  const auto missing = r.resolve_file(dir_ / "missing.vyn");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // The bytes 0xff and 0xfe occur in no valid UTF-8 text, so this file can be opened but its
  // content is refused.
  const fs::path bad = write("bad.vyn", "ok \xff\xfe");
  const auto not_utf8 = r.resolve_file(bad);
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(), std::errc::illegal_byte_sequence);
  EXPECT_FALSE(r.resolve_id(bad));
  const auto dir = r.resolve_file(dir_);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), std::errc::is_a_directory);
  // Three registrations failed since id 0, yet the next success gets id 1. An empty file is valid
  // too and takes id 2.
  EXPECT_EQ(r.resolve_file(write("b.vyn", "b")), FileId{1});
  EXPECT_EQ(r.resolve_file(write("c.vyn", "")), FileId{2});
  EXPECT_EQ(r.text(FileId{2}), "");
  EXPECT_EQ(r.file_count(), 3u);
  EXPECT_FALSE(r.path(FileId{3}));
}

// Only regular files within the bound are read: a pipe, a device behind a link or a file
// above the bound is refused at once, and uses up no id.
TEST_F(FileResolverTest, OnlyRegularFilesWithinTheBound) {
  FileResolver r;
  r.set_max_file_bytes(8);
  const fs::path fifo = dir_ / "pipe.vyn";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero.vyn");
  // Opening a pipe with no writer can block and /dev/zero has no end, so the kind of file must be
  // checked before any read or this loop would hang.
  for (const fs::path& p : {fifo, dir_ / "zero.vyn"}) {
    const auto refused = r.resolve_file(p);
    ASSERT_FALSE(refused) << p;
    EXPECT_EQ(refused.error(), FileRefusal::NotRegularFile);
    EXPECT_EQ(refused.error().message(), "not a regular file");
  }
  // Nine bytes exceed the bound of 8, while the file of exactly eight bytes below is accepted: the
  // bound is inclusive.
  const auto big = r.resolve_file(write("big.vyn", "123456789"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), FileRefusal::TooLarge);
  EXPECT_EQ(r.file_count(), 0u);
  EXPECT_EQ(r.resolve_file(write("fits.vyn", "12345678")), FileId{0});
  EXPECT_EQ(FileResolver().max_file_bytes(), std::size_t{16} << 20);
}

TEST_F(FileResolverTest, StoredTextIsKeptWhenTheFileChanges) {
  FileResolver r;
  const fs::path p = write("a.vyn", "old");
  const auto id = r.resolve_file(p);
  // The view is held across later registrations. Comparing data pointers at the end shows that the
  // storage stayed put, not just that the content is equal.
  const std::string_view text = r.text(*id);
  write("a.vyn", "new");
  EXPECT_EQ(r.resolve_file(p), id);
  EXPECT_EQ(r.text(*id), "old");
  // Many more registrations must not move the first text.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(r.resolve_file(write(std::to_string(i), "x")));
  EXPECT_EQ(text.data(), r.text(*id).data());
  EXPECT_EQ(text, "old");
}

TEST_F(FileResolverTest, CopyKeepsIdsAndRegistersApart) {
  FileResolver r;
  const auto a = r.resolve_file(write("a.vyn", "a"));
  const FileResolver copy = r;
  EXPECT_EQ(copy.resolve_id(dir_ / "a.vyn"), a);
  EXPECT_EQ(copy.text(*a), "a");
  // The copy starts with one file, so its next id is 1. It is const, so registering has to work
  // through a const resolver.
  EXPECT_EQ(copy.resolve_file(write("b.vyn", "b")), FileId{1});
  EXPECT_EQ(r.file_count(), 1u);
  EXPECT_FALSE(r.resolve_id(dir_ / "b.vyn"));
}

TEST_F(FileResolverTest, ResolveIdNeverRegisters) {
  FileResolver r;
  const fs::path p = write("a.vyn", "a");
  EXPECT_FALSE(r.resolve_id(p));
  EXPECT_FALSE(r.resolve_id(dir_ / "nope"));
  EXPECT_EQ(r.file_count(), 0u);
  EXPECT_EQ(r.resolve_file(p), FileId{0});
}

TEST(FileId, DebugForm) { EXPECT_EQ(to_string(FileId{7}), "FileId(7)"); }

}  // namespace
}  // namespace vyn_common

namespace vyn_common {
namespace {

// An unknown id makes text throw, whereas path returns an empty result for one.
TEST(FileResolverMisuse, TextOfUnknownIdIsAnInternalError) {
  const FileResolver r;
  EXPECT_THAT([&] { (void)r.text(FileId{0}); }, ::testing::ThrowsMessage<vyn_common::InternalError>(
                                                    ::testing::ContainsRegex("file id 0 out of bounds \\(count 0\\)")));
}

}  // namespace
}  // namespace vyn_common
