// The LMDB store opened on a damaged data file, in a child process: the input cuts the
// file and overwrites bytes of its meta pages; the child opens the store and reads every
// key. The store must refuse or read, never crash or hang.
//
// Input: u32 cut (the file is cut to cut % (size + 1) bytes when the top bit is set),
// then a mode byte: 0, then (u16 offset, u8 value) triples applied to the first two
// pages; 1, then a key number and a u32 written over that key's stored value size.
// (Damage elsewhere in a page can crash inside liblmdb, which trusts its pages: such a
// store is replaced from a backup.)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "driver.hpp"
#include "kvv_store_lmdbx/store.hpp"

using namespace vyn_fuzz;
using kvv_store_lmdbx::KVVlibmdbxStore;

namespace {

struct Fixture {
  std::string dir;
  Bytes data;  // an intact data file
  std::vector<kvv::Bytes> keys;
};

const Fixture& fixture() {
  static const Fixture fx = [] {
    char tmpl[] = "/tmp/vyn_fuzz_lmdb_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    Fixture f{tmpl, {}, {}};
    // Kept past static destruction: the exit handler removes the folder.
    static const std::string* dir = new std::string(tmpl);
    std::atexit([] { std::filesystem::remove_all(*dir); });
    {
      auto store = KVVlibmdbxStore::new_write_with_size_bytes(f.dir, 64 << 20);
      if (!store) std::abort();
      std::vector<kvv::KVVPairBytes> pairs;
      for (int i = 0; i < 300; ++i) {
        std::string k = "key-" + std::to_string(i);
        f.keys.emplace_back(k.begin(), k.end());
        pairs.push_back({f.keys.back(), kvv::Bytes(static_cast<size_t>(i % 7 == 0 ? 3000 : 40), uint8_t(i))});
      }
      if (!store->set_many_vec(std::move(pairs))) std::abort();
    }
    std::ifstream in(f.dir + "/data.mdb", std::ios::binary);
    f.data = Bytes(std::istreambuf_iterator<char>(in), {});
    return f;
  }();
  return fx;
}

std::vector<Bytes> seeds() {
  const size_t size = fixture().data.size();
  auto cut = [](uint32_t c) { return Bytes{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)}; };
  std::vector<Bytes> out{cut(0), cut(0x80000000u | uint32_t(size / 2)), cut(0x80000000u | uint32_t(size - 4096)),
                         cut(0x80000000u | 8192), cut(0x80000000u | 5000)};
  for (uint8_t key : {1, 7, 200}) {  // value sizes of 4 GiB - 1 and 2^31
    Bytes b = cut(0);
    b.insert(b.end(), {1, key, 0xFF, 0xFF, 0xFF, 0xFF});
    out.push_back(b);
    b.back() = 0x80, b[b.size() - 2] = 0, b[b.size() - 3] = 0, b[b.size() - 4] = 0;
    out.push_back(b);
  }
  return out;
}

int child_reads(const std::string& dir, const std::vector<kvv::Bytes>& keys) {
  auto store = KVVlibmdbxStore::new_write_with_size_bytes(dir, 64 << 20);
  if (!store) return 0;
  for (const auto& k : keys) (void)store->get_exact_if_exists(k);
  (void)store->get_fuzzy_range_leq_kv(kvv::Bytes(8, 0xFF), 8);
  (void)store->set(kvv::Bytes{'n', 'e', 'w'}, kvv::Bytes(100, 1));
  return 0;
}

void run(std::span<const uint8_t> bytes) {
  const Fixture& fx = fixture();
  Bytes data = fx.data;
  if (bytes.size() >= 4) {
    uint32_t cut = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    if (cut & 0x80000000u) data.resize((cut & 0x7FFFFFFFu) % (data.size() + 1));
    if (bytes.size() >= 5 && bytes[4] % 2 == 1) {
      if (bytes.size() >= 10) {
        // A leaf node: data size (two 16-bit halves), flags, key size, key, data.
        const auto& key = fx.keys[bytes[5] % fx.keys.size()];
        auto at = std::search(data.begin(), data.end(), key.begin(), key.end());
        if (at - data.begin() >= 8) std::copy(bytes.begin() + 6, bytes.begin() + 10, at - 8);
      }
    } else {
      for (size_t i = 5; i + 3 <= bytes.size(); i += 3) {
        const size_t at = (size_t(bytes[i]) | size_t(bytes[i + 1]) << 8) % 8192;
        if (at < data.size()) data[at] = bytes[i + 2];
      }
    }
  }
  const std::string dir = fx.dir + "/damaged";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/data.mdb", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());

  pid_t pid = fork();
  if (pid == 0) _exit(child_reads(dir, fx.keys));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      fault("the store hangs on a damaged file");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (WIFSIGNALED(status)) fault("the store crashes on a damaged file: signal " + std::to_string(WTERMSIG(status)));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fault("the store's reader exited with an error status");
}

}  // namespace

int main(int argc, char** argv) { return run_main(Target{"lmdb_store", run, seeds}, argc, argv); }
