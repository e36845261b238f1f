#include "vyn_interpreter/storage.hpp"

namespace vyn_interpreter {

Status StorageProcessor::run(vyn_ast::ModuleId root, Context& ctx) {
  (void)root;
  (void)ctx;
  return {};
}

Status StorageProcessor::visit_struct(vyn_ast::DefId id, Context& ctx) {
  (void)id;
  (void)ctx;
  return {};
}

}  // namespace vyn_interpreter
