// The account of what connections make a server hold: each connection's, its address's
// share and the server's, the largest-first cut near the ceiling, the budgets of bodies and
// WebSocket replies, and which connection gives its slot to a newcomer.

#include "server_parts.hpp"

namespace vyn_rollup_utils::rpc {

void Server::State::shed(size_t target) {
  if (shedding.exchange(true, std::memory_order_acq_rel)) return;
  // Each account's bytes as they are now: they change while the list is sorted, and a sort
  // whose order changes under it runs past its ends.
  std::vector<std::pair<size_t, std::shared_ptr<ConnectionAccount>>> open;
  {
    std::lock_guard lock(mu);
    open.reserve(connections.size());
    for (auto& [id, c] : connections)
      if (c.account) open.emplace_back(c.account->bytes.load(std::memory_order_relaxed), c.account);
  }
  size_t left = load();
  for (const auto& [bytes, a] : open)
    if (a->reset.load(std::memory_order_relaxed)) left -= std::min(left, bytes);
  std::erase_if(open, [](const auto& e) { return e.second->reset.load(std::memory_order_relaxed); });
  std::sort(open.begin(), open.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  for (const auto& [bytes, a] : open) {
    if (left <= target) break;
    if (bytes == 0) break;
    a->reset.store(true, std::memory_order_relaxed);
    left -= std::min(left, bytes);
    serving::warn_for(a->address_text, "connection from {} reset: it held {} bytes, the server's connections {} (and {} outside) of at most {}",
                 a->address_text, bytes, held.load(std::memory_order_relaxed), outside(), config.memory_ceiling);
    a->cut();
  }
  shedding.store(false, std::memory_order_release);
}

void ConnectionAccount::add(size_t n, bool server) {
  if (n == 0) return;
  bytes.fetch_add(n, std::memory_order_relaxed);
  address->held.fetch_add(n, std::memory_order_relaxed);
  if (!server) return;
  const size_t now = st->held.fetch_add(n, std::memory_order_relaxed) + n + st->outside();
  if (now > st->config.memory_ceiling) st->shed(st->accept_mark());
}

void ConnectionAccount::sub(size_t n, bool server) {
  if (n == 0) return;
  bytes.fetch_sub(n, std::memory_order_relaxed);
  address->held.fetch_sub(n, std::memory_order_relaxed);
  if (server) st->held.fetch_sub(n, std::memory_order_relaxed);
}

void Server::State::hold_text(const std::string& text) {
  {
    std::lock_guard lock(texts_mu);
    if (text_holders[&text]++ != 0) return;
  }
  const size_t now = held.fetch_add(text.size(), std::memory_order_relaxed) + text.size() + outside();
  if (now > config.memory_ceiling) shed(accept_mark());
}

void Server::State::release_text(const std::string& text) {
  {
    std::lock_guard lock(texts_mu);
    auto it = text_holders.find(&text);
    if (it == text_holders.end() || --it->second != 0) return;
    text_holders.erase(it);
  }
  held.fetch_sub(text.size(), std::memory_order_relaxed);
}

namespace {
// A server's warnings about a client repeat for as long as the client does (a refusal a
// connection, a cut a message): each kind at most once a second for each client address,
// what is held back counted into the next one logged. (Tiny frames and refused connections
// made servers log many times the bytes they were sent.)
constexpr auto LOG_INTERVAL = std::chrono::seconds(1);
constexpr size_t LOG_GATE_ENTRIES = 4096;
struct LogGateEntry {
  std::chrono::steady_clock::time_point last;
  size_t held_back = 0;
};
std::mutex log_gate_mu;
std::unordered_map<std::string, LogGateEntry> log_gate;
}  // namespace

bool log_gate_pass(const char* kind, std::string_view address, size_t& held_back) {
  const auto now = std::chrono::steady_clock::now();
  std::string key = fmt::format("{}|{}", static_cast<const void*>(kind), address);
  std::lock_guard lock(log_gate_mu);
  if (log_gate.size() >= LOG_GATE_ENTRIES && !log_gate.contains(key))
    std::erase_if(log_gate, [&](const auto& e) { return now - e.second.last >= LOG_INTERVAL; });
  if (log_gate.size() >= LOG_GATE_ENTRIES) return false;
  auto [it, fresh] = log_gate.try_emplace(std::move(key));
  if (!fresh && now - it->second.last < LOG_INTERVAL) {
    ++it->second.held_back;
    return false;
  }
  held_back = std::exchange(it->second.held_back, 0);
  it->second.last = now;
  return true;
}


namespace serving {

ErrorObject busy_bodies(const Server::State& st) {
  return ErrorObject::busy(fmt::format("the bodies being handled hold {} bytes, at most {}",
                                       st.bodies_held.load(std::memory_order_relaxed), st.config.body_budget));
}

// What a WebSocket batch is weighed at in the server's reply budget until its reply is
// built: call after call it holds its reply so far, grown to its bound, and each call's
// result before that is charged. Weighed at nothing, every session's batches were taken at
// once and four never-read streams held twice to four times what one at a time did. A
// single call holds its one result, charged as it comes.
size_t ws_call_weight(const Server::State& st, std::string_view message) {
  const size_t at = message.find_first_not_of(" \t\r\n");
  if (at == std::string_view::npos || message[at] != '[') return 0;
  return std::min(2 * st.rpc_limits.reply_limit, st.config.ws_reply_budget);
}

// The WebSocket replies as far as they are built, those queued, and what the batches in
// flight have yet to build.
size_t weighed_replies(const Server::State& st) {
  return st.ws_replies_held.load(std::memory_order_relaxed) + st.ws_replies_pending.load(std::memory_order_relaxed);
}

// Takes `weight` of the server's WebSocket reply budget for a request, or says it is over:
// within the budget, or when nothing at all is held (a budget below one batch slows, never
// stops, a server), or for a single call of a session that holds little (`small_holder`),
// whatever others hold.
bool take_ws_reply_room(Server::State& st, size_t weight, bool small_holder) {
  const size_t budget = st.config.ws_reply_budget;
  size_t pending = st.ws_replies_pending.load(std::memory_order_relaxed);
  for (;;) {
    const size_t held = st.ws_replies_held.load(std::memory_order_relaxed);
    const bool room = held + pending + weight <= budget || held + pending == 0 || (weight == 0 && small_holder);
    if (!room) return false;
    if (st.ws_replies_pending.compare_exchange_weak(pending, pending + weight, std::memory_order_relaxed)) return true;
  }
}

// A large body's value tree or a large reply is millions of small blocks or a few large
// ones, which the allocator keeps in the arena of the thread that freed them: handed back
// once they are freed, whatever the request that made them, or every thread that answers
// one keeps its own (an edge grew by a GB over a few dozen bodies). One trim at a time: a
// trim already under way hands back what others freed meanwhile.
// A tree is counted from 8 MiB: below, a body's text form often builds none, and a trim
// per mid-sized request (some ms) would cost more than the arena keeps for reuse.
std::atomic<unsigned> trims_asked{0};
void release_freed_memory(size_t text_bytes, size_t tree_bytes) {
  if ((text_bytes < RELEASE_AFTER_BYTES && tree_bytes < RELEASE_AFTER_TREE_BYTES) ||
      trims_asked.fetch_add(1, std::memory_order_acq_rel) != 0)
    return;
  // The trim under way goes again for what was freed while it ran.
  for (unsigned seen = 1;;) {
    ::malloc_trim(0);
    unsigned now = seen;
    if (trims_asked.compare_exchange_strong(now, 0, std::memory_order_acq_rel)) return;
    seen = now;
  }
}

// A large batch reply was built in pieces (each result, the values it came from, the
// reply's text as it grew) and freed all but the last before it is written. A large buffer
// comes from an arena's free room where there is some rather than from a mapping of its
// own, and stays resident there once freed until a trim: trimmed before the write, which a
// client that never reads holds for as long as it may. (A single reply is written into
// room taken once, and trimmed for after its write.)
void release_after_building(std::string_view body, const Charge& built) {
  const size_t first = body.find_first_not_of(" \t\r\n");
  if (built.peak() >= RELEASE_AFTER_BYTES && first != std::string_view::npos && body[first] == '[')
    release_freed_memory(built.peak());
}

// What WebSocket sessions freed as they ended, since the last trim they asked for: a
// thousand feed sessions that end together free their buffers in pieces of a few hundred
// KiB, each too small to ask for a trim, and the arenas kept a hundred MB after them.
std::atomic<size_t> freed_by_ended_sessions{0};
void release_after_session(size_t freed) {
  if (freed_by_ended_sessions.fetch_add(freed, std::memory_order_acq_rel) + freed < RELEASE_AFTER_BYTES) return;
  if (freed_by_ended_sessions.exchange(0, std::memory_order_acq_rel) >= RELEASE_AFTER_BYTES)
    release_freed_memory(RELEASE_AFTER_BYTES);
}

// Connections that end or go idle free their read buffers and what their requests made, each
// too little to ask for a trim: 2,048 that each left mid-body grew an edge by 20 to 40 MiB a
// round, and 4,096 idle ones kept some 100 MiB freed. Summed, one trim is asked for every
// few MiB so freed.
std::atomic<size_t> freed_by_connections{0};
void release_after_connection(size_t freed) {
  if (freed == 0) return;
  if (freed_by_connections.fetch_add(freed, std::memory_order_acq_rel) + freed < RELEASE_AFTER_TREE_BYTES) return;
  if (freed_by_connections.exchange(0, std::memory_order_acq_rel) >= RELEASE_AFTER_TREE_BYTES)
    release_freed_memory(RELEASE_AFTER_BYTES);
}

// Whether a connection must wait before more is read from it: it, or its address, holds
// past its bound.
bool over_share(const Server::State& st, const ConnectionAccount& a) {
  return a.bytes.load(std::memory_order_relaxed) > st.config.connection_high_watermark ||
         a.address->held.load(std::memory_order_relaxed) > st.config.max_bytes_per_address;
}

// Waits while the connection is over its share, until `deadline`; false when the
// connection was reset or the deadline passed first.
asio::awaitable<bool> wait_for_share(const Server::State& st, const ConnectionAccount& a,
                                     std::chrono::steady_clock::time_point deadline) {
  if (!over_share(st, a)) co_return true;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (over_share(st, a)) {
    if (a.reset.load(std::memory_order_relaxed) || std::chrono::steady_clock::now() >= deadline) co_return false;
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return !a.reset.load(std::memory_order_relaxed);
}

// Under `st.mu`, for a newcomer from `address` to a full server, the slot given up, wherever
// its holder is in its request. First one of another address that is slow or idle
// (`yields`). Else one of an address holding more than a sixteenth of all the slots, the
// address holding the most first: a share is of the server's slots, not of the newcomer's
// address, so that many addresses of one slot each are weighed as one address of many.
// Else, for WebSocket sessions, the one that costs the server most for its slot: sessions
// that only listen (a feed's subscribers) last and only from an address past its share,
// then one whose address came straight back after its session was given up, then the most
// calls a second of its slot (a newcomer's first few none: `ConnectionAccount::cost`), then
// the one that came first, then the longest without a message; for HTTP connections one
// of the address holding the most, then the one whose requests have brought the least a
// second, one between requests before one in a request. A newcomer whose address holds its
// share already takes only from an address holding more. A caller the server knows keeps its
// slot while the known are within their reserve. `ws`: a WebSocket session's slot (only
// sessions are taken).
std::shared_ptr<ConnectionAccount> slot_to_take(Server::State& st, const std::string& address, bool ws) {
  const auto count = [&](const ConnectionAccount& a) { return ws ? a.address->ws_sessions : a.address->connections; };
  const auto own_it = st.addresses.find(address);
  const size_t own = own_it == st.addresses.end() ? 0 : (ws ? own_it->second->ws_sessions : own_it->second->connections);
  const size_t slots = ws ? st.config.ws_max_sessions.value_or(st.ws_sessions) : st.config.max_connections;
  const size_t share = std::max<size_t>(1, slots / 16);
  const int64_t now = ConnectionAccount::now_ticks();
  const bool keep_known = st.known <= st.known_reserve();
  struct Rank {
    bool yields;
    size_t holds;
    size_t over;  // what its address holds, when that is past a share
    bool listening;
    bool returned;
    double use;  // a session's cost, a connection's use
    int64_t opened;
    int64_t quiet_since;
    bool idle;
    uint64_t id;
  };
  // Whether `x` gives its slot before `y`.
  const auto before = [ws](const Rank& x, const Rank& y) {
    if (x.yields != y.yields) return x.yields;
    if (x.over != y.over) return x.over > y.over;
    // Connections are not told apart by what they listen to: the address holding the most first.
    if (!ws && x.holds != y.holds) return x.holds > y.holds;
    if (ws) {
      if (x.listening != y.listening) return y.listening;
      if (x.returned != y.returned) return x.returned;
      if (x.use != y.use) return x.use > y.use;
      // Of those that cost as little, the one that came first: a newcomer's last message is
      // older than those of strangers that call again and again, not its coming.
      if (x.opened != y.opened) return x.opened < y.opened;
      if (x.quiet_since != y.quiet_since) return x.quiet_since < y.quiet_since;
      return x.id < y.id;
    }
    if (x.use != y.use) return x.use < y.use;
    if (x.idle != y.idle) return x.idle;
    return x.id > y.id;
  };
  std::shared_ptr<ConnectionAccount> chosen;
  Rank best{};
  for (const auto& [id, c] : st.connections) {
    const auto& a = c.account;
    if (!a || !a->address || a->address_text == address || a->reset.load(std::memory_order_relaxed)) continue;
    if (ws && !a->ws.load(std::memory_order_relaxed)) continue;
    if (a->known.load(std::memory_order_relaxed) && keep_known) continue;
    const size_t holds = count(*a);
    const Rank r{a->yields(now, st.config.slot_yield_after, st.config.min_body_rate), holds, holds > share ? holds : 0,
                 a->listening(now, st.config.slot_yield_after), a->returned.load(std::memory_order_relaxed),
                 ws ? a->cost(now, st.config.slot_yield_after) : a->use(now), a->held_since.load(std::memory_order_relaxed),
                 a->last_arrival.load(std::memory_order_relaxed), !a->engaged.load(std::memory_order_relaxed), id};
    if (!r.yields && own >= share && holds <= own) continue;
    if (!r.yields && r.listening && r.over == 0) continue;
    if (!chosen || before(r, best)) {
      chosen = a;
      best = r;
    }
  }
  return chosen;
}

void vouch_for(Server::State& st, ConnectionAccount& account) {
  std::lock_guard lock(st.mu);
  // A call that outlives its connection vouches for nothing: the count is the slots held.
  if (account.known.load(std::memory_order_relaxed) || !account.in_slot) return;
  account.known.store(true, std::memory_order_relaxed);
  ++st.known;
}

ConnectionSlot take_connection_slot(Server::State& st, const std::shared_ptr<ConnectionAccount>& account,
                                    std::function<void()> stop) {
  ConnectionSlot slot;
  std::lock_guard lock(st.mu);
  if (st.stopped) {
    slot.stopped = true;
    return slot;
  }
  auto& share = st.addresses[account->address_text];
  if (!share) share = std::make_shared<AddressShare>();
  account->address = share;
  if (share->connections >= st.config.max_connections_per_address) {
    slot.refused = "its address's connections";
  } else if (st.connections.size() >= st.config.max_connections) {
    if (auto taken = slot_to_take(st, account->address_text, false)) {
      taken->reset.store(true, std::memory_order_relaxed);
      taken->cut();
    } else {
      slot.refused = "the server's connections";
    }
  }
  if (!slot.refused) {
    ++share->connections;
    account->in_slot = true;
    slot.id = st.next_id++;
    st.connections.emplace(slot.id, Server::State::Open{std::move(stop), account});
  } else if (share->connections == 0) {
    st.addresses.erase(account->address_text);
  }
  return slot;
}

void give_back_connection_slot(Server::State& st, uint64_t id, ConnectionAccount& account) {
  std::lock_guard lock(st.mu);
  st.connections.erase(id);
  account.in_slot = false;
  if (account.known.load(std::memory_order_relaxed)) --st.known;
  if (--account.address->connections == 0) st.addresses.erase(account.address_text);
}

namespace {
// How long an address whose session was given up counts as coming back.
int64_t returned_within(const Server::State& st) { return ConnectionAccount::ticks(10 * st.config.slot_yield_after); }

// Under `st.mu`. Bounded: past its bound the oldest marks go first, all of them if need be.
void remember_taken(Server::State& st, const std::string& address) {
  constexpr size_t MAX_MARKS = 4096;
  const int64_t now = ConnectionAccount::now_ticks();
  if (st.taken_from.size() >= MAX_MARKS) {
    std::erase_if(st.taken_from, [&](const auto& e) { return now - e.second >= returned_within(st); });
    if (st.taken_from.size() >= MAX_MARKS) st.taken_from.clear();
  }
  st.taken_from[address] = now;
}
}  // namespace

std::optional<size_t> take_ws_slot(Server::State& st, ConnectionAccount& account) {
  std::lock_guard lock(st.mu);
  if (account.address->ws_sessions >= st.config.ws_max_sessions_per_address)
    return st.config.ws_max_sessions_per_address;
  if (st.config.ws_max_sessions && st.ws_sessions >= *st.config.ws_max_sessions) {
    // A slow or idle session of another address gives its place.
    auto taken = slot_to_take(st, account.address_text, true);
    if (!taken) return *st.config.ws_max_sessions;
    taken->reset.store(true, std::memory_order_relaxed);
    taken->cut();
    remember_taken(st, taken->address_text);
  }
  const auto back = st.taken_from.find(account.address_text);
  account.returned.store(back != st.taken_from.end() && ConnectionAccount::now_ticks() - back->second < returned_within(st),
                         std::memory_order_relaxed);
  ++st.ws_sessions;
  ++account.address->ws_sessions;
  account.ws.store(true, std::memory_order_relaxed);
  account.assembling.store(false, std::memory_order_relaxed);
  account.served.store(0, std::memory_order_relaxed);
  account.sent.store(0, std::memory_order_relaxed);
  account.held_since.store(ConnectionAccount::now_ticks(), std::memory_order_relaxed);
  account.last_arrival.store(ConnectionAccount::now_ticks(), std::memory_order_relaxed);
  return std::nullopt;
}

void give_back_ws_slot(Server::State& st, AddressShare& share) {
  std::lock_guard lock(st.mu);
  --st.ws_sessions;
  --share.ws_sessions;
}

}  // namespace serving

}  // namespace vyn_rollup_utils::rpc
