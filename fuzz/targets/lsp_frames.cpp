// The language server's base-protocol reader and JSON-RPC classification over any bytes.
#include <nlohmann/json.hpp>

#include "driver.hpp"
#include "framework.hpp"

using namespace vyn_fuzz;

namespace {

std::vector<Bytes> seeds() {
  return {bytes_of("Content-Length: 52\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"shutdown\",\"params\":null}"),
          bytes_of("Content-Type: x\r\n\r\nContent-Length: 2\r\n\r\n{}Content-Length: abc\r\n\r\n"),
          bytes_of("content-length: 3\r\nContent-Length: 3\r\n\r\n[1]Content-Length: 99999999\r\n\r\nxx"),
          bytes_of("Content-Length: 40\r\n\r\n{\"jsonrpc\":\"2.0\",\"method\":\"exit\"}\r\n\r\n")};
}

// Feeds the stream in pieces of the given size to one reader, which has to carry a half-read
// header or body from one call to the next. A piece of 0 would never advance the loop, so callers
// pass at least 1.
std::vector<vyn_lsp::FrameEvent> read_all(std::span<const uint8_t> bytes, std::size_t piece) {
  vyn_lsp::FrameReader reader(1 << 16);
  std::vector<vyn_lsp::FrameEvent> out;
  const std::string_view text = text_of(bytes);
  for (std::size_t i = 0; i < text.size(); i += piece) reader.feed(text.substr(i, piece), out);
  return out;
}

// Any split of the stream gives the same frames; bodies have their declared length.
void run(std::span<const uint8_t> bytes) {
  // The extra 1 keeps the step above zero for empty input and still feeds any other input in a
  // single call.
  const auto whole = read_all(bytes, bytes.size() + 1);
  // The first byte sets a piece of 1 to 7 bytes and is also part of the stream: 'C' is 67, 67 % 7
  // is 4, so the pieces are 5 bytes long.
  const std::size_t piece = bytes.empty() ? 1 : (bytes[0] % 7) + 1;
  const auto split = read_all(bytes, piece);
  // Has to come before the loop, which indexes split by positions of whole.
  if (whole.size() != split.size()) fault("a split stream gives other frames");
  std::size_t held = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const auto& a = whole[i];
    const auto& b = split[i];
    if (a.kind != b.kind || a.body != b.body || a.reason != b.reason || a.length != b.length) {
      fault("a split stream gives other frames");
    }
    if (a.kind == vyn_lsp::FrameEvent::Kind::Message) {
      if (a.body.size() != a.length) fault("a body of another length than declared");
      held += a.body.size();
      // With exceptions switched off, a body that is not JSON comes back as a discarded value;
      // that is a normal outcome and is only kept from classify.
      const auto parsed = nlohmann::json::parse(a.body, nullptr, false);
      if (!parsed.is_discarded()) {
        (void)vyn_lsp::classify(parsed);
        note_accepted();
      }
    }
  }
  if (held > bytes.size()) fault("more body bytes than input");
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"lsp_frames", run, seeds,
                         {"Content-Length: ", "\r\n", "\r\n\r\n", ":", "{\"jsonrpc\":\"2.0\"", "\"id\":", "\"method\":",
                          "\"params\":", "0", "65536", "18446744073709551616"}},
                  argc, argv);
}
