#pragma once
// TZDBCompiledExpr: the base of every object that holds SQL text and compiles it (check and default
// expressions, computed columns, views, routines, triggers, row filters, the statements and scripts
// of sessions). It keeps the text, turns it into a token tree on demand through three hooks (Parse,
// Validate, AfterCompile), discards the tree when the text changes, reports every compile error as
// engine error 700 at a position in the text, and persists only the text.
//
// States:
//   not compiled  no tree (the text may be anything). SetExpression or Load of a new text, Decompile,
//                 or a failed compile lead here; AfterDecompile runs on the way.
//   compiled      the tree of the current text (or none, when Parse returned nil). Reached by
//                 Compile (Parse, then Validate and AfterCompile on a tree) or by SetTokens.
// A change of Compiled that starts while another one runs on the same object (a hook that compiles
// again) is ignored. Whatever a hook raises leaves the object not compiled and without a tree.
//
// The hooks between Parse and Unlock are how the validator reaches a catalog, a table or a session:
// their base behaviour here is the neutral one; subclasses in the higher layers override them.
// A subclass that overrides ReleaseDerivedTable must call Clear in its own destructor: the base
// destructor frees the tree without calling any hook.
//
// Threads: one thread at a time, under the owner's locks.

#include <cstdint>

#include "engine/sql/zdbsql_token.h"

namespace zdb {

// Whether two SQL texts say the same: trailing blanks and line breaks are ignored, and letter case is
// ignored outside string literals; inside a literal every character counts ('abc' and 'ABC' are
// different values, so a change of case there is a real change).
bool SameSQLText(StringView A, StringView B);

class TZDBCompiledExpr : public TZDBExpr {
 public:
  TZDBCompiledExpr() = default;
  ~TZDBCompiledExpr() override = default;

  // ---- Text ---------------------------------------------------------------------------------------
  const String& GetExpression() const { return FExpression; }
  // Stores a text that differs from the current one (exact comparison) and calls ExpressionChanged.
  void SetExpression(const String& Value);
  int32_t GetExpressionLength() const { return FExpressionLength; }

  // ---- Compile cycle --------------------------------------------------------------------------------
  bool GetCompiled() const { return FCompiled; }
  void SetCompiled(bool Value);
  void Compile() { SetCompiled(true); }
  void Decompile() { SetCompiled(false); }

  // The condition passes estimate row counts and costs.
  bool CostOptimization = false;
  // Statement terminator.
  Char LineTerm = u';';
  // When nonzero, the line or column reported for every error of the expression.
  int32_t StartLine = 0;
  int32_t StartColumn = 0;

  // ---- TZDBExpr operations --------------------------------------------------------------------------
  // Error 700 at Line and Column, or at StartLine and StartColumn where those are set.
  [[noreturn]] void RaiseCompileError(const String& Message, int32_t Line, int32_t Column) override;
  // Keeps a clone of the tree; the text becomes the source text of the construct the tree was taken
  // from (its root's parent's TokenConstant) and the expression counts as compiled. No hook runs.
  void SetTokens(TZDBExprToken* Value) override;
  // The tree, the holder and the text's bytes.
  int64_t GetMemorySize() const override;
  // Calls ReleaseDerivedTable for every node (children first), then frees the tree.
  void Clear() override;
  // The other's tree only with CopyReferences; from another compiled expression also its text, and
  // its compiled state with CopyReferences (not compiled without).
  void Assign(const TZDBExpr& FromExpr, bool CopyReferences) override;
  // The two texts compared ignoring case, trailing blanks and trailing line breaks.
  bool Compare(const TZDBExpr& Expr) const override;
  // The text as a counted string of the memory stream; nothing of the tree is stored.
  void Save(TZDBStream& Stream) override;
  // Reads a text; a text that differs from the current one leaves the expression not compiled.
  void Load(TZDBStream& Stream) override;

  // ---- Hooks ----------------------------------------------------------------------------------------
  // The tree of the current text; nil in the base. Errors go through RaiseCompileError.
  virtual TZDBTokenPtr Parse() { return nullptr; }
  virtual void Validate() {}
  // For a column reference: the database, schema or name of the first FROM table of its enclosing
  // query; empty otherwise.
  virtual void GetDefaultDatabaseName(TZDBExprToken* Token, String& Name);
  virtual void GetDefaultSchemaName(TZDBExprToken* Token, String& Name);
  virtual void GetDefaultTableName(TZDBExprToken* Token, String& Name);
  virtual void OpenDatabase(TZDBExprToken*) {}
  virtual void CloseDatabase(TZDBExprToken*) {}
  virtual void ExpandSelectColumns(TZDBExprToken* /*Query*/, TZDBExprToken* /*Table*/, int32_t& /*Position*/,
                                   TZDBExprToken* /*SelectColumn*/) {}
  virtual void ExpandTableColumns(TZDBExprToken* /*Table*/, TZDBExprToken* /*ColumnList*/) {}
  virtual void OpenReferencedDatabase(TZDBExprToken*) {}
  virtual void CloseReferencedDatabase(TZDBExprToken*) {}
  // A new node (the caller owns it) describing the Index-th parameter of the routine; nil when the
  // routine or the parameter does not exist.
  virtual TZDBTokenPtr GetFunctionParam(const String& /*FunctionName*/, int32_t /*Index*/) { return nullptr; }
  virtual TZDBTokenPtr GetProcedureParam(const String& /*ProcedureName*/, int32_t /*Index*/) { return nullptr; }
  virtual bool TableHasColumn(TZDBExprToken* /*Table*/, TZDBExprToken* /*Column*/) { return false; }
  virtual void ResolveReference(TZDBExprToken* /*Token*/, int32_t /*Option*/) {}
  virtual void ReleaseDerivedTable(TZDBExprToken*) {}
  virtual bool ColumnHasTextIndex(TZDBExprToken*) { return false; }
  // The base knows no row variables: the reference is left without an operator.
  virtual void ResolveRowColumnRef(TZDBExprToken* Token) { Token->TokenOperator = toNONE; }
  virtual void TableFound(TZDBExprToken*) {}
  virtual void ColumnFound(TZDBExprToken*) {}
  virtual void FunctionFound(TZDBExprToken*) {}
  virtual void ProcedureFound(TZDBExprToken*) {}
  virtual int32_t GetRowSize() { return 0; }
  virtual int32_t GetRowCount() { return 0; }
  virtual void GetTableName(String& Name) { Name.clear(); }
  // Where a subclass decides which index serves a condition; the base clears the marks.
  virtual void OptimizeCondition(TZDBExprToken* Token, bool CostOptimization);
  virtual void AfterCompile() {}
  virtual void AfterDecompile() {}
  // Whether a table qualifier is accepted (and dropped) in front of a column name when the parse
  // options do not keep it.
  virtual bool AllowTableQualifier() { return false; }
  // SQL or plan text of a tree; the base writes nothing.
  virtual void Build(TZDBExprToken* Token, bool Plan, String& Text, bool IncludeParameterValues,
                     bool IncludePlanCosts);
  // The condition passes: cost marking, AND reordering, final index withdrawal.
  virtual void Optimize();
  virtual void Unlock() {}

  // ---- Services on the compiled tree -----------------------------------------------------------------
  // The plan text of the compiled tree (parameter values shown, costs when CostOptimization is on).
  String GetPlan();
  // Renames every node of SymbolType named OldName (ignoring case) in the tree and in the text. The
  // text is patched at the real span of each name as the scanner reads it (quoted or not, blanks and
  // comments around the qualifier dots), after checking that the span holds the old name, from the
  // end of the text backwards. A node whose span does not hold the name (a node the parser made
  // without text of its own) keeps its name. The tree stays compiled.
  void RenameSymbols(TZDBTokenType SymbolType, const String& OldName, const String& NewName);
  // Comparisons brought into the form column, operator, constant; the case option and the "*"
  // prefix match applied; NOT pushed down to the comparisons and predicates.
  void Normalize(bool CaseInsensitiveMatch, bool NoPartialMatch);
  // Column references of another table than TargetTableToken become linked column references
  // (and back, for nil); true when a reference changed.
  bool SetupLinkedColumns(TZDBExprToken* TargetTableToken);

 protected:
  // Called after the text changed; the base leaves the expression not compiled.
  virtual void ExpressionChanged() { Decompile(); }

 private:
  // The passes of Optimize (in zdbsql_normalize.cpp).
  void CostCondition(TZDBExprToken* Node);
  void FinalizeOptimization(TZDBExprToken* Node);

  String FExpression;
  int32_t FExpressionLength = 0;
  bool FCompiled = false;
  bool FCompiling = false;
};

}  // namespace zdb
