#pragma once
// The error texts shared by every JSON reader of the proof system's records, so that a
// bad field element, polynomial or hash reads the same way wherever it appears.

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace field::json_errors {

// How a JSON value is named in an "invalid type" text: `integer `5``, `string "x"`, ...
std::string kind_text(const nlohmann::json& j);

// Throws nlohmann's type_error 302 "invalid type: <kind>, expected <expected>".
[[noreturn]] void invalid_type(const nlohmann::json& j, const std::string& expected);

// Throws nlohmann's other_error 501 "invalid length <len>, expected <expected>".
[[noreturn]] void invalid_length(const nlohmann::json& j, size_t len, const std::string& expected);

}  // namespace field::json_errors
