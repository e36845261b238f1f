#include "vyn_common/error.hpp"

#include <ostream>

namespace vyn_common {

std::string_view Error::what() const {
  switch (kind) {
    case ErrorKind::CycleGraph: return "graph has cycle";
  }
  return "graph has cycle";
}

std::string_view Error::debug() const {
  switch (kind) {
    case ErrorKind::CycleGraph: return "CycleGraph";
  }
  return "CycleGraph";
}

std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.debug(); }

}  // namespace vyn_common
