// The module grammar of vynlang: one LALR(1) grammar whose actions build the syntax tree.
// Optional parts are written out as separate productions, so every production's action
// sees exactly the symbols that were written.

%require "3.8.2"
%language "c++"
%skeleton "lalr1.cc"

%define api.namespace {vyn_parser::detail}
%define api.parser.class {Machine}
%define api.value.type variant
%define api.token.constructor
%define api.token.prefix {T_}
%define api.location.type {vyn_parser::detail::Span}
%define parse.error custom
%define lr.default-reduction accepting
%locations
%expect 0

%parse-param {ParseState& st}
%lex-param {ParseState& st}

%code requires {
#include "grammar_support.hpp"
}

%code {
namespace vyn_parser::detail {
Machine::symbol_type yylex(ParseState& st);
}  // namespace vyn_parser::detail

// A production's span runs from its first symbol's start to its last symbol's end. An
// empty production is zero-width at the lookahead's start, or at end of input at the end
// of the symbol below it (0 at the bottom of the stack).
#define YYLLOC_DEFAULT(Cur, Rhs, N)                                              \
  do {                                                                           \
    if (N) {                                                                     \
      (Cur).begin = YYRHSLOC(Rhs, 1).begin;                                      \
      (Cur).end = YYRHSLOC(Rhs, N).end;                                          \
    } else {                                                                     \
      const std::size_t yyat_ = (!yyla.empty() && yyla.kind() != symbol_kind::S_YYEOF) \
                                    ? yyla.location.begin                        \
                                    : YYRHSLOC(Rhs, 0).end;                      \
      (Cur).begin = (Cur).end = yyat_;                                           \
    }                                                                            \
  } while (0)
}


// Terminals, in the order of every expected list.
%token CONST LET MUT FN STRUCT ENUM IMPL TRAIT RETURN MATCH IF ELSE WHILE FOR IN WHERE ASSERT ASSERT_EQ Hash HashTwoToOne MEM_TRANSMUTE MEM_SIZE_OF STORAGE_READ STORAGE_WRITE STORAGE_READ_RANGE STORAGE_WRITE_RANGE CTX_GET_USER_ID CTX_GET_CONTRACT_ID CTX_GET_CHECKPOINT_ID CTX_GET_CHECKPOINT_STATS CTX_GET_REGISTER_USERS_ROOT CTX_GET_GUTAS_ROOT CTX_GET_DEPLOY_CONTRACTS_ROOT CTX_GET_FEES_COLLECTED CTX_GET_USER_OPS_PROCESSED CTX_GET_TOTAL_TRANSACTIONS CTX_GET_SLOTS_MODIFIED CTX_GET_DEPLOY_CONTRACTS_COMPLETED CTX_GET_REGISTER_USERS_COMPLETED CTX_GET_GUTAS_COMPLETED CTX_CLEAR_ENTIRE_TREE CTX_GET_LAST_NONCE CTX_GET_USER_PUBLIC_KEY_HASH CTX_GET_STATE_HASH_AT CTX_GET_OTHER_CONTRACT_STATE_HASH_AT CTX_GET_OTHER_USER_CONTRACT_STATE_HASH_AT CTX_SET_STATE_HASH_AT INVOKE_SYNC INVOKE_DEFERRED CHECK_SECP_SIGN SUM_BITS SPLIT_BITS MOD USE SUPER CRATE SELF PUB
%token IDENT
%token BOOL
%token U64
%token U32
%token STRING
%token TYPE_BOOL TYPE_FELT TYPE_U32 TYPE_ARRAY TYPE_SELF AS TYPE EXTERN NEW
%token POUND "#"
%token UNDERSCORE "_"
%token LPAREN "("
%token RPAREN ")"
%token LBRACE "{"
%token RBRACE "}"
%token LBRACKET "["
%token RBRACKET "]"
%token ASSIGN "="
%token SEMI ";"
%token COMMA ","
%token DOT "."
%token DOTDOT ".."
%token COLON ":"
%token COLONCOLON "::"
%token ARROW "->"
%token FATARROW "=>"
%token PLUS "+"
%token MINUS "-"
%token STAR "*"
%token SLASH "/"
%token POW "**"
%token PERCENT "%"
%token EQ "=="
%token NEQ "!="
%token LT "<"
%token LTE "<="
%token GT ">"
%token GTE ">="
%token ANDAND "&&"
%token OROR "||"
%token AMP "&"
%token BAR "|"
%token CARET "^"
%token SHL "<<"
%token SHR ">>"
%token BANG "!"
%token PLUS_ASSIGN "+="
%token MINUS_ASSIGN "-="
%token STAR_ASSIGN "*="
%token SLASH_ASSIGN "/="
%token PERCENT_ASSIGN "%="
%token BAR_ASSIGN "|="
%token AMP_ASSIGN "&="
%token CARET_ASSIGN "^="
%token SHL_ASSIGN "<<="
%token SHR_ASSIGN ">>="
%token LineComment BlockComment


// Semantic values do not travel on the machine's stack: every value of a nonterminal
// sits on the side stack of its type in the parse state, in stack order, so a
// production finds its children's values on top (the last child topmost) and a chain
// of pass-through productions moves nothing. Token values are read from the token
// list through the token index that each token's span carries. The value types:
//   <Items> ModuleItems
//   <ModuleItemNode> ModuleItem
//   <ModuleDeclaration> ModDecl
//   <ModuleNode> InlineModule
//   <DefinitionNode> Definition ConstDef TypeAlias
//   <StructNode> StructDef
//   <EnumNode> EnumDef
//   <FieldPair> StructField
//   <FieldList> StructFields CommaStructField CommaHeadStructField
//   <EnumVariant> EnumVariant
//   <Variants> EnumVariants CommaEnumVariant CommaHeadEnumVariant
//   <UseNode> UseDecl
//   <UsePath> UsePath
//   <Identifier> UseRoot Identifier FunctionName ParamName
//   <OptIdent> UseLeaf
//   <Idents> UsePathHead IdentList CommaIdentifier CommaHeadIdentifier AttributeArgs
//   <Visibility> Visibility
//   <AttrNode> Attribute
//   <Attrs> Attributes
//   <Comment> Comment
//   <Comments> Comments
//   <FunctionNode> Function
//   <Functions> Functions
//   <Qualifier> Qualifier
//   <Generics> Generics GenericParams CommaGenericParam CommaHeadGenericParam
//   <GenericParameter> GenericParam
//   <Types> GenericBounds Bounds PlusTypeExpr PlusHeadTypeExpr TypeList CommaTypeExpr
//      CommaHeadTypeExpr GenericArgs CommaGenericArg CommaHeadGenericArg ExplicitGenerics
//      PathHead
//   <FunctionParameter> Param
//   <Params> Params CommaParam CommaHeadParam
//   <TypeQualifier> Mutability
//   <UncheckedType> ReturnType TypeExpr TypeName PrimitiveType ArrayType TupleType
//      GenericType FnType GenericArg ConstArg PathStart PathSegment PathEnd
//   <AssocDecl> AssocTypeDecl
//   <AssocDecls> AssocTypeDecls
//   <AssocDef> AssocTypeDef
//   <AssocDefs> AssocTypeDefs
//   <TraitNode> TraitDef
//   <ImplNode> ImplDef
//   <TraitImplNode> TraitImplDef
//   <PathNode> Path
//   <BlockExprNode> Block
//   <Stmts> Stmts
//   <StmtNode> Stmt LetStmt AssignStmt ReturnStmt WhileStmt ForStmt ExprStmt IntrinsicStmt
//   <LetBinding> LetBinding
//   <ENode> Expr LambdaExpr OrExpr AndExpr EqualityExpr CompareExpr BitOrExpr BitXorExpr
//      BitAndExpr ShiftExpr AddExpr MulExpr UnaryExpr PostfixExpr Term Primary Atom
//      IntLiteral BoolLiteral U32Literal ArrayLiteral ParenExpr StructInit IfExpr MatchExpr
//      IntrinsicCall
//   <ENodes> CallArgs ExprList CommaExpr CommaHeadExpr
//   <Case> IfHead ElseIf
//   <Cases> ElseIfs
//   <ExprId> ElseBlock
//   <std::optional<MatchArm>> MatchArm
//   <Arms> MatchArms CommaMatchArm CommaHeadMatchArm
//   <std::optional<MatchPattern>> MatchPattern
//   <FieldInit> FieldInit
//   <FieldInits> FieldInits CommaFieldInit CommaHeadFieldInit

%start Module

%%

// ---- separated lists ------------------------------------------------------------------

CommaExpr
  : %empty
      { st.push(ENodes{}); }
  | Expr
      { auto v1 = st.pop<ENode>(); st.put<ENodes>({}); st.top<ENodes>().push_back(std::move(v1)); }
  | CommaHeadExpr
      { }
  | CommaHeadExpr Expr
      { auto v2 = st.pop<ENode>(); st.top<ENodes>().push_back(std::move(v2)); }
  ;

CommaHeadExpr
  : Expr ","
      { auto v1 = st.pop<ENode>(); st.put<ENodes>({}); st.top<ENodes>().push_back(std::move(v1)); }
  | CommaHeadExpr Expr ","
      { auto v2 = st.pop<ENode>(); st.top<ENodes>().push_back(std::move(v2)); }
  ;

CommaEnumVariant
  : %empty
      { st.push(Variants{}); }
  | EnumVariant
      { auto v1 = st.pop<EnumVariant>(); st.put<Variants>({}); st.top<Variants>().push_back(std::move(v1)); }
  | CommaHeadEnumVariant
      { }
  | CommaHeadEnumVariant EnumVariant
      { auto v2 = st.pop<EnumVariant>(); st.top<Variants>().push_back(std::move(v2)); }
  ;

CommaHeadEnumVariant
  : EnumVariant ","
      { auto v1 = st.pop<EnumVariant>(); st.put<Variants>({}); st.top<Variants>().push_back(std::move(v1)); }
  | CommaHeadEnumVariant EnumVariant ","
      { auto v2 = st.pop<EnumVariant>(); st.top<Variants>().push_back(std::move(v2)); }
  ;

CommaStructField
  : %empty
      { st.push(FieldList{}); }
  | StructField
      { auto v1 = st.pop<FieldPair>(); st.put<FieldList>({}); st.top<FieldList>().push_back(std::move(v1)); }
  | CommaHeadStructField
      { }
  | CommaHeadStructField StructField
      { auto v2 = st.pop<FieldPair>(); st.top<FieldList>().push_back(std::move(v2)); }
  ;

CommaHeadStructField
  : StructField ","
      { auto v1 = st.pop<FieldPair>(); st.put<FieldList>({}); st.top<FieldList>().push_back(std::move(v1)); }
  | CommaHeadStructField StructField ","
      { auto v2 = st.pop<FieldPair>(); st.top<FieldList>().push_back(std::move(v2)); }
  ;

CommaParam
  : %empty
      { st.push(Params{}); }
  | Param
      { auto v1 = st.pop<FunctionParameter>(); st.put<Params>({}); st.top<Params>().push_back(std::move(v1)); }
  | CommaHeadParam
      { }
  | CommaHeadParam Param
      { auto v2 = st.pop<FunctionParameter>(); st.top<Params>().push_back(std::move(v2)); }
  ;

CommaHeadParam
  : Param ","
      { auto v1 = st.pop<FunctionParameter>(); st.put<Params>({}); st.top<Params>().push_back(std::move(v1)); }
  | CommaHeadParam Param ","
      { auto v2 = st.pop<FunctionParameter>(); st.top<Params>().push_back(std::move(v2)); }
  ;

CommaGenericParam
  : %empty
      { st.push(Generics{}); }
  | GenericParam
      { auto v1 = st.pop<GenericParameter>(); st.put<Generics>({}); st.top<Generics>().push_back(std::move(v1)); }
  | CommaHeadGenericParam
      { }
  | CommaHeadGenericParam GenericParam
      { auto v2 = st.pop<GenericParameter>(); st.top<Generics>().push_back(std::move(v2)); }
  ;

CommaHeadGenericParam
  : GenericParam ","
      { auto v1 = st.pop<GenericParameter>(); st.put<Generics>({}); st.top<Generics>().push_back(std::move(v1)); }
  | CommaHeadGenericParam GenericParam ","
      { auto v2 = st.pop<GenericParameter>(); st.top<Generics>().push_back(std::move(v2)); }
  ;

CommaIdentifier
  : %empty
      { st.push(Idents{}); }
  | Identifier
      { auto v1 = st.pop<Identifier>(); st.put<Idents>({}); st.top<Idents>().push_back(std::move(v1)); }
  | CommaHeadIdentifier
      { }
  | CommaHeadIdentifier Identifier
      { auto v2 = st.pop<Identifier>(); st.top<Idents>().push_back(std::move(v2)); }
  ;

CommaHeadIdentifier
  : Identifier ","
      { auto v1 = st.pop<Identifier>(); st.put<Idents>({}); st.top<Idents>().push_back(std::move(v1)); }
  | CommaHeadIdentifier Identifier ","
      { auto v2 = st.pop<Identifier>(); st.top<Idents>().push_back(std::move(v2)); }
  ;

CommaFieldInit
  : %empty
      { st.push(FieldInits{}); }
  | FieldInit
      { auto v1 = st.pop<FieldInit>(); st.put<FieldInits>({}); st.top<FieldInits>().push_back(std::move(v1)); }
  | CommaHeadFieldInit
      { }
  | CommaHeadFieldInit FieldInit
      { auto v2 = st.pop<FieldInit>(); st.top<FieldInits>().push_back(std::move(v2)); }
  ;

CommaHeadFieldInit
  : FieldInit ","
      { auto v1 = st.pop<FieldInit>(); st.put<FieldInits>({}); st.top<FieldInits>().push_back(std::move(v1)); }
  | CommaHeadFieldInit FieldInit ","
      { auto v2 = st.pop<FieldInit>(); st.top<FieldInits>().push_back(std::move(v2)); }
  ;

CommaMatchArm
  : %empty
      { st.push(Arms{}); }
  | MatchArm
      { auto v1 = st.pop<std::optional<MatchArm>>(); st.put<Arms>({}); st.top<Arms>().push_back(std::move(*v1)); }
  | CommaHeadMatchArm
      { }
  | CommaHeadMatchArm MatchArm
      { auto v2 = st.pop<std::optional<MatchArm>>(); st.top<Arms>().push_back(std::move(*v2)); }
  ;

CommaHeadMatchArm
  : MatchArm ","
      { auto v1 = st.pop<std::optional<MatchArm>>(); st.put<Arms>({}); st.top<Arms>().push_back(std::move(*v1)); }
  | CommaHeadMatchArm MatchArm ","
      { auto v2 = st.pop<std::optional<MatchArm>>(); st.top<Arms>().push_back(std::move(*v2)); }
  ;

CommaGenericArg
  : %empty
      { st.push(Types{}); }
  | GenericArg
      { auto v1 = st.pop<UncheckedType>(); st.put<Types>({}); st.top<Types>().push_back(std::move(v1)); }
  | CommaHeadGenericArg
      { }
  | CommaHeadGenericArg GenericArg
      { auto v2 = st.pop<UncheckedType>(); st.top<Types>().push_back(std::move(v2)); }
  ;

CommaHeadGenericArg
  : GenericArg ","
      { auto v1 = st.pop<UncheckedType>(); st.put<Types>({}); st.top<Types>().push_back(std::move(v1)); }
  | CommaHeadGenericArg GenericArg ","
      { auto v2 = st.pop<UncheckedType>(); st.top<Types>().push_back(std::move(v2)); }
  ;

CommaTypeExpr
  : %empty
      { st.push(Types{}); }
  | TypeExpr
      { auto v1 = st.pop<UncheckedType>(); st.put<Types>({}); st.top<Types>().push_back(std::move(v1)); }
  | CommaHeadTypeExpr
      { }
  | CommaHeadTypeExpr TypeExpr
      { auto v2 = st.pop<UncheckedType>(); st.top<Types>().push_back(std::move(v2)); }
  ;

CommaHeadTypeExpr
  : TypeExpr ","
      { auto v1 = st.pop<UncheckedType>(); st.put<Types>({}); st.top<Types>().push_back(std::move(v1)); }
  | CommaHeadTypeExpr TypeExpr ","
      { auto v2 = st.pop<UncheckedType>(); st.top<Types>().push_back(std::move(v2)); }
  ;

PlusTypeExpr
  : %empty
      { st.push(Types{}); }
  | TypeExpr
      { auto v1 = st.pop<UncheckedType>(); st.put<Types>({}); st.top<Types>().push_back(std::move(v1)); }
  | PlusHeadTypeExpr
      { }
  | PlusHeadTypeExpr TypeExpr
      { auto v2 = st.pop<UncheckedType>(); st.top<Types>().push_back(std::move(v2)); }
  ;

PlusHeadTypeExpr
  : TypeExpr "+"
      { auto v1 = st.pop<UncheckedType>(); st.put<Types>({}); st.top<Types>().push_back(std::move(v1)); }
  | PlusHeadTypeExpr TypeExpr "+"
      { auto v2 = st.pop<UncheckedType>(); st.top<Types>().push_back(std::move(v2)); }
  ;

CallArgs
  : CommaExpr
      { }
  ;

ExprList
  : CommaExpr
      { }
  ;

EnumVariants
  : CommaEnumVariant
      { }
  ;

StructFields
  : CommaStructField
      { }
  ;

Params
  : CommaParam
      { }
  ;

GenericParams
  : CommaGenericParam
      { }
  ;

IdentList
  : CommaIdentifier
      { }
  ;

FieldInits
  : CommaFieldInit
      { }
  ;

MatchArms
  : CommaMatchArm
      { }
  ;

GenericArgs
  : CommaGenericArg
      { }
  ;

TypeList
  : CommaTypeExpr
      { }
  ;

Bounds
  : PlusTypeExpr
      { }
  ;

UsePathHead
  : Identifier "::"
      { auto v1 = st.pop<Identifier>(); st.put<Idents>({}); st.top<Idents>().push_back(v1); }
  | UsePathHead Identifier "::"
      { auto v2 = st.pop<Identifier>(); st.top<Idents>().push_back(v2); }
  ;

PathHead
  : PathSegment "::"
      { auto v1 = st.pop<UncheckedType>(); st.put<Types>({}); st.top<Types>().push_back(std::move(v1)); }
  | PathHead PathSegment "::"
      { auto v2 = st.pop<UncheckedType>(); st.top<Types>().push_back(std::move(v2)); }
  ;

// ---- modules, items and declarations --------------------------------------------------

Module
  : %empty
      { st.module({}, {}, Location{st.file_id, 0, 0}); }
  | ModuleItems
      { auto v1 = st.pop<Items>(); st.module(std::move(v1), {}, st.loc(@1)); }
  | Comments
      { auto v1 = st.pop<Comments>(); st.module({}, std::move(v1), st.loc(Span{@1.begin, @1.begin})); }
  | ModuleItems Comments
      { auto v2 = st.pop<Comments>(); auto v1 = st.pop<Items>(); st.module(std::move(v1), std::move(v2), st.loc(@1)); }
  ;

ModuleItems
  : ModuleItem
      { auto v1 = st.pop<ModuleItemNode>(); st.put<Items>({}); st.top<Items>().push_back(std::move(v1)); }
  | ModuleItems ModuleItem
      { auto v2 = st.pop<ModuleItemNode>(); st.top<Items>().push_back(std::move(v2)); }
  ;

ModuleItem
  : InlineModule
      { auto v1 = st.pop<ModuleNode>(); st.put<ModuleItemNode>(ModuleItemNode{Box<ModuleNode>(std::move(v1))}); }
  | ModDecl
      { auto v1 = st.pop<ModuleDeclaration>(); st.put<ModuleItemNode>(ModuleItemNode{std::move(v1)}); }
  | Definition
      { auto v1 = st.pop<DefinitionNode>(); st.put<ModuleItemNode>(ModuleItemNode{st.add_def(std::move(v1))}); }
  ;

ModDecl
  : Visibility MOD Identifier ";"
      { auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<ModuleDeclaration>(ModuleDeclaration{v3, v1, st.loc(@$), {}}); }
  | Comments Visibility MOD Identifier ";"
      { auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<ModuleDeclaration>(ModuleDeclaration{v4, v2, st.loc(@$), std::move(v1)}); }
  ;

InlineModule
  : Visibility MOD Identifier "{" "}"
      { auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<ModuleNode>(st.inline_module({}, std::move(v1), std::move(v3), {}, {}, @$)); }
  | Visibility MOD Identifier "{" Comments "}"
      { auto v5 = st.pop<Comments>(); auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<ModuleNode>(st.inline_module({}, std::move(v1), std::move(v3), {}, std::move(v5), @$)); }
  | Visibility MOD Identifier "{" ModuleItems "}"
      { auto v5 = st.pop<Items>(); auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<ModuleNode>(st.inline_module({}, std::move(v1), std::move(v3), std::move(v5), {}, @$)); }
  | Visibility MOD Identifier "{" ModuleItems Comments "}"
      { auto v6 = st.pop<Comments>(); auto v5 = st.pop<Items>(); auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<ModuleNode>(st.inline_module({}, std::move(v1), std::move(v3), std::move(v5), std::move(v6), @$)); }
  | Comments Visibility MOD Identifier "{" "}"
      { auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<ModuleNode>(st.inline_module(std::move(v1), std::move(v2), std::move(v4), {}, {}, @$)); }
  | Comments Visibility MOD Identifier "{" Comments "}"
      { auto v6 = st.pop<Comments>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<ModuleNode>(st.inline_module(std::move(v1), std::move(v2), std::move(v4), {}, std::move(v6), @$)); }
  | Comments Visibility MOD Identifier "{" ModuleItems "}"
      { auto v6 = st.pop<Items>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<ModuleNode>(st.inline_module(std::move(v1), std::move(v2), std::move(v4), std::move(v6), {}, @$)); }
  | Comments Visibility MOD Identifier "{" ModuleItems Comments "}"
      { auto v7 = st.pop<Comments>(); auto v6 = st.pop<Items>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<ModuleNode>(st.inline_module(std::move(v1), std::move(v2), std::move(v4), std::move(v6), std::move(v7), @$)); }
  ;

Definition
  : Function
      { auto v1 = st.pop<FunctionNode>(); DefinitionNode yy_lhs{}; if (!st.check_free_function(v1)) YYABORT; yy_lhs = DefinitionNode{std::move(v1)}; st.push(std::move(yy_lhs)); }
  | StructDef
      { auto v1 = st.pop<StructNode>(); st.put<DefinitionNode>(DefinitionNode{std::move(v1)}); }
  | EnumDef
      { auto v1 = st.pop<EnumNode>(); st.put<DefinitionNode>(DefinitionNode{std::move(v1)}); }
  | TraitDef
      { auto v1 = st.pop<TraitNode>(); st.put<DefinitionNode>(DefinitionNode{std::move(v1)}); }
  | ImplDef
      { auto v1 = st.pop<ImplNode>(); st.put<DefinitionNode>(DefinitionNode{std::move(v1)}); }
  | TraitImplDef
      { auto v1 = st.pop<TraitImplNode>(); st.put<DefinitionNode>(DefinitionNode{std::move(v1)}); }
  | TypeAlias
      { }
  | ConstDef
      { }
  | UseDecl
      { auto v1 = st.pop<UseNode>(); st.put<DefinitionNode>(DefinitionNode{std::move(v1)}); }
  ;

UseDecl
  : Visibility USE UsePath ";"
      { auto v3 = st.pop<UsePath>(); auto v1 = st.pop<Visibility>(); st.put<UseNode>(st.use_decl({}, std::move(v1), std::move(v3), @$)); }
  | Comments Visibility USE UsePath ";"
      { auto v4 = st.pop<UsePath>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<UseNode>(st.use_decl(std::move(v1), std::move(v2), std::move(v4), @$)); }
  ;

UsePath
  : UseRoot "::" UseLeaf
      { auto v3 = st.pop<OptIdent>(); auto v1 = st.pop<Identifier>(); st.put<UsePath>(UsePath{v1, {}, v3}); }
  | UseRoot "::" UsePathHead UseLeaf
      { auto v4 = st.pop<OptIdent>(); auto v3 = st.pop<Idents>(); auto v1 = st.pop<Identifier>(); st.put<UsePath>(UsePath{v1, std::move(v3), v4}); }
  ;

UseRoot
  : SELF
      { st.put<Identifier>(st.fixed(predeclared::SELF_VALUE, @1)); }
  | SUPER
      { st.put<Identifier>(st.fixed(predeclared::SUPER, @1)); }
  | CRATE
      { st.put<Identifier>(st.fixed(predeclared::CRATE, @1)); }
  | Identifier
      { }
  ;

UseLeaf
  : Identifier
      { auto v1 = st.pop<Identifier>(); st.put<OptIdent>(v1); }
  | "*"
      { st.put<OptIdent>(std::nullopt); }
  ;

Visibility
  : PUB
      { st.put<Visibility>(Visibility::Public); }
  | %empty
      { st.put<Visibility>(Visibility::Private); }
  ;

Attribute
  : "#" "[" Identifier AttributeArgs "]"
      { auto v4 = st.pop<Idents>(); auto v3 = st.pop<Identifier>(); st.put<AttrNode>(AttrNode{v3, std::move(v4), st.loc(@$)}); }
  ;

AttributeArgs
  : "(" IdentList ")"
      { }
  | %empty
      { st.push(Idents{}); }
  ;

Attributes
  : Attribute
      { auto v1 = st.pop<AttrNode>(); st.put<Attrs>({}); st.top<Attrs>().push_back(std::move(v1)); }
  | Attributes Attribute
      { auto v2 = st.pop<AttrNode>(); st.top<Attrs>().push_back(std::move(v2)); }
  ;

Comment
  : LineComment
      { st.put<Comment>(ParseState::comment(CommentKind::Line, st.tok_text(@1), st.loc(@1))); }
  | BlockComment
      { st.put<Comment>(ParseState::comment(CommentKind::Block, st.tok_text(@1), st.loc(@1))); }
  ;

Comments
  : Comment
      { auto v1 = st.pop<Comment>(); st.put<Comments>({}); st.top<Comments>().push_back(std::move(v1)); }
  | Comments Comment
      { auto v2 = st.pop<Comment>(); st.top<Comments>().push_back(std::move(v2)); }
  ;

ConstDef
  : Visibility CONST Identifier ":" PrimitiveType "=" Expr ";"
      { auto v7 = st.pop<ENode>(); auto v5 = st.pop<UncheckedType>(); auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<DefinitionNode>(st.const_def({}, std::move(v1), std::move(v3), std::move(v5), std::move(v7), @$)); }
  | Comments Visibility CONST Identifier ":" PrimitiveType "=" Expr ";"
      { auto v8 = st.pop<ENode>(); auto v6 = st.pop<UncheckedType>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<DefinitionNode>(st.const_def(std::move(v1), std::move(v2), std::move(v4), std::move(v6), std::move(v8), @$)); }
  ;

TypeAlias
  : Visibility TYPE Identifier "=" TypeExpr ";"
      { auto v5 = st.pop<UncheckedType>(); auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<DefinitionNode>(st.type_alias({}, std::move(v1), std::move(v3), std::move(v5), @$)); }
  | Comments Visibility TYPE Identifier "=" TypeExpr ";"
      { auto v6 = st.pop<UncheckedType>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<DefinitionNode>(st.type_alias(std::move(v1), std::move(v2), std::move(v4), std::move(v6), @$)); }
  ;

StructDef
  : Visibility STRUCT Identifier Generics "{" StructFields "}"
      { auto v6 = st.pop<FieldList>(); auto v4 = st.pop<Generics>(); auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<StructNode>(st.struct_def({}, {}, std::move(v1), std::move(v3), std::move(v4), std::move(v6), @$)); }
  | Attributes Visibility STRUCT Identifier Generics "{" StructFields "}"
      { auto v7 = st.pop<FieldList>(); auto v5 = st.pop<Generics>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Attrs>(); st.put<StructNode>(st.struct_def({}, std::move(v1), std::move(v2), std::move(v4), std::move(v5), std::move(v7), @$)); }
  | Comments Visibility STRUCT Identifier Generics "{" StructFields "}"
      { auto v7 = st.pop<FieldList>(); auto v5 = st.pop<Generics>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<StructNode>(st.struct_def(std::move(v1), {}, std::move(v2), std::move(v4), std::move(v5), std::move(v7), @$)); }
  | Comments Attributes Visibility STRUCT Identifier Generics "{" StructFields "}"
      { auto v8 = st.pop<FieldList>(); auto v6 = st.pop<Generics>(); auto v5 = st.pop<Identifier>(); auto v3 = st.pop<Visibility>(); auto v2 = st.pop<Attrs>(); auto v1 = st.pop<Comments>(); st.put<StructNode>(st.struct_def(std::move(v1), std::move(v2), std::move(v3), std::move(v5), std::move(v6), std::move(v8), @$)); }
  ;

StructField
  : Visibility Identifier ":" TypeExpr
      { auto v4 = st.pop<UncheckedType>(); auto v2 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<FieldPair>(st.struct_field({}, {}, std::move(v1), std::move(v2), std::move(v4), @$)); }
  | Attributes Visibility Identifier ":" TypeExpr
      { auto v5 = st.pop<UncheckedType>(); auto v3 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Attrs>(); st.put<FieldPair>(st.struct_field({}, std::move(v1), std::move(v2), std::move(v3), std::move(v5), @$)); }
  | Comments Visibility Identifier ":" TypeExpr
      { auto v5 = st.pop<UncheckedType>(); auto v3 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<FieldPair>(st.struct_field(std::move(v1), {}, std::move(v2), std::move(v3), std::move(v5), @$)); }
  | Comments Attributes Visibility Identifier ":" TypeExpr
      { auto v6 = st.pop<UncheckedType>(); auto v4 = st.pop<Identifier>(); auto v3 = st.pop<Visibility>(); auto v2 = st.pop<Attrs>(); auto v1 = st.pop<Comments>(); st.put<FieldPair>(st.struct_field(std::move(v1), std::move(v2), std::move(v3), std::move(v4), std::move(v6), @$)); }
  ;

EnumDef
  : Visibility ENUM Identifier Generics "{" EnumVariants "}"
      { auto v6 = st.pop<Variants>(); auto v4 = st.pop<Generics>(); auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<EnumNode>(st.enum_def({}, std::move(v1), std::move(v3), std::move(v4), std::move(v6), @$)); }
  | Comments Visibility ENUM Identifier Generics "{" EnumVariants "}"
      { auto v7 = st.pop<Variants>(); auto v5 = st.pop<Generics>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<EnumNode>(st.enum_def(std::move(v1), std::move(v2), std::move(v4), std::move(v5), std::move(v7), @$)); }
  ;

EnumVariant
  : Identifier
      { auto v1 = st.pop<Identifier>(); st.put<EnumVariant>(EnumVariant{EnumVariant::Basic{v1}}); }
  | Identifier "(" TypeList ")"
      { auto v3 = st.pop<Types>(); auto v1 = st.pop<Identifier>(); st.put<EnumVariant>(EnumVariant{EnumVariant::Tuple{v1, std::move(v3)}}); }
  | Identifier "{" StructFields "}"
      { auto v3 = st.pop<FieldList>(); auto v1 = st.pop<Identifier>(); st.put<EnumVariant>(EnumVariant{EnumVariant::Struct{v1, ParseState::map_of(std::move(v3))}}); }
  ;

// ---- functions -------------------------------------------------------------------------

Function
  : Visibility Qualifier FN FunctionName Generics "(" Params ")" Block
      { auto v9 = st.pop<BlockExprNode>(); auto v7 = st.pop<Params>(); auto v5 = st.pop<Generics>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Qualifier>(); auto v1 = st.pop<Visibility>(); st.put<FunctionNode>(st.function({}, {}, std::move(v1), std::move(v2), std::move(v4), std::move(v5), std::move(v7), std::nullopt, std::move(v9), @$)); }
  | Visibility Qualifier FN FunctionName Generics "(" Params ")" ReturnType Block
      { auto v10 = st.pop<BlockExprNode>(); auto v9 = st.pop<UncheckedType>(); auto v7 = st.pop<Params>(); auto v5 = st.pop<Generics>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Qualifier>(); auto v1 = st.pop<Visibility>(); st.put<FunctionNode>(st.function({}, {}, std::move(v1), std::move(v2), std::move(v4), std::move(v5), std::move(v7), std::move(v9), std::move(v10), @$)); }
  | Attributes Visibility Qualifier FN FunctionName Generics "(" Params ")" Block
      { auto v10 = st.pop<BlockExprNode>(); auto v8 = st.pop<Params>(); auto v6 = st.pop<Generics>(); auto v5 = st.pop<Identifier>(); auto v3 = st.pop<Qualifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Attrs>(); st.put<FunctionNode>(st.function({}, std::move(v1), std::move(v2), std::move(v3), std::move(v5), std::move(v6), std::move(v8), std::nullopt, std::move(v10), @$)); }
  | Attributes Visibility Qualifier FN FunctionName Generics "(" Params ")" ReturnType Block
      { auto v11 = st.pop<BlockExprNode>(); auto v10 = st.pop<UncheckedType>(); auto v8 = st.pop<Params>(); auto v6 = st.pop<Generics>(); auto v5 = st.pop<Identifier>(); auto v3 = st.pop<Qualifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Attrs>(); st.put<FunctionNode>(st.function({}, std::move(v1), std::move(v2), std::move(v3), std::move(v5), std::move(v6), std::move(v8), std::move(v10), std::move(v11), @$)); }
  | Comments Visibility Qualifier FN FunctionName Generics "(" Params ")" Block
      { auto v10 = st.pop<BlockExprNode>(); auto v8 = st.pop<Params>(); auto v6 = st.pop<Generics>(); auto v5 = st.pop<Identifier>(); auto v3 = st.pop<Qualifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<FunctionNode>(st.function(std::move(v1), {}, std::move(v2), std::move(v3), std::move(v5), std::move(v6), std::move(v8), std::nullopt, std::move(v10), @$)); }
  | Comments Visibility Qualifier FN FunctionName Generics "(" Params ")" ReturnType Block
      { auto v11 = st.pop<BlockExprNode>(); auto v10 = st.pop<UncheckedType>(); auto v8 = st.pop<Params>(); auto v6 = st.pop<Generics>(); auto v5 = st.pop<Identifier>(); auto v3 = st.pop<Qualifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<FunctionNode>(st.function(std::move(v1), {}, std::move(v2), std::move(v3), std::move(v5), std::move(v6), std::move(v8), std::move(v10), std::move(v11), @$)); }
  | Comments Attributes Visibility Qualifier FN FunctionName Generics "(" Params ")" Block
      { auto v11 = st.pop<BlockExprNode>(); auto v9 = st.pop<Params>(); auto v7 = st.pop<Generics>(); auto v6 = st.pop<Identifier>(); auto v4 = st.pop<Qualifier>(); auto v3 = st.pop<Visibility>(); auto v2 = st.pop<Attrs>(); auto v1 = st.pop<Comments>(); st.put<FunctionNode>(st.function(std::move(v1), std::move(v2), std::move(v3), std::move(v4), std::move(v6), std::move(v7), std::move(v9), std::nullopt, std::move(v11), @$)); }
  | Comments Attributes Visibility Qualifier FN FunctionName Generics "(" Params ")" ReturnType Block
      { auto v12 = st.pop<BlockExprNode>(); auto v11 = st.pop<UncheckedType>(); auto v9 = st.pop<Params>(); auto v7 = st.pop<Generics>(); auto v6 = st.pop<Identifier>(); auto v4 = st.pop<Qualifier>(); auto v3 = st.pop<Visibility>(); auto v2 = st.pop<Attrs>(); auto v1 = st.pop<Comments>(); st.put<FunctionNode>(st.function(std::move(v1), std::move(v2), std::move(v3), std::move(v4), std::move(v6), std::move(v7), std::move(v9), std::move(v11), std::move(v12), @$)); }
  | Visibility Qualifier FN FunctionName Generics "(" Params ")" ";"
      { auto v7 = st.pop<Params>(); auto v5 = st.pop<Generics>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Qualifier>(); auto v1 = st.pop<Visibility>(); st.put<FunctionNode>(st.function({}, {}, std::move(v1), std::move(v2), std::move(v4), std::move(v5), std::move(v7), std::nullopt, std::nullopt, @$)); }
  | Visibility Qualifier FN FunctionName Generics "(" Params ")" ReturnType ";"
      { auto v9 = st.pop<UncheckedType>(); auto v7 = st.pop<Params>(); auto v5 = st.pop<Generics>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Qualifier>(); auto v1 = st.pop<Visibility>(); st.put<FunctionNode>(st.function({}, {}, std::move(v1), std::move(v2), std::move(v4), std::move(v5), std::move(v7), std::move(v9), std::nullopt, @$)); }
  | Attributes Visibility Qualifier FN FunctionName Generics "(" Params ")" ";"
      { auto v8 = st.pop<Params>(); auto v6 = st.pop<Generics>(); auto v5 = st.pop<Identifier>(); auto v3 = st.pop<Qualifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Attrs>(); st.put<FunctionNode>(st.function({}, std::move(v1), std::move(v2), std::move(v3), std::move(v5), std::move(v6), std::move(v8), std::nullopt, std::nullopt, @$)); }
  | Attributes Visibility Qualifier FN FunctionName Generics "(" Params ")" ReturnType ";"
      { auto v10 = st.pop<UncheckedType>(); auto v8 = st.pop<Params>(); auto v6 = st.pop<Generics>(); auto v5 = st.pop<Identifier>(); auto v3 = st.pop<Qualifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Attrs>(); st.put<FunctionNode>(st.function({}, std::move(v1), std::move(v2), std::move(v3), std::move(v5), std::move(v6), std::move(v8), std::move(v10), std::nullopt, @$)); }
  | Comments Visibility Qualifier FN FunctionName Generics "(" Params ")" ";"
      { auto v8 = st.pop<Params>(); auto v6 = st.pop<Generics>(); auto v5 = st.pop<Identifier>(); auto v3 = st.pop<Qualifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<FunctionNode>(st.function(std::move(v1), {}, std::move(v2), std::move(v3), std::move(v5), std::move(v6), std::move(v8), std::nullopt, std::nullopt, @$)); }
  | Comments Visibility Qualifier FN FunctionName Generics "(" Params ")" ReturnType ";"
      { auto v10 = st.pop<UncheckedType>(); auto v8 = st.pop<Params>(); auto v6 = st.pop<Generics>(); auto v5 = st.pop<Identifier>(); auto v3 = st.pop<Qualifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<FunctionNode>(st.function(std::move(v1), {}, std::move(v2), std::move(v3), std::move(v5), std::move(v6), std::move(v8), std::move(v10), std::nullopt, @$)); }
  | Comments Attributes Visibility Qualifier FN FunctionName Generics "(" Params ")" ";"
      { auto v9 = st.pop<Params>(); auto v7 = st.pop<Generics>(); auto v6 = st.pop<Identifier>(); auto v4 = st.pop<Qualifier>(); auto v3 = st.pop<Visibility>(); auto v2 = st.pop<Attrs>(); auto v1 = st.pop<Comments>(); st.put<FunctionNode>(st.function(std::move(v1), std::move(v2), std::move(v3), std::move(v4), std::move(v6), std::move(v7), std::move(v9), std::nullopt, std::nullopt, @$)); }
  | Comments Attributes Visibility Qualifier FN FunctionName Generics "(" Params ")" ReturnType ";"
      { auto v11 = st.pop<UncheckedType>(); auto v9 = st.pop<Params>(); auto v7 = st.pop<Generics>(); auto v6 = st.pop<Identifier>(); auto v4 = st.pop<Qualifier>(); auto v3 = st.pop<Visibility>(); auto v2 = st.pop<Attrs>(); auto v1 = st.pop<Comments>(); st.put<FunctionNode>(st.function(std::move(v1), std::move(v2), std::move(v3), std::move(v4), std::move(v6), std::move(v7), std::move(v9), std::move(v11), std::nullopt, @$)); }
  ;

Functions
  : Function
      { auto v1 = st.pop<FunctionNode>(); st.put<Functions>({}); st.top<Functions>().push_back(std::move(v1)); }
  | Functions Function
      { auto v2 = st.pop<FunctionNode>(); st.top<Functions>().push_back(std::move(v2)); }
  ;

Qualifier
  : CONST EXTERN
      { st.put<Qualifier>(Qualifier{true, true, st.loc(@$)}); }
  | CONST
      { st.put<Qualifier>(Qualifier{false, true, st.loc(@$)}); }
  | EXTERN
      { st.put<Qualifier>(Qualifier{true, false, st.loc(@$)}); }
  | %empty
      { st.put<Qualifier>(Qualifier{false, false, st.loc(@$)}); }
  ;

FunctionName
  : Identifier
      { }
  | NEW
      { st.put<Identifier>(st.fixed(predeclared::NEW, @1)); }
  ;

Generics
  : "<" GenericParams ">"
      { }
  | %empty
      { st.push(Generics{}); }
  ;

GenericParam
  : Identifier GenericBounds
      { auto v2 = st.pop<Types>(); auto v1 = st.pop<Identifier>(); st.put<GenericParameter>(GenericParameter{v1, std::move(v2)}); }
  ;

GenericBounds
  : ":" Bounds
      { }
  | %empty
      { st.push(Types{}); }
  ;

Param
  : Mutability ParamName ":" TypeExpr
      { auto v4 = st.pop<UncheckedType>(); auto v2 = st.pop<Identifier>(); auto v1 = st.pop<TypeQualifier>(); st.put<FunctionParameter>(st.param(v1, v2, std::move(v4), @$)); }
  | Mutability ParamName ":" "<" Path ">"
      { auto v5 = st.pop<PathNode>(); auto v2 = st.pop<Identifier>(); auto v1 = st.pop<TypeQualifier>(); st.put<FunctionParameter>(st.param(v1, v2, ParseState::path_type(std::move(v5)), @$)); }
  | Mutability SELF
      { auto v1 = st.pop<TypeQualifier>(); st.put<FunctionParameter>(st.param(v1, st.fixed(predeclared::SELF_VALUE, @$),
                      st.basic(predeclared::SELF_TYPE, @$), @$)); }
  ;

ParamName
  : Identifier
      { }
  | SELF
      { st.put<Identifier>(st.fixed(predeclared::SELF_VALUE, @1)); }
  ;

Mutability
  : MUT
      { st.put<TypeQualifier>(TypeQualifier{true, st.loc(@$)}); }
  | %empty
      { st.put<TypeQualifier>(TypeQualifier{false, st.loc(@$)}); }
  ;

ReturnType
  : "->" TypeExpr
      { }
  | "->" "<" Path ">"
      { auto v3 = st.pop<PathNode>(); st.put<UncheckedType>(ParseState::path_type(std::move(v3))); }
  ;

// ---- traits, impls and associated types --------------------------------------------------

AssocTypeDecl
  : Visibility TYPE GenericParam ";"
      { auto v3 = st.pop<GenericParameter>(); auto v1 = st.pop<Visibility>(); st.put<AssocDecl>(st.assoc_decl({}, std::move(v1), std::move(v3), @$)); }
  | Comments Visibility TYPE GenericParam ";"
      { auto v4 = st.pop<GenericParameter>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<AssocDecl>(st.assoc_decl(std::move(v1), std::move(v2), std::move(v4), @$)); }
  ;

AssocTypeDecls
  : AssocTypeDecl
      { auto v1 = st.pop<AssocDecl>(); st.put<AssocDecls>({}); st.top<AssocDecls>().push_back(std::move(v1)); }
  | AssocTypeDecls AssocTypeDecl
      { auto v2 = st.pop<AssocDecl>(); st.top<AssocDecls>().push_back(std::move(v2)); }
  ;

AssocTypeDef
  : Visibility TYPE Identifier "=" TypeExpr ";"
      { auto v5 = st.pop<UncheckedType>(); auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<AssocDef>(st.assoc_def({}, std::move(v1), std::move(v3), std::move(v5), @$)); }
  | Comments Visibility TYPE Identifier "=" TypeExpr ";"
      { auto v6 = st.pop<UncheckedType>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<AssocDef>(st.assoc_def(std::move(v1), std::move(v2), std::move(v4), std::move(v6), @$)); }
  | Visibility TYPE Identifier "=" "<" Path ">" ";"
      { auto v6 = st.pop<PathNode>(); auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<AssocDef>(st.assoc_def({}, std::move(v1), std::move(v3), ParseState::path_type(std::move(v6)), @$)); }
  | Comments Visibility TYPE Identifier "=" "<" Path ">" ";"
      { auto v7 = st.pop<PathNode>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<AssocDef>(st.assoc_def(std::move(v1), std::move(v2), std::move(v4), ParseState::path_type(std::move(v7)), @$)); }
  ;

AssocTypeDefs
  : AssocTypeDef
      { auto v1 = st.pop<AssocDef>(); st.put<AssocDefs>({}); st.top<AssocDefs>().push_back(std::move(v1)); }
  | AssocTypeDefs AssocTypeDef
      { auto v2 = st.pop<AssocDef>(); st.top<AssocDefs>().push_back(std::move(v2)); }
  ;

TraitDef
  : Visibility TRAIT Identifier Generics "{" "}"
      { auto v4 = st.pop<Generics>(); auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<TraitNode>(st.trait_def({}, std::move(v1), std::move(v3), std::move(v4), {}, {}, {}, @$)); }
  | Visibility TRAIT Identifier Generics "{" Comments "}"
      { auto v6 = st.pop<Comments>(); auto v4 = st.pop<Generics>(); auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<TraitNode>(st.trait_def({}, std::move(v1), std::move(v3), std::move(v4), {}, {}, std::move(v6), @$)); }
  | Visibility TRAIT Identifier Generics "{" Functions "}"
      { auto v6 = st.pop<Functions>(); auto v4 = st.pop<Generics>(); auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<TraitNode>(st.trait_def({}, std::move(v1), std::move(v3), std::move(v4), {}, std::move(v6), {}, @$)); }
  | Visibility TRAIT Identifier Generics "{" Functions Comments "}"
      { auto v7 = st.pop<Comments>(); auto v6 = st.pop<Functions>(); auto v4 = st.pop<Generics>(); auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<TraitNode>(st.trait_def({}, std::move(v1), std::move(v3), std::move(v4), {}, std::move(v6), std::move(v7), @$)); }
  | Visibility TRAIT Identifier Generics "{" AssocTypeDecls "}"
      { auto v6 = st.pop<AssocDecls>(); auto v4 = st.pop<Generics>(); auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<TraitNode>(st.trait_def({}, std::move(v1), std::move(v3), std::move(v4), std::move(v6), {}, {}, @$)); }
  | Visibility TRAIT Identifier Generics "{" AssocTypeDecls Comments "}"
      { auto v7 = st.pop<Comments>(); auto v6 = st.pop<AssocDecls>(); auto v4 = st.pop<Generics>(); auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<TraitNode>(st.trait_def({}, std::move(v1), std::move(v3), std::move(v4), std::move(v6), {}, std::move(v7), @$)); }
  | Visibility TRAIT Identifier Generics "{" AssocTypeDecls Functions "}"
      { auto v7 = st.pop<Functions>(); auto v6 = st.pop<AssocDecls>(); auto v4 = st.pop<Generics>(); auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<TraitNode>(st.trait_def({}, std::move(v1), std::move(v3), std::move(v4), std::move(v6), std::move(v7), {}, @$)); }
  | Visibility TRAIT Identifier Generics "{" AssocTypeDecls Functions Comments "}"
      { auto v8 = st.pop<Comments>(); auto v7 = st.pop<Functions>(); auto v6 = st.pop<AssocDecls>(); auto v4 = st.pop<Generics>(); auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Visibility>(); st.put<TraitNode>(st.trait_def({}, std::move(v1), std::move(v3), std::move(v4), std::move(v6), std::move(v7), std::move(v8), @$)); }
  | Comments Visibility TRAIT Identifier Generics "{" "}"
      { auto v5 = st.pop<Generics>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<TraitNode>(st.trait_def(std::move(v1), std::move(v2), std::move(v4), std::move(v5), {}, {}, {}, @$)); }
  | Comments Visibility TRAIT Identifier Generics "{" Comments "}"
      { auto v7 = st.pop<Comments>(); auto v5 = st.pop<Generics>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<TraitNode>(st.trait_def(std::move(v1), std::move(v2), std::move(v4), std::move(v5), {}, {}, std::move(v7), @$)); }
  | Comments Visibility TRAIT Identifier Generics "{" Functions "}"
      { auto v7 = st.pop<Functions>(); auto v5 = st.pop<Generics>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<TraitNode>(st.trait_def(std::move(v1), std::move(v2), std::move(v4), std::move(v5), {}, std::move(v7), {}, @$)); }
  | Comments Visibility TRAIT Identifier Generics "{" Functions Comments "}"
      { auto v8 = st.pop<Comments>(); auto v7 = st.pop<Functions>(); auto v5 = st.pop<Generics>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<TraitNode>(st.trait_def(std::move(v1), std::move(v2), std::move(v4), std::move(v5), {}, std::move(v7), std::move(v8), @$)); }
  | Comments Visibility TRAIT Identifier Generics "{" AssocTypeDecls "}"
      { auto v7 = st.pop<AssocDecls>(); auto v5 = st.pop<Generics>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<TraitNode>(st.trait_def(std::move(v1), std::move(v2), std::move(v4), std::move(v5), std::move(v7), {}, {}, @$)); }
  | Comments Visibility TRAIT Identifier Generics "{" AssocTypeDecls Comments "}"
      { auto v8 = st.pop<Comments>(); auto v7 = st.pop<AssocDecls>(); auto v5 = st.pop<Generics>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<TraitNode>(st.trait_def(std::move(v1), std::move(v2), std::move(v4), std::move(v5), std::move(v7), {}, std::move(v8), @$)); }
  | Comments Visibility TRAIT Identifier Generics "{" AssocTypeDecls Functions "}"
      { auto v8 = st.pop<Functions>(); auto v7 = st.pop<AssocDecls>(); auto v5 = st.pop<Generics>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<TraitNode>(st.trait_def(std::move(v1), std::move(v2), std::move(v4), std::move(v5), std::move(v7), std::move(v8), {}, @$)); }
  | Comments Visibility TRAIT Identifier Generics "{" AssocTypeDecls Functions Comments "}"
      { auto v9 = st.pop<Comments>(); auto v8 = st.pop<Functions>(); auto v7 = st.pop<AssocDecls>(); auto v5 = st.pop<Generics>(); auto v4 = st.pop<Identifier>(); auto v2 = st.pop<Visibility>(); auto v1 = st.pop<Comments>(); st.put<TraitNode>(st.trait_def(std::move(v1), std::move(v2), std::move(v4), std::move(v5), std::move(v7), std::move(v8), std::move(v9), @$)); }
  ;

ImplDef
  : IMPL Generics TypeExpr "{" "}"
      { auto v3 = st.pop<UncheckedType>(); auto v2 = st.pop<Generics>(); ImplNode yy_lhs{}; auto r = st.impl_def({}, std::move(v2), std::move(v3), {}, {}, {}, @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | IMPL Generics TypeExpr "{" Comments "}"
      { auto v5 = st.pop<Comments>(); auto v3 = st.pop<UncheckedType>(); auto v2 = st.pop<Generics>(); ImplNode yy_lhs{}; auto r = st.impl_def({}, std::move(v2), std::move(v3), {}, {}, std::move(v5), @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | IMPL Generics TypeExpr "{" Functions "}"
      { auto v5 = st.pop<Functions>(); auto v3 = st.pop<UncheckedType>(); auto v2 = st.pop<Generics>(); ImplNode yy_lhs{}; auto r = st.impl_def({}, std::move(v2), std::move(v3), {}, std::move(v5), {}, @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | IMPL Generics TypeExpr "{" Functions Comments "}"
      { auto v6 = st.pop<Comments>(); auto v5 = st.pop<Functions>(); auto v3 = st.pop<UncheckedType>(); auto v2 = st.pop<Generics>(); ImplNode yy_lhs{}; auto r = st.impl_def({}, std::move(v2), std::move(v3), {}, std::move(v5), std::move(v6), @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | IMPL Generics TypeExpr "{" AssocTypeDefs "}"
      { auto v5 = st.pop<AssocDefs>(); auto v3 = st.pop<UncheckedType>(); auto v2 = st.pop<Generics>(); ImplNode yy_lhs{}; auto r = st.impl_def({}, std::move(v2), std::move(v3), std::move(v5), {}, {}, @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | IMPL Generics TypeExpr "{" AssocTypeDefs Comments "}"
      { auto v6 = st.pop<Comments>(); auto v5 = st.pop<AssocDefs>(); auto v3 = st.pop<UncheckedType>(); auto v2 = st.pop<Generics>(); ImplNode yy_lhs{}; auto r = st.impl_def({}, std::move(v2), std::move(v3), std::move(v5), {}, std::move(v6), @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | IMPL Generics TypeExpr "{" AssocTypeDefs Functions "}"
      { auto v6 = st.pop<Functions>(); auto v5 = st.pop<AssocDefs>(); auto v3 = st.pop<UncheckedType>(); auto v2 = st.pop<Generics>(); ImplNode yy_lhs{}; auto r = st.impl_def({}, std::move(v2), std::move(v3), std::move(v5), std::move(v6), {}, @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | IMPL Generics TypeExpr "{" AssocTypeDefs Functions Comments "}"
      { auto v7 = st.pop<Comments>(); auto v6 = st.pop<Functions>(); auto v5 = st.pop<AssocDefs>(); auto v3 = st.pop<UncheckedType>(); auto v2 = st.pop<Generics>(); ImplNode yy_lhs{}; auto r = st.impl_def({}, std::move(v2), std::move(v3), std::move(v5), std::move(v6), std::move(v7), @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | Comments IMPL Generics TypeExpr "{" "}"
      { auto v4 = st.pop<UncheckedType>(); auto v3 = st.pop<Generics>(); auto v1 = st.pop<Comments>(); ImplNode yy_lhs{}; auto r = st.impl_def(std::move(v1), std::move(v3), std::move(v4), {}, {}, {}, @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | Comments IMPL Generics TypeExpr "{" Comments "}"
      { auto v6 = st.pop<Comments>(); auto v4 = st.pop<UncheckedType>(); auto v3 = st.pop<Generics>(); auto v1 = st.pop<Comments>(); ImplNode yy_lhs{}; auto r = st.impl_def(std::move(v1), std::move(v3), std::move(v4), {}, {}, std::move(v6), @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | Comments IMPL Generics TypeExpr "{" Functions "}"
      { auto v6 = st.pop<Functions>(); auto v4 = st.pop<UncheckedType>(); auto v3 = st.pop<Generics>(); auto v1 = st.pop<Comments>(); ImplNode yy_lhs{}; auto r = st.impl_def(std::move(v1), std::move(v3), std::move(v4), {}, std::move(v6), {}, @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | Comments IMPL Generics TypeExpr "{" Functions Comments "}"
      { auto v7 = st.pop<Comments>(); auto v6 = st.pop<Functions>(); auto v4 = st.pop<UncheckedType>(); auto v3 = st.pop<Generics>(); auto v1 = st.pop<Comments>(); ImplNode yy_lhs{}; auto r = st.impl_def(std::move(v1), std::move(v3), std::move(v4), {}, std::move(v6), std::move(v7), @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | Comments IMPL Generics TypeExpr "{" AssocTypeDefs "}"
      { auto v6 = st.pop<AssocDefs>(); auto v4 = st.pop<UncheckedType>(); auto v3 = st.pop<Generics>(); auto v1 = st.pop<Comments>(); ImplNode yy_lhs{}; auto r = st.impl_def(std::move(v1), std::move(v3), std::move(v4), std::move(v6), {}, {}, @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | Comments IMPL Generics TypeExpr "{" AssocTypeDefs Comments "}"
      { auto v7 = st.pop<Comments>(); auto v6 = st.pop<AssocDefs>(); auto v4 = st.pop<UncheckedType>(); auto v3 = st.pop<Generics>(); auto v1 = st.pop<Comments>(); ImplNode yy_lhs{}; auto r = st.impl_def(std::move(v1), std::move(v3), std::move(v4), std::move(v6), {}, std::move(v7), @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | Comments IMPL Generics TypeExpr "{" AssocTypeDefs Functions "}"
      { auto v7 = st.pop<Functions>(); auto v6 = st.pop<AssocDefs>(); auto v4 = st.pop<UncheckedType>(); auto v3 = st.pop<Generics>(); auto v1 = st.pop<Comments>(); ImplNode yy_lhs{}; auto r = st.impl_def(std::move(v1), std::move(v3), std::move(v4), std::move(v6), std::move(v7), {}, @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | Comments IMPL Generics TypeExpr "{" AssocTypeDefs Functions Comments "}"
      { auto v8 = st.pop<Comments>(); auto v7 = st.pop<Functions>(); auto v6 = st.pop<AssocDefs>(); auto v4 = st.pop<UncheckedType>(); auto v3 = st.pop<Generics>(); auto v1 = st.pop<Comments>(); ImplNode yy_lhs{}; auto r = st.impl_def(std::move(v1), std::move(v3), std::move(v4), std::move(v6), std::move(v7), std::move(v8), @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  ;

TraitImplDef
  : IMPL Generics TypeExpr FOR TypeExpr "{" "}"
      { auto v5 = st.pop<UncheckedType>(); auto v3 = st.pop<UncheckedType>(); auto v2 = st.pop<Generics>(); TraitImplNode yy_lhs{}; auto r = st.trait_impl_def({}, std::move(v2), std::move(v3), std::move(v5), {}, {}, {}, @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | IMPL Generics TypeExpr FOR TypeExpr "{" Comments "}"
      { auto v7 = st.pop<Comments>(); auto v5 = st.pop<UncheckedType>(); auto v3 = st.pop<UncheckedType>(); auto v2 = st.pop<Generics>(); TraitImplNode yy_lhs{}; auto r = st.trait_impl_def({}, std::move(v2), std::move(v3), std::move(v5), {}, {}, std::move(v7), @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | IMPL Generics TypeExpr FOR TypeExpr "{" Functions "}"
      { auto v7 = st.pop<Functions>(); auto v5 = st.pop<UncheckedType>(); auto v3 = st.pop<UncheckedType>(); auto v2 = st.pop<Generics>(); TraitImplNode yy_lhs{}; auto r = st.trait_impl_def({}, std::move(v2), std::move(v3), std::move(v5), {}, std::move(v7), {}, @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | IMPL Generics TypeExpr FOR TypeExpr "{" Functions Comments "}"
      { auto v8 = st.pop<Comments>(); auto v7 = st.pop<Functions>(); auto v5 = st.pop<UncheckedType>(); auto v3 = st.pop<UncheckedType>(); auto v2 = st.pop<Generics>(); TraitImplNode yy_lhs{}; auto r = st.trait_impl_def({}, std::move(v2), std::move(v3), std::move(v5), {}, std::move(v7), std::move(v8), @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | IMPL Generics TypeExpr FOR TypeExpr "{" AssocTypeDefs "}"
      { auto v7 = st.pop<AssocDefs>(); auto v5 = st.pop<UncheckedType>(); auto v3 = st.pop<UncheckedType>(); auto v2 = st.pop<Generics>(); TraitImplNode yy_lhs{}; auto r = st.trait_impl_def({}, std::move(v2), std::move(v3), std::move(v5), std::move(v7), {}, {}, @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | IMPL Generics TypeExpr FOR TypeExpr "{" AssocTypeDefs Comments "}"
      { auto v8 = st.pop<Comments>(); auto v7 = st.pop<AssocDefs>(); auto v5 = st.pop<UncheckedType>(); auto v3 = st.pop<UncheckedType>(); auto v2 = st.pop<Generics>(); TraitImplNode yy_lhs{}; auto r = st.trait_impl_def({}, std::move(v2), std::move(v3), std::move(v5), std::move(v7), {}, std::move(v8), @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | IMPL Generics TypeExpr FOR TypeExpr "{" AssocTypeDefs Functions "}"
      { auto v8 = st.pop<Functions>(); auto v7 = st.pop<AssocDefs>(); auto v5 = st.pop<UncheckedType>(); auto v3 = st.pop<UncheckedType>(); auto v2 = st.pop<Generics>(); TraitImplNode yy_lhs{}; auto r = st.trait_impl_def({}, std::move(v2), std::move(v3), std::move(v5), std::move(v7), std::move(v8), {}, @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | IMPL Generics TypeExpr FOR TypeExpr "{" AssocTypeDefs Functions Comments "}"
      { auto v9 = st.pop<Comments>(); auto v8 = st.pop<Functions>(); auto v7 = st.pop<AssocDefs>(); auto v5 = st.pop<UncheckedType>(); auto v3 = st.pop<UncheckedType>(); auto v2 = st.pop<Generics>(); TraitImplNode yy_lhs{}; auto r = st.trait_impl_def({}, std::move(v2), std::move(v3), std::move(v5), std::move(v7), std::move(v8), std::move(v9), @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | Comments IMPL Generics TypeExpr FOR TypeExpr "{" "}"
      { auto v6 = st.pop<UncheckedType>(); auto v4 = st.pop<UncheckedType>(); auto v3 = st.pop<Generics>(); auto v1 = st.pop<Comments>(); TraitImplNode yy_lhs{}; auto r = st.trait_impl_def(std::move(v1), std::move(v3), std::move(v4), std::move(v6), {}, {}, {}, @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | Comments IMPL Generics TypeExpr FOR TypeExpr "{" Comments "}"
      { auto v8 = st.pop<Comments>(); auto v6 = st.pop<UncheckedType>(); auto v4 = st.pop<UncheckedType>(); auto v3 = st.pop<Generics>(); auto v1 = st.pop<Comments>(); TraitImplNode yy_lhs{}; auto r = st.trait_impl_def(std::move(v1), std::move(v3), std::move(v4), std::move(v6), {}, {}, std::move(v8), @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | Comments IMPL Generics TypeExpr FOR TypeExpr "{" Functions "}"
      { auto v8 = st.pop<Functions>(); auto v6 = st.pop<UncheckedType>(); auto v4 = st.pop<UncheckedType>(); auto v3 = st.pop<Generics>(); auto v1 = st.pop<Comments>(); TraitImplNode yy_lhs{}; auto r = st.trait_impl_def(std::move(v1), std::move(v3), std::move(v4), std::move(v6), {}, std::move(v8), {}, @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | Comments IMPL Generics TypeExpr FOR TypeExpr "{" Functions Comments "}"
      { auto v9 = st.pop<Comments>(); auto v8 = st.pop<Functions>(); auto v6 = st.pop<UncheckedType>(); auto v4 = st.pop<UncheckedType>(); auto v3 = st.pop<Generics>(); auto v1 = st.pop<Comments>(); TraitImplNode yy_lhs{}; auto r = st.trait_impl_def(std::move(v1), std::move(v3), std::move(v4), std::move(v6), {}, std::move(v8), std::move(v9), @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | Comments IMPL Generics TypeExpr FOR TypeExpr "{" AssocTypeDefs "}"
      { auto v8 = st.pop<AssocDefs>(); auto v6 = st.pop<UncheckedType>(); auto v4 = st.pop<UncheckedType>(); auto v3 = st.pop<Generics>(); auto v1 = st.pop<Comments>(); TraitImplNode yy_lhs{}; auto r = st.trait_impl_def(std::move(v1), std::move(v3), std::move(v4), std::move(v6), std::move(v8), {}, {}, @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | Comments IMPL Generics TypeExpr FOR TypeExpr "{" AssocTypeDefs Comments "}"
      { auto v9 = st.pop<Comments>(); auto v8 = st.pop<AssocDefs>(); auto v6 = st.pop<UncheckedType>(); auto v4 = st.pop<UncheckedType>(); auto v3 = st.pop<Generics>(); auto v1 = st.pop<Comments>(); TraitImplNode yy_lhs{}; auto r = st.trait_impl_def(std::move(v1), std::move(v3), std::move(v4), std::move(v6), std::move(v8), {}, std::move(v9), @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | Comments IMPL Generics TypeExpr FOR TypeExpr "{" AssocTypeDefs Functions "}"
      { auto v9 = st.pop<Functions>(); auto v8 = st.pop<AssocDefs>(); auto v6 = st.pop<UncheckedType>(); auto v4 = st.pop<UncheckedType>(); auto v3 = st.pop<Generics>(); auto v1 = st.pop<Comments>(); TraitImplNode yy_lhs{}; auto r = st.trait_impl_def(std::move(v1), std::move(v3), std::move(v4), std::move(v6), std::move(v8), std::move(v9), {}, @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  | Comments IMPL Generics TypeExpr FOR TypeExpr "{" AssocTypeDefs Functions Comments "}"
      { auto v10 = st.pop<Comments>(); auto v9 = st.pop<Functions>(); auto v8 = st.pop<AssocDefs>(); auto v6 = st.pop<UncheckedType>(); auto v4 = st.pop<UncheckedType>(); auto v3 = st.pop<Generics>(); auto v1 = st.pop<Comments>(); TraitImplNode yy_lhs{}; auto r = st.trait_impl_def(std::move(v1), std::move(v3), std::move(v4), std::move(v6), std::move(v8), std::move(v9), std::move(v10), @$); if (!r) YYABORT; yy_lhs = std::move(*r); st.push(std::move(yy_lhs)); }
  ;

// ---- types, generic arguments and paths ------------------------------------------------

TypeExpr
  : TypeName
      { }
  | ArrayType
      { }
  | TupleType
      { }
  | GenericType
      { }
  | FnType
      { }
  ;

TypeName
  : PrimitiveType
      { }
  | TYPE_SELF
      { st.put<UncheckedType>(st.basic(predeclared::SELF_TYPE, @1)); }
  | Identifier
      { auto v1 = st.pop<Identifier>(); st.put<UncheckedType>(st.basic(v1)); }
  ;

PrimitiveType
  : TYPE_FELT
      { st.put<UncheckedType>(st.basic(predeclared::FELT, @1)); }
  | TYPE_BOOL
      { st.put<UncheckedType>(st.basic(predeclared::BOOL, @1)); }
  | TYPE_U32
      { st.put<UncheckedType>(st.basic(predeclared::U32, @1)); }
  ;

ArrayType
  : "[" TypeExpr ";" U64 "]"
      { auto v2 = st.pop<UncheckedType>(); UncheckedType yy_lhs{}; if (st.tok_u64(@4) > UINT32_MAX) { st.fail_literal(@4); YYABORT; }
        yy_lhs = UncheckedType{UncheckedType::Array{Box<UncheckedType>(std::move(v2)),
                                                static_cast<std::uint32_t>(st.tok_u64(@4)), st.loc(@$)}}; st.push(std::move(yy_lhs)); }
  ;

TupleType
  : "(" TypeList ")"
      { auto v2 = st.pop<Types>(); st.put<UncheckedType>(UncheckedType{UncheckedType::Tuple{std::move(v2), st.loc(@$)}}); }
  ;

GenericType
  : Identifier "<" GenericArgs ">"
      { auto v3 = st.pop<Types>(); auto v1 = st.pop<Identifier>(); st.put<UncheckedType>(UncheckedType{UncheckedType::Generic{v1, std::move(v3), st.loc(@$)}}); }
  | "[" TypeExpr ";" Identifier "]"
      { auto v4 = st.pop<Identifier>(); auto v2 = st.pop<UncheckedType>(); UncheckedType yy_lhs{}; Types args;
        args.push_back(std::move(v2));
        args.push_back(st.basic(v4));
        yy_lhs = UncheckedType{UncheckedType::Generic{st.fixed(predeclared::ARRAY, @$),
                                                  std::move(args), st.loc(@$)}}; st.push(std::move(yy_lhs)); }
  ;

FnType
  : FN "(" TypeList ")" ReturnType
      { auto v5 = st.pop<UncheckedType>(); auto v3 = st.pop<Types>(); st.put<UncheckedType>(UncheckedType{UncheckedType::FunctionSignature{
            FunctionSignature{std::move(v3), Box<UncheckedType>(std::move(v5))}, st.loc(@$)}}); }
  | FN "(" TypeList ")"
      { auto v3 = st.pop<Types>(); st.put<UncheckedType>(UncheckedType{UncheckedType::FunctionSignature{
            FunctionSignature{std::move(v3), std::nullopt}, st.loc(@$)}}); }
  ;

GenericArg
  : ConstArg
      { }
  | TypeExpr
      { }
  ;

ConstArg
  : U64
      { st.put<UncheckedType>(UncheckedType{UncheckedType::Const{ConstValue{ConstValue::Felt{st.tok_u64(@1)}}, st.loc(@1)}}); }
  | BOOL
      { st.put<UncheckedType>(UncheckedType{UncheckedType::Const{ConstValue{ConstValue::Bool{st.tok_bool(@1)}}, st.loc(@1)}}); }
  | U32
      { st.put<UncheckedType>(UncheckedType{UncheckedType::Const{ConstValue{ConstValue::U32{st.tok_u32(@1)}}, st.loc(@1)}}); }
  ;

ExplicitGenerics
  : "#" "<" GenericArgs ">"
      { }
  | %empty
      { st.push(Types{}); }
  ;

Identifier
  : IDENT
      { st.put<Identifier>(st.ident(st.tok_text(@1), @1)); }
  ;

Path
  : ParamName
      { auto v1 = st.pop<Identifier>(); st.put<PathNode>(st.single_path(v1)); }
  | PathStart "::" PathEnd
      { auto v3 = st.pop<UncheckedType>(); auto v1 = st.pop<UncheckedType>(); st.put<PathNode>(st.path(std::move(v1), {}, std::move(v3), @$)); }
  | PathStart "::" PathHead PathEnd
      { auto v4 = st.pop<UncheckedType>(); auto v3 = st.pop<Types>(); auto v1 = st.pop<UncheckedType>(); st.put<PathNode>(st.path(std::move(v1), std::move(v3), std::move(v4), @$)); }
  ;

PathStart
  : TypeName
      { }
  | "<" ArrayType ">"
      { }
  | "<" GenericType ">"
      { }
  | "<" TypeExpr AS TypeExpr ">"
      { auto v4 = st.pop<UncheckedType>(); auto v2 = st.pop<UncheckedType>(); st.put<UncheckedType>(UncheckedType{UncheckedType::TraitCast{Box<UncheckedType>(std::move(v2)),
                                                    Box<UncheckedType>(std::move(v4)),
                                                    st.loc(@$)}}); }
  ;

PathSegment
  : TypeName
      { }
  | "<" GenericType ">"
      { }
  ;

PathEnd
  : TypeName
      { }
  | NEW
      { st.put<UncheckedType>(st.basic(predeclared::NEW, @1)); }
  | "<" GenericType ">"
      { }
  ;

// ---- blocks and statements ---------------------------------------------------------------

Block
  : "{" "}"
      { st.put<BlockExprNode>(st.block({}, {}, std::nullopt, @$)); }
  | "{" Expr "}"
      { auto v2 = st.pop<ENode>(); st.put<BlockExprNode>(st.block({}, {}, std::move(v2), @$)); }
  | "{" Comments "}"
      { auto v2 = st.pop<Comments>(); st.put<BlockExprNode>(st.block({}, std::move(v2), std::nullopt, @$)); }
  | "{" Comments Expr "}"
      { auto v3 = st.pop<ENode>(); auto v2 = st.pop<Comments>(); st.put<BlockExprNode>(st.block({}, std::move(v2), std::move(v3), @$)); }
  | "{" Stmts "}"
      { auto v2 = st.pop<Stmts>(); st.put<BlockExprNode>(st.block(std::move(v2), {}, std::nullopt, @$)); }
  | "{" Stmts Expr "}"
      { auto v3 = st.pop<ENode>(); auto v2 = st.pop<Stmts>(); st.put<BlockExprNode>(st.block(std::move(v2), {}, std::move(v3), @$)); }
  | "{" Stmts Comments "}"
      { auto v3 = st.pop<Comments>(); auto v2 = st.pop<Stmts>(); st.put<BlockExprNode>(st.block(std::move(v2), std::move(v3), std::nullopt, @$)); }
  | "{" Stmts Comments Expr "}"
      { auto v4 = st.pop<ENode>(); auto v3 = st.pop<Comments>(); auto v2 = st.pop<Stmts>(); st.put<BlockExprNode>(st.block(std::move(v2), std::move(v3), std::move(v4), @$)); }
  ;

Stmts
  : Stmt
      { auto v1 = st.pop<StmtNode>(); st.put<Stmts>({}); st.top<Stmts>().push_back(std::move(v1)); }
  | Stmts Stmt
      { auto v2 = st.pop<StmtNode>(); st.top<Stmts>().push_back(std::move(v2)); }
  ;

Stmt
  : LetStmt
      { }
  | AssignStmt
      { }
  | ReturnStmt
      { }
  | WhileStmt
      { }
  | ForStmt
      { }
  | IntrinsicStmt
      { }
  | ExprStmt
      { }
  | Definition
      { auto v1 = st.pop<DefinitionNode>(); st.put<StmtNode>(StmtNode{st.add_def(std::move(v1))}); }
  ;

LetStmt
  : LET Mutability LetBinding "=" Expr ";"
      { auto v5 = st.pop<ENode>(); auto v3 = st.pop<LetBinding>(); auto v2 = st.pop<TypeQualifier>(); st.put<StmtNode>(st.let_stmt({}, std::move(v2), std::move(v3), std::move(v5), @$)); }
  | Comments LET Mutability LetBinding "=" Expr ";"
      { auto v6 = st.pop<ENode>(); auto v4 = st.pop<LetBinding>(); auto v3 = st.pop<TypeQualifier>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.let_stmt(std::move(v1), std::move(v3), std::move(v4), std::move(v6), @$)); }
  ;

LetBinding
  : Identifier ":" TypeExpr
      { auto v3 = st.pop<UncheckedType>(); auto v1 = st.pop<Identifier>(); st.put<LetBinding>(LetBinding{v1, std::move(v3)}); }
  | Identifier
      { auto v1 = st.pop<Identifier>(); st.put<LetBinding>(LetBinding{v1, UncheckedType{}}); }
  ;

AssignStmt
  : Expr "=" Expr ";"
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<StmtNode>(st.assign({}, std::move(v1), AssignmentOperator::Assign, std::move(v3), @$)); }
  | Comments Expr "=" Expr ";"
      { auto v4 = st.pop<ENode>(); auto v2 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assign(std::move(v1), std::move(v2), AssignmentOperator::Assign, std::move(v4), @$)); }
  | Expr "+=" Expr ";"
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<StmtNode>(st.assign({}, std::move(v1), AssignmentOperator::AddAssign, std::move(v3), @$)); }
  | Comments Expr "+=" Expr ";"
      { auto v4 = st.pop<ENode>(); auto v2 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assign(std::move(v1), std::move(v2), AssignmentOperator::AddAssign, std::move(v4), @$)); }
  | Expr "-=" Expr ";"
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<StmtNode>(st.assign({}, std::move(v1), AssignmentOperator::SubAssign, std::move(v3), @$)); }
  | Comments Expr "-=" Expr ";"
      { auto v4 = st.pop<ENode>(); auto v2 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assign(std::move(v1), std::move(v2), AssignmentOperator::SubAssign, std::move(v4), @$)); }
  | Expr "*=" Expr ";"
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<StmtNode>(st.assign({}, std::move(v1), AssignmentOperator::MulAssign, std::move(v3), @$)); }
  | Comments Expr "*=" Expr ";"
      { auto v4 = st.pop<ENode>(); auto v2 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assign(std::move(v1), std::move(v2), AssignmentOperator::MulAssign, std::move(v4), @$)); }
  | Expr "/=" Expr ";"
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<StmtNode>(st.assign({}, std::move(v1), AssignmentOperator::DivAssign, std::move(v3), @$)); }
  | Comments Expr "/=" Expr ";"
      { auto v4 = st.pop<ENode>(); auto v2 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assign(std::move(v1), std::move(v2), AssignmentOperator::DivAssign, std::move(v4), @$)); }
  | Expr "%=" Expr ";"
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<StmtNode>(st.assign({}, std::move(v1), AssignmentOperator::ModAssign, std::move(v3), @$)); }
  | Comments Expr "%=" Expr ";"
      { auto v4 = st.pop<ENode>(); auto v2 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assign(std::move(v1), std::move(v2), AssignmentOperator::ModAssign, std::move(v4), @$)); }
  | Expr "&=" Expr ";"
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<StmtNode>(st.assign({}, std::move(v1), AssignmentOperator::BitAndAssign, std::move(v3), @$)); }
  | Comments Expr "&=" Expr ";"
      { auto v4 = st.pop<ENode>(); auto v2 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assign(std::move(v1), std::move(v2), AssignmentOperator::BitAndAssign, std::move(v4), @$)); }
  | Expr "|=" Expr ";"
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<StmtNode>(st.assign({}, std::move(v1), AssignmentOperator::BitOrAssign, std::move(v3), @$)); }
  | Comments Expr "|=" Expr ";"
      { auto v4 = st.pop<ENode>(); auto v2 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assign(std::move(v1), std::move(v2), AssignmentOperator::BitOrAssign, std::move(v4), @$)); }
  | Expr "^=" Expr ";"
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<StmtNode>(st.assign({}, std::move(v1), AssignmentOperator::BitXorAssign, std::move(v3), @$)); }
  | Comments Expr "^=" Expr ";"
      { auto v4 = st.pop<ENode>(); auto v2 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assign(std::move(v1), std::move(v2), AssignmentOperator::BitXorAssign, std::move(v4), @$)); }
  | Expr "<<=" Expr ";"
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<StmtNode>(st.assign({}, std::move(v1), AssignmentOperator::BitShlAssign, std::move(v3), @$)); }
  | Comments Expr "<<=" Expr ";"
      { auto v4 = st.pop<ENode>(); auto v2 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assign(std::move(v1), std::move(v2), AssignmentOperator::BitShlAssign, std::move(v4), @$)); }
  | Expr ">>=" Expr ";"
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<StmtNode>(st.assign({}, std::move(v1), AssignmentOperator::BitShrAssign, std::move(v3), @$)); }
  | Comments Expr ">>=" Expr ";"
      { auto v4 = st.pop<ENode>(); auto v2 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assign(std::move(v1), std::move(v2), AssignmentOperator::BitShrAssign, std::move(v4), @$)); }
  ;

ReturnStmt
  : RETURN Expr ";"
      { auto v2 = st.pop<ENode>(); st.put<StmtNode>(st.ret({}, std::move(v2), @$)); }
  | Comments RETURN Expr ";"
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.ret(std::move(v1), std::move(v3), @$)); }
  | RETURN ";"
      { st.put<StmtNode>(st.ret({}, std::nullopt, @$)); }
  | Comments RETURN ";"
      { auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.ret(std::move(v1), std::nullopt, @$)); }
  ;

WhileStmt
  : WHILE Expr Block
      { auto v3 = st.pop<BlockExprNode>(); auto v2 = st.pop<ENode>(); st.put<StmtNode>(st.while_stmt({}, std::move(v2), std::move(v3), @$)); }
  | Comments WHILE Expr Block
      { auto v4 = st.pop<BlockExprNode>(); auto v3 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.while_stmt(std::move(v1), std::move(v3), std::move(v4), @$)); }
  ;

ForStmt
  : FOR Identifier IN Expr ".." Expr Block
      { auto v7 = st.pop<BlockExprNode>(); auto v6 = st.pop<ENode>(); auto v4 = st.pop<ENode>(); auto v2 = st.pop<Identifier>(); st.put<StmtNode>(st.for_stmt({}, std::move(v2), std::move(v4), std::move(v6), std::move(v7), @$)); }
  | Comments FOR Identifier IN Expr ".." Expr Block
      { auto v8 = st.pop<BlockExprNode>(); auto v7 = st.pop<ENode>(); auto v5 = st.pop<ENode>(); auto v3 = st.pop<Identifier>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.for_stmt(std::move(v1), std::move(v3), std::move(v5), std::move(v7), std::move(v8), @$)); }
  ;

ExprStmt
  : Expr ";"
      { auto v1 = st.pop<ENode>(); st.put<StmtNode>(st.expr_stmt({}, std::move(v1), @$)); }
  | Comments Expr ";"
      { auto v2 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.expr_stmt(std::move(v1), std::move(v2), @$)); }
  ;

// ---- expressions ---------------------------------------------------------------------------

Expr
  : LambdaExpr
      { }
  | OrExpr
      { }
  ;

OrExpr
  : OrExpr "||" AndExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::Or, std::move(v3), @$)); }
  | AndExpr
      { }
  ;

AndExpr
  : AndExpr "&&" EqualityExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::And, std::move(v3), @$)); }
  | EqualityExpr
      { }
  ;

EqualityExpr
  : EqualityExpr "==" CompareExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::Eq, std::move(v3), @$)); }
  | EqualityExpr "!=" CompareExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::Neq, std::move(v3), @$)); }
  | CompareExpr
      { }
  ;

CompareExpr
  : CompareExpr "<" BitOrExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::Lt, std::move(v3), @$)); }
  | CompareExpr "<=" BitOrExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::Lte, std::move(v3), @$)); }
  | CompareExpr ">" BitOrExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::Gt, std::move(v3), @$)); }
  | CompareExpr ">=" BitOrExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::Gte, std::move(v3), @$)); }
  | BitOrExpr
      { }
  ;

BitOrExpr
  : BitOrExpr "|" BitXorExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::BitOr, std::move(v3), @$)); }
  | BitXorExpr
      { }
  ;

BitXorExpr
  : BitXorExpr "^" BitAndExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::BitXor, std::move(v3), @$)); }
  | BitAndExpr
      { }
  ;

BitAndExpr
  : BitAndExpr "&" ShiftExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::BitAnd, std::move(v3), @$)); }
  | ShiftExpr
      { }
  ;

ShiftExpr
  : ShiftExpr "<<" AddExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::BitShl, std::move(v3), @$)); }
  | ShiftExpr ">>" AddExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::BitShr, std::move(v3), @$)); }
  | AddExpr
      { }
  ;

AddExpr
  : AddExpr "+" MulExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::Add, std::move(v3), @$)); }
  | AddExpr "-" MulExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::Sub, std::move(v3), @$)); }
  | MulExpr
      { }
  ;

MulExpr
  : MulExpr "**" UnaryExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::Pow, std::move(v3), @$)); }
  | MulExpr "*" UnaryExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::Mul, std::move(v3), @$)); }
  | MulExpr "/" UnaryExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::Div, std::move(v3), @$)); }
  | MulExpr "%" UnaryExpr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.binary(std::move(v1), BinaryOperator::Mod, std::move(v3), @$)); }
  | UnaryExpr
      { }
  ;

UnaryExpr
  : "!" UnaryExpr
      { auto v2 = st.pop<ENode>(); st.put<ENode>(st.unary(UnaryOperator::Not, std::move(v2), @$)); }
  | "-" UnaryExpr
      { auto v2 = st.pop<ENode>(); st.put<ENode>(st.unary(UnaryOperator::Neg, std::move(v2), @$)); }
  | PostfixExpr
      { }
  ;

PostfixExpr
  : PostfixExpr ExplicitGenerics "(" CallArgs ")"
      { auto v4 = st.pop<ENodes>(); auto v2 = st.pop<Types>(); auto v1 = st.pop<ENode>(); st.put<ENode>(st.call(std::move(v1), std::move(v2), std::move(v4), @$)); }
  | PostfixExpr "[" PostfixExpr "]"
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<ENode>(); const ExprId target = st.add(std::move(v1));
        const ExprId index = st.add(std::move(v3));
        st.push<ENode>(ENode{IndexAccessNode{target, index, st.loc(@$)}}); }
  | PostfixExpr "." U64
      { auto v1 = st.pop<ENode>(); st.put<ENode>(ENode{TupleAccessNode{st.add(std::move(v1)), st.tok_u64(@3), st.loc(@$)}}); }
  | PostfixExpr "." Identifier
      { auto v3 = st.pop<Identifier>(); auto v1 = st.pop<ENode>(); st.put<ENode>(ENode{MemberAccessNode{st.add(std::move(v1)), v3, st.loc(@$)}}); }
  | PostfixExpr AS PrimitiveType
      { auto v3 = st.pop<UncheckedType>(); auto v1 = st.pop<ENode>(); st.put<ENode>(ENode{CastNode{st.add(std::move(v1)), std::move(v3), st.loc(@$)}}); }
  | Term
      { }
  | IntrinsicCall
      { }
  ;

Term
  : Primary
      { }
  ;

Primary
  : Atom
      { }
  | Path
      { auto v1 = st.pop<PathNode>(); st.put<ENode>(ENode{PathNode(std::move(v1))}); }
  | IfExpr
      { }
  | MatchExpr
      { }
  | Block
      { auto v1 = st.pop<BlockExprNode>(); st.put<ENode>(ENode{std::move(v1)}); }
  ;

Atom
  : IntLiteral
      { }
  | BoolLiteral
      { }
  | U32Literal
      { }
  | ArrayLiteral
      { }
  | ParenExpr
      { }
  | NEW StructInit
      { }
  ;

IntLiteral
  : U64
      { st.put<ENode>(ENode{Value{Value::Felt{SymFeltRef::felt(st.tok_u64(@1)), st.loc(@1)}}}); }
  ;

BoolLiteral
  : BOOL
      { st.put<ENode>(ENode{Value{Value::Bool{SymFeltRef::boolean(st.tok_bool(@1)), st.loc(@1)}}}); }
  ;

U32Literal
  : U32
      { st.put<ENode>(ENode{Value{Value::U32{SymFeltRef::u32(st.tok_u32(@1)), st.loc(@1)}}}); }
  ;

ArrayLiteral
  : "[" ExprList "]"
      { auto v2 = st.pop<ENodes>(); if (v2.size() > UINT32_MAX) { st.fail_literal(@$); YYABORT; }
        st.push<ENode>(st.array(std::move(v2), @$)); }
  | "[" Expr ";" U64 "]"
      { auto v2 = st.pop<ENode>(); if (st.tok_u64(@4) > UINT32_MAX) { st.fail_literal(@4); YYABORT; }
        st.push<ENode>(st.repeat(std::move(v2), st.tok_u64(@4), @$)); }
  ;

ParenExpr
  : "(" Expr ")"
      { auto v2 = st.pop<ENode>(); st.put<ENode>(ENode{ParenthesesNode{st.add(std::move(v2))}}); }
  | "(" Expr "," ExprList ")"
      { auto v4 = st.pop<ENodes>(); auto v2 = st.pop<ENode>(); std::vector<ExprId> ids;
        ids.reserve(v4.size() + 1);
        ids.push_back(st.add(std::move(v2)));
        for (ENode& e : v4) ids.push_back(st.add(std::move(e)));
        st.push<ENode>(ENode{TupleExprNode{std::move(ids), st.loc(@$)}}); }
  ;

StructInit
  : Path ExplicitGenerics "{" FieldInits "}"
      { auto v4 = st.pop<FieldInits>(); auto v2 = st.pop<Types>(); auto v1 = st.pop<PathNode>(); st.put<ENode>(st.struct_init(std::move(v1), std::move(v2), std::move(v4), @$)); }
  ;

FieldInit
  : Identifier ":" Expr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<Identifier>(); st.put<FieldInit>(FieldInit{v1, st.add(std::move(v3))}); }
  | Identifier
      { auto v1 = st.pop<Identifier>(); st.put<FieldInit>(FieldInit{v1, st.add(ENode{st.single_path(v1)})}); }
  ;

IfExpr
  : IfHead
      { auto v1 = st.pop<Case>(); st.put<ENode>(st.if_expr(std::move(v1), {}, std::nullopt, @$)); }
  | IfHead ElseBlock
      { auto v2 = st.pop<ExprId>(); auto v1 = st.pop<Case>(); st.put<ENode>(st.if_expr(std::move(v1), {}, v2, @$)); }
  | IfHead ElseIfs
      { auto v2 = st.pop<Cases>(); auto v1 = st.pop<Case>(); st.put<ENode>(st.if_expr(std::move(v1), std::move(v2), std::nullopt, @$)); }
  | IfHead ElseIfs ElseBlock
      { auto v3 = st.pop<ExprId>(); auto v2 = st.pop<Cases>(); auto v1 = st.pop<Case>(); st.put<ENode>(st.if_expr(std::move(v1), std::move(v2), v3, @$)); }
  ;

IfHead
  : IF Expr Block
      { auto v3 = st.pop<BlockExprNode>(); auto v2 = st.pop<ENode>(); st.put<Case>(st.if_case(std::move(v2), std::move(v3), @$)); }
  ;

ElseIf
  : ELSE IF Expr Block
      { auto v4 = st.pop<BlockExprNode>(); auto v3 = st.pop<ENode>(); st.put<Case>(st.if_case(std::move(v3), std::move(v4), @$)); }
  ;

ElseIfs
  : ElseIf
      { auto v1 = st.pop<Case>(); st.put<Cases>({}); st.top<Cases>().push_back(std::move(v1)); }
  | ElseIfs ElseIf
      { auto v2 = st.pop<Case>(); st.top<Cases>().push_back(std::move(v2)); }
  ;

ElseBlock
  : ELSE Block
      { auto v2 = st.pop<BlockExprNode>(); st.put<ExprId>(st.add_block(std::move(v2))); }
  ;

MatchExpr
  : MATCH Expr "{" MatchArms "}"
      { auto v4 = st.pop<Arms>(); auto v2 = st.pop<ENode>(); st.put<ENode>(ENode{MatchNode{st.add(std::move(v2)), std::move(v4), st.loc(@$)}}); }
  ;

MatchArm
  : MatchPattern "=>" Expr
      { auto v3 = st.pop<ENode>(); auto v1 = st.pop<std::optional<MatchPattern>>(); st.put<std::optional<MatchArm>>(MatchArm{std::move(*v1), st.add(std::move(v3)), st.loc(@$)}); }
  ;

MatchPattern
  : Expr
      { auto v1 = st.pop<ENode>(); st.put<std::optional<MatchPattern>>(MatchPattern{MatchPattern::Value{st.add(std::move(v1)), st.loc(@1)}}); }
  | "_"
      { st.put<std::optional<MatchPattern>>(MatchPattern{MatchPattern::PlaceHolder{st.loc(@1)}}); }
  ;

LambdaExpr
  : "||" ReturnType Block
      { auto v3 = st.pop<BlockExprNode>(); auto v2 = st.pop<UncheckedType>(); st.put<ENode>(st.lambda({}, std::move(v2), std::move(v3), @$)); }
  | "||" Block
      { auto v2 = st.pop<BlockExprNode>(); st.put<ENode>(st.lambda({}, std::nullopt, std::move(v2), @$)); }
  | "|" Params "|" ReturnType Block
      { auto v5 = st.pop<BlockExprNode>(); auto v4 = st.pop<UncheckedType>(); auto v2 = st.pop<Params>(); st.put<ENode>(st.lambda(std::move(v2), std::move(v4), std::move(v5), @$)); }
  | "|" Params "|" Block
      { auto v4 = st.pop<BlockExprNode>(); auto v2 = st.pop<Params>(); st.put<ENode>(st.lambda(std::move(v2), std::nullopt, std::move(v4), @$)); }
  ;

// ---- intrinsic calls and statements ------------------------------------------------------

IntrinsicCall
  : CTX_GET_USER_ID "(" ")"
      { st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetUserId{st.loc(@$)})); }
  | CTX_GET_CONTRACT_ID "(" ")"
      { st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetContractId{st.loc(@$)})); }
  | CTX_GET_CHECKPOINT_ID "(" ")"
      { st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetCheckpointId{st.loc(@$)})); }
  | CTX_GET_CHECKPOINT_STATS "(" Expr ")"
      { auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetCheckpointStats{st.add(std::move(v3)), st.loc(@$)})); }
  | CTX_GET_REGISTER_USERS_ROOT "(" Expr ")"
      { auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetRegisterUsersRoot{st.add(std::move(v3)), st.loc(@$)})); }
  | CTX_GET_GUTAS_ROOT "(" Expr ")"
      { auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetGutasRoot{st.add(std::move(v3)), st.loc(@$)})); }
  | CTX_GET_DEPLOY_CONTRACTS_ROOT "(" Expr ")"
      { auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetDeployContractsRoot{st.add(std::move(v3)), st.loc(@$)})); }
  | CTX_GET_FEES_COLLECTED "(" Expr ")"
      { auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetFeesCollected{st.add(std::move(v3)), st.loc(@$)})); }
  | CTX_GET_USER_OPS_PROCESSED "(" Expr ")"
      { auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetUserOpsProcessed{st.add(std::move(v3)), st.loc(@$)})); }
  | CTX_GET_TOTAL_TRANSACTIONS "(" Expr ")"
      { auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetTotalTransactions{st.add(std::move(v3)), st.loc(@$)})); }
  | CTX_GET_SLOTS_MODIFIED "(" Expr ")"
      { auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetSlotsModified{st.add(std::move(v3)), st.loc(@$)})); }
  | CTX_GET_REGISTER_USERS_COMPLETED "(" Expr ")"
      { auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetRegisterUsersCompleted{st.add(std::move(v3)), st.loc(@$)})); }
  | CTX_GET_GUTAS_COMPLETED "(" Expr ")"
      { auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetGutasCompleted{st.add(std::move(v3)), st.loc(@$)})); }
  | CTX_GET_DEPLOY_CONTRACTS_COMPLETED "(" Expr ")"
      { auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetDeployContractsCompleted{st.add(std::move(v3)), st.loc(@$)})); }
  | CTX_GET_LAST_NONCE "(" ")"
      { st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetLastNonce{st.loc(@$)})); }
  | CTX_GET_USER_PUBLIC_KEY_HASH "(" ")"
      { st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetUserPublicKeyHash{st.loc(@$)})); }
  | CTX_GET_STATE_HASH_AT "(" Expr ")"
      { auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetStateHashAt{st.add(std::move(v3)), st.loc(@$)})); }
  | CTX_GET_OTHER_CONTRACT_STATE_HASH_AT "(" Expr "," Expr "," Expr ")"
      { auto v7 = st.pop<ENode>(); auto v5 = st.pop<ENode>(); auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetOtherContractStateHashAt{st.add(std::move(v3)), st.add(std::move(v5)), st.add(std::move(v7)), st.loc(@$)})); }
  | CTX_GET_OTHER_USER_CONTRACT_STATE_HASH_AT "(" Expr "," Expr "," Expr "," Expr ")"
      { auto v9 = st.pop<ENode>(); auto v7 = st.pop<ENode>(); auto v5 = st.pop<ENode>(); auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::GetOtherUserContractStateHashAt{st.add(std::move(v3)), st.add(std::move(v5)), st.add(std::move(v7)), st.add(std::move(v9)), st.loc(@$)})); }
  | CTX_SET_STATE_HASH_AT "(" Expr "," Expr ")"
      { auto v5 = st.pop<ENode>(); auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::CSetStateHashAt{st.add(std::move(v3)), st.add(std::move(v5)), st.loc(@$)})); }
  | MEM_TRANSMUTE "#" "<" TypeExpr ">" "(" Expr ")"
      { auto v7 = st.pop<ENode>(); auto v4 = st.pop<UncheckedType>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::MemTransmute{st.add(std::move(v7)), std::move(v4), st.loc(@$)})); }
  | MEM_SIZE_OF "#" "<" TypeExpr ">" "(" ")"
      { auto v4 = st.pop<UncheckedType>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::MemSizeOf{std::move(v4), st.loc(@$)})); }
  | STORAGE_READ "(" Expr "," Expr "," Expr "," Expr ")"
      { auto v9 = st.pop<ENode>(); auto v7 = st.pop<ENode>(); auto v5 = st.pop<ENode>(); auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::StorageRead{st.add(std::move(v3)), st.add(std::move(v5)), st.add(std::move(v7)), st.add(std::move(v9)), st.loc(@$)})); }
  | STORAGE_READ_RANGE "(" Expr "," Expr "," Expr "," Expr "," Expr ")"
      { auto v11 = st.pop<ENode>(); auto v9 = st.pop<ENode>(); auto v7 = st.pop<ENode>(); auto v5 = st.pop<ENode>(); auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::StorageReadRange{st.add(std::move(v3)), st.add(std::move(v5)), st.add(std::move(v7)), st.add(std::move(v9)), st.add(std::move(v11)), st.loc(@$)})); }
  | STORAGE_WRITE "(" Expr "," Expr ")"
      { auto v5 = st.pop<ENode>(); auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::StorageWrite{st.add(std::move(v3)), st.add(std::move(v5)), st.loc(@$)})); }
  | STORAGE_WRITE_RANGE "(" Expr "," Expr ")"
      { auto v5 = st.pop<ENode>(); auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::StorageWriteRange{st.add(std::move(v3)), st.add(std::move(v5)), st.loc(@$)})); }
  | Hash "(" Expr ")"
      { auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::Hash{st.add(std::move(v3)), st.loc(@$)})); }
  | HashTwoToOne "(" Expr "," Expr ")"
      { auto v5 = st.pop<ENode>(); auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::HashTwoToOne{st.add(std::move(v3)), st.add(std::move(v5)), st.loc(@$)})); }
  | INVOKE_SYNC "#" "<" TypeExpr ">" "(" Expr "," Expr "," Expr ")"
      { auto v11 = st.pop<ENode>(); auto v9 = st.pop<ENode>(); auto v7 = st.pop<ENode>(); auto v4 = st.pop<UncheckedType>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::InvokeSync{st.add(std::move(v7)), st.add(std::move(v9)), st.add(std::move(v11)), std::move(v4), st.loc(@$)})); }
  | INVOKE_DEFERRED "(" Expr "," Expr "," Expr ")"
      { auto v7 = st.pop<ENode>(); auto v5 = st.pop<ENode>(); auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::InvokeDeferred{st.add(std::move(v3)), st.add(std::move(v5)), st.add(std::move(v7)), st.loc(@$)})); }
  | CHECK_SECP_SIGN "(" Expr "," Expr "," Expr ")"
      { auto v7 = st.pop<ENode>(); auto v5 = st.pop<ENode>(); auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::Secp256k1Verify{st.add(std::move(v3)), st.add(std::move(v5)), st.add(std::move(v7)), st.loc(@$)})); }
  | SUM_BITS "(" Expr ")"
      { auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::SumBits{st.add(std::move(v3)), st.loc(@$)})); }
  | SPLIT_BITS "(" Expr "," U64 ")"
      { auto v3 = st.pop<ENode>(); st.put<ENode>(st.intrinsic(IntrinsicExprNode::SplitBits{st.add(std::move(v3)), st.tok_u64(@5), st.loc(@$)})); }
  ;

IntrinsicStmt
  : ASSERT "(" Expr "," ")" ";"
      { auto v3 = st.pop<ENode>(); st.put<StmtNode>(st.assert_stmt({}, std::move(v3), std::nullopt, @$)); }
  | ASSERT "(" Expr "," "," ")" ";"
      { auto v3 = st.pop<ENode>(); st.put<StmtNode>(st.assert_stmt({}, std::move(v3), std::nullopt, @$)); }
  | ASSERT "(" Expr "," STRING ")" ";"
      { auto v3 = st.pop<ENode>(); st.put<StmtNode>(st.assert_stmt({}, std::move(v3), st.tok_text(@5), @$)); }
  | ASSERT "(" Expr "," STRING "," ")" ";"
      { auto v3 = st.pop<ENode>(); st.put<StmtNode>(st.assert_stmt({}, std::move(v3), st.tok_text(@5), @$)); }
  | Comments ASSERT "(" Expr "," ")" ";"
      { auto v4 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assert_stmt(std::move(v1), std::move(v4), std::nullopt, @$)); }
  | Comments ASSERT "(" Expr "," "," ")" ";"
      { auto v4 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assert_stmt(std::move(v1), std::move(v4), std::nullopt, @$)); }
  | Comments ASSERT "(" Expr "," STRING ")" ";"
      { auto v4 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assert_stmt(std::move(v1), std::move(v4), st.tok_text(@6), @$)); }
  | Comments ASSERT "(" Expr "," STRING "," ")" ";"
      { auto v4 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assert_stmt(std::move(v1), std::move(v4), st.tok_text(@6), @$)); }
  | ASSERT_EQ "(" Expr "," Expr "," ")" ";"
      { auto v5 = st.pop<ENode>(); auto v3 = st.pop<ENode>(); st.put<StmtNode>(st.assert_eq_stmt({}, std::move(v3), std::move(v5), std::nullopt, @$)); }
  | ASSERT_EQ "(" Expr "," Expr "," "," ")" ";"
      { auto v5 = st.pop<ENode>(); auto v3 = st.pop<ENode>(); st.put<StmtNode>(st.assert_eq_stmt({}, std::move(v3), std::move(v5), std::nullopt, @$)); }
  | ASSERT_EQ "(" Expr "," Expr "," STRING ")" ";"
      { auto v5 = st.pop<ENode>(); auto v3 = st.pop<ENode>(); st.put<StmtNode>(st.assert_eq_stmt({}, std::move(v3), std::move(v5), st.tok_text(@7), @$)); }
  | ASSERT_EQ "(" Expr "," Expr "," STRING "," ")" ";"
      { auto v5 = st.pop<ENode>(); auto v3 = st.pop<ENode>(); st.put<StmtNode>(st.assert_eq_stmt({}, std::move(v3), std::move(v5), st.tok_text(@7), @$)); }
  | Comments ASSERT_EQ "(" Expr "," Expr "," ")" ";"
      { auto v6 = st.pop<ENode>(); auto v4 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assert_eq_stmt(std::move(v1), std::move(v4), std::move(v6), std::nullopt, @$)); }
  | Comments ASSERT_EQ "(" Expr "," Expr "," "," ")" ";"
      { auto v6 = st.pop<ENode>(); auto v4 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assert_eq_stmt(std::move(v1), std::move(v4), std::move(v6), std::nullopt, @$)); }
  | Comments ASSERT_EQ "(" Expr "," Expr "," STRING ")" ";"
      { auto v6 = st.pop<ENode>(); auto v4 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assert_eq_stmt(std::move(v1), std::move(v4), std::move(v6), st.tok_text(@8), @$)); }
  | Comments ASSERT_EQ "(" Expr "," Expr "," STRING "," ")" ";"
      { auto v6 = st.pop<ENode>(); auto v4 = st.pop<ENode>(); auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.assert_eq_stmt(std::move(v1), std::move(v4), std::move(v6), st.tok_text(@8), @$)); }
  | CTX_CLEAR_ENTIRE_TREE "(" ")" ";"
      { st.put<StmtNode>(st.clear_tree({}, @$)); }
  | Comments CTX_CLEAR_ENTIRE_TREE "(" ")" ";"
      { auto v1 = st.pop<Comments>(); st.put<StmtNode>(st.clear_tree(std::move(v1), @$)); }
  ;


%%

namespace vyn_parser::detail {

// Terminal order and token order differ in a few places; the machine numbers terminals
// in their own order, starting right after bison's three reserved symbols.
static_assert(Machine::token::T_BlockComment - Machine::token::T_CONST == 120);
static_assert(Machine::symbol_kind::S_CONST == 3);

std::size_t terminal_index(vyn_lexer::TokenKind kind);

Machine::symbol_type yylex(ParseState& st) {
  // A limit passed in a reduction stops the machine here, at the next token.
  if (st.failure) throw Machine::syntax_error(Span{}, "");
  if (st.next == st.tokens.size()) {
    const std::size_t end = st.tokens.empty() ? 0 : st.tokens.back().end;
    return Machine::make_YYEOF(Span{end, end, st.next});
  }
  const std::size_t index = st.next++;
  const vyn_lexer::Spanned& t = st.tokens[index];
  return Machine::symbol_type(
      static_cast<Machine::token_kind_type>(Machine::token::T_CONST +
                                            terminal_index(t.token.kind())),
      Span{t.start, t.end, index});
}

const std::vector<std::string_view>& names_of_terminals();

// The expected terminals: each one for which the machine, run on the current state
// stack with that terminal alone, would reduce its way to a shift.
void Machine::report_syntax_error(const context& ctx) const {
  if (st.failure) return;
  std::vector<state_type> base;
  base.reserve(static_cast<std::size_t>(yystack_.size()));
  for (stack_type::index_type i = yystack_.size() - 1; i >= 0; --i) {
    base.push_back(yystack_[i].state);
  }
  const std::vector<std::string_view>& names = names_of_terminals();
  MachineError e;
  std::vector<state_type> sim;
  for (int t = symbol_kind::S_CONST; t < symbol_kind::S_CONST + 121; ++t) {
    sim = base;
    bool shifts = false;
    while (true) {
      const state_type s = sim.back();
      int n = yypact_[s];
      int rule = 0;
      if (yy_pact_value_is_default_(n) || (n += t) < 0 || yylast_ < n || yycheck_[n] != t) {
        rule = yydefact_[s];
        if (rule == 0) break;
      } else {
        const int v = yytable_[n];
        if (yy_table_value_is_error_(v)) break;
        if (v > 0) {
          shifts = true;
          break;
        }
        rule = -v;
      }
      sim.resize(sim.size() - static_cast<std::size_t>(yyr2_[rule]));
      sim.push_back(yy_lr_goto_state_(sim.back(), yyr1_[rule]));
    }
    if (shifts) e.expected.emplace_back(names[static_cast<std::size_t>(t - symbol_kind::S_CONST)]);
  }
  if (ctx.lookahead().kind() == symbol_kind::S_YYEOF) {
    e.kind = MachineErrorKind::UnrecognizedEof;
    e.location = st.tokens.empty() ? 0 : st.tokens.back().end;
  } else {
    e.kind = MachineErrorKind::UnrecognizedToken;
    e.token = st.tokens[st.next - 1];
  }
  st.failure = std::move(e);
}

void Machine::error(const location_type& location, const std::string&) {
  if (st.failure) return;
  MachineError e;
  e.kind = MachineErrorKind::InvalidToken;
  e.location = location.begin;
  st.failure = std::move(e);
}

}  // namespace vyn_parser::detail
