// The keys of a result's rows held in memory: a key equal to one added is found with that key's tag,
// whether the keys are hashed (columns whose stored forms are equal exactly when the values are) or
// kept in order (a case-insensitive collation); NULL equals NULL and nothing else, trailing blanks
// do not count, one column's text is never taken for part of the next one's, and every key is still
// found after the table has grown many times.

#include "engine/exec/zdbquery_row_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/foundation/zdbvalue_list.h"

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

}  // namespace
}  // namespace zdb
