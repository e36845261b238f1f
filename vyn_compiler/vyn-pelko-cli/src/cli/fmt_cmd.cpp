#include "check.hpp"
#include "commands.hpp"
#include "files.hpp"

namespace pelko::fmt_cmd {

Outcome run(FmtCommand cmd) {
  auto checked = typecheck_single(cmd.file);
  if (!checked) return std::unexpected(checked.error());
  auto text = checked->ctx->format_file(cmd.file);
  if (!text) return std::unexpected(CliError::semantic(text.error().what()));
  if (auto w = write_file_atomic(cmd.file, *text, AtLink::WriteThrough); !w) return std::unexpected(CliError::io(w.error()));
  return {};
}

}  // namespace pelko::fmt_cmd
