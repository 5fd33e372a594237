#include "engine/client/zdbrowvalues.h"

#include <gtest/gtest.h>

#include "engine/client/zdbrowlocks.h"
#include "engine/foundation/zdberror.h"

#include <map>
#include <optional>
#include <random>
#include "tests/engine/client/row_test_objects.h"

namespace zdb {
namespace {

using rowtest::Raised;
using rowtest::StreamBytes;
using rowtest::TColumnList;
using rowtest::TTestRowValues;
using Bytes = std::vector<uint8_t>;

TEST(RowValues, FreshRowIsAllNullAndZeroAndSlotsFollowTheLayout) {
  TColumnList list;
  list.Add(u"__RowID", DataTypeInteger);
  list.Add(u"A", DataTypeCharacter, SubTypeVarying, 3);
  ASSERT_EQ(list.Columns.GetRowsetRowSize(), 17 + 5 + 9);
  TTestRowValues row(list.Columns);
  std::memset(row.Buffer.GetMemory(), 0xAB, static_cast<size_t>(row.Buffer.GetSize()));
  row.Clear();
  EXPECT_EQ(row.Bytes(0, 31), Bytes(31, 0));
  EXPECT_TRUE(row.GetItem(0)->GetNull());
  EXPECT_TRUE(row.GetItem(1)->GetNull());

  row.GetItem(0)->SetAsInteger(7);
  row.GetItem(1)->SetAsString(u"ab");
  EXPECT_EQ(row.Bytes(0, 17), Bytes(17, 0)) << "the header is not the values'";
  EXPECT_EQ(row.Bytes(17, 14), (Bytes{1, 7, 0, 0, 0, 1, 2, 0, 'a', 0, 'b', 0, 0, 0}));
  EXPECT_EQ(row.GetItem(1)->GetAsString(), u"ab");
  EXPECT_EQ(row.GetItem(1)->GetLength(), 2);
  EXPECT_EQ(row.GetItem(1)->GetSize(), 8);
}

TEST(RowValues, FixedWidthTypesSitAfterTheirFlag) {
  struct Case {
    int32_t DataType;
    std::function<void(TZDBValue&)> Set;
    Bytes Expected;
  };
  const Case cases[] = {
      {DataTypeBoolean, [](TZDBValue& v) { v.SetAsBoolean(true); }, {1, 1}},
      {DataTypeSmallInt, [](TZDBValue& v) { v.SetAsSmallInt(-2); }, {1, 0xFE, 0xFF}},
      {DataTypeInteger, [](TZDBValue& v) { v.SetAsInteger(0x01020304); }, {1, 4, 3, 2, 1}},
      {DataTypeBigInt, [](TZDBValue& v) { v.SetAsLargeInt(5); }, {1, 5, 0, 0, 0, 0, 0, 0, 0}},
      {DataTypeFloat, [](TZDBValue& v) { v.SetAsDouble(1.0); }, {1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {DataTypeDecimal, [](TZDBValue& v) { v.SetAsCurrency(Currency::FromRaw(10000)); },
       {1, 0x10, 0x27, 0, 0, 0, 0, 0, 0}},
      {DataTypeDate, [](TZDBValue& v) { v.SetAsDate(3); }, {1, 3, 0, 0, 0}},
      {DataTypeTime, [](TZDBValue& v) { v.SetAsTime(1000); }, {1, 0xE8, 3, 0, 0}},
      {DataTypeTimestamp, [](TZDBValue& v) { v.SetAsTimeStamp(1); }, {1, 1, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TColumnList list;
    list.Add(u"__RowID", DataTypeInteger);
    TZDBColumn* column = list.Add(u"V", c.DataType);
    TTestRowValues row(list.Columns);
    c.Set(*row.GetItem(1));
    const int32_t size = static_cast<int32_t>(c.Expected.size());
    EXPECT_EQ(column->GetRowsetSize(), size) << c.DataType;
    EXPECT_EQ(row.Bytes(column->GetRowOffset(), size), c.Expected) << c.DataType;
    EXPECT_EQ(row.Bytes(17, 5), Bytes(5, 0)) << "column 0 untouched, type " << c.DataType;
    EXPECT_TRUE(row.GetRowValue(1)->GetModified());
    row.GetItem(1)->SetNull(true);
    EXPECT_EQ(row.Bytes(column->GetRowOffset(), 1), Bytes{0});
  }
}

// Assign into a stored column leaves the row as the general value assignment with the row value's
// marking does: the same bytes, the same Modified and LastModified flags, a computed column made from
// it marked to compute again; for values of the column's own fixed-width type, of other types, NULL,
// the value itself, over a slot that held a value and one that was NULL, with and without a computed
// column made from it.
TEST(RowValues, AssignLeavesTheRowAsTheGeneralAssignment) {
  struct Case {
    const char* Name;
    int32_t DataType;
    std::function<void(TZDBValue&)> Give;
  };
  const Case cases[] = {
      {"small integer", DataTypeSmallInt, [](TZDBValue& v) { v.SetAsSmallInt(-2); }},
      {"integer", DataTypeInteger, [](TZDBValue& v) { v.SetAsInteger(0x01020304); }},
      {"large integer", DataTypeBigInt, [](TZDBValue& v) { v.SetAsLargeInt(-5); }},
      {"float", DataTypeFloat, [](TZDBValue& v) { v.SetAsDouble(1.5); }},
      {"date", DataTypeDate, [](TZDBValue& v) { v.SetAsDate(3); }},
      {"time", DataTypeTime, [](TZDBValue& v) { v.SetAsTime(1000); }},
      {"timestamp", DataTypeTimestamp, [](TZDBValue& v) { v.SetAsTimeStamp(86400001); }},
      {"boolean", DataTypeBoolean, [](TZDBValue& v) { v.SetAsBoolean(true); }},
      {"decimal", DataTypeDecimal, [](TZDBValue& v) { v.SetAsCurrency(Currency::FromRaw(12345)); }},
      {"integer from a large integer", DataTypeInteger, [](TZDBValue& v) {
         v.SetDataType(DataTypeBigInt);
         v.SetAsLargeInt(9);
       }},
      {"large integer from text", DataTypeBigInt, [](TZDBValue& v) {
         v.SetDataType(DataTypeCharacter);
         v.SetAsString(u"77");
       }},
      {"NULL", DataTypeInteger, [](TZDBValue& v) { v.SetNull(true); }},
  };
  for (const Case& c : cases) {
    for (const int32_t variant : {0, 1, 2, 3, 4, 5, 6, 7}) {
      const bool heldValue = (variant & 1) != 0;
      const bool itself = (variant & 2) != 0;
      const bool computedFrom = (variant & 4) == 0;
      {
        SCOPED_TRACE(std::string(c.Name) + (heldValue ? ", over a value" : ", over NULL") + (itself ? ", itself" : "") +
                     (computedFrom ? "" : ", nothing computed from it"));
        TColumnList list;
        list.Add(u"__RowID", DataTypeInteger);
        TZDBColumn* column = list.Add(u"V", c.DataType);
        // Without a computed column, the next column is a stored one nothing marks.
        if (computedFrom)
          list.AddComputed(u"C", DataTypeInteger, {column});
        else
          list.Add(u"C", DataTypeInteger);
        TTestRowValues fast(list.Columns);
        TTestRowValues general(list.Columns);
        TZDBContainedValue from(CharacterSetUnicode);
        from.SetDataType(c.DataType);
        c.Give(from);
        for (TTestRowValues* row : {&fast, &general}) {
          if (heldValue) {
            // A value of other bytes than any case gives.
            uint8_t* slot = row->Buffer.GetMemory() + column->GetRowOffset();
            std::memset(slot, 0x11, static_cast<size_t>(column->GetRowsetSize()));
            slot[0] = 1;
          }
          row->SetModified(false);
        }
        TZDBRowValue& fastValue = *fast.GetRowValue(1);
        TZDBRowValue& generalValue = *general.GetRowValue(1);
        fastValue.Assign(itself ? static_cast<const TZDBValue&>(fastValue) : from);
        generalValue.TZDBRowValue::Assign(itself ? static_cast<const TZDBValue&>(generalValue) : from);
        EXPECT_EQ(fast.Bytes(0, list.Columns.GetRowsetRowSize()), general.Bytes(0, list.Columns.GetRowsetRowSize()));
        EXPECT_EQ(fastValue.GetNull(), generalValue.GetNull());
        EXPECT_EQ(fastValue.GetModified(), generalValue.GetModified());
        EXPECT_EQ(fastValue.GetLastModified(), generalValue.GetLastModified());
        EXPECT_EQ(fast.GetRowValue(2)->GetModified(), general.GetRowValue(2)->GetModified());
        EXPECT_EQ(fast.GetRowValue(2)->GetLastModified(), general.GetRowValue(2)->GetLastModified());
        EXPECT_EQ(fast.GetModified(), general.GetModified());
        if (!itself && !from.GetNull() && from.GetDataType() == c.DataType && c.DataType != DataTypeDecimal) {
          EXPECT_EQ(fastValue.GetAsString(), from.GetAsString());
        }
      }
    }
  }
}

// PutInteger leaves the row as SetAsInteger does: the same bytes, flags, marks of the row and of a
// column computed from the value, and the same error; for an Integer column (the straight way) and
// columns of other types, over NULL and over a value, with and without a computed column made from it,
// in a whole buffer, a buffer too short for the slot, no buffer, and a computed column's value without
// a slot.
TEST(RowValues, PutIntegerLeavesTheRowAsSetAsInteger) {
  struct Case {
    const char* Name;
    int32_t DataType;
    int32_t SubType;
    int32_t Length;
    int32_t Value;
  };
  const Case cases[] = {
      {"integer", DataTypeInteger, 0, 0, 0x01020304},
      {"negative integer", DataTypeInteger, 0, 0, -7},
      {"small integer", DataTypeSmallInt, 0, 0, -2},
      {"small integer out of range", DataTypeSmallInt, 0, 0, 70000},
      {"large integer", DataTypeBigInt, 0, 0, 9},
      {"float", DataTypeFloat, 0, 0, 3},
      {"date", DataTypeDate, 0, 0, 3},
      {"negative date", DataTypeDate, 0, 0, -3},
      {"text", DataTypeCharacter, SubTypeVarying, 6, 123},
      {"text too short", DataTypeCharacter, SubTypeVarying, 2, 123},
  };
  enum TPlace { plWhole, plShortBuffer, plNoBuffer, plNoSlot };
  for (const Case& c : cases) {
    for (const TPlace place : {plWhole, plShortBuffer, plNoBuffer, plNoSlot}) {
      for (const int32_t variant : {0, 1, 2, 3}) {
        const bool heldValue = (variant & 1) != 0;
        const bool computedFrom = (variant & 2) == 0;
        SCOPED_TRACE(std::string(c.Name) + ", place " + std::to_string(place) +
                     (heldValue ? ", over a value" : ", over NULL") + (computedFrom ? "" : ", nothing computed from it"));
        TColumnList list;
        list.Add(u"__RowID", DataTypeInteger);
        TZDBColumn* column = list.Add(u"V", c.DataType, c.SubType, c.Length);
        if (place == plNoSlot) column->SetComputed(true);
        if (computedFrom)
          list.AddComputed(u"C", DataTypeInteger, {column});
        else
          list.Add(u"C", DataTypeInteger);
        const int32_t rowSize = list.Columns.GetRowsetRowSize();
        TTestRowValues put(list.Columns, place != plNoSlot);
        TTestRowValues general(list.Columns, place != plNoSlot);
        for (TTestRowValues* row : {&put, &general}) {
          if (heldValue && place != plNoSlot) {
            uint8_t* slot = row->Buffer.GetMemory() + column->GetRowOffset();
            std::memset(slot, 0x11, static_cast<size_t>(column->GetRowsetSize()));
            slot[0] = 1;
          }
          if (place == plShortBuffer) row->Buffer.SetSize(column->GetRowOffset() + 2);
          if (place == plNoBuffer) row->SetBufferStream(nullptr);
          row->SetModified(false);
        }
        TZDBRowValue& putValue = *put.GetRowValue(1);
        TZDBRowValue& generalValue = *general.GetRowValue(1);
        const auto putRaised = Raised([&] { putValue.PutInteger(c.Value); });
        const auto generalRaised = Raised([&] { generalValue.SetAsInteger(c.Value); });
        EXPECT_EQ(putRaised, generalRaised);
        if (place == plWhole || place == plNoSlot) {
          EXPECT_EQ(put.Bytes(0, rowSize), general.Bytes(0, rowSize));
        }
        EXPECT_EQ(putValue.GetNull(), generalValue.GetNull());
        EXPECT_EQ(putValue.GetModified(), generalValue.GetModified());
        EXPECT_EQ(putValue.GetLastModified(), generalValue.GetLastModified());
        EXPECT_EQ(put.GetRowValue(2)->GetModified(), general.GetRowValue(2)->GetModified());
        EXPECT_EQ(put.GetRowValue(2)->GetLastModified(), general.GetRowValue(2)->GetLastModified());
        EXPECT_EQ(put.GetModified(), general.GetModified());
        if (place == plWhole && generalRaised.first == 0) {
          EXPECT_EQ(putValue.GetAsString(), generalValue.GetAsString());
        }
      }
    }
  }
}

// Text assigned from another row's column of the same shape is copied slot to slot: the row must end
// as the general assignment leaves it, for fixed and varying columns, over a longer value, over NULL
// and over the same text, and from slots the general way reads with a cut (a count beyond the length,
// of a damaged row); columns of another shape, and NULL, take the general way.
TEST(RowValues, TextFromAnotherRowLeavesTheRowAsTheGeneralAssignment) {
  struct Case {
    const char* Name;
    int32_t SubType, Length;
    // The source column's shape, when other than the target's.
    int32_t FromCharacterSet, FromSubType, FromLength;
    // The source's slot: the text, or a raw count written over it.
    std::optional<String> Text;
    int32_t RawCount;
  };
  constexpr int32_t U = CharacterSetUnicode;
  const Case cases[] = {
      {"varying", SubTypeVarying, 8, U, SubTypeVarying, 8, u"abc", -1},
      {"varying, empty", SubTypeVarying, 8, U, SubTypeVarying, 8, String(), -1},
      {"varying, trailing blanks", SubTypeVarying, 8, U, SubTypeVarying, 8, u"ab  ", -1},
      {"varying, full", SubTypeVarying, 8, U, SubTypeVarying, 8, u"abcdefgh", -1},
      {"varying, count beyond the length", SubTypeVarying, 4, U, SubTypeVarying, 4, u"abcd", 9},
      {"fixed", SubTypeFixed, 5, U, SubTypeFixed, 5, u"ab", -1},
      {"fixed, full", SubTypeFixed, 5, U, SubTypeFixed, 5, u"abcde", -1},
      {"NULL", SubTypeVarying, 8, U, SubTypeVarying, 8, std::nullopt, -1},
      {"from a longer column", SubTypeVarying, 4, U, SubTypeVarying, 8, u"abc", -1},
      {"from a fixed column", SubTypeVarying, 5, U, SubTypeFixed, 5, u"ab", -1},
      {"from a varying column", SubTypeFixed, 5, U, SubTypeVarying, 5, u"ab", -1},
      {"from one-byte text", SubTypeVarying, 8, CharacterSetAnsi, SubTypeVarying, 8, u"abc", -1},
  };
  for (const Case& c : cases) {
    for (const bool heldValue : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (heldValue ? ", over a value" : ", over NULL"));
      TColumnList sourceList(c.FromCharacterSet);
      sourceList.Add(u"__RowID", DataTypeInteger);
      TZDBColumn* sourceColumn = sourceList.Add(u"S", DataTypeCharacter, c.FromSubType, c.FromLength);
      TTestRowValues source(sourceList.Columns);
      if (c.Text) source.GetItem(1)->SetAsString(*c.Text);
      if (c.RawCount >= 0) {
        const auto count = static_cast<uint16_t>(c.RawCount);
        std::memcpy(source.Buffer.GetMemory() + sourceColumn->GetRowOffset() + 1, &count, 2);
      }

      TColumnList list;
      list.Add(u"__RowID", DataTypeInteger);
      TZDBColumn* column = list.Add(u"V", DataTypeCharacter, c.SubType, c.Length);
      list.AddComputed(u"C", DataTypeInteger, {column});
      TTestRowValues fast(list.Columns);
      TTestRowValues general(list.Columns);
      for (TTestRowValues* row : {&fast, &general}) {
        // A longer value before: a varying slot keeps the bytes past the new count.
        if (heldValue) row->GetItem(1)->SetAsString(String(static_cast<size_t>(c.Length), u'z'));
        row->SetModified(false);
      }
      TZDBRowValue& fastValue = *fast.GetRowValue(1);
      TZDBRowValue& generalValue = *general.GetRowValue(1);
      const TZDBValue& from = *source.GetItem(1);
      fastValue.Assign(from);
      generalValue.TZDBRowValue::Assign(from);
      const int32_t size = list.Columns.GetRowsetRowSize();
      EXPECT_EQ(fast.Bytes(0, size), general.Bytes(0, size));
      EXPECT_EQ(fastValue.GetNull(), generalValue.GetNull());
      EXPECT_EQ(fastValue.GetAsString(), generalValue.GetAsString());
      EXPECT_EQ(fastValue.GetModified(), generalValue.GetModified());
      EXPECT_EQ(fastValue.GetLastModified(), generalValue.GetLastModified());
      EXPECT_EQ(fast.GetRowValue(2)->GetModified(), general.GetRowValue(2)->GetModified());
      EXPECT_EQ(fast.GetModified(), general.GetModified());
      if (c.Text && c.RawCount < 0 && c.FromLength <= c.Length && c.FromSubType == c.SubType) {
        String expected = *c.Text;
        if (c.SubType == SubTypeFixed) expected.resize(static_cast<size_t>(c.Length), u' ');
        EXPECT_EQ(fastValue.GetAsString(), expected);
      }
    }
  }
}

// Text assigned from a value that is no row's (a parameter, a literal) leaves the row as the general
// assignment does: the same bytes, flags and marks, over NULL and over a value, for fixed and varying
// columns, empty and too long text (with and without truncation errors), and the same error; text of
// one-byte values, other code pages and NULL take the general way.
TEST(RowValues, TextFromAnotherKindOfValueLeavesTheRowAsTheGeneralAssignment) {
  struct Case {
    const char* Name;
    int32_t SubType, Length;
    int32_t FromCharacterSet;
    std::optional<String> Text;
    bool Raise;
  };
  constexpr int32_t U = CharacterSetUnicode;
  const Case cases[] = {
      {"varying", SubTypeVarying, 8, U, u"abc", false},
      {"varying, empty", SubTypeVarying, 8, U, String(), false},
      {"varying, too long", SubTypeVarying, 4, U, u"abcdef", false},
      {"varying, too long, raising", SubTypeVarying, 4, U, u"abcdef", true},
      {"varying, trailing blanks past the length, raising", SubTypeVarying, 4, U, u"abcd  ", true},
      {"fixed", SubTypeFixed, 5, U, u"ab", false},
      {"fixed, too long", SubTypeFixed, 5, U, u"abcdefg", false},
      {"one-byte text", SubTypeVarying, 8, CharacterSetAnsi, u"abc", false},
      {"NULL", SubTypeVarying, 8, U, std::nullopt, false},
  };
  for (const Case& c : cases) {
    for (const bool heldValue : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (heldValue ? ", over a value" : ", over NULL"));
      TZDBContainedValue from(c.FromCharacterSet);
      from.SetDataType(DataTypeCharacter);
      if (c.Text) from.SetAsString(*c.Text);
      TColumnList list;
      list.Add(u"__RowID", DataTypeInteger);
      TZDBColumn* column = list.Add(u"V", DataTypeCharacter, c.SubType, c.Length);
      list.AddComputed(u"C", DataTypeInteger, {column});
      TTestRowValues fast(list.Columns);
      TTestRowValues general(list.Columns);
      for (TTestRowValues* row : {&fast, &general}) {
        if (heldValue) row->GetItem(1)->SetAsString(String(static_cast<size_t>(c.Length), u'z'));
        row->SetModified(false);
        row->SetRaiseTruncationErrors(c.Raise);
      }
      TZDBRowValue& fastValue = *fast.GetRowValue(1);
      TZDBRowValue& generalValue = *general.GetRowValue(1);
      int32_t fastError = 0;
      int32_t generalError = 0;
      try {
        fastValue.Assign(from);
      } catch (const EZDBException& e) {
        fastError = e.GetErrorCode();
      }
      try {
        generalValue.TZDBRowValue::Assign(from);
      } catch (const EZDBException& e) {
        generalError = e.GetErrorCode();
      }
      EXPECT_EQ(fastError, generalError);
      const int32_t size = list.Columns.GetRowsetRowSize();
      EXPECT_EQ(fast.Bytes(0, size), general.Bytes(0, size));
      EXPECT_EQ(fastValue.GetNull(), generalValue.GetNull());
      EXPECT_EQ(fastValue.GetAsString(), generalValue.GetAsString());
      EXPECT_EQ(fastValue.GetModified(), generalValue.GetModified());
      EXPECT_EQ(fastValue.GetLastModified(), generalValue.GetLastModified());
      EXPECT_EQ(fast.GetRowValue(2)->GetModified(), general.GetRowValue(2)->GetModified());
      EXPECT_EQ(fast.GetModified(), general.GetModified());
      if (c.Text && c.Text->size() <= static_cast<size_t>(c.Length)) {
        String expected = *c.Text;
        if (c.SubType == SubTypeFixed) expected.resize(static_cast<size_t>(c.Length), u' ');
        EXPECT_EQ(fastValue.GetAsString(), expected);
      }
    }
  }
}

TEST(RowValues, CharacterAndByteWritesFollowTheTruncationRule) {
  TColumnList list;
  list.Add(u"__RowID", DataTypeInteger);
  TZDBColumn* varchar = list.Add(u"VC", DataTypeCharacter, SubTypeVarying, 10);
  TZDBColumn* fixed = list.Add(u"CH", DataTypeCharacter, SubTypeFixed, 5);
  TZDBColumn* varbyte = list.Add(u"VB", DataTypeByte, SubTypeVarying, 4);
  TZDBColumn* bytes = list.Add(u"BY", DataTypeByte, SubTypeFixed, 3);
  TTestRowValues row(list.Columns);
  auto count = [&](const TZDBColumn* c) {
    uint16_t n = 0;
    std::memcpy(&n, row.Buffer.GetMemory() + c->GetRowOffset() + 1, 2);
    return n;
  };

  // Trailing blanks beyond the length are dropped silently.
  row.GetItem(1)->SetAsString(u"abc" + String(20, u' '));
  EXPECT_EQ(count(varchar), 3 + 7);
  EXPECT_EQ(row.GetItem(1)->GetAsString(), u"abc" + String(7, u' '));
  row.GetItem(1)->SetAsString(u"abc   ");
  EXPECT_EQ(count(varchar), 6);

  const auto [code, message] = Raised([&] { row.GetItem(1)->SetAsString(u"abcdefghijk"); });
  EXPECT_EQ(code, 1011);
  EXPECT_EQ(message, "An error occurred with the column VC (The value abcdefghijk would result in truncation)");
  EXPECT_EQ(row.GetItem(1)->GetAsString(), u"abc   ") << "a failed write stores nothing";

  row.SetRaiseTruncationErrors(false);
  row.GetItem(1)->SetAsString(u"abcdefghijk");
  EXPECT_EQ(row.GetItem(1)->GetAsString(), u"abcdefghij");
  row.SetRaiseTruncationErrors(true);

  row.GetItem(2)->SetAsString(u"ab");
  EXPECT_EQ(row.GetItem(2)->GetAsString(), u"ab   ");
  row.GetItem(2)->SetAsString(u"abcdefg");
  EXPECT_EQ(row.GetItem(2)->GetAsString(), u"abcde");
  EXPECT_EQ(row.GetItem(2)->GetLength(), 5);
  (void)fixed;

  const Bytes six{0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02};
  const auto [bcode, bmessage] = Raised([&] { row.GetItem(3)->SetAsBytes(six); });
  EXPECT_EQ(bcode, 1011);
  EXPECT_EQ(bmessage, "An error occurred with the column VB (The value DEADBEEF0102 would result in truncation)");
  row.SetRaiseTruncationErrors(false);
  row.GetItem(3)->SetAsBytes(six);
  EXPECT_EQ(count(varbyte), 4);
  EXPECT_EQ(row.GetItem(3)->GetAsBytes(), (TZDBBytes{0xDE, 0xAD, 0xBE, 0xEF}));

  row.GetItem(4)->SetAsBytes(Bytes{9});
  EXPECT_EQ(row.Bytes(bytes->GetRowOffset(), 4), (Bytes{1, 9, 0, 0}));
  row.GetItem(4)->SetAsBytes(six);
  EXPECT_EQ(row.GetItem(4)->GetAsBytes(), (TZDBBytes{0xDE, 0xAD, 0xBE}));
}

TEST(RowValues, AnsiEngineStoresOneBytePerCharacter) {
  TColumnList list(CharacterSetAnsi);
  list.Add(u"__RowID", DataTypeInteger);
  TZDBColumn* text = list.Add(u"T", DataTypeCharacter, SubTypeVarying, 4);
  EXPECT_EQ(text->GetRowsetSize(), 1 + 2 + 4);
  TTestRowValues row(list.Columns);
  row.GetItem(1)->SetAsString(u"xyz");
  EXPECT_EQ(row.Bytes(text->GetRowOffset(), 6), (Bytes{1, 3, 0, 'x', 'y', 'z'}));
  EXPECT_EQ(row.GetItem(1)->GetAsString(), u"xyz");
  EXPECT_EQ(Raised([&] { row.GetItem(1)->SetAsString(u"vwxyz"); }).first, 1011);
}

TEST(RowValues, DamagedCountsReadOnlyWhatTheSlotHolds) {
  TColumnList list;
  list.Add(u"__RowID", DataTypeInteger);
  TZDBColumn* text = list.Add(u"T", DataTypeCharacter, SubTypeVarying, 2);
  list.Add(u"N", DataTypeInteger);
  TTestRowValues row(list.Columns);
  row.GetItem(2)->SetAsInteger(0x41414141);
  uint8_t* slot = row.Buffer.GetMemory() + text->GetRowOffset();
  slot[0] = 1;
  slot[1] = 0xFF;
  slot[2] = 0xFF;  // a count of 65535 in a column of 2 characters
  EXPECT_EQ(row.GetItem(1)->GetLength(), 2);
  EXPECT_EQ(row.GetItem(1)->GetAsString().size(), 2u);
}

TEST(RowValues, BlobContentLoadsOnceAndFollowsResetAndSave) {
  TColumnList list;
  list.Add(u"__RowID", DataTypeInteger);
  TZDBColumn* clob = list.Add(u"C", DataTypeLargeObject, SubTypeClob);
  TTestRowValues row(list.Columns);
  TZDBRowValue* value = row.GetRowValue(1);
  auto slotInts = [&] {
    int32_t v[2];
    std::memcpy(v, row.Buffer.GetMemory() + clob->GetRowOffset() + 1, 8);
    return std::pair<int32_t, int32_t>(v[0], v[1]);
  };

  value->SetAsString(String(10, u'x'));
  value->SetAsString(u"abc");
  EXPECT_EQ(slotInts().second, 6) << "3 characters of 2 bytes";
  EXPECT_EQ(value->GetAsString(), u"abc");
  EXPECT_EQ(value->GetLength(), 3);
  EXPECT_EQ(row.Reads, 0) << "block 0: nothing stored, nothing read";

  value->UnloadBlobStream();
  EXPECT_EQ(value->GetAsString(), u"abc") << "changed content stays in memory";
  value->SaveBlobStream(1);
  EXPECT_EQ(slotInts(), (std::pair<int32_t, int32_t>(1, 6)));
  EXPECT_EQ(row.Blocks[1].size(), 6u);

  row.Reset();
  EXPECT_EQ(value->GetAsString(), u"abc");
  EXPECT_EQ(row.Reads, 1);
  EXPECT_EQ(value->GetAsString(), u"abc");
  EXPECT_EQ(row.Reads, 1) << "loaded once";
  row.Reset();
  EXPECT_EQ(value->GetSize(), 6);
  EXPECT_EQ(row.Reads, 2) << "a reset drops unchanged content";
  EXPECT_FALSE(value->GetModified());

  // A slot with a value but block 0 has empty content, read without the store.
  row.Reset();
  value->SetBlobBlockNumber(0);
  EXPECT_FALSE(value->GetNull());
  EXPECT_EQ(value->GetAsString(), u"");
  EXPECT_EQ(row.Reads, 2);

  // Writing into the content stream marks the value modified and not NULL.
  row.Clear();
  ASSERT_TRUE(value->GetNull());
  TZDBMemoryStream* stream = value->GetBlobStream();
  EXPECT_FALSE(value->GetModified());
  stream->Write(u"zz", 4);
  EXPECT_FALSE(value->GetNull());
  EXPECT_TRUE(value->GetModified());
  EXPECT_TRUE(row.GetModified());
}

// A navigator steps onto another row by copying its image into the buffer its values are bound to and
// resetting them: the reset must reach every value that left its rest since the reset before (marked,
// or holding loaded content), also when that reset found them all at rest, or a value would show the
// last row's content or keep its marks. Each way a value leaves its rest, then two rows in turn.
TEST(RowValues, ResetAfterARestReachesEveryValueThatLeftIt) {
  TColumnList list;
  list.Add(u"__RowID", DataTypeInteger);
  TZDBColumn* a = list.Add(u"A", DataTypeInteger);
  TZDBColumn* clob = list.Add(u"C", DataTypeLargeObject, SubTypeClob);
  (void)a;
  struct Case {
    const char* Name;
    std::function<void(TTestRowValues&)> Stir;
    bool Marked;
  };
  const Case cases[] = {
      {"assigned", [](TTestRowValues& row) { row.GetItem(1)->SetAsInteger(5); }, true},
      {"marked", [](TTestRowValues& row) { row.GetRowValue(1)->SetModified(true); }, true},
      {"assigned from a value", [](TTestRowValues& row) { row.GetRowValue(1)->Assign(*row.GetItem(0)); }, true},
      {"list marked", [](TTestRowValues& row) { row.SetModified(true); }, true},
      {"content loaded", [](TTestRowValues& row) { row.GetRowValue(2)->GetBlobStream(); }, false},
      {"content marked loaded",
       [](TTestRowValues& row) {
         auto* value = static_cast<TZDBStaticRowValue*>(row.GetRowValue(2));
         value->GetContentStream();
         value->SetBlobStreamLoaded(true);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestRowValues row(list.Columns);
    row.Reset();
    row.Reset();
    c.Stir(row);
    row.Reset();
    for (int32_t i = 0; i < row.GetCount(); ++i) {
      auto* value = static_cast<TZDBStaticRowValue*>(row.GetRowValue(i));
      EXPECT_FALSE(value->GetModified()) << i;
      EXPECT_FALSE(value->GetBlobStreamLoaded()) << i;
    }
    EXPECT_FALSE(row.GetModified());
    EXPECT_EQ(row.GetRowValue(1)->GetLastModified() || row.GetRowValue(2)->GetLastModified(), c.Marked)
        << "the mark before stays until the next reset";
    row.Reset();
    EXPECT_FALSE(row.GetRowValue(1)->GetLastModified());
    EXPECT_FALSE(row.GetRowValue(2)->GetLastModified());
  }

  // Two rows, each with content of its own, read in turn through the same values.
  TTestRowValues row(list.Columns);
  std::vector<std::vector<uint8_t>> images;
  for (const char16_t* text : {u"first", u"second"}) {
    row.Clear();
    row.GetItem(1)->SetAsInteger(static_cast<int32_t>(images.size()));
    row.GetItem(2)->SetAsString(text);
    row.SaveBlobStreams(1);
    images.push_back(row.Bytes(0, row.Buffer.GetSize()));
  }
  for (int32_t step = 0; step < 6; ++step) {
    const size_t at = static_cast<size_t>(step % 2);
    std::memcpy(row.Buffer.GetMemory(), images[at].data(), images[at].size());
    row.Reset();
    EXPECT_EQ(row.GetItem(1)->GetAsInteger(), static_cast<int32_t>(at)) << step;
    EXPECT_EQ(row.GetItem(2)->GetAsString(), at == 0 ? u"first" : u"second") << step;
  }
  EXPECT_EQ(row.Reads, 6) << "each row's content read at each step";
  (void)clob;
}

// A computed value forgets what it computed at every reset, the others at rest or not.
TEST(RowValues, ResetMakesAComputedValueComputeAgainWhateverTheOthers) {
  TColumnList list;
  list.Add(u"__RowID", DataTypeInteger);
  TZDBColumn* a = list.Add(u"A", DataTypeInteger);
  list.AddComputed(u"S", DataTypeInteger, {a});
  TTestRowValues row(list.Columns);
  row.Compute = [](TZDBRowValues& values, TZDBValue& result) { result.SetAsInteger(values.GetItem(1)->GetAsInteger() * 2); };
  for (int32_t n = 1; n <= 3; ++n) {
    // The bytes change under the values, as a navigator's copy of the next row's image does.
    uint8_t* slot = row.Buffer.GetMemory() + a->GetRowOffset();
    slot[0] = 1;
    std::memcpy(slot + 1, &n, 4);
    row.Reset();
    EXPECT_EQ(row.GetItem(2)->GetAsInteger(), 2 * n);
  }
}

// A text, byte or large-object value has a content stream, made at its first use; no other value has
// one. Resets, unloads and saves before that use find nothing to do, and the stream, once asked for,
// holds the value's content and is the same stream every time; a write into it marks the value.
TEST(RowValues, ContentStreamsComeWithTextByteAndLargeObjectValuesAtTheirFirstUse) {
  struct Case {
    const char* Name;
    int32_t DataType, SubType, Length;
    std::optional<String> Text;  // none: NULL
    bool HasStream;
    Bytes Content;
  };
  const Bytes abc = {'a', 0, 'b', 0, 'c', 0};
  const Case cases[] = {
      {"integer", DataTypeInteger, 0, 0, std::nullopt, false, {}},
      {"boolean", DataTypeBoolean, 0, 0, std::nullopt, false, {}},
      {"varying text", DataTypeCharacter, SubTypeVarying, 8, u"abc", true, abc},
      {"fixed text", DataTypeCharacter, SubTypeFixed, 3, u"abc", true, abc},
      {"NULL text", DataTypeCharacter, SubTypeVarying, 8, std::nullopt, true, {}},
      {"varying bytes", DataTypeByte, SubTypeVarying, 8, std::nullopt, true, {1, 2, 3}},
      {"character large object", DataTypeLargeObject, SubTypeClob, 0, u"abc", true, abc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TColumnList list;
    list.Add(u"__RowID", DataTypeInteger);
    list.Add(u"V", c.DataType, c.SubType, c.Length);
    TTestRowValues row(list.Columns);
    auto* value = dynamic_cast<TZDBStaticRowValue*>(row.GetRowValue(1));
    ASSERT_NE(value, nullptr);
    if (c.DataType == DataTypeByte) {
      value->SetAsBytes(c.Content);
    } else if (c.Text) {
      value->SetAsString(*c.Text);
    }
    value->SaveBlobStream(1);
    row.Reset();
    value->UnloadBlobStream();
    row.Reset();
    TZDBMemoryStream* stream = value->GetBlobStream();
    EXPECT_EQ(stream != nullptr, c.HasStream);
    EXPECT_EQ(value->GetContentStream(), stream);
    if (stream == nullptr) continue;
    EXPECT_EQ(StreamBytes(*stream), c.Content);
    EXPECT_EQ(value->GetBlobStream(), stream);
    EXPECT_FALSE(value->GetModified());
    stream->SetPosition(stream->GetSize());
    stream->Write("z", 1);
    EXPECT_TRUE(value->GetModified());
    EXPECT_FALSE(value->GetNull());
  }
}

TEST(RowValues, ModifiedColumnsMakeTheirComputedColumnsComputeAgain) {
  TColumnList list;
  list.Add(u"__RowID", DataTypeInteger);
  TZDBColumn* a = list.Add(u"A", DataTypeInteger);
  TZDBColumn* b = list.Add(u"B", DataTypeInteger);
  list.AddComputed(u"S", DataTypeInteger, {a, b});
  EXPECT_EQ(list.Columns.GetRowsetRowSize(), 17 + 5 + 5 + 5) << "a computed column takes no room";
  TTestRowValues row(list.Columns);
  row.Compute = [](TZDBRowValues& values, TZDBValue& result) {
    result.SetAsInteger(values.GetItem(1)->GetAsInteger() + values.GetItem(2)->GetAsInteger());
  };
  row.GetItem(1)->SetAsInteger(2);
  row.GetItem(2)->SetAsInteger(3);
  EXPECT_EQ(row.GetItem(3)->GetAsInteger(), 5);
  EXPECT_EQ(row.GetItem(3)->GetAsInteger(), 5);
  EXPECT_EQ(row.Computes, 1) << "evaluated once per change";
  EXPECT_TRUE(row.GetRowValue(3)->GetModified());

  row.GetItem(2)->SetAsInteger(10);
  EXPECT_EQ(row.GetItem(3)->GetAsInteger(), 12);
  EXPECT_EQ(row.Computes, 2);

  // Writes to a computed value are ignored.
  row.GetItem(3)->SetAsInteger(99);
  EXPECT_EQ(row.GetItem(3)->GetAsInteger(), 12);
  row.GetRowValue(3)->Assign(*row.GetItem(1));
  EXPECT_EQ(row.GetItem(3)->GetAsInteger(), 12);
}

// Modified is the last mark, LastModified the one before; a mark reaches a column computed from the
// value and the row, a clearing only the value itself.
TEST(RowValues, MarksKeepTheLastTwoAndOnlyASetReachesTheComputedColumnAndTheRow) {
  struct Case {
    std::vector<bool> Marks;
    bool Modified;
    bool LastModified;
    bool RowModified;
  };
  const Case cases[] = {
      {{true}, true, false, true},          {{true, true}, true, true, true},
      {{true, false}, false, true, true},   {{false}, false, false, false},
      {{false, false}, false, false, false}, {{true, false, false}, false, false, true},
      {{false, true}, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Marks));
    TColumnList list;
    list.Add(u"__RowID", DataTypeInteger);
    TZDBColumn* a = list.Add(u"A", DataTypeInteger);
    list.AddComputed(u"S", DataTypeInteger, {a});
    TTestRowValues row(list.Columns);
    row.SetModified(false);
    row.SetModified(false);
    EXPECT_EQ(row.GetItem(2)->GetAsInteger(), 0);
    const int32_t computes = row.Computes;
    for (const bool mark : c.Marks) row.GetRowValue(1)->SetModified(mark);
    EXPECT_EQ(row.GetRowValue(1)->GetModified(), c.Modified);
    EXPECT_EQ(row.GetRowValue(1)->GetLastModified(), c.LastModified);
    EXPECT_EQ(row.GetModified(), c.RowModified);
    EXPECT_EQ(row.GetRowValue(2)->GetModified(), c.RowModified) << "the computed column is marked by a set only";
    EXPECT_EQ(row.GetItem(2)->GetAsInteger(), 0);
    EXPECT_EQ(row.Computes, computes + (c.RowModified ? 1 : 0)) << "computed again after a set only";
  }
}

// A computed column given a static value has no slot: its offset is the next column's.
TEST(RowValues, ComputedColumnWithoutItsValueReadsNullNotTheNextColumn) {
  TColumnList list;
  list.Add(u"__RowID", DataTypeInteger);
  TZDBColumn* a = list.Add(u"A", DataTypeInteger);
  TZDBColumn* s = list.AddComputed(u"S", DataTypeInteger, {a});
  TZDBColumn* b = list.Add(u"B", DataTypeInteger);
  ASSERT_EQ(s->GetRowOffset(), b->GetRowOffset());
  TTestRowValues row(list.Columns, false);
  row.GetItem(3)->SetAsInteger(42);
  EXPECT_TRUE(row.GetItem(2)->GetNull());
  EXPECT_EQ(row.GetItem(2)->GetAsInteger(), 0);
  row.GetItem(2)->SetAsInteger(7);
  EXPECT_EQ(row.GetItem(3)->GetAsInteger(), 42) << "a write to it must not land in B";
  EXPECT_EQ(row.Computes, 0);
}

TEST(RowValues, StreamFormCarriesTheValuesAndOptionalModifiedFlags) {
  TColumnList list;
  list.Add(u"__RowID", DataTypeInteger);
  TZDBColumn* a = list.Add(u"A", DataTypeSmallInt);
  list.AddComputed(u"S", DataTypeInteger, {});
  (void)a;
  TTestRowValues row(list.Columns);
  row.GetItem(0)->SetAsInteger(1);
  row.GetItem(1)->SetAsSmallInt(2);
  row.GetRowValue(0)->SetModified(false);

  TZDBMemoryStream plain(CharacterSetUnicode);
  row.Save(plain, false);
  EXPECT_EQ(StreamBytes(plain), (Bytes{1, 1, 0, 0, 0, 1, 2, 0}));

  TZDBMemoryStream flagged(CharacterSetUnicode);
  row.Save(flagged, true);
  EXPECT_EQ(StreamBytes(flagged), (Bytes{1, 1, 0, 0, 0, 1, 2, 0, 0, 1, 0})) << "three columns, three flags";

  // Load: the computed column's flag is read and dropped.
  flagged.GetMemory()[10] = 1;
  TTestRowValues copy(list.Columns);
  flagged.SetPosition(0);
  copy.Load(flagged, true);
  EXPECT_EQ(flagged.GetPosition(), 11);
  EXPECT_EQ(copy.GetItem(1)->GetAsSmallInt(), 2);
  EXPECT_FALSE(copy.GetRowValue(0)->GetModified());
  EXPECT_TRUE(copy.GetRowValue(1)->GetModified());
  EXPECT_FALSE(copy.GetRowValue(2)->GetModified());
  EXPECT_EQ(copy.Compare(row, 0, false), 0);

  // A stream cut short is refused and changes nothing.
  for (int64_t cut = 0; cut < flagged.GetSize(); ++cut) {
    TZDBMemoryStream shortStream(CharacterSetUnicode);
    shortStream.Write(flagged.GetMemory(), static_cast<int32_t>(cut));
    shortStream.SetPosition(0);
    TTestRowValues target(list.Columns);
    target.GetItem(1)->SetAsSmallInt(9);
    EXPECT_EQ(Raised([&] { target.Load(shortStream, true); }).first, 1003) << cut;
    EXPECT_EQ(target.GetItem(1)->GetAsSmallInt(), 9) << cut;
  }
}

TEST(RowValues, CompareSkipsHiddenColumnsAndStopsAtTheShorterList) {
  TColumnList list;
  list.Add(u"__RowID", DataTypeInteger)->SetHidden(true);
  list.Add(u"N", DataTypeCharacter, SubTypeVarying, 10);
  list.Add(u"K", DataTypeInteger);
  TTestRowValues left(list.Columns);
  TTestRowValues right(list.Columns);
  left.GetItem(0)->SetAsInteger(2);
  right.GetItem(0)->SetAsInteger(1);
  left.GetItem(1)->SetAsString(u"apple");
  right.GetItem(1)->SetAsString(u"APPLE");
  left.GetItem(2)->SetAsInteger(1);
  right.GetItem(2)->SetAsInteger(5);
  EXPECT_EQ(left.Compare(right, 0, true), -1) << "the hidden row id would say 1";
  EXPECT_NE(left.Compare(right, 0, false), 0);

  auto text = [](StringView Text) {
    auto v = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
    v->SetDataType(DataTypeCharacter);
    v->SetLength(10);
    v->SetAsString(Text);
    return v.release();
  };
  auto number = [](int32_t N) {
    auto v = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
    v->SetDataType(DataTypeInteger);
    v->SetAsInteger(N);
    return v.release();
  };
  TZDBValues two(CharacterSetUnicode);
  two.Add(number(0));
  two.Add(text(u"APP"));
  EXPECT_EQ(left.Compare(two, 3, true), 0) << "two values compare two columns, the last one partially";
  TZDBValues three(CharacterSetUnicode);
  three.Add(number(0));
  three.Add(text(u"APP"));
  three.Add(number(1));
  EXPECT_NE(left.Compare(three, 3, true), 0) << "the partial length is for the last value only";
}

TEST(RowValues, AssignCopiesTheValuesNotTheHeaderAndReadOnlyColumnsRefuse) {
  TColumnList list;
  list.Add(u"__RowID", DataTypeInteger);
  list.Add(u"A", DataTypeCharacter, SubTypeFixed, 2)->SetReadOnly(true);
  TTestRowValues source(list.Columns);
  TTestRowValues target(list.Columns);
  source.GetItem(0)->SetAsInteger(3);
  source.GetItem(1)->SetAsString(u"hi");
  source.Buffer.GetMemory()[0] = 0x55;
  target.Assign(source);
  EXPECT_EQ(target.Bytes(0, 17), Bytes(17, 0));
  EXPECT_EQ(target.Bytes(17, 10), source.Bytes(17, 10));
  EXPECT_FALSE(target.GetModified());

  EXPECT_EQ(Raised([&] { target.GetRowValue(0)->CheckReadOnly(); }).first, 0);
  const auto [code, message] = Raised([&] { target.GetRowValue(1)->CheckReadOnly(); });
  EXPECT_EQ(code, 1011);
  EXPECT_EQ(message, "An error occurred with the column A (The assignment target is read-only)");
}

TEST(RowLocks, FirstRecordWinsAndRecordsAreTakenOrFreed) {
  TZDBRowLocks locks;
  int ownerA = 0;
  int ownerB = 0;
  locks.Add(&ownerA, 5, true);
  locks.Add(&ownerB, 5, false);
  locks.Add(&ownerB, 900000, false);
  locks.Add(&ownerB, 0, false);
  EXPECT_EQ(locks.GetCount(), 2);
  TZDBRowLock* lock = nullptr;
  ASSERT_TRUE(locks.Find(5, lock));
  EXPECT_EQ(lock->GetOwner(), &ownerA);
  EXPECT_TRUE(lock->GetKeepTransaction());
  EXPECT_FALSE(locks.Find(0));

  int32_t row = 0;
  ASSERT_TRUE(locks.FindNext(row, lock));
  EXPECT_EQ(row, 5);
  ASSERT_TRUE(locks.FindNext(row));
  EXPECT_EQ(row, 900000);
  EXPECT_FALSE(locks.FindNext(row));

  TZDBRowLock* taken = nullptr;
  locks.Find(5, taken);
  locks.Delete(5);
  EXPECT_FALSE(locks.Find(5));
  locks.AddRowLock(7, taken);
  EXPECT_TRUE(locks.Find(7, lock));
  EXPECT_EQ(lock, taken);
  locks.Remove(7);
  locks.RemoveAll();
  EXPECT_EQ(locks.GetCount(), 0);
}

// A set that never held a lock answers as an empty one, and its first lock still goes in.
TEST(RowLocks, ASetThatNeverLockedAnswersAsEmpty) {
  TZDBRowLocks locks;
  EXPECT_EQ(locks.GetCount(), 0);
  TZDBRowLock* lock = reinterpret_cast<TZDBRowLock*>(&locks);
  EXPECT_FALSE(locks.Find(3, lock));
  EXPECT_EQ(lock, nullptr);
  int32_t row = -4;
  EXPECT_FALSE(locks.FindNext(row));
  EXPECT_EQ(row, 0);
  row = 12;
  EXPECT_FALSE(locks.FindNext(row, lock));
  EXPECT_EQ(row, 12);
  locks.Delete(3);
  locks.Remove(3);
  locks.RemoveAll();
  int owner = 0;
  locks.AddRowLock(9, new TZDBRowLock(&owner, false));
  row = 0;
  ASSERT_TRUE(locks.FindNext(row, lock));
  EXPECT_EQ(row, 9);
  EXPECT_EQ(lock->GetOwner(), &owner);
}

// Random changes against a plain map of row to record: the set goes between empty, one row and many
// rows all the time (a single row is held apart from the bitmap), and every answer, record and
// ownership must stay as the map says. Records taken with Delete are freed here; the sanitizer
// catches one freed twice or never.
TEST(RowLocks, AgreeWithAMapThroughRandomChanges) {
  std::mt19937 random(20261215);
  TZDBRowLocks locks;
  std::map<int32_t, TZDBRowLock*> model;
  int owners[3] = {};
  const auto anyRow = [&] {
    // Mostly a handful of rows, so that the set keeps emptying; now and then one far away.
    return random() % 8 == 0 ? static_cast<int32_t>(random() % 5000000) : static_cast<int32_t>(random() % 6);
  };
  for (int step = 0; step < 20000; ++step) {
    const int32_t row = anyRow();
    TZDBRowLock* found = nullptr;
    switch (random() % 7) {
      case 0:
      case 1: {
        void* owner = &owners[random() % 3];
        locks.Add(owner, row, step % 2 == 0);
        if (row >= 1 && model.count(row) == 0) {
          // A record given again after its row went says what this Add says, not what it said before.
          ASSERT_TRUE(locks.Find(row, found));
          EXPECT_EQ(found->GetOwner(), owner);
          EXPECT_EQ(found->GetKeepTransaction(), step % 2 == 0);
          model[row] = found;
        }
        break;
      }
      case 2: {
        auto* lock = new TZDBRowLock(&owners[0], true);
        // Now and then the record already stored there, which must stay.
        if (row >= 1 && model.count(row) != 0 && random() % 3 == 0) {
          delete lock;
          lock = model[row];
        }
        locks.AddRowLock(row, lock);
        if (row >= 1) model[row] = lock;
        break;
      }
      case 3:
        if (locks.Find(row, found)) {
          locks.Delete(row);
          delete found;
        }
        model.erase(row);
        break;
      case 4:
        locks.Remove(row);
        model.erase(row);
        break;
      case 5:
        if (random() % 50 == 0) {
          locks.RemoveAll();
          model.clear();
        }
        break;
      default:
        break;
    }
    ASSERT_EQ(locks.GetCount(), static_cast<int32_t>(model.size())) << "step " << step;
    const bool held = locks.Find(row, found);
    const auto it = model.find(row);
    ASSERT_EQ(held, it != model.end()) << "row " << row << " step " << step;
    if (held) {
      EXPECT_EQ(found, it->second);
    }
    if (step % 16 == 0) {
      std::vector<std::pair<int32_t, TZDBRowLock*>> walked;
      for (int32_t next = -3; locks.FindNext(next, found);) walked.emplace_back(next, found);
      const std::vector<std::pair<int32_t, TZDBRowLock*>> expected(model.begin(), model.end());
      ASSERT_EQ(walked, expected) << "step " << step;
      int32_t above = row;
      const bool any = locks.FindNext(above);
      const auto after = model.upper_bound(std::max(row, 0));
      ASSERT_EQ(any, after != model.end());
      EXPECT_EQ(above, any ? after->first : std::max(row, 0));
    }
  }
}

}  // namespace
}  // namespace zdb
