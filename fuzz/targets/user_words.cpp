// The user tool's rewrite of a failure for its user: a node's refusal in the client's debug
// form and keys in theirs, inside any text a peer may have put there.
#include "driver.hpp"
#include "subcommand/user_words.hpp"
#include "vyn_core/data/vhashout.hpp"

using namespace vyn_fuzz;

namespace {

std::vector<Bytes> seeds() {
  const auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  return {
      bytes("vyn rpc call failed `RpcError { code: ServerError(1), message: \"User already registered with id: 3\", data: None }`"),
      bytes("get_x rpc call failed `RpcError { code: InvalidParams, message: \"a \\\"b\\\"\", data: Some(\"d\") }`"),
      bytes("rpc call failed `RpcError { code: ServerError(1), message: \"User not found for public key: VHashOut(HashOut { "
            "elements: [1, 2, 3, 4] })\", data: Some({\"n\":[1]}) }`; rpc call failed `RpcError { code: "),
      bytes("VHashOut(HashOut { elements: [18446744069414584321, 0, 0, 0] })"),
      bytes("prove proxy rpc call failed `RpcError { code: ServerError(1), message: \"x\\u{1b}[2J\", data: "
            "Some(\"\\u001b]0;t\\u0007\\nend cap submitted\") }`"),
  };
}

void run(std::span<const uint8_t> bytes) {
  const std::string text(text_of(bytes));
  const std::string words = vyn_user_cli::user_words(text);
  // Only the two forms are rewritten: a text with neither comes back as it was.
  if (text.find("rpc call failed `RpcError { code: ") == std::string::npos && text.find("VHashOut(HashOut") == std::string::npos &&
      words != text)
    fault("a text without a refusal or a key was changed");
  // A refusal's data is the peer's: no control character of it reaches the words.
  if (text.find("rpc call failed `RpcError { code: ") != std::string::npos) {
    const auto control = [](const std::string& s) {
      size_t n = 0;
      for (const char c : s) n += static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
      return n;
    };
    if (control(words) > control(text)) fault("a refusal's rewrite brought a control character in");
  }
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"user_words", run, seeds,
                         {"rpc call failed `RpcError { code: ", ", message: \"", "\", data: None }`", "\", data: Some(",
                          ") }`", "VHashOut(HashOut { elements: [", "] })", ", ", "\\\""}},
                  argc, argv);
}
