#pragma once
// Typed arena ids of the syntax tree: an id of one kind cannot stand for another.

#include <string>

#include "vyn_common/arena.hpp"

namespace vyn_ast {

using IdentId = vyn_common::TypedId<struct IdentTag>;
using ExprId = vyn_common::TypedId<struct ExprTag>;
using StmtId = vyn_common::TypedId<struct StmtTag>;
using DefId = vyn_common::TypedId<struct DefTag>;
using ModuleId = vyn_common::TypedId<struct ModuleTag>;
// A crate is named by the id of its root module.
using CrateId = ModuleId;

std::string debug_string(IdentId id);
std::string debug_string(ExprId id);
std::string debug_string(StmtId id);
std::string debug_string(DefId id);
std::string debug_string(ModuleId id);

}  // namespace vyn_ast
