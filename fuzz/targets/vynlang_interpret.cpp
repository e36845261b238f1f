// vynlang source text through the parser, the storage pass, the type checker and the
// interpreter: every program ends in definitions or an error value, never a crash.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "driver.hpp"
#include "vyn_interpreter/interpreter.hpp"

using namespace vyn_fuzz;

namespace {

namespace fs = std::filesystem;

std::vector<Bytes> seeds() {
  return {bytes_of("fn main(x: Felt, c: bool) -> Felt {\n  let mut s = x;\n  for i in 0..3 { s = s + i; }\n"
                   "  if c { s = s * 2; } else { s = s - 1; };\n  match s { 1 => 2, _ => s, }\n}\n"),
          bytes_of("#[storage]\nstruct Token { balance: Felt, sent: Felt }\n"
                   "fn main(a: Felt) -> Felt {\n  let b = Token::get_balance(16, __ctx_get_user_id(), __ctx_get_contract_id());\n"
                   "  assert(a <= b, \"low\");\n  Token::set_balance(b - a);\n  b - a\n}\n"),
          bytes_of("struct P { pub x: Felt }\nimpl P { pub fn get(self) -> Felt { self.x } }\n"
                   "fn main(i: Felt) -> Felt { let a = [new P { x: 1 }, new P { x: 2 }]; let f = |v: Felt| -> Felt { v * i }; "
                   "f(a[i].get()) + __sum_bits(__split_bits(i, 4)) }\n#[test]\nfn t() { assert_eq(1, 1, \"one\"); }\n")};
}

// Private directory for one process; the random name keeps processes running side by side from
// overwriting each other's main.vyn. The constructor sets the manifest variable with overwrite 0,
// so a value already in the environment wins.
struct Workspace {
  fs::path dir, entry;
  Workspace() {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("vyn_fuzz_interpret_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir / "app" / "src");
    entry = dir / "app" / "src" / "main.vyn";
    ::setenv("VYN_PARSER_MANIFEST_DIR", VYN_PARSER_SOURCE_DIR, 0);
  }
  ~Workspace() {
    // The error_code overload reports a failed removal through ec instead of throwing, which would
    // end the process from inside a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The input is the source text itself, with no selector byte, and an empty input is run as an
// empty file. The static workspace is built on the first call and reused, so two calls must not
// overlap within a process.
void run(std::span<const uint8_t> bytes) {
  static Workspace ws;
  {
    // The inner block closes the stream, and so flushes it, before interpret opens the file.
    // Truncating stops a short input from keeping the tail of a longer one before it.
    std::ofstream out(ws.entry, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  vyn_interpreter::CrateGraph graph;
  graph.add_node(ws.entry);
  auto r = vyn_interpreter::interpret(std::nullopt, {"main"}, std::move(graph));
  if (r) {
    // The method list passed above holds just "main", so success must give exactly one definition.
    // The program's own tests are then run with their outcome ignored; only a crash there would
    // matter.
    if (r->definitions.size() != 1) fault("one method asked, another number compiled");
    vyn_interpreter::Interpreter in;
    (void)in.test(*r->type_checker, *r->visitor_context);
  } else if (r.error().message.empty()) {
    fault("an error without a message");
  }
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"vynlang_interpret", run, seeds,
                         {"fn", "let", "mut", "for", "in", "while", "if", "else", "match", "=>", "_", "struct", "impl",
                          "new", "#[storage]", "#[test]", "[", "]", "(", ")", "{", "}", ";", "..", "u32", "Felt", "bool",
                          "assert(", "__storage_read(", "hash(", "|v: Felt|", "\n"}},
                  argc, argv);
}
