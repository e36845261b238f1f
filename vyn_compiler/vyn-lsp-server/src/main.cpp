// vyn_lsp_server: the vynlang language server, speaking the protocol on standard input
// and output.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "framework.hpp"
#include "frontend.hpp"
#include "simple.hpp"
#include "vyn_common/stack.hpp"
#include "vyn_package/git.hpp"

int main() {
  // The protocol keeps its own handle on standard output; anything else that writes
  // there lands on standard error instead of corrupting a frame.
  const int protocol_out = ::dup(STDOUT_FILENO);
  if (protocol_out < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "cannot set up standard output\n");
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  spdlog::set_default_logger(spdlog::stderr_logger_mt("vyn_lsp_server"));

  // The shipped std.vyn beside the program is the parser's own last place to look.

  std::fprintf(stderr, "Starting VYN LSP server...\n");
  // Requests are handled where the loop runs: on the large stack, where the passes over a
  // program stop with an error where a source nests too deeply.
  vyn_common::run_with_large_stack([&] {
    vyn_lsp::Server server(STDIN_FILENO, protocol_out);
    auto state = vyn_lsp::VLspSimple::create(server.client());
    server.serve(vyn_lsp::VLspSimple::handlers(state));
    // A check still running is not waited for: its answer has nobody left to go to.
    if (vyn_lsp::work_off_loop()) {
      // Its git children go with it.
      vyn_package::end_clones();
      std::fflush(stderr);
      ::_exit(0);
    }
  });
  ::close(protocol_out);
  return 0;
}
