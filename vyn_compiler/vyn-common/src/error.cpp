/*
 * Turns an Error into text in three forms: a fixed description, a full message that names the
 * budget and its setting, and the bare kind name, which the stream operator prints.
 */
#include "vyn_common/error.hpp"

#include <ostream>

#include "vyn_common/meter.hpp"
#include "vyn_common/stack.hpp"

namespace vyn_common {

std::string_view Error::what() const {
  switch (kind) {
    case ErrorKind::CycleGraph: return "graph has cycle";
    case ErrorKind::NestsTooDeeply: return NESTS_TOO_DEEPLY;
    case ErrorKind::TextTooLong: return "the program writes more text than its budget";
  }
  return "graph has cycle";
}

std::string Error::message() const {
  if (kind != ErrorKind::TextTooLong) return std::string(what());
  // The meter exists only to word the limit: a bound of 500 gives "more than 500 bytes of text",
  // followed by the setting's name.
  Meter m(MeterLimits{.bytes = bound});
  return m.message(Resource::Bytes) + " (a budget set by " + Meter::setting(Resource::Bytes) + ")";
}

std::string_view Error::debug() const {
  switch (kind) {
    case ErrorKind::CycleGraph: return "CycleGraph";
    case ErrorKind::NestsTooDeeply: return "NestsTooDeeply";
    case ErrorKind::TextTooLong: return "TextTooLong";
  }
  return "CycleGraph";
}

std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.debug(); }

}  // namespace vyn_common
