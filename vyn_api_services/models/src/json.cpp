#include "vyn_api_services/models/json.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "util/log_text.hpp"

namespace vyn_api_services::models {

JsonError& JsonError::under(std::string_view member) {
  if (path.empty()) path = std::string(member);
  else if (path.front() == '[') path = std::string(member) + path;
  else path = std::string(member) + "." + path;
  return *this;
}

JsonError& JsonError::under_index(size_t index) {
  path = fmt::format("[{}]", index) + (path.empty() || path.front() == '[' ? path : "." + path);
  return *this;
}

namespace {

// The library's own DOM builder, refusing a repeated member and noting where it is.
class StrictSax : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  StrictSax(Json& root, size_t max_depth) : json_sax_dom_parser(root, false), max_depth_(max_depth) {}

  bool start_object(std::size_t n) {
    if (!enter(false)) return false;
    return json_sax_dom_parser::start_object(n);
  }
  bool end_object() {
    leave();
    return json_sax_dom_parser::end_object();
  }
  bool start_array(std::size_t n) {
    if (!enter(true)) return false;
    return json_sax_dom_parser::start_array(n);
  }
  bool end_array() {
    leave();
    return json_sax_dom_parser::end_array();
  }
  bool key(Json::string_t& k) {
    Frame& f = frames_.back();
    if (!f.keys.insert(k).second) {
      JsonError e{"", fmt::format("duplicate field `{}`", k)};
      for (size_t i = frames_.size() - 1; i > 0; --i) under_frame(e, frames_[i - 1]);
      error_ = JsonTextError{JsonTextErrorKind::Data, std::move(e)};
      return false;
    }
    f.key = k;
    return json_sax_dom_parser::key(k);
  }
  bool null() { return value_done() && json_sax_dom_parser::null(); }
  bool boolean(bool v) { return value_done() && json_sax_dom_parser::boolean(v); }
  bool number_integer(Json::number_integer_t v) { return value_done() && json_sax_dom_parser::number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return value_done() && json_sax_dom_parser::number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    return value_done() && json_sax_dom_parser::number_float(v, s);
  }
  bool string(Json::string_t& v) { return value_done() && json_sax_dom_parser::string(v); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (!error_) error_ = JsonTextError{JsonTextErrorKind::Syntax, JsonError{"", e.what()}};
    return false;
  }

  std::optional<JsonTextError> error_;

 private:
  struct Frame {
    bool array = false;
    size_t index = 0;
    std::string key;
    std::unordered_set<std::string> keys;
  };

  static void under_frame(JsonError& e, const Frame& f) {
    if (f.array) e.under_index(f.index);
    else e.under(f.key);
  }
  bool enter(bool array) {
    if (frames_.size() >= max_depth_) {
      error_ = JsonTextError{JsonTextErrorKind::Syntax,
                             JsonError{"", fmt::format("JSON nested deeper than {} levels", max_depth_)}};
      return false;
    }
    frames_.push_back(Frame{array, 0, {}, {}});
    return true;
  }
  void leave() {
    frames_.pop_back();
    value_done();
  }
  // A value ended inside the innermost container.
  bool value_done() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    return true;
  }

  size_t max_depth_;
  std::vector<Frame> frames_;
};

}  // namespace

std::expected<Json, JsonTextError> parse_json_text(std::string_view text, size_t max_depth) {
  Json root;
  StrictSax sax(root, max_depth);
  const bool ok = Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true);
  if (sax.error_) return std::unexpected(std::move(*sax.error_));
  if (!ok) return std::unexpected(JsonTextError{JsonTextErrorKind::Syntax, JsonError{"", "invalid JSON"}});
  // The library's lexer takes a NUL for the end of the text: what follows one would be
  // dropped unread, where the servers' admission refuses the text.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected(
        JsonTextError{JsonTextErrorKind::Syntax, JsonError{"", fmt::format("invalid JSON: a NUL byte at byte {}", nul)}});
  return root;
}

std::string describe_json(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", j.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", j.get<int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", j.get<uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", j.dump());
    // A peer's string: cut, since the description goes into error values and logs.
    case Json::value_t::string: return fmt::format("string {}", util::log_text(j.dump()));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

JsonError invalid_type(const Json& j, std::string_view expected) {
  return JsonError{"", fmt::format("invalid type: {}, expected {}", describe_json(j), expected)};
}

JsonError missing_field(std::string_view name) { return JsonError{"", fmt::format("missing field `{}`", name)}; }

namespace {

template <class T>
JsonResult<T> read_int(const Json& j, std::string_view type_name) {
  if (j.is_number_unsigned()) {
    const uint64_t v = j.get<uint64_t>();
    if (v > uint64_t(std::numeric_limits<T>::max()))
      return std::unexpected(JsonError{"", fmt::format("invalid value: integer `{}`, expected {}", v, type_name)});
    return T(v);
  }
  if (j.is_number_integer()) {
    const int64_t v = j.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0)
        return std::unexpected(JsonError{"", fmt::format("invalid value: integer `{}`, expected {}", v, type_name)});
      if (uint64_t(v) > uint64_t(std::numeric_limits<T>::max()))
        return std::unexpected(JsonError{"", fmt::format("invalid value: integer `{}`, expected {}", v, type_name)});
    } else {
      if (v < int64_t(std::numeric_limits<T>::min()) || v > int64_t(std::numeric_limits<T>::max()))
        return std::unexpected(JsonError{"", fmt::format("invalid value: integer `{}`, expected {}", v, type_name)});
    }
    return T(v);
  }
  return std::unexpected(invalid_type(j, type_name));
}

}  // namespace

JsonResult<int64_t> read_i64(const Json& j) { return read_int<int64_t>(j, "i64"); }
JsonResult<uint64_t> read_u64(const Json& j) { return read_int<uint64_t>(j, "u64"); }
JsonResult<uint32_t> read_u32(const Json& j) { return read_int<uint32_t>(j, "u32"); }
JsonResult<uint8_t> read_u8(const Json& j) { return read_int<uint8_t>(j, "u8"); }

JsonResult<bool> read_bool(const Json& j) {
  if (!j.is_boolean()) return std::unexpected(invalid_type(j, "a boolean"));
  return j.get<bool>();
}

JsonResult<std::string> read_string(const Json& j) {
  if (!j.is_string()) return std::unexpected(invalid_type(j, "a string"));
  return j.get<std::string>();
}

JsonResult<UtcTime> read_time(const Json& j) {
  if (!j.is_string()) return std::unexpected(invalid_type(j, "an RFC 3339 formatted date and time string"));
  auto t = parse_rfc3339(j.get_ref<const std::string&>());
  if (!t) return std::unexpected(JsonError{"", t.error()});
  return *t;
}

JsonResult<Uuid> read_uuid(const Json& j) {
  if (!j.is_string()) return std::unexpected(invalid_type(j, "UUID"));
  auto u = Uuid::parse(j.get_ref<const std::string&>());
  if (!u) return std::unexpected(JsonError{"", fmt::format("invalid UUID {}", j.dump())});
  return *u;
}

JsonResult<std::vector<const Json*>> record_members(const Json& j, std::string_view record_name,
                                                    const std::vector<std::string_view>& names,
                                                    size_t positional_min) {
  std::vector<const Json*> out(names.size(), nullptr);
  if (j.is_array()) {
    const size_t least = std::min(positional_min, names.size());
    if (j.size() < least || j.size() > names.size()) {
      if (least == names.size())
        return std::unexpected(JsonError{
            "", fmt::format("invalid length {}, expected struct {} with {} elements", j.size(), record_name, names.size())});
      return std::unexpected(JsonError{"", fmt::format("invalid length {}, expected struct {} with {} to {} elements",
                                                       j.size(), record_name, least, names.size())});
    }
    for (size_t i = 0; i < j.size(); ++i) out[i] = &j[i];
    return out;
  }
  if (!j.is_object()) return std::unexpected(invalid_type(j, fmt::format("struct {}", record_name)));
  for (auto it = j.begin(); it != j.end(); ++it)
    for (size_t i = 0; i < names.size(); ++i)
      if (it.key() == names[i]) out[i] = &it.value();
  return out;
}

}  // namespace vyn_api_services::models
