/*
 * Decides which WebSocket subscribers get a worker or user event and sends it to them as one
 * shared JSON envelope. A subscriber's text message is parsed into filters within given bounds,
 * held_bytes estimates their memory, and update_filters stores them in the connection's record.
 * Each manager keeps its records in a map under mu_: adding, removing and changing filters lock it
 * exclusively, while broadcasting and counting share the lock. A connection has to be added before
 * its filters can change, since an unknown id is ignored.
 */
#include "vyn_api_services/feeds.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <spdlog/spdlog.h>

#include "util/log_text.hpp"

namespace vyn_api_services {

using models::DebugStruct;
using models::DebugStyle;

std::string_view to_text(EventType t) {
  switch (t) {
    case EventType::WorkerEvent: return "WorkerEvent";
    case EventType::UserEvent: return "UserEvent";
    case EventType::TpsUpdate: return "TpsUpdate";
  }
  // Reached only when t holds none of the values above.
  return {};
}

// For TpsUpdate and data {"a":1} the text reads
// {"event_type":"TpsUpdate","data":{"a":1},"timestamp":"..."}, with the time in RFC 3339 form.
std::string websocket_event_text(EventType type, const nlohmann::json& data, UtcTime timestamp) {
  // Written around the data's own text: neither the event type nor the time needs escapes.
  std::string text = R"({"event_type":")";
  text += to_text(type);
  text += R"(","data":)";
  try {
    text += data.dump();
  } catch (const std::exception&) {
    // dump throws on a string that is not valid UTF-8. The half-written envelope is dropped, so
    // the result is either a whole message or an empty text.
    return {};
  }
  text += R"(,"timestamp":")";
  text += models::format_rfc3339(timestamp);
  text += "\"}";
  return text;
}

namespace {

// The message object (or its one-element array form) and its `filters` value, moved out
// of the message rather than copied (a message of the longest key list is a value of tens
// of MB, read before its keys are counted).
std::expected<Json, std::string> filters_value(std::string_view text) {
  auto j = models::parse_json_text(text);
  if (!j) return std::unexpected(j.error().error.text());
  if (j->is_array()) {
    // In the array form the one element is the filters value itself: [{"user_id":"7"}] reads the
    // same as {"filters":{"user_id":"7"}}.
    if (j->size() != 1) return std::unexpected(fmt::format("invalid length {}, expected struct with 1 element", j->size()));
    return std::move((*j)[0]);
  }
  if (!j->is_object()) return std::unexpected(models::invalid_type(*j, "struct UpdateConfigurationMessage").text());
  auto it = j->find("filters");
  if (it == j->end()) return std::unexpected(std::string("missing field `filters`"));
  return std::move(*it);
}

// An absent field and an explicit null both give an empty optional, which means no filter. Any
// other value that is not a string is an error that names the field.
std::expected<std::optional<std::string>, std::string> optional_text(const Json* v, std::string_view name) {
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string())
    return std::unexpected(fmt::format("filters.{}: {}", name, models::invalid_type(*v, "a string").message));
  return std::optional<std::string>(v->get<std::string>());
}

// Counts the bytes of a subscriber's filter texts against its bound.
class FilterBytes {
 public:
  explicit FilterBytes(const FeedFilterBounds& b) : bounds_(b) {}
  // Adds first and compares after, so reaching the bound exactly is allowed. With max_bytes 10,
  // texts of 4 and 6 bytes pass, and one more byte makes 11 and returns the error text.
  std::optional<std::string> add(size_t n) {
    used_ += n;
    if (used_ <= bounds_.max_bytes) return std::nullopt;
    return fmt::format("filters: more than the {} bytes of filter text a subscriber may hold", bounds_.max_bytes);
  }

 private:
  // Held by reference: the bounds must outlive this counter, which lives only for one parse call.
  const FeedFilterBounds& bounds_;
  size_t used_ = 0;
};

}  // namespace

std::expected<WorkerEventFilters, std::string> parse_worker_event_configuration(std::string_view text,
                                                                              const FeedFilterBounds& bounds) {
  auto f = filters_value(text);
  if (!f) return std::unexpected(f.error());
  // The result follows the order of the names given here: slot 0 is realm_id, slot 1 is
  // worker_pubkey.
  auto m = models::record_members(*f, "WorkerEventFilters", {"realm_id", "worker_pubkey"});
  if (!m) return std::unexpected("filters: " + m.error().text());
  WorkerEventFilters out;
  FilterBytes bytes(bounds);
  auto realm = optional_text((*m)[0], "realm_id");
  if (!realm) return std::unexpected(realm.error());
  if (*realm)
    if (auto over = bytes.add((*realm)->size())) return std::unexpected(std::move(*over));
  out.realm_id = std::move(*realm);
  const Json* keys = (*m)[1];
  // Absent or null leaves worker_pubkey unset, which lets every key through. An empty array is
  // different: it stores an empty set, which should_send_event can match with no event.
  if (keys && !keys->is_null()) {
    if (!keys->is_array())
      return std::unexpected("filters.worker_pubkey: " + models::invalid_type(*keys, "a sequence").message);
    // Counted before anything is copied.
    if (keys->size() > bounds.max_keys)
      return std::unexpected(fmt::format("filters.worker_pubkey: {} keys, more than the {} a subscriber may hold",
                                         keys->size(), bounds.max_keys));
    WorkerKeySet set;
    for (size_t i = 0; i < keys->size(); ++i) {
      const Json& k = (*keys)[i];
      if (!k.is_string())
        return std::unexpected(
            fmt::format("filters.worker_pubkey[{}]: {}", i, models::invalid_type(k, "a string").message));
      const auto& key = k.get_ref<const std::string&>();
      // The keys draw on the same byte budget as realm_id. A repeated key is charged each time it
      // appears, although the set keeps it once.
      if (auto over = bytes.add(key.size())) return std::unexpected(std::move(*over));
      set.insert(key);
    }
    // Assigned only after the whole list has passed, so a bad entry yields an error and never a
    // partial filter.
    out.worker_pubkey = std::move(set);
  }
  return out;
}

// Follows the same steps as the worker parser, with a single text field and therefore no key count
// to check.
std::expected<UserEventFilters, std::string> parse_user_event_configuration(std::string_view text,
                                                                          const FeedFilterBounds& bounds) {
  auto f = filters_value(text);
  if (!f) return std::unexpected(f.error());
  auto m = models::record_members(*f, "UserEventFilters", {"user_id"});
  if (!m) return std::unexpected("filters: " + m.error().text());
  auto user = optional_text((*m)[0], "user_id");
  if (!user) return std::unexpected(user.error());
  FilterBytes bytes(bounds);
  if (*user)
    if (auto over = bytes.add((*user)->size())) return std::unexpected(std::move(*over));
  return UserEventFilters{std::move(*user)};
}

namespace {
// A string's own block, past what it holds in place, rounded as the allocator rounds it.
size_t text_bytes(const std::string& s) {
  constexpr size_t IN_PLACE = 15, BLOCK_OVERHEAD = 16;
  // Adds the terminating zero and the block overhead, then rounds up to a multiple of 16. Capacity
  // 15 costs 0, as the text sits inside the string object; capacity 30 gives 30 + 1 + 16 = 47,
  // rounded to 48.
  return s.capacity() > IN_PLACE ? (s.capacity() + 1 + BLOCK_OVERHEAD + 15) / 16 * 16 : 0;
}
}  // namespace

// An estimate worked out from sizes and capacities, not a measurement. It has to be taken while
// the filters are still whole, before they are moved into a connection's record.
size_t held_bytes(const WorkerEventFilters& f) {
  size_t n = sizeof(WorkerEventFilters) + (f.realm_id ? text_bytes(*f.realm_id) : 0);
  if (f.worker_pubkey) {
    // A node per key (its string, the link and the cached hash, in a block of its own) and
    // the bucket array.
    constexpr size_t NODE = (sizeof(std::string) + 2 * sizeof(void*) + 16 + 15) / 16 * 16;
    // One pointer per bucket. With 32-byte strings and 8-byte pointers NODE is 32 + 16 + 16 = 64,
    // so a key of capacity 64 adds 64 + 96 = 160 bytes on top of the buckets.
    n += f.worker_pubkey->bucket_count() * sizeof(void*);
    for (const auto& k : *f.worker_pubkey) n += NODE + text_bytes(k);
  }
  return n;
}

size_t held_bytes(const UserEventFilters& f) {
  return sizeof(UserEventFilters) + (f.user_id ? text_bytes(*f.user_id) : 0);
}

std::string debug_string(const WorkerEventFilters& f) {
  return DebugStruct("WorkerEventFilters", DebugStyle::Line)
      .field("realm_id", models::debug_optional(f.realm_id))
      .field("worker_pubkey", models::debug_optional(f.worker_pubkey,
                                                     [](const WorkerKeySet& v) {
                                                       std::vector<std::string> q;
                                                       for (const auto& s : v) q.push_back(models::debug_quoted(s));
                                                       // The set iterates in no defined order; sorting
                                                       // makes equal filters print the same text.
                                                       std::sort(q.begin(), q.end());
                                                       return models::debug_list(q, DebugStyle::Line);
                                                     }))
      .finish();
}

std::string debug_string(const UserEventFilters& f) {
  return DebugStruct("UserEventFilters", DebugStyle::Line).field("user_id", models::debug_optional(f.user_id)).finish();
}

namespace {

// Serves both record types: the type of r.filters picks the debug_string overload. A record
// without a sender prints connection number 0.
template <class Record>
std::string connection_debug(std::string_view name, const Record& r) {
  return DebugStruct(name, DebugStyle::Line)
      .field("user_id", models::debug_optional(r.user_id))
      .field("filters", debug_string(r.filters))
      .field("sender", fmt::format("WsConnection({})", r.sender ? r.sender->id() : 0))
      .finish();
}

}  // namespace

// ---- worker events ----

void WorkerEventManager::add_connection(const std::string& id, WorkerEventConnection record) {
  spdlog::debug("Adding worker event WebSocket connection: {}", id);
  // Has to run before the record is moved into the map; it also keeps the formatting outside the
  // lock.
  spdlog::debug("Connection details: {}", connection_debug("WorkerEventConnection", record));
  std::unique_lock lk(mu_);
  // An id that is already present gets the new record in place of the old one.
  connections_.insert_or_assign(id, std::move(record));
  // A replaced record brings its own filters, so the id counts as filtered again only after the
  // next update_filters.
  filtered_.erase(id);
  // Counts calls, including those that replace a record; remove_connection does not lower it.
  added_.fetch_add(1, std::memory_order_relaxed);
  spdlog::debug("Total active worker event connections: {}", connections_.size());
}

void WorkerEventManager::remove_connection(const std::string& id) {
  spdlog::debug("Removing worker event WebSocket connection: {}", id);
  std::unique_lock lk(mu_);
  // Erasing an unknown id does nothing, so a repeated removal is harmless. Both containers change
  // under one lock, which keeps filtered_ a subset of the ids in connections_.
  connections_.erase(id);
  filtered_.erase(id);
  spdlog::debug("Total active worker event connections: {}", connections_.size());
}

void WorkerEventManager::update_filters(const std::string& id, WorkerEventFilters filters) {
  spdlog::debug("Updating worker event filters for connection: {}", id);
  spdlog::debug("New filters: {}", util::log_text(debug_string(filters)));
  std::unique_lock lk(mu_);
  auto it = connections_.find(id);
  // The connection may have been removed since its message arrived. Returning here keeps an id
  // without a record out of filtered_.
  if (it == connections_.end()) {
    spdlog::debug("Worker event connection not found for filter update: {}", id);
    return;
  }
  // Replaces the filters as a whole and merges nothing: a message that sets only realm_id also
  // drops an earlier worker_pubkey.
  it->second.filters = std::move(filters);
  // The id is entered even when the new filters have no field set, so this records that an update
  // took place, not that events are being held back.
  filtered_.insert(id);
  spdlog::debug("Worker event filters updated successfully for connection: {}", id);
}

namespace {

// Realm 5 becomes "5", the form in which a subscriber's filter is kept. No realm gives an empty
// text, which the filter check tells apart by looking at event.realm_id.
std::string realm_text_of(const models::WorkerEvent& e) { return e.realm_id ? std::to_string(*e.realm_id) : std::string(); }

std::optional<HashedKey> key_of(const models::WorkerEvent& e) {
  if (!e.public_key) return std::nullopt;
  return HashedKey(*e.public_key);
}

}  // namespace

// Derives the realm text and key for a single check. The broadcast calls the other overload, so
// that it derives them once per event and not once per connection.
bool WorkerEventManager::should_send_event(const WorkerEventConnection& record, const models::WorkerEvent& event) {
  return should_send_event(record, event, realm_text_of(event), key_of(event));
}

bool WorkerEventManager::should_send_event(const WorkerEventConnection& record, const models::WorkerEvent& event,
                                           std::string_view realm_text, const std::optional<HashedKey>& key) {
  const auto& f = record.filters;
  // The texts must be equal, so a filter of "05" does not match realm 5. An event without a realm
  // fails any realm filter; without that test its empty text would match a filter of "".
  if (f.realm_id && (!event.realm_id || realm_text != *f.realm_id)) return false;
  // Reached only once the realm has passed, so both filters must hold. An event without a public
  // key fails as soon as a key filter is set.
  if (f.worker_pubkey) return key && f.worker_pubkey->contains(*key);
  return true;
}

void WorkerEventManager::broadcast_event(const models::WorkerEvent& event) {
  spdlog::debug("Broadcasting worker event to connections");
  // size() locks and unlocks by itself, so the number of connections can change before the loop
  // below; total is read again under the lock that covers the sends.
  if (size() == 0) {
    // Nobody to send to: the envelope is not built.
    spdlog::debug("Worker event broadcast completed: sent to 0/0 connections");
    return;
  }
  nlohmann::json data;
  try {
    data = models::to_sorted_json(models::to_json(event));
  } catch (const std::exception&) {
    // An event that cannot be converted still goes out, with "data":null in its envelope.
    data = nullptr;
  }
  // One text for every recipient, held once however many queues it waits in: the envelope
  // does not depend on the connection. Built, like the realm's text, before the lock is taken.
  const auto text = std::make_shared<const std::string>(websocket_event_text(EventType::WorkerEvent, data, event.timestamp));
  const std::string realm_text = realm_text_of(event);
  const auto key = key_of(event);
  // Shared, so several broadcasts can run at once, while adding, removing and filter updates wait
  // until the loop ends and cannot invalidate its iterators.
  std::shared_lock lk(mu_);
  const size_t total = connections_.size();
  int32_t sent = 0;
  for (const auto& [id, record] : connections_) {
    if (!should_send_event(record, event, realm_text, key)) {
      spdlog::trace("Worker event filtered out for connection: {}", id);
      continue;
    }
    // A failed send is only logged and left out of the count. The record stays, because the map
    // must not change under a shared lock; remove_connection takes it out.
    if (!record.sender->send(text)) {
      spdlog::debug("Failed to send worker event to connection {}: {}", id, "channel closed");
      continue;
    }
    ++sent;
    spdlog::debug("Worker event sent to connection: {}", id);
  }
  spdlog::debug("Worker event broadcast completed: sent to {}/{} connections", sent, total);
}

// Takes mu_ itself, so it must not be called with the lock held. That is why methods holding the
// lock read connections_.size() directly.
size_t WorkerEventManager::size() const {
  std::shared_lock lk(mu_);
  return connections_.size();
}

size_t WorkerEventManager::filtered() const {
  std::shared_lock lk(mu_);
  return filtered_.size();
}

// ---- user events ----

void UserEventManager::add_connection(const std::string& id, UserEventConnection record) {
  spdlog::debug("Adding user event WebSocket connection: {}", id);
  spdlog::debug("Connection details: {}", connection_debug("UserEventConnection", record));
  std::unique_lock lk(mu_);
  // This manager tracks no filtered ids, so the record is the only state to replace.
  connections_.insert_or_assign(id, std::move(record));
  spdlog::debug("Total active user event connections: {}", connections_.size());
}

void UserEventManager::remove_connection(const std::string& id) {
  spdlog::debug("Removing user event WebSocket connection: {}", id);
  std::unique_lock lk(mu_);
  connections_.erase(id);
  spdlog::debug("Total active user event connections: {}", connections_.size());
}

void UserEventManager::update_filters(const std::string& id, UserEventFilters filters) {
  spdlog::debug("Updating user event filters for connection: {}", id);
  spdlog::debug("New filters: {}", util::log_text(debug_string(filters)));
  std::unique_lock lk(mu_);
  auto it = connections_.find(id);
  if (it == connections_.end()) {
    spdlog::debug("User event connection not found for filter update: {}", id);
    return;
  }
  // As with worker events, the new filters replace the old ones completely; an update without a
  // user_id opens the feed to every user again.
  it->second.filters = std::move(filters);
  spdlog::debug("User event filters updated successfully for connection: {}", id);
}

void UserEventManager::broadcast_event(const models::UserEvent& event) {
  spdlog::debug("Broadcasting user event to connections");
  if (size() == 0) {
    spdlog::debug("User event broadcast completed: sent to 0/0 connections");
    return;
  }
  nlohmann::json data;
  try {
    data = models::to_sorted_json(models::to_json(event));
  } catch (const std::exception&) {
    data = nullptr;
  }
  // Each queue shares this one string through the pointer, so sending to many connections copies
  // no text.
  const auto text = std::make_shared<const std::string>(websocket_event_text(EventType::UserEvent, data, event.timestamp));
  std::shared_lock lk(mu_);
  const size_t total = connections_.size();
  int32_t sent = 0;
  for (const auto& [id, record] : connections_) {
    // Exact text comparison; a connection without a user_id filter gets every user event.
    if (record.filters.user_id && *record.filters.user_id != event.user_id) {
      spdlog::trace("User event filtered out for connection: {}", id);
      continue;
    }
    if (!record.sender->send(text)) {
      spdlog::debug("Failed to send user event to connection {}: {}", id, "channel closed");
      continue;
    }
    ++sent;
    spdlog::debug("User event sent to connection: {}", id);
  }
  spdlog::debug("User event broadcast completed: sent to {}/{} connections", sent, total);
}

size_t UserEventManager::size() const {
  std::shared_lock lk(mu_);
  return connections_.size();
}

}  // namespace vyn_api_services
