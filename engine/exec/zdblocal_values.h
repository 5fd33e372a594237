#pragma once
// Values that the local evaluator binds to the tokens of a compiled statement, script or routine when
// it first evaluates them. Constants and computed nodes keep the base evaluator's contained values;
// every node that names something living elsewhere gets one of the classes below:
//
//   contained (hold their own data)         reference (forward every access to another value)
//   TZDBRoutineParamValue   ttPARAM          TZDBRoutineParamReferenceValue    ttPARAMREF
//   TZDBDynamicParamValue   ttDYNPARAM       TZDBDynamicParamReferenceValue    ttDYNPARAMREF
//   TZDBVariableValue       ttVARIABLE       TZDBVariableReferenceValue        ttVARIABLEREF
//   TZDBArrayValuesValue    ttARRAY          TZDBArrayValuesReferenceValue     ttARRAYREF
//   TZDBRowValueValue       ttROWVALUE       TZDBArrayElementReferenceValue    ttARRAYELEMENTREF
//                                            TZDBCursorReferenceValue          ttCURSORREF
//                                            TZDBStatementReferenceValue       ttSTATEMENTREF
//                                            TZDBRowVariableValue              ttROWVARIABLE
//                                            TZDBColumnReferenceValue          ttCOLUMNREF and kin
//                                            TZDBSelectColumnReferenceValue    ttSELECTCOLUMNREF
//                                            TZDBAggregateFunctionReferenceValue  aggregate ttFUNCREF
//
// A reference value looks its target up at every access (GetReferencedValue): a variable reference
// follows its declaration's current value, so a nested block that pushes the declaration's value away
// and binds a fresh one is seen at once, and an array element re-evaluates its index each time.
// Assigning to a reference assigns to its target, so the target's own rules (declared length, the
// variable's error texts, an array's element-wise copy) apply.
//
// Ownership: each value belongs to its token; the evaluator frees it when the tree is reset or moves it
// through its value stack during nested calls. Arrays own their element list.
//
// Threads: values are used by the thread that holds the session, like their evaluator.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/zdbcommon_bitmap.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbvalue.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/foundation/zdbvalue_list.h"
#include "engine/sql/zdbsql_token.h"

namespace zdb {

class TZDBLocalExprEvaluator;

// Copies data type, sub-type, length, scale and collation of a token onto a value.
void AssignTokenType(TZDBValue& Value, const TZDBExprToken& Token);

// ---- Parameters ------------------------------------------------------------------------------------

// A routine's parameter (ttPARAM) and a statement's parameter (ttDYNPARAM): typed and named after the
// token, the kind after its operator (IN 1, OUT 2, INOUT 3, RESULT 4, else 0).
class TZDBRoutineParamValue : public TZDBParamValue {
 public:
  TZDBRoutineParamValue(int32_t CharacterSetToUse, TZDBExprToken& Token);
  TZDBExprToken& GetToken() const { return FToken; }

 private:
  TZDBExprToken& FToken;
};

class TZDBDynamicParamValue : public TZDBParamValue {
 public:
  TZDBDynamicParamValue(int32_t CharacterSetToUse, TZDBExprToken& Token);
  TZDBExprToken& GetToken() const { return FToken; }

 private:
  TZDBExprToken& FToken;
};

// The common part of the reference values bound to tokens: the evaluator and the token, and an Assign
// that assigns to the target.
class TZDBTokenReferenceValue : public TZDBReferenceValue {
 public:
  TZDBTokenReferenceValue(TZDBLocalExprEvaluator& Evaluator, int32_t CharacterSetToUse, TZDBExprToken& Token)
      : TZDBReferenceValue(CharacterSetToUse), FEvaluator(Evaluator), FToken(Token) {}
  TZDBExprToken& GetToken() const { return FToken; }
  // Assigns to the referenced value; without one, raises as every write does.
  void Assign(const TZDBValue& FromValue) override;

 protected:
  // The value bound to the token's source (nil when there is none yet).
  TZDBValue* SourceValue() const {
    return FToken.SourceToken != nullptr ? FToken.SourceToken->Value.get() : nullptr;
  }

  TZDBLocalExprEvaluator& FEvaluator;
  TZDBExprToken& FToken;
};

class TZDBRoutineParamReferenceValue : public TZDBTokenReferenceValue {
 public:
  TZDBRoutineParamReferenceValue(TZDBLocalExprEvaluator& Evaluator, int32_t CharacterSetToUse, TZDBExprToken& Token);
  int32_t GetParamType() const;
  TZDBValue* GetReferencedValue() const override { return SourceValue(); }
};

// A statement's input parameter keeps the type the statement was prepared with, which its expressions
// were typed for: given a value of another type since (text where an Integer was compared), it is read
// as that value converted, as a value of the prepared type would take it. Other parameters follow
// their parameter's type, so that what is written back lands in the caller's own value.
class TZDBDynamicParamReferenceValue : public TZDBTokenReferenceValue {
 public:
  TZDBDynamicParamReferenceValue(TZDBLocalExprEvaluator& Evaluator, int32_t CharacterSetToUse, TZDBExprToken& Token);
  int32_t GetParamType() const;
  TZDBValue* GetReferencedValue() const override {
    TZDBValue* source = SourceValue();
    if (source == nullptr || source->GetDataType() == GetDataType()) return source;
    return ConvertedValue(*source);
  }
  // Takes the parameter's type again once the statement's parameter types are settled.
  void UpdateTypeInformation();

 private:
  // Source as a value of this reference's type, made again from it at each read; Source itself when
  // the parameter follows its own type.
  TZDBValue* ConvertedValue(TZDBValue& Source) const;

  mutable std::unique_ptr<TZDBParamValue> FConverted;
};

// ---- Variables and arrays --------------------------------------------------------------------------

// A declared variable (also every element of an array). It enforces its declared length, and its value
// errors name it: "An error occurred with the variable <name> (...)".
class TZDBVariableValue : public TZDBContainedValue {
 public:
  TZDBVariableValue(int32_t CharacterSetToUse, TZDBExprToken& Token);
  bool GetUseDefinedLength() const override { return true; }
  [[noreturn]] void RaiseTruncationError(StringView Text, bool WithValue) const override;
  [[noreturn]] void RaiseRangeError(StringView Text, bool WithValue) const override;
  [[noreturn]] void RaiseConversionError(StringView Text, bool WithValue) const override;

 private:
  TZDBExprToken& FToken;
};

class TZDBVariableReferenceValue : public TZDBTokenReferenceValue {
 public:
  TZDBVariableReferenceValue(TZDBLocalExprEvaluator& Evaluator, int32_t CharacterSetToUse, TZDBExprToken& Token);
  TZDBValue* GetReferencedValue() const override { return SourceValue(); }
};

// The elements of an array: Count is the declared size from creation on; an element exists once it
// has been read or written (nil before).
class TZDBArrayValues : public TZDBValues {
 public:
  TZDBArrayValues(int32_t CharacterSetToUse, int32_t MaximumCardinality, TZDBExprToken& Token);
  std::unique_ptr<TZDBValue> CreateValue(int32_t Index) override;
  bool GetDefaultOwnsValues() const override { return true; }
  // Stores the count and makes the capacity the same; elements beyond a smaller count are freed.
  void SetCount(int32_t Value) override;
  // The element at Index (0-based, below Count), made when missing; the list owns it.
  TZDBValue& MakeElement(int32_t Index);

 private:
  TZDBExprToken& FToken;
};

class TZDBArrayValuesValue : public TZDBContainedValue {
 public:
  TZDBArrayValuesValue(int32_t CharacterSetToUse, TZDBExprToken& Token);
  bool GetUseDefinedLength() const override { return true; }

  TZDBArrayValues& GetArrayValues() const { return *FArrayValues; }
  // The highest 1-based position whose element exists; 0 when none does.
  int32_t GetCardinality() const;
  // Element Index (1-based), made on first use; 1011 for an index outside 1 .. size.
  TZDBValue& GetElement(int32_t Index);
  [[noreturn]] void RaiseIndexError(int32_t Index) const;
  // From another array: the target takes the source's size, then a copy of every element that exists
  // in the source (the others keep what they held). From any other value: every element takes it.
  void Assign(const TZDBValue& FromValue) override;

 private:
  TZDBExprToken& FToken;
  std::unique_ptr<TZDBArrayValues> FArrayValues;
};

// The largest declared size of an array (its element slots are made at once).
inline constexpr int32_t ZDB_MAX_ARRAY_CARDINALITY = 1048576;

// The array that a value stands for: itself, or the target of an array reference; nil otherwise.
TZDBArrayValuesValue* ArrayOf(const TZDBValue* Value);

class TZDBArrayValuesReferenceValue : public TZDBTokenReferenceValue {
 public:
  TZDBArrayValuesReferenceValue(TZDBLocalExprEvaluator& Evaluator, int32_t CharacterSetToUse, TZDBExprToken& Token);
  TZDBValue* GetReferencedValue() const override { return SourceValue(); }
  int32_t GetCardinality() const;
  TZDBArrayValuesValue* GetArray() const { return dynamic_cast<TZDBArrayValuesValue*>(SourceValue()); }
};

// name[index]: every access evaluates the index again.
class TZDBArrayElementReferenceValue : public TZDBTokenReferenceValue {
 public:
  TZDBArrayElementReferenceValue(TZDBLocalExprEvaluator& Evaluator, int32_t CharacterSetToUse, TZDBExprToken& Token);
  TZDBValue* GetReferencedValue() const override;
  // One evaluation of the index for the whole assignment.
  void Assign(const TZDBValue& FromValue) override;

 private:
  TZDBExprToken* FIndexToken;
};

// ---- Cursors, statements and rows ------------------------------------------------------------------

class TZDBCursorReferenceValue : public TZDBTokenReferenceValue {
 public:
  TZDBCursorReferenceValue(TZDBLocalExprEvaluator& Evaluator, int32_t CharacterSetToUse, TZDBExprToken& Token);
  TZDBValue* GetReferencedValue() const override { return SourceValue(); }
};

class TZDBStatementReferenceValue : public TZDBTokenReferenceValue {
 public:
  TZDBStatementReferenceValue(TZDBLocalExprEvaluator& Evaluator, int32_t CharacterSetToUse, TZDBExprToken& Token);
  TZDBValue* GetReferencedValue() const override { return SourceValue(); }
};

// A trigger's old or new row: no scalar value of its own; the trigger machinery points RowValues at
// the row, and row column references read it.
class TZDBRowVariableValue : public TZDBReferenceValue {
 public:
  TZDBRowVariableValue(int32_t CharacterSetToUse, TZDBExprToken& Token);
  TZDBValue* GetReferencedValue() const override { return nullptr; }
  TZDBValues* GetRowValues() const { return FRowValues; }
  void SetRowValues(TZDBValues* Value) { FRowValues = Value; }

 private:
  TZDBExprToken& FToken;
  TZDBValues* FRowValues = nullptr;
};

// A row value constructor (a, b, ...) over the token's arguments.
class TZDBRowValueValue : public TZDBContainedValue {
 public:
  TZDBRowValueValue(int32_t CharacterSetToUse, TZDBExprToken& Token);
  // NULL as a whole, or any part NULL.
  bool GetAnyNull() const override;
  // Every part NULL except constants.
  void Clear() override;
  // From another constructor: part i takes part i of the other; anything else changes nothing.
  void Assign(const TZDBValue& FromValue) override;
  // Part by part against another constructor (this token's partial length and collation), stopping at
  // the first difference; -1 against anything else or without parts.
  int32_t Compare(const TZDBValue& ValueToCompare, int32_t PartialLength = 0, bool CaseInsensitive = false,
                  int32_t CompareCollation = 0) const override;

 private:
  TZDBExprToken& FToken;
};

// A column of a row: the context's current row (triggers, checks, defaults, the row a filter tests),
// a trigger's row variable, or the active row of the table reference the column belongs to.
class TZDBColumnReferenceValue : public TZDBTokenReferenceValue {
 public:
  TZDBColumnReferenceValue(TZDBLocalExprEvaluator& Evaluator, int32_t CharacterSetToUse, TZDBExprToken& Token);
  TZDBValue* GetReferencedValue() const override;
  // 1011 "The row value cannot be referenced in an <operation> operation" for the row RowName.
  [[noreturn]] void RaiseRowReferenceError(StringView RowName) const;

 private:
  // The active row's value of the table reference (SourceToken); null when it has no cursor value.
  TZDBValue* TableColumnValue() const;
  // A computed column of the table reference's cursor (an expression item of an updatable view)
  // worked out from the row being tested, which holds the stored columns only; null when the
  // position is no such column.
  TZDBValue* ComputedColumnValue(TZDBValues& RowValues) const;

  // Where the computed column's value of the row being tested is kept.
  mutable std::unique_ptr<TZDBContainedValue> FComputed;
};

// The value a select item's value is assigned from: a column of a source row gives the row's own
// value when that has the reference's shape, so that the assignment reads it directly instead of
// through the reference on every read (each of which finds the row's value again). The assignment
// asks the source for nothing but its shape and its content, which the two have in common.
const TZDBValue& AssignedFrom(const TZDBValue& Value);

// A select-list column of the result row being built (ORDER BY, HAVING).
class TZDBSelectColumnReferenceValue : public TZDBTokenReferenceValue {
 public:
  TZDBSelectColumnReferenceValue(TZDBLocalExprEvaluator& Evaluator, int32_t CharacterSetToUse, TZDBExprToken& Token);
  TZDBValue* GetReferencedValue() const override;
};

// ---- Aggregates ------------------------------------------------------------------------------------

// A copy of Source with its type, length, scale and collation; it takes the value as it stands, so it
// never refuses a cut.
std::unique_ptr<TZDBContainedValue> CopyOfValue(const TZDBValue& Source, int32_t CharacterSet);

// The values one group has given an aggregate, kept sorted (stored value's collation, case-sensitive).
// Capacity grows in steps of 256 entries and never shrinks.
class TZDBAggregateValues : public TZDBSparseBitmapObject {
 public:
  explicit TZDBAggregateValues(int32_t CharacterSetToUse) : FCharacterSet(CharacterSetToUse) {}
  ~TZDBAggregateValues() override;
  TZDBAggregateValues(const TZDBAggregateValues&) = delete;
  TZDBAggregateValues& operator=(const TZDBAggregateValues&) = delete;

  int32_t GetNumValues() const { return FNumValues; }
  const TZDBValue& GetValue(int32_t Index) const { return *FValues[static_cast<size_t>(Index)]; }
  // Frees every value; the count becomes 0.
  void FreeValues();
  // Inserts a copy at its sorted place, unless Distinct and an equal value is there already. True when
  // the list changed.
  bool AddValue(const TZDBValue& ValueToAdd, bool Distinct);
  // The values' texts in list order, Delimiter between two; empty for no value.
  String GetValuesAsString(StringView Delimiter) const;

 private:
  int32_t FCharacterSet;
  std::vector<std::unique_ptr<TZDBContainedValue>> FValues;
  int32_t FNumValues = 0;
  int32_t FValuesCapacity = 0;
};

// One aggregate of a grouped query: its value is the aggregate's column of the result row being built;
// the values each group has given it are kept per result row (a sparse bitmap keyed by row number).
// Outside a grouped query (no result row in the context) it keeps its own value, as a single group.
class TZDBAggregateFunctionReferenceValue : public TZDBTokenReferenceValue {
 public:
  TZDBAggregateFunctionReferenceValue(TZDBLocalExprEvaluator& Evaluator, int32_t CharacterSetToUse,
                                      TZDBExprToken& Token);
  ~TZDBAggregateFunctionReferenceValue() override;
  TZDBValue* GetReferencedValue() const override;

  // The list of the group being built (made on first use).
  TZDBAggregateValues& GetGroupValues();
  // Adds to the group's list; a result that is still NULL starts the group with an empty list.
  bool AddValue(const TZDBValue& Value, bool Distinct);
  String GetValuesAsString(StringView Delimiter);

 private:
  std::unique_ptr<TZDBSparseBitmap> FRowValues;
  std::unique_ptr<TZDBContainedValue> FOwnValue;
};

}  // namespace zdb
