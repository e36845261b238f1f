// Hash texts (hex and JSON), hex strings and polynomial texts: the first byte picks the
// reader.
#include "driver.hpp"
#include "field/polynomial.hpp"
#include "varnak2/hash/hash_types.hpp"
#include "vyn_core/cli/key_text.hpp"
#include "vyn_core/data/vhashout.hpp"

using namespace vyn_fuzz;

namespace {

std::vector<Bytes> seeds() {
  auto tagged = [](uint8_t tag, std::string_view s) {
    Bytes b{tag};
    b.insert(b.end(), s.begin(), s.end());
    return b;
  };
  return {
      tagged(0, vyn_core::VHashOut::from_elements(1, 2, 3, 4).to_string()),
      tagged(0, std::string(48, '0') + "FFFFFFFF00000001"),  // p: a second spelling of 0
      tagged(0, "0x" + vyn_core::VHashOut::from_elements(1, 2, 3, 4).to_string()),
      tagged(0, ""),
      tagged(0, "0x"),
      tagged(0, vyn_core::VHashOut::from_elements(1, 2, 3, 4).to_string().substr(2)),
      tagged(1, R"({"elements":[1,2,3,4]})"),
      tagged(1, R"({"elements":[1,2,3,4],"elements":[5,6,7,8]})"),
      tagged(2, R"({"coeffs":[1,2]})"),
      tagged(2, R"({"coeffs":[1],"coeffs":[2]})"),  // a repeated key
      tagged(3, R"({"coeffs":[[1,2],[3,18446744069414584321]]})"),
  };
}

void run(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::string_view text = text_of(bytes.subspan(1));
  switch (bytes[0] % 4) {
    case 0: {
      // The text may be one of several spellings of a hash, so the round trip starts from the
      // value read and not from the text.
      auto h = vyn_core::VHashOut::parse(text);
      if (h) {
        auto again = vyn_core::VHashOut::parse(h->to_string());
        if (!again || !(*again == *h) || again->to_string() != h->to_string()) fault("a hash text reads back otherwise");
        // Words must come out reduced. The second seed spells p itself, which may be read as 0 or
        // refused but never kept as p.
        for (auto e : h->elements())
          if (e.value >= field::GoldilocksField::ORDER) fault("a non-canonical hash word was read");
      }
      (void)vyn_core::hex_decode(text);
      // A key typed with the wallet's "0x" reads as the same key without it.
      auto key = vyn_core::cli::read_key_text(text);
      // The yardstick for both key readers: the prefix is cut here by hand, one lowercase "0x" at
      // most, and the plain hash reader takes the rest.
      auto bare = vyn_core::VHashOut::parse(text.starts_with("0x") ? text.substr(2) : text);
      if (key.has_value() != bare.has_value() || (key && !(*key == *bare))) fault("a key text reads otherwise with its prefix");
      // A private key is exactly 64 digits, never zero-filled, and its refusal never shows it.
      auto secret = vyn_core::cli::read_private_key_text(text, "--private-key");
      const std::string_view digits = text.starts_with("0x") ? text.substr(2) : text;
      // This test and the next work as a pair: a private key is read if, and only if, 64 digits
      // remain after the prefix and the hash reader takes them. The seed cut by two digits must be
      // refused even where the hash reader takes it.
      if (secret && (digits.size() != 64 || !bare || !(*secret == *bare))) fault("a private key text of another form was read");
      if (!secret && digits.size() == 64 && bare) fault("a 64-digit private key was refused");
      // Texts of up to two characters are left out because they can occur in a message by chance,
      // and an empty one is found in any string.
      if (!secret && text.size() > 2 && secret.error().message.find(text) != std::string::npos)
        fault("a private key refusal shows the key");
      break;
    }
    case 1: {
      // No round trip here: a repeated "elements" key may be refused or read, as long as the words
      // are below ORDER.
      auto h = varnak2::hash_out_from_json_text(text);
      if (h)
        for (auto e : h->elements)
          if (e.value >= field::GoldilocksField::ORDER) fault("a non-canonical hash word was read");
      break;
    }
    case 2: {
      // Same rule as for hash words, on a list of any length, empty included.
      auto p = field::polynomial_coeffs_from_json_text<field::GoldilocksField>(text);
      if (p)
        for (auto c : p->coeffs)
          if (c.value >= field::GoldilocksField::ORDER) fault("a non-canonical coefficient was read");
      break;
    }
    // Extension coefficients are pairs. The result is dropped, so this only asks that the reader
    // comes back with a value or an error.
    default:
      (void)field::polynomial_coeffs_from_json_text<field::QuadraticExtension>(text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"hash_texts", run, seeds, {"\"elements\":", "\"coeffs\":", "ff", "FF", "00", "[", "]", ","}},
                  argc, argv);
}
