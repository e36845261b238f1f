/*
 * Keeps a record of the reward-earning jobs a worker has completed and stores it as one JSON file
 * per public key. Jobs are grouped by goal id, apart for the coordinator and for each realm, in
 * the order they were added. add_completed_job changes memory alone, so the record outlives the
 * process only once save_to_file has run. Saving replaces the file in one step, and loading
 * refuses a damaged file instead of starting over with an empty record.
 */
#include "vyn_node/worker/job_tracker.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "vyn_rollup_utils/rpc/json.hpp"

namespace vyn_node::worker {

using OJson = nlohmann::ordered_json;
using vyn_core::ProvingJobCircuitType;

std::string JobLocation::debug() const { return is_realm ? fmt::format("Realm({})", realm_id) : "Coordinator"; }

// Decides which finished jobs are recorded at all. The numbers are the values of the circuit enum,
// so they must be kept in step with it, and a type not listed earns no entry.
bool is_reward_circuit_type(ProvingJobCircuitType t) {
  switch (static_cast<uint8_t>(t)) {
    case 0: case 1: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
    case 18: case 19: case 48: case 54: case 55: case 56:
      return true;
    default:
      return false;
  }
}

// Loading and saving both get the file's place from here, so they agree on it. The text of the key
// becomes the file name as it stands.
std::filesystem::path tracker_path(const std::string& public_key_text, const std::filesystem::path& dir) {
  return dir / (public_key_text + ".json");
}

namespace {

// The map is a list of pairs searched from the front, which keeps goals in the order they first
// appeared. A job added twice is listed twice, as nothing here looks for repeats.
void append(CheckpointJobs& map, uint64_t goal, std::string text) {
  for (auto& [g, list] : map)
    if (g == goal) {
      list.push_back(std::move(text));
      return;
    }
  map.emplace_back(goal, std::vector<std::string>{std::move(text)});
}

void write_indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 2, ' '); }

// The JSON library does the quoting and escaping, so quotes or backslashes in the text cannot
// break the file.
void write_string(std::string& out, const std::string& s) { out += OJson(s).dump(); }

// Writes the map with two spaces per level, where level is the depth of the line the map starts
// on. At level 1 the goal keys are indented by four spaces, the job ids by six and the closing
// brace by two. The opening brace gets no indent because it follows a field name.
void write_checkpoints(std::string& out, const CheckpointJobs& map, int level) {
  if (map.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  for (size_t i = 0; i < map.size(); ++i) {
    write_indent(out, level + 1);
    out += fmt::format("\"{}\": ", map[i].first);
    const auto& list = map[i].second;
    if (list.empty()) {
      out += "[]";
    } else {
      out += "[\n";
      for (size_t k = 0; k < list.size(); ++k) {
        write_indent(out, level + 2);
        write_string(out, list[k]);
        out += k + 1 < list.size() ? ",\n" : "\n";
      }
      write_indent(out, level + 1);
      out += "]";
    }
    out += i + 1 < map.size() ? ",\n" : "\n";
  }
  write_indent(out, level);
  out += "}";
}

// Checks each shape before using it, so a wrong type gives an error naming the place and the
// library throws no exception. The ordered JSON type keeps goals as the file has them; a sorted
// one would put "10" before "9".
NodeResult<CheckpointJobs> read_checkpoints(const OJson& j, std::string_view where) {
  if (!j.is_object()) return std::unexpected(NodeError(fmt::format("invalid type for `{}`, expected a map", where)));
  CheckpointJobs map;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    uint64_t goal = 0;
    auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), goal);
    // The whole key has to be a decimal number that fits 64 bits. "12a" stops before the end, "-1"
    // and an empty key do not parse, and a number too large sets ec.
    if (ec != std::errc() || p != key.data() + key.size() || key.empty())
      return std::unexpected(NodeError(fmt::format("invalid goal id `{}` in `{}`", key, where)));
    if (!it.value().is_array())
      return std::unexpected(NodeError(fmt::format("invalid type for goal {}, expected a sequence", key)));
    std::vector<std::string> list;
    for (const auto& s : it.value()) {
      if (!s.is_string()) return std::unexpected(NodeError(fmt::format("invalid job id in goal {}, expected a string", key)));
      list.push_back(s.get<std::string>());
    }
    map.emplace_back(goal, std::move(list));
  }
  return map;
}

// Reads errno, so it has to be called before anything else that might change it.
NodeError io_error(std::string what, const std::filesystem::path& p) {
  return NodeError(fmt::format("{} {}: {}", what, p.string(), std::strerror(errno)));
}

}  // namespace

void WorkerJobTracker::add_completed_job(const vyn_core::VProvingJobDataID& id, const JobLocation& location) {
  const std::string text = id.to_hex_string();
  const auto type_name = vyn_core::name(id.circuit_type);
  // Jobs that earn no reward leave no trace but a log line, so the file is not a full history of
  // the worker.
  if (!is_reward_circuit_type(id.circuit_type)) {
    spdlog::trace("Skipping job {} (type: {}) - not supported for rewards", text, type_name);
    return;
  }
  if (!location.is_realm) {
    append(coordinator, id.goal_id, text);
    spdlog::info("Added coordinator job {} (type: {}) to checkpoint {}", text, type_name, id.goal_id);
    return;
  }
  const auto r = static_cast<uint32_t>(location.realm_id);
  RealmJobData* realm = nullptr;
  for (auto& d : realms)
    if (d.id == r) {
      realm = &d;
      break;
    }
  if (!realm) {
    realms.push_back(RealmJobData{r, {}});
    // The pointer is taken after push_back, which may move the elements. Nothing is added to
    // realms between here and its use below.
    realm = &realms.back();
  }
  append(realm->checkpoints, id.goal_id, text);
  spdlog::info("Added realm {} job {} (type: {}) to checkpoint {}", r, text, type_name, id.goal_id);
}

// Writes the text by hand with a fixed layout, and from_json_text reads it back. The levels passed
// on, 1 for the coordinator and 3 for a realm, match the indents written here, so a change to one
// needs a change to the other.
std::string WorkerJobTracker::to_json_text() const {
  std::string out = "{\n  \"coordinator\": ";
  write_checkpoints(out, coordinator, 1);
  out += ",\n  \"realms\": ";
  if (realms.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (size_t i = 0; i < realms.size(); ++i) {
      out += "    {\n";
      out += fmt::format("      \"id\": {},\n      \"checkpoints\": ", realms[i].id);
      write_checkpoints(out, realms[i].checkpoints, 3);
      out += "\n    }";
      out += i + 1 < realms.size() ? ",\n" : "\n";
    }
    out += "  ]";
  }
  out += "\n}";
  return out;
}

// Both top-level fields are required, even when empty: a new tracker saves as "coordinator": {}
// and "realms": []. The first problem found ends the reading, and no part of the tracker is
// returned.
NodeResult<WorkerJobTracker> WorkerJobTracker::from_json_text(std::string_view text) {
  // Depth is measured on the raw text, before a parser builds a tree from it.
  if (vyn_rollup_utils::rpc::json_nesting_depth(text) > vyn_rollup_utils::rpc::MAX_JSON_DEPTH)
    return std::unexpected(NodeError("JSON nested too deep"));
  OJson j;
  try {
    j = OJson::parse(text);
  } catch (const OJson::exception& e) {
    return std::unexpected(NodeError(e.what()));
  }
  // A repeated name would leave a reward record to whichever copy the reader keeps.
  if (auto checked = vyn_rollup_utils::rpc::parse_json(text); !checked) return std::unexpected(NodeError(checked.error()));
  if (!j.is_object()) return std::unexpected(NodeError("invalid type, expected struct WorkerJobTracker"));
  auto c = j.find("coordinator");
  auto r = j.find("realms");
  if (c == j.end()) return std::unexpected(NodeError("missing field `coordinator`"));
  if (r == j.end()) return std::unexpected(NodeError("missing field `realms`"));
  WorkerJobTracker t;
  auto coord = read_checkpoints(*c, "coordinator");
  if (!coord) return std::unexpected(coord.error());
  t.coordinator = std::move(*coord);
  if (!r->is_array()) return std::unexpected(NodeError("invalid type for `realms`, expected a sequence"));
  for (const auto& e : *r) {
    if (!e.is_object()) return std::unexpected(NodeError("invalid type, expected struct RealmJobData"));
    auto id = e.find("id");
    auto cps = e.find("checkpoints");
    if (id == e.end()) return std::unexpected(NodeError("missing field `id`"));
    if (cps == e.end()) return std::unexpected(NodeError("missing field `checkpoints`"));
    // The type is tested first because get would throw on a string. Negative numbers and fractions
    // fail that test, and 4294967296 fails the range test instead of wrapping round to realm 0.
    if (!id->is_number_unsigned() || id->get<uint64_t>() > UINT32_MAX)
      return std::unexpected(NodeError("invalid realm id, expected u32"));
    auto m = read_checkpoints(*cps, "checkpoints");
    if (!m) return std::unexpected(m.error());
    t.realms.push_back(RealmJobData{static_cast<uint32_t>(id->get<uint64_t>()), std::move(*m)});
  }
  return t;
}

NodeResult<WorkerJobTracker> WorkerJobTracker::load_from_file(const std::string& public_key_text,
                                                              const std::filesystem::path& dir) {
  const auto path = tracker_path(public_key_text, dir);
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  // Only a file that is known to be absent gives an empty tracker. Other trouble, such as a folder
  // that may not be read, falls through to the open below and becomes an error; an empty tracker
  // there could later be saved over a good record.
  if (st.type() == std::filesystem::file_type::not_found) {
    spdlog::info("Job tracker file {} not found, creating new tracker", path.string());
    return WorkerJobTracker{};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(io_error("Failed to read job tracker file", path));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected(io_error("Failed to read job tracker file", path));
  // An empty file is not valid JSON and ends in an error too.
  auto t = from_json_text(ss.str());
  if (!t) return std::unexpected(NodeError(fmt::format("Failed to parse job tracker from {}", path.string()), t.error()));
  spdlog::info("Loaded job tracker from {}", path.string());
  return t;
}

// Writes a temporary file, syncs it, renames it over the old one and then syncs the folder. A
// crash on the way leaves either the old record or the new one under the real name, not a mixture.
// An error from the folder steps comes after the rename, so the new file may already be in place
// when this reports failure.
NodeResult<void> WorkerJobTracker::save_to_file(const std::string& public_key_text, const std::filesystem::path& dir) const {
  const auto path = tracker_path(public_key_text, dir);
  // The temporary file sits in the same folder because rename cannot cross file systems. Its name
  // is fixed for each key, so two saves for one key must not run at the same time.
  const auto tmp = dir / (public_key_text + ".json.tmp");
  const std::string text = to_json_text();
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(io_error("cannot create", tmp));
  auto fail = [&](std::string what) {
    // The error is built first, as close and unlink may overwrite the errno it reports.
    NodeError e = io_error(std::move(what), tmp);
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  };
  // The mode given to open counts only when the file is created, and is cut down by the umask. A
  // temporary file left by an earlier run gets its mode set here.
  if (::fchmod(fd, 0600) != 0) return fail("cannot set the mode of");
  size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than offered, so the loop goes on from where it stopped. An
    // interrupted call wrote nothing and is simply repeated.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write");
    }
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the real name
  // pointing at an empty or partial file.
  if (::fsync(fd) != 0) return fail("cannot sync");
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected(io_error("cannot close", tmp));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    NodeError e = io_error("cannot rename over", path);
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  }
  // The rename itself is a change to the folder and needs its own sync to last. An empty dir means
  // the current folder, which open needs spelled out as ".".
  const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return std::unexpected(io_error("cannot open the folder of", path));
  const int rc = ::fsync(dfd);
  ::close(dfd);
  if (rc != 0) return std::unexpected(io_error("cannot sync the folder of", path));
  spdlog::info("Saved job tracker to {}", path.string());
  return {};
}

}  // namespace vyn_node::worker
