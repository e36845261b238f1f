/*
 * Converts checkpoint change sets and recovery indexes to JSON text and back, and names the
 * objects they are stored under. Writing appends straight to one string in a fixed member order.
 * Reading tries a cursor over the text first, which accepts just the expected members and builds
 * no value tree; when it declines, a bounded tree parse gives either the record or a message
 * saying what is wrong. Change sets have a size limit for that second path, while indexes are
 * limited by the number of checkpoints they may list.
 */
#include "vyn_node/backup/records.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <functional>
#include <optional>

#include "util/json_reader.hpp"
#include "util/log_text.hpp"
#include "vyn_rollup_utils/rpc/reply.hpp"

namespace vyn_node::backup {
namespace {

using Json = vyn_rollup_utils::rpc::Json;

// ---- writer ----

void put_u64(std::string& out, uint64_t v) {
  // The longest uint64_t has 20 digits, so the 24 bytes suffice and ec needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// Bytes are written as decimal numbers, not as a string: the two bytes 0x01 0xff become [1,255],
// and an empty value becomes [].
void put_bytes(std::string& out, const Bytes& b) {
  out += '[';
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) out += ',';
    put_u64(out, b[i]);
  }
  out += ']';
}

// An upper bound used for reserve, so a large record is built without growing the string. A byte
// costs at most three digits and a comma, hence the 4. The 128 covers the rest of the longest
// realm record: 17+20 for checkpoint_id, 12+10 for realm_id, 13+20 for timestamp, and 16+18+2 for
// the list names and brackets.
size_t estimate(const std::vector<Pair>& pairs, const std::vector<Bytes>& keys) {
  size_t n = 128;
  for (const auto& [k, v] : pairs) n += 4 * (k.size() + v.size()) + 8;
  for (const auto& k : keys) n += 4 * k.size() + 4;
  return n;
}

// Begins with a comma and ends with the record's closing brace, so the other members must be
// written before it and nothing after it.
void put_changes(std::string& out, const std::vector<Pair>& pairs, const std::vector<Bytes>& keys) {
  out += ",\"pair_to_set\":[";
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += ',';
    out += '[';
    put_bytes(out, pairs[i].first);
    out += ',';
    put_bytes(out, pairs[i].second);
    out += ']';
  }
  out += "],\"removed_keys\":[";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ',';
    put_bytes(out, keys[i]);
  }
  out += "]}";
}

void put_list(std::string& out, const std::vector<uint64_t>& ids) {
  out += '[';
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    put_u64(out, ids[i]);
  }
  out += ']';
}

// ---- reader ----

const char* kind(const Json& j) {
  // Both integer types share one word, so a negative number given for an unsigned member is
  // reported as "integer" and not by its sign.
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    default: return "value";
  }
}

// Reads members out of a parsed value tree for the slow path. Its checks return false on the first
// problem and leave the message in error, so callers chain them with && and look at error once, at
// the end, through done.
struct Reader {
  std::string record;  // "struct CheckpointBackup"
  // Empty means no failure so far. The first message stays, so a later failure cannot hide the
  // cause.
  std::string error;
  // The value tree a text may cost, per byte of it: a list of numbers up to 8 (a digit and
  // its comma for a 16-byte value), a checkpoint's byte lists in pairs more.
  size_t tree_per_byte = 16;
  // The most elements any one list may hold (an index's checkpoints); none past the text's.
  std::optional<uint64_t> max_list;

  bool fail(std::string what) {
    // The parser's words may quote the text, which S3 handed over.
    if (error.empty()) error = record + ": " + util::log_text(what);
    return false;
  }

  // Returns null with the error already set, so a caller has only to pass the failure on.
  const Json* field(const Json& obj, const char* name) {
    auto it = obj.find(name);
    if (it == obj.end()) {
      fail(std::string("missing field `") + name + "`");
      return nullptr;
    }
    return &*it;
  }

  // Takes a signed integer too when it is not negative; 1.0 is a floating point value and is
  // refused. The out value is written only after the range check, so it keeps its old content on
  // failure.
  bool u64(const Json& j, const char* what, uint64_t max, uint64_t& out) {
    if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<int64_t>() >= 0))
      return fail(std::string("invalid type: ") + kind(j) + ", expected an unsigned integer for `" + what + "`");
    uint64_t v = j.get<uint64_t>();
    if (v > max) return fail("invalid value: integer `" + std::to_string(v) + "` out of range for `" + what + "`");
    out = v;
    return true;
  }

  // Each element must be 0 to 255: [1,256] fails at the second element, with the first already in
  // out, so out may be used only when this returns true.
  bool bytes(const Json& j, const char* what, Bytes& out) {
    if (!j.is_array()) return fail(std::string("invalid type: ") + kind(j) + ", expected a byte array in `" + what + "`");
    out.clear();
    out.reserve(j.size());
    for (const auto& e : j) {
      uint64_t v = 0;
      if (!u64(e, what, 255, v)) return false;
      out.push_back(static_cast<uint8_t>(v));
    }
    return true;
  }

  // Fills both lists or stops at the first bad entry. The members must be present even when they
  // are empty, since field reports a missing one as an error.
  bool changes(const Json& obj, std::vector<Pair>& pairs, std::vector<Bytes>& keys) {
    const Json* p = field(obj, "pair_to_set");
    if (!p) return false;
    if (!p->is_array()) return fail(std::string("invalid type: ") + kind(*p) + ", expected a sequence for `pair_to_set`");
    pairs.clear();
    pairs.reserve(p->size());
    for (const auto& e : *p) {
      // An entry is exactly two byte arrays, key then value; checking the size first keeps e[0]
      // and e[1] within the array.
      if (!e.is_array() || e.size() != 2) return fail("invalid entry of `pair_to_set`: expected [key bytes, value bytes]");
      Pair pair;
      if (!bytes(e[0], "pair_to_set", pair.first) || !bytes(e[1], "pair_to_set", pair.second)) return false;
      pairs.push_back(std::move(pair));
    }
    const Json* r = field(obj, "removed_keys");
    if (!r) return false;
    if (!r->is_array()) return fail(std::string("invalid type: ") + kind(*r) + ", expected a sequence for `removed_keys`");
    keys.clear();
    keys.reserve(r->size());
    for (const auto& e : *r) {
      Bytes k;
      if (!bytes(e, "removed_keys", k)) return false;
      keys.push_back(std::move(k));
    }
    return true;
  }

  // Does not check the list's length itself: parse has already applied max_list while admitting
  // the text.
  bool ids(const Json& obj, std::vector<uint64_t>& out) {
    const Json* a = field(obj, "checkpoints_available");
    if (!a) return false;
    if (!a->is_array())
      return fail(std::string("invalid type: ") + kind(*a) + ", expected a sequence for `checkpoints_available`");
    out.clear();
    for (const auto& e : *a) {
      uint64_t v = 0;
      if (!u64(e, "checkpoints_available", UINT64_MAX, v)) return false;
      out.push_back(v);
    }
    return true;
  }

  bool number(const Json& obj, const char* name, uint64_t max, uint64_t& out) {
    const Json* j = field(obj, name);
    return j && u64(*j, name, max, out);
  }

  // Admitted first: a text of anything else is refused before any tree of it is built.
  std::optional<Json> parse(std::string_view text) {
    namespace rpc = vyn_rollup_utils::rpc;
    // The tree's budget grows with the text: 200 bytes of index at 8 per byte may cost 1600 +
    // 65536 = 67136 bytes. The fixed 64 KiB keeps tiny texts from being refused for overhead.
    rpc::JsonBounds bounds = rpc::reply_bounds(text.size());
    bounds.max_tree_bytes = tree_per_byte * text.size() + 64 * 1024;
    if (max_list) {
      // Refused in the admission pass at the list's bound, before any tree is built; the
      // tree of an admitted list is bounded by its count, not by the text.
      bounds.max_elements = static_cast<size_t>(std::min<uint64_t>(*max_list, bounds.max_elements));
      // Takes the smaller of the two budgets. With max_list 1000 the tree may cost no more than
      // 1000 * 32 + 65536 = 97536 bytes, however long the text is.
      bounds.max_tree_bytes = std::min(bounds.max_tree_bytes, bounds.max_elements * size_t{32} + 64 * 1024);
    }
    auto j = rpc::read_reply_json(text, bounds);
    if (!j) {
      fail(j.error());
      return std::nullopt;
    }
    if (!j->is_object()) {
      // Set directly and not through fail, because this message names the record at its end and
      // needs no prefix.
      error = std::string("invalid type: ") + kind(*j) + ", expected " + record;
      return std::nullopt;
    }
    return std::move(*j);
  }
};

// ---- reader straight from the text ----
//
// The writer's form, members in any order, read without a value tree. Anything else
// (an unknown or repeated member, a value out of range, other shapes) answers false and
// the text goes through `Reader`, which gives the record or its error.

bool fast_bytes(util::json::Cursor& c, Bytes& out) {
  // Cleared before reading, so the result holds this array alone. A number above 255 is refused
  // before the cast could cut it down.
  out.clear();
  return c.array([&] {
    uint64_t v = 0;
    if (!c.u64(v) || v > 255) return false;
    out.push_back(static_cast<uint8_t>(v));
    return true;
  });
}

// The entry is added before it is read, so a failure leaves a half-filled pair at the end; callers
// must discard the whole record on false.
bool fast_pairs(util::json::Cursor& c, std::vector<Pair>& out) {
  out.clear();
  return c.array([&] {
    Pair& pair = out.emplace_back();
    return c.take('[') && fast_bytes(c, pair.first) && c.take(',') && fast_bytes(c, pair.second) && c.take(']');
  });
}

bool fast_keys(util::json::Cursor& c, std::vector<Bytes>& out) {
  out.clear();
  return c.array([&] { return fast_bytes(c, out.emplace_back()); });
}

// The size is tested before the element is added: with max 3, the fourth id finds three in the
// list and ends the read, so the list never grows past the limit.
bool fast_ids(util::json::Cursor& c, std::vector<uint64_t>& out, uint64_t max) {
  out.clear();
  return c.array([&] { return out.size() < max && c.u64(out.emplace_back()); });
}

// One record's members: each named one read once by its reader, no other member.
struct FastMember {
  std::string_view name;
  // Captures the record's fields by reference, so it may run only while the record being filled is
  // alive.
  std::function<bool(util::json::Cursor&)> read;
};

// Reads one object and requires that nothing follows it in the text. The index the cursor hands
// back is a position in names, which has the same order as members, and so picks the right reader.
// The names array has room for 8 members; a record with more needs a larger one.
bool fast_record(std::string_view text, std::initializer_list<FastMember> members) {
  util::json::Cursor c(text, vyn_rollup_utils::rpc::MAX_JSON_DEPTH);
  std::array<std::string_view, 8> names{};
  size_t n = 0;
  for (const auto& m : members) names[n++] = m.name;
  return c.record(std::span(names.data(), n), [&](size_t i) { return members.begin()[i].read(c); }) && c.at_end();
}

// The value is stored before it is compared with max, so a refused number is left in out and the
// record has to be dropped.
auto fast_number(uint64_t& out, uint64_t max) {
  return [&out, max](util::json::Cursor& c) { return c.u64(out) && out <= max; };
}

template <class T>
std::expected<T, std::string> done(Reader& r, T value) {
  // An error wins over the value, which may be partly filled when the chain of reads stopped
  // early.
  if (!r.error.empty()) return std::unexpected(r.error);
  return value;
}

// Needs checkpoints_available in ascending order and keeps it so without duplicates. With {1,2,5},
// id 3 goes in before 5, while id 2 leaves the list as it is; the latest id and the timestamp are
// replaced in both cases.
template <class Info>
void record_in(Info& info, uint64_t id, uint64_t now) {
  info.latest_checkpoint = id;
  info.last_update_timestamp = now;
  auto& list = info.checkpoints_available;
  auto it = std::lower_bound(list.begin(), list.end(), id);
  if (it == list.end() || *it != id) list.insert(it, id);
}

}  // namespace

// With checkpoint 7, timestamp 9 and the one pair 1 to 2 this gives
// {"checkpoint_id":7,"timestamp":9,"pair_to_set":[[[1],[2]]],"removed_keys":[]}. The fast reader
// knows the members by these names, so a renamed member has to change in both readers too.
std::string to_json(const CheckpointBackup& r) {
  std::string out;
  out.reserve(estimate(r.pair_to_set, r.removed_keys));
  out += "{\"checkpoint_id\":";
  put_u64(out, r.checkpoint_id);
  out += ",\"timestamp\":";
  put_u64(out, r.timestamp);
  put_changes(out, r.pair_to_set, r.removed_keys);
  return out;
}

std::string to_json(const RealmCheckpointBackup& r) {
  std::string out;
  out.reserve(estimate(r.pair_to_set, r.removed_keys));
  out += "{\"checkpoint_id\":";
  put_u64(out, r.checkpoint_id);
  out += ",\"realm_id\":";
  put_u64(out, r.realm_id);
  out += ",\"timestamp\":";
  put_u64(out, r.timestamp);
  put_changes(out, r.pair_to_set, r.removed_keys);
  return out;
}

std::string to_json(const RecoveryInfo& r) {
  std::string out = "{\"latest_checkpoint\":";
  put_u64(out, r.latest_checkpoint);
  out += ",\"last_update_timestamp\":";
  put_u64(out, r.last_update_timestamp);
  out += ",\"checkpoints_available\":";
  put_list(out, r.checkpoints_available);
  out += '}';
  return out;
}

std::string to_json(const RealmRecoveryInfo& r) {
  std::string out = "{\"realm_id\":";
  put_u64(out, r.realm_id);
  out += ",\"latest_checkpoint\":";
  put_u64(out, r.latest_checkpoint);
  out += ",\"last_update_timestamp\":";
  put_u64(out, r.last_update_timestamp);
  out += ",\"checkpoints_available\":";
  put_list(out, r.checkpoints_available);
  out += '}';
  return out;
}

namespace detail {

// Gives no reason when it declines: the half-filled record is dropped, and the tree reader works
// out the message from the same text.
std::optional<CheckpointBackup> checkpoint_backup_from_json_fast(std::string_view text) {
  CheckpointBackup out;
  if (fast_record(text, {{"checkpoint_id", fast_number(out.checkpoint_id, UINT64_MAX)},
                         {"timestamp", fast_number(out.timestamp, UINT64_MAX)},
                         {"pair_to_set", [&](auto& c) { return fast_pairs(c, out.pair_to_set); }},
                         {"removed_keys", [&](auto& c) { return fast_keys(c, out.removed_keys); }}}))
    return out;
  return std::nullopt;
}

std::optional<RealmCheckpointBackup> realm_checkpoint_backup_from_json_fast(std::string_view text) {
  RealmCheckpointBackup out;
  // Read into 64 bits and limited to UINT32_MAX, so the cast below loses nothing; 4294967296 is
  // refused and does not become realm 0.
  uint64_t realm = 0;
  if (fast_record(text, {{"checkpoint_id", fast_number(out.checkpoint_id, UINT64_MAX)},
                         {"realm_id", fast_number(realm, UINT32_MAX)},
                         {"timestamp", fast_number(out.timestamp, UINT64_MAX)},
                         {"pair_to_set", [&](auto& c) { return fast_pairs(c, out.pair_to_set); }},
                         {"removed_keys", [&](auto& c) { return fast_keys(c, out.removed_keys); }}})) {
    out.realm_id = static_cast<uint32_t>(realm);
    return out;
  }
  return std::nullopt;
}

// An index with more than max_checkpoints ids is declined here and then meets the same limit in
// the tree reader.
std::optional<RecoveryInfo> recovery_info_from_json_fast(std::string_view text, uint64_t max_checkpoints) {
  RecoveryInfo out;
  if (fast_record(text, {{"latest_checkpoint", fast_number(out.latest_checkpoint, UINT64_MAX)},
                         {"last_update_timestamp", fast_number(out.last_update_timestamp, UINT64_MAX)},
                         {"checkpoints_available", [&](auto& c) { return fast_ids(c, out.checkpoints_available, max_checkpoints); }}}))
    return out;
  return std::nullopt;
}

std::optional<RealmRecoveryInfo> realm_recovery_info_from_json_fast(std::string_view text, uint64_t max_checkpoints) {
  RealmRecoveryInfo out;
  uint64_t realm = 0;
  if (fast_record(text, {{"realm_id", fast_number(realm, UINT32_MAX)},
                         {"latest_checkpoint", fast_number(out.latest_checkpoint, UINT64_MAX)},
                         {"last_update_timestamp", fast_number(out.last_update_timestamp, UINT64_MAX)},
                         {"checkpoints_available", [&](auto& c) { return fast_ids(c, out.checkpoints_available, max_checkpoints); }}})) {
    out.realm_id = static_cast<uint32_t>(realm);
    return out;
  }
  return std::nullopt;
}

std::expected<CheckpointBackup, std::string> checkpoint_backup_from_json_tree(std::string_view text) {
  Reader r{"struct CheckpointBackup", {}};
  auto j = r.parse(text);
  if (!j) return std::unexpected(r.error);
  CheckpointBackup out;
  // The value of the chain is not used: && only stops the reads at the first failure, whose
  // message done then returns.
  r.number(*j, "checkpoint_id", UINT64_MAX, out.checkpoint_id) && r.number(*j, "timestamp", UINT64_MAX, out.timestamp) &&
      r.changes(*j, out.pair_to_set, out.removed_keys);
  return done(r, std::move(out));
}

std::expected<RealmCheckpointBackup, std::string> realm_checkpoint_backup_from_json_tree(std::string_view text) {
  Reader r{"struct RealmCheckpointBackup", {}};
  auto j = r.parse(text);
  if (!j) return std::unexpected(r.error);
  RealmCheckpointBackup out;
  uint64_t realm = 0;
  r.number(*j, "checkpoint_id", UINT64_MAX, out.checkpoint_id) && r.number(*j, "realm_id", UINT32_MAX, realm) &&
      r.number(*j, "timestamp", UINT64_MAX, out.timestamp) && r.changes(*j, out.pair_to_set, out.removed_keys);
  // Harmless after a failed chain, because u64 leaves realm at 0 unless the number was in range,
  // and done discards the record anyway.
  out.realm_id = static_cast<uint32_t>(realm);
  return done(r, std::move(out));
}

std::expected<RecoveryInfo, std::string> recovery_info_from_json_tree(std::string_view text, uint64_t max_checkpoints) {
  // Uses 8 tree bytes per byte of text in place of the default 16, as an index holds plain
  // numbers, and passes the list limit on to parse.
  Reader r{"struct RecoveryInfo", {}, 8, max_checkpoints};
  auto j = r.parse(text);
  if (!j) return std::unexpected(r.error);
  RecoveryInfo out;
  r.number(*j, "latest_checkpoint", UINT64_MAX, out.latest_checkpoint) &&
      r.number(*j, "last_update_timestamp", UINT64_MAX, out.last_update_timestamp) && r.ids(*j, out.checkpoints_available);
  return done(r, std::move(out));
}

std::expected<RealmRecoveryInfo, std::string> realm_recovery_info_from_json_tree(std::string_view text,
                                                                               uint64_t max_checkpoints) {
  Reader r{"struct RealmRecoveryInfo", {}, 8, max_checkpoints};
  auto j = r.parse(text);
  if (!j) return std::unexpected(r.error);
  RealmRecoveryInfo out;
  uint64_t realm = 0;
  r.number(*j, "realm_id", UINT32_MAX, realm) && r.number(*j, "latest_checkpoint", UINT64_MAX, out.latest_checkpoint) &&
      r.number(*j, "last_update_timestamp", UINT64_MAX, out.last_update_timestamp) &&
      r.ids(*j, out.checkpoints_available);
  out.realm_id = static_cast<uint32_t>(realm);
  return done(r, std::move(out));
}

}  // namespace detail

namespace {
// Gives a message when the text is too long for the tree reader, or nothing when it may go on; a
// text of exactly the limit may.
std::optional<std::string> too_large_for_tree(std::string_view record, std::string_view text) {
  if (text.size() <= MAX_CHANGE_SET_TREE_TEXT_BYTES) return std::nullopt;
  return std::string(record) + ": " + std::to_string(text.size()) + " bytes not in the writer's form; at most " +
         std::to_string(MAX_CHANGE_SET_TREE_TEXT_BYTES) + " are read in any other";
}
}  // namespace

// The size check comes after the fast reader, so a change set in the written form is read at any
// size, and only other shapes have to fit the tree limit.
std::expected<CheckpointBackup, std::string> checkpoint_backup_from_json(std::string_view text) {
  if (auto fast = detail::checkpoint_backup_from_json_fast(text)) return std::move(*fast);
  if (auto refused = too_large_for_tree("struct CheckpointBackup", text)) return std::unexpected(std::move(*refused));
  return detail::checkpoint_backup_from_json_tree(text);
}

std::expected<RealmCheckpointBackup, std::string> realm_checkpoint_backup_from_json(std::string_view text) {
  if (auto fast = detail::realm_checkpoint_backup_from_json_fast(text)) return std::move(*fast);
  if (auto refused = too_large_for_tree("struct RealmCheckpointBackup", text)) return std::unexpected(std::move(*refused));
  return detail::realm_checkpoint_backup_from_json_tree(text);
}

// Has no check of the text's size before the tree reader, since that one bounds its tree by
// max_checkpoints.
std::expected<RecoveryInfo, std::string> recovery_info_from_json(std::string_view text, uint64_t max_checkpoints) {
  if (auto fast = detail::recovery_info_from_json_fast(text, max_checkpoints)) return std::move(*fast);
  return detail::recovery_info_from_json_tree(text, max_checkpoints);
}

std::expected<RealmRecoveryInfo, std::string> realm_recovery_info_from_json(std::string_view text,
                                                                            uint64_t max_checkpoints) {
  if (auto fast = detail::realm_recovery_info_from_json_fast(text, max_checkpoints)) return std::move(*fast);
  return detail::realm_recovery_info_from_json_tree(text, max_checkpoints);
}

// The id is not padded, so checkpoint 42 gives coordinator/changes/42.json, and sorting the keys
// as text puts 10 before 9.
std::string coordinator_changes_key(uint64_t checkpoint_id) {
  return "coordinator/changes/" + std::to_string(checkpoint_id) + ".json";
}
std::string coordinator_recovery_info_key() { return "coordinator/recovery_info.json"; }
// Realm 3 at checkpoint 42 gives realm3/changes/42.json, so each realm's objects stand under a
// prefix of their own.
std::string realm_changes_key(uint32_t realm_id, uint64_t checkpoint_id) {
  return "realm" + std::to_string(realm_id) + "/changes/" + std::to_string(checkpoint_id) + ".json";
}
std::string realm_recovery_info_key(uint32_t realm_id) { return "realm" + std::to_string(realm_id) + "/recovery_info.json"; }

void record_checkpoint(RecoveryInfo& info, uint64_t checkpoint_id, uint64_t now) { record_in(info, checkpoint_id, now); }
void record_checkpoint(RealmRecoveryInfo& info, uint64_t checkpoint_id, uint64_t now) {
  record_in(info, checkpoint_id, now);
}

// Whole seconds of the system clock, which can be set back, so later calls may return smaller
// values.
uint64_t unix_seconds_now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace vyn_node::backup
