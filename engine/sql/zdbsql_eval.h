#pragma once
// TZDBExprEvaluator: computes the value of a validated token tree in place. Every node owns its result
// (TZDBExprToken::Value); evaluating a node fills that value from its operands' values, so a tree
// evaluated once is evaluated again (next row, next pass, next execution) without allocating.
//
// Dispatch: three tables of entries, indexed by operator: 16 operators (toADD..toSUBINTERVAL, for
// ttBINARY and ttUNARY nodes), 12 predicates (toBETWEEN..toNOTLIKE, ttEXTBINARY) and 93 functions
// (toABORTED..toUPPER, ttFUNCREF). An entry is a plain function taking the evaluator and the node; the
// operator entries live in zdbsql_eval_ops*.cpp, the function entries in zdbsql_eval_func*.cpp. An
// entry that stands for something the base cannot compute (aggregates, sub-queries, cursor, statement
// and session information) calls the evaluator's virtual operation, so a subclass's override is what
// runs.
//
// The base evaluates everything that needs no database. What needs the caller's context comes through
// the virtual operations: a subclass gives column, parameter and variable references values that read
// through to their source (CreateTokenValue / InitializeTokenValue), and answers the aggregate,
// query and session hooks.
//
// NULL modes, fixed at creation. Standard: an entry whose operand is NULL gives NULL (comparisons,
// BETWEEN, IN and MOD test AnyNull, so a row value with any NULL part counts). Not standard: nothing is
// tested and a NULL operand reads as its type's empty content (0, False, '').
//
// States of a node's value: none (before the first evaluation, and after Reset), then created and
// typed from the node; it keeps the last result until the next evaluation overwrites it.
//
// Errors: the evaluator raises none of its own; value errors (1011) of the value layer pass through.
//
// Threads: one evaluator and one tree are used by one thread at a time (the session's lock).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbvalue.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/foundation/zdbvalue_list.h"
#include "engine/sql/zdbsql_token.h"

namespace zdb {

class TZDBExprEvaluator;

// An entry of the three tables: computes Token's result into Token.Value, which exists and carries the
// node's type when the entry runs. The entry evaluates its own operands (Evaluator.Operand /
// Evaluator.Argument), so it may skip one (AND, OR, COALESCE, CASE, IIF, IFNULL).
using TZDBEvalEntry = void (*)(TZDBExprEvaluator& Evaluator, TZDBExprToken& Token);

inline constexpr int32_t ZDB_EVAL_OPERATOR_COUNT = toSUBINTERVAL - toADD + 1;                // 16
inline constexpr int32_t ZDB_EVAL_PREDICATE_COUNT = toLASTPREDICATE - toFIRSTPREDICATE + 1;  // 12
inline constexpr int32_t ZDB_EVAL_FUNCTION_COUNT = toLASTFUNCTION - toFIRSTFUNCTION + 1;     // 93

// The entry of an operator (toADD..toSUBINTERVAL) or a predicate (toBETWEEN..toNOTLIKE); nil for any
// other operator. Defined in zdbsql_eval_ops*.cpp.
TZDBEvalEntry OperatorEntry(TZDBTokenOperator Operator);
TZDBEvalEntry PredicateEntry(TZDBTokenOperator Operator);
// The entry of a function operator (toABORTED..toUPPER); nil for an empty entry (toCASEOPTION,
// toCASERESULT, toEXTRACT, toTRIM) and any other operator. Defined in zdbsql_eval_func*.cpp.
TZDBEvalEntry FunctionEntry(TZDBTokenOperator Operator);

// ---- Value classes of the evaluator ---------------------------------------------------------------

// The result of a CAST to a type with a declared length: it keeps at most that length (a longer text is
// cut, not refused).
class TZDBCastContainedValue : public TZDBContainedValue {
 public:
  explicit TZDBCastContainedValue(int32_t CharacterSetToUse) : TZDBContainedValue(CharacterSetToUse, true) {}
  bool GetUseDefinedLength() const override { return true; }
};

// A list that refers to values owned elsewhere: the result values of an IN list's nodes.
class TZDBInValues : public TZDBValues {
 public:
  explicit TZDBInValues(int32_t CharacterSetToUse) : TZDBValues(CharacterSetToUse, false) {}
  bool GetDefaultOwnsValues() const override { return false; }
};

// The Boolean result of an IN whose list holds only constants and dynamic parameters: the list items'
// values are gathered and sorted once (on the first evaluation that finds the list empty), then each
// evaluation is a binary search. Reset frees this value, so the next evaluation gathers again.
class TZDBInContainedValue : public TZDBContainedValue {
 public:
  TZDBInContainedValue(int32_t CharacterSetToUse, TZDBExprToken& Token);

  int32_t GetNumValues() const { return FValues.GetCount(); }
  // Appends a reference (the value stays the list node's).
  void AddValue(TZDBValue* ValueToAdd);
  // Forgets every reference (a gathering that failed half-way starts again at the next evaluation).
  void ClearValues() { FValues.DeleteAll(); }
  // Sorts under the collation of the IN node's first argument.
  void SortValues();
  // Binary search under the same collation, whole values (no partial length).
  bool FindValue(const TZDBValue& Value) const;

 private:
  int32_t SortCollation() const;

  TZDBExprToken& FToken;
  TZDBInValues FValues;
};

// The value of a row value node (a, b, ...): NULL when every part is NULL (the evaluation sets that);
// AnyNull when any part is NULL, so comparisons and IS NOT NULL see a partly NULL row.
class TZDBRowContainedValue : public TZDBContainedValue {
 public:
  TZDBRowContainedValue(int32_t CharacterSetToUse, const TZDBExprToken& Token)
      : TZDBContainedValue(CharacterSetToUse), FToken(Token) {}
  bool GetAnyNull() const override;

 private:
  const TZDBExprToken& FToken;
};

// ---- Sources of the clock, GUIDs and random numbers ------------------------------------------------

// The functions that read the clock, make a GUID or draw a random number ask these, so that a test can
// put fixed sources in. A new evaluator has the system's.
struct TZDBEvalSources {
  // The current timestamp (engine form: day number x 86400000 + milliseconds), local or UTC.
  std::function<int64_t(bool UTC)> Clock;
  // A new GUID as text ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}").
  std::function<String()> Guid;
  // 64 uniformly distributed random bits.
  std::function<uint64_t()> Random;

  static TZDBEvalSources System();
};

// ---- The evaluator --------------------------------------------------------------------------------

class TZDBExprEvaluator {
 public:
  // Fills the operator, predicate and function tables, in that order.
  TZDBExprEvaluator(int32_t CharacterSetToUse, bool UseStandardNullBehavior);
  virtual ~TZDBExprEvaluator();
  TZDBExprEvaluator(const TZDBExprEvaluator&) = delete;
  TZDBExprEvaluator& operator=(const TZDBExprEvaluator&) = delete;

  int32_t GetCharacterSet() const { return FCharacterSet; }
  bool GetStandardNullBehavior() const { return FStandardNullBehavior; }

  // Nothing for nil; else EvaluateToken. The result is in Token->Value.
  virtual void Evaluate(TZDBExprToken* Token);
  // Nothing for nil; else InitializeTree / ResetTree.
  void Initialize(TZDBExprToken* Token);
  void Reset(TZDBExprToken* Token);

  // The core step: gives the node its value if it has none, then dispatches on its kind. Entries
  // evaluate their operands through it (or through Operand / Argument).
  void EvaluateToken(TZDBExprToken& Token) {
    if (!Token.Value) InitializeTokenValue(Token);
    switch (Token.TokenType) {
      case ttBINARY:
      case ttUNARY:
        if (Token.TokenOperator >= toADD && Token.TokenOperator <= toSUBINTERVAL) {
          if (const TZDBEvalEntry entry = FOperatorsTable[Token.TokenOperator - toADD]) entry(*this, Token);
        }
        break;
      case ttEXTBINARY:
        if (IsPredicateOperator(Token.TokenOperator)) {
          if (const TZDBEvalEntry entry = FExtOperatorsTable[Token.TokenOperator - toFIRSTPREDICATE])
            entry(*this, Token);
        }
        break;
      case ttFUNCREF:
        if (Token.TokenOperator >= toFIRSTFUNCTION && Token.TokenOperator <= toLASTFUNCTION) {
          if (const TZDBEvalEntry entry = FFunctionsTable[Token.TokenOperator - toFIRSTFUNCTION])
            entry(*this, Token);
        }
        break;
      case ttQUERY:
        EvaluateQuery(Token);
        break;
      case ttROWVALUE:
        EvaluateRowValue(Token);
        break;
      case ttTABLEREF:
        EvaluateTableRef(Token);
        break;
      default:
        break;
    }
  }

  // ---- Context hooks, in slot order -----------------------------------------------------------------
  // The value class of a node: a cut-to-length cast value for a CAST with a length, the sorted-list
  // value for an IN over constants and dynamic parameters, a row value's own class, else a contained
  // value; none raises truncation errors.
  virtual std::unique_ptr<TZDBValue> CreateTokenValue(TZDBExprToken& Token);
  // Gives a node without a value its value: created, typed from the node, NULL except for a constant,
  // which takes its literal (a literal that does not convert raises 1011).
  virtual void InitializeTokenValue(TZDBExprToken& Token);
  // Evaluates every part; the row value is NULL only when every part is NULL (in both modes).
  virtual void EvaluateRowValue(TZDBExprToken& Token);
  virtual void EvaluateQuery(TZDBExprToken& /*Token*/) {}
  virtual void EvaluateTableRef(TZDBExprToken& /*Token*/) {}
  virtual void EvaluateUDF(TZDBExprToken& /*Token*/) {}
  virtual void EvaluateCount(TZDBExprToken& /*Token*/) {}
  virtual void EvaluateList(TZDBExprToken& /*Token*/) {}
  virtual void EvaluateMax(TZDBExprToken& /*Token*/) {}
  virtual void EvaluateMin(TZDBExprToken& /*Token*/) {}
  virtual void EvaluateSum(TZDBExprToken& /*Token*/) {}
  virtual void EvaluateSumSquares(TZDBExprToken& /*Token*/) {}
  // Sets the IN (or NOT IN, whose entry inverts the answer) node's result from a sub-query.
  virtual void EvaluateInQuery(TZDBExprToken& /*ValueToken*/, int32_t /*PartialLength*/,
                               TZDBExprToken& /*QueryToken*/, TZDBExprToken& /*InToken*/) {}
  virtual void EvaluateExists(TZDBExprToken& /*QueryToken*/, TZDBExprToken& /*Token*/) {}
  // Text-index searches; the NOT forms' entries invert the answer.
  virtual void EvaluateContains(TZDBExprToken& /*ValueToken*/, TZDBExprToken& /*WordsToken*/,
                                TZDBExprToken& /*Token*/) {}
  virtual void EvaluateContainsAny(TZDBExprToken& /*ValueToken*/, TZDBExprToken& /*WordsToken*/,
                                   TZDBExprToken& /*Token*/) {}
  virtual void EvaluateErrorFunction(TZDBExprToken& /*Token*/) {}
  // False.
  virtual void EvaluateAborted(TZDBExprToken& Token);
  virtual void EvaluateCursorFunction(TZDBExprToken& /*Token*/) {}
  virtual void EvaluateStatementFunction(TZDBExprToken& /*Token*/) {}
  virtual void EvaluateCardinality(TZDBExprToken& /*Token*/) {}
  virtual void EvaluateCurrentComputer(TZDBExprToken& /*Token*/) {}
  virtual void EvaluateCurrentDatabase(TZDBExprToken& /*Token*/) {}
  virtual void EvaluateCurrentUser(TZDBExprToken& /*Token*/) {}
  virtual void EvaluateCurrentVersion(TZDBExprToken& /*Token*/) {}
  virtual void EvaluateInTransaction(TZDBExprToken& /*Token*/) {}
  virtual void EvaluateLastIdentity(TZDBExprToken& /*Token*/) {}
  virtual void EvaluateLoadingUpdates(TZDBExprToken& /*Token*/) {}
  virtual void EvaluateOperation(TZDBExprToken& /*Token*/) {}
  // EvaluateStatementFunction.
  virtual void EvaluateStmtResult(TZDBExprToken& Token) { EvaluateStatementFunction(Token); }
  virtual void InitializeToken(TZDBExprToken& /*Token*/) {}
  // Post-order walks: left, right, each argument, then the node itself.
  virtual void InitializeTree(TZDBExprToken& Token);
  virtual void ResetTree(TZDBExprToken& Token);
  // Frees the node's value.
  virtual void ResetToken(TZDBExprToken& Token) { Token.Value.reset(); }

  // ---- Helpers for the entries ---------------------------------------------------------------------
  // Evaluates an operand node and gives its value; nil for a nil node.
  TZDBValue* Operand(TZDBExprToken* Node) {
    if (Node == nullptr) return nullptr;
    EvaluateToken(*Node);
    return Node->Value.get();
  }
  // Evaluates argument Index of Token and gives its value; nil when the argument is missing or nil.
  TZDBValue* Argument(TZDBExprToken& Token, int32_t Index) {
    if (Index < 0 || Index >= Token.GetNumArguments()) return nullptr;
    return Operand(Token.GetArgument(Index));
  }
  // The value of an argument already evaluated; nil when missing.
  static TZDBValue* ArgumentValue(const TZDBExprToken& Token, int32_t Index) {
    if (Index < 0 || Index >= Token.GetNumArguments() || Token.GetArgument(Index) == nullptr) return nullptr;
    return Token.GetArgument(Index)->Value.get();
  }
  // The NULL tests of the standard mode: false whatever the value without standard behaviour; a
  // missing operand counts as NULL in standard mode.
  bool TestNull(const TZDBValue* Value) const {
    return FStandardNullBehavior && (Value == nullptr || Value->GetNull());
  }
  bool TestAnyNull(const TZDBValue* Value) const {
    return FStandardNullBehavior && (Value == nullptr || Value->GetAnyNull());
  }
  // The node's result value (it exists while an entry runs).
  static TZDBValue& Result(TZDBExprToken& Token) { return *Token.Value; }
  static void SetResultNull(TZDBExprToken& Token) { Token.Value->SetNull(true); }
  // The value error 1011 on the node's result ("out of range" detail naming Text).
  [[noreturn]] static void RaiseValueError(TZDBExprToken& Token, StringView Text);

  // Clock, GUID and random sources of the functions that need them.
  TZDBEvalSources Sources;

 private:
  int32_t FCharacterSet;
  bool FStandardNullBehavior;
  std::array<TZDBEvalEntry, ZDB_EVAL_OPERATOR_COUNT> FOperatorsTable{};
  std::array<TZDBEvalEntry, ZDB_EVAL_PREDICATE_COUNT> FExtOperatorsTable{};
  std::array<TZDBEvalEntry, ZDB_EVAL_FUNCTION_COUNT> FFunctionsTable{};
};

}  // namespace zdb
