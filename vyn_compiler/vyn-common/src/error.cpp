#include "vyn_common/error.hpp"

#include <ostream>

#include "vyn_common/stack.hpp"

namespace vyn_common {

std::string_view Error::what() const {
  switch (kind) {
    case ErrorKind::CycleGraph: return "graph has cycle";
    case ErrorKind::NestsTooDeeply: return NESTS_TOO_DEEPLY;
  }
  return "graph has cycle";
}

std::string_view Error::debug() const {
  switch (kind) {
    case ErrorKind::CycleGraph: return "CycleGraph";
    case ErrorKind::NestsTooDeeply: return "NestsTooDeeply";
  }
  return "CycleGraph";
}

std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.debug(); }

}  // namespace vyn_common
