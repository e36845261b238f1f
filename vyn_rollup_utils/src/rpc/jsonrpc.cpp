#include "vyn_rollup_utils/rpc/jsonrpc.hpp"

#include <algorithm>
#include <exception>
#include <vector>

#include "util/json_reader.hpp"
#include "vyn_rollup_utils/rpc/json_paths.hpp"
#include <fmt/format.h>

#include <boost/asio/use_awaitable.hpp>

namespace vyn_rollup_utils::rpc {

Json to_json(const ErrorObject& e) {
  Json j = Json::object();
  j["code"] = e.code;
  j["message"] = e.message;
  if (e.data) j["data"] = *e.data;
  return j;
}

ErrorObject ErrorObject::batch_too_large(size_t limit) {
  return {error_code::INVALID_REQUEST, "batch too large", Json(fmt::format("a batch holds at most {} requests", limit))};
}

ErrorObject ErrorObject::not_admitted(const AdmissionError& e) {
  const char* message = "request too large";
  switch (e.fault) {
    case AdmissionFault::NotJson: return parse_error();
    case AdmissionFault::TooManyRequests: return batch_too_large(e.bound);
    case AdmissionFault::TooDeep: message = "nesting too deep"; break;
    case AdmissionFault::TooManyMembers: message = "too many members"; break;
    case AdmissionFault::TooManyElements: message = "too many elements"; break;
    case AdmissionFault::StringTooLong: message = "string too long"; break;
    case AdmissionFault::TreeTooLarge: message = "too many values"; break;
  }
  return {error_code::INVALID_REQUEST, message, Json(e.what())};
}

ErrorObject ErrorObject::response_too_large(size_t limit) {
  return {error_code::INTERNAL_ERROR, "response too large", Json(fmt::format("response exceeds {} bytes", limit))};
}

ErrorObject ErrorObject::work_too_large(size_t cost, size_t limit) {
  return {error_code::INVALID_REQUEST, "request too costly",
          Json(fmt::format("the calls of one body cost {} units of work, at most {}", cost, limit))};
}

ErrorObject ErrorObject::deadline_passed(std::chrono::milliseconds deadline) {
  return busy(fmt::format("the batch's deadline of {} ms passed before this call", deadline.count()));
}

ErrorObject ErrorObject::busy(std::string why) { return {-32000, "busy", Json(std::move(why))}; }

std::optional<ErrorObject> error_object_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto code = j.find("code");
  auto message = j.find("message");
  if (code == j.end() || !code->is_number_integer() || message == j.end() || !message->is_string())
    return std::nullopt;
  ErrorObject e{code->get<int64_t>(), message->get<std::string>(), std::nullopt};
  if (auto d = j.find("data"); d != j.end()) e.data = *d;
  return e;
}

std::expected<void, TableError> MethodTable::add(std::string name, AsyncMethod method) {
  if (methods_.contains(name)) return std::unexpected(TableError{"method already registered: " + name});
  order_.push_back(name);
  methods_.emplace(std::move(name), std::move(method));
  return {};
}

std::expected<void, TableError> MethodTable::add_sync(std::string name, SyncMethod method) {
  return add(std::move(name), [m = std::move(method)](const Json& params) -> boost::asio::awaitable<MethodResult> {
    co_return m(params);
  });
}

std::expected<void, TableError> MethodTable::add_text(std::string name, AsyncMethod method, TextMethod text_method) {
  auto added = add(name, std::move(method));
  if (added) text_methods_.emplace(std::move(name), std::move(text_method));
  return added;
}

std::expected<void, TableError> MethodTable::merge(MethodTable other) {
  for (const auto& name : other.order_)
    if (methods_.contains(name)) return std::unexpected(TableError{"method already registered: " + name});
  for (auto& name : other.order_) {
    auto node = other.methods_.extract(name);
    order_.push_back(name);
    methods_.insert(std::move(node));
  }
  text_methods_.merge(other.text_methods_);
  costs_.merge(other.costs_);
  return {};
}

std::expected<void, TableError> MethodTable::set_cost(std::string_view name, CostFn cost) {
  auto it = methods_.find(name);
  if (it == methods_.end()) return std::unexpected(TableError{"method not registered: " + std::string(name)});
  costs_.insert_or_assign(it->first, std::move(cost));
  return {};
}

bool MethodTable::has_cost(std::string_view name) const {
  return !costs_.empty() && costs_.contains(name);
}

size_t MethodTable::cost(std::string_view name, const Json& params) const {
  if (costs_.empty()) return 1;
  auto it = costs_.find(name);
  if (it == costs_.end()) return 1;
  return std::max<size_t>(1, it->second(params));
}

const AsyncMethod* MethodTable::find(std::string_view name) const {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : &it->second;
}

const TextMethod* MethodTable::find_text(std::string_view name) const {
  if (text_methods_.empty()) return nullptr;
  auto it = text_methods_.find(name);
  return it == text_methods_.end() ? nullptr : &it->second;
}

const Json* param(const Json& params, size_t index, std::initializer_list<std::string_view> keys) {
  if (params.is_array()) return index < params.size() ? &params[index] : nullptr;
  if (params.is_object()) {
    for (auto key : keys) {
      auto it = params.find(key);
      if (it != params.end()) return &*it;
    }
  }
  return nullptr;
}

namespace {

Json reply_object(const Json& id) {
  Json j = Json::object();
  j["jsonrpc"] = "2.0";
  j["id"] = id;
  return j;
}

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A large text written into room reserved at once: grown by doubling, it would hold its
// old buffer and one twice its size at the same time.
std::string dump_into_room(const Json& j, size_t room) {
  std::string out;
  out.reserve(room);
  nlohmann::detail::serializer<Json> s(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                       Json::error_handler_t::replace);
  s.dump(j, false, false, 0);
  return out;
}

Json error_reply_json(const Json& id, const ErrorObject& e) {
  Json j = reply_object(id);
  j["error"] = to_json(e);
  return j;
}

ErrorObject error_of_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const Json::exception& x) {
    return ErrorObject::invalid_params(x.what());
  } catch (...) {
    return ErrorObject::internal();
  }
}

// The context a method takes as it starts. A coroutine started by `co_await` runs on the
// same thread up to its first suspension, before anything else there: set just before each
// start, it is the started call's own.
thread_local std::shared_ptr<CallContext> starting_call;

// Sets the context of the call about to start; the next start (or this scope's end, on
// whichever thread that is) replaces what the call did not take.
struct StartingCall {
  explicit StartingCall(const std::shared_ptr<CallContext>& context) { starting_call = context; }
  StartingCall(const StartingCall&) = delete;
  StartingCall& operator=(const StartingCall&) = delete;
  ~StartingCall() { starting_call.reset(); }
};

// A method that throws answers its error.
boost::asio::awaitable<MethodResult> call_method(const AsyncMethod& m, const Json& params,
                                                 const std::shared_ptr<CallContext>& context) {
  std::exception_ptr thrown;
  MethodResult result = std::unexpected(ErrorObject::internal());
  try {
    const StartingCall starting(context);
    result = co_await m(params);
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown) result = std::unexpected(error_of_exception(thrown));
  co_return result;
}

// One request object; no value for a notification.
boost::asio::awaitable<std::optional<Json>> answer_one(const MethodTable& table, const Json& req,
                                                       const std::shared_ptr<CallContext>& context) {
  if (!req.is_object()) co_return error_reply_json(nullptr, ErrorObject::invalid_request());
  const auto id_it = req.find("id");
  const bool has_id = id_it != req.end();
  Json id = has_id ? *id_it : Json(nullptr);
  if (has_id && !(id.is_null() || id.is_string() || id.is_number_integer()))
    co_return error_reply_json(nullptr, ErrorObject::invalid_request());
  const auto version = req.find("jsonrpc");
  const auto method = req.find("method");
  if (version == req.end() || *version != "2.0" || method == req.end() || !method->is_string())
    co_return error_reply_json(id, ErrorObject::invalid_request());

  const AsyncMethod* m = table.find(method->get_ref<const std::string&>());
  if (m == nullptr) {
    if (!has_id) co_return std::nullopt;
    co_return error_reply_json(id, ErrorObject::method_not_found());
  }
  // The request itself is well formed: parameters of the wrong shape are the call's
  // -32602, as any other parameter fault. Methods only ever see an array or an object.
  const auto params_it = req.find("params");
  if (params_it != req.end() && !params_it->is_array() && !params_it->is_object()) {
    if (!has_id) co_return std::nullopt;
    co_return error_reply_json(
        id, ErrorObject{error_code::INVALID_PARAMS, "Invalid params", Json("params must be an array or an object")});
  }
  static const Json NO_PARAMS = nullptr;
  const Json& params = params_it == req.end() ? NO_PARAMS : *params_it;
  MethodResult result = co_await call_method(*m, params, context);
  if (!has_id) co_return std::nullopt;
  if (!result) co_return error_reply_json(id, result.error());
  Json j = reply_object(id);
  j["result"] = std::move(*result);
  co_return j;
}

// What one element of a body costs: its method's cost over its params, 1 for anything
// that never reaches a method (it is answered with an error).
size_t request_cost(const MethodTable& table, const Json& req) {
  if (!req.is_object()) return 1;
  const auto method = req.find("method");
  if (method == req.end() || !method->is_string()) return 1;
  const auto params = req.find("params");
  static const Json NO_PARAMS = nullptr;
  // Parameters of the wrong shape never reach the method: its error costs nothing more.
  if (params != req.end() && !params->is_array() && !params->is_object()) return 1;
  return table.cost(method->get_ref<const std::string&>(), params == req.end() ? NO_PARAMS : *params);
}

// One rule for every reply to one request, a result or an error: past the limit, the
// error that says so.
std::string bounded_reply(std::string text, const Json& id, size_t limit) {
  if (text.size() > limit) return make_error_reply(id, ErrorObject::response_too_large(limit));
  return text;
}

}  // namespace

std::shared_ptr<CallContext> take_call_context() { return std::exchange(starting_call, nullptr); }

std::string make_result_reply(const Json& id, const Json& result) {
  Json j = reply_object(id);
  j["result"] = result;
  return dump(j);
}

std::string make_error_reply(const Json& id, const ErrorObject& error) { return dump(error_reply_json(id, error)); }

std::string make_result_reply_text(const Json& id, std::string_view result) {
  // A value tree writes the members in name order.
  const std::string id_text = dump(id);
  constexpr std::string_view FRAME = "{\"id\":,\"jsonrpc\":\"2.0\",\"result\":}";
  // Sized once: a large result is copied once, into a reply that holds no spare room.
  std::string out;
  out.reserve(FRAME.size() + id_text.size() + result.size());
  out += "{\"id\":";
  out += id_text;
  out += ",\"jsonrpc\":\"2.0\",\"result\":";
  out += result;
  out.push_back('}');
  return out;
}

namespace {

// A single request's reply below this is charged once built, as it is sent: metering it
// as it is made would cost every small request a few shared counter updates for nothing.
constexpr size_t METERED_REPLY_BYTES = 64 * 1024;

// What a value tree holds, near enough to charge it: its nodes, their strings and keys.
size_t held_by(const Json& j) {
  size_t n = sizeof(Json);
  if (j.is_string()) {
    n += j.get_ref<const std::string&>().capacity();
  } else if (j.is_array()) {
    for (const Json& e : j) n += held_by(e);
  } else if (j.is_object()) {
    // A map node beside its key and value.
    for (const auto& [k, v] : j.get_ref<const Json::object_t&>()) n += 4 * sizeof(void*) + k.capacity() + held_by(v);
  } else if (j.is_binary()) {
    n += j.get_binary().capacity();
  }
  return n;
}

// A single well-formed request to a method with a fast form, read without building its
// params' value. No value for anything else (a batch, another method, any fault of the
// request), which the tree path then answers. With a meter, the result is charged as it is
// handed back and again with the reply it is written into, before that copy is made; a
// meter that says stop leaves nothing to answer (its connection is gone).
boost::asio::awaitable<std::optional<std::optional<std::string>>> dispatch_text(const MethodTable& table,
                                                                                 std::string_view body,
                                                                                 const DispatchLimits& limits,
                                                                                 const detail::ReplyMeter* meter,
                                                                                 const std::shared_ptr<CallContext>& context) {
  util::json::Cursor c(body, MAX_JSON_DEPTH);
  if (!c.next_is('{')) co_return std::nullopt;
  std::optional<std::string_view> version, id_text, params;
  const TextMethod* fast = nullptr;
  const AsyncMethod* tree = nullptr;
  util::json::NameSet names;
  const bool read = c.object([&](std::string_view name) {
    if (!names.insert(name)) return false;
    c.skip_space();
    const char* start = c.position();
    if (!c.skip_value(1)) return false;
    const std::string_view text(start, static_cast<size_t>(c.position() - start));
    if (name == "jsonrpc") {
      version = text;
    } else if (name == "id") {
      id_text = text;
    } else if (name == "params") {
      params = text;
    } else if (name == "method") {
      auto m = parse_json(text);
      if (!m || !m->is_string()) return false;
      // A method with a cost is weighed on its parameters' value: the tree path.
      if (table.has_cost(m->get_ref<const std::string&>())) return false;
      fast = table.find_text(m->get_ref<const std::string&>());
      tree = table.find(m->get_ref<const std::string&>());
      return fast != nullptr;
    }
    return true;
  });
  if (!read || !c.at_end() || !fast || !tree || version != std::string_view("\"2.0\"") || !params ||
      (params->front() != '[' && params->front() != '{'))
    co_return std::nullopt;
  Json id = nullptr;
  if (id_text) {
    auto parsed = parse_json(*id_text);
    if (!parsed || !(parsed->is_null() || parsed->is_string() || parsed->is_number_integer())) co_return std::nullopt;
    id = std::move(*parsed);
  }
  std::optional<TextResult> result;
  std::exception_ptr thrown;
  try {
    const StartingCall starting(context);
    result = co_await (*fast)(*params);
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown) {
    result = std::unexpected(error_of_exception(thrown));
  } else if (!result) {
    auto p = parse_json(*params);
    if (!p) co_return std::nullopt;
    auto r = co_await call_method(*tree, *p, context);
    if (r) result = dump(*r);
    else result = std::unexpected(std::move(r.error()));
  }
  if (!id_text) co_return std::optional<std::string>();
  if (!*result) co_return bounded_reply(make_error_reply(id, result->error()), id, limits.reply_limit);
  if (meter && (**result).capacity() < METERED_REPLY_BYTES) meter = nullptr;
  if (meter) {
    const size_t held = (**result).capacity();
    // The result with its reply beside it: the result again, the id and a frame of a few
    // dozen bytes.
    if (!(*meter)(held + (**result).size() + id_text->size() + 64)) co_return std::optional<std::string>();
  }
  std::string reply = bounded_reply(make_result_reply_text(id, **result), id, limits.reply_limit);
  result.reset();
  if (meter && !(*meter)(reply.capacity())) co_return std::optional<std::string>();
  co_return reply;
}

// One reply's text and the id it answers. A result answered as text is kept apart from the
// reply's frame (`result_only`, the id's text in `id_text`), so that it is written once,
// straight into the batch's reply, never copied into a reply of its own first.
struct ReplyText {
  std::string text;
  Json id;
  bool result_only = false;
  std::string id_text;

  size_t size() const {
    return result_only ? RESULT_FRAME_BYTES + id_text.size() + text.size() : text.size();
  }
  void append_to(std::string& out) const {
    if (!result_only) {
      out += text;
      return;
    }
    out += "{\"id\":";
    out += id_text;
    out += ",\"jsonrpc\":\"2.0\",\"result\":";
    out += text;
    out.push_back('}');
  }
  // What it holds now: what the batch is charged for it before it is written in.
  size_t held() const { return text.capacity() + id_text.capacity(); }
  // `{"id":` `,"jsonrpc":"2.0","result":` `}`
  static constexpr size_t RESULT_FRAME_BYTES = 6 + 26 + 1;
};

// One element of a batch, through its method's fast form when it has one (and no cost): a
// large result is then written as text, never built as a value. No value for a notification.
boost::asio::awaitable<std::optional<ReplyText>> answer_batch_element(const MethodTable& table, const Json& req,
                                                                      const std::shared_ptr<CallContext>& context) {
  const TextMethod* fast = nullptr;
  if (req.is_object()) {
    const auto method = req.find("method");
    const auto params = req.find("params");
    const auto version = req.find("jsonrpc");
    const auto id = req.find("id");
    if (method != req.end() && method->is_string() && params != req.end() && (params->is_array() || params->is_object()) &&
        version != req.end() && *version == "2.0" &&
        (id == req.end() || id->is_null() || id->is_string() || id->is_number_integer()) &&
        !table.has_cost(method->get_ref<const std::string&>()))
      fast = table.find_text(method->get_ref<const std::string&>());
    if (fast) {
      std::optional<TextResult> result;
      std::exception_ptr thrown;
      try {
        const StartingCall starting(context);
        result = co_await (*fast)(dump(*params));
      } catch (...) {
        thrown = std::current_exception();
      }
      if (thrown) result = std::unexpected(error_of_exception(thrown));
      if (result) {
        if (id == req.end()) co_return std::nullopt;
        if (!*result) co_return ReplyText{make_error_reply(*id, result->error()), *id};
        ReplyText reply{std::move(**result), *id, true, dump(*id)};
        co_return reply;
      }
      // Declined: the tree form answers it.
    }
  }
  auto one = co_await answer_one(table, req, context);
  if (!one) co_return std::nullopt;
  Json id = one->at("id");
  co_return ReplyText{dump(*one), std::move(id)};
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> dispatch(const MethodTable& table, std::string_view body,
                                                            DispatchLimits limits) {
  // On the text, before anything is parsed: a batch of millions of tiny requests is
  // refused as one.
  if (auto admitted = admit_json(body, limits.admission, limits.batch_limit); !admitted)
    co_return make_error_reply(nullptr, ErrorObject::not_admitted(admitted.error()));
  co_return co_await detail::dispatch_admitted(table, body, limits);
}

boost::asio::awaitable<std::optional<std::string>> detail::dispatch_admitted(const MethodTable& table,
                                                                             std::string_view body,
                                                                             const DispatchLimits& limits,
                                                                             const ReplyMeter* meter,
                                                                             std::shared_ptr<CallContext> context) {
  if (auto answered = co_await dispatch_text(table, body, limits, meter, context)) co_return std::move(*answered);
  // Admission has bounded the nesting already when its bound is the parser's or less.
  auto parsed = limits.admission.max_depth <= MAX_JSON_DEPTH ? detail::parse_json_admitted(body) : parse_json(body);
  if (!parsed) co_return make_error_reply(nullptr, ErrorObject::parse_error());
  const Json& req = *parsed;
  if (!req.is_array()) {
    if (const size_t cost = request_cost(table, req); cost > limits.work_limit) {
      const auto id = req.is_object() ? req.find("id") : req.end();
      if (req.is_object() && id == req.end()) co_return std::nullopt;  // a notification
      const Json& id_value = req.is_object() && (id->is_null() || id->is_string() || id->is_number_integer())
                                 ? *id
                                 : Json(nullptr);
      co_return make_error_reply(id_value, ErrorObject::work_too_large(cost, limits.work_limit));
    }
    auto one = co_await answer_one(table, req, context);
    if (!one) co_return std::nullopt;
    if (!meter) co_return bounded_reply(dump(*one), one->at("id"), limits.reply_limit);
    // Charged as the batch's results are: the tree as the method hands it back, then with
    // its text beside it; a connection reset meanwhile is answered nothing.
    const size_t tree = held_by(*one);
    if (tree < METERED_REPLY_BYTES) co_return bounded_reply(dump(*one), one->at("id"), limits.reply_limit);
    // The text is charged before it is written, at about the tree's own size.
    if (!(*meter)(2 * tree)) co_return std::nullopt;
    std::string text = dump_into_room(*one, tree);
    if (!(*meter)(tree + text.capacity())) co_return std::nullopt;
    Json id = std::move(one->at("id"));
    one.reset();
    // A text much shorter than its tree (or one that outgrew its room and doubled) gives
    // back its spare room before it is held for the write.
    if (text.size() >= (size_t(1) << 20) && text.capacity() > text.size() + text.size() / 8) {
      if (!(*meter)(text.capacity() + text.size())) co_return std::nullopt;
      text.shrink_to_fit();
    }
    std::string reply = bounded_reply(std::move(text), id, limits.reply_limit);
    if (!(*meter)(reply.capacity())) co_return std::nullopt;
    co_return reply;
  }
  if (req.empty()) co_return make_error_reply(nullptr, ErrorObject::invalid_request());
  // Weighed whole before any call runs: calls that each pass their own cap may not add up.
  size_t cost = 0;
  for (const Json& r : req) {
    cost += request_cost(table, r);
    if (cost > limits.work_limit) break;
  }
  if (cost > limits.work_limit) co_return make_error_reply(nullptr, ErrorObject::work_too_large(cost, limits.work_limit));
  const auto started = std::chrono::steady_clock::now();
  // Each reply is written out as it comes and its value dropped; once one would pass the
  // bound, it and every later one are answered with an error, and no later request runs:
  // its client would be told it failed while its work was done.
  std::string out = "[";
  // A batch cut while a call waits (behind others' store reads, say) held its reply so far
  // until that call returned: a thousand cut so kept an edge hundreds of MB past its ceiling.
  struct Building {
    CallContext* context;
    std::string* out;
    Building(CallContext* c, std::string* o) : context(c), out(o) {
      if (context) context->building(out);
    }
    ~Building() {
      if (context) context->stop_building(out);
    }
    Building(const Building&) = delete;
    Building& operator=(const Building&) = delete;
  } building(context.get(), &out);
  size_t answered = 0;
  bool full = false;
  for (const Json& r : req) {
    std::optional<ReplyText> one;
    const auto id = r.is_object() ? r.find("id") : r.end();
    const bool notification = r.is_object() && id == r.end();
    const bool good_id = r.is_object() && !notification && (id->is_null() || id->is_string() || id->is_number_integer());
    if (limits.deadline && std::chrono::steady_clock::now() - started >= *limits.deadline) {
      // Past the deadline no call starts; a notification is dropped, a request answered.
      if (notification) continue;
      const Json& answered_id = good_id ? *id : Json(nullptr);
      one = ReplyText{make_error_reply(answered_id, ErrorObject::deadline_passed(*limits.deadline)), answered_id};
    } else if (full && !notification) {
      const Json& answered_id = good_id ? *id : Json(nullptr);
      one = ReplyText{make_error_reply(answered_id, ErrorObject::response_too_large(limits.reply_limit)), answered_id};
    } else {
      // A connection reset meanwhile starts no more calls.
      if (meter && !(*meter)(out.capacity())) break;
      one = co_await answer_batch_element(table, r, context);
      // The result is charged as the method hands it back, before it is written into the
      // reply: a connection reset to bring the server under its ceiling stops here.
      if (one && meter && !(*meter)(out.capacity() + one->held())) break;
    }
    if (!one) continue;
    if (answered++ > 0) out.push_back(',');
    if (!full) {
      full = out.size() + one->size() + 1 > limits.reply_limit;  // the closing bracket counted
      if (!full) {
        one->append_to(out);
        one.reset();
        if (meter && !(*meter)(out.capacity())) break;
        continue;
      }
    }
    out += make_error_reply(one->id, ErrorObject::response_too_large(limits.reply_limit));
  }
  if (answered == 0) co_return std::nullopt;
  out.push_back(']');
  co_return out;
}

}  // namespace vyn_rollup_utils::rpc
