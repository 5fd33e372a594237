#pragma once
// The static type rules of SQL expressions: which operand types every operator, predicate and
// built-in function accepts, which type its result takes, which value types a target of a given type
// accepts, and how the branches of CASE, COALESCE, NULLIF, IFNULL and IIF unify into one type.
//
// The rules know nothing of names, catalogs or messages. They are written against TZDBTypeRuleHost,
// the narrow view of the validator walk they need: validate a sub-token, raise one of the error forms
// at a token, ask the null mode and a few catalog questions. The validator implements it; the tests
// implement it over hand-built trees.
//
// Accepted types are pairs of 256-bit sets (data-type codes 0..255, sub-type codes 0..255). A token
// matches when both its codes are members; a code outside 0..255 never matches. The sets are
// constants; a check is two bit tests.
//
// Threads: the rules keep no state; they change only the tree they are given.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "engine/sql/zdbsql_token.h"

namespace zdb {

// ---- Type sets ----------------------------------------------------------------------------------

class TZDBCodeSet {
 public:
  constexpr TZDBCodeSet() = default;
  constexpr TZDBCodeSet(std::initializer_list<int32_t> Codes) {
    for (int32_t c : Codes) Include(c);
  }
  constexpr void Include(int32_t Code) {
    if (Code >= 0 && Code <= 255) FWords[static_cast<size_t>(Code >> 6)] |= uint64_t(1) << (Code & 63);
  }
  constexpr bool Has(int32_t Code) const {
    return Code >= 0 && Code <= 255 && (FWords[static_cast<size_t>(Code >> 6)] >> (Code & 63) & 1) != 0;
  }
  constexpr TZDBCodeSet operator|(const TZDBCodeSet& Other) const {
    TZDBCodeSet result;
    for (size_t i = 0; i < 4; ++i) result.FWords[i] = FWords[i] | Other.FWords[i];
    return result;
  }
  constexpr bool Empty() const { return (FWords[0] | FWords[1] | FWords[2] | FWords[3]) == 0; }
  friend constexpr bool operator==(const TZDBCodeSet&, const TZDBCodeSet&) = default;

 private:
  std::array<uint64_t, 4> FWords{};
};

// An expected type: the data types and the sub-types a token may have.
struct TZDBTypeSets {
  TZDBCodeSet DataTypes;
  TZDBCodeSet SubTypes;

  constexpr bool Matches(int32_t DataType, int32_t SubType) const {
    return DataTypes.Has(DataType) && SubTypes.Has(SubType);
  }
  bool Matches(const TZDBExprToken& Token) const { return Matches(Token.GetDataType(), Token.GetSubType()); }
  // Union of both sets.
  constexpr TZDBTypeSets operator|(const TZDBTypeSets& Other) const {
    return {DataTypes | Other.DataTypes, SubTypes | Other.SubTypes};
  }
  friend constexpr bool operator==(const TZDBTypeSets&, const TZDBTypeSets&) = default;
};

// "SmallInt, Integer, or BigInt expression": a word per member, in the fixed order of the data types.
String DescribeTypeSets(const TZDBTypeSets& Sets);
// "a", "a or b", "a, b, or c" (no suffix); also used for lists of token kinds.
String JoinDescriptionWords(const std::vector<String>& Words);

// ---- What the rules need of the validator ---------------------------------------------------------

class TZDBTypeRuleHost {
 public:
  virtual ~TZDBTypeRuleHost() = default;

  // The expression walk of one token (binds names, creates dynamic-parameter entries, types it).
  virtual void ValidateToken(TZDBExprToken* Token) = 0;
  // The error forms, raised at the first-positioned token of Token, "found" = its SQL text.
  [[noreturn]] virtual void RaiseExpectedType(TZDBExprToken* Token, const TZDBTypeSets& Sets) = 0;
  [[noreturn]] virtual void RaiseExpectedThing(TZDBExprToken* Token, const String& Thing) = 0;
  [[noreturn]] virtual void RaiseInvalid(TZDBExprToken* Token, const String& Reason) = 0;
  // Raises the expected-kind error unless Token's kind is one of Kinds.
  virtual void CheckKind(TZDBExprToken* Token, std::initializer_list<TZDBTokenType> Kinds) = 0;
  // The null mode the validator was created with.
  virtual bool GetStandardNullBehavior() const = 0;
  // The column has a text index with a matching collation.
  virtual bool HasTextIndex(TZDBExprToken* Column) = 0;

  // Used by the function rules.
  // The Boolean rewrite of Token when TransformBooleans is on (nothing otherwise).
  virtual void ApplyBooleanRewrite(TZDBExprToken* Token) = 0;
  // Catalog binding of Token with the expected kind (ttFUNCREF, ttCOLLATIONREF): types and binds it.
  virtual void BindCatalogReference(TZDBExprToken* Token, TZDBTokenType Kind) = 0;
  // Opens the database a user-defined function call names, when it names one.
  virtual void OpenReferencedDatabase(TZDBExprToken* Token) = 0;
  // A new token typed like parameter Index of the called user-defined function; nil past the last.
  virtual TZDBTokenPtr GetFunctionParam(TZDBExprToken* Function, int32_t Index) = 0;
};

// ---- Helpers shared with the validator -------------------------------------------------------------

// A ttDYNPARAMREF ("?").
bool IsDynParam(const TZDBExprToken* Token);
// Gives a dynamic-parameter reference a type: copied to its list entry (SourceToken, when bound),
// then from the entry back to the reference.
void GiveDynParamType(TZDBExprToken* Param, const TZDBExprToken& Source);
// Data type DataType, sub-type SubType, length Length, through a temporary token.
void GiveDynParamType(TZDBExprToken* Param, int32_t DataType, int32_t SubType, int32_t Length);
// A ttROWVALUE, or a ttQUERY with more than one visible select column.
bool IsRowValue(const TZDBExprToken* Token);
// The members of a row value (arguments, or the visible select columns of a query).
TZDBExprTokens RowValueMembers(const TZDBExprToken* Token);
// "row values not allowed" when Token is a row value.
void CheckNotRowValue(TZDBTypeRuleHost& Host, TZDBExprToken* Token);
// "array references not allowed" when Token is a ttARRAYREF.
void CheckNotArrayRef(TZDBTypeRuleHost& Host, TZDBExprToken* Token);
// Raises the expected-type error at Token unless it matches.
void CheckType(TZDBTypeRuleHost& Host, TZDBExprToken* Token, const TZDBTypeSets& Sets);

// ---- Operators and predicates ----------------------------------------------------------------------
// Each does the whole work of its node kind: validates the operands through the host, applies the
// row-value, array-reference, dynamic-parameter and NULL-constant rules, checks, and types the node.

void ValidateUnaryOperator(TZDBTypeRuleHost& Host, TZDBExprToken& Node);
void ValidateBinaryOperator(TZDBTypeRuleHost& Host, TZDBExprToken& Node);
void ValidatePredicate(TZDBTypeRuleHost& Host, TZDBExprToken& Node);

// The operand check of a comparison (= <> >= > <= <) of two validated operands, with the row-value
// rule and dynamic-parameter typing; IN and BETWEEN lists are checked through it as =.
void CheckComparison(TZDBTypeRuleHost& Host, TZDBTokenOperator Op, TZDBExprToken* Left, TZDBExprToken* Right);

// Data type, sub-type, collation, length and scale of L op R (+ - * / MOD, the conditions) on Node.
void TypeBinaryResult(TZDBExprToken& Node, TZDBTokenOperator Op, const TZDBExprToken* L, const TZDBExprToken* R);

// ---- Assignments -----------------------------------------------------------------------------------

// The sets a value of data type ValueDataType must match to be stored into a target of this type (the
// NULL type included). The value's data type only picks between the string and large-object forms.
TZDBTypeSets AssignmentSets(int32_t DataType, int32_t SubType, int32_t ValueDataType);
// A validated value assigned to a validated target: the row-value assignment rule, a dynamic-parameter
// value typed from the target, then the set check at the value.
void CheckAssignment(TZDBTypeRuleHost& Host, TZDBExprToken* Target, TZDBExprToken* Value);
// Only the set check against a target type (a required result type of a whole expression).
void CheckAssignmentType(TZDBTypeRuleHost& Host, int32_t DataType, int32_t SubType, TZDBExprToken* Value);

// The result type of a multi-branch expression over validated branches: source choice, parameter
// typing, assignability of every branch, then widening; Node takes the result.
void UnifyBranches(TZDBTypeRuleHost& Host, TZDBExprToken& Node, const TZDBExprTokens& Branches);

// ---- Built-in functions ----------------------------------------------------------------------------

// One table entry: checks the arguments of Call (a ttFUNCREF) and sets its result type.
using TZDBFunctionRule = void (*)(TZDBTypeRuleHost& Host, TZDBExprToken& Call);
// The entry for a function operator (toABORTED .. toUPPER); nil for the operators without one.
TZDBFunctionRule FunctionRule(TZDBTokenOperator Op);
// A data-type token (CAST target, declaration, parameter, result, column definition).
void ValidateDataTypeToken(TZDBTypeRuleHost& Host, TZDBExprToken& Token);

}  // namespace zdb
