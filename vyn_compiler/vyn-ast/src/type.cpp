#include "vyn_ast/type.hpp"

#include "vyn_ast/comment.hpp"

namespace vyn_ast {

namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

template <class T, class Show>
std::string list(const std::vector<T>& items, Show show) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    out += show(items[i]);
  }
  return out + "]";
}

std::string types(const std::vector<UncheckedType>& items) {
  return list(items, [](const UncheckedType& t) { return debug_string(t); });
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string to_string(const ConstValue& value) {
  return std::visit(Overloaded{
                        [](const ConstValue::Felt& v) { return std::to_string(v.value); },
                        [](const ConstValue::U32& v) { return std::to_string(v.value); },
                        [](const ConstValue::Bool& v) { return bool_text(v.value); },
                    },
                    value.value);
}

Location UncheckedType::location() const {
  return std::visit(Overloaded{
                        [](const Basic& t) { return t.name.location; },
                        [](const Path& t) { return t.path.location; },
                        [](const Unknown&) { return Location{}; },
                        [](const auto& t) { return t.location; },
                    },
                    kind);
}

PathNode PathNode::from_target(UncheckedType type) {
  const Location location = type.location();
  return PathNode{std::nullopt, {}, Box<UncheckedType>(std::move(type)), location};
}

bool PathNode::is_receiver() const {
  if (root.has_value() || !segments.empty()) return false;
  const auto* basic = std::get_if<UncheckedType::Basic>(&target->kind);
  return basic != nullptr && basic->name.id == predeclared::SELF_VALUE;
}

std::string debug_string(const Visibility& visibility) {
  return visibility == Visibility::Public ? "Public" : "Private";
}

std::string debug_string(const Qualifier& qualifier) {
  return "Qualifier { is_extern: " + bool_text(qualifier.is_extern) +
         ", is_const: " + bool_text(qualifier.is_const) +
         ", location: " + debug_string(qualifier.location) + " }";
}

std::string debug_string(const TypeQualifier& qualifier) {
  return "TypeQualifier { is_mutable: " + bool_text(qualifier.is_mutable) +
         ", location: " + debug_string(qualifier.location) + " }";
}

std::string debug_string(const ConstValue& value) {
  return std::visit(
      Overloaded{
          [](const ConstValue::Felt& v) { return "Felt(" + std::to_string(v.value) + ")"; },
          [](const ConstValue::U32& v) { return "U32(" + std::to_string(v.value) + ")"; },
          [](const ConstValue::Bool& v) { return "Bool(" + bool_text(v.value) + ")"; },
      },
      value.value);
}

std::string debug_string(const FunctionSignature& signature) {
  return "FunctionSignature { parameters: " + types(signature.parameters) + ", return_type: " +
         (signature.return_type ? "Some(" + debug_string(**signature.return_type) + ")"
                                : std::string("None")) +
         " }";
}

std::string debug_string(const PathNode& path) {
  return "PathNode { root: " +
         (path.root ? "Some(" + debug_string(**path.root) + ")" : std::string("None")) +
         ", segments: " + types(path.segments) + ", target: " + debug_string(*path.target) +
         ", location: " + debug_string(path.location) + " }";
}

std::string debug_string(const UncheckedType& type) {
  using T = UncheckedType;
  return std::visit(
      Overloaded{
          [](const T::Basic& t) { return "Basic(" + debug_string(t.name) + ")"; },
          [](const T::Const& t) {
            return "Const(" + debug_string(t.value) + ", " + debug_string(t.location) + ")";
          },
          [](const T::Generic& t) {
            return "Generic(" + debug_string(t.name) + ", " + types(t.args) + ", " +
                   debug_string(t.location) + ")";
          },
          [](const T::Array& t) {
            return "Array(" + debug_string(*t.element) + ", " + std::to_string(t.length) + ", " +
                   debug_string(t.location) + ")";
          },
          [](const T::Tuple& t) {
            return "Tuple(" + types(t.elements) + ", " + debug_string(t.location) + ")";
          },
          [](const T::FunctionSignature& t) {
            return "FunctionSignature(" + debug_string(t.signature) + ", " +
                   debug_string(t.location) + ")";
          },
          [](const T::Path& t) { return "Path(" + debug_string(t.path) + ")"; },
          [](const T::TraitCast& t) {
            return "TraitCast(" + debug_string(*t.type) + ", " + debug_string(*t.trait) + ", " +
                   debug_string(t.location) + ")";
          },
          [](const T::Unknown&) { return std::string("Unknown"); },
      },
      type.kind);
}

std::string debug_string(const FunctionParameter& parameter) {
  return "FunctionParameter { name: " + debug_string(parameter.name) +
         ", qualifier: " + debug_string(parameter.qualifier) + ", ty: " + debug_string(parameter.ty) +
         ", location: " + debug_string(parameter.location) + " }";
}

std::string debug_string(const AttrNode& attr) {
  return "AttrNode { name: " + debug_string(attr.name) + ", properties: " +
         list(attr.properties, [](const Identifier& i) { return debug_string(i); }) +
         ", location: " + debug_string(attr.location) + " }";
}

}  // namespace vyn_ast
