// The rows an ordered result holds back come out in the order of its index, rows of equal keys in
// the order they came: NULL first (last when descending), whole numbers and floats by value (zero of
// either sign one key), binary text by code unit with trailing blanks not counting, several columns
// each in its direction. Indexes whose columns the sort cannot compare as the index does get no sort,
// and a row it cannot hold is refused without changing what it holds.

#include "engine/exec/zdbquery_row_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/foundation/zdbvalue_list.h"
#include "tests/engine/client/row_test_objects.h"

namespace zdb {
namespace {

struct TLayoutColumn {
  int32_t DataType;
  bool Descending = false;
  int32_t Collation = 0;
};

TZDBIndexLayout Layout(const std::vector<TLayoutColumn>& Columns, int32_t CharacterSet = CharacterSetUnicode,
                       int32_t Length = 20) {
  TZDBIndexLayout layout;
  layout.Name = u"__OrderBy";
  layout.CharacterSet = CharacterSet;
  for (const TLayoutColumn& c : Columns) {
    TZDBIndexColumnLayout column;
    column.DataType = c.DataType;
    column.SubType = c.DataType == DataTypeCharacter || c.DataType == DataTypeByte ? SubTypeVarying : 0;
    column.ColumnLength = Length;
    column.ColumnSize = IndexColumnSize(CharacterSet, column.DataType, column.SubType, column.ColumnLength);
    column.Collation = c.Collation;
    column.Descending = c.Descending;
    layout.Columns.push_back(column);
  }
  layout.Finish();
  return layout;
}

// One key value: absent is NULL.
using TCell = std::optional<std::variant<int32_t, double, std::string>>;

// The plain comparison: NULL first, numbers by value, text by UTF-16 unit without trailing blanks (or
// the NULs a fixed-length slot is padded with).
int CompareCells(const TCell& A, const TCell& B) {
  if (!A || !B) return A.has_value() == B.has_value() ? 0 : (A ? 1 : -1);
  if (const auto* a = std::get_if<int32_t>(&*A)) {
    const int32_t b = std::get<int32_t>(*B);
    return *a < b ? -1 : (b < *a ? 1 : 0);
  }
  if (const auto* a = std::get_if<double>(&*A)) {
    const double b = std::get<double>(*B);
    return *a < b ? -1 : (b < *a ? 1 : 0);
  }
  auto units = [](const std::string& Text) {
    String u = FromUtf8(Text);
    while (!u.empty() && (u.back() == u' ' || u.back() == 0)) u.pop_back();
    return u;
  };
  const int r = units(std::get<std::string>(*A)).compare(units(std::get<std::string>(*B)));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// The rows' numbers in the order a stable sort on the leading columns gives, each in its direction.
std::vector<uint32_t> ExpectedOrder(const std::vector<std::vector<TCell>>& Rows, const std::vector<bool>& Descending) {
  std::vector<uint32_t> order(Rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t A, uint32_t B) {
    for (size_t k = 0; k < Descending.size(); ++k) {
      const int r = CompareCells(Rows[A][k], Rows[B][k]);
      if (r != 0) return (Descending[k] ? -r : r) < 0;
    }
    return false;
  });
  return order;
}

// Row values of the layout's types, one per key column, in the layout's order.
class TRowValues {
 public:
  explicit TRowValues(const TZDBIndexLayout& Layout, int32_t CharacterSet = CharacterSetUnicode, int32_t Length = 20)
      : FValues(CharacterSet) {
    for (const TZDBIndexColumnLayout& c : Layout.Columns) {
      auto* value = new TZDBContainedValue(CharacterSet);
      value->SetDataType(c.DataType);
      if (c.DataType == DataTypeCharacter) {
        value->SetSubType(SubTypeVarying);
        value->SetLength(Length);
      }
      FValues.Add(value);
    }
  }
  const TZDBValues& Set(const std::vector<TCell>& Cells) {
    for (size_t i = 0; i < Cells.size(); ++i) {
      TZDBValue& value = *FValues.GetItem(static_cast<int32_t>(i));
      const TCell& cell = Cells[i];
      if (!cell) {
        value.SetNull(true);
      } else if (const auto* number = std::get_if<int32_t>(&*cell)) {
        value.SetAsInteger(*number);
      } else if (const auto* real = std::get_if<double>(&*cell)) {
        value.SetAsDouble(*real);
      } else {
        value.SetAsString(FromUtf8(std::get<std::string>(*cell)));
      }
    }
    return FValues;
  }

 private:
  TZDBValues FValues;
};

std::vector<int32_t> Positions(size_t Count) {
  std::vector<int32_t> positions;
  for (size_t i = 0; i < Count; ++i) positions.push_back(static_cast<int32_t>(i));
  return positions;
}

// Each row's image is its number in the order the rows came, which the drained order gives back.
std::vector<uint32_t> Drained(TZDBResultRowSort& Sort) {
  std::vector<uint32_t> order;
  Sort.Drain([&](const uint8_t* Image) {
    uint32_t tag = 0;
    std::memcpy(&tag, Image, sizeof tag);
    order.push_back(tag);
  });
  return order;
}

TEST(ResultRowSort, RowsComeOutInTheIndexOrderWithEqualKeysInTheOrderTheyCame) {
  struct TCase {
    const char* Name;
    std::vector<TLayoutColumn> Columns;
    std::vector<std::vector<TCell>> Rows;
    std::vector<uint32_t> Expected;
  };
  const TCell null = std::nullopt;
  const std::vector<TCase> cases = {
      {"whole numbers, NULL first",
       {{DataTypeInteger}},
       {{3}, {1}, {2}, {1}, {null}, {3}, {-7}, {null}},
       {4, 7, 6, 1, 3, 2, 0, 5}},
      {"descending, NULL last",
       {{DataTypeInteger, true}},
       {{3}, {1}, {2}, {1}, {null}, {3}},
       {0, 5, 2, 1, 3, 4}},
      {"floats, zero of either sign one key",
       {{DataTypeFloat}},
       {{0.0}, {-0.0}, {-1.5}, {0.0}, {2.25}, {-0.0}},
       {2, 0, 1, 3, 5, 4}},
      {"binary text: code units, trailing blanks not counting",
       {{DataTypeCharacter}},
       {{std::string("b")}, {std::string("a ")}, {std::string("a")}, {std::string("A")}, {null}, {std::string("a  ")},
        {std::string("")}, {std::string(" ")}, {std::string("ab")}},
       {4, 6, 7, 3, 1, 2, 5, 8, 0}},
      {"two columns, the second descending",
       {{DataTypeInteger}, {DataTypeCharacter, true}},
       {{1, std::string("x")}, {0, std::string("y")}, {1, std::string("z")}, {1, std::string("x ")}, {0, null},
        {1, std::string("z")}},
       {1, 4, 2, 5, 0, 3}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TZDBIndexLayout layout = Layout(c.Columns);
    TRowValues values(layout);
    values.Set(c.Rows[0]);
    auto sort = TZDBResultRowSort::ForIndex(layout, Positions(c.Columns.size()), values.Set(c.Rows[0]));
    ASSERT_NE(sort, nullptr);
    for (int pass = 0; pass < 2; ++pass) {
      // Draining empties the sort, which then takes rows afresh.
      for (size_t i = 0; i < c.Rows.size(); ++i) {
        const auto tag = static_cast<uint32_t>(i);
        uint8_t image[8] = {};
        std::memcpy(image, &tag, sizeof tag);
        ASSERT_TRUE(sort->Add(values.Set(c.Rows[i]), image, sizeof image));
      }
      EXPECT_EQ(sort->GetCount(), c.Rows.size());
      EXPECT_EQ(Drained(*sort), c.Expected);
      EXPECT_EQ(sort->GetCount(), 0u);
    }
  }
}

// Many rows with few distinct keys: the rows of each key stay in the order they came, across the
// growth of the sort's table of keys.
TEST(ResultRowSort, ManyRowsOfFewKeysKeepTheirOrderWithinEachKey) {
  const TZDBIndexLayout layout = Layout({{DataTypeCharacter}});
  TRowValues values(layout);
  auto sort = TZDBResultRowSort::ForIndex(layout, {0}, values.Set({std::string("k")}));
  ASSERT_NE(sort, nullptr);
  std::vector<std::vector<uint32_t>> byKey(37);
  for (uint32_t i = 0; i < 5000; ++i) {
    const uint32_t key = (i * 7919U) % 37U;
    uint8_t image[4];
    std::memcpy(image, &i, sizeof i);
    ASSERT_TRUE(sort->Add(values.Set({"key" + std::to_string(100 + key)}), image, sizeof image));
    byKey[key].push_back(i);
  }
  std::vector<uint32_t> expected;
  for (const std::vector<uint32_t>& rows : byKey) expected.insert(expected.end(), rows.begin(), rows.end());
  EXPECT_EQ(Drained(*sort), expected);
}

// Many keys, most of them distinct, drawn to share long beginnings (texts alike in their first units,
// numbers of both signs and the extremes, units past 0x7FFF and surrogates, trailing blanks, NULLs):
// the drained order is that of a plain comparison of the keys, column by column, equal keys in the
// order they came.
TEST(ResultRowSort, ManyKeysComeOutAsAPlainComparisonOrdersThem) {
  const TCell null = std::nullopt;
  const std::vector<std::string> texts = {"", " ", "a", "a ", "ab", "abc", "abcd", "abcd ", "abcde", "abcdf", "abcdez",
                                          "abce", "b", "B", "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac" "1", "\xef\xbf\xbd",
                                          "\xf0\x9f\x98\x80x", "\xef\xbd\x81", "zzzz", "zzzzz"};
  const std::vector<int32_t> wholes = {std::numeric_limits<int32_t>::min(), -65536, -2, -1, 0, 1, 2, 65535,
                                       std::numeric_limits<int32_t>::max()};
  const std::vector<double> floats = {-std::numeric_limits<double>::infinity(), -1e300, -2.5, -1e-300, -0.0, 0.0,
                                      1e-300, 0.75, 3.0, 1e300, std::numeric_limits<double>::infinity()};
  struct TCase {
    const char* Name;
    std::vector<TLayoutColumn> Columns;
    std::string Prefix = "";  // of every text
  };
  const std::vector<TCase> cases = {
      {"text", {{DataTypeCharacter}}},
      {"text descending", {{DataTypeCharacter, true}}},
      {"text, all beginning alike", {{DataTypeCharacter}}, "common"},
      {"text descending, alike at first, then whole numbers", {{DataTypeCharacter, true}, {DataTypeInteger}}, "ab"},
      {"whole numbers descending, then text", {{DataTypeInteger, true}, {DataTypeCharacter}}},
      {"floats, then whole numbers descending", {{DataTypeFloat}, {DataTypeInteger, true}}},
      {"floats descending", {{DataTypeFloat, true}}},
      {"text, then floats descending", {{DataTypeCharacter}, {DataTypeFloat, true}}},
  };
  std::mt19937 random(20261216);
  auto pick = [&](size_t Count) { return static_cast<size_t>(random() % Count); };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TZDBIndexLayout layout = Layout(c.Columns);
    std::vector<std::vector<TCell>> rows;
    for (int32_t i = 0; i < 3000; ++i) {
      std::vector<TCell> row;
      for (const TLayoutColumn& column : c.Columns) {
        if (pick(17) == 0) {
          row.push_back(null);
        } else if (column.DataType == DataTypeInteger) {
          row.push_back(pick(2) == 0 ? wholes[pick(wholes.size())] : static_cast<int32_t>(random()));
        } else if (column.DataType == DataTypeFloat) {
          const double drawn = (static_cast<double>(random()) - 2147483648.0) / 7.0;
          row.push_back(pick(2) == 0 ? floats[pick(floats.size())] : drawn);
        } else {
          std::string text = c.Prefix + texts[pick(texts.size())];
          if (pick(2) == 0) text += std::to_string(random() % 1000);
          row.push_back(text.substr(0, 20));
        }
      }
      rows.push_back(row);
    }
    std::vector<bool> descending;
    for (const auto& column : c.Columns) descending.push_back(column.Descending);
    const std::vector<uint32_t> expected = ExpectedOrder(rows, descending);
    TRowValues values(layout);
    auto sort = TZDBResultRowSort::ForIndex(layout, Positions(c.Columns.size()), values.Set(rows[0]));
    ASSERT_NE(sort, nullptr);
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto tag = static_cast<uint32_t>(i);
      uint8_t image[4];
      std::memcpy(image, &tag, sizeof tag);
      ASSERT_TRUE(sort->Add(values.Set(rows[i]), image, sizeof image)) << i;
    }
    EXPECT_EQ(Drained(*sort), expected);
  }
}

// The rows' images and the keys' texts are kept in blocks: images that leave a block's end unused or
// are larger than a block, texts that do not fit what a block has left or are longer than a block, and
// more memory than a sort leaves for the next one all come back whole and in order, sort after sort.
TEST(ResultRowSort, ImagesAndTextsOfEverySizeComeBackWhole) {
  struct TCase {
    const char* Name;
    size_t ImageSize;
    size_t TextLength;
    uint32_t Rows;
  };
  const std::vector<TCase> cases = {
      {"images leaving a block's end unused", 700, 12, 1000},
      {"images larger than a block, more than the sort keeps for the next", 70000, 5, 300},
      {"texts longer than a block", 16, 33000, 9},
      {"texts two of which do not fit a block", 24, 20000, 7},
      {"after all of those, small ones again", 8, 3, 20000},
  };
  const int32_t length = 40000;
  const TZDBIndexLayout layout = Layout({{DataTypeCharacter, true}}, CharacterSetUnicode, length);
  TRowValues values(layout, CharacterSetUnicode, length);
  // Each row's image: its tag, then bytes drawn from the tag; its key a text of the case's length that
  // ends with the tag's digits, descending, so that the rows come out in the reverse of their order.
  auto imageOf = [](uint32_t Tag, size_t Size) {
    std::vector<uint8_t> image(Size);
    std::memcpy(image.data(), &Tag, std::min(sizeof Tag, Size));
    for (size_t i = sizeof Tag; i < Size; ++i) image[i] = static_cast<uint8_t>((Tag * 131U + i * 7U) >> 1);
    return image;
  };
  auto keyOf = [](uint32_t Tag, size_t Length) {
    std::string digits = std::to_string(1000000 + Tag);
    return std::string(Length - std::min(Length, digits.size()), 'k') + digits.substr(digits.size() - std::min(Length, digits.size()));
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto sort = TZDBResultRowSort::ForIndex(layout, {0}, values.Set({std::string("k")}));
    ASSERT_NE(sort, nullptr);
    // A tag's digits tell the rows apart only as far as the text is long: short keys repeat.
    const uint32_t distinct = c.TextLength >= 7 ? c.Rows : 1000;
    for (uint32_t i = 0; i < c.Rows; ++i) {
      const std::vector<uint8_t> image = imageOf(i, c.ImageSize);
      ASSERT_TRUE(sort->Add(values.Set({keyOf(i % distinct, c.TextLength)}), image.data(), image.size())) << i;
    }
    EXPECT_GE(sort->GetBytes(), static_cast<size_t>(c.Rows) * c.ImageSize);
    std::vector<uint32_t> expected;
    for (uint32_t key = distinct; key-- > 0;)
      for (uint32_t i = key; i < c.Rows; i += distinct) expected.push_back(i);
    size_t next = 0;
    size_t wrong = 0;
    sort->Drain([&](const uint8_t* Image) {
      if (next < expected.size() && std::memcmp(Image, imageOf(expected[next], c.ImageSize).data(), c.ImageSize) != 0)
        ++wrong;
      ++next;
    });
    EXPECT_EQ(next, expected.size());
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(ResultRowSort, ColumnsNotComparedAsTheIndexDoesGetNoSortAndOddRowsAreRefused) {
  const int32_t caseInsensitive = 1 << CollationCaseInsensitiveBit;
  struct TCase {
    const char* Name;
    std::vector<TLayoutColumn> Columns;
    int32_t CharacterSet;
  };
  const std::vector<TCase> unsorted = {
      {"case-insensitive text", {{DataTypeInteger}, {DataTypeCharacter, false, caseInsensitive}}, CharacterSetUnicode},
      {"text of a locale", {{DataTypeCharacter, false, 1}}, CharacterSetUnicode},
      {"bytes", {{DataTypeByte}}, CharacterSetUnicode},
      {"ANSI text", {{DataTypeCharacter}}, CharacterSetAnsi},
  };
  for (const TCase& c : unsorted) {
    SCOPED_TRACE(c.Name);
    const TZDBIndexLayout layout = Layout(c.Columns, c.CharacterSet);
    TRowValues values(layout, c.CharacterSet);
    EXPECT_EQ(TZDBResultRowSort::ForIndex(layout, Positions(c.Columns.size()), values.Set({})), nullptr);
  }

  const TZDBIndexLayout layout = Layout({{DataTypeFloat}});
  TRowValues values(layout);
  auto sort = TZDBResultRowSort::ForIndex(layout, {0}, values.Set({1.0}));
  ASSERT_NE(sort, nullptr);
  const uint8_t first[4] = {1, 0, 0, 0};
  const uint8_t second[4] = {2, 0, 0, 0};
  const uint8_t longer[5] = {3, 0, 0, 0, 0};
  ASSERT_TRUE(sort->Add(values.Set({2.0}), first, sizeof first));
  // A NaN equals every number in the index's comparison: no grouping follows it.
  EXPECT_FALSE(sort->Add(values.Set({std::numeric_limits<double>::quiet_NaN()}), second, sizeof second));
  // Every image has the size of the first.
  EXPECT_FALSE(sort->Add(values.Set({0.5}), longer, sizeof longer));
  ASSERT_TRUE(sort->Add(values.Set({1.0}), second, sizeof second));
  EXPECT_EQ(Drained(*sort), (std::vector<uint32_t>{2, 1}));
}

// A sort takes the memory an earlier one on its thread left, never its rows: neither those of a sort
// given up before it drained (a walk stopped by an error), nor those of one still running beside it
// (a sub-query's ordered result made while the outer one holds rows), nor images of another size.
TEST(ResultRowSort, ASortStartsEmptyWhateverTheSortsBeforeItHeld) {
  const TZDBIndexLayout layout = Layout({{DataTypeInteger}});
  TRowValues values(layout);
  auto add = [&](TZDBResultRowSort& Sort, int32_t Key, uint32_t Tag, size_t Size) {
    uint8_t image[8] = {};
    std::memcpy(image, &Tag, sizeof Tag);
    ASSERT_TRUE(Sort.Add(values.Set({Key}), image, Size));
  };
  {
    auto abandoned = TZDBResultRowSort::ForIndex(layout, {0}, values.Set({0}));
    ASSERT_NE(abandoned, nullptr);
    for (uint32_t i = 0; i < 3000; ++i) add(*abandoned, static_cast<int32_t>(i % 50), 100000 + i, 8);
  }
  auto outer = TZDBResultRowSort::ForIndex(layout, {0}, values.Set({0}));
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->GetCount(), 0u);
  add(*outer, 5, 0, 4);
  add(*outer, 1, 1, 4);
  {
    auto inner = TZDBResultRowSort::ForIndex(layout, {0}, values.Set({0}));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->GetCount(), 0u);
    add(*inner, 9, 7, 8);
    add(*inner, 3, 8, 8);
    EXPECT_EQ(Drained(*inner), (std::vector<uint32_t>{8, 7}));
  }
  add(*outer, 3, 2, 4);
  EXPECT_EQ(Drained(*outer), (std::vector<uint32_t>{1, 2, 0}));
  outer.reset();
  auto next = TZDBResultRowSort::ForIndex(layout, {0}, values.Set({0}));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->GetCount(), 0u);
  EXPECT_EQ(next->GetBytes(), 0u);
  add(*next, 2, 4, 8);
  add(*next, 2, 3, 8);
  EXPECT_EQ(Drained(*next), (std::vector<uint32_t>{4, 3}));
}

// Stored row values bound to the image being kept (as an ordered result's work row is): the keys are
// read from the slots of the image kept, its texts where they lie when their units are aligned and
// copied when not; stored values bound elsewhere, or other values, are read as values. Each way gives
// the order of the plain comparison, NULLs and trailing blanks included, rows of equal keys in the
// order they came, and every image back whole.
TEST(ResultRowSort, KeysReadFromTheSlotsOfTheImageKeptOrderAsTheValuesDo) {
  struct TKeyColumn {
    int32_t DataType;
    int32_t SubType = 0;
    bool Descending = false;
  };
  struct TCase {
    const char* Name;
    // Columns before the keys, which move the keys' slots to odd or even offsets.
    std::vector<int32_t> Before;
    std::vector<TKeyColumn> Keys;
    // 0: the values bound to the image added; 1: bound to another buffer holding the same bytes.
    int Binding = 0;
  };
  const std::vector<TCase> cases = {
      {"varying text at an even offset", {}, {{DataTypeCharacter, SubTypeVarying}}},
      {"varying text at an odd offset", {DataTypeSmallInt}, {{DataTypeCharacter, SubTypeVarying}}},
      {"fixed text, descending", {DataTypeBoolean}, {{DataTypeCharacter, 0, true}}},
      {"whole numbers, then text descending", {}, {{DataTypeInteger}, {DataTypeCharacter, SubTypeVarying, true}}},
      {"dates descending, then floats", {DataTypeSmallInt}, {{DataTypeDate, 0, true}, {DataTypeFloat}}},
      {"values bound to another buffer", {}, {{DataTypeCharacter, SubTypeVarying}, {DataTypeInteger}}, 1},
  };
  std::mt19937 random(20261217);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    rowtest::TColumnList list;
    list.Add(u"__RowID", DataTypeInteger);
    for (size_t i = 0; i < c.Before.size(); ++i) list.Add(u"B" + FromUtf8(std::to_string(i)), c.Before[i]);
    std::vector<TLayoutColumn> layoutColumns;
    std::vector<int32_t> positions;
    for (size_t k = 0; k < c.Keys.size(); ++k) {
      const TKeyColumn& key = c.Keys[k];
      positions.push_back(list.Columns.GetCount());
      list.Add(u"K" + FromUtf8(std::to_string(k)), key.DataType, key.SubType, key.DataType == DataTypeCharacter ? 6 : 0);
      layoutColumns.push_back({key.DataType, key.Descending});
    }
    TZDBIndexLayout layout = Layout(layoutColumns, CharacterSetUnicode, 6);
    for (size_t k = 0; k < c.Keys.size(); ++k) layout.Columns[k].SubType = c.Keys[k].SubType;
    rowtest::TTestRowValues row(list.Columns);
    rowtest::TTestRowValues elsewhere(list.Columns);
    const size_t size = static_cast<size_t>(row.Buffer.GetSize());
    // Rows of a few keys each, NULLs and blanks among them; the RowID is the row's tag.
    const std::vector<std::string> texts = {"", "a", "a ", "ab", "b", "B", "abc   ", " ", "zz"};
    std::vector<std::vector<TCell>> rows;
    for (int32_t i = 0; i < 400; ++i) {
      std::vector<TCell> cells;
      for (const TKeyColumn& key : c.Keys) {
        if (random() % 9 == 0) {
          cells.push_back(std::nullopt);
        } else if (key.DataType == DataTypeCharacter) {
          cells.push_back(texts[random() % texts.size()]);
        } else if (key.DataType == DataTypeFloat) {
          cells.push_back(static_cast<double>(static_cast<int32_t>(random() % 7) - 3) / 2);
        } else {
          cells.push_back(static_cast<int32_t>(random() % 11) - 5);
        }
      }
      rows.push_back(cells);
    }
    auto fill = [&](const std::vector<TCell>& Cells, int32_t Tag) {
      row.Clear();
      row.GetItem(0)->SetAsInteger(Tag);
      for (size_t b = 0; b < c.Before.size(); ++b) row.GetItem(static_cast<int32_t>(b + 1))->SetAsInteger(1);
      for (size_t k = 0; k < Cells.size(); ++k) {
        TZDBValue& value = *row.GetItem(positions[k]);
        const TCell& cell = Cells[k];
        if (!cell) {
          value.SetNull(true);
        } else if (const auto* number = std::get_if<int32_t>(&*cell)) {
          if (c.Keys[k].DataType == DataTypeDate) {
            value.SetAsDate(*number + 10);
          } else {
            value.SetAsInteger(*number);
          }
        } else if (const auto* real = std::get_if<double>(&*cell)) {
          value.SetAsDouble(*real);
        } else {
          value.SetAsString(FromUtf8(std::get<std::string>(*cell)));
        }
      }
    };
    fill(rows[0], 0);
    auto sort = TZDBResultRowSort::ForIndex(layout, positions, c.Binding == 0 ? static_cast<TZDBValues&>(row) : elsewhere);
    ASSERT_NE(sort, nullptr);
    std::vector<std::vector<uint8_t>> images;
    for (size_t i = 0; i < rows.size(); ++i) {
      fill(rows[i], static_cast<int32_t>(i));
      images.emplace_back(row.Buffer.GetMemory(), row.Buffer.GetMemory() + size);
      if (c.Binding == 0) {
        ASSERT_TRUE(sort->Add(row, row.Buffer.GetMemory(), size)) << i;
      } else {
        // The values read are those of a copy; the image added is the row's.
        std::memcpy(elsewhere.Buffer.GetMemory(), row.Buffer.GetMemory(), size);
        ASSERT_TRUE(sort->Add(elsewhere, row.Buffer.GetMemory(), size)) << i;
      }
    }
    // Scribbled over after each add: the sort holds copies.
    std::memset(row.Buffer.GetMemory(), 0x5A, size);
    std::vector<bool> descending;
    for (const auto& key : c.Keys) descending.push_back(key.Descending);
    const std::vector<uint32_t> expected = ExpectedOrder(rows, descending);
    std::vector<uint32_t> order;
    size_t wrong = 0;
    sort->Drain([&](const uint8_t* Image) {
      int32_t tag = -1;
      std::memcpy(&tag, Image + RowsetRowHeaderSize + 1, sizeof tag);
      order.push_back(static_cast<uint32_t>(tag));
      if (tag < 0 || static_cast<size_t>(tag) >= images.size() || std::memcmp(Image, images[tag].data(), size) != 0)
        ++wrong;
    });
    EXPECT_EQ(order, expected);
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace
}  // namespace zdb
