#include "vyn_core/data/genesis.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

namespace vyn_core {

namespace {

using record::Json;

// None on any failure: a missing or unreadable file is not an error to the caller.
std::optional<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static constexpr uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Finds the first syntax error, and the first key given twice in one object inside
// the top-level "genesis" member (or "genesis" itself twice). A parsed JSON value
// keeps one value per key, so this has to look at the text.
class GenesisSyntaxCheck final : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> error;
  bool duplicate = false;  // else a syntax error

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& f = frames_.back();
    f.last_key = k;
    bool check = f.checked || (frames_.size() == 1 && k == "genesis");
    if (check && !f.keys.insert(k).second) {
      error = "duplicate key `" + k + "`" + location(frames_.size() - 1);
      duplicate = true;
      return false;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto p = what.find("] "); !what.empty() && what[0] == '[' && p != std::string::npos) what.erase(0, p + 2);
    error = what;
    return false;
  }

 private:
  struct Frame {
    bool is_object;
    bool checked;  // keys of this object must be unique
    std::set<std::string> keys;
    std::string last_key;
    size_t items = 0;  // arrays: elements so far
  };

  bool value() {
    if (!frames_.empty() && !frames_.back().is_object) ++frames_.back().items;
    return true;
  }
  bool open(bool is_object) {
    bool checked = false;
    if (!frames_.empty()) {
      const Frame& parent = frames_.back();
      checked = parent.checked || (frames_.size() == 1 && parent.is_object && parent.last_key == "genesis");
    }
    value();
    frames_.push_back(Frame{is_object, checked, {}, {}, 0});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }
  // The dotted path of frames [0, upto): the position of each nested value.
  std::string location(size_t upto) const {
    std::string path;
    for (size_t i = 0; i < upto; ++i) {
      if (!path.empty()) path += '.';
      path += frames_[i].is_object ? frames_[i].last_key : std::to_string(frames_[i].items - 1);
    }
    return path.empty() ? "" : " at " + path;
  }

  std::vector<Frame> frames_;
};

CoreResult<std::optional<GenesisConfig>> read_config_text(std::string_view text, std::string_view where) {
  GenesisSyntaxCheck check;
  if (!Json::sax_parse(text, &check)) {
    std::string what = check.error.value_or("unreadable JSON");
    std::string kind = check.duplicate ? "invalid genesis configuration" : "invalid JSON";
    return std::unexpected(CoreError{CoreErrorKind::Decode, kind + std::string(where) + ": " + what});
  }
  Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded())
    return std::unexpected(CoreError{CoreErrorKind::Decode, "invalid JSON" + std::string(where)});
  if (!root.is_object()) return std::optional<GenesisConfig>{};
  auto member = root.find("genesis");
  if (member == root.end()) return std::optional<GenesisConfig>{};
  auto config = record::Codec<GenesisConfig>::from_json(*member);
  if (!config) {
    config.error().prepend("genesis");
    return std::unexpected(
        CoreError{CoreErrorKind::Decode, "invalid genesis configuration" + std::string(where) + ": " + config.error().what()});
  }
  return std::optional<GenesisConfig>{std::move(*config)};
}

}  // namespace

CoreResult<std::optional<GenesisConfig>> GenesisConfig::from_config_text(std::string_view text) {
  return read_config_text(text, "");
}

CoreResult<std::optional<GenesisConfig>> GenesisConfig::from_path(const std::string& path) {
  auto text = read_file(path);
  if (!text || !is_valid_utf8(*text)) return std::optional<GenesisConfig>{};
  return read_config_text(*text, " in \"" + path + "\"");
}

}  // namespace vyn_core
