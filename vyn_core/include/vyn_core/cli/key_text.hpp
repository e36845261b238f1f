#pragma once
// Keys and hashes typed by a user: the tools print some with "0x" (a wallet's private key)
// and some without (a VHashOut's text), so every command reads both.

#include <string_view>

#include "vyn_core/data/vhashout.hpp"
#include "vyn_core/error.hpp"

namespace vyn_core::cli {

// One leading "0x" dropped, as the wallet's reader does, then the VHashOut text form; errors
// are the reader's.
inline CoreResult<VHashOut> read_key_text(std::string_view text) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  return VHashOut::parse(text);
}

}  // namespace vyn_core::cli
