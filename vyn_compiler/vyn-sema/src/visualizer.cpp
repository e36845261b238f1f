/*
 * Renders a type from the symbol table as indented text for debugging.
 * TypeCheckerVisitorContext::debug_type creates a formatter, lets the visualizer write a header
 * line and the details into it, and takes the finished buffer. get_type_name supplies the short
 * names used for fields, parameters and return types.
 */
#include "vyn_sema/visualizer.hpp"

namespace vyn_sema {

void IndentFormatter::write_indent() { buffer_.append(4 * level_, ' '); }

// Indents only the start, so a line break inside the given text is followed by unindented text.
// Lines assembled from several write calls must call write_indent themselves and end with their
// own newline.
void IndentFormatter::writeln(std::string line) {
  write_indent();
  buffer_ += line;
  buffer_ += '\n';
}

// Callable only on an expiring formatter, because it moves the buffer out. All trailing newlines
// are removed, not just one.
std::string IndentFormatter::finish_without_new_line() && {
  while (!buffer_.empty() && buffer_.back() == '\n') buffer_.pop_back();
  return std::move(buffer_);
}

// Returns a short name without type arguments or tuple elements.
std::string TypeCheckerVisitorVisualizerInner::get_type_name(TypeId t) const {
  const SymbolTable& st = ctx_.symbol_table;
  const auto& interner = ctx_.program().interner;
  const Type* type = &st.type(t);
  // A named const yields its own name. An unnamed one is replaced by its type, repeatedly if that
  // is a const again, so an unnamed const of type U32 prints as U32's name.
  while (const auto* c = type->get_if<CheckedConstNode>()) {
    if (c->name) return interner[c->name->id].str();
    type = &st.type(c->ty);
  }
  // These kinds must be caught before the final line, since Type::name() ends in an internal error
  // for them. Ids 0, 1 and 6 are the same ones Type::key() uses.
  if (type->is<CheckedLambdaFunctionNode>()) return "LambdaFunction";
  if (type->is<CheckedFunctionSignature>()) return "FunctionSignature";
  if (type->is<Type::Unknown>()) return interner[IdentId{0}].str();
  if (type->is<Type::Void>()) return interner[IdentId{1}].str();
  if (type->is<Type::Tuple>()) return interner[IdentId{6}].str();
  return interner[type->name()].str();
}

void TypeCheckerVisitorVisualizerInner::debug_type(TypeId t, IndentFormatter& f) const {
  const SymbolTable& st = ctx_.symbol_table;
  const auto& interner = ctx_.program().interner;
  const Type& type = st.type(t);
  auto name_of = [&](const Identifier& i) { return interner[i.id].str(); };

  f.write_indent();
  // Kinds that have no visibility also get this prefix, because is_public() returns true for them.
  if (type.is_public()) f.write("pub ");
  if (type.is<CheckedArrayNode>()) {
    f.write("Array ");
  } else if (const auto* s = type.get_if<CheckedStructNode>()) {
    f.write("struct " + name_of(s->name) + " ");
  } else if (const auto* e = type.get_if<CheckedEnumNode>()) {
    f.write("enum " + name_of(e->name) + " ");
  } else if (const auto* fn = type.get_if<CheckedFunctionNode>()) {
    if (fn->qualifier.is_extern) f.write("extern ");
    if (fn->qualifier.is_const) f.write("const ");
    f.write("fn " + name_of(fn->name) + " ");
  } else if (const auto* tr = type.get_if<CheckedTraitNode>()) {
    f.write("trait " + name_of(tr->name) + " ");
  } else if (const auto* c = type.get_if<CheckedConstNode>()) {
    // A const is shown by its value here, not by its name.
    f.write(st.get_constant_value(c->value).debug() + " ");
  } else if (type.is<CheckedGenericParameter>()) {
    f.write(get_type_name(t) + " ");
  } else {
    f.write(std::string(debug_name(type.type_kind())) + " ");
  }
  f.write("(");
  f.write(debug_string(t));
  f.write(")\n");
  // Arrays and consts are complete after the header. Leaving before raise() keeps the indentation
  // level balanced.
  if (type.is<CheckedArrayNode>() || type.is<CheckedConstNode>()) return;

  f.raise();
  if (const auto* s = type.get_if<CheckedStructNode>()) {
    if (!s->fields.empty()) {
      f.writeln("Fields:");
      f.raise();
      for (const auto& [name, field] : s->fields) {
        f.write_indent();
        if (field.visibility == Visibility::Public) f.write("pub ");
        f.write(get_type_name(field.ty) + " " + name_of(name) + " (" +
                vyn_ast::debug_string(name) + ", " + debug_string(t) + ")\n");
      }
      f.lower();
    }
    if (!s->generic_parameters.empty()) {
      f.writeln("Generic Parameters: " + debug_string(s->generic_parameters));
    }
  } else if (const auto* fn = type.get_if<CheckedFunctionNode>()) {
    if (!fn->parameters.empty()) {
      f.writeln("Parameters:");
      f.raise();
      for (const auto& p : fn->parameters) {
        f.write_indent();
        if (p.qualifier.is_mutable) f.write("mut ");
        f.write(get_type_name(p.ty) + " " + name_of(p.name) + " (" +
                vyn_ast::debug_string(p.name) + ", " + debug_string(t) + ")\n");
      }
      f.lower();
    }
    // Printed for every function, including those that return VOID, whereas empty lists and a
    // missing body get no line.
    f.writeln("Return Type: " + get_type_name(fn->return_type) + " (" +
              debug_string(fn->return_type) + ")");
    if (fn->body) f.writeln("Body: " + vyn_ast::debug_string(*fn->body));
    if (!fn->generic_parameters.empty()) {
      f.writeln("Generic Parameters: " + debug_string(fn->generic_parameters));
    }
    if (!fn->attrs.empty()) f.writeln("Attrs: " + debug_string(fn->attrs));
  } else if (const auto* tr = type.get_if<CheckedTraitNode>()) {
    if (!tr->body.empty()) f.writeln("Body: " + debug_string(tr->body));
    if (!tr->unchecked_body.empty()) f.writeln("Unchecked Body: " + debug_string(tr->unchecked_body));
    if (!tr->generic_parameters.empty()) {
      f.writeln("Generic Parameters: " + debug_string(tr->generic_parameters));
    }
  } else if (type.is<CheckedEnumNode>() || type.is<CheckedLambdaFunctionNode>() ||
             type.is<CheckedFunctionSignature>() || type.is<Type::Tuple>()) {
    f.writeln("Remaining " + debug_string(type));
  }
  f.lower();
}

std::string TypeCheckerVisitorContext::debug_type(TypeId type_id) const {
  IndentFormatter f;
  TypeCheckerVisitorVisualizerInner(*this).debug_type(type_id, f);
  // The move is required, as finish_without_new_line accepts only an rvalue.
  return std::move(f).finish_without_new_line();
}

}  // namespace vyn_sema
