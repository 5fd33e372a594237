#include "engine/storage/zdblocal_filter.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbcatalog_table.h"
#include "engine/foundation/zdbstring_words.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/sql/zdbsql_parser.h"
#include "engine/sql/zdbsql_validate.h"
#include "engine/sql/zdbsql_walk.h"
#include "engine/storage/zdbfilter_navigators.h"
#include "engine/storage/zdbfilter_row_under_test.h"
#include "engine/storage/zdbindex_file.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

// The filter's context installed, with no current row, for the lifetime of the guard.
class TInstalledFilterContext {
 public:
  TInstalledFilterContext(TZDBLocalEvaluatorBase& Evaluator, const TZDBEvaluatorContextBase& Context)
      : FEvaluator(Evaluator), FSaved(Evaluator.InstallContext(Context)) {
    FEvaluator.SetCurrentRowValues(nullptr);
  }
  ~TInstalledFilterContext() { FEvaluator.RestoreContext(std::move(FSaved)); }
  TInstalledFilterContext(const TInstalledFilterContext&) = delete;
  TInstalledFilterContext& operator=(const TInstalledFilterContext&) = delete;

 private:
  TZDBLocalEvaluatorBase& FEvaluator;
  std::unique_ptr<TZDBEvaluatorContextBase> FSaved;
};

void EmptyBitmap(TZDBSparseBitmap& Bitmap) {
  const int32_t bits = Bitmap.GetBitCount();
  Bitmap.ClearBits();
  Bitmap.SetBitCount(bits);
}

void AssignBitmap(TZDBSparseBitmap& Target, const TZDBSparseBitmap& Source) {
  const int32_t bits = Target.GetBitCount();
  Target.Assign(Source);
  Target.SetBitCount(bits);
}

bool IsIndexPredicate(TZDBTokenOperator Op) {
  return Op == toBETWEEN || Op == toNOTBETWEEN || Op == toIN || Op == toISNULL || Op == toISNOTNULL || Op == toLIKE ||
         Op == toNOTLIKE;
}

bool IsLike(const TZDBExprToken& Token) {
  return Token.TokenType == ttEXTBINARY && (Token.TokenOperator == toLIKE || Token.TokenOperator == toNOTLIKE);
}

bool IsContains(const TZDBExprToken& Token) {
  return Token.TokenType == ttEXTBINARY &&
         (Token.TokenOperator == toCONTAINS || Token.TokenOperator == toCONTAINSANY ||
          Token.TokenOperator == toNOTCONTAINS || Token.TokenOperator == toNOTCONTAINSANY);
}

bool IsMinMax(const TZDBExprToken* Token) {
  return Token != nullptr && Token->TokenType == ttFUNCREF &&
         (Token->TokenOperator == toMIN || Token->TokenOperator == toMAX) && Token->GetNumArguments() > 0;
}

// The column side of a condition that an index may answer; null when none.
TZDBExprToken* IndexedSide(TZDBExprToken& Token) {
  if (Token.TokenType == ttBINARY && IsComparisonOperator(Token.TokenOperator)) {
    TZDBExprToken* right = Token.GetRightToken();
    if (right != nullptr && right->TokenType == ttQUERY && right->TokenOperator == toCORRELATED) return nullptr;
    return Token.GetLeftToken();
  }
  if (Token.TokenType == ttEXTBINARY && IsIndexPredicate(Token.TokenOperator) && Token.GetNumArguments() > 0) {
    // IN over a sub-query is answered row by row.
    if ((Token.TokenOperator == toIN || Token.TokenOperator == toNOTIN) && Token.GetNumArguments() > 1 &&
        Token.GetArgument(1)->TokenType == ttQUERY) {
      return nullptr;
    }
    return Token.GetArgument(0);
  }
  return nullptr;
}

// A row value of columns, such as (A, B), that an index led by those columns answers in one walk:
// compared with another row value, between two, or tested for NULL. IN and LIKE stay row by row, and
// so does everything without standard NULL behaviour, where a NULL member compares by the row's rules.
bool IndexableRowValue(const TZDBExprToken& Token, const TZDBExprToken& Side, bool StandardNulls) {
  if (!StandardNulls || Side.TokenType != ttROWVALUE || Side.GetNumArguments() == 0) return false;
  for (int32_t i = 0; i < Side.GetNumArguments(); ++i) {
    const TZDBExprToken* member = Side.GetArgument(i);
    if (member == nullptr || member->TokenType != ttCOLUMNREF) return false;
  }
  auto sameShape = [&Side](const TZDBExprToken* Value) {
    return Value != nullptr && Value->TokenType == ttROWVALUE && Value->GetNumArguments() == Side.GetNumArguments();
  };
  if (Token.TokenType == ttBINARY) return sameShape(Token.GetRightToken());
  switch (Token.TokenOperator) {
    case toBETWEEN:
    case toNOTBETWEEN: return Token.GetNumArguments() == 3 && sameShape(Token.GetArgument(1)) && sameShape(Token.GetArgument(2));
    case toISNULL:
    case toISNOTNULL: return true;
    default: return false;
  }
}

// The value an index condition's value side is given to, so that the side raises what the conversion
// to its declared type raises; its value itself stays on the token for the index walks and counts.
// NULL, or a value of the declared exact integer type, converts as it is. One is kept by each filter
// (a join's probe evaluates the sides for every driver row); a value that converts goes to a fresh
// value of the side's type, so nothing of one side's conversion stays for the next.
class TSideValue final : public TZDBContainedValue {
 public:
  TSideValue() : TZDBContainedValue(0) {}
  // The side the next value given belongs to, with the character set its conversion uses.
  struct TSide {
    const TZDBExprToken* Token = nullptr;
    int32_t CharacterSet = 0;
  };
  TSide Side;

  void Assign(const TZDBValue& FromValue) override {
    const TZDBExprToken& side = *Side.Token;
    const int32_t type = side.GetDataType();
    if (FromValue.GetNull() || (IsExactIntegerType(type) && FromValue.GetDataType() == type)) return;
    TZDBContainedValue converted(Side.CharacterSet);
    converted.SetDataType(type);
    converted.SetSubType(side.GetSubType());
    converted.SetLength(side.GetLength());
    converted.SetScale(side.GetScale());
    converted.Assign(FromValue);
  }
};

// A whole-number operand of a join key that the evaluator would only read: a constant, or a column of
// another table read from the row its table stands on. False when it is of another kind, NULL, or not
// held in its own exact integer type.
bool WholeOperand(const TZDBExprToken* Token, int64_t& Whole, int32_t& Type) {
  if (Token == nullptr || !Token->Value || (Token->TokenType != ttCONST && Token->TokenType != ttLINKEDCOLUMNREF))
    return false;
  Type = Token->Value->GetDataType();
  const TZDBValue& value = LinkedIntegerSource(*Token->Value);
  if (!IsExactIntegerType(Type) || value.GetDataType() != Type || value.GetNull()) return false;
  Whole = value.GetAsLargeInt();
  return true;
}

// The value side of a join's indexed equality ready on its token without the evaluator: a column of
// another table (the driver row's "c.ID", which its reference reads), or a sum or difference of two
// whole-number operands ("c.ID + 10000"), worked out here as the evaluator's checked arithmetic works
// it out (32 bits for SmallInt and Integer operands, 64 with a BigInt) into the token's own value. The
// probe of every driver row then reads the driver's row directly instead of evaluating the side
// through the filter's context. Either way the side's value is of its declared exact integer type, which
// the side value takes as it is (see TSideValue). False, for the evaluator to work it out, for any
// other shape, a NULL operand, or a result outside its range (whose error the evaluator raises).
bool LinkedKeyReady(TZDBExprToken& Side) {
  if (!Side.Value) return false;
  const int32_t type = Side.GetDataType();
  if (!IsExactIntegerType(type)) return false;
  if (Side.TokenType == ttLINKEDCOLUMNREF) return Side.Value->GetDataType() == type;
  if (Side.TokenType != ttBINARY || (Side.TokenOperator != toADD && Side.TokenOperator != toSUB)) return false;
  int64_t a = 0, b = 0;
  int32_t lt = 0, rt = 0;
  if (!WholeOperand(Side.GetLeftToken(), a, lt) || !WholeOperand(Side.GetRightToken(), b, rt)) return false;
  const bool add = Side.TokenOperator == toADD;
  TZDBValue& result = *Side.Value;
  if (lt != DataTypeBigInt && rt != DataTypeBigInt) {
    int32_t r = 0;
    const auto x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
    if (add ? __builtin_add_overflow(x, y, &r) : __builtin_sub_overflow(x, y, &r)) return false;
    result.SetAsInteger(r);
  } else {
    int64_t r = 0;
    if (add ? __builtin_add_overflow(a, b, &r) : __builtin_sub_overflow(a, b, &r)) return false;
    result.SetAsLargeInt(r);
  }
  return result.GetDataType() == type && !result.GetNull();
}

// The value side of a join's indexed equality as the whole number LinkedKeyReady would leave on its
// token, read straight from the driver row without storing it there (a probe for every driver row
// makes its key from the number alone). Only where the number is that value exactly: a column of
// another table that holds a whole number, or a sum or difference whose declared type holds every
// result the checked arithmetic gives without an error (Integer or BigInt for 32-bit operands, BigInt
// for 64-bit ones). False for any other shape, a NULL and an overflow, which LinkedKeyReady and the
// evaluator then see to.
bool LinkedWholeKey(const TZDBExprToken& Side, int64_t& Whole) {
  if (!Side.Value) return false;
  const int32_t type = Side.GetDataType();
  if (Side.Value->GetDataType() != type) return false;
  if (Side.TokenType == ttLINKEDCOLUMNREF) {
    if (!IsExactIntegerType(type)) return false;
    // Only the stored value a reference reads: one of another kind converts as the evaluator does.
    const TZDBValue& value = LinkedIntegerSource(*Side.Value);
    if (&value == Side.Value.get() || value.GetNull()) return false;
    Whole = value.GetAsLargeInt();
    return true;
  }
  if (Side.TokenType != ttBINARY || (Side.TokenOperator != toADD && Side.TokenOperator != toSUB)) return false;
  if (type != DataTypeInteger && type != DataTypeBigInt) return false;
  int64_t a = 0, b = 0;
  int32_t lt = 0, rt = 0;
  if (!WholeOperand(Side.GetLeftToken(), a, lt) || !WholeOperand(Side.GetRightToken(), b, rt)) return false;
  const bool add = Side.TokenOperator == toADD;
  if (lt != DataTypeBigInt && rt != DataTypeBigInt) {
    int32_t r = 0;
    const auto x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
    if (add ? __builtin_add_overflow(x, y, &r) : __builtin_sub_overflow(x, y, &r)) return false;
    Whole = r;
    return true;
  }
  if (type != DataTypeBigInt) return false;
  return !(add ? __builtin_add_overflow(a, b, &Whole) : __builtin_sub_overflow(a, b, &Whole));
}

// A value side whose evaluation does nothing: a constant or a statement's parameter held in the
// side's own exact integer type, which the side value takes as it is (see TSideValue). The walks read
// it where it stands, and a parameter's value reads its source without the filter's context.
bool PlainIntegerSide(const TZDBExprToken* Side) {
  if (Side == nullptr || !Side->Value || (Side->TokenType != ttCONST && Side->TokenType != ttDYNPARAMREF))
    return false;
  const int32_t type = Side->GetDataType();
  return IsExactIntegerType(type) && Side->Value->GetDataType() == type;
}

// Evaluates a value side; its value stays on the token for the index walks and counts.
void EvaluateSide(TZDBExprFilter& Filter, TZDBExprToken* Token) {
  if (Token == nullptr) return;
  auto& value = static_cast<TSideValue&>(Filter.GetSideValue());
  // The side's own evaluation may evaluate this filter's sides again (a subquery on the same cursor):
  // the side given to is set back for this one's value once that is done.
  struct TRestore {
    TSideValue& Value;
    TSideValue::TSide Saved;
    ~TRestore() { Value.Side = Saved; }
  } restore{value, value.Side};
  value.Side = {Token, Filter.GetCursor().GetCharacterSet()};
  Filter.GetEvaluator().EvaluateValue(*Token, value);
}

// Evaluates the value sides of a condition an index answers.
void EvaluateValueSides(TZDBExprFilter& Filter, TZDBExprToken& Token) {
  if (Token.TokenType == ttBINARY) {
    EvaluateSide(Filter, Token.GetRightToken());
  } else {
    for (int32_t i = 1; i < Token.GetNumArguments(); ++i) EvaluateSide(Filter, Token.GetArgument(i));
  }
}

// A term of an AND that may bound a stretch of an index: the column compared by ">=", ">", "<=" or
// "<" with a literal or a parameter, whose value is the same for every row.
bool BoundTerm(const TZDBExprToken& Term) {
  if (Term.TokenType != ttBINARY || Term.PartialLength != 0) return false;
  switch (Term.TokenOperator) {
    case toGE:
    case toGT:
    case toLE:
    case toLT: break;
    default: return false;
  }
  const TZDBExprToken* column = Term.GetLeftToken();
  const TZDBExprToken* value = Term.GetRightToken();
  if (column == nullptr || value == nullptr || column->TokenType != ttCOLUMNREF) return false;
  return value->TokenType == ttCONST || value->TokenType == ttDYNPARAMREF || value->TokenType == ttPARAMREF;
}

// The evaluated value of a bound term is NULL or of the column's own exact integer type: the index's
// keys then order it as a test of the row's value does.
bool IntegerBound(const TZDBExprToken& Term) {
  const TZDBValue* value = Term.GetRightToken()->Value.get();
  if (value == nullptr) return false;
  if (value->GetNull()) return true;
  const int32_t type = Term.GetLeftToken()->GetDataType();
  return IsExactIntegerType(type) && value->GetDataType() == type;
}

}  // namespace

// Each type is told apart by its type_info, remembered once a cast has settled what it is: a cast walks
// the class tree, costing more than the reads it spares.
const TZDBValue& LinkedIntegerSource(const TZDBValue& Value) {
  static std::atomic<const std::type_info*> referenceType{nullptr};
  static std::atomic<const std::type_info*> otherType{nullptr};
  const std::type_info* type = &typeid(Value);
  const TZDBReferenceValue* reference = nullptr;
  if (type == referenceType.load(std::memory_order_relaxed)) {
    reference = static_cast<const TZDBReferenceValue*>(&Value);
  } else if (type != otherType.load(std::memory_order_relaxed)) {
    reference = dynamic_cast<const TZDBReferenceValue*>(&Value);
    (reference != nullptr ? referenceType : otherType).store(type, std::memory_order_relaxed);
  }
  if (reference == nullptr) return Value;
  const TZDBValue* source = reference->GetReferencedValue();
  // Without a row the reference reads as NULL; a value of another kind reads as the reference
  // converts it.
  return source != nullptr && IsExactIntegerType(source->GetDataType()) ? *source : Value;
}

// ---- TZDBLocalFilter ------------------------------------------------------------------------------------

TZDBLocalFilter::TZDBLocalFilter(TZDBLocalCursor& OwnerCursor) : FCursor(&OwnerCursor) {
  TZDBIndexManager* indexes = OwnerCursor.GetTableManager().GetIndexManager();
  FIndexNavigators.resize(indexes != nullptr ? static_cast<size_t>(indexes->GetIndexCount()) : 0);
}

TZDBLocalFilter::~TZDBLocalFilter() = default;

void TZDBLocalFilter::SetActive(bool Value) {
  FActive = Value;
  FEqualityWalk = nullptr;
  if (!Value) EmptyBitmap(FBitmap);
}

TZDBFilterRowsetNavigator& TZDBLocalFilter::GetRowsetNavigator() {
  if (!FRowsetNavigator) {
    TZDBRowsetManager* rows = FCursor->GetTableManager().GetRowsetManager();
    if (rows == nullptr) throw EZDBRuntimeError(u"The table has no rows to filter");
    FRowsetNavigator = std::make_unique<TZDBFilterRowsetNavigator>(*rows, FCursor->GetCharacterSet());
  }
  return *FRowsetNavigator;
}

TZDBFilterIndexNavigator* TZDBLocalFilter::GetIndexNavigator(int32_t N) {
  TZDBIndexManager* indexes = FCursor->GetTableManager().GetIndexManager();
  if (N < 0 || indexes == nullptr || N >= static_cast<int32_t>(FIndexNavigators.size())) return nullptr;
  auto& slot = FIndexNavigators[static_cast<size_t>(N)];
  if (!slot) slot = std::make_unique<TZDBFilterIndexNavigator>(*this, *indexes, N);
  indexes->SetIndexNumber(N);
  return slot.get();
}

const TZDBIndexKeyValues* TZDBLocalFilter::GetEqualityKey(int32_t IndexNumber) const {
  if (FEqualityWalk == nullptr || FEqualityWalk->GetIndexNumber() != IndexNumber) return nullptr;
  return FEqualityWalk->GetEqualityKey();
}

TZDBFilterIndexNavigator* TZDBLocalFilter::GetPrimaryIndexNavigator() {
  TZDBIndexManager* indexes = FCursor->GetTableManager().GetIndexManager();
  if (indexes == nullptr || indexes->GetIndexCount() == 0) return nullptr;
  for (int32_t i = 0; i < indexes->GetIndexCount(); ++i) {
    if (indexes->GetLayout(i).IndexType == itPrimaryKey) return GetIndexNavigator(i);
  }
  return GetIndexNavigator(0);
}

bool TZDBLocalFilter::ValidateRow(int32_t RowNumber, TZDBRowValues& RowValues) {
  FEqualityWalk = nullptr;
  RaiseBitCount(RowNumber);
  const bool passes = CheckRow(RowValues);
  if (passes) {
    FBitmap.SetBit(RowNumber);
  } else {
    FBitmap.ClearBit(RowNumber);
  }
  return passes;
}

void TZDBLocalFilter::UpdateRow(int32_t RowNumber, TZDBRowValues&) {
  FEqualityWalk = nullptr;
  RaiseBitCount(RowNumber);
  FBitmap.SetBit(RowNumber);
}

void TZDBLocalFilter::DeleteRow(int32_t RowNumber) {
  FEqualityWalk = nullptr;
  RaiseBitCount(RowNumber);
  FBitmap.ClearBit(RowNumber);
}

// ---- TZDBFilterExpr -------------------------------------------------------------------------------------

TZDBFilterExpr::TZDBFilterExpr(TZDBExprFilter& OwnerFilter) : TZDBCatalogExpr(nullptr), FFilter(OwnerFilter) {
  if (TZDBCatalog* catalog = OwnerFilter.GetCursor().GetTable().GetCatalog()) SetCatalog(catalog);
}

TZDBFilterExpr::~TZDBFilterExpr() { Clear(); }

TZDBTokenPtr TZDBFilterExpr::Parse() {
  TZDBConfig* config = GetConfig();
  if (config == nullptr) throw EZDBRuntimeError(u"The table has no catalog to compile the filter with");
  TZDBExprParser& parser = config->GetParser();
  parser.Initialize(this);
  return parser.ParseExpr(TZDBParseOptions{poAllowContains});
}

void TZDBFilterExpr::Validate() {
  TZDBExprValidater* validater = ChooseValidater();
  if (validater == nullptr) return;
  validater->Initialize(this);
  validater->RequiredDataType = DataTypeBoolean;
  validater->RequiredSubType = 0;
  validater->TransformBooleans = true;
  try {
    validater->Validate();
  } catch (...) {
    ReleaseValidator();
    throw;
  }
}

void TZDBFilterExpr::GetDefaultTableName(TZDBExprToken*, String& Name) { Name = FFilter.GetCursor().GetTable().GetName(); }

void TZDBFilterExpr::GetTableName(String& Name) { Name = FFilter.GetCursor().GetTable().GetName(); }

TZDBVirtualTable* TZDBFilterExpr::GetDefaultTable() { return &FFilter.GetCursor().GetTable(); }

void TZDBFilterExpr::ResolveReference(TZDBExprToken* Token, int32_t Kind) {
  if (Kind != ttCOLUMNREF) {
    TZDBCatalogExpr::ResolveReference(Token, Kind);
    return;
  }
  try {
    TZDBColumn* column = FFilter.GetCursor().GetTable().GetColumns().FindColumn(Token->Name, true);
    Token->Position = column->GetPosition();
    column->AssignTypeTo(*Token);
  } catch (const EZDBException& e) {
    RaiseCompileError(e.GetErrorMsg(), Token->Line, Token->Col);
  }
}

int32_t TZDBFilterExpr::GetRowSize() { return FFilter.GetCursor().GetTableManager().GetRowSize(); }

int32_t TZDBFilterExpr::GetRowCount() { return FFilter.GetCursor().GetTableManager().GetRowCount(); }

void TZDBFilterExpr::OptimizeCondition(TZDBExprToken* Token, bool CostOptimization) {
  // The cost pass has marked the condition as a scan of this table (its name, and with costs the
  // table's rows and their cost) before it gets here: only an index found below changes that. A
  // hint left by an earlier optimisation of the same tree no longer holds.
  Token->OptimizeHintName.clear();
  Token->OptimizeNumber = -1;
  // The filter's context is installed only around evaluations: finding the index evaluates nothing.
  TZDBLocalEvaluatorBase& evaluator = FFilter.GetEvaluator();
  if (!ContainsColumnRef(Token)) {
    // A false term of an AND chain selects nothing: free, and never answered from an index.
    if (Token->UpperToken == nullptr || Token->UpperToken->TokenOperator != toAND) return;
    bool holds;
    {
      TInstalledFilterContext installed(evaluator, FFilter.GetContext());
      holds = evaluator.ConditionHolds(*Token);
    }
    if (!holds) {
      Token->OptimizeType = 0;
      Token->OptimizeName.clear();
      Token->OptimizeHintName.clear();
      if (CostOptimization) {
        Token->OptimizeCount = 0;
        Token->OptimizeCost = 0;
      }
    }
    return;
  }
  if (IsContains(*Token)) {
    OptimizeContains(Token, CostOptimization);
    return;
  }
  TZDBExprToken* column = IndexedSide(*Token);
  if (column == nullptr || !(column->TokenType == ttCOLUMNREF || IndexableRowValue(*Token, *column, FFilter.GetStandardNullBehavior()))) return;
  const int32_t number = MarkIndexed(*Token, *column, false);
  if (number < 0 || !CostOptimization) return;
  TInstalledFilterContext installed(evaluator, FFilter.GetContext());
  TZDBIndexManager* indexes = FFilter.GetCursor().GetTableManager().GetIndexManager();
  EvaluateValueSides(FFilter, *Token);
  TZDBFilterIndexNavigator& navigator = *FFilter.GetIndexNavigator(number);
  bool scan = Token->TokenOperator == toNOTIN;
  if (IsLike(*Token)) {
    // A prefix pattern seeks its run of keys; any other pattern is matched against every key.
    String prefix;
    const bool seek = LikeSeekPrefix(*Token, prefix);
    Token->TokenID = seek ? 1 : 0;
    Token->PartialLength = seek ? static_cast<int32_t>(prefix.size()) : 0;
    // A NULL pattern selects nothing: the estimate says so.
    const TZDBExprToken* pattern = Token->GetNumArguments() > 1 ? Token->GetArgument(1) : nullptr;
    scan = !seek && !(pattern != nullptr && pattern->Value && pattern->Value->GetNull());
  }
  Token->OptimizeCount = scan ? navigator.CountUnoptimized() : navigator.CountOptimized(*Token);
  Token->OptimizeCost = indexes->GetCostForCount(Token->OptimizeCount);
}

std::vector<String> TZDBFilterExpr::SearchWords(TZDBExprToken& Token) {
  std::vector<String> words;
  TZDBExprToken* text = Token.GetNumArguments() > 1 ? Token.GetArgument(1) : nullptr;
  if (text == nullptr || !text->Value || text->Value->GetNull() || Token.OptimizeNumber < 0) return words;
  const TZDBIndex* index = FFilter.GetCursor().GetTable().GetIndexes().GetIndex(Token.OptimizeNumber);
  std::unique_ptr<TZDBWordList> list = index->BuildWordList(text->Value->GetAsString(), true);
  for (int32_t i = 0; list && i < list->GetNumWords(); ++i) words.push_back(list->GetWord(i).GetValue());
  return words;
}

int32_t TZDBFilterExpr::MarkIndexed(TZDBExprToken& Token, const TZDBExprToken& Column, bool TextIndex) {
  TZDBVirtualTable& table = FFilter.GetCursor().GetTable();
  const int32_t number = TextIndex ? table.GetIndexes().GetTextIndexNumberForToken(Column)
                                   : table.GetIndexes().GetIndexNumberForToken(Column);
  TZDBIndexManager* indexes = FFilter.GetCursor().GetTableManager().GetIndexManager();
  if (number < 0 || indexes == nullptr || number >= indexes->GetIndexCount()) {
    Token.OptimizeHintName = Column.Name;
    return -1;
  }
  Token.OptimizeNumber = number;
  Token.OptimizeType = 2;
  // Built in the token's own string: a prepared query optimised again names the same index.
  Token.OptimizeName.assign(table.GetName()).append(u".").append(table.GetIndexes().GetIndex(number)->GetName());
  return number;
}

void TZDBFilterExpr::OptimizeContains(TZDBExprToken* Token, bool CostOptimization) {
  TZDBExprToken* column = Token->GetNumArguments() > 0 ? Token->GetArgument(0) : nullptr;
  if (column == nullptr || column->TokenType != ttCOLUMNREF) return;
  const int32_t number = MarkIndexed(*Token, *column, true);
  if (number < 0 || !CostOptimization) return;
  TInstalledFilterContext installed(FFilter.GetEvaluator(), FFilter.GetContext());
  TZDBIndexManager* indexes = FFilter.GetCursor().GetTableManager().GetIndexManager();
  EvaluateValueSides(FFilter, *Token);
  const std::vector<String> words = SearchWords(*Token);
  bool seek = true;
  bool ending = false;
  for (const String& word : words) {
    const size_t star = word.find(u'*');
    if (star != String::npos && star + 1 < word.size() && word.find_first_not_of(u'*', star) != String::npos) seek = false;
    if (!word.empty() && word.back() == u'*') ending = true;
  }
  if (ending && (column->Collation & 0xFFFFF) != 0) seek = false;
  Token->TokenID = seek ? 1 : 0;
  TZDBFilterIndexNavigator& navigator = *FFilter.GetIndexNavigator(number);
  Token->OptimizeCount = seek ? navigator.CountOptimizedContains(words) : navigator.CountUnoptimized();
  Token->OptimizeCost = indexes->GetCostForCount(Token->OptimizeCount);
  if (Token->TokenOperator == toNOTCONTAINS || Token->TokenOperator == toNOTCONTAINSANY) {
    Token->OptimizeCost += static_cast<int64_t>(GetRowSize()) * Token->OptimizeCount;
  }
}

void TZDBFilterExpr::Optimize() {
  TZDBCompiledExpr::Optimize();
  FFilter.SetOptimizeType(GetTokens() != nullptr ? GetTokens()->OptimizeType : 0);
}

// ---- TZDBExprFilter -------------------------------------------------------------------------------------

TZDBExprFilter::TZDBExprFilter(TZDBLocalCursor& OwnerCursor) : TZDBExprFilter(OwnerCursor, nullptr) {
  SetExpr(std::make_unique<TZDBFilterExpr>(*this));
}

TZDBExprFilter::TZDBExprFilter(TZDBLocalCursor& OwnerCursor, TZDBLocalDatabaseManagerBase* ContextDatabase)
    : TZDBLocalFilter(OwnerCursor), FEvaluator(OwnerCursor.GetTableManager().GetSessionManager().GetEvaluator()) {
  FExecutionType = 1;
  TZDBVirtualTableManager& manager = OwnerCursor.GetTableManager();
  FStandardNullBehavior = manager.GetSessionManager().GetSettings().GetStandardNullBehavior();
  if (ContextDatabase == nullptr) ContextDatabase = &manager.GetDatabaseManager();
  FContextDatabase = ContextDatabase;
  FContext = FEvaluator.CreateContext(ContextDatabase, &manager.GetVirtualTable(), {}, {}, {});
}

void TZDBExprFilter::SetExpr(std::unique_ptr<TZDBFilterExpr> Expr) {
  FExpr = std::move(Expr);
  FExpr->SetEffectiveUser(FCursor->GetTableManager().GetSessionManager().GetCurrentUser());
}

TZDBValue& TZDBExprFilter::GetSideValue() {
  if (!FSideValue) FSideValue = std::make_unique<TSideValue>();
  return *FSideValue;
}

TZDBExprFilter::~TZDBExprFilter() {
  try {
    Unprepare();
  } catch (...) {
    // The token values go with the tree in any case.
  }
  FExpr.reset();
}

void TZDBExprFilter::Prepare(int32_t) {
  if (FPrepared || FExpr->GetTokens() == nullptr) return;
  TInstalledFilterContext installed(FEvaluator, *FContext);
  FEvaluator.InitializeTokens(FExpr->GetTokens());
  FPrepared = true;
}

void TZDBExprFilter::Unprepare() {
  if (!FPrepared) return;
  FPrepared = false;
  if (FExpr->GetTokens() != nullptr && FExpr->GetOwnsTokens()) FEvaluator.ResetTokens(FExpr->GetTokens());
}

void TZDBExprFilter::OptimizeExpression() { FExpr->Optimize(); }

void TZDBExprFilter::Update(TZDBTokenOperator UpperOperator, int32_t) {
  FEqualityWalk = nullptr;
  BuildExpressionBitmap(FBitmap, FExpr->GetTokens(), UpperOperator);
}

bool TZDBExprFilter::CheckRow(TZDBRowValues& RowValues) {
  TZDBExprToken* root = FExpr->GetTokens();
  if (root == nullptr) return true;
  // The lowest or highest row is a property of the whole table, not of one row: an edited row joins
  // such a filter only when it is evaluated again.
  if (IsMinMax(root)) return false;
  TInstalledFilterContext installed(FEvaluator, *FContext);
  FEvaluator.SetCurrentRowValues(&RowValues);
  TZDBRowUnderTest tested(*FCursor, &RowValues);
  return FEvaluator.ConditionHolds(*root);
}

void TZDBExprFilter::UpdateRow(int32_t RowNumber, TZDBRowValues& RowValues) {
  TZDBLocalFilter::UpdateRow(RowNumber, RowValues);
  if (!CheckRow(RowValues)) FBitmap.ClearBit(RowNumber);
}

void TZDBExprFilter::BuildExpressionBitmap(TZDBSparseBitmap& Bitmap, TZDBExprToken* Token,
                                           TZDBTokenOperator UpperOperator) {
  if (Bitmap.GetBitCount() == 0 || Token == nullptr) return;
  TInstalledFilterContext installed(FEvaluator, *FContext);
  BuildConditionBitmap(Bitmap, Token, UpperOperator);
}

bool TZDBExprFilter::IsIndexedEquality() {
  // Asked for every driver row of a join.
  const uint64_t placements = gQueryFilterPlacements.load(std::memory_order_relaxed);
  if (placements == FIndexedEqualityAt) return FIndexedEquality;
  TZDBExprToken* root = FExpr->GetTokens();
  // The tests BuildConditionBitmap makes before it walks the index for one comparison.
  FIndexedEquality = root != nullptr && root->TokenType == ttBINARY && root->TokenOperator == toEQ &&
                     root->OptimizeType != 0 && root->OptimizeNumber >= 0 && IndexedSide(*root) != nullptr &&
                     ContainsColumnRef(root) && !ContainsCorrelatedQuery(root) &&
                     GetIndexNavigator(root->OptimizeNumber) != nullptr;
  FIndexedEqualityAt = placements;
  return FIndexedEquality;
}

void TZDBExprFilter::CollectEqualRows(int32_t BitCount, std::vector<int32_t>& Rows) {
  TZDBExprToken& root = *FExpr->GetTokens();
  TZDBFilterIndexNavigator& navigator = *GetIndexNavigator(root.OptimizeNumber);
  // The walk itself reads nothing through the evaluator: only a side it must evaluate needs the
  // filter's context. A key read straight from the driver row goes into the index key as a number.
  int64_t whole = 0;
  if (root.GetRightToken() != nullptr && LinkedWholeKey(*root.GetRightToken(), whole) &&
      navigator.CollectEqualRowsOfWhole(root, BitCount, whole, Rows))
    return;
  if (root.GetRightToken() != nullptr && LinkedKeyReady(*root.GetRightToken())) {
    navigator.CollectEqualRows(root, BitCount, Rows);
    return;
  }
  TInstalledFilterContext installed(FEvaluator, *FContext);
  EvaluateValueSides(*this, root);
  navigator.CollectEqualRows(root, BitCount, Rows);
}

bool TZDBExprFilter::CollectEqualRowsOfWhole(int32_t BitCount, int64_t Whole, std::vector<int32_t>& Rows) {
  TZDBExprToken& root = *FExpr->GetTokens();
  return GetIndexNavigator(root.OptimizeNumber)->CollectEqualRowsOfWhole(root, BitCount, Whole, Rows);
}

int32_t TZDBExprFilter::BuildEqualityBitmap(int32_t BitCount) {
  if (BitCount <= 0) return -1;
  FEqualityWalk = nullptr;
  FBitmap.ClearBits();
  FBitmap.SetBitCount(BitCount);
  TZDBExprToken& root = *FExpr->GetTokens();
  TZDBFilterIndexNavigator& navigator = *GetIndexNavigator(root.OptimizeNumber);
  // The whole key of a unique index finds its one row by a search alone; any other equality walks.
  int32_t single = -1;
  auto build = [&] {
    const int32_t row = navigator.FindSingleRow(root, BitCount);
    if (row < 0) {
      navigator.BuildOptimizedBitmap(FBitmap, root);
    } else if (row > 0) {
      FBitmap.SetBit(row);
    }
    single = row;
  };
  try {
    if (root.TokenType == ttBINARY && PlainIntegerSide(root.GetRightToken())) {
      build();
    } else {
      TInstalledFilterContext installed(FEvaluator, *FContext);
      EvaluateValueSides(*this, root);
      build();
    }
  } catch (...) {
    // As an evaluation that fails: a partial bitmap would hide rows without a word.
    SetActive(false);
    throw;
  }
  if (navigator.GetEqualityKey() != nullptr) FEqualityWalk = &navigator;
  return single;
}

int32_t TZDBExprFilter::WholeKeyColumn() {
  const TZDBExprToken* root = FExpr->GetTokens();
  if (root == nullptr) return -1;
  TZDBVirtualTableManager& table = FCursor->GetTableManager();
  TZDBIndexManager* indexes = table.GetIndexManager();
  const int32_t number = root->OptimizeNumber;
  if (indexes == nullptr || number < 0 || number >= indexes->GetIndexCount() ||
      number >= table.GetIndexes().GetCount())
    return -1;
  const TZDBIndexLayout& layout = indexes->GetLayout(number);
  if (layout.TextIndex || layout.Columns.empty() || !IsExactIntegerType(layout.Columns.front().DataType)) return -1;
  const TZDBIndexColumns& keyColumns = table.GetIndexes().GetIndex(number)->GetColumns();
  if (keyColumns.GetCount() == 0) return -1;
  const TZDBColumns& columns = table.GetColumns();
  const int32_t position = columns.IndexOf(keyColumns.GetIndexColumn(0)->GetSourceColumn());
  if (position < 0 || columns.GetColumn(position)->GetDataType() != layout.Columns.front().DataType) return -1;
  return position;
}

bool TZDBExprFilter::WholeProbeKey(int64_t& Key) {
  TZDBExprToken* root = FExpr->GetTokens();
  TZDBExprToken* side = root != nullptr ? root->GetRightToken() : nullptr;
  if (side == nullptr || !LinkedKeyReady(*side)) return false;
  const TZDBValue& value = LinkedIntegerSource(*side->Value);
  if (!IsExactIntegerType(value.GetDataType()) || value.GetNull()) return false;
  Key = value.GetAsLargeInt();
  return true;
}

void TZDBExprFilter::BuildNonDeletedBitmap(TZDBSparseBitmap& Bitmap, TZDBTokenOperator UpperOperator) {
  if (UpperOperator != toAND) {
    if (TZDBFilterIndexNavigator* primary = GetPrimaryIndexNavigator()) {
      primary->BuildNonDeletedBitmap(Bitmap);
      return;
    }
  }
  GetRowsetNavigator().BuildNonDeletedBitmap(Bitmap, UpperOperator);
}

bool TZDBExprFilter::BuildSpanBitmap(TZDBSparseBitmap& Bitmap, TZDBExprToken& Token) {
  TZDBExprToken* left = Token.GetLeftToken();
  TZDBExprToken* right = Token.GetRightToken();
  // Other NULL rules let a NULL compare: the terms' own ways decide.
  if (!FStandardNullBehavior || left == nullptr || right == nullptr) return false;
  // The first term is answered from the index; the second either from the same index, or (withdrawn
  // by the costs in favour of the first) by testing the rows the first selects, which for an integer
  // column gives what its keys give.
  if (left->OptimizeType == 0 || left->OptimizeNumber < 0 || right->OptimizeNumber != left->OptimizeNumber) {
    return false;
  }
  if (!BoundTerm(*left) || !BoundTerm(*right) || left->GetLeftToken()->Position != right->GetLeftToken()->Position) {
    return false;
  }
  TZDBFilterIndexNavigator* navigator = GetIndexNavigator(left->OptimizeNumber);
  if (navigator == nullptr) return false;
  EvaluateValueSides(*this, *left);
  EvaluateValueSides(*this, *right);
  if (!IntegerBound(*left) || !IntegerBound(*right)) return false;
  return navigator->BuildSpanBitmap(Bitmap, *left, *right);
}

void TZDBExprFilter::BuildConditionBitmap(TZDBSparseBitmap& Bitmap, TZDBExprToken* Token,
                                          TZDBTokenOperator UpperOperator) {
  if (Token == nullptr) return;
  if (IsMinMax(Token)) {
    if (Token->OptimizeNumber < 0 && Token->GetArgument(0) != nullptr) {
      Token->OptimizeNumber = FCursor->GetTable().GetIndexes().GetIndexNumberForToken(*Token->GetArgument(0));
    }
    TZDBFilterIndexNavigator* navigator = GetIndexNavigator(Token->OptimizeNumber);
    if (navigator == nullptr) throw EZDBRuntimeError(u"MIN and MAX filters need an index led by their column");
    navigator->BuildMinMaxBitmap(Bitmap, UpperOperator, Token->TokenOperator == toMAX);
    return;
  }
  // A sub-query that reads the tested row is no column reference of the condition's own, but makes it
  // one to test row by row.
  if (!ContainsColumnRef(Token) && !ContainsCorrelatedQuery(Token)) {
    // Evaluated once, not per row.
    if (!FEvaluator.ConditionHolds(*Token)) {
      EmptyBitmap(Bitmap);
    } else if (UpperOperator != toAND) {
      BuildNonDeletedBitmap(Bitmap, UpperOperator);
    }
    return;
  }
  const bool andOr = Token->TokenType == ttBINARY && (Token->TokenOperator == toAND || Token->TokenOperator == toOR);
  if (andOr && Token->OptimizeType != 0) {
    TZDBExprToken* left = Token->GetLeftToken();
    TZDBExprToken* right = Token->GetRightToken();
    if (Token->TokenOperator == toAND && BuildSpanBitmap(Bitmap, *Token)) return;
    const bool leftOptimized = left != nullptr && left->OptimizeType != 0;
    TZDBSparseBitmap other;
    other.SetBitCount(Bitmap.GetBitCount());
    if (Token->TokenOperator == toAND) {
      if (leftOptimized || UpperOperator != toAND) {
        BuildConditionBitmap(other, left, UpperOperator);
      } else {
        AssignBitmap(other, Bitmap);
        BuildConditionBitmap(other, left, toAND);
        other.AndBits(Bitmap);
      }
      AssignBitmap(Bitmap, other);
      BuildConditionBitmap(Bitmap, right, toAND);
      Bitmap.AndBits(other);
    } else {
      BuildConditionBitmap(other, left, toOR);
      BuildConditionBitmap(Bitmap, right, toOR);
      Bitmap.OrBits(other);
    }
    return;
  }
  if (IsContains(*Token) && Token->OptimizeType != 0 && Token->OptimizeNumber >= 0) {
    if (TZDBFilterIndexNavigator* navigator = GetIndexNavigator(Token->OptimizeNumber)) {
      BuildContainsBitmap(Bitmap, *Token, *navigator, UpperOperator);
      return;
    }
  }
  const bool optimized = Token->OptimizeType != 0 && Token->OptimizeNumber >= 0 && IndexedSide(*Token) != nullptr &&
                         Token->TokenOperator != toNOTIN;
  if (IsLike(*Token) && optimized && FStandardNullBehavior) {
    // Under other NULL rules a NULL value may pass LIKE: the rows decide.
    if (TZDBFilterIndexNavigator* navigator = GetIndexNavigator(Token->OptimizeNumber)) {
      EvaluateValueSides(*this, *Token);
      navigator->BuildLikeBitmap(Bitmap, *Token, Token->TokenID == 1);
      return;
    }
  }
  if (!andOr && optimized && !IsLike(*Token)) {
    if (TZDBFilterIndexNavigator* navigator = GetIndexNavigator(Token->OptimizeNumber)) {
      EvaluateValueSides(*this, *Token);
      navigator->BuildOptimizedBitmap(Bitmap, *Token);
      // The walk made the filter's whole bitmap: the key it ran on bounds every row it holds.
      if (&Bitmap == &FBitmap && Token == FExpr->GetTokens() && navigator->GetEqualityKey() != nullptr)
        FEqualityWalk = navigator;
      return;
    }
  }
  if (ContainsCorrelatedQuery(Token)) {
    TZDBRowUnderTest tested(*FCursor);
    GetRowsetNavigator().BuildUnoptimizedBitmap(Bitmap, UpperOperator, FEvaluator, *Token, &tested.Values);
    return;
  }
  GetRowsetNavigator().BuildUnoptimizedBitmap(Bitmap, UpperOperator, FEvaluator, *Token);
}

// ---- TZDBQueryFilter ------------------------------------------------------------------------------------

TZDBQueryFilterExpr::~TZDBQueryFilterExpr() { Clear(); }

void TZDBQueryFilterExpr::NormalizeInPlace(bool CaseInsensitiveMatch, bool NoPartialMatch) {
  TZDBExprToken* root = GetTokens();
  if (root == nullptr || GetOwnsTokens()) {
    Normalize(CaseInsensitiveMatch, NoPartialMatch);
    return;
  }
  // Where the plan holds the root; the old root may be freed by the rewrite, so only its address is
  // compared afterwards.
  TZDBExprToken* parent = root->UpperToken;
  int32_t slot = -3;
  if (parent != nullptr) {
    if (parent->GetLeftToken() == root) {
      slot = -1;
    } else if (parent->GetRightToken() == root) {
      slot = -2;
    } else {
      for (int32_t i = 0; i < parent->GetNumArguments() && slot == -3; ++i) {
        if (parent->GetArgument(i) == root) slot = i;
      }
    }
  }
  Normalize(CaseInsensitiveMatch, NoPartialMatch);
  TZDBExprToken* now = GetTokens();
  if (now == root || parent == nullptr) return;
  if (slot == -1) {
    parent->SetLeftToken(now);
  } else if (slot == -2) {
    parent->SetRightToken(now);
  } else if (slot >= 0) {
    parent->SetArgument(slot, now);
  }
  if (now != nullptr) now->UpperToken = parent;
}

namespace {

TZDBLocalDatabaseManagerBase* DatabaseOf(TZDBLocalCursor& Cursor, const TZDBEvaluatorContextBase* Context) {
  if (Context == nullptr) return nullptr;
  return Cursor.GetTableManager().GetSessionManager().GetEvaluator().GetCurrentDatabase(*Context);
}

}  // namespace

TZDBQueryFilter::TZDBQueryFilter(TZDBLocalCursor& OwnerCursor, const TZDBEvaluatorContextBase* Context)
    : TZDBExprFilter(OwnerCursor, DatabaseOf(OwnerCursor, Context)) {
  SetExpr(std::make_unique<TZDBQueryFilterExpr>(*this));
}

TZDBQueryFilter::~TZDBQueryFilter() = default;

namespace {

// Whether preparing the tree below Node again would leave it as it is. The evaluator's preparation
// binds a value to a parameter reference that has none and prepares routine calls, sub-queries and
// control tokens; a tree made only of column references, constants, bound parameter references and
// operators holds nothing for it.
bool PreparedForGood(const TZDBExprToken* Node) {
  if (Node == nullptr) return true;
  switch (Node->TokenType) {
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttCONST:
    case ttBINARY:
    case ttUNARY:
      break;
    case ttDYNPARAMREF:
      if (!Node->Value) return false;
      break;
    default: return false;
  }
  if (!PreparedForGood(Node->GetLeftToken()) || !PreparedForGood(Node->GetRightToken())) return false;
  for (int32_t i = 0; i < Node->GetNumArguments(); ++i)
    if (!PreparedForGood(Node->GetArgument(i))) return false;
  return true;
}

}  // namespace

bool TZDBQueryFilter::CanServeAgain(const TZDBEvaluatorContextBase* Context, const TZDBExprToken* Tokens) const {
  const TZDBQueryFilterExpr& expr = GetQueryExpr();
  if (Tokens == nullptr || expr.GetTokens() != Tokens || expr.GetOwnsTokens()) return false;
  TZDBLocalDatabaseManagerBase* database = DatabaseOf(*FCursor, Context);
  TZDBVirtualTableManager& manager = FCursor->GetTableManager();
  TZDBLocalSessionManagerBase& session = manager.GetSessionManager();
  return (database != nullptr ? database : &manager.GetDatabaseManager()) == FContextDatabase &&
         session.GetSettings().GetStandardNullBehavior() == GetStandardNullBehavior() &&
         session.GetCurrentUser() == expr.GetEffectiveUser();
}

bool TZDBQueryFilter::RenewForReuse() {
  // A new filter prepares the tree again; where that would change nothing, the walk is spared.
  const bool prepared = PreparedForGood(GetExpr().GetTokens());
  if (!prepared) Unprepare();
  Rest();
  FPosition = 0;
  FOptimizeType = 0;
  SetHandle(0);
  return prepared;
}

void TZDBQueryFilter::Rest() {
  FActive = false;
  FEqualityWalk = nullptr;
  FBitmap.ClearBits();
  FBitmap.SetBitCount(0);
  FDependencies = false;
  FLinkedRefs.clear();
  FLinkedRoot = nullptr;
  FCheckedRefs.clear();
  FInputs.clear();
  FInputsSaved = false;
  FInputsBuilds = -1;
  FInputsIndex = -1;
  FKeptKeys = TKeptKeys();
}

bool TZDBQueryFilter::ServesInPlace(const TZDBExprToken* LinkToken) const {
  if (!FPlacement.StayedPrepared || !SameOptimization(LinkToken) || GetOptimizeType() != 2) return false;
  // The marks OptimizeFor would write back, as they stand.
  const TZDBExprToken& root = *GetQueryExpr().GetTokens();
  const String& name = FOptimization.OptimizeName;
  return root.OptimizeType == 2 && root.LastOptimizeType == 0 && root.OptimizeNumber == FOptimization.OptimizeNumber &&
         root.Level == 1 && root.OptimizeHintName.empty() && root.OptimizeName.size() == name.size() &&
         (name.empty() || std::memcmp(root.OptimizeName.data(), name.data(), name.size() * sizeof(char16_t)) == 0);
}

bool TZDBQueryFilter::SameOptimization(const TZDBExprToken* LinkToken) const {
  const TZDBQueryFilterExpr& expr = GetQueryExpr();
  if (FOptimization.Root == nullptr || expr.GetTokens() != FOptimization.Root || LinkToken != FOptimization.LinkToken ||
      expr.CostOptimization || !expr.GetCompiled())
    return false;
  TZDBVirtualTableManager& manager = FCursor->GetTableManager();
  const TZDBIndexManager* indexes = manager.GetIndexManager();
  return indexes != nullptr && indexes == FOptimization.IndexManager &&
         manager.GetDefinitionStamp() == FOptimization.DefinitionStamp &&
         indexes->GetLayoutsGeneration() == FOptimization.LayoutsGeneration &&
         indexes->GetIndexCount() == FOptimization.IndexCount;
}

void TZDBQueryFilter::RecordOptimization(const TZDBExprToken* LinkToken) {
  FOptimization.Root = nullptr;
  const TZDBQueryFilterExpr& expr = GetQueryExpr();
  const TZDBExprToken* root = expr.GetTokens();
  // Without costs, a root that is no AND or OR is the only node the optimisation marks; one answered
  // from an index (level 2, an index number) had every mark written, none left from before.
  if (root == nullptr || expr.CostOptimization || !expr.GetCompiled() ||
      (root->TokenType == ttBINARY && (root->TokenOperator == toAND || root->TokenOperator == toOR)) ||
      root->OptimizeType != 2 || root->OptimizeNumber < 0 || root->LastOptimizeType != 0 ||
      !root->OptimizeHintName.empty() || root->Level != 1)
    return;
  TZDBVirtualTableManager& manager = FCursor->GetTableManager();
  const TZDBIndexManager* indexes = manager.GetIndexManager();
  if (indexes == nullptr) return;
  FOptimization.Root = root;
  FOptimization.LinkToken = LinkToken;
  FOptimization.DefinitionStamp = manager.GetDefinitionStamp();
  FOptimization.IndexManager = indexes;
  FOptimization.LayoutsGeneration = indexes->GetLayoutsGeneration();
  FOptimization.IndexCount = indexes->GetIndexCount();
  FOptimization.OptimizeNumber = root->OptimizeNumber;
  FOptimization.OptimizeName = root->OptimizeName;
}

bool TZDBQueryFilter::OptimizeFor(const TZDBExprToken* LinkToken) {
  if (!SameOptimization(LinkToken)) {
    OptimizeExpression();
    RecordOptimization(LinkToken);
    return false;
  }
  // The marks the optimisation would write again, as it writes them.
  TZDBExprToken& root = *GetQueryExpr().GetTokens();
  root.OptimizeType = 2;
  root.LastOptimizeType = 0;
  root.OptimizeNumber = FOptimization.OptimizeNumber;
  // Compared as bytes: the string's own comparison steps through the units one at a time, at every
  // execution of a prepared query.
  const String& name = FOptimization.OptimizeName;
  if (root.OptimizeName.size() != name.size() ||
      (!name.empty() && std::memcmp(root.OptimizeName.data(), name.data(), name.size() * sizeof(char16_t)) != 0))
    root.OptimizeName = name;
  root.OptimizeHintName.clear();
  root.Level = 1;
  SetOptimizeType(2);
  return true;
}

bool TZDBQueryFilter::CollectLinkedRefs(TZDBExprToken* Node, std::vector<TZDBExprToken*>& Refs) {
  if (Node == nullptr) return false;
  switch (Node->TokenType) {
    case ttCOLUMNREF: return true;
    case ttLINKEDCOLUMNREF: {
      const TZDBValue* value = Node->Value.get();
      if (value == nullptr) return false;
      if (!IsExactIntegerType(value->GetDataType())) return false;
      Refs.push_back(Node);
      return true;
    }
    case ttBINARY:
      if (Node->TokenOperator != toAND && !IsComparisonOperator(Node->TokenOperator)) return false;
      return CollectLinkedRefs(Node->GetLeftToken(), Refs) && CollectLinkedRefs(Node->GetRightToken(), Refs);
    default: return false;
  }
}

namespace {

// Whether a tree holds a node that CollectLinkedRefs turns down whatever the values of its references:
// any but a column reference, a linked one, and a comparison or AND of two such.
bool OfOtherKind(const TZDBExprToken* Node) {
  if (Node == nullptr) return true;
  switch (Node->TokenType) {
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF: return false;
    case ttBINARY:
      if (Node->TokenOperator != toAND && !IsComparisonOperator(Node->TokenOperator)) return true;
      return OfOtherKind(Node->GetLeftToken()) || OfOtherKind(Node->GetRightToken());
    default: return true;
  }
}

}  // namespace

bool TZDBQueryFilter::SavedWholeKey(int64_t& Whole) const {
  if (!FInputsSaved || !FFirstInputStored || FLinkedRefs.size() != 1 || FInputs.size() != 1 || FInputs[0].first)
    return false;
  // The key is the value side's number only where the side is the reference itself, of its declared
  // exact integer type (as LinkedWholeKey takes it).
  const TZDBExprToken* root = GetExpr().GetTokens();
  const TZDBExprToken* side = root != nullptr ? root->GetRightToken() : nullptr;
  if (side != FLinkedRefs[0] || side->TokenType != ttLINKEDCOLUMNREF || !side->Value) return false;
  const int32_t type = side->GetDataType();
  if (!IsExactIntegerType(type) || side->Value->GetDataType() != type) return false;
  Whole = FInputs[0].second;
  return true;
}

bool TZDBQueryFilter::SameOrSaveInputs(bool MayReuse, int64_t Builds, int32_t ActiveIndex) {
  const bool stamped = FInputsSaved && Builds == FInputsBuilds && ActiveIndex == FInputsIndex;
  TZDBExprToken* root = GetExpr().GetTokens();
  // The plan links or unlinks the tree's references only by placing or leaving a filter, which the
  // count shows; a value made again in the meantime is looked at as the walk would.
  const uint64_t placements = gQueryFilterPlacements.load(std::memory_order_relaxed);
  // A tree of another kind by its nodes stays so until a placement: no walk (a point query's condition
  // with a parameter, at every execution).
  const bool otherKind = root != nullptr && root == FOtherKindRoot && placements == FOtherKindAt;
  bool sameRefs = !otherKind && !FLinkedRefs.empty() && root == FLinkedRoot && placements == FLinkedPlacements;
  for (size_t i = 0; sameRefs && i < FLinkedRefs.size(); ++i) {
    const TZDBValue* value = FLinkedRefs[i]->Value.get();
    sameRefs = value != nullptr && IsExactIntegerType(value->GetDataType());
  }
  if (!sameRefs) {
    FCheckedRefs.clear();
    const bool collected = !otherKind && CollectLinkedRefs(root, FCheckedRefs);
    if (!collected || FCheckedRefs.empty()) {
      if (!otherKind && (collected || OfOtherKind(root))) {
        FOtherKindRoot = root;
        FOtherKindAt = placements;
      }
      FInputsSaved = false;
      FInputsBuilds = -1;
      FLinkedRefs.clear();
      FLinkedRoot = nullptr;
      FInputs.clear();
      return false;
    }
    sameRefs = FCheckedRefs == FLinkedRefs;
    if (!sameRefs) {
      FLinkedRefs.swap(FCheckedRefs);
      FInputs.assign(FLinkedRefs.size(), {false, 0});
    }
    FLinkedRoot = root;
    FLinkedPlacements = placements;
  }
  bool same = MayReuse && stamped && sameRefs;
  for (size_t i = 0; i < FLinkedRefs.size(); ++i) {
    const TZDBValue& value = *FLinkedRefs[i]->Value;
    const TZDBValue& source = LinkedIntegerSource(value);
    const bool null = source.GetNull();
    const std::pair<bool, int64_t> input{null, null ? 0 : source.GetAsLargeInt()};
    if (i == 0) FFirstInputStored = &source != &value;
    if (input != FInputs[i]) {
      same = false;
      FInputs[i] = input;
    }
  }
  FInputsSaved = true;
  // A bitmap about to be made again carries no stamp until it is made (SetInputsStamp).
  if (!same) FInputsBuilds = -1;
  return same;
}

void TZDBExprFilter::BuildContainsBitmap(TZDBSparseBitmap& Bitmap, TZDBExprToken& Token,
                                         TZDBFilterIndexNavigator& Navigator, TZDBTokenOperator UpperOperator) {
  EvaluateValueSides(*this, Token);
  const std::vector<String> words = FExpr->SearchWords(Token);
  const bool any = Token.TokenOperator == toCONTAINSANY || Token.TokenOperator == toNOTCONTAINSANY;
  const bool negated = Token.TokenOperator == toNOTCONTAINS || Token.TokenOperator == toNOTCONTAINSANY;
  const int32_t collation = Token.GetArgument(0)->Collation;
  if (!negated) {
    Navigator.BuildContainsBitmap(Bitmap, words, any, Token.TokenID == 1, collation);
    return;
  }
  // The rows the index names hold the words; of the others, the rows themselves say which lack them
  // (a NULL text lacks nothing: it is unknown, as row by row).
  TZDBSparseBitmap holding;
  holding.SetBitCount(Bitmap.GetBitCount());
  Navigator.BuildContainsBitmap(holding, words, any, Token.TokenID == 1, collation);
  holding.NotBits();
  holding.SetBitCount(Bitmap.GetBitCount());
  if (UpperOperator == toAND) {
    Bitmap.AndBits(holding);
  } else {
    AssignBitmap(Bitmap, holding);
  }
  GetRowsetNavigator().BuildUnoptimizedBitmap(Bitmap, toAND, FEvaluator, Token);
}

// ---- TZDBLocalFilters -----------------------------------------------------------------------------------

TZDBLocalFilters::~TZDBLocalFilters() { DeleteAll(); }

void TZDBLocalFilters::MoveToCursor(TZDBLocalCursor& Cursor) {
  FCursor = &Cursor;
  for (const auto& filter : FFilters) filter->MoveToCursor(Cursor);
}

std::unique_ptr<TZDBLocalFilter> TZDBLocalFilters::TakeOnly() {
  if (FFilters.size() != 1) return nullptr;
  std::unique_ptr<TZDBLocalFilter> only = std::move(FFilters.front());
  FFilters.clear();
  FLastHandle = 0;
  return only;
}

bool TZDBLocalFilters::GetActive() const {
  for (const auto& filter : FFilters) {
    if (filter->GetActive()) return true;
  }
  return false;
}

int32_t TZDBLocalFilters::Add(std::unique_ptr<TZDBLocalFilter> Filter, bool Ordered) {
  FLastHandle = FLastHandle == INT32_MAX ? 1 : FLastHandle + 1;
  Filter->SetHandle(FLastHandle);
  size_t i = FFilters.size();
  while (i > 0 && Filter->GetExecutionType() < FFilters[i - 1]->GetExecutionType()) --i;
  if (Ordered) {
    while (i > 0 && FFilters[i - 1]->GetExecutionType() == Filter->GetExecutionType() &&
           FFilters[i - 1]->GetOptimizeType() < Filter->GetOptimizeType()) {
      --i;
    }
  }
  FFilters.insert(FFilters.begin() + static_cast<std::ptrdiff_t>(i), std::move(Filter));
  for (size_t p = 0; p < FFilters.size(); ++p) FFilters[p]->SetPosition(static_cast<int32_t>(p));
  return FLastHandle;
}

std::unique_ptr<TZDBLocalFilter> TZDBLocalFilters::Take(TZDBLocalFilter* Filter) {
  for (size_t i = 0; i < FFilters.size(); ++i) {
    if (FFilters[i].get() != Filter) continue;
    std::unique_ptr<TZDBLocalFilter> taken = std::move(FFilters[i]);
    FFilters.erase(FFilters.begin() + static_cast<std::ptrdiff_t>(i));
    for (size_t p = 0; p < FFilters.size(); ++p) FFilters[p]->SetPosition(static_cast<int32_t>(p));
    return taken;
  }
  return nullptr;
}

void TZDBLocalFilters::DeleteAll() {
  std::vector<std::unique_ptr<TZDBLocalFilter>> gone;
  gone.swap(FFilters);
  // Freed after the list is empty, so that the count is 0 even when a destructor fails.
  gone.clear();
}

TZDBLocalFilter& TZDBLocalFilters::Validate(int32_t Handle) {
  for (size_t i = 0; i < FFilters.size(); ++i) {
    TZDBLocalFilter& filter = *FFilters[i];
    if (filter.GetHandle() != Handle) continue;
    filter.SetDependents(false);
    filter.SetPosition(static_cast<int32_t>(i));
    SetDependencies(filter);
    return filter;
  }
  FCursor->RaiseFilterError(u"Filter not found");
  std::abort();
}

void TZDBLocalFilters::SetDependencies(TZDBLocalFilter& Filter) {
  bool dependents = false;
  for (size_t i = static_cast<size_t>(std::max(Filter.GetPosition(), 0)); i < FFilters.size() && !dependents; ++i) {
    const TZDBLocalFilter& other = *FFilters[i];
    dependents = other.GetActive() && other.GetOptimizeType() != 2;
  }
  Filter.SetDependents(dependents);
}

void TZDBLocalFilters::Evaluate(TZDBLocalFilter& Filter, int32_t BitCount, int32_t IndexNumber) {
  if (BitCount <= 0 || !Filter.GetActive()) return;
  Filter.FEqualityWalk = nullptr;
  TZDBSparseBitmap& bitmap = Filter.GetBitmap();
  bitmap.ClearBits();
  bitmap.SetBitCount(BitCount);
  TZDBTokenOperator upper = toNONE;
  if (Filter.GetOptimizeType() != 2) {
    // Starts from the rows the active filters before it leave; with none before it, from scratch.
    for (const auto& before : FFilters) {
      if (before.get() == &Filter) break;
      if (!before->GetActive()) continue;
      if (upper != toAND) {
        bitmap.Assign(before->GetBitmap());
        bitmap.SetBitCount(BitCount);
        upper = toAND;
      } else {
        bitmap.AndBits(before->GetBitmap());
      }
    }
  }
  try {
    Filter.Update(upper, IndexNumber);
  } catch (...) {
    // A partial bitmap would hide rows without a word: the filter leaves the set it failed to build.
    Filter.SetActive(false);
    throw;
  }
}

void TZDBLocalFilters::EvaluateFrom(int32_t StartPosition, int32_t BitCount, int32_t IndexNumber) {
  for (size_t i = static_cast<size_t>(std::max(StartPosition, 0)); i < FFilters.size(); ++i) {
    Evaluate(*FFilters[i], BitCount, IndexNumber);
  }
}

void TZDBLocalFilters::Build(TZDBSparseBitmap& FilterBitmap, bool& FoundActive, bool& FoundExpr) {
  const int32_t bits = FilterBitmap.GetBitCount();
  for (const auto& filter : FFilters) {
    if (!filter->GetActive()) continue;
    FoundExpr = true;
    if (!FoundActive) {
      FilterBitmap.Assign(filter->GetBitmap());
      FilterBitmap.SetBitCount(bits);
      FoundActive = true;
    } else {
      FilterBitmap.AndBits(filter->GetBitmap());
    }
  }
}

const TZDBIndexKeyValues* TZDBLocalFilters::GetEqualityKey(int32_t IndexNumber) const {
  for (const auto& filter : FFilters) {
    if (!filter->GetActive()) continue;
    if (const TZDBIndexKeyValues* key = filter->GetEqualityKey(IndexNumber)) return key;
  }
  return nullptr;
}

bool TZDBLocalFilters::CheckRow(TZDBRowValues& RowValues) {
  for (const auto& filter : FFilters) {
    if (filter->GetActive() && !filter->CheckRow(RowValues)) return false;
  }
  return true;
}

void TZDBLocalFilters::ValidateRow(int32_t RowNumber, TZDBRowValues& RowValues) {
  for (const auto& filter : FFilters) {
    if (filter->GetActive()) filter->ValidateRow(RowNumber, RowValues);
  }
}

void TZDBLocalFilters::DeleteRow(int32_t RowNumber) {
  for (const auto& filter : FFilters) {
    if (filter->GetActive()) filter->DeleteRow(RowNumber);
  }
}

}  // namespace zdb
