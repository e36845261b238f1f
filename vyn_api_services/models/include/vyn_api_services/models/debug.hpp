#pragma once
// Debug forms of records, as log lines print them: "Name { a: 1, b: None }", or the
// multi-line form with one indented line per field.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vyn_api_services::models {

enum class DebugStyle { Line, Pretty };

class DebugStruct {
 public:
  DebugStruct(std::string_view name, DebugStyle style) : name_(name), style_(style) {}
  DebugStruct& field(std::string_view name, std::string value) {
    fields_.emplace_back(std::string(name), std::move(value));
    return *this;
  }
  DebugStyle style() const { return style_; }
  std::string finish() const;

 private:
  std::string name_;
  DebugStyle style_;
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A text in double quotes with escapes.
std::string debug_quoted(std::string_view s);

inline std::string debug_value(int64_t v) { return std::to_string(v); }
inline std::string debug_value(uint64_t v) { return std::to_string(v); }
inline std::string debug_value(bool v) { return v ? "true" : "false"; }
inline std::string debug_value(const std::string& v) { return debug_quoted(v); }

template <class T, class F>
std::string debug_optional(const std::optional<T>& v, F&& render) {
  return v ? "Some(" + render(*v) + ")" : std::string("None");
}
template <class T>
std::string debug_optional(const std::optional<T>& v) {
  return debug_optional(v, [](const T& x) { return debug_value(x); });
}

// "[a, b]" or the multi-line form.
std::string debug_list(const std::vector<std::string>& items, DebugStyle style);

}  // namespace vyn_api_services::models
