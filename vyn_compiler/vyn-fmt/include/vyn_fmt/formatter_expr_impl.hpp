#pragma once
// Statement, expression and intrinsic printers of the Formatter; included by
// formatter_impl.hpp only.

namespace vyn_fmt {

template <class F>
auto Formatter<F>::expr_list(const std::vector<ExprId>& ids, Context& ctx) -> Result {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    VYN_FMT_TRY(text, this->visit_expr(ids[i], ctx));
    if (i != 0) out += ", ";
    out += text;
  }
  return out;
}

// ---- blocks and statements --------------------------------------------------------------

template <class F>
auto Formatter<F>::visit_block_expr(ExprId id, Context& ctx) -> Result {
  const auto& block = expr_as<BlockExprNode>(ctx, id);
  std::string out = "{\n";
  raise();
  const std::string i1 = indentation();
  for (StmtId s : block.stmts) {
    ctx.push_node(NodeId::stmt(s));
    VYN_FMT_TRY(text, visit_statement(s, ctx));
    ctx.pop_node();
    if (!text.empty()) out += i1 + text + "\n";
  }
  for (const Comment& c : block.expr_comments) out += i1 + c.text + "\n";
  if (block.expr) {
    VYN_FMT_TRY(text, this->visit_expr(*block.expr, ctx));
    out += i1 + text + "\n";
  }
  lower();
  return out + indentation() + "}";
}

template <class F>
auto Formatter<F>::visit_statement(StmtId id, Context& ctx) -> Result {
  const StmtNode& stmt = ctx.program().statements[id];
  using R = Result;
  return std::visit(
      detail::Overloaded{
          [&](const WhileNode& w) -> R {
            VYN_FMT_TRY(condition, this->visit_expr(w.condition, ctx));
            VYN_FMT_TRY(body, visit_block_expr(w.body, ctx));
            return visit_comments(w.comments) + "while " + condition + " " + body;
          },
          [&](const ForNode& f) -> R {
            VYN_FMT_TRY(start, this->visit_expr(f.start, ctx));
            VYN_FMT_TRY(end, this->visit_expr(f.end, ctx));
            VYN_FMT_TRY(body, visit_block_expr(f.body, ctx));
            return visit_comments(f.comments) + "for " + name(ctx, f.variable) + " in " + start +
                   ".." + end + " " + body;
          },
          [&](const AssignmentNode& a) -> R {
            VYN_FMT_TRY(lhs, this->visit_expr(a.lhs, ctx));
            VYN_FMT_TRY(rhs, this->visit_expr(a.rhs, ctx));
            return visit_comments(a.comments) + lhs + " " + std::string(to_string(a.op)) + " " +
                   rhs + ";";
          },
          [&](const VariableNode& v) -> R {
            VYN_FMT_TRY(value, this->visit_expr(v.value, ctx));
            std::string out = visit_comments(v.comments) + "let " +
                              (v.qualifier.is_mutable ? "mut " : "") + name(ctx, v.name);
            // Only a missing annotation is left out; a type written as `unknown` stays.
            if (!v.ty.is_unknown()) out += ": " + visit_unchecked_type(v.ty, false, ctx);
            return out + " = " + value + ";";
          },
          [&](DefId d) -> R {
            VYN_FMT_TRY(text, this->visit_definition(d, ctx));
            // A definition is followed by an empty line; one that prints nothing adds none.
            return text.empty() ? text : text + "\n";
          },
          [&](ExprId e) -> R {
            VYN_FMT_TRY(text, this->visit_expr(e, ctx));
            return visit_comments(stmt.comments) + text + ";";
          },
          [&](const ReturnNode& r) -> R {
            std::string out = visit_comments(r.comments) + "return";
            if (r.value) {
              VYN_FMT_TRY(value, this->visit_expr(*r.value, ctx));
              out += " " + value;
            }
            return out + ";";
          },
          [&](const IntrinsicStmtNode&) -> R { return visit_intrinsic_stmt(id, ctx); },
      },
      stmt.kind);
}

// ---- expressions ------------------------------------------------------------------------

template <class F>
auto Formatter<F>::visit_path(ExprId id, Context& ctx) -> Result {
  const auto& path = expr_as<PathNode>(ctx, id);
  const Interner& interner = ctx.program().interner;
  std::string out;
  if (path.root) out += format_unchecked_type(interner, **path.root, true);
  for (const UncheckedType& segment : path.segments) {
    if (!out.empty()) out += "::";
    out += format_unchecked_type(interner, segment, true);
  }
  if (path.root || !path.segments.empty()) out += "::";
  return out + format_unchecked_type(interner, *path.target, true);
}

template <class F>
auto Formatter<F>::visit_value(ExprId id, Context& ctx) -> Result {
  const auto& value = expr_as<ValueNode<F>>(ctx, id);
  using V = ValueNode<F>;
  using R = Result;
  return std::visit(
      detail::Overloaded{
          [&](const typename V::Felt& v) -> R { return constant_text(v.value); },
          [&](const typename V::Bool& v) -> R { return constant_text(v.value); },
          [&](const typename V::U32& v) -> R { return constant_text(v.value); },
          [&](const typename V::Array& a) -> R {
            VYN_FMT_TRY(elements, expr_list(a.elements, ctx));
            return "[" + elements + "]";
          },
          [&](const typename V::Struct& s) -> R {
            ctx.push_node(NodeId::expr(s.path));
            VYN_FMT_TRY(path, visit_path(s.path, ctx));
            ctx.pop_node();
            raise();
            const std::string i1 = indentation();
            std::string fields_text;
            for (const auto& [field_name, field_value] : s.fields) {
              VYN_FMT_TRY(text, this->visit_expr(field_value, ctx));
              fields_text += i1 + name(ctx, field_name) + ": " + text + ",\n";
            }
            lower();
            return "new " + path + type_part(s.generic_parameters, ctx) + " {\n" + fields_text +
                   indentation() + "}";
          },
      },
      value.value);
}

template <class F>
auto Formatter<F>::visit_binary(ExprId id, Context& ctx) -> Result {
  const auto& b = expr_as<BinaryNode>(ctx, id);
  VYN_FMT_TRY(lhs, this->visit_expr(b.lhs, ctx));
  VYN_FMT_TRY(rhs, this->visit_expr(b.rhs, ctx));
  return lhs + " " + std::string(to_string(b.op)) + " " + rhs;
}

template <class F>
auto Formatter<F>::visit_unary(ExprId id, Context& ctx) -> Result {
  const auto& u = expr_as<UnaryNode>(ctx, id);
  VYN_FMT_TRY(operand, this->visit_expr(u.rhs, ctx));
  return std::string(to_string(u.op)) + operand;
}

template <class F>
auto Formatter<F>::visit_call(ExprId id, Context& ctx) -> Result {
  const auto& c = expr_as<CallNode>(ctx, id);
  VYN_FMT_TRY(callee, this->visit_expr(c.callee, ctx));
  VYN_FMT_TRY(args, expr_list(c.args, ctx));
  return callee + type_part(c.generic_parameters, ctx) + "(" + args + ")";
}

template <class F>
auto Formatter<F>::visit_member_call(ExprId id, Context& ctx) -> Result {
  const auto& c = expr_as<MemberCallNode>(ctx, id);
  VYN_FMT_TRY(callee, this->visit_expr(c.callee, ctx));
  VYN_FMT_TRY(args, expr_list(c.args, ctx));
  return callee + type_part(c.generic_parameters, ctx) + "(" + args + ")";
}

template <class F>
auto Formatter<F>::visit_cast(ExprId id, Context& ctx) -> Result {
  const auto& c = expr_as<CastNode>(ctx, id);
  VYN_FMT_TRY(value, this->visit_expr(c.value, ctx));
  return value + " as " + visit_unchecked_type(c.target_type, false, ctx);
}

template <class F>
auto Formatter<F>::visit_index_access(ExprId id, Context& ctx) -> Result {
  const auto& a = expr_as<IndexAccessNode>(ctx, id);
  VYN_FMT_TRY(target, this->visit_expr(a.target, ctx));
  VYN_FMT_TRY(index, this->visit_expr(a.index, ctx));
  return target + "[" + index + "]";
}

template <class F>
auto Formatter<F>::visit_member_access(ExprId id, Context& ctx) -> Result {
  const auto& a = expr_as<MemberAccessNode>(ctx, id);
  VYN_FMT_TRY(target, this->visit_expr(a.target, ctx));
  return target + "." + name(ctx, a.field);
}

template <class F>
auto Formatter<F>::visit_if_expr(ExprId id, Context& ctx) -> Result {
  const auto& node = expr_as<IfExprNode>(ctx, id);
  const std::string i = indentation();
  VYN_FMT_TRY(condition, this->visit_expr(node.if_branch.predicate, ctx));
  VYN_FMT_TRY(then_block, this->visit_expr(node.if_branch.body, ctx));
  std::string out = "if " + condition + " " + then_block + i + "\n";
  for (const Case& branch : node.elseif_branches) {
    VYN_FMT_TRY(c, this->visit_expr(branch.predicate, ctx));
    VYN_FMT_TRY(block, this->visit_expr(branch.body, ctx));
    out += i + "else if " + c + " " + block + i + "\n";
  }
  if (node.else_branch) {
    VYN_FMT_TRY(block, this->visit_expr(*node.else_branch, ctx));
    out += i + "else " + block;
  }
  return out;
}

template <class F>
auto Formatter<F>::visit_lambda_function(ExprId id, Context& ctx) -> Result {
  const auto& l = expr_as<LambdaFunctionNode>(ctx, id);
  VYN_FMT_TRY(body, this->visit_expr(l.body, ctx));
  return "|" + params(l.parameters, ctx) + "|" + visit_return_type(l.return_type, ctx) + " " + body;
}

template <class F>
auto Formatter<F>::visit_tuple(ExprId id, Context& ctx) -> Result {
  const auto& t = expr_as<TupleExprNode>(ctx, id);
  VYN_FMT_TRY(elements, expr_list(t.elements, ctx));
  // Without its comma a one-element tuple would read back as parentheses.
  return "(" + elements + (t.elements.size() == 1 ? ",)" : ")");
}

template <class F>
auto Formatter<F>::visit_tuple_access(ExprId id, Context& ctx) -> Result {
  const auto& t = expr_as<TupleAccessNode>(ctx, id);
  VYN_FMT_TRY(target, this->visit_expr(t.target, ctx));
  return target + "." + std::to_string(t.index);
}

template <class F>
auto Formatter<F>::visit_match(ExprId id, Context& ctx) -> Result {
  const auto& m = expr_as<MatchNode>(ctx, id);
  VYN_FMT_TRY(scrutinee, this->visit_expr(m.scrutinee, ctx));
  std::string out = "match " + scrutinee + " { ";
  raise();
  const std::string i1 = indentation();
  for (const MatchArm& arm : m.arms) {
    std::string pattern = "_";
    if (const auto* v = std::get_if<MatchPattern::Value>(&arm.pattern.pattern)) {
      VYN_FMT_TRY(text, this->visit_expr(v->expr, ctx));
      pattern = std::move(text);
    }
    VYN_FMT_TRY(body, this->visit_expr(arm.body, ctx));
    out += " \n" + i1 + pattern + " => " + body + ",";
  }
  lower();
  return out + "\n" + indentation() + "}";
}

template <class F>
auto Formatter<F>::visit_parentheses(ExprId id, Context& ctx) -> Result {
  const auto& p = expr_as<ParenthesesNode>(ctx, id);
  VYN_FMT_TRY(inner, this->visit_expr(p.expr, ctx));
  return "(" + inner + ")";
}

// ---- intrinsics -------------------------------------------------------------------------

template <class F>
auto Formatter<F>::visit_intrinsic_expr(ExprId id, Context& ctx) -> Result {
  const auto& node = expr_as<IntrinsicExprNode>(ctx, id);
  const std::string spelling(intrinsic_spelling(node.kind));
  using I = IntrinsicExprNode;
  using R = Result;
  return std::visit(
      [&](const auto& k) -> R {
        using K = std::decay_t<decltype(k)>;
        const auto ids = k.exprs();
        VYN_FMT_TRY(args, expr_list(std::vector<ExprId>(ids.begin(), ids.end()), ctx));
        if constexpr (std::is_same_v<K, I::MemTransmute>) {
          return spelling + "#<" + visit_unchecked_type(k.target_type, false, ctx) + ">(" + args +
                 ")";
        } else if constexpr (std::is_same_v<K, I::MemSizeOf>) {
          return spelling + "#<" + visit_unchecked_type(k.query_type, false, ctx) + ">()";
        } else if constexpr (std::is_same_v<K, I::InvokeSync>) {
          return spelling + "#<" + visit_unchecked_type(k.return_type, false, ctx) + ">(" + args +
                 ")";
        } else if constexpr (std::is_same_v<K, I::SplitBits>) {
          return spelling + "(" + args + ", " + std::to_string(k.num_bits) + ")";
        } else {
          return spelling + "(" + args + ")";
        }
      },
      node.kind);
}

template <class F>
auto Formatter<F>::visit_intrinsic_stmt(StmtId id, Context& ctx) -> Result {
  const auto* node = ctx.program().statements[id].template get_if<IntrinsicStmtNode>();
  VYN_ASSERT(node != nullptr, "statement " + debug_string(id) + " is not an intrinsic");
  using S = IntrinsicStmtNode;
  using R = Result;
  const auto quoted = [](const std::optional<std::string>& message) {
    return "\"" + message.value_or(std::string()) + "\"";
  };
  return std::visit(
      detail::Overloaded{
          [&](const S::Assert& a) -> R {
            VYN_FMT_TRY(e, this->visit_expr(a.expr, ctx));
            return visit_comments(a.comments) +
                   std::string(vyn_lexer::spelling(vyn_lexer::TokenKind::IntrinsicAssert)) + "(" +
                   e + ", " + quoted(a.message) + ");";
          },
          [&](const S::AssertEq& a) -> R {
            VYN_FMT_TRY(lhs, this->visit_expr(a.lhs, ctx));
            VYN_FMT_TRY(rhs, this->visit_expr(a.rhs, ctx));
            return visit_comments(a.comments) +
                   std::string(vyn_lexer::spelling(vyn_lexer::TokenKind::IntrinsicAssertEq)) +
                   "(" + lhs + ", " + rhs + ", " + quoted(a.message) + ");";
          },
          [&](const S::ClearEntireTree& c) -> R {
            return visit_comments(c.comments) +
                   std::string(
                       vyn_lexer::spelling(vyn_lexer::TokenKind::IntrinsicCtxClearEntireTree)) +
                   "();";
          },
      },
      node->kind);
}

}  // namespace vyn_fmt
