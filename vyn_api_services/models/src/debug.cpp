#include "vyn_api_services/models/debug.hpp"

namespace vyn_api_services::models {

namespace {

std::string indent(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

}  // namespace

std::string DebugStruct::finish() const {
  if (style_ == DebugStyle::Line) {
    if (fields_.empty()) return name_;
    std::string out = name_ + " { ";
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (i) out += ", ";
      out += fields_[i].first + ": " + fields_[i].second;
    }
    return out + " }";
  }
  if (fields_.empty()) return name_;
  std::string out = name_ + " {\n";
  for (const auto& [k, v] : fields_) out += "    " + k + ": " + indent(v) + ",\n";
  return out + "}";
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{{{:x}}}", c);
        else out += char(c);
    }
  }
  return out + "\"";
}

std::string debug_list(const std::vector<std::string>& items, DebugStyle style) {
  if (items.empty()) return "[]";
  if (style == DebugStyle::Line) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out + "]";
  }
  std::string out = "[\n";
  for (const auto& it : items) out += "    " + indent(it) + ",\n";
  return out + "]";
}

}  // namespace vyn_api_services::models
