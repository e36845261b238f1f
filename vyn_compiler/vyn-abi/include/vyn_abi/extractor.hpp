#pragma once
// Reads the ABI document off a parsed program.

#include <string>
#include <string_view>

#include "vyn_abi/abi.hpp"
#include "vyn_ast/definition/definition.hpp"
#include "vyn_ast/ident.hpp"
#include "vyn_common/arena.hpp"

namespace vyn_abi {

using Definitions = vyn_common::Arena<vyn_ast::DefId, vyn_ast::DefinitionNode>;

// Array elements that are arrays give their innermost element's name; forms without a
// name give "unknown".
TypeAbiSpec from_unchecked_type(const vyn_ast::UncheckedType& type, const vyn_ast::Interner& interner);

class AbiExtractor {
 public:
  explicit AbiExtractor(std::string contract_name) : contract_name_(std::move(contract_name)) {}

  static bool is_internal_type(std::string_view name);
  static bool is_internal_function(std::string_view name);

  // Structs in arena order; of several with one name the last wins, at the first's place.
  SpecCompliantAbi extract_spec_compliant_abi(const Definitions& definitions,
                                              const vyn_ast::Interner& interner) &&;

  template <class Program>
  SpecCompliantAbi extract_spec_compliant_abi(const Program& program) && {
    return std::move(*this).extract_spec_compliant_abi(program.definitions, program.interner);
  }

 private:
  std::string contract_name_;  // named by the command; not part of the document
};

}  // namespace vyn_abi
