#include "engine/storage/zdbfilter_navigators.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/foundation/zdbstring_compare.h"
#include "engine/storage/zdbindex_file.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdblocal_evaluator_base.h"
#include "engine/storage/zdblocal_filter.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/storage/zdbrows_walk.h"

namespace zdb {

// ---- LIKE patterns -----------------------------------------------------------------------------------------

Char LikeEscape(const TZDBExprToken& Token) {
  if (Token.GetNumArguments() < 3 || Token.GetArgument(2) == nullptr || !Token.GetArgument(2)->Value) return 0;
  const TZDBValue& escape = *Token.GetArgument(2)->Value;
  if (escape.GetNull()) return 0;
  const String text = escape.GetAsString();
  return text.empty() ? Char(0) : text.front();
}

bool LikeSeekPrefix(const TZDBExprToken& Token, String& Prefix) {
  if (Token.GetNumArguments() < 2 || Token.GetArgument(0) == nullptr || Token.GetArgument(1) == nullptr) return false;
  // A locale orders keys by rules under which a prefix run is not one stretch of the index.
  if ((Token.GetArgument(0)->Collation & 0xFFFFF) != 0) return false;
  const TZDBValue* pattern = Token.GetArgument(1)->Value.get();
  if (pattern == nullptr || pattern->GetNull()) return false;
  String text = pattern->GetAsString();
  const Char escape = LikeEscape(Token);
  if (text.find(u'_') != String::npos || !IsPrefixPattern(text, u'%', escape)) return false;
  StripTrailingWildcards(text, u'%', escape);
  Prefix = std::move(text);
  return true;
}

// ---- TZDBFilterRowsetNavigator ---------------------------------------------------------------------------

TZDBFilterRowsetNavigator::TZDBFilterRowsetNavigator(TZDBRowsetManager& Manager, int32_t CharacterSet)
    : FManager(Manager), FValues(Manager, CharacterSet), FRun(CharacterSet) {}

TZDBFilterRowsetNavigator::~TZDBFilterRowsetNavigator() { FValues.SetRow(nullptr); }

bool TZDBRawComparison::Prepare(TZDBLocalEvaluatorBase& Evaluator, TZDBExprToken& Token, const TZDBRowValues& Values,
                                int32_t RowSize, int32_t CharacterSet, int64_t Rows) {
  if (Token.TokenType == ttEXTBINARY && Token.TokenOperator == toIN && Token.GetNumArguments() == 2 &&
      Token.PartialLength == 0) {
    const TZDBExprToken* column = Token.GetArgument(0);
    const TZDBExprToken* query = Token.GetArgument(1);
    if (column == nullptr || column->TokenType != ttCOLUMNREF || query == nullptr || query->TokenType != ttQUERY)
      return false;
    if (column->Position < 0 || column->Position >= Values.GetCount()) return false;
    const auto* value = dynamic_cast<const TZDBRowValue*>(Values.GetItem(column->Position));
    const TZDBColumn* definition = value != nullptr ? value->GetColumn() : nullptr;
    if (definition == nullptr || definition->GetComputed() || definition->GetDataType() != DataTypeInteger ||
        value->GetDataType() != DataTypeInteger || column->GetDataType() != DataTypeInteger)
      return false;
    const int32_t offset = definition->GetRowOffset();
    const int32_t slot = definition->GetRowsetSize();
    if (offset < RowsetRowHeaderSize || offset + slot > RowSize || slot <= static_cast<int32_t>(sizeof(int32_t)))
      return false;
    InQuery = &Token;
    InEvaluator = &Evaluator;
    InRows = Rows;
    Offset = offset;
    Operator = toIN;
    return true;
  }
  if (Token.TokenType != ttBINARY || Token.PartialLength != 0) return false;
  switch (Token.TokenOperator) {
    case toEQ:
    case toNE:
    case toLT:
    case toLE:
    case toGT:
    case toGE: break;
    default: return false;
  }
  const TZDBExprToken* left = Token.GetLeftToken();
  const TZDBExprToken* right = Token.GetRightToken();
  if (left == nullptr || right == nullptr) return false;
  Swapped = left->TokenType == ttCONST;
  const TZDBExprToken* column = Swapped ? right : left;
  TZDBExprToken* constant = const_cast<TZDBExprToken*>(Swapped ? left : right);
  // Only a literal is the same for every row; anything else may be evaluated anew for each.
  if (column->TokenType != ttCOLUMNREF || constant->TokenType != ttCONST) return false;
  if (column->Position < 0 || column->Position >= Values.GetCount()) return false;
  const auto* value = dynamic_cast<const TZDBRowValue*>(Values.GetItem(column->Position));
  const TZDBColumn* definition = value != nullptr ? value->GetColumn() : nullptr;
  if (definition == nullptr || definition->GetComputed()) return false;
  // The slot as the row's values read it: a has-value byte, then the value's bytes (a VarChar's count
  // of units first).
  const int32_t offset = definition->GetRowOffset();
  const int32_t slot = definition->GetRowsetSize();
  if (offset < RowsetRowHeaderSize || offset + slot > RowSize) return false;
  if (definition->GetDataType() == DataTypeCharacter) {
    return PrepareText(Evaluator, Token, *constant, *value, offset, slot);
  }
  if (definition->GetDataType() != DataTypeInteger || value->GetDataType() != DataTypeInteger) return false;
  if (slot <= static_cast<int32_t>(sizeof(int32_t))) return false;
  if (constant->GetDataType() != DataTypeInteger) return false;
  TZDBContainedValue literal(CharacterSet);
  literal.SetDataType(DataTypeInteger);
  Evaluator.EvaluateValue(*constant, literal);
  if (literal.GetDataType() != DataTypeInteger || literal.GetNull()) return false;
  Offset = offset;
  Constant = literal.GetRawInteger();
  Operator = Token.TokenOperator;
  return true;
}

bool TZDBRawComparison::TakeInSet() const {
  InSet = InEvaluator->InQueryValueSet(*InQuery, InRows);
  InRefused = InSet == nullptr;
  return !InRefused;
}

bool TZDBRawComparison::PrepareText(TZDBLocalEvaluatorBase& Evaluator, const TZDBExprToken& Token,
                                    TZDBExprToken& ConstantToken, const TZDBRowValue& Value, int32_t SlotOffset,
                                    int32_t Slot) {
  // The evaluator compares under the left operand's collation; only the binary one compares units as
  // they are stored. Both sides must hold units of one size for that.
  if (Token.GetLeftToken()->Collation != 0) return false;
  if (Value.GetDataType() != DataTypeCharacter || Value.GetCharacterSet() != CharacterSetUnicode) return false;
  const int32_t subType = Value.GetSubType();
  if (subType != SubTypeVarying && subType != SubTypeFixed) return false;
  const bool varying = subType == SubTypeVarying;
  if (Slot < (varying ? 3 : 1)) return false;
  // The constant as the evaluator compares it: the token's own value once evaluated.
  if (ConstantToken.GetDataType() != DataTypeCharacter) return false;
  TZDBContainedValue scratch(CharacterSetUnicode);
  scratch.SetDataType(DataTypeCharacter);
  Evaluator.EvaluateValue(ConstantToken, scratch);
  const TZDBValue* literal = ConstantToken.Value.get();
  if (literal == nullptr || literal->GetDataType() != DataTypeCharacter ||
      literal->GetCharacterSet() != CharacterSetUnicode || literal->GetNull()) {
    return false;
  }
  int32_t units = 0;
  const Char* text = literal->GetRawUnicodeBuffer(units);
  TextConstant.assign(text != nullptr ? text : u"", text != nullptr ? static_cast<size_t>(units) : 0);
  Text = true;
  Varying = varying;
  SlotSize = Slot;
  Length = std::max(Value.GetColumn()->GetLength(), 0);
  Offset = SlotOffset;
  Operator = Token.TokenOperator;
  return true;
}

int32_t TZDBRawComparison::CompareText(const uint8_t* Slot) const {
  // The units the row's value hands out (see TZDBStaticRowValue::SlotData): a count beyond the
  // column's room is cut to it.
  const uint8_t* data = Slot + 1;
  size_t units = static_cast<size_t>(std::min(Length * 2, SlotSize - 1) / 2);
  if (Varying) {
    uint16_t count = 0;
    std::memcpy(&count, Slot + 1, sizeof count);
    units = static_cast<size_t>(std::min({static_cast<int32_t>(count), Length, (SlotSize - 3) / 2}));
    data = Slot + 3;
  }
  // The units are read where they lie (a slot may start at an odd offset), by the rule of the
  // evaluator's comparison, which is the binary collation's keys' own.
  const int32_t c = detail::CompareStoredUnits(data, units, TextConstant.data(), TextConstant.size());
  // The comparison is antisymmetric: the literal on the left sees the opposite order.
  return Swapped ? -c : c;
}

template <class F>
bool TZDBFilterRowsetNavigator::TestRow(TZDBRowsetRow& Row, const TZDBRawComparison* Raw, F&& Test) {
  if (Row.GetStatus() != TZDBRowsetRow::StatusLive) return false;
  if (Raw != nullptr) {
    const int32_t answer = Raw->Test(Row.GetBufferStream().GetMemory());
    if (answer >= 0) return answer == 1;
  }
  bool passes = false;
  try {
    FValues.SetRow(&Row);
    passes = Test(FValues);
  } catch (...) {
    FValues.SetRow(nullptr);
    throw;
  }
  FValues.SetRow(nullptr);
  return passes;
}

template <class F>
int32_t TZDBFilterRowsetNavigator::TestCachedRow(int32_t Number, bool ReadAhead, int32_t ReadAheadRows,
                                                 const TZDBRawComparison* Raw, F&& Test, bool& Changes) {
  TZDBRowsetRow* row = FManager.GetRow(Number, ReadAhead, NavigateForward, ReadAheadRows, Changes);
  if (Changes || row == nullptr) return -1;
  bool passes = false;
  try {
    passes = TestRow(*row, Raw, Test);
  } catch (...) {
    FManager.PutRow(row);
    throw;
  }
  FManager.PutRow(row);
  return passes ? 1 : 0;
}

template <class F>
void TZDBFilterRowsetNavigator::ScanPastCache(TZDBSparseBitmap& Bitmap, const TZDBRawComparison* Raw,
                                              F&& Test) {
  const int32_t bits = Bitmap.GetBitCount();
  const int32_t size = FManager.BufferSize();
  const int32_t runRows = std::max(PastCacheRunBytes / std::max(size, 1), 1);
  const int32_t placeLimit = FManager.GetBufferBucketCount() / 2;
  if (!FScratchRow) FScratchRow = FManager.CreateNewRow();
  TZDBRowsetRow& scratch = *FScratchRow;
  bool changes = false;
  do {
    changes = false;
    Bitmap.ClearBits();
    Bitmap.SetBitCount(bits);
    const int32_t last = std::min(FManager.GetLastNumber(), bits);
    // The run in FRun: its first row, its whole rows, and the cache stamp it was read under.
    int32_t runFirst = 0;
    int32_t runWhole = 0;
    uint32_t runStamp = 0;
    int32_t placed = 0;
    for (int32_t number = 1; number <= last; ++number) {
      auto* cachedRow = static_cast<TZDBRowsetRow*>(FManager.FindCachedBuffer(number));
      const bool cached = cachedRow != nullptr;
      // A cached row the stored-value test decides is read where it lies: nothing the test does can
      // eject it, and a scan passing over every row leaves the cache's order of use as it found it,
      // as it leaves the rows it reads past the cache out of it.
      if (cached && Raw != nullptr && cachedRow->GetLoadFlag()) {
        const int32_t answer = cachedRow->GetStatus() == TZDBRowsetRow::StatusLive
                                   ? Raw->Test(cachedRow->GetBufferStream().GetMemory())
                                   : 0;
        if (answer >= 0) {
          FManager.CountHit();
          if (answer == 1) Bitmap.SetBit(number);
          continue;
        }
      }
      bool inRun = number >= runFirst && number < runFirst + runWhole && runStamp == FManager.GetCacheStamp();
      if (!cached && !inRun) {
        runFirst = number;
        if (!FManager.ReadRunPastCache(number, std::min(runRows, last - number + 1), FRun, runWhole)) {
          changes = true;
          break;
        }
        runStamp = FManager.GetCacheStamp();
        inRun = runWhole > 0;
      }
      bool passes = false;
      if (cached || !inRun) {
        // Cached (changed rows among them), or a row the read did not bring: the cache's own way,
        // which also raises what a missing row deserves.
        const int32_t answer = TestCachedRow(number, false, 1, Raw, Test, changes);
        if (answer < 0) break;
        passes = answer == 1;
      } else {
        const uint8_t* image = FRun.GetMemory() + int64_t{number - runFirst} * size;
        const int32_t answer = Raw != nullptr && image[TZDBRowsetRow::StatusOffset] == TZDBRowsetRow::StatusLive
                                   ? Raw->Test(image)
                                   : -1;
        if (answer >= 0) {
          passes = answer == 1;
        } else {
          std::memcpy(scratch.GetBufferStream().GetMemory(), image, static_cast<size_t>(size));
          scratch.SetNumber(number);
          scratch.SetLoadFlag(false);
          scratch.CheckLoad();
        }
        if (answer < 0 && scratch.GetStatus() == TZDBRowsetRow::StatusLive) {
          // The values stay bound to the scratch row from one row to the next: a reset forgets what
          // the last row left in them, as binding them afresh does.
          try {
            if (FValues.GetRow() == &scratch) {
              FValues.Reset();
            } else {
              FValues.SetRow(&scratch);
            }
            passes = Test(FValues);
          } catch (...) {
            FValues.SetRow(nullptr);
            throw;
          }
        }
        // The test may have written or discarded buffers: then the image is no longer known to be
        // the file's.
        if (passes && placed < placeLimit && runStamp == FManager.GetCacheStamp()) {
          FManager.CacheImage(number, image);
          ++placed;
        }
      }
      if (passes) Bitmap.SetBit(number);
    }
    FValues.SetRow(nullptr);
  } while (changes);
}

template <class F, class G>
void TZDBFilterRowsetNavigator::WalkSetBits(const TZDBSparseBitmap& Bitmap, const TZDBRawComparison* Raw, F&& Test,
                                            G&& Failed) {
  const int32_t bits = Bitmap.GetBitCount();
  bool changes = false;
  do {
    changes = false;
    const int32_t last = std::min(FManager.GetLastNumber(), bits);
    const int32_t maxReadAhead = std::max(FManager.GetMaxReadAheadBuffers(), 1);
    int32_t number = 0;
    while (!changes) {
      if (!Bitmap.NextBitSet(number) || number > last) break;
      // The run of candidates is what the next reads need.
      const int32_t readAhead = std::max(Bitmap.NextBitsSet(number, maxReadAhead), 1);
      const int32_t answer = TestCachedRow(number, true, readAhead, Raw, Test, changes);
      if (answer < 0) break;
      if (answer == 0) Failed(number);
    }
  } while (changes);
}

template <class F>
void TZDBFilterRowsetNavigator::Scan(TZDBSparseBitmap& Bitmap, bool AndOnly, const TZDBRawComparison* Raw,
                                     F&& Test) {
  if (!AndOnly) {
    ScanPastCache(Bitmap, Raw, Test);
    return;
  }
  WalkSetBits(Bitmap, Raw, Test, [&](int32_t Number) { Bitmap.ClearBit(Number); });
}

void TZDBFilterRowsetNavigator::BuildUnoptimizedBitmap(TZDBSparseBitmap& Bitmap, TZDBTokenOperator UpperOperator,
                                                       TZDBLocalEvaluatorBase& Evaluator, TZDBExprToken& Token,
                                                       TZDBValues** Tested) {
  TZDBRawComparison raw;
  const bool rawShape = raw.Prepare(Evaluator, Token, FValues, FManager.BufferSize(), FValues.GetCharacterSet(),
                                    FManager.GetLastNumber());
  Scan(Bitmap, UpperOperator == toAND, rawShape ? &raw : nullptr, [&](TZDBRowsetRowValues& Values) {
    if (Tested != nullptr) *Tested = &Values;
    Evaluator.SetCurrentRowValues(&Values);
    const bool holds = Evaluator.ConditionHolds(Token);
    Evaluator.SetCurrentRowValues(nullptr);
    return holds;
  });
}

void TZDBFilterRowsetNavigator::BuildNonDeletedBitmap(TZDBSparseBitmap& Bitmap, TZDBTokenOperator UpperOperator) {
  Scan(Bitmap, UpperOperator == toAND, nullptr, [](TZDBRowsetRowValues&) { return true; });
}

void TZDBFilterRowsetNavigator::VisitRows(const TZDBSparseBitmap& Bitmap,
                                          const std::function<void(TZDBRowValues&)>& Visit) {
  // Scan's walk over a bitmap it only reads: a row that is not live is passed over.
  auto test = [&](TZDBRowsetRowValues& Values) {
    Visit(Values);
    return true;
  };
  WalkSetBits(Bitmap, nullptr, test, [](int32_t) {});
}

// ---- TZDBFilterIndexNavigator ----------------------------------------------------------------------------

namespace {

const TZDBValue* ValueOf(const TZDBExprToken* Token) { return Token != nullptr ? Token->Value.get() : nullptr; }

// The row number of the Ordinal-th row entry of a page of a plain index, read where it lies.
int32_t RowOfEntry(const TZDBIndexPage& Page, int32_t Ordinal) {
  int32_t number = 0;
  std::memcpy(&number, Page.Memory() + Page.RowEntryOffset(Ordinal) + 4, sizeof number);
  return number;
}

// No value at all, or (with standard NULL behaviour) a NULL in it: a comparison with it selects nothing.
bool Missing(const TZDBExprToken* Token, bool Standard) {
  return Token == nullptr || !Token->Value || (Standard && Token->Value->GetAnyNull());
}

// Stores in Item, a whole-number key value, the number nearest Whole that it can hold (the range's
// end for a number past it). Returns the sign of what was stored against Whole, Sign (the side a
// fraction lost on the way lies on) when Whole was stored exactly.
int32_t StoreNearestWhole(TZDBValue& Item, int64_t Whole, int32_t Sign) {
  const int32_t type = Item.GetDataType();
  const int64_t low = type == DataTypeSmallInt ? INT16_MIN : type == DataTypeInteger ? INT32_MIN : INT64_MIN;
  const int64_t high = type == DataTypeSmallInt ? INT16_MAX : type == DataTypeInteger ? INT32_MAX : INT64_MAX;
  if (Whole > high) {
    Whole = high;
    Sign = -1;
  } else if (Whole < low) {
    Whole = low;
    Sign = 1;
  }
  // The number is in the column's range now: its raw form is stored as a value of the column's own
  // type is.
  Item.SetNullFlag(false);
  switch (type) {
    case DataTypeSmallInt: Item.SetRawSmallInt(static_cast<int16_t>(Whole)); break;
    case DataTypeInteger: Item.SetRawInteger(static_cast<int32_t>(Whole)); break;
    default: Item.SetRawLargeInt(Whole); break;
  }
  return Sign;
}

// Stores in Item, a whole-number key value, the value nearest Value that it can hold: a fraction
// loses its fractional part, a number past the column's range takes the range's end. Returns the
// sign of what was stored against Value, 0 when it was stored exactly. Other kinds of value are
// assigned as they are.
int32_t AssignNearest(TZDBValue& Item, const TZDBValue& Value) {
  const int32_t itemType = Item.GetDataType();
  if (!IsExactIntegerType(itemType)) {
    Item.Assign(Value);
    return 0;
  }
  if (Value.GetDataType() == itemType) {
    // A value of the column's own type (a join's probe by the driver row's key, a parameter of the
    // key's type) is held exactly: its raw number is stored as it is, without its way through a
    // 64-bit number and the range checks that cannot fail.
    Item.SetNullFlag(false);
    switch (itemType) {
      case DataTypeSmallInt: Item.SetRawSmallInt(Value.GetRawSmallInt()); break;
      case DataTypeInteger: Item.SetRawInteger(Value.GetRawInteger()); break;
      default: Item.SetRawLargeInt(Value.GetRawLargeInt()); break;
    }
    return 0;
  }
  int64_t whole = 0;
  int32_t sign = 0;
  switch (Value.GetDataType()) {
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt: whole = Value.GetAsLargeInt(); break;
    case DataTypeFloat: {
      const double d = Value.GetAsDouble();
      if (std::isnan(d)) {
        Item.Assign(Value);
        return 0;
      }
      if (d >= 0x1p63) {
        whole = INT64_MAX;
        sign = -1;
      } else if (d < -0x1p63) {
        whole = INT64_MIN;
        sign = 1;
      } else {
        const double t = std::trunc(d);
        whole = static_cast<int64_t>(t);
        sign = t < d ? -1 : t > d ? 1 : 0;
      }
      break;
    }
    case DataTypeDecimal: {
      const int64_t raw = Value.GetAsCurrency().Raw;
      whole = raw / Currency::Scale;
      const int64_t rest = raw % Currency::Scale;
      sign = rest > 0 ? -1 : rest < 0 ? 1 : 0;
      break;
    }
    default: Item.Assign(Value); return 0;
  }
  return StoreNearestWhole(Item, whole, sign);
}

}  // namespace

TZDBFilterIndexNavigator::TZDBFilterIndexNavigator(TZDBLocalFilter& Filter, TZDBIndexManager& Manager, int32_t Number)
    : TZDBIndexNavigator(Manager, Number),
      FFilter(Filter),
      FStandardNullBehavior(
          Filter.GetCursor().GetTableManager().GetSessionManager().GetSettings().GetStandardNullBehavior()) {}

TZDBFilterIndexNavigator::~TZDBFilterIndexNavigator() {
  for (int32_t slot = 0; slot < 2; ++slot) {
    if (!FKeys[slot]) continue;
    try {
      GetIndexManager().KeepKeyValues(GetIndexNumber(), FKeyGenerations[slot], std::move(FKeys[slot]));
    } catch (...) {
      // Out of memory while keeping it: the key is freed instead.
    }
  }
}

bool TZDBFilterIndexNavigator::Descending() const {
  const TZDBIndexLayout& layout = GetIndexManager().GetLayout(GetIndexNumber());
  return !layout.Columns.empty() && layout.Columns.front().Descending;
}

TZDBContainedIndexKeyValues& TZDBFilterIndexNavigator::SlotKey(int32_t Slot) {
  auto& key = FKeys[Slot];
  if (Slot == 0) FEqualityWalked = false;
  FPreparedKeys[Slot] = false;
  if (!key) {
    // Every use sets the count and the values it compares, as for a key this navigator made itself.
    TZDBIndexManager& indexes = GetIndexManager();
    const int32_t characterSet = FFilter.GetCursor().GetCharacterSet();
    FKeyGenerations[Slot] = indexes.GetLayoutsGeneration();
    key = indexes.TakeKeyValues(GetIndexNumber(), characterSet);
    if (!key) key = std::make_unique<TZDBContainedIndexKeyValues>(indexes.GetLayout(GetIndexNumber()), characterSet);
  }
  return *key;
}

TZDBIndexKeyValues& TZDBFilterIndexNavigator::KeyOf(int32_t Slot, const TZDBValue& Value) {
  TZDBContainedIndexKeyValues* key = &SlotKey(Slot);
  key->SetValueCount(1);
  FKeyTies[Slot] = 0;
  if (Value.GetNull()) {
    key->GetItem(0)->SetNull(true);
  } else {
    SetKeyTie(Slot, 0, AssignNearest(*key->GetItem(0), Value));
  }
  return *key;
}

void TZDBFilterIndexNavigator::SetKeyTie(int32_t Slot, int32_t Member, int32_t Sign) {
  if (Sign == 0) return;
  // Members after one the key cannot hold play no part: entries equal to the key up to it already
  // lie wholly on one side of the value.
  FKeys[Slot]->SetValueCount(Member + 1);
  FKeyTies[Slot] = FKeys[Slot]->GetColumnDescending(Member) ? -Sign : Sign;
}

TZDBIndexKeyValues& TZDBFilterIndexNavigator::KeyOf(int32_t Slot, const TZDBExprToken& ValueToken) {
  if (ValueToken.TokenType != ttROWVALUE) return KeyOf(Slot, *ValueToken.Value);
  // A row value seeks with one key value per member, in the index's column order.
  TZDBIndexKeyValues& key = NullKeyOf(Slot, ValueToken.GetNumArguments());
  for (int32_t i = 0; i < key.GetCount(); ++i) {
    const TZDBValue* member = ValueOf(ValueToken.GetArgument(i));
    if (member == nullptr || member->GetNull()) continue;
    const int32_t sign = AssignNearest(*key.GetItem(i), *member);
    if (sign != 0) {
      SetKeyTie(Slot, i, sign);
      break;
    }
  }
  return key;
}

TZDBIndexKeyValues& TZDBFilterIndexNavigator::NullKeyOf(int32_t Slot, int32_t Count) {
  TZDBContainedValue none(FFilter.GetCursor().GetCharacterSet());
  none.SetNull(true);
  TZDBIndexKeyValues& key = KeyOf(Slot, none);
  FKeys[Slot]->SetValueCount(Count);
  for (int32_t i = 0; i < key.GetCount(); ++i) key.GetItem(i)->SetNull(true);
  return key;
}

void TZDBFilterIndexNavigator::SetKeyValueCount(const TZDBExprToken& Token) {
  FKeyValueCount = 1;
  const TZDBExprToken* side = nullptr;
  if (Token.TokenType == ttBINARY) {
    side = Token.GetLeftToken();
  } else if (Token.GetNumArguments() > 0) {
    side = Token.GetArgument(0);
  }
  if (side != nullptr && side->TokenType == ttROWVALUE && side->GetNumArguments() > 0) {
    FKeyValueCount = side->GetNumArguments();
  }
}

// The sign of the current entry against the value Slot's key was made from, in index order. An entry
// equal to a key that only comes near its value lies on the key's side of the value.
int32_t TZDBFilterIndexNavigator::CompareEntry(int32_t Slot, TZDBIndexKey& Entry) {
  TZDBIndexPage* page = Entry.GetIndexPage();
  int32_t sign = 0;
  if (page != nullptr && Entry.GetKeyIndex() >= 0 && Entry.GetKeyIndex() < page->GetKeyCount()) {
    // The stored key against the key taken apart once for the walk, as a search of the page compares
    // them, instead of each value read out of the entry and compared in turn.
    // Inside a scan with the same key, its search took the key apart a moment before.
    const TZDBIndexPage::TPreparedValues* prepared = FPreparedKeys[Slot] ? &FPrepared[Slot] : ScanPrepared(*FKeys[Slot]);
    if (prepared == nullptr) {
      page->PrepareValues(*FKeys[Slot], FPrepared[Slot]);
      FPreparedKeys[Slot] = true;
      prepared = &FPrepared[Slot];
    }
    sign = page->CompareKey(Entry.GetKeyIndex(), *prepared, 0, false);
  } else {
    sign = -FKeys[Slot]->Compare(Entry, 0, false);
  }
  return sign != 0 ? sign : FKeyTies[Slot];
}

int32_t TZDBFilterIndexNavigator::CompareStoredKey(int32_t Slot, TZDBIndexPage& Page, int32_t KeyIndex) {
  const TZDBIndexPage::TPreparedValues* prepared = FPreparedKeys[Slot] ? &FPrepared[Slot] : ScanPrepared(*FKeys[Slot]);
  if (prepared == nullptr) {
    Page.PrepareValues(*FKeys[Slot], FPrepared[Slot]);
    FPreparedKeys[Slot] = true;
    prepared = &FPrepared[Slot];
  }
  const int32_t sign = Page.CompareKey(KeyIndex, *prepared, 0, false);
  return sign != 0 ? sign : FKeyTies[Slot];
}

template <class F>
bool TZDBFilterIndexNavigator::PassesLeadingBound(int32_t Slot, TZDBIndexKey& Entry, F&& Inside, TLeafPass& Leaf) {
  TZDBIndexPage* page = Entry.GetIndexPage();
  const int32_t at = Entry.GetKeyIndex();
  // The leaf whose bound was found already: its keys up to the bound pass (a buffer object may come
  // back holding another page, which the number tells apart).
  if (page != nullptr && page == Leaf.Page && page->GetNumber() == Leaf.Number && at >= 0) return at < Leaf.End;
  if (!Inside(CompareEntry(Slot, Entry))) return false;
  if (page == nullptr || !page->IsLeaf() || at < 0 || at >= page->GetKeyCount()) return true;
  // The first key of the leaf past the entry's that does not pass, halving the stretch between them.
  int32_t low = at + 1;
  int32_t high = page->GetKeyCount();
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    if (Inside(CompareStoredKey(Slot, *page, middle))) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  Leaf = {page, page->GetNumber(), low};
  return true;
}

bool TZDBFilterIndexNavigator::EntryNull(TZDBIndexKey& Entry) {
  const int32_t n = std::min(FKeyValueCount, Entry.GetCount());
  // Each column's presence byte read where the entry lies, as its value reads it (an entry off any
  // page reads as NULL), without a virtual call for each.
  const uint8_t* key = Entry.KeyData();
  if (key == nullptr) return n > 0;
  const TZDBIndexLayout& layout = Entry.GetOwnerIndex();
  for (int32_t i = 0; i < n; ++i)
    if (key[layout.Columns[static_cast<size_t>(i)].KeyOffset] == 0) return true;
  return false;
}

bool TZDBFilterIndexNavigator::EntryAllNull(TZDBIndexKey& Entry) {
  const int32_t n = std::min(FKeyValueCount, Entry.GetCount());
  for (int32_t i = 0; i < n; ++i)
    if (!Entry.GetItem(i)->GetNull()) return false;
  return n > 0;
}

template <class F>
bool TZDBFilterIndexNavigator::MarkKept(TZDBSparseBitmap& Bitmap, bool On, bool& Changes, bool Forward, F&& Keep) {
  while (On && !Changes) {
    const int32_t keep = Keep();
    if (keep < 0) break;
    const int32_t number = GetRowNumber();
    if (keep > 0 && number >= 1 && number <= FBitCount) Bitmap.SetBit(number);
    On = Forward ? Next(Changes) : Prior(Changes);
  }
  return !Changes;
}

template <class F>
bool TZDBFilterIndexNavigator::Walk(TZDBSparseBitmap& Bitmap, TZDBIndexKeyValues* Key, F&& Keep) {
  bool changes = false;
  bool on;
  if (Key != nullptr) {
    Search(*Key, 0, false, changes);
    on = !changes && GetRowNumber() > 0 && !(GetBoF() && GetEoF()) && !GetEoF();
  } else {
    on = First(changes) || (!changes && GetRowNumber() > 0 && !GetEoF());
  }
  return MarkKept(Bitmap, on, changes, true, Keep);
}

template <class F>
bool TZDBFilterIndexNavigator::ScanWalk(TZDBSparseBitmap& Bitmap, TZDBIndexKeyValues* Key, F&& Keep) {
  bool changes = false;
  auto visit = [&](TZDBIndexKey& Entry) {
    const int32_t keep = Keep(Entry);
    if (keep < 0) return false;
    const int32_t number = Entry.GetNumber();
    if (keep > 0 && number >= 1 && number <= FBitCount) Bitmap.SetBit(number);
    return true;
  };
  if (Key != nullptr) {
    Scan(*Key, changes, visit);
  } else {
    ScanFromFirst(changes, visit);
  }
  return !changes;
}

template <class F>
bool TZDBFilterIndexNavigator::WalkBack(TZDBSparseBitmap& Bitmap, F&& Keep) {
  bool changes = false;
  bool on = Last(changes) || (!changes && GetRowNumber() > 0 && !GetBoF());
  return MarkKept(Bitmap, on, changes, false, Keep);
}

template <class F>
bool TZDBFilterIndexNavigator::WalkEqualRun(TZDBIndexKeyValues& Key, F&& Mark) {
  const bool standard = FStandardNullBehavior;
  // A unique index holds one entry at most for a whole key without NULL: the walk ends on it.
  const TZDBIndexLayout& layout = GetIndexManager().GetLayout(GetIndexNumber());
  const bool wholeUniqueKey = layout.UniqueKeys && FKeyValueCount >= layout.ColumnCount();
  // Whole numbers in every column, all compared: two keys of the same values are stored as the same
  // bytes, and keys of other bytes hold other values.
  bool wholeNumberKey = FKeyValueCount >= layout.ColumnCount() && !layout.TextIndex;
  for (int32_t i = 0; wholeNumberKey && i < layout.ColumnCount(); ++i)
    wholeNumberKey = IsExactIntegerType(layout.Columns[static_cast<size_t>(i)].DataType);
  // A run is most often a few entries (a join's probe for each outer row), which a copy of their leaf
  // would cost several times over.
  bool changes = false;
  bool equal = false;
  Scan(Key, changes, [&](TZDBIndexKey& Entry) {
    // The rows of one key share its values: only the first row of each key is compared.
    if (!equal || Entry.GetRowIndex() == 0) {
      equal = !(standard && EntryNull(Entry)) && CompareEntry(0, Entry) == 0;
      if (!equal) return false;
    }
    // The key's rows from the entry on, read where they lie on its page (a join's probe finds a few rows
    // of one key): the walk steps on from the last of them.
    const TZDBIndexPage* page = Entry.GetIndexPage();
    const int32_t key = Entry.GetKeyIndex();
    if (!wholeUniqueKey && page != nullptr && !page->GetUniqueKeys() && key >= 0 && key < page->GetKeyCount()) {
      const uint8_t* memory = page->Memory();
      const int32_t end = page->GetKeyRowCount(key + 1);
      for (int32_t o = page->GetKeyRowCount(key) + Entry.GetRowIndex(); o < end; ++o) {
        const int32_t number = RowOfEntry(*page, o);
        if (number >= 1 && number <= FBitCount) Mark(number);
      }
      Entry.LastRow();
      // The next key of the page, of other bytes than this one's (which hold no NULL), holds other
      // values: the run ends here, without a step to it and its comparison. The rows of a key go on
      // past its entry only into another entry of the same bytes.
      if (wholeNumberKey && key + 1 < page->GetKeyCount() && !EntryNull(Entry) &&
          std::memcmp(memory + page->KeyEntryOffset(key), memory + page->KeyEntryOffset(key + 1),
                      static_cast<size_t>(layout.KeySize)) != 0)
        return false;
      return true;
    }
    const int32_t number = Entry.GetNumber();
    if (number >= 1 && number <= FBitCount) Mark(number);
    return !(wholeUniqueKey && !EntryNull(Entry));
  });
  return !changes;
}

void TZDBFilterIndexNavigator::CollectEqualRows(TZDBExprToken& Token, int32_t BitCount, std::vector<int32_t>& Rows) {
  FBitCount = BitCount;
  const size_t start = Rows.size();
  bool changes = false;
  do {
    Rows.resize(start);
    FEqualityWalked = false;
    SetKeyValueCount(Token);
    const TZDBExprToken* v = Token.GetRightToken();
    if (v == nullptr || !v->Value) return;
    // A join's key read through its reference is read from the row it stands on, not through the
    // reference at every look of the test and of the key's making.
    const TZDBValue& value = LinkedIntegerSource(*v->Value);
    if (FStandardNullBehavior && value.GetAnyNull()) return;
    TZDBIndexKeyValues& key = v->TokenType == ttROWVALUE ? KeyOf(0, *v) : KeyOf(0, value);
    changes = !WalkEqualRun(key, [&](int32_t Number) { Rows.push_back(Number); });
  } while (changes);
}

bool TZDBFilterIndexNavigator::CollectEqualRowsOfWhole(TZDBExprToken& Token, int32_t BitCount, int64_t Whole,
                                                       std::vector<int32_t>& Rows) {
  const TZDBExprToken* column = Token.GetLeftToken();
  if (column == nullptr || column->TokenType == ttROWVALUE) return false;
  TZDBContainedIndexKeyValues& key = SlotKey(0);
  TZDBValue& item = *key.GetItem(0);
  if (!IsExactIntegerType(item.GetDataType())) return false;
  FBitCount = BitCount;
  FKeyValueCount = 1;
  key.SetValueCount(1);
  FKeyTies[0] = 0;
  SetKeyTie(0, 0, StoreNearestWhole(item, Whole, 0));
  const size_t start = Rows.size();
  // The key stands as made for every walk again: a change of the index met on the way starts over.
  while (!WalkEqualRun(key, [&](int32_t Number) { Rows.push_back(Number); })) {
    Rows.resize(start);
    FEqualityWalked = false;
  }
  return true;
}

int32_t TZDBFilterIndexNavigator::FindSingleRow(TZDBExprToken& Token, int32_t BitCount) {
  if (!FStandardNullBehavior || Token.TokenType != ttBINARY || Token.TokenOperator != toEQ) return -1;
  const TZDBExprToken* v = Token.GetRightToken();
  const TZDBExprToken* column = Token.GetLeftToken();
  if (v == nullptr || v->TokenType == ttROWVALUE || column == nullptr || column->TokenType == ttROWVALUE) return -1;
  const TZDBIndexLayout& layout = GetIndexManager().GetLayout(GetIndexNumber());
  if (!layout.UniqueKeys || layout.ColumnCount() != 1 || layout.TextIndex) return -1;
  FBitCount = BitCount;
  FEqualityWalked = false;
  FKeyValueCount = 1;
  // A NULL equals nothing: no walk, as BuildCondition makes none.
  if (Missing(v, true)) return 0;
  TZDBIndexKeyValues& key = KeyOf(0, *v);
  int32_t row = 0;
  // A value the column cannot hold (a fraction, a number past its range) equals no entry.
  if (FKeyTies[0] == 0) {
    bool changes = false;
    do {
      row = FindUniqueRow(key, changes);
    } while (changes);
    if (row < 0) return -1;
  }
  FEqualityWalked = true;
  return row >= 1 && row <= BitCount ? row : 0;
}

void TZDBFilterIndexNavigator::BuildCondition(TZDBSparseBitmap& Bitmap, TZDBExprToken& Token, bool& Changes) {
  FEqualityWalked = false;
  const bool standard = FStandardNullBehavior;
  const bool desc = Descending();
  SetKeyValueCount(Token);
  auto missing = [standard](const TZDBExprToken* T) { return Missing(T, standard); };
  // The rows of Entry's key (from Entry's row on) and of the keys after it on its leaf before key End,
  // read where they lie on the page: each marked unless its key has a NULL that the standard behaviour
  // keeps out. Entry is left on the last of them, from which the walk steps on.
  auto markLeafRun = [&](TZDBIndexKey& Entry, int32_t End) {
    const TZDBIndexPage& page = *Entry.GetIndexPage();
    const TZDBIndexLayout& layout = Entry.GetOwnerIndex();
    const uint8_t* memory = page.Memory();
    const bool unique = page.GetUniqueKeys();
    const int32_t checked = standard ? std::min(FKeyValueCount, Entry.GetCount()) : 0;
    const auto mark = [&](int32_t Number) {
      if (Number >= 1 && Number <= FBitCount) Bitmap.SetBit(Number);
    };
    const int32_t first = Entry.GetKeyIndex();
    for (int32_t k = first; k < End; ++k) {
      const uint8_t* key = memory + page.KeyEntryOffset(k);
      bool null = false;
      for (int32_t i = 0; i < checked && !null; ++i) null = key[layout.Columns[static_cast<size_t>(i)].KeyOffset] == 0;
      if (null) continue;
      if (unique) {
        int32_t number = 0;
        std::memcpy(&number, key + layout.KeySize, sizeof number);
        mark(number);
        continue;
      }
      const int32_t from = page.GetKeyRowCount(k) + (k == first ? Entry.GetRowIndex() : 0);
      for (int32_t o = from; o < page.GetKeyRowCount(k + 1); ++o) mark(RowOfEntry(page, o));
    }
    Entry.MoveTo(End - 1);
    Entry.LastRow();
  };
  // Entries of the lower part of the index (in index order) while their sign against slot 0's key
  // passes Inside. Once the first entry of a leaf passes, so do the leaf's entries up to its bound (see
  // PassesLeadingBound): they are marked where they lie, one after another, instead of being visited
  // one by one by the walk.
  auto lower = [&](auto Inside) {
    TLeafPass leaf;
    return ScanWalk(Bitmap, nullptr, [&](TZDBIndexKey& Entry) {
      if (standard && EntryNull(Entry)) return 0;
      if (!PassesLeadingBound(0, Entry, Inside, leaf)) return -1;
      const TZDBIndexPage* page = Entry.GetIndexPage();
      if (page == nullptr || page != leaf.Page || page->GetNumber() != leaf.Number) return 1;
      markLeafRun(Entry, leaf.End);
      return 0;
    });
  };
  // Entries from the key's position to the end, skipping those outside (equal entries of a strict
  // comparison come first there). The key is slot 0's. In index order, every entry after the first
  // one inside is inside too: from there on none is compared.
  auto upper = [&](TZDBIndexKeyValues& Key, auto Inside) {
    bool inside = false;
    return ScanWalk(Bitmap, &Key, [&](TZDBIndexKey& Entry) {
      if (standard && EntryNull(Entry)) return 0;
      if (!inside) inside = Inside(Entry);
      return inside ? 1 : 0;
    });
  };
  auto run = [&](TZDBIndexKeyValues& Key) { return WalkEqualRun(Key, [&](int32_t Number) { Bitmap.SetBit(Number); }); };
  bool ok = true;
  if (Token.TokenType == ttBINARY) {
    const TZDBExprToken* v = Token.GetRightToken();
    if (missing(v)) return;
    // Built once: the walks below search with it and compare the entries against it.
    TZDBIndexKeyValues& key = KeyOf(0, *v);
    const bool up = !desc;  // ">=" and ">" select the upper part of an ascending index
    switch (Token.TokenOperator) {
      case toEQ:
        ok = run(key);
        FEqualityWalked = ok;
        break;
      case toGE:
        ok = up ? upper(key, [&](TZDBIndexKey& E) { return CompareEntry(0, E) >= 0; })
                : lower([](int32_t S) { return S <= 0; });
        break;
      case toGT:
        ok = up ? upper(key, [&](TZDBIndexKey& E) { return CompareEntry(0, E) > 0; })
                : lower([](int32_t S) { return S < 0; });
        break;
      case toLE:
        ok = up ? lower([](int32_t S) { return S <= 0; })
                : upper(key, [&](TZDBIndexKey& E) { return CompareEntry(0, E) >= 0; });
        break;
      case toLT:
        ok = up ? lower([](int32_t S) { return S < 0; })
                : upper(key, [&](TZDBIndexKey& E) { return CompareEntry(0, E) > 0; });
        break;
      case toNE:
        ok = lower([](int32_t S) { return S < 0; });
        if (ok) ok = upper(KeyOf(0, *v), [&](TZDBIndexKey& E) { return CompareEntry(0, E) > 0; });
        break;
      default: break;
    }
    Changes = !ok;
    return;
  }
  const int32_t n = Token.GetNumArguments();
  switch (Token.TokenOperator) {
    case toBETWEEN:
    case toNOTBETWEEN: {
      if (n < 3) return;
      const TZDBExprToken* a = Token.GetArgument(1);
      const TZDBExprToken* b = Token.GetArgument(2);
      if (missing(a) || missing(b)) return;
      // In index order: low is the bound met first.
      const TZDBExprToken* low = desc ? b : a;
      const TZDBExprToken* high = desc ? a : b;
      KeyOf(1, *high);
      if (Token.TokenOperator == toBETWEEN) {
        // A low bound past the last entry leaves the search on that entry, below the range.
        // In index order, as for a pair of bounds: past the low bound, only the high one is compared.
        bool pastLow = false;
        TLeafPass leaf;
        ok = ScanWalk(Bitmap, &KeyOf(0, *low), [&](TZDBIndexKey& Entry) {
          if (standard && EntryNull(Entry)) return 0;
          if (!pastLow) {
            if (CompareEntry(0, Entry) < 0) return 0;
            pastLow = true;
          }
          return PassesLeadingBound(1, Entry, [](int32_t S) { return S <= 0; }, leaf) ? 1 : -1;
        });
      } else {
        KeyOf(0, *low);
        ok = lower([](int32_t S) { return S < 0; });
        if (ok) ok = upper(KeyOf(0, *high), [&](TZDBIndexKey& E) { return CompareEntry(0, E) > 0; });
      }
      break;
    }
    case toIN:
      for (int32_t i = 1; i < n && ok; ++i) {
        const TZDBExprToken* v = Token.GetArgument(i);
        if (missing(v)) continue;
        ok = run(KeyOf(0, *v));
      }
      break;
    case toISNULL:
      // NULLs gather at one end of the index; which end depends on the direction, so both are tried.
      ok = ScanWalk(Bitmap, nullptr, [&](TZDBIndexKey& Entry) { return EntryAllNull(Entry) ? 1 : -1; });
      if (ok) ok = WalkBack(Bitmap, [&] { return EntryAllNull() ? 1 : -1; });
      break;
    case toISNOTNULL:
      ok = ScanWalk(Bitmap, nullptr, [&](TZDBIndexKey& Entry) { return EntryNull(Entry) ? 0 : 1; });
      break;
    default: break;
  }
  Changes = !ok;
}

void TZDBFilterIndexNavigator::BuildOptimizedBitmap(TZDBSparseBitmap& Bitmap, TZDBExprToken& Token) {
  FBitCount = Bitmap.GetBitCount();
  bool changes = false;
  do {
    changes = false;
    Bitmap.ClearBits();
    Bitmap.SetBitCount(FBitCount);
    BuildCondition(Bitmap, Token, changes);
  } while (changes);
}

namespace {

// Whether a comparison selects the entries from its value's place to the end of the index (in index
// order) rather than those from the first entry up to it: ">=" and ">" over an ascending index.
bool SelectsFromKey(TZDBTokenOperator Operator, bool Descending) {
  return (Operator == toGE || Operator == toGT) != Descending;
}

// Whether an entry whose sign against the comparison's key, in index order, is Sign satisfies it.
bool Satisfies(TZDBTokenOperator Operator, bool Descending, int32_t Sign) {
  const int32_t c = Descending ? -Sign : Sign;
  switch (Operator) {
    case toGE: return c >= 0;
    case toGT: return c > 0;
    case toLE: return c <= 0;
    case toLT: return c < 0;
    default: return false;
  }
}

}  // namespace

bool TZDBFilterIndexNavigator::BuildSpanBitmap(TZDBSparseBitmap& Bitmap, const TZDBExprToken& First,
                                               const TZDBExprToken& Second) {
  const bool desc = Descending();
  const bool firstFromKey = SelectsFromKey(First.TokenOperator, desc);
  if (firstFromKey == SelectsFromKey(Second.TokenOperator, desc)) return false;
  // The low end (in index order) is sought; the high end ends the walk. Between them the entries of
  // a strict low bound equal to its value come first and are passed over.
  const TZDBExprToken& low = firstFromKey ? First : Second;
  const TZDBExprToken& high = firstFromKey ? Second : First;
  const bool standard = FStandardNullBehavior;
  FKeyValueCount = 1;
  FBitCount = Bitmap.GetBitCount();
  bool ok = false;
  do {
    Bitmap.ClearBits();
    Bitmap.SetBitCount(FBitCount);
    // A comparison with no value (or a NULL) selects nothing, and so does the pair.
    if (Missing(low.GetRightToken(), standard) || Missing(high.GetRightToken(), standard)) return true;
    KeyOf(1, *high.GetRightToken());
    // The entries come in index order: once one lies past the low bound, every later one does too,
    // and only the high bound is compared from there on.
    bool pastLow = false;
    ok = ScanWalk(Bitmap, &KeyOf(0, *low.GetRightToken()), [&](TZDBIndexKey& Entry) {
      if (standard && EntryNull(Entry)) return 0;
      if (!Satisfies(high.TokenOperator, desc, CompareEntry(1, Entry))) return -1;
      if (!pastLow) pastLow = Satisfies(low.TokenOperator, desc, CompareEntry(0, Entry));
      return pastLow ? 1 : 0;
    });
  } while (!ok);
  return true;
}

void TZDBFilterIndexNavigator::BuildNonDeletedBitmap(TZDBSparseBitmap& Bitmap) {
  FBitCount = Bitmap.GetBitCount();
  bool ok = false;
  do {
    Bitmap.ClearBits();
    Bitmap.SetBitCount(FBitCount);
    ok = ScanWalk(Bitmap, nullptr, [](TZDBIndexKey&) { return 1; });
  } while (!ok);
}

int32_t TZDBFilterIndexNavigator::Estimate(const TZDBValue& Value, bool Next, int32_t PartialLength) {
  return Estimate(KeyOf(0, Value), Next, PartialLength);
}

int32_t TZDBFilterIndexNavigator::Estimate(TZDBIndexKeyValues& Key, bool Next, int32_t PartialLength) {
  bool changes = false;
  int32_t result = 0;
  do {
    changes = false;
    TZDBIndexKeyValues& key = Key;
    result = Next ? GetNextRowCountEstimate(key, PartialLength, changes, false)
                  : GetRowCountEstimate(key, PartialLength, changes, false);
  } while (changes);
  return result;
}

TZDBIndexKeyValues& TZDBFilterIndexNavigator::TextKeyOf(int32_t Slot, const String& Text) {
  TZDBContainedValue value(FFilter.GetCursor().GetCharacterSet());
  value.SetDataType(DataTypeCharacter);
  value.SetSubType(SubTypeVarying);
  value.SetLength(std::max<int32_t>(static_cast<int32_t>(Text.size()), 1));
  value.SetAsString(Text);
  return KeyOf(Slot, value);
}

template <class F>
bool TZDBFilterIndexNavigator::WalkFrom(TZDBSparseBitmap& Bitmap, TZDBIndexKeyValues& Key, int32_t PartialLength,
                                        F&& Keep) {
  bool changes = false;
  const int32_t found = Search(Key, PartialLength, false, changes);
  if (changes) return false;
  bool on = found == 0 && GetRowNumber() > 0 && !GetEoF();
  return MarkKept(Bitmap, on, changes, true, Keep);
}

void TZDBFilterIndexNavigator::BuildLikeBitmap(TZDBSparseBitmap& Bitmap, TZDBExprToken& Token, bool Seek) {
  FKeyValueCount = 1;
  FBitCount = Bitmap.GetBitCount();
  const bool negated = Token.TokenOperator == toNOTLIKE;
  const TZDBValue* pattern = Token.GetNumArguments() > 1 ? ValueOf(Token.GetArgument(1)) : nullptr;
  String prefix;
  const bool seek = Seek && LikeSeekPrefix(Token, prefix);
  const int32_t length = static_cast<int32_t>(prefix.size());
  bool ok = false;
  do {
    Bitmap.ClearBits();
    Bitmap.SetBitCount(FBitCount);
    if (pattern == nullptr || pattern->GetNull()) return;
    if (seek && length > 0) {
      TZDBIndexKeyValues& key = TextKeyOf(0, prefix);
      auto starts = [&] { return FKeys[0]->Compare(GetKey(), length, false) == 0; };
      if (!negated) {
        ok = WalkFrom(Bitmap, key, length, [&] {
          if (EntryNull()) return 0;
          return starts() ? 1 : -1;
        });
      } else {
        // Every entry outside the prefix's run: the two walks from both ends stop at it.
        ok = Walk(Bitmap, nullptr, [&] {
          if (EntryNull()) return 0;
          return starts() ? 0 : 1;
        });
      }
    } else if (seek) {
      // "%" alone: every entry with a value (NOT LIKE: none).
      ok = negated || Walk(Bitmap, nullptr, [&] { return EntryNull() ? 0 : 1; });
    } else {
      const String text = pattern->GetAsString();
      const Char escape = LikeEscape(Token);
      const int32_t collation = Token.GetArgument(0)->Collation;
      ok = Walk(Bitmap, nullptr, [&] {
        if (EntryNull()) return 0;
        const bool match = MatchLikePattern(collation, GetKey().GetItem(0)->GetAsString(), text, escape);
        return match != negated ? 1 : 0;
      });
    }
  } while (!ok);
}

void TZDBFilterIndexNavigator::BuildMinMaxBitmap(TZDBSparseBitmap& Bitmap, TZDBTokenOperator UpperOperator, bool Max) {
  FKeyValueCount = 1;
  FBitCount = Bitmap.GetBitCount();
  const bool fromFirst = Max == Descending();
  const bool restricted = UpperOperator == toAND;
  bool ok = false;
  int32_t chosen = 0;
  do {
    chosen = 0;
    auto pick = [&] {
      if (EntryNull()) return 0;
      const int32_t number = GetRowNumber();
      if (restricted && (number < 1 || number > FBitCount || !Bitmap.BitSet(number))) return 0;
      chosen = number;
      return -1;
    };
    TZDBSparseBitmap unused;
    ok = fromFirst ? Walk(unused, nullptr, pick) : WalkBack(unused, pick);
  } while (!ok);
  if (restricted && chosen == 0) return;
  Bitmap.ClearBits();
  Bitmap.SetBitCount(FBitCount);
  if (chosen >= 1 && chosen <= FBitCount) Bitmap.SetBit(chosen);
}

void TZDBFilterIndexNavigator::BuildContainsBitmap(TZDBSparseBitmap& Bitmap, const std::vector<String>& Words,
                                                   bool Any, bool Seek, int32_t Collation) {
  FKeyValueCount = 1;
  FBitCount = Bitmap.GetBitCount();
  bool ok = false;
  do {
    Bitmap.ClearBits();
    Bitmap.SetBitCount(FBitCount);
    ok = true;
    for (size_t w = 0; w < Words.size() && ok; ++w) {
      TZDBSparseBitmap word;
      word.SetBitCount(FBitCount);
      String text = Words[w];
      const bool ending = !text.empty() && text.back() == u'*';
      if (Seek) {
        while (!text.empty() && text.back() == u'*') text.pop_back();
        const int32_t partial = ending ? static_cast<int32_t>(text.size()) : 0;
        if (!text.empty() || !ending) {
          TextKeyOf(0, text);
          ok = WalkFrom(word, *FKeys[0], partial, [&] { return FKeys[0]->Compare(GetKey(), partial, false) == 0 ? 1 : -1; });
        } else {
          ok = Walk(word, nullptr, [] { return 1; });
        }
      } else {
        ok = Walk(word, nullptr, [&] {
          return MatchLikePattern(Collation, GetKey().GetItem(0)->GetAsString(), text, 0, Char(0), u'*') ? 1 : 0;
        });
      }
      if (w == 0) {
        Bitmap.Assign(word);
        Bitmap.SetBitCount(FBitCount);
      } else if (Any) {
        Bitmap.OrBits(word);
      } else {
        Bitmap.AndBits(word);
      }
    }
  } while (!ok);
}

int32_t TZDBFilterIndexNavigator::CountOptimizedContains(const std::vector<String>& Words) {
  FKeyValueCount = 1;
  int32_t count = 0;
  for (String word : Words) {
    const bool ending = !word.empty() && word.back() == u'*';
    while (!word.empty() && word.back() == u'*') word.pop_back();
    TZDBContainedValue value(FFilter.GetCursor().GetCharacterSet());
    value.SetDataType(DataTypeCharacter);
    value.SetSubType(SubTypeVarying);
    value.SetLength(std::max<int32_t>(static_cast<int32_t>(word.size()), 1));
    value.SetAsString(word);
    const int32_t partial = ending ? static_cast<int32_t>(word.size()) : 0;
    count += Estimate(value, true, partial) - Estimate(value, false, partial);
  }
  if (count < 0) count = GetIndexManager().GetAverageExternalKeys();
  return count;
}

int32_t TZDBFilterIndexNavigator::CountUnoptimized() { return GetRowCount(); }

int32_t TZDBFilterIndexNavigator::CountOptimized(TZDBExprToken& Token) {
  const bool standard = FStandardNullBehavior;
  const bool desc = Descending();
  const int32_t T = GetRowCount();
  SetKeyValueCount(Token);
  auto missing = [standard](const TZDBExprToken* V) { return Missing(V, standard); };
  // A key that only comes near its value has no entries equal to the value: those equal to the key
  // count on the side of the value they lie on.
  auto estimate = [&](const TZDBExprToken& V, bool Next) {
    TZDBIndexKeyValues& key = KeyOf(0, V);
    return Estimate(key, FKeyTies[0] != 0 ? FKeyTies[0] < 0 : Next);
  };
  // The NULL key: as many NULL values as the compared side has members.
  auto nullEstimate = [&](bool Next) { return Estimate(NullKeyOf(0, FKeyValueCount), Next); };
  int32_t count = 0;
  if (Token.TokenType == ttBINARY) {
    const TZDBExprToken* v = Token.GetRightToken();
    if (missing(v)) return 0;
    const int32_t L = estimate(*v, false);
    const int32_t U = estimate(*v, true);
    switch (Token.TokenOperator) {
      case toEQ: count = U - L; break;
      case toGE: count = desc ? U : T - L; break;
      case toGT: count = desc ? L : T - U; break;
      case toLE: count = desc ? T - L : U; break;
      case toLT: count = desc ? T - U : L; break;
      case toNE: count = L + (T - U); break;
      default: count = T; break;
    }
  } else {
    const int32_t n = Token.GetNumArguments();
    switch (Token.TokenOperator) {
      case toBETWEEN:
      case toNOTBETWEEN: {
        if (n < 3) return 0;
        const TZDBExprToken* a = Token.GetArgument(1);
        const TZDBExprToken* b = Token.GetArgument(2);
        if (missing(a) || missing(b)) return 0;
        const TZDBExprToken* low = desc ? b : a;
        const TZDBExprToken* high = desc ? a : b;
        count = Token.TokenOperator == toBETWEEN ? estimate(*high, true) - estimate(*low, false)
                                                 : estimate(*low, false) + (T - estimate(*high, true));
        break;
      }
      case toIN:
        for (int32_t i = 1; i < n; ++i) {
          const TZDBExprToken* v = Token.GetArgument(i);
          if (missing(v)) continue;
          count += estimate(*v, true) - estimate(*v, false);
        }
        break;
      case toLIKE:
      case toNOTLIKE: {
        const TZDBValue* pattern = n > 1 ? ValueOf(Token.GetArgument(1)) : nullptr;
        if (pattern == nullptr || pattern->GetNull()) return 0;
        String prefix;
        if (!LikeSeekPrefix(Token, prefix) || prefix.empty()) {
          count = Token.TokenOperator == toLIKE ? Estimate(NullKeyOf(0, 1), false) + (T - Estimate(NullKeyOf(0, 1), true)) : 0;
          break;
        }
        TZDBContainedValue value(FFilter.GetCursor().GetCharacterSet());
        value.SetDataType(DataTypeCharacter);
        value.SetSubType(SubTypeVarying);
        value.SetLength(static_cast<int32_t>(prefix.size()));
        value.SetAsString(prefix);
        const int32_t partial = static_cast<int32_t>(prefix.size());
        const int32_t L = Estimate(value, false, partial);
        const int32_t U = Estimate(value, true, partial);
        count = Token.TokenOperator == toLIKE ? U - L : L + (T - U);
        break;
      }
      case toISNULL: count = nullEstimate(true) - nullEstimate(false); break;
      case toISNOTNULL: count = nullEstimate(false) + (T - nullEstimate(true)); break;
      default: count = T; break;
    }
  }
  if (count < 0) count = GetIndexManager().GetAverageExternalKeys();
  return count;
}

}  // namespace zdb
