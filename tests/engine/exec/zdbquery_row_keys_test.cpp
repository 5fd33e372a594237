// The keys of a result's rows held in memory: a key equal to one added is found with that key's tag,
// whether the keys are hashed (columns whose stored forms are equal exactly when the values are) or
// kept in order (a case-insensitive collation); NULL equals NULL and nothing else, trailing blanks
// do not count, one column's text is never taken for part of the next one's, every key is still
// found after the table has grown many times, and keys coming in any order (ascending, descending,
// in ascending stretches that fall back, at random, cycling through those that came) are found as a
// plain map of the keys finds them, also where a key looked for in vain is kept as its look-up left
// it. Stored values of a row, whose slots the keys read straight, give the keys their values give.

#include "engine/exec/zdbquery_row_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <tuple>
#include <variant>
#include <string>
#include <vector>

#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/foundation/zdbvalue_list.h"
#include "tests/engine/client/row_test_objects.h"

namespace zdb {
namespace {

using TText = std::optional<std::string>;

// A row of an integer and two texts; an absent value is NULL.
class TKeyRow {
 public:
  TKeyRow() : FValues(CharacterSetUnicode) {
    auto* number = new TZDBContainedValue(CharacterSetUnicode);
    number->SetDataType(DataTypeInteger);
    FValues.Add(number);
    for (int i = 0; i < 2; ++i) {
      auto* text = new TZDBContainedValue(CharacterSetUnicode);
      text->SetDataType(DataTypeCharacter);
      text->SetSubType(SubTypeVarying);
      text->SetLength(40);
      FValues.Add(text);
    }
  }
  const TZDBValues& Set(std::optional<int32_t> Number, const TText& First, const TText& Second = std::string("x")) {
    if (Number) {
      FValues.GetItem(0)->SetAsInteger(*Number);
    } else {
      FValues.GetItem(0)->SetNull(true);
    }
    const TText* texts[] = {&First, &Second};
    for (int i = 0; i < 2; ++i) {
      if (*texts[i]) {
        FValues.GetItem(i + 1)->SetAsString(FromUtf8(**texts[i]));
      } else {
        FValues.GetItem(i + 1)->SetNull(true);
      }
    }
    return FValues;
  }

 private:
  TZDBValues FValues;
};

std::vector<TZDBResultRowKeys::TColumn> Columns(int32_t TextCollation) {
  return {{0, 0}, {1, TextCollation}, {2, TextCollation}};
}

struct TStep {
  std::optional<int32_t> Number;
  TText First;
  TText Second;
  // The tag AddIfNew gives the key when it is new, or that of the equal key added before.
  int32_t Tag;
};

TEST(ResultRowKeys, EqualKeysAreFoundWithTheTagOfTheFirst) {
  const int32_t caseInsensitive = 1 << CollationCaseInsensitiveBit;
  struct TCase {
    const char* Name;
    int32_t Collation;
    std::vector<TStep> Steps;
  };
  const std::vector<TCase> cases = {
      {"hashed",
       0,
       {
           {1, "ab", "c", 0},
           {1, "ab  ", "c ", 0},  // trailing blanks do not count
           {1, "a", "bc", 1},     // the same units split otherwise between the columns
           {1, "AB", "c", 2},     // the binary collation tells cases apart
           {std::nullopt, "ab", "c", 3},
           {std::nullopt, "ab", "c", 3},  // NULL equals NULL
           {0, "ab", "c", 4},             // and not 0
           {1, std::nullopt, "c", 5},
           {1, "", "c", 6},  // an empty text is not NULL
           {1, " ", "c", 6},
           {std::nullopt, std::nullopt, std::nullopt, 7},
           {std::nullopt, std::nullopt, std::nullopt, 7},
           {-1, "ab", "c", 8},
       }},
      {"in order",
       caseInsensitive,
       {
           {1, "ab", "c", 0},
           {1, "ab  ", "c ", 0},
           {1, "a", "bc", 1},
           {1, "AB", "C", 0},  // equal under the case-insensitive collation
           {std::nullopt, "ab", "c", 2},
           {std::nullopt, "Ab", "c", 2},
           {0, "ab", "c", 3},
           {1, std::nullopt, "c", 4},
           {1, "", "c", 5},
           {std::nullopt, std::nullopt, std::nullopt, 6},
           {std::nullopt, std::nullopt, std::nullopt, 6},
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TKeyRow row;
    // Once through AddIfNew, once through Find and Add as a grouping uses them.
    TZDBResultRowKeys added(Columns(c.Collation), CharacterSetUnicode);
    TZDBResultRowKeys grouped(Columns(c.Collation), CharacterSetUnicode);
    int32_t groups = 0;
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      const TStep& step = c.Steps[i];
      SCOPED_TRACE(i);
      const TZDBValues& values = row.Set(step.Number, step.First, step.Second);
      const int32_t before = added.Find(values);
      EXPECT_EQ(added.AddIfNew(values), before < 0);
      EXPECT_EQ(added.Find(values), step.Tag);
      int32_t found = grouped.Find(values);
      if (found < 0) {
        grouped.Add(values, groups * 10);
        found = groups++ * 10;
      }
      EXPECT_EQ(found, step.Tag * 10);
    }
  }
}

TEST(ResultRowKeys, ManyKeysAreFoundAfterTheTableGrew) {
  TKeyRow row;
  TZDBResultRowKeys keys({{0, 0}, {1, 0}}, CharacterSetUnicode);
  constexpr int32_t count = 50000;
  // Keys that differ in high bits only, and texts that differ in their last unit only.
  auto number = [](int32_t I) { return static_cast<int32_t>(static_cast<uint32_t>(I) << 16); };
  auto text = [](int32_t I) { return std::string(30, 'k') + std::to_string(I % 7); };
  for (int32_t i = 0; i < count; ++i) ASSERT_TRUE(keys.AddIfNew(row.Set(number(i), text(i))));
  for (int32_t i = 0; i < count; ++i) {
    EXPECT_FALSE(keys.AddIfNew(row.Set(number(i), text(i))));
    ASSERT_EQ(keys.Find(row.Set(number(i), text(i))), i);
    // The same number with another text, and a number never added.
    ASSERT_EQ(keys.Find(row.Set(number(i), text(i + 1))), -1);
    ASSERT_EQ(keys.Find(row.Set(number(i) + 1, text(i))), -1);
  }
}

TEST(ResultRowKeys, KeysInAnyOrderAreFoundAsAMapFindsThem) {
  // Each sequence gives the keys to add, in order: a number (even, so that the odd one past it is
  // never a key) and a text; every added key is then looked for again in another order.
  using TKey = std::tuple<std::optional<int32_t>, std::string>;
  auto key = [](int64_t I, int32_t Text) {
    return TKey(static_cast<int32_t>(I * 2), std::string(static_cast<size_t>(Text % 4), 't') + std::to_string(Text));
  };
  uint32_t seed = 12345;
  auto random = [&seed](uint32_t Bound) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int32_t>((seed >> 8) % Bound);
  };
  // More keys than a chunk of the run holds (4,096): a search crosses from one chunk to the next.
  constexpr int32_t count = 10000;
  struct TCase {
    const char* Name;
    std::vector<TKey> Keys;
  };
  std::vector<TCase> cases = {{"ascending through 0", {}},
                              {"descending", {}},
                              {"ascending stretches that fall back", {}},
                              {"at random, repeated", {}},
                              {"text ascending, number descending", {}},
                              {"NULL numbers", {}},
                              {"cycling through the keys in the order they came", {}}};
  for (int32_t i = 0; i < count; ++i) {
    cases[0].Keys.push_back(key(i - count / 2, 0));
    cases[1].Keys.push_back(key(count - i, 0));
    cases[2].Keys.push_back(key(i % 97 + i / 97 * 60, i % 3));
    cases[3].Keys.push_back(key(random(count / 3) - count / 6, random(3)));
    cases[4].Keys.push_back(key(-i, i));
    cases[5].Keys.push_back(i % 5 == 0 ? TKey(std::nullopt, std::to_string(i % 40)) : key(i % 500, 0));
    // A cycle of 300 keys that skips one key now and then.
    cases[6].Keys.push_back(key(i % 300 == 150 && i % 7 == 0 ? 151 : i % 300, i % 300 % 3));
  }
  TKeyRow row;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZDBResultRowKeys added({{0, 0}, {1, 0}}, CharacterSetUnicode);
    TZDBResultRowKeys grouped({{0, 0}, {1, 0}}, CharacterSetUnicode);
    // As grouped, a key found missing kept where its look-up left it (AddLastMissed).
    TZDBResultRowKeys missed({{0, 0}, {1, 0}}, CharacterSetUnicode);
    std::map<TKey, int32_t> model;
    auto set = [&row](const TKey& Key) -> const TZDBValues& { return row.Set(std::get<0>(Key), std::get<1>(Key)); };
    auto absent = [](const TKey& Key) {
      return TKey(std::get<0>(Key) ? std::optional<int32_t>(*std::get<0>(Key) + 1) : std::optional<int32_t>(0),
                  std::get<1>(Key));
    };
    for (size_t i = 0; i < c.Keys.size(); ++i) {
      const TKey& k = c.Keys[i];
      const auto [at, isNew] = model.emplace(k, static_cast<int32_t>(model.size()));
      ASSERT_EQ(added.AddIfNew(set(k)), isNew) << i;
      ASSERT_EQ(added.Find(set(k)), at->second) << i;
      ASSERT_EQ(added.Find(set(absent(k))), -1) << i;
      if (grouped.Find(set(k)) < 0) grouped.Add(set(k), at->second * 10);
      ASSERT_EQ(grouped.Find(set(k)), at->second * 10) << i;
      if (missed.Find(set(k)) < 0 && !missed.AddLastMissed(at->second * 10)) missed.Add(set(k), at->second * 10);
      ASSERT_EQ(missed.Find(set(k)), at->second * 10) << i;
      // The look-up found it: there is no missed key to keep.
      ASSERT_FALSE(missed.AddLastMissed(-1)) << i;
    }
    // Looked for again backwards, then at random.
    for (size_t i = c.Keys.size(); i-- > 0;) {
      ASSERT_EQ(added.Find(set(c.Keys[i])), model.at(c.Keys[i])) << i;
      ASSERT_EQ(grouped.Find(set(absent(c.Keys[i]))), -1) << i;
    }
    for (size_t n = 0; n < c.Keys.size(); ++n) {
      const TKey& k = c.Keys[static_cast<size_t>(random(count))];
      ASSERT_EQ(added.Find(set(k)), model.at(k));
      ASSERT_FALSE(added.AddIfNew(set(k)));
      ASSERT_EQ(grouped.Find(set(k)), model.at(k) * 10);
      ASSERT_EQ(missed.Find(set(k)), model.at(k) * 10);
      ASSERT_EQ(missed.Find(set(absent(k))), -1);
    }
  }
}

// The stored values of a row (whole numbers, dates, varying and fixed text, at odd and even offsets)
// give the keys that values of their content give: keys added from either are found from the other,
// NULLs and trailing blanks included, whichever image the stored values are bound to as they are
// read, through a row's values and through the values themselves.
TEST(ResultRowKeys, StoredValuesGiveTheKeysOfTheirValues) {
  struct TColumnCase {
    int32_t DataType;
    int32_t SubType;
  };
  const std::vector<TColumnCase> keyColumns = {
      {DataTypeInteger, 0}, {DataTypeCharacter, SubTypeVarying}, {DataTypeDate, 0}, {DataTypeCharacter, 0}};
  rowtest::TColumnList list;
  list.Add(u"__RowID", DataTypeInteger);
  // A column of one byte's slot before each key column: the keys' slots lie at odd and even offsets.
  std::vector<int32_t> positions;
  for (size_t k = 0; k < keyColumns.size(); ++k) {
    list.Add(u"B" + FromUtf8(std::to_string(k)), DataTypeBoolean);
    positions.push_back(list.Columns.GetCount());
    list.Add(u"K" + FromUtf8(std::to_string(k)), keyColumns[k].DataType, keyColumns[k].SubType,
             keyColumns[k].DataType == DataTypeCharacter ? 6 : 0);
  }
  // Two row values over buffers of their own; the first is bound to the second's buffer now and then.
  rowtest::TTestRowValues stored(list.Columns);
  rowtest::TTestRowValues other(list.Columns);
  TZDBValues plain(CharacterSetUnicode);
  for (const TColumnCase& column : keyColumns) {
    auto* value = new TZDBContainedValue(CharacterSetUnicode);
    value->SetDataType(column.DataType);
    value->SetSubType(column.SubType);
    if (column.DataType == DataTypeCharacter) value->SetLength(6);
    plain.Add(value);
  }
  std::vector<TZDBResultRowKeys::TColumn> byRow;
  std::vector<TZDBResultRowKeys::TColumn> byPlain;
  for (size_t k = 0; k < keyColumns.size(); ++k) {
    byRow.push_back({positions[k], 0});
    byPlain.push_back({static_cast<int32_t>(k), 0});
  }
  using TCells = std::vector<std::optional<std::variant<int32_t, std::string>>>;
  const std::vector<TCells> rows = {
      {1, "ab", 10, "x"},
      {1, "ab  ", 10, "x  "},  // trailing blanks do not count
      {-1, "ab", 10, "x"},
      {std::nullopt, "ab", 10, "x"},
      {0, "ab", 10, "x"},  // 0 is not NULL
      {1, std::nullopt, std::nullopt, std::nullopt},
      {1, "", 10, ""},  // an empty text is not NULL
      {2147483647, "abcdef", -5, "abcdef"},
      {-2147483647 - 1, "b", 0, "a b"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  auto fill = [&](TZDBValues& Values, const std::vector<int32_t>& At, const TCells& Cells) {
    for (size_t k = 0; k < Cells.size(); ++k) {
      TZDBValue& value = *Values.GetItem(At[k]);
      if (!Cells[k]) {
        value.SetNull(true);
      } else if (const auto* number = std::get_if<int32_t>(&*Cells[k])) {
        if (keyColumns[k].DataType == DataTypeDate)
          value.SetAsDate(*number);
        else
          value.SetAsInteger(*number);
      } else {
        value.SetAsString(FromUtf8(std::get<std::string>(*Cells[k])));
      }
    }
  };
  std::vector<int32_t> plainAt;
  for (size_t k = 0; k < keyColumns.size(); ++k) plainAt.push_back(static_cast<int32_t>(k));
  // One value per key column, as a caller whose items copy stored values passes them.
  std::vector<const TZDBValue*> storedItems;
  for (int32_t p : positions) storedItems.push_back(stored.GetItem(p));
  std::vector<const TZDBValue*> plainItems;
  for (int32_t k : plainAt) plainItems.push_back(plain.GetItem(k));
  // The tag of each row's key: that of the first row with an equal key.
  const std::vector<int32_t> expected = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  for (const bool fromPlain : {true, false}) {
    SCOPED_TRACE(fromPlain ? "added from values, found from stored values" : "added from stored values");
    TZDBResultRowKeys keys(fromPlain ? byPlain : byRow, CharacterSetUnicode);
    const TZDBValues& adding = fromPlain ? static_cast<const TZDBValues&>(plain) : stored;
    const std::vector<const TZDBValue*>& others = fromPlain ? storedItems : plainItems;
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      // Every third row is read through the stored values bound to the other buffer.
      rowtest::TTestRowValues& image = i % 3 == 2 ? other : stored;
      image.Clear();
      fill(image, positions, rows[i]);
      stored.SetBufferStream(&image.Buffer);
      fill(plain, plainAt, rows[i]);
      const int32_t before = keys.Find(adding);
      EXPECT_EQ(keys.FindValues(others.data()), before);
      EXPECT_EQ(keys.AddIfNew(adding), before < 0);
      EXPECT_EQ(keys.Find(adding), expected[i]);
      EXPECT_EQ(keys.FindValues(others.data()), expected[i]);
      EXPECT_FALSE(keys.AddIfNewValues(others.data()));
      stored.SetBufferStream(&stored.Buffer);
    }
  }
}

}  // namespace
}  // namespace zdb
