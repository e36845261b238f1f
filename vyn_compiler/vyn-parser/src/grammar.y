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
%token <std::string_view> IDENT
%token <bool> BOOL
%token <std::uint64_t> U64
%token <std::uint32_t> U32
%token <std::string_view> STRING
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
%token <std::string_view> LineComment BlockComment

%type <Items> ModuleItems
%type <ModuleItemNode> ModuleItem
%type <ModuleDeclaration> ModDecl
%type <ModuleNode> InlineModule
%type <DefinitionNode> Definition ConstDef TypeAlias
%type <StructNode> StructDef
%type <EnumNode> EnumDef
%type <FieldPair> StructField
%type <FieldList> StructFields CommaStructField CommaHeadStructField
%type <EnumVariant> EnumVariant
%type <Variants> EnumVariants CommaEnumVariant CommaHeadEnumVariant
%type <UseNode> UseDecl
%type <UsePath> UsePath
%type <Identifier> UseRoot Identifier FunctionName ParamName
%type <OptIdent> UseLeaf
%type <Idents> UsePathHead IdentList CommaIdentifier CommaHeadIdentifier AttributeArgs
%type <Visibility> Visibility
%type <AttrNode> Attribute
%type <Attrs> Attributes
%type <Comment> Comment
%type <Comments> Comments
%type <FunctionNode> Function
%type <Functions> Functions
%type <Qualifier> Qualifier
%type <Generics> Generics GenericParams CommaGenericParam CommaHeadGenericParam
%type <GenericParameter> GenericParam
%type <Types> GenericBounds Bounds PlusTypeExpr PlusHeadTypeExpr TypeList CommaTypeExpr CommaHeadTypeExpr
%type <Types> GenericArgs CommaGenericArg CommaHeadGenericArg ExplicitGenerics PathHead
%type <FunctionParameter> Param
%type <Params> Params CommaParam CommaHeadParam
%type <TypeQualifier> Mutability
%type <UncheckedType> ReturnType TypeExpr TypeName PrimitiveType ArrayType TupleType GenericType
%type <UncheckedType> FnType GenericArg ConstArg PathStart PathSegment PathEnd
%type <AssocDecl> AssocTypeDecl
%type <AssocDecls> AssocTypeDecls
%type <AssocDef> AssocTypeDef
%type <AssocDefs> AssocTypeDefs
%type <TraitNode> TraitDef
%type <ImplNode> ImplDef
%type <TraitImplNode> TraitImplDef
%type <PVal> Path
%type <BlockExprNode> Block
%type <Stmts> Stmts
%type <StmtNode> Stmt LetStmt AssignStmt ReturnStmt WhileStmt ForStmt ExprStmt IntrinsicStmt
%type <LetBinding> LetBinding
%type <ENodes> CallArgs ExprList CommaExpr CommaHeadExpr
%type <Case> IfHead ElseIf
%type <Cases> ElseIfs
%type <ExprId> ElseBlock
%type <std::optional<MatchArm>> MatchArm
%type <Arms> MatchArms CommaMatchArm CommaHeadMatchArm
%type <std::optional<MatchPattern>> MatchPattern
%type <FieldInit> FieldInit
%type <FieldInits> FieldInits CommaFieldInit CommaHeadFieldInit

%start Module

%%

// ---- separated lists ------------------------------------------------------------------
CommaExpr
  : %empty
      { }
  | Expr
      { ENode e_1 = st.pop(); $$.push_back(std::move(e_1)); }
  | CommaHeadExpr
      { $$ = std::move($1); }
  | CommaHeadExpr Expr
      { ENode e_2 = st.pop(); $$ = std::move($1); $$.push_back(std::move(e_2)); }
  ;

CommaHeadExpr
  : Expr ","
      { ENode e_1 = st.pop(); $$.push_back(std::move(e_1)); }
  | CommaHeadExpr Expr ","
      { ENode e_2 = st.pop(); $$ = std::move($1); $$.push_back(std::move(e_2)); }
  ;

CommaEnumVariant
  : %empty
      { }
  | EnumVariant
      { $$.push_back(std::move($1)); }
  | CommaHeadEnumVariant
      { $$ = std::move($1); }
  | CommaHeadEnumVariant EnumVariant
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

CommaHeadEnumVariant
  : EnumVariant ","
      { $$.push_back(std::move($1)); }
  | CommaHeadEnumVariant EnumVariant ","
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

CommaStructField
  : %empty
      { }
  | StructField
      { $$.push_back(std::move($1)); }
  | CommaHeadStructField
      { $$ = std::move($1); }
  | CommaHeadStructField StructField
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

CommaHeadStructField
  : StructField ","
      { $$.push_back(std::move($1)); }
  | CommaHeadStructField StructField ","
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

CommaParam
  : %empty
      { }
  | Param
      { $$.push_back(std::move($1)); }
  | CommaHeadParam
      { $$ = std::move($1); }
  | CommaHeadParam Param
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

CommaHeadParam
  : Param ","
      { $$.push_back(std::move($1)); }
  | CommaHeadParam Param ","
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

CommaGenericParam
  : %empty
      { }
  | GenericParam
      { $$.push_back(std::move($1)); }
  | CommaHeadGenericParam
      { $$ = std::move($1); }
  | CommaHeadGenericParam GenericParam
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

CommaHeadGenericParam
  : GenericParam ","
      { $$.push_back(std::move($1)); }
  | CommaHeadGenericParam GenericParam ","
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

CommaIdentifier
  : %empty
      { }
  | Identifier
      { $$.push_back(std::move($1)); }
  | CommaHeadIdentifier
      { $$ = std::move($1); }
  | CommaHeadIdentifier Identifier
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

CommaHeadIdentifier
  : Identifier ","
      { $$.push_back(std::move($1)); }
  | CommaHeadIdentifier Identifier ","
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

CommaFieldInit
  : %empty
      { }
  | FieldInit
      { $$.push_back(std::move($1)); }
  | CommaHeadFieldInit
      { $$ = std::move($1); }
  | CommaHeadFieldInit FieldInit
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

CommaHeadFieldInit
  : FieldInit ","
      { $$.push_back(std::move($1)); }
  | CommaHeadFieldInit FieldInit ","
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

CommaMatchArm
  : %empty
      { }
  | MatchArm
      { $$.push_back(std::move(*$1)); }
  | CommaHeadMatchArm
      { $$ = std::move($1); }
  | CommaHeadMatchArm MatchArm
      { $$ = std::move($1); $$.push_back(std::move(*$2)); }
  ;

CommaHeadMatchArm
  : MatchArm ","
      { $$.push_back(std::move(*$1)); }
  | CommaHeadMatchArm MatchArm ","
      { $$ = std::move($1); $$.push_back(std::move(*$2)); }
  ;

CommaGenericArg
  : %empty
      { }
  | GenericArg
      { $$.push_back(std::move($1)); }
  | CommaHeadGenericArg
      { $$ = std::move($1); }
  | CommaHeadGenericArg GenericArg
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

CommaHeadGenericArg
  : GenericArg ","
      { $$.push_back(std::move($1)); }
  | CommaHeadGenericArg GenericArg ","
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

CommaTypeExpr
  : %empty
      { }
  | TypeExpr
      { $$.push_back(std::move($1)); }
  | CommaHeadTypeExpr
      { $$ = std::move($1); }
  | CommaHeadTypeExpr TypeExpr
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

CommaHeadTypeExpr
  : TypeExpr ","
      { $$.push_back(std::move($1)); }
  | CommaHeadTypeExpr TypeExpr ","
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

PlusTypeExpr
  : %empty
      { }
  | TypeExpr
      { $$.push_back(std::move($1)); }
  | PlusHeadTypeExpr
      { $$ = std::move($1); }
  | PlusHeadTypeExpr TypeExpr
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

PlusHeadTypeExpr
  : TypeExpr "+"
      { $$.push_back(std::move($1)); }
  | PlusHeadTypeExpr TypeExpr "+"
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

CallArgs
  : CommaExpr
      { $$ = std::move($1); }
  ;

ExprList
  : CommaExpr
      { $$ = std::move($1); }
  ;

EnumVariants
  : CommaEnumVariant
      { $$ = std::move($1); }
  ;

StructFields
  : CommaStructField
      { $$ = std::move($1); }
  ;

Params
  : CommaParam
      { $$ = std::move($1); }
  ;

GenericParams
  : CommaGenericParam
      { $$ = std::move($1); }
  ;

IdentList
  : CommaIdentifier
      { $$ = std::move($1); }
  ;

FieldInits
  : CommaFieldInit
      { $$ = std::move($1); }
  ;

MatchArms
  : CommaMatchArm
      { $$ = std::move($1); }
  ;

GenericArgs
  : CommaGenericArg
      { $$ = std::move($1); }
  ;

TypeList
  : CommaTypeExpr
      { $$ = std::move($1); }
  ;

Bounds
  : PlusTypeExpr
      { $$ = std::move($1); }
  ;

UsePathHead
  : Identifier "::"
      { $$.push_back($1); }
  | UsePathHead Identifier "::"
      { $$ = std::move($1); $$.push_back($2); }
  ;

PathHead
  : PathSegment "::"
      { $$.push_back(std::move($1)); }
  | PathHead PathSegment "::"
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

// ---- modules, items and declarations --------------------------------------------------
Module
  : %empty
      { st.module({}, {}, Location{st.file_id, 0, 0}); }
  | ModuleItems
      { st.module(std::move($1), {}, st.loc(@1)); }
  | Comments
      { st.module({}, std::move($1), st.loc(Span{@1.begin, @1.begin})); }
  | ModuleItems Comments
      { st.module(std::move($1), std::move($2), st.loc(@1)); }
  ;

ModuleItems
  : ModuleItem
      { $$.push_back(std::move($1)); }
  | ModuleItems ModuleItem
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

ModuleItem
  : InlineModule
      { $$ = ModuleItemNode{Box<ModuleNode>(std::move($1))}; }
  | ModDecl
      { $$ = ModuleItemNode{std::move($1)}; }
  | Definition
      { $$ = ModuleItemNode{st.add_def(std::move($1))}; }
  ;

ModDecl
  : Visibility MOD Identifier ";"
      { $$ = ModuleDeclaration{$3, $1, st.loc(@$)}; }
  ;

InlineModule
  : Visibility MOD Identifier "{" "}"
      { $$ = st.inline_module({}, std::move($1), std::move($3), {}, {}, @$); }
  | Visibility MOD Identifier "{" Comments "}"
      { $$ = st.inline_module({}, std::move($1), std::move($3), {}, std::move($5), @$); }
  | Visibility MOD Identifier "{" ModuleItems "}"
      { $$ = st.inline_module({}, std::move($1), std::move($3), std::move($5), {}, @$); }
  | Visibility MOD Identifier "{" ModuleItems Comments "}"
      { $$ = st.inline_module({}, std::move($1), std::move($3), std::move($5), std::move($6), @$); }
  | Comments Visibility MOD Identifier "{" "}"
      { $$ = st.inline_module(std::move($1), std::move($2), std::move($4), {}, {}, @$); }
  | Comments Visibility MOD Identifier "{" Comments "}"
      { $$ = st.inline_module(std::move($1), std::move($2), std::move($4), {}, std::move($6), @$); }
  | Comments Visibility MOD Identifier "{" ModuleItems "}"
      { $$ = st.inline_module(std::move($1), std::move($2), std::move($4), std::move($6), {}, @$); }
  | Comments Visibility MOD Identifier "{" ModuleItems Comments "}"
      { $$ = st.inline_module(std::move($1), std::move($2), std::move($4), std::move($6), std::move($7), @$); }
  ;

Definition
  : Function
      { if (!st.check_free_function($1)) YYABORT; $$ = DefinitionNode{std::move($1)}; }
  | StructDef
      { $$ = DefinitionNode{std::move($1)}; }
  | EnumDef
      { $$ = DefinitionNode{std::move($1)}; }
  | TraitDef
      { $$ = DefinitionNode{std::move($1)}; }
  | ImplDef
      { $$ = DefinitionNode{std::move($1)}; }
  | TraitImplDef
      { $$ = DefinitionNode{std::move($1)}; }
  | TypeAlias
      { $$ = std::move($1); }
  | ConstDef
      { $$ = std::move($1); }
  | UseDecl
      { $$ = DefinitionNode{std::move($1)}; }
  ;

UseDecl
  : Visibility USE UsePath ";"
      { $$ = st.use_decl({}, std::move($1), std::move($3), @$); }
  | Comments Visibility USE UsePath ";"
      { $$ = st.use_decl(std::move($1), std::move($2), std::move($4), @$); }
  ;

UsePath
  : UseRoot "::" UseLeaf
      { $$ = UsePath{$1, {}, $3}; }
  | UseRoot "::" UsePathHead UseLeaf
      { $$ = UsePath{$1, std::move($3), $4}; }
  ;

UseRoot
  : SELF
      { $$ = st.fixed(predeclared::SELF_VALUE, @1); }
  | SUPER
      { $$ = st.fixed(predeclared::SUPER, @1); }
  | CRATE
      { $$ = st.fixed(predeclared::CRATE, @1); }
  | Identifier
      { $$ = $1; }
  ;

UseLeaf
  : Identifier
      { $$ = $1; }
  | "*"
      { $$ = std::nullopt; }
  ;

Visibility
  : PUB
      { $$ = Visibility::Public; }
  | %empty
      { $$ = Visibility::Private; }
  ;

Attribute
  : "#" "[" Identifier AttributeArgs "]"
      { $$ = AttrNode{$3, std::move($4), st.loc(@$)}; }
  ;

AttributeArgs
  : "(" IdentList ")"
      { $$ = std::move($2); }
  | %empty
      { }
  ;

Attributes
  : Attribute
      { $$.push_back(std::move($1)); }
  | Attributes Attribute
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

Comment
  : LineComment
      { $$ = ParseState::comment(CommentKind::Line, $1, st.loc(@1)); }
  | BlockComment
      { $$ = ParseState::comment(CommentKind::Block, $1, st.loc(@1)); }
  ;

Comments
  : Comment
      { $$.push_back(std::move($1)); }
  | Comments Comment
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

ConstDef
  : Visibility CONST Identifier ":" PrimitiveType "=" Expr ";"
      { ENode e_7 = st.pop(); $$ = st.const_def({}, std::move($1), std::move($3), std::move($5), std::move(e_7), @$); }
  | Comments Visibility CONST Identifier ":" PrimitiveType "=" Expr ";"
      { ENode e_8 = st.pop(); $$ = st.const_def(std::move($1), std::move($2), std::move($4), std::move($6), std::move(e_8), @$); }
  ;

TypeAlias
  : Visibility TYPE Identifier "=" TypeExpr ";"
      { $$ = st.type_alias({}, std::move($1), std::move($3), std::move($5), @$); }
  | Comments Visibility TYPE Identifier "=" TypeExpr ";"
      { $$ = st.type_alias(std::move($1), std::move($2), std::move($4), std::move($6), @$); }
  ;

StructDef
  : Visibility STRUCT Identifier Generics "{" StructFields "}"
      { $$ = st.struct_def({}, {}, std::move($1), std::move($3), std::move($4), std::move($6), @$); }
  | Attributes Visibility STRUCT Identifier Generics "{" StructFields "}"
      { $$ = st.struct_def({}, std::move($1), std::move($2), std::move($4), std::move($5), std::move($7), @$); }
  | Comments Visibility STRUCT Identifier Generics "{" StructFields "}"
      { $$ = st.struct_def(std::move($1), {}, std::move($2), std::move($4), std::move($5), std::move($7), @$); }
  | Comments Attributes Visibility STRUCT Identifier Generics "{" StructFields "}"
      { $$ = st.struct_def(std::move($1), std::move($2), std::move($3), std::move($5), std::move($6), std::move($8), @$); }
  ;

StructField
  : Visibility Identifier ":" TypeExpr
      { $$ = st.struct_field({}, {}, std::move($1), std::move($2), std::move($4), @$); }
  | Attributes Visibility Identifier ":" TypeExpr
      { $$ = st.struct_field({}, std::move($1), std::move($2), std::move($3), std::move($5), @$); }
  | Comments Visibility Identifier ":" TypeExpr
      { $$ = st.struct_field(std::move($1), {}, std::move($2), std::move($3), std::move($5), @$); }
  | Comments Attributes Visibility Identifier ":" TypeExpr
      { $$ = st.struct_field(std::move($1), std::move($2), std::move($3), std::move($4), std::move($6), @$); }
  ;

EnumDef
  : Visibility ENUM Identifier Generics "{" EnumVariants "}"
      { $$ = st.enum_def({}, std::move($1), std::move($3), std::move($4), std::move($6), @$); }
  | Comments Visibility ENUM Identifier Generics "{" EnumVariants "}"
      { $$ = st.enum_def(std::move($1), std::move($2), std::move($4), std::move($5), std::move($7), @$); }
  ;

EnumVariant
  : Identifier
      { $$ = EnumVariant{EnumVariant::Basic{$1}}; }
  | Identifier "(" TypeList ")"
      { $$ = EnumVariant{EnumVariant::Tuple{$1, std::move($3)}}; }
  | Identifier "{" StructFields "}"
      { $$ = EnumVariant{EnumVariant::Struct{$1, ParseState::map_of(std::move($3))}}; }
  ;

// ---- functions -------------------------------------------------------------------------
Function
  : Visibility Qualifier FN FunctionName Generics "(" Params ")" Block
      { $$ = st.function({}, {}, std::move($1), std::move($2), std::move($4), std::move($5), std::move($7), std::nullopt, std::move($9), @$); }
  | Visibility Qualifier FN FunctionName Generics "(" Params ")" ReturnType Block
      { $$ = st.function({}, {}, std::move($1), std::move($2), std::move($4), std::move($5), std::move($7), std::move($9), std::move($10), @$); }
  | Attributes Visibility Qualifier FN FunctionName Generics "(" Params ")" Block
      { $$ = st.function({}, std::move($1), std::move($2), std::move($3), std::move($5), std::move($6), std::move($8), std::nullopt, std::move($10), @$); }
  | Attributes Visibility Qualifier FN FunctionName Generics "(" Params ")" ReturnType Block
      { $$ = st.function({}, std::move($1), std::move($2), std::move($3), std::move($5), std::move($6), std::move($8), std::move($10), std::move($11), @$); }
  | Comments Visibility Qualifier FN FunctionName Generics "(" Params ")" Block
      { $$ = st.function(std::move($1), {}, std::move($2), std::move($3), std::move($5), std::move($6), std::move($8), std::nullopt, std::move($10), @$); }
  | Comments Visibility Qualifier FN FunctionName Generics "(" Params ")" ReturnType Block
      { $$ = st.function(std::move($1), {}, std::move($2), std::move($3), std::move($5), std::move($6), std::move($8), std::move($10), std::move($11), @$); }
  | Comments Attributes Visibility Qualifier FN FunctionName Generics "(" Params ")" Block
      { $$ = st.function(std::move($1), std::move($2), std::move($3), std::move($4), std::move($6), std::move($7), std::move($9), std::nullopt, std::move($11), @$); }
  | Comments Attributes Visibility Qualifier FN FunctionName Generics "(" Params ")" ReturnType Block
      { $$ = st.function(std::move($1), std::move($2), std::move($3), std::move($4), std::move($6), std::move($7), std::move($9), std::move($11), std::move($12), @$); }
  | Visibility Qualifier FN FunctionName Generics "(" Params ")" ";"
      { $$ = st.function({}, {}, std::move($1), std::move($2), std::move($4), std::move($5), std::move($7), std::nullopt, std::nullopt, @$); }
  | Visibility Qualifier FN FunctionName Generics "(" Params ")" ReturnType ";"
      { $$ = st.function({}, {}, std::move($1), std::move($2), std::move($4), std::move($5), std::move($7), std::move($9), std::nullopt, @$); }
  | Attributes Visibility Qualifier FN FunctionName Generics "(" Params ")" ";"
      { $$ = st.function({}, std::move($1), std::move($2), std::move($3), std::move($5), std::move($6), std::move($8), std::nullopt, std::nullopt, @$); }
  | Attributes Visibility Qualifier FN FunctionName Generics "(" Params ")" ReturnType ";"
      { $$ = st.function({}, std::move($1), std::move($2), std::move($3), std::move($5), std::move($6), std::move($8), std::move($10), std::nullopt, @$); }
  | Comments Visibility Qualifier FN FunctionName Generics "(" Params ")" ";"
      { $$ = st.function(std::move($1), {}, std::move($2), std::move($3), std::move($5), std::move($6), std::move($8), std::nullopt, std::nullopt, @$); }
  | Comments Visibility Qualifier FN FunctionName Generics "(" Params ")" ReturnType ";"
      { $$ = st.function(std::move($1), {}, std::move($2), std::move($3), std::move($5), std::move($6), std::move($8), std::move($10), std::nullopt, @$); }
  | Comments Attributes Visibility Qualifier FN FunctionName Generics "(" Params ")" ";"
      { $$ = st.function(std::move($1), std::move($2), std::move($3), std::move($4), std::move($6), std::move($7), std::move($9), std::nullopt, std::nullopt, @$); }
  | Comments Attributes Visibility Qualifier FN FunctionName Generics "(" Params ")" ReturnType ";"
      { $$ = st.function(std::move($1), std::move($2), std::move($3), std::move($4), std::move($6), std::move($7), std::move($9), std::move($11), std::nullopt, @$); }
  ;

Functions
  : Function
      { $$.push_back(std::move($1)); }
  | Functions Function
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

Qualifier
  : CONST EXTERN
      { $$ = Qualifier{true, true, st.loc(@$)}; }
  | CONST
      { $$ = Qualifier{false, true, st.loc(@$)}; }
  | EXTERN
      { $$ = Qualifier{true, false, st.loc(@$)}; }
  | %empty
      { $$ = Qualifier{false, false, st.loc(@$)}; }
  ;

FunctionName
  : Identifier
      { $$ = $1; }
  | NEW
      { $$ = st.fixed(predeclared::NEW, @1); }
  ;

Generics
  : "<" GenericParams ">"
      { $$ = std::move($2); }
  | %empty
      { }
  ;

GenericParam
  : Identifier GenericBounds
      { $$ = GenericParameter{$1, std::move($2)}; }
  ;

GenericBounds
  : ":" Bounds
      { $$ = std::move($2); }
  | %empty
      { }
  ;

Param
  : Mutability ParamName ":" TypeExpr
      { $$ = st.param($1, $2, std::move($4), @$); }
  | Mutability ParamName ":" "<" Path ">"
      { $$ = st.param($1, $2, ParseState::path_type(std::move($5)), @$); }
  | Mutability SELF
      { $$ = st.param($1, st.fixed(predeclared::SELF_VALUE, @$),
                      st.basic(predeclared::SELF_TYPE, @$), @$); }
  ;

ParamName
  : Identifier
      { $$ = $1; }
  | SELF
      { $$ = st.fixed(predeclared::SELF_VALUE, @1); }
  ;

Mutability
  : MUT
      { $$ = TypeQualifier{true, st.loc(@$)}; }
  | %empty
      { $$ = TypeQualifier{false, st.loc(@$)}; }
  ;

ReturnType
  : "->" TypeExpr
      { $$ = std::move($2); }
  | "->" "<" Path ">"
      { $$ = ParseState::path_type(std::move($3)); }
  ;

// ---- traits, impls and associated types --------------------------------------------------
AssocTypeDecl
  : Visibility TYPE GenericParam ";"
      { $$ = st.assoc_decl({}, std::move($1), std::move($3), @$); }
  | Comments Visibility TYPE GenericParam ";"
      { $$ = st.assoc_decl(std::move($1), std::move($2), std::move($4), @$); }
  ;

AssocTypeDecls
  : AssocTypeDecl
      { $$.push_back(std::move($1)); }
  | AssocTypeDecls AssocTypeDecl
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

AssocTypeDef
  : Visibility TYPE Identifier "=" TypeExpr ";"
      { $$ = st.assoc_def({}, std::move($1), std::move($3), std::move($5), @$); }
  | Comments Visibility TYPE Identifier "=" TypeExpr ";"
      { $$ = st.assoc_def(std::move($1), std::move($2), std::move($4), std::move($6), @$); }
  | Visibility TYPE Identifier "=" "<" Path ">" ";"
      { $$ = st.assoc_def({}, std::move($1), std::move($3), ParseState::path_type(std::move($6)), @$); }
  | Comments Visibility TYPE Identifier "=" "<" Path ">" ";"
      { $$ = st.assoc_def(std::move($1), std::move($2), std::move($4), ParseState::path_type(std::move($7)), @$); }
  ;

AssocTypeDefs
  : AssocTypeDef
      { $$.push_back(std::move($1)); }
  | AssocTypeDefs AssocTypeDef
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

TraitDef
  : Visibility TRAIT Identifier Generics "{" "}"
      { $$ = st.trait_def({}, std::move($1), std::move($3), std::move($4), {}, {}, {}, @$); }
  | Visibility TRAIT Identifier Generics "{" Comments "}"
      { $$ = st.trait_def({}, std::move($1), std::move($3), std::move($4), {}, {}, std::move($6), @$); }
  | Visibility TRAIT Identifier Generics "{" Functions "}"
      { $$ = st.trait_def({}, std::move($1), std::move($3), std::move($4), {}, std::move($6), {}, @$); }
  | Visibility TRAIT Identifier Generics "{" Functions Comments "}"
      { $$ = st.trait_def({}, std::move($1), std::move($3), std::move($4), {}, std::move($6), std::move($7), @$); }
  | Visibility TRAIT Identifier Generics "{" AssocTypeDecls "}"
      { $$ = st.trait_def({}, std::move($1), std::move($3), std::move($4), std::move($6), {}, {}, @$); }
  | Visibility TRAIT Identifier Generics "{" AssocTypeDecls Comments "}"
      { $$ = st.trait_def({}, std::move($1), std::move($3), std::move($4), std::move($6), {}, std::move($7), @$); }
  | Visibility TRAIT Identifier Generics "{" AssocTypeDecls Functions "}"
      { $$ = st.trait_def({}, std::move($1), std::move($3), std::move($4), std::move($6), std::move($7), {}, @$); }
  | Visibility TRAIT Identifier Generics "{" AssocTypeDecls Functions Comments "}"
      { $$ = st.trait_def({}, std::move($1), std::move($3), std::move($4), std::move($6), std::move($7), std::move($8), @$); }
  | Comments Visibility TRAIT Identifier Generics "{" "}"
      { $$ = st.trait_def(std::move($1), std::move($2), std::move($4), std::move($5), {}, {}, {}, @$); }
  | Comments Visibility TRAIT Identifier Generics "{" Comments "}"
      { $$ = st.trait_def(std::move($1), std::move($2), std::move($4), std::move($5), {}, {}, std::move($7), @$); }
  | Comments Visibility TRAIT Identifier Generics "{" Functions "}"
      { $$ = st.trait_def(std::move($1), std::move($2), std::move($4), std::move($5), {}, std::move($7), {}, @$); }
  | Comments Visibility TRAIT Identifier Generics "{" Functions Comments "}"
      { $$ = st.trait_def(std::move($1), std::move($2), std::move($4), std::move($5), {}, std::move($7), std::move($8), @$); }
  | Comments Visibility TRAIT Identifier Generics "{" AssocTypeDecls "}"
      { $$ = st.trait_def(std::move($1), std::move($2), std::move($4), std::move($5), std::move($7), {}, {}, @$); }
  | Comments Visibility TRAIT Identifier Generics "{" AssocTypeDecls Comments "}"
      { $$ = st.trait_def(std::move($1), std::move($2), std::move($4), std::move($5), std::move($7), {}, std::move($8), @$); }
  | Comments Visibility TRAIT Identifier Generics "{" AssocTypeDecls Functions "}"
      { $$ = st.trait_def(std::move($1), std::move($2), std::move($4), std::move($5), std::move($7), std::move($8), {}, @$); }
  | Comments Visibility TRAIT Identifier Generics "{" AssocTypeDecls Functions Comments "}"
      { $$ = st.trait_def(std::move($1), std::move($2), std::move($4), std::move($5), std::move($7), std::move($8), std::move($9), @$); }
  ;

ImplDef
  : IMPL Generics TypeExpr "{" "}"
      { auto r = st.impl_def({}, std::move($2), std::move($3), {}, {}, {}, @$); if (!r) YYABORT; $$ = std::move(*r); }
  | IMPL Generics TypeExpr "{" Comments "}"
      { auto r = st.impl_def({}, std::move($2), std::move($3), {}, {}, std::move($5), @$); if (!r) YYABORT; $$ = std::move(*r); }
  | IMPL Generics TypeExpr "{" Functions "}"
      { auto r = st.impl_def({}, std::move($2), std::move($3), {}, std::move($5), {}, @$); if (!r) YYABORT; $$ = std::move(*r); }
  | IMPL Generics TypeExpr "{" Functions Comments "}"
      { auto r = st.impl_def({}, std::move($2), std::move($3), {}, std::move($5), std::move($6), @$); if (!r) YYABORT; $$ = std::move(*r); }
  | IMPL Generics TypeExpr "{" AssocTypeDefs "}"
      { auto r = st.impl_def({}, std::move($2), std::move($3), std::move($5), {}, {}, @$); if (!r) YYABORT; $$ = std::move(*r); }
  | IMPL Generics TypeExpr "{" AssocTypeDefs Comments "}"
      { auto r = st.impl_def({}, std::move($2), std::move($3), std::move($5), {}, std::move($6), @$); if (!r) YYABORT; $$ = std::move(*r); }
  | IMPL Generics TypeExpr "{" AssocTypeDefs Functions "}"
      { auto r = st.impl_def({}, std::move($2), std::move($3), std::move($5), std::move($6), {}, @$); if (!r) YYABORT; $$ = std::move(*r); }
  | IMPL Generics TypeExpr "{" AssocTypeDefs Functions Comments "}"
      { auto r = st.impl_def({}, std::move($2), std::move($3), std::move($5), std::move($6), std::move($7), @$); if (!r) YYABORT; $$ = std::move(*r); }
  | Comments IMPL Generics TypeExpr "{" "}"
      { auto r = st.impl_def(std::move($1), std::move($3), std::move($4), {}, {}, {}, @$); if (!r) YYABORT; $$ = std::move(*r); }
  | Comments IMPL Generics TypeExpr "{" Comments "}"
      { auto r = st.impl_def(std::move($1), std::move($3), std::move($4), {}, {}, std::move($6), @$); if (!r) YYABORT; $$ = std::move(*r); }
  | Comments IMPL Generics TypeExpr "{" Functions "}"
      { auto r = st.impl_def(std::move($1), std::move($3), std::move($4), {}, std::move($6), {}, @$); if (!r) YYABORT; $$ = std::move(*r); }
  | Comments IMPL Generics TypeExpr "{" Functions Comments "}"
      { auto r = st.impl_def(std::move($1), std::move($3), std::move($4), {}, std::move($6), std::move($7), @$); if (!r) YYABORT; $$ = std::move(*r); }
  | Comments IMPL Generics TypeExpr "{" AssocTypeDefs "}"
      { auto r = st.impl_def(std::move($1), std::move($3), std::move($4), std::move($6), {}, {}, @$); if (!r) YYABORT; $$ = std::move(*r); }
  | Comments IMPL Generics TypeExpr "{" AssocTypeDefs Comments "}"
      { auto r = st.impl_def(std::move($1), std::move($3), std::move($4), std::move($6), {}, std::move($7), @$); if (!r) YYABORT; $$ = std::move(*r); }
  | Comments IMPL Generics TypeExpr "{" AssocTypeDefs Functions "}"
      { auto r = st.impl_def(std::move($1), std::move($3), std::move($4), std::move($6), std::move($7), {}, @$); if (!r) YYABORT; $$ = std::move(*r); }
  | Comments IMPL Generics TypeExpr "{" AssocTypeDefs Functions Comments "}"
      { auto r = st.impl_def(std::move($1), std::move($3), std::move($4), std::move($6), std::move($7), std::move($8), @$); if (!r) YYABORT; $$ = std::move(*r); }
  ;

TraitImplDef
  : IMPL Generics TypeExpr FOR TypeExpr "{" "}"
      { auto r = st.trait_impl_def({}, std::move($2), std::move($3), std::move($5), {}, {}, {}, @$); if (!r) YYABORT; $$ = std::move(*r); }
  | IMPL Generics TypeExpr FOR TypeExpr "{" Comments "}"
      { auto r = st.trait_impl_def({}, std::move($2), std::move($3), std::move($5), {}, {}, std::move($7), @$); if (!r) YYABORT; $$ = std::move(*r); }
  | IMPL Generics TypeExpr FOR TypeExpr "{" Functions "}"
      { auto r = st.trait_impl_def({}, std::move($2), std::move($3), std::move($5), {}, std::move($7), {}, @$); if (!r) YYABORT; $$ = std::move(*r); }
  | IMPL Generics TypeExpr FOR TypeExpr "{" Functions Comments "}"
      { auto r = st.trait_impl_def({}, std::move($2), std::move($3), std::move($5), {}, std::move($7), std::move($8), @$); if (!r) YYABORT; $$ = std::move(*r); }
  | IMPL Generics TypeExpr FOR TypeExpr "{" AssocTypeDefs "}"
      { auto r = st.trait_impl_def({}, std::move($2), std::move($3), std::move($5), std::move($7), {}, {}, @$); if (!r) YYABORT; $$ = std::move(*r); }
  | IMPL Generics TypeExpr FOR TypeExpr "{" AssocTypeDefs Comments "}"
      { auto r = st.trait_impl_def({}, std::move($2), std::move($3), std::move($5), std::move($7), {}, std::move($8), @$); if (!r) YYABORT; $$ = std::move(*r); }
  | IMPL Generics TypeExpr FOR TypeExpr "{" AssocTypeDefs Functions "}"
      { auto r = st.trait_impl_def({}, std::move($2), std::move($3), std::move($5), std::move($7), std::move($8), {}, @$); if (!r) YYABORT; $$ = std::move(*r); }
  | IMPL Generics TypeExpr FOR TypeExpr "{" AssocTypeDefs Functions Comments "}"
      { auto r = st.trait_impl_def({}, std::move($2), std::move($3), std::move($5), std::move($7), std::move($8), std::move($9), @$); if (!r) YYABORT; $$ = std::move(*r); }
  | Comments IMPL Generics TypeExpr FOR TypeExpr "{" "}"
      { auto r = st.trait_impl_def(std::move($1), std::move($3), std::move($4), std::move($6), {}, {}, {}, @$); if (!r) YYABORT; $$ = std::move(*r); }
  | Comments IMPL Generics TypeExpr FOR TypeExpr "{" Comments "}"
      { auto r = st.trait_impl_def(std::move($1), std::move($3), std::move($4), std::move($6), {}, {}, std::move($8), @$); if (!r) YYABORT; $$ = std::move(*r); }
  | Comments IMPL Generics TypeExpr FOR TypeExpr "{" Functions "}"
      { auto r = st.trait_impl_def(std::move($1), std::move($3), std::move($4), std::move($6), {}, std::move($8), {}, @$); if (!r) YYABORT; $$ = std::move(*r); }
  | Comments IMPL Generics TypeExpr FOR TypeExpr "{" Functions Comments "}"
      { auto r = st.trait_impl_def(std::move($1), std::move($3), std::move($4), std::move($6), {}, std::move($8), std::move($9), @$); if (!r) YYABORT; $$ = std::move(*r); }
  | Comments IMPL Generics TypeExpr FOR TypeExpr "{" AssocTypeDefs "}"
      { auto r = st.trait_impl_def(std::move($1), std::move($3), std::move($4), std::move($6), std::move($8), {}, {}, @$); if (!r) YYABORT; $$ = std::move(*r); }
  | Comments IMPL Generics TypeExpr FOR TypeExpr "{" AssocTypeDefs Comments "}"
      { auto r = st.trait_impl_def(std::move($1), std::move($3), std::move($4), std::move($6), std::move($8), {}, std::move($9), @$); if (!r) YYABORT; $$ = std::move(*r); }
  | Comments IMPL Generics TypeExpr FOR TypeExpr "{" AssocTypeDefs Functions "}"
      { auto r = st.trait_impl_def(std::move($1), std::move($3), std::move($4), std::move($6), std::move($8), std::move($9), {}, @$); if (!r) YYABORT; $$ = std::move(*r); }
  | Comments IMPL Generics TypeExpr FOR TypeExpr "{" AssocTypeDefs Functions Comments "}"
      { auto r = st.trait_impl_def(std::move($1), std::move($3), std::move($4), std::move($6), std::move($8), std::move($9), std::move($10), @$); if (!r) YYABORT; $$ = std::move(*r); }
  ;

// ---- types, generic arguments and paths ------------------------------------------------
TypeExpr
  : TypeName
      { $$ = std::move($1); }
  | ArrayType
      { $$ = std::move($1); }
  | TupleType
      { $$ = std::move($1); }
  | GenericType
      { $$ = std::move($1); }
  | FnType
      { $$ = std::move($1); }
  ;

TypeName
  : PrimitiveType
      { $$ = std::move($1); }
  | TYPE_SELF
      { $$ = st.basic(predeclared::SELF_TYPE, @1); }
  | Identifier
      { $$ = st.basic($1); }
  ;

PrimitiveType
  : TYPE_FELT
      { $$ = st.basic(predeclared::FELT, @1); }
  | TYPE_BOOL
      { $$ = st.basic(predeclared::BOOL, @1); }
  | TYPE_U32
      { $$ = st.basic(predeclared::U32, @1); }
  ;

ArrayType
  : "[" TypeExpr ";" U64 "]"
      { if ($4 > UINT32_MAX) { st.fail_literal(@4); YYABORT; }
        $$ = UncheckedType{UncheckedType::Array{Box<UncheckedType>(std::move($2)),
                                                static_cast<std::uint32_t>($4), st.loc(@$)}}; }
  ;

TupleType
  : "(" TypeList ")"
      { $$ = UncheckedType{UncheckedType::Tuple{std::move($2), st.loc(@$)}}; }
  ;

GenericType
  : Identifier "<" GenericArgs ">"
      { $$ = UncheckedType{UncheckedType::Generic{$1, std::move($3), st.loc(@$)}}; }
  | "[" TypeExpr ";" Identifier "]"
      { Types args;
        args.push_back(std::move($2));
        args.push_back(st.basic($4));
        $$ = UncheckedType{UncheckedType::Generic{st.fixed(predeclared::ARRAY, @$),
                                                  std::move(args), st.loc(@$)}}; }
  ;

FnType
  : FN "(" TypeList ")" ReturnType
      { $$ = UncheckedType{UncheckedType::FunctionSignature{
            FunctionSignature{std::move($3), Box<UncheckedType>(std::move($5))}, st.loc(@$)}}; }
  | FN "(" TypeList ")"
      { $$ = UncheckedType{UncheckedType::FunctionSignature{
            FunctionSignature{std::move($3), std::nullopt}, st.loc(@$)}}; }
  ;

GenericArg
  : ConstArg
      { $$ = std::move($1); }
  | TypeExpr
      { $$ = std::move($1); }
  ;

ConstArg
  : U64
      { $$ = UncheckedType{UncheckedType::Const{ConstValue{ConstValue::Felt{$1}}, st.loc(@1)}}; }
  | BOOL
      { $$ = UncheckedType{UncheckedType::Const{ConstValue{ConstValue::Bool{$1}}, st.loc(@1)}}; }
  | U32
      { $$ = UncheckedType{UncheckedType::Const{ConstValue{ConstValue::U32{$1}}, st.loc(@1)}}; }
  ;

ExplicitGenerics
  : "#" "<" GenericArgs ">"
      { $$ = std::move($3); }
  | %empty
      { }
  ;

Identifier
  : IDENT
      { $$ = st.ident($1, @1); }
  ;

Path
  : ParamName
      { $$ = st.single_path($1); }
  | PathStart "::" PathEnd
      { $$ = st.path(std::move($1), {}, std::move($3), @$); }
  | PathStart "::" PathHead PathEnd
      { $$ = st.path(std::move($1), std::move($3), std::move($4), @$); }
  ;

PathStart
  : TypeName
      { $$ = std::move($1); }
  | "<" ArrayType ">"
      { $$ = std::move($2); }
  | "<" GenericType ">"
      { $$ = std::move($2); }
  | "<" TypeExpr AS TypeExpr ">"
      { $$ = UncheckedType{UncheckedType::TraitCast{Box<UncheckedType>(std::move($2)),
                                                    Box<UncheckedType>(std::move($4)),
                                                    st.loc(@$)}}; }
  ;

PathSegment
  : TypeName
      { $$ = std::move($1); }
  | "<" GenericType ">"
      { $$ = std::move($2); }
  ;

PathEnd
  : TypeName
      { $$ = std::move($1); }
  | NEW
      { $$ = st.basic(predeclared::NEW, @1); }
  | "<" GenericType ">"
      { $$ = std::move($2); }
  ;

// ---- blocks and statements ---------------------------------------------------------------
Block
  : "{" "}"
      { $$ = st.block({}, {}, std::nullopt, @$); }
  | "{" Expr "}"
      { ENode e_2 = st.pop(); $$ = st.block({}, {}, std::move(e_2), @$); }
  | "{" Comments "}"
      { $$ = st.block({}, std::move($2), std::nullopt, @$); }
  | "{" Comments Expr "}"
      { ENode e_3 = st.pop(); $$ = st.block({}, std::move($2), std::move(e_3), @$); }
  | "{" Stmts "}"
      { $$ = st.block(std::move($2), {}, std::nullopt, @$); }
  | "{" Stmts Expr "}"
      { ENode e_3 = st.pop(); $$ = st.block(std::move($2), {}, std::move(e_3), @$); }
  | "{" Stmts Comments "}"
      { $$ = st.block(std::move($2), std::move($3), std::nullopt, @$); }
  | "{" Stmts Comments Expr "}"
      { ENode e_4 = st.pop(); $$ = st.block(std::move($2), std::move($3), std::move(e_4), @$); }
  ;

Stmts
  : Stmt
      { $$.push_back(std::move($1)); }
  | Stmts Stmt
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

Stmt
  : LetStmt
      { $$ = std::move($1); }
  | AssignStmt
      { $$ = std::move($1); }
  | ReturnStmt
      { $$ = std::move($1); }
  | WhileStmt
      { $$ = std::move($1); }
  | ForStmt
      { $$ = std::move($1); }
  | IntrinsicStmt
      { $$ = std::move($1); }
  | ExprStmt
      { $$ = std::move($1); }
  | Definition
      { $$ = StmtNode{st.add_def(std::move($1))}; }
  ;

LetStmt
  : LET Mutability LetBinding "=" Expr ";"
      { ENode e_5 = st.pop(); $$ = st.let_stmt({}, std::move($2), std::move($3), std::move(e_5), @$); }
  | Comments LET Mutability LetBinding "=" Expr ";"
      { ENode e_6 = st.pop(); $$ = st.let_stmt(std::move($1), std::move($3), std::move($4), std::move(e_6), @$); }
  ;

LetBinding
  : Identifier ":" TypeExpr
      { $$ = LetBinding{$1, std::move($3)}; }
  | Identifier
      { $$ = LetBinding{$1, UncheckedType{}}; }
  ;

AssignStmt
  : Expr "=" Expr ";"
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); $$ = st.assign({}, std::move(e_1), AssignmentOperator::Assign, std::move(e_3), @$); }
  | Comments Expr "=" Expr ";"
      { ENode e_4 = st.pop(); ENode e_2 = st.pop(); $$ = st.assign(std::move($1), std::move(e_2), AssignmentOperator::Assign, std::move(e_4), @$); }
  | Expr "+=" Expr ";"
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); $$ = st.assign({}, std::move(e_1), AssignmentOperator::AddAssign, std::move(e_3), @$); }
  | Comments Expr "+=" Expr ";"
      { ENode e_4 = st.pop(); ENode e_2 = st.pop(); $$ = st.assign(std::move($1), std::move(e_2), AssignmentOperator::AddAssign, std::move(e_4), @$); }
  | Expr "-=" Expr ";"
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); $$ = st.assign({}, std::move(e_1), AssignmentOperator::SubAssign, std::move(e_3), @$); }
  | Comments Expr "-=" Expr ";"
      { ENode e_4 = st.pop(); ENode e_2 = st.pop(); $$ = st.assign(std::move($1), std::move(e_2), AssignmentOperator::SubAssign, std::move(e_4), @$); }
  | Expr "*=" Expr ";"
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); $$ = st.assign({}, std::move(e_1), AssignmentOperator::MulAssign, std::move(e_3), @$); }
  | Comments Expr "*=" Expr ";"
      { ENode e_4 = st.pop(); ENode e_2 = st.pop(); $$ = st.assign(std::move($1), std::move(e_2), AssignmentOperator::MulAssign, std::move(e_4), @$); }
  | Expr "/=" Expr ";"
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); $$ = st.assign({}, std::move(e_1), AssignmentOperator::DivAssign, std::move(e_3), @$); }
  | Comments Expr "/=" Expr ";"
      { ENode e_4 = st.pop(); ENode e_2 = st.pop(); $$ = st.assign(std::move($1), std::move(e_2), AssignmentOperator::DivAssign, std::move(e_4), @$); }
  | Expr "%=" Expr ";"
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); $$ = st.assign({}, std::move(e_1), AssignmentOperator::ModAssign, std::move(e_3), @$); }
  | Comments Expr "%=" Expr ";"
      { ENode e_4 = st.pop(); ENode e_2 = st.pop(); $$ = st.assign(std::move($1), std::move(e_2), AssignmentOperator::ModAssign, std::move(e_4), @$); }
  | Expr "&=" Expr ";"
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); $$ = st.assign({}, std::move(e_1), AssignmentOperator::BitAndAssign, std::move(e_3), @$); }
  | Comments Expr "&=" Expr ";"
      { ENode e_4 = st.pop(); ENode e_2 = st.pop(); $$ = st.assign(std::move($1), std::move(e_2), AssignmentOperator::BitAndAssign, std::move(e_4), @$); }
  | Expr "|=" Expr ";"
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); $$ = st.assign({}, std::move(e_1), AssignmentOperator::BitOrAssign, std::move(e_3), @$); }
  | Comments Expr "|=" Expr ";"
      { ENode e_4 = st.pop(); ENode e_2 = st.pop(); $$ = st.assign(std::move($1), std::move(e_2), AssignmentOperator::BitOrAssign, std::move(e_4), @$); }
  | Expr "^=" Expr ";"
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); $$ = st.assign({}, std::move(e_1), AssignmentOperator::BitXorAssign, std::move(e_3), @$); }
  | Comments Expr "^=" Expr ";"
      { ENode e_4 = st.pop(); ENode e_2 = st.pop(); $$ = st.assign(std::move($1), std::move(e_2), AssignmentOperator::BitXorAssign, std::move(e_4), @$); }
  | Expr "<<=" Expr ";"
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); $$ = st.assign({}, std::move(e_1), AssignmentOperator::BitShlAssign, std::move(e_3), @$); }
  | Comments Expr "<<=" Expr ";"
      { ENode e_4 = st.pop(); ENode e_2 = st.pop(); $$ = st.assign(std::move($1), std::move(e_2), AssignmentOperator::BitShlAssign, std::move(e_4), @$); }
  | Expr ">>=" Expr ";"
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); $$ = st.assign({}, std::move(e_1), AssignmentOperator::BitShrAssign, std::move(e_3), @$); }
  | Comments Expr ">>=" Expr ";"
      { ENode e_4 = st.pop(); ENode e_2 = st.pop(); $$ = st.assign(std::move($1), std::move(e_2), AssignmentOperator::BitShrAssign, std::move(e_4), @$); }
  ;

ReturnStmt
  : RETURN Expr ";"
      { ENode e_2 = st.pop(); $$ = st.ret({}, std::move(e_2), @$); }
  | Comments RETURN Expr ";"
      { ENode e_3 = st.pop(); $$ = st.ret(std::move($1), std::move(e_3), @$); }
  | RETURN ";"
      { $$ = st.ret({}, std::nullopt, @$); }
  | Comments RETURN ";"
      { $$ = st.ret(std::move($1), std::nullopt, @$); }
  ;

WhileStmt
  : WHILE Expr Block
      { ENode e_2 = st.pop(); $$ = st.while_stmt({}, std::move(e_2), std::move($3), @$); }
  | Comments WHILE Expr Block
      { ENode e_3 = st.pop(); $$ = st.while_stmt(std::move($1), std::move(e_3), std::move($4), @$); }
  ;

ForStmt
  : FOR Identifier IN Expr ".." Expr Block
      { ENode e_6 = st.pop(); ENode e_4 = st.pop(); $$ = st.for_stmt({}, std::move($2), std::move(e_4), std::move(e_6), std::move($7), @$); }
  | Comments FOR Identifier IN Expr ".." Expr Block
      { ENode e_7 = st.pop(); ENode e_5 = st.pop(); $$ = st.for_stmt(std::move($1), std::move($3), std::move(e_5), std::move(e_7), std::move($8), @$); }
  ;

ExprStmt
  : Expr ";"
      { ENode e_1 = st.pop(); $$ = st.expr_stmt({}, std::move(e_1), @$); }
  | Comments Expr ";"
      { ENode e_2 = st.pop(); $$ = st.expr_stmt(std::move($1), std::move(e_2), @$); }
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
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::Or, std::move(e_3), @$)); }
  | AndExpr
      { }
  ;

AndExpr
  : AndExpr "&&" EqualityExpr
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::And, std::move(e_3), @$)); }
  | EqualityExpr
      { }
  ;

EqualityExpr
  : EqualityExpr "==" CompareExpr
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::Eq, std::move(e_3), @$)); }
  | EqualityExpr "!=" CompareExpr
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::Neq, std::move(e_3), @$)); }
  | CompareExpr
      { }
  ;

CompareExpr
  : CompareExpr "<" BitOrExpr
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::Lt, std::move(e_3), @$)); }
  | CompareExpr "<=" BitOrExpr
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::Lte, std::move(e_3), @$)); }
  | CompareExpr ">" BitOrExpr
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::Gt, std::move(e_3), @$)); }
  | CompareExpr ">=" BitOrExpr
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::Gte, std::move(e_3), @$)); }
  | BitOrExpr
      { }
  ;

BitOrExpr
  : BitOrExpr "|" BitXorExpr
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::BitOr, std::move(e_3), @$)); }
  | BitXorExpr
      { }
  ;

BitXorExpr
  : BitXorExpr "^" BitAndExpr
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::BitXor, std::move(e_3), @$)); }
  | BitAndExpr
      { }
  ;

BitAndExpr
  : BitAndExpr "&" ShiftExpr
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::BitAnd, std::move(e_3), @$)); }
  | ShiftExpr
      { }
  ;

ShiftExpr
  : ShiftExpr "<<" AddExpr
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::BitShl, std::move(e_3), @$)); }
  | ShiftExpr ">>" AddExpr
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::BitShr, std::move(e_3), @$)); }
  | AddExpr
      { }
  ;

AddExpr
  : AddExpr "+" MulExpr
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::Add, std::move(e_3), @$)); }
  | AddExpr "-" MulExpr
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::Sub, std::move(e_3), @$)); }
  | MulExpr
      { }
  ;

MulExpr
  : MulExpr "**" UnaryExpr
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::Pow, std::move(e_3), @$)); }
  | MulExpr "*" UnaryExpr
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::Mul, std::move(e_3), @$)); }
  | MulExpr "/" UnaryExpr
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::Div, std::move(e_3), @$)); }
  | MulExpr "%" UnaryExpr
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); st.push(st.binary(std::move(e_1), BinaryOperator::Mod, std::move(e_3), @$)); }
  | UnaryExpr
      { }
  ;

UnaryExpr
  : "!" UnaryExpr
      { ENode e_2 = st.pop(); st.push(st.unary(UnaryOperator::Not, std::move(e_2), @$)); }
  | "-" UnaryExpr
      { ENode e_2 = st.pop(); st.push(st.unary(UnaryOperator::Neg, std::move(e_2), @$)); }
  | PostfixExpr
      { }
  ;

PostfixExpr
  : PostfixExpr ExplicitGenerics "(" CallArgs ")"
      { ENode e_1 = st.pop(); st.push(st.call(std::move(e_1), std::move($2), std::move($4), @$)); }
  | PostfixExpr "[" PostfixExpr "]"
      { ENode e_3 = st.pop(); ENode e_1 = st.pop(); const ExprId target = st.add(std::move(e_1));
        const ExprId index = st.add(std::move(e_3));
        st.push(ENode{IndexAccessNode{target, index, st.loc(@$)}}); }
  | PostfixExpr "." U64
      { ENode e_1 = st.pop(); st.push(ENode{TupleAccessNode{st.add(std::move(e_1)), $3, st.loc(@$)}}); }
  | PostfixExpr "." Identifier
      { ENode e_1 = st.pop(); st.push(ENode{MemberAccessNode{st.add(std::move(e_1)), $3, st.loc(@$)}}); }
  | PostfixExpr AS PrimitiveType
      { ENode e_1 = st.pop(); st.push(ENode{CastNode{st.add(std::move(e_1)), std::move($3), st.loc(@$)}}); }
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
      { st.push(ENode{PathNode(std::move($1))}); }
  | IfExpr
      { }
  | MatchExpr
      { }
  | Block
      { st.push(ENode{std::move($1)}); }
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
      { st.push(ENode{Value{Value::Felt{SymFeltRef::felt($1), st.loc(@1)}}}); }
  ;

BoolLiteral
  : BOOL
      { st.push(ENode{Value{Value::Bool{SymFeltRef::boolean($1), st.loc(@1)}}}); }
  ;

U32Literal
  : U32
      { st.push(ENode{Value{Value::U32{SymFeltRef::u32($1), st.loc(@1)}}}); }
  ;

ArrayLiteral
  : "[" ExprList "]"
      { if ($2.size() > UINT32_MAX) { st.fail_literal(@$); YYABORT; }
        st.push(st.array(std::move($2), @$)); }
  | "[" Expr ";" U64 "]"
      { ENode e_2 = st.pop(); if ($4 > kMaxRepeatCount) { st.fail_literal(@4); YYABORT; }
        st.push(st.repeat(std::move(e_2), $4, @$)); }
  ;

ParenExpr
  : "(" Expr ")"
      { ENode e_2 = st.pop(); st.push(ENode{ParenthesesNode{st.add(std::move(e_2))}}); }
  | "(" Expr "," ExprList ")"
      { ENode e_2 = st.pop(); std::vector<ExprId> ids;
        ids.reserve($4.size() + 1);
        ids.push_back(st.add(std::move(e_2)));
        for (ENode& e : $4) ids.push_back(st.add(std::move(e)));
        st.push(ENode{TupleExprNode{std::move(ids), st.loc(@$)}}); }
  ;

StructInit
  : Path ExplicitGenerics "{" FieldInits "}"
      { st.push(st.struct_init(std::move($1), std::move($2), std::move($4), @$)); }
  ;

FieldInit
  : Identifier ":" Expr
      { ENode e_3 = st.pop(); $$ = FieldInit{$1, st.add(std::move(e_3))}; }
  | Identifier
      { $$ = FieldInit{$1, st.add(ENode{st.single_path($1)})}; }
  ;

IfExpr
  : IfHead
      { st.push(st.if_expr(std::move($1), {}, std::nullopt, @$)); }
  | IfHead ElseBlock
      { st.push(st.if_expr(std::move($1), {}, $2, @$)); }
  | IfHead ElseIfs
      { st.push(st.if_expr(std::move($1), std::move($2), std::nullopt, @$)); }
  | IfHead ElseIfs ElseBlock
      { st.push(st.if_expr(std::move($1), std::move($2), $3, @$)); }
  ;

IfHead
  : IF Expr Block
      { ENode e_2 = st.pop(); $$ = st.if_case(std::move(e_2), std::move($3), @$); }
  ;

ElseIf
  : ELSE IF Expr Block
      { ENode e_3 = st.pop(); $$ = st.if_case(std::move(e_3), std::move($4), @$); }
  ;

ElseIfs
  : ElseIf
      { $$.push_back(std::move($1)); }
  | ElseIfs ElseIf
      { $$ = std::move($1); $$.push_back(std::move($2)); }
  ;

ElseBlock
  : ELSE Block
      { $$ = st.add_block(std::move($2)); }
  ;

MatchExpr
  : MATCH Expr "{" MatchArms "}"
      { ENode e_2 = st.pop(); st.push(ENode{MatchNode{st.add(std::move(e_2)), std::move($4), st.loc(@$)}}); }
  ;

MatchArm
  : MatchPattern "=>" Expr
      { ENode e_3 = st.pop(); $$ = MatchArm{std::move(*$1), st.add(std::move(e_3)), st.loc(@$)}; }
  ;

MatchPattern
  : Expr
      { ENode e_1 = st.pop(); $$ = MatchPattern{MatchPattern::Value{st.add(std::move(e_1)), st.loc(@1)}}; }
  | "_"
      { $$ = MatchPattern{MatchPattern::PlaceHolder{st.loc(@1)}}; }
  ;

LambdaExpr
  : "||" ReturnType Block
      { st.push(st.lambda({}, std::move($2), std::move($3), @$)); }
  | "||" Block
      { st.push(st.lambda({}, std::nullopt, std::move($2), @$)); }
  | "|" Params "|" ReturnType Block
      { st.push(st.lambda(std::move($2), std::move($4), std::move($5), @$)); }
  | "|" Params "|" Block
      { st.push(st.lambda(std::move($2), std::nullopt, std::move($4), @$)); }
  ;

// ---- intrinsic calls and statements ------------------------------------------------------
IntrinsicCall
  : CTX_GET_USER_ID "(" ")"
      { st.push(st.intrinsic(IntrinsicExprNode::GetUserId{st.loc(@$)})); }
  | CTX_GET_CONTRACT_ID "(" ")"
      { st.push(st.intrinsic(IntrinsicExprNode::GetContractId{st.loc(@$)})); }
  | CTX_GET_CHECKPOINT_ID "(" ")"
      { st.push(st.intrinsic(IntrinsicExprNode::GetCheckpointId{st.loc(@$)})); }
  | CTX_GET_CHECKPOINT_STATS "(" Expr ")"
      { ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::GetCheckpointStats{st.add(std::move(e_3)), st.loc(@$)})); }
  | CTX_GET_REGISTER_USERS_ROOT "(" Expr ")"
      { ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::GetRegisterUsersRoot{st.add(std::move(e_3)), st.loc(@$)})); }
  | CTX_GET_GUTAS_ROOT "(" Expr ")"
      { ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::GetGutasRoot{st.add(std::move(e_3)), st.loc(@$)})); }
  | CTX_GET_DEPLOY_CONTRACTS_ROOT "(" Expr ")"
      { ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::GetDeployContractsRoot{st.add(std::move(e_3)), st.loc(@$)})); }
  | CTX_GET_FEES_COLLECTED "(" Expr ")"
      { ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::GetFeesCollected{st.add(std::move(e_3)), st.loc(@$)})); }
  | CTX_GET_USER_OPS_PROCESSED "(" Expr ")"
      { ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::GetUserOpsProcessed{st.add(std::move(e_3)), st.loc(@$)})); }
  | CTX_GET_TOTAL_TRANSACTIONS "(" Expr ")"
      { ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::GetTotalTransactions{st.add(std::move(e_3)), st.loc(@$)})); }
  | CTX_GET_SLOTS_MODIFIED "(" Expr ")"
      { ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::GetSlotsModified{st.add(std::move(e_3)), st.loc(@$)})); }
  | CTX_GET_REGISTER_USERS_COMPLETED "(" Expr ")"
      { ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::GetRegisterUsersCompleted{st.add(std::move(e_3)), st.loc(@$)})); }
  | CTX_GET_GUTAS_COMPLETED "(" Expr ")"
      { ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::GetGutasCompleted{st.add(std::move(e_3)), st.loc(@$)})); }
  | CTX_GET_DEPLOY_CONTRACTS_COMPLETED "(" Expr ")"
      { ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::GetDeployContractsCompleted{st.add(std::move(e_3)), st.loc(@$)})); }
  | CTX_GET_LAST_NONCE "(" ")"
      { st.push(st.intrinsic(IntrinsicExprNode::GetLastNonce{st.loc(@$)})); }
  | CTX_GET_USER_PUBLIC_KEY_HASH "(" ")"
      { st.push(st.intrinsic(IntrinsicExprNode::GetUserPublicKeyHash{st.loc(@$)})); }
  | CTX_GET_STATE_HASH_AT "(" Expr ")"
      { ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::GetStateHashAt{st.add(std::move(e_3)), st.loc(@$)})); }
  | CTX_GET_OTHER_CONTRACT_STATE_HASH_AT "(" Expr "," Expr "," Expr ")"
      { ENode e_7 = st.pop(); ENode e_5 = st.pop(); ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::GetOtherContractStateHashAt{st.add(std::move(e_3)), st.add(std::move(e_5)), st.add(std::move(e_7)), st.loc(@$)})); }
  | CTX_GET_OTHER_USER_CONTRACT_STATE_HASH_AT "(" Expr "," Expr "," Expr "," Expr ")"
      { ENode e_9 = st.pop(); ENode e_7 = st.pop(); ENode e_5 = st.pop(); ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::GetOtherUserContractStateHashAt{st.add(std::move(e_3)), st.add(std::move(e_5)), st.add(std::move(e_7)), st.add(std::move(e_9)), st.loc(@$)})); }
  | CTX_SET_STATE_HASH_AT "(" Expr "," Expr ")"
      { ENode e_5 = st.pop(); ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::CSetStateHashAt{st.add(std::move(e_3)), st.add(std::move(e_5)), st.loc(@$)})); }
  | MEM_TRANSMUTE "#" "<" TypeExpr ">" "(" Expr ")"
      { ENode e_7 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::MemTransmute{st.add(std::move(e_7)), std::move($4), st.loc(@$)})); }
  | MEM_SIZE_OF "#" "<" TypeExpr ">" "(" ")"
      { st.push(st.intrinsic(IntrinsicExprNode::MemSizeOf{std::move($4), st.loc(@$)})); }
  | STORAGE_READ "(" Expr "," Expr "," Expr "," Expr ")"
      { ENode e_9 = st.pop(); ENode e_7 = st.pop(); ENode e_5 = st.pop(); ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::StorageRead{st.add(std::move(e_3)), st.add(std::move(e_5)), st.add(std::move(e_7)), st.add(std::move(e_9)), st.loc(@$)})); }
  | STORAGE_READ_RANGE "(" Expr "," Expr "," Expr "," Expr "," Expr ")"
      { ENode e_11 = st.pop(); ENode e_9 = st.pop(); ENode e_7 = st.pop(); ENode e_5 = st.pop(); ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::StorageReadRange{st.add(std::move(e_3)), st.add(std::move(e_5)), st.add(std::move(e_7)), st.add(std::move(e_9)), st.add(std::move(e_11)), st.loc(@$)})); }
  | STORAGE_WRITE "(" Expr "," Expr ")"
      { ENode e_5 = st.pop(); ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::StorageWrite{st.add(std::move(e_3)), st.add(std::move(e_5)), st.loc(@$)})); }
  | STORAGE_WRITE_RANGE "(" Expr "," Expr ")"
      { ENode e_5 = st.pop(); ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::StorageWriteRange{st.add(std::move(e_3)), st.add(std::move(e_5)), st.loc(@$)})); }
  | Hash "(" Expr ")"
      { ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::Hash{st.add(std::move(e_3)), st.loc(@$)})); }
  | HashTwoToOne "(" Expr "," Expr ")"
      { ENode e_5 = st.pop(); ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::HashTwoToOne{st.add(std::move(e_3)), st.add(std::move(e_5)), st.loc(@$)})); }
  | INVOKE_SYNC "#" "<" TypeExpr ">" "(" Expr "," Expr "," Expr ")"
      { ENode e_11 = st.pop(); ENode e_9 = st.pop(); ENode e_7 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::InvokeSync{st.add(std::move(e_7)), st.add(std::move(e_9)), st.add(std::move(e_11)), std::move($4), st.loc(@$)})); }
  | INVOKE_DEFERRED "(" Expr "," Expr "," Expr ")"
      { ENode e_7 = st.pop(); ENode e_5 = st.pop(); ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::InvokeDeferred{st.add(std::move(e_3)), st.add(std::move(e_5)), st.add(std::move(e_7)), st.loc(@$)})); }
  | CHECK_SECP_SIGN "(" Expr "," Expr "," Expr ")"
      { ENode e_7 = st.pop(); ENode e_5 = st.pop(); ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::Secp256k1Verify{st.add(std::move(e_3)), st.add(std::move(e_5)), st.add(std::move(e_7)), st.loc(@$)})); }
  | SUM_BITS "(" Expr ")"
      { ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::SumBits{st.add(std::move(e_3)), st.loc(@$)})); }
  | SPLIT_BITS "(" Expr "," U64 ")"
      { ENode e_3 = st.pop(); st.push(st.intrinsic(IntrinsicExprNode::SplitBits{st.add(std::move(e_3)), $5, st.loc(@$)})); }
  ;

IntrinsicStmt
  : ASSERT "(" Expr "," ")" ";"
      { ENode e_3 = st.pop(); $$ = st.assert_stmt({}, std::move(e_3), std::nullopt, @$); }
  | ASSERT "(" Expr "," "," ")" ";"
      { ENode e_3 = st.pop(); $$ = st.assert_stmt({}, std::move(e_3), std::nullopt, @$); }
  | ASSERT "(" Expr "," STRING ")" ";"
      { ENode e_3 = st.pop(); $$ = st.assert_stmt({}, std::move(e_3), std::move($5), @$); }
  | ASSERT "(" Expr "," STRING "," ")" ";"
      { ENode e_3 = st.pop(); $$ = st.assert_stmt({}, std::move(e_3), std::move($5), @$); }
  | Comments ASSERT "(" Expr "," ")" ";"
      { ENode e_4 = st.pop(); $$ = st.assert_stmt(std::move($1), std::move(e_4), std::nullopt, @$); }
  | Comments ASSERT "(" Expr "," "," ")" ";"
      { ENode e_4 = st.pop(); $$ = st.assert_stmt(std::move($1), std::move(e_4), std::nullopt, @$); }
  | Comments ASSERT "(" Expr "," STRING ")" ";"
      { ENode e_4 = st.pop(); $$ = st.assert_stmt(std::move($1), std::move(e_4), std::move($6), @$); }
  | Comments ASSERT "(" Expr "," STRING "," ")" ";"
      { ENode e_4 = st.pop(); $$ = st.assert_stmt(std::move($1), std::move(e_4), std::move($6), @$); }
  | ASSERT_EQ "(" Expr "," Expr "," ")" ";"
      { ENode e_5 = st.pop(); ENode e_3 = st.pop(); $$ = st.assert_eq_stmt({}, std::move(e_3), std::move(e_5), std::nullopt, @$); }
  | ASSERT_EQ "(" Expr "," Expr "," "," ")" ";"
      { ENode e_5 = st.pop(); ENode e_3 = st.pop(); $$ = st.assert_eq_stmt({}, std::move(e_3), std::move(e_5), std::nullopt, @$); }
  | ASSERT_EQ "(" Expr "," Expr "," STRING ")" ";"
      { ENode e_5 = st.pop(); ENode e_3 = st.pop(); $$ = st.assert_eq_stmt({}, std::move(e_3), std::move(e_5), std::move($7), @$); }
  | ASSERT_EQ "(" Expr "," Expr "," STRING "," ")" ";"
      { ENode e_5 = st.pop(); ENode e_3 = st.pop(); $$ = st.assert_eq_stmt({}, std::move(e_3), std::move(e_5), std::move($7), @$); }
  | Comments ASSERT_EQ "(" Expr "," Expr "," ")" ";"
      { ENode e_6 = st.pop(); ENode e_4 = st.pop(); $$ = st.assert_eq_stmt(std::move($1), std::move(e_4), std::move(e_6), std::nullopt, @$); }
  | Comments ASSERT_EQ "(" Expr "," Expr "," "," ")" ";"
      { ENode e_6 = st.pop(); ENode e_4 = st.pop(); $$ = st.assert_eq_stmt(std::move($1), std::move(e_4), std::move(e_6), std::nullopt, @$); }
  | Comments ASSERT_EQ "(" Expr "," Expr "," STRING ")" ";"
      { ENode e_6 = st.pop(); ENode e_4 = st.pop(); $$ = st.assert_eq_stmt(std::move($1), std::move(e_4), std::move(e_6), std::move($8), @$); }
  | Comments ASSERT_EQ "(" Expr "," Expr "," STRING "," ")" ";"
      { ENode e_6 = st.pop(); ENode e_4 = st.pop(); $$ = st.assert_eq_stmt(std::move($1), std::move(e_4), std::move(e_6), std::move($8), @$); }
  | CTX_CLEAR_ENTIRE_TREE "(" ")" ";"
      { $$ = st.clear_tree({}, @$); }
  | Comments CTX_CLEAR_ENTIRE_TREE "(" ")" ";"
      { $$ = st.clear_tree(std::move($1), @$); }
  ;


%%

namespace vyn_parser::detail {

// Terminal order and token order differ in a few places; the machine numbers terminals
// in their own order, starting right after bison's three reserved symbols.
static_assert(Machine::token::T_BlockComment - Machine::token::T_CONST == 120);
static_assert(Machine::symbol_kind::S_CONST == 3);

std::size_t terminal_index(vyn_lexer::TokenKind kind);

Machine::symbol_type yylex(ParseState& st) {
  if (st.next == st.tokens.size()) {
    const std::size_t end = st.tokens.empty() ? 0 : st.tokens.back().end;
    return Machine::make_YYEOF(Span{end, end});
  }
  const vyn_lexer::Spanned& t = st.tokens[st.next++];
  const Span span{t.start, t.end};
  using vyn_lexer::TokenKind;
  switch (t.token.kind()) {
    case TokenKind::Ident:
      return Machine::make_IDENT(t.token.text(), span);
    case TokenKind::String:
      return Machine::make_STRING(t.token.text(), span);
    case TokenKind::LineComment:
      return Machine::make_LineComment(t.token.text(), span);
    case TokenKind::BlockComment:
      return Machine::make_BlockComment(t.token.text(), span);
    case TokenKind::U64:
      return Machine::make_U64(t.token.u64_value(), span);
    case TokenKind::U32:
      return Machine::make_U32(t.token.u32_value(), span);
    case TokenKind::Bool:
      return Machine::make_BOOL(t.token.bool_value(), span);
    default:
      return Machine::symbol_type(
          static_cast<Machine::token_kind_type>(Machine::token::T_CONST +
                                                terminal_index(t.token.kind())),
          span);
  }
}

const std::vector<std::string_view>& names_of_terminals();

// The expected terminals: each one for which the machine, run on the current state
// stack with that terminal alone, would reduce its way to a shift.
void Machine::report_syntax_error(const context& ctx) const {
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
