/*
 * Turns statements and expressions back into source text by recursive descent, each printer
 * appending to the caller's `out`. Expressions pass through emit_expr, which guards the stack and
 * the byte limit, keeps the context's node stack and picks the printer. Blocks run emit_statement
 * for their statements, and that leads back to emit_expr for conditions, operands and values. Text
 * starts where the caller left off, so whoever opens a line writes its indentation, taken from the
 * shared `indent`. There are no includes here: VYN_FMT_TRY and detail::Overloaded must be in place
 * at the point of inclusion.
 */
#pragma once
// Statement, expression and intrinsic printers of the Formatter; included by
// formatter_impl.hpp only.

namespace vyn_fmt {

// The single gate for nested expressions. A printer that calls another one directly, as the loops
// do for their bodies, skips the two checks and the node stack entry made here.
template <class F>
auto Formatter<F>::emit_expr(ExprId id, Context& ctx, std::string& out) -> Status {
  // Both checks come before push_node, so refusing here leaves no entry of this node behind.
  if (!vyn_common::stack_suffices()) return too_deep(location_of(ctx.program(), id));
  // The limit is tested before a node writes, not after: with 100 bytes allowed and 100 held the
  // node is still printed, and the next check is the one that refuses. The text can therefore end
  // a little past the limit.
  VYN_FMT_TRY(room_for_more(out, location_of(ctx.program(), id)));
  ctx.push_node(NodeId::expr(id));
  // The switch sits in a lambda called on the spot so that its many returns meet in one place,
  // where the node stack is settled.
  Status r = [&]() -> Status {
    // The numbers are positions in the node's variant, so they must follow the order of its
    // alternatives. Inserting one in the middle shifts all later cases; expr_as in the chosen
    // printer then stops on the wrong kind. An index above 15 goes to emit_parentheses.
    switch (expr(ctx, id).kind.index()) {
      case 0: return emit_path(id, ctx, out);
      case 1: return emit_value(id, ctx, out);
      case 2: return emit_binary(id, ctx, out);
      case 3: return emit_unary(id, ctx, out);
      case 4: return emit_call(id, ctx, out);
      case 5: return emit_member_call(id, ctx, out);
      case 6: return emit_cast(id, ctx, out);
      case 7: return emit_index_access(id, ctx, out);
      case 8: return emit_member_access(id, ctx, out);
      case 9: return emit_block_expr(id, ctx, out);
      case 10: return emit_if_expr(id, ctx, out);
      case 11: return emit_intrinsic_expr(id, ctx, out);
      case 12: return emit_lambda_function(id, ctx, out);
      case 13: return emit_tuple(id, ctx, out);
      case 14: return emit_tuple_access(id, ctx, out);
      case 15: return emit_match(id, ctx, out);
      default: return emit_parentheses(id, ctx, out);
    }
  }();
  // Popped on success only: after a failure the stack still holds the path down to the expression
  // that failed.
  if (r) ctx.pop_node();
  return r;
}

// Writes separators between items only, so three ids give two commas and an empty list writes
// nothing. Brackets, and any trailing comma, are up to the caller.
template <class F>
auto Formatter<F>::emit_list(const std::vector<ExprId>& ids, Context& ctx, std::string& out) -> Status {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out += ", ";
    VYN_FMT_TRY(emit_expr(ids[i], ctx, out));
  }
  return {};
}

// ---- blocks and statements --------------------------------------------------------------

template <class F>
auto Formatter<F>::emit_block_expr(ExprId id, Context& ctx, std::string& out) -> Status {
  const auto& block = expr_as<BlockExprNode>(ctx, id);
  out += "{\n";
  raise();
  // Taken after raise(), so it is the indentation of the lines inside. It stays valid through the
  // loop because nested printers lower the level again before they succeed.
  const std::string i1 = indentation();
  for (StmtId s : block.stmts) {
    // Asked per statement as well as per expression, since a statement such as a bare `return;`
    // never reaches emit_expr. The error points at the block, not at the statement.
    VYN_FMT_TRY(room_for_more(out, location_of(ctx.program(), id)));
    // Remembers where the line begins so it can be taken back. With mark 10 and four spaces of
    // indentation, a size of 14 after the statement means nothing was printed, and the text is cut
    // back to 10.
    const std::size_t mark = out.size();
    out += i1;
    ctx.push_node(NodeId::stmt(s));
    VYN_FMT_TRY(emit_statement(s, ctx, out));
    ctx.pop_node();
    // A statement that prints nothing takes no line.
    if (out.size() == mark + i1.size()) out.resize(mark);
    else out += "\n";
  }
  // Comments that stand before the closing expression have no statement to belong to, so the block
  // keeps them and prints them here.
  for (const Comment& c : block.expr_comments) out += i1 + c.text + "\n";
  // The block's value is written without a semicolon, which is what tells it apart from an
  // expression statement.
  if (block.expr) {
    out += i1;
    VYN_FMT_TRY(emit_expr(*block.expr, ctx, out));
    out += "\n";
  }
  lower();
  out += indentation() + "}";
  return {};
}

// Prints one statement without its indentation or final line feed; emit_block_expr adds both.
// Comments come first in each kind that carries them, ahead of the keyword.
template <class F>
auto Formatter<F>::emit_statement(StmtId id, Context& ctx, std::string& out) -> Status {
  const StmtNode& stmt = ctx.program().statements[id];
  return std::visit(
      detail::Overloaded{
          [&](const WhileNode& w) -> Status {
            out += visit_comments(w.comments) + "while ";
            VYN_FMT_TRY(emit_expr(w.condition, ctx, out));
            out += " ";
            // The body must be a block expression: emit_block_expr is called directly, and its
            // expr_as check stops on any other kind.
            return emit_block_expr(w.body, ctx, out);
          },
          [&](const ForNode& f) -> Status {
            out += visit_comments(f.comments) + "for " + name(ctx, f.variable) + " in ";
            VYN_FMT_TRY(emit_expr(f.start, ctx, out));
            out += "..";
            VYN_FMT_TRY(emit_expr(f.end, ctx, out));
            out += " ";
            return emit_block_expr(f.body, ctx, out);
          },
          [&](const AssignmentNode& a) -> Status {
            out += visit_comments(a.comments);
            VYN_FMT_TRY(emit_expr(a.lhs, ctx, out));
            out += " " + std::string(to_string(a.op)) + " ";
            VYN_FMT_TRY(emit_expr(a.rhs, ctx, out));
            out += ";";
            return {};
          },
          [&](const VariableNode& v) -> Status {
            out += visit_comments(v.comments) + "let " + (v.qualifier.is_mutable ? "mut " : "") + name(ctx, v.name);
            // Only a missing annotation is left out; a type written as `unknown` stays.
            if (!v.ty.is_unknown()) out += ": " + visit_unchecked_type(v.ty, false, ctx);
            out += " = ";
            VYN_FMT_TRY(emit_expr(v.value, ctx, out));
            out += ";";
            return {};
          },
          [&](DefId d) -> Status {
            // The line feed added here and the one emit_block_expr adds after each printed
            // statement together make the empty line. Adding it for a definition without text
            // would defeat the block's test for statements that print nothing.
            const std::size_t mark = out.size();
            VYN_FMT_TRY(emit_definition(d, ctx, out));
            // A definition is followed by an empty line; one that prints nothing adds none.
            if (out.size() != mark) out += "\n";
            return {};
          },
          [&](ExprId e) -> Status {
            // An expression statement is held as a bare id with no room for comments, so they are
            // read from the statement node around it.
            out += visit_comments(stmt.comments);
            VYN_FMT_TRY(emit_expr(e, ctx, out));
            out += ";";
            return {};
          },
          [&](const ReturnNode& r) -> Status {
            out += visit_comments(r.comments) + "return";
            if (r.value) {
              out += " ";
              VYN_FMT_TRY(emit_expr(*r.value, ctx, out));
            }
            out += ";";
            return {};
          },
          [&](const IntrinsicStmtNode&) -> Status { return emit_intrinsic_stmt(id, ctx, out); },
      },
      stmt.kind);
}

// ---- expressions ------------------------------------------------------------------------

template <class F>
auto Formatter<F>::emit_path(ExprId id, Context& ctx, std::string& out) -> Status {
  const auto& path = expr_as<PathNode>(ctx, id);
  const Interner& interner = ctx.program().interner;
  // `out` already holds the caller's text, so only growth past this mark shows whether a separator
  // is due. Without a root, segments `a` and `b` with target `c` give `a`, `::b`, then `::c`; a
  // lone target prints as `c`.
  const std::size_t start = out.size();
  if (path.root) out += format_unchecked_type(interner, **path.root, true);
  for (const UncheckedType& segment : path.segments) {
    if (out.size() != start) out += "::";
    out += format_unchecked_type(interner, segment, true);
  }
  if (path.root || !path.segments.empty()) out += "::";
  out += format_unchecked_type(interner, *path.target, true);
  return {};
}

template <class F>
auto Formatter<F>::emit_value(ExprId id, Context& ctx, std::string& out) -> Status {
  const auto& value = expr_as<ValueNode<F>>(ctx, id);
  using V = ValueNode<F>;
  return std::visit(
      detail::Overloaded{
          [&](const typename V::Felt& v) -> Status {
            out += constant_text(v.value);
            return {};
          },
          [&](const typename V::Bool& v) -> Status {
            out += constant_text(v.value);
            return {};
          },
          [&](const typename V::U32& v) -> Status {
            out += constant_text(v.value);
            return {};
          },
          [&](const typename V::Array& a) -> Status {
            out += "[";
            VYN_FMT_TRY(emit_list(a.elements, ctx, out));
            out += "]";
            return {};
          },
          [&](const typename V::Struct& s) -> Status {
            out += "new ";
            // The path is printed by emit_path directly, not through emit_expr, so its node is
            // pushed and popped by hand.
            ctx.push_node(NodeId::expr(s.path));
            VYN_FMT_TRY(emit_path(s.path, ctx, out));
            ctx.pop_node();
            out += type_part(s.generic_parameters, ctx) + " {\n";
            raise();
            const std::string i1 = indentation();
            // One field per line, each with a comma, the last included. At level 1 the fields
            // stand at eight spaces and the closing brace at four.
            for (const auto& [field_name, field_value] : s.fields) {
              out += i1 + name(ctx, field_name) + ": ";
              VYN_FMT_TRY(emit_expr(field_value, ctx, out));
              out += ",\n";
            }
            lower();
            out += indentation() + "}";
            return {};
          },
      },
      value.value);
}

// Adds no parentheses of its own. Grouping has to be in the tree as ParenthesesNode: a product
// whose left side is a bare sum would print as `a + b * c`.
template <class F>
auto Formatter<F>::emit_binary(ExprId id, Context& ctx, std::string& out) -> Status {
  const auto& b = expr_as<BinaryNode>(ctx, id);
  VYN_FMT_TRY(emit_expr(b.lhs, ctx, out));
  out += " " + std::string(to_string(b.op)) + " ";
  return emit_expr(b.rhs, ctx, out);
}

template <class F>
auto Formatter<F>::emit_unary(ExprId id, Context& ctx, std::string& out) -> Status {
  const auto& u = expr_as<UnaryNode>(ctx, id);
  out += to_string(u.op);
  return emit_expr(u.rhs, ctx, out);
}

template <class F>
auto Formatter<F>::emit_call(ExprId id, Context& ctx, std::string& out) -> Status {
  const auto& c = expr_as<CallNode>(ctx, id);
  VYN_FMT_TRY(emit_expr(c.callee, ctx, out));
  // type_part is empty when there are no type arguments, giving `f(a, b)`; otherwise the list
  // follows the callee after a `#`.
  out += type_part(c.generic_parameters, ctx) + "(";
  VYN_FMT_TRY(emit_list(c.args, ctx, out));
  out += ")";
  return {};
}

// Receiver and method name both come from printing the callee expression; no dot is added here.
template <class F>
auto Formatter<F>::emit_member_call(ExprId id, Context& ctx, std::string& out) -> Status {
  const auto& c = expr_as<MemberCallNode>(ctx, id);
  VYN_FMT_TRY(emit_expr(c.callee, ctx, out));
  out += type_part(c.generic_parameters, ctx) + "(";
  VYN_FMT_TRY(emit_list(c.args, ctx, out));
  out += ")";
  return {};
}

template <class F>
auto Formatter<F>::emit_cast(ExprId id, Context& ctx, std::string& out) -> Status {
  const auto& c = expr_as<CastNode>(ctx, id);
  VYN_FMT_TRY(emit_expr(c.value, ctx, out));
  out += " as " + visit_unchecked_type(c.target_type, false, ctx);
  return {};
}

template <class F>
auto Formatter<F>::emit_index_access(ExprId id, Context& ctx, std::string& out) -> Status {
  const auto& a = expr_as<IndexAccessNode>(ctx, id);
  VYN_FMT_TRY(emit_expr(a.target, ctx, out));
  out += "[";
  VYN_FMT_TRY(emit_expr(a.index, ctx, out));
  out += "]";
  return {};
}

template <class F>
auto Formatter<F>::emit_member_access(ExprId id, Context& ctx, std::string& out) -> Status {
  const auto& a = expr_as<MemberAccessNode>(ctx, id);
  VYN_FMT_TRY(emit_expr(a.target, ctx, out));
  out += "." + name(ctx, a.field);
  return {};
}

template <class F>
auto Formatter<F>::emit_if_expr(ExprId id, Context& ctx, std::string& out) -> Status {
  const auto& node = expr_as<IfExprNode>(ctx, id);
  // Fixed before the branches are printed, so each `else if` and `else` starts its own line level
  // with the construct, however deep the bodies nest.
  const std::string i = indentation();
  out += "if ";
  VYN_FMT_TRY(emit_expr(node.if_branch.predicate, ctx, out));
  out += " ";
  VYN_FMT_TRY(emit_expr(node.if_branch.body, ctx, out));
  out += i + "\n";
  for (const Case& branch : node.elseif_branches) {
    out += i + "else if ";
    VYN_FMT_TRY(emit_expr(branch.predicate, ctx, out));
    out += " ";
    VYN_FMT_TRY(emit_expr(branch.body, ctx, out));
    out += i + "\n";
  }
  if (node.else_branch) {
    out += i + "else ";
    VYN_FMT_TRY(emit_expr(*node.else_branch, ctx, out));
  }
  return {};
}

template <class F>
auto Formatter<F>::emit_lambda_function(ExprId id, Context& ctx, std::string& out) -> Status {
  const auto& l = expr_as<LambdaFunctionNode>(ctx, id);
  out += "|" + params(l.parameters, ctx) + "|" + visit_return_type(l.return_type, ctx) + " ";
  return emit_expr(l.body, ctx, out);
}

template <class F>
auto Formatter<F>::emit_tuple(ExprId id, Context& ctx, std::string& out) -> Status {
  const auto& t = expr_as<TupleExprNode>(ctx, id);
  // No elements give `()`, one gives `(a,)`, two give `(a, b)`.
  out += "(";
  VYN_FMT_TRY(emit_list(t.elements, ctx, out));
  // Without its comma a one-element tuple would read back as parentheses.
  out += t.elements.size() == 1 ? ",)" : ")";
  return {};
}

template <class F>
auto Formatter<F>::emit_tuple_access(ExprId id, Context& ctx, std::string& out) -> Status {
  const auto& t = expr_as<TupleAccessNode>(ctx, id);
  VYN_FMT_TRY(emit_expr(t.target, ctx, out));
  out += "." + std::to_string(t.index);
  return {};
}

template <class F>
auto Formatter<F>::emit_match(ExprId id, Context& ctx, std::string& out) -> Status {
  const auto& m = expr_as<MatchNode>(ctx, id);
  out += "match ";
  VYN_FMT_TRY(emit_expr(m.scrutinee, ctx, out));
  out += " { ";
  raise();
  const std::string i1 = indentation();
  for (const MatchArm& arm : m.arms) {
    // Each arm opens its own line instead of closing it, which is why the line feed before the
    // closing brace is written separately after the loop.
    out += " \n" + i1;
    if (const auto* v = std::get_if<MatchPattern::Value>(&arm.pattern.pattern)) {
      VYN_FMT_TRY(emit_expr(v->expr, ctx, out));
    } else {
      // Whatever is not a value pattern prints as the wildcard, so a new kind of pattern needs a
      // branch of its own above.
      out += "_";
    }
    out += " => ";
    VYN_FMT_TRY(emit_expr(arm.body, ctx, out));
    out += ",";
  }
  lower();
  out += "\n" + indentation() + "}";
  return {};
}

// Keeps the grouping written in the source, on which the operator printers depend.
template <class F>
auto Formatter<F>::emit_parentheses(ExprId id, Context& ctx, std::string& out) -> Status {
  const auto& p = expr_as<ParenthesesNode>(ctx, id);
  out += "(";
  VYN_FMT_TRY(emit_expr(p.expr, ctx, out));
  out += ")";
  return {};
}

// ---- intrinsics -------------------------------------------------------------------------

template <class F>
auto Formatter<F>::emit_intrinsic_expr(ExprId id, Context& ctx, std::string& out) -> Status {
  const auto& node = expr_as<IntrinsicExprNode>(ctx, id);
  out += intrinsic_spelling(node.kind);
  using I = IntrinsicExprNode;
  return std::visit(
      [&](const auto& k) -> Status {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, I::MemSizeOf>) {
          // A size query reads its type alone.
          out += "#<" + visit_unchecked_type(k.query_type, false, ctx) + ">()";
          return {};
        } else {
          if constexpr (std::is_same_v<K, I::MemTransmute>) {
            out += "#<" + visit_unchecked_type(k.target_type, false, ctx) + ">";
          } else if constexpr (std::is_same_v<K, I::InvokeSync>) {
            out += "#<" + visit_unchecked_type(k.return_type, false, ctx) + ">";
          }
          out += "(";
          const auto ids = k.exprs();
          // Copied because emit_list takes a vector, whatever range exprs() returns.
          VYN_FMT_TRY(emit_list(std::vector<ExprId>(ids.begin(), ids.end()), ctx, out));
          // The bit count is a plain number on the node, not an expression, so the list does not
          // include it: operand `x` with 8 bits ends as `(x, 8)`.
          if constexpr (std::is_same_v<K, I::SplitBits>) out += ", " + std::to_string(k.num_bits);
          out += ")";
          return {};
        }
      },
      node.kind);
}

// Takes the statement's id and looks the node up again, so it also serves visit_intrinsic_stmt,
// where the kind has not yet been tested; the check below covers that case.
template <class F>
auto Formatter<F>::emit_intrinsic_stmt(StmtId id, Context& ctx, std::string& out) -> Status {
  const auto* node = ctx.program().statements[id].template get_if<IntrinsicStmtNode>();
  PELKO_CHECK(node != nullptr, "statement " + debug_string(id) + " is not an intrinsic");
  using S = IntrinsicStmtNode;
  // The message argument is written even when the source gave none, as a bare pair of quotes.
  const auto quoted = [](const std::optional<std::string>& message) {
    return "\"" + message.value_or(std::string()) + "\"";
  };
  return std::visit(
      detail::Overloaded{
          [&](const S::Assert& a) -> Status {
            out += visit_comments(a.comments) +
                   std::string(vyn_lexer::spelling(vyn_lexer::TokenKind::IntrinsicAssert)) + "(";
            VYN_FMT_TRY(emit_expr(a.expr, ctx, out));
            out += ", " + quoted(a.message) + ");";
            return {};
          },
          [&](const S::AssertEq& a) -> Status {
            out += visit_comments(a.comments) +
                   std::string(vyn_lexer::spelling(vyn_lexer::TokenKind::IntrinsicAssertEq)) + "(";
            VYN_FMT_TRY(emit_expr(a.lhs, ctx, out));
            out += ", ";
            VYN_FMT_TRY(emit_expr(a.rhs, ctx, out));
            out += ", " + quoted(a.message) + ");";
            return {};
          },
          [&](const S::ClearEntireTree& c) -> Status {
            out += visit_comments(c.comments) +
                   std::string(vyn_lexer::spelling(vyn_lexer::TokenKind::IntrinsicCtxClearEntireTree)) + "();";
            return {};
          },
      },
      node->kind);
}

}  // namespace vyn_fmt
