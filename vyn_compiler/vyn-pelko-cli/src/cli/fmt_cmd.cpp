#include "check.hpp"
#include "compile.hpp"
#include "commands.hpp"
#include "files.hpp"

namespace pelko::fmt_cmd {

Outcome run(FmtCommand cmd) {
  auto checked = typecheck_single(cmd.file);
  if (!checked) return std::unexpected(checked.error());
  auto budgets = back_end_budgets();
  if (!budgets) return std::unexpected(budgets.error());
  // The text written is bounded by the run's setting, not only the default.
  vyn_common::Meter meter(budgets->limits());
  auto text = checked->ctx->format_file(cmd.file, &meter);
  if (!text) return std::unexpected(CliError::semantic(text.error().what()));
  if (auto w = write_file_atomic(cmd.file, *text, AtLink::WriteThrough); !w) return std::unexpected(CliError::io(w.error()));
  return {};
}

}  // namespace pelko::fmt_cmd
