// The developer tool's deployment file, as `run` reads it: any text gives a configuration
// or an error, and what is accepted holds what the document holds.
#include "driver.hpp"
#include "subcommand/deploy_config.hpp"

using namespace vyn_fuzz;

namespace {

std::vector<Bytes> seeds() {
  // The first document has a realm with a folder and an empty one, the second no realms at all,
  // and the third a number where the list belongs.
  return {bytes_of(R"({"nodes": {"coordinator": {"backend": {"type": "lmdbx", "lmdbx": {"path": "db/c"}}},
                   "realms": [{"backend": {"lmdbx": {"path": "db/r0"}}}, {}]},
                   "global_api_services": {"timescaledb": {"enabled": true}}})"),
          bytes_of(R"({"nodes": {"coordinator": {}, "realms": []}})"), bytes_of(R"({"nodes": {"realms": 1}})")};
}

void run(std::span<const uint8_t> bytes) {
  auto c = vyn_dev_cli::deploy_config::parse(text_of(bytes));
  if (!c) return;
  note_accepted();
  // An accepted document must hold a realms array, if only an empty one, with one backend entry
  // per section. The empty section of the first seed counts too, so two entries are due there.
  const auto& realms = c->document["nodes"]["realms"];
  if (!realms.is_array() || realms.size() != c->realm_backends.size()) fault("realm sections lost or invented");
  // Backend and path are both optional, so each is tested before it is read. For the first seed
  // both sides are "db/c".
  if (c->coordinator_backend && c->coordinator_backend->lmdbx_path &&
      *c->coordinator_backend->lmdbx_path != c->document["nodes"]["coordinator"]["backend"]["lmdbx"]["path"].get<std::string>())
    fault("the coordinator's folder differs from the document's");
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"deploy_config", run, seeds,
                         {"\"nodes\":", "\"coordinator\":", "\"realms\":", "\"backend\":", "\"lmdbx\":", "\"path\":",
                          "\"type\":", "null", "{}", "[]"}},
                  argc, argv);
}
