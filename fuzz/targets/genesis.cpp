// Genesis configuration text, and the same bytes read from a file.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "driver.hpp"
#include "vyn_core/data/genesis.hpp"

using namespace vyn_fuzz;
using namespace vyn_core;

namespace {

// Kept past static destruction: the exit handler removes the folder.
const std::string* g_scratch_dir = nullptr;

const std::string& scratch_file() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/vyn_fuzz_genesis_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    g_scratch_dir = new std::string(tmpl);
    std::atexit([] { std::filesystem::remove_all(*g_scratch_dir); });
    return *g_scratch_dir + "/config.json";
  }();
  return path;
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> out{bytes_of(R"({"genesis": {"precompiles": [{"name": "a", "path": "p", "contract_name": "A",
    "method_names": ["m"]}], "contracts": {"1": {"2": {"slots": {"3": "0a"}}}}, "users": []}})")};
  return out;
}

std::vector<Bytes> large() {
  // 40,000 contracts keys (about 1 MB): the text reader must stay linear.
  std::string big = R"({"genesis": {"precompiles": [], "contracts": {)";
  for (int i = 0; i < 40000; ++i) big += (i ? ",\"" : "\"") + std::to_string(i) + R"(": {"7": {"slots": {"1": "0a"}}})";
  return {bytes_of(big + "}}}")};
}

void run(std::span<const uint8_t> bytes) {
  auto text = GenesisConfig::from_config_text(text_of(bytes));
  if (text && *text) {
    note_accepted();
    auto again = from_json_value<GenesisConfig>(to_json_value(**text));
    if (!again || !(*again == **text)) fault("a read genesis configuration does not survive its JSON form");
  }
  {
    std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  auto file = GenesisConfig::from_path(scratch_file());
  // The file reader adds only the UTF-8 check (bad text reads as none).
  if (text && file && *file && !(*text && **file == **text)) fault("file and text readers disagree");
  if (!text && file && *file) fault("the file reader accepts what the text reader refuses");
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"genesis", run, seeds,
                         {"\"genesis\":", "\"slots\":", "\"precompiles\":", "\"contracts\":", "\"users\":",
                          "\"method_names\":", "\"deployer\":", "\"0\":", "\"00\":", "[", "]", "{", "}", ","},
                         large},
                  argc, argv);
}
