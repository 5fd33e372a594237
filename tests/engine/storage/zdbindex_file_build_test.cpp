// The bulk build of an index against the same entries inserted one by one into a twin index of the
// same file: the same entries in the same order with the same key bytes, a sound tree, and afterwards
// the same answers to the same inserts and deletes; a unique index given a key twice, and a build
// that finds no room, leave the index empty.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/zdbindex_file_build.h"
#include "index_file_test_util.h"

namespace zdb::indexfiletest {
namespace {

using storagetest::EngineError;

constexpr int32_t Ci = 1033 | (1 << 20);

struct TShape {
  const char* Name;
  TZDBIndexLayout Layout;
  int32_t PageSize;
  int32_t Rows;
  // Entries given to the build in row order (a result made in key order) rather than shuffled.
  bool InRowOrder;
  // Integer values lie in [0, IntDomain), texts are up to MaxText characters of Alphabet; one value in
  // NullEvery is NULL (0: none).
  int32_t IntDomain;
  const char16_t* Alphabet;
  int32_t MaxText;
  int32_t NullEvery;
  // The bytes the build gathers before it builds and inserts the rest.
  size_t MaxBytes = TZDBIndexBuilder::DefaultMaxBytes;
};

std::vector<TShape> Shapes() {
  return {
      {"ascending unique integers over many pages, given in key order",
       MakeLayout(u"A", true, {{DataTypeInteger}}), 256, 900, true, 0, u"", 0, 0},
      {"unique integers, descending", MakeLayout(u"A", true, {{DataTypeInteger, 0, 0, 0, true}}), 256, 700, false,
       1 << 30, u"", 0, 0},
      {"two columns with duplicates and NULLs: binary text with trailing blanks, descending integer",
       MakeLayout(u"A", false, {{DataTypeCharacter, SubTypeVarying, 6}, {DataTypeInteger, 0, 0, 0, true}}), 256, 700,
       false, 5, u"ab ", 3, 15},
      {"text in an English case-insensitive order, equal keys of other bytes",
       MakeLayout(u"A", false, {{DataTypeCharacter, SubTypeVarying, 5, Ci}}), 256, 500, false, 0, u"aAbB", 3, 20},
      {"unique text in an English order, descending",
       MakeLayout(u"A", true, {{DataTypeCharacter, SubTypeVarying, 8, 1033, true}}), 512, 400, false, 0, u"abcdefghij",
       8, 0},
      {"one key whose rows fill many pages", MakeLayout(u"A", false, {{DataTypeSmallInt}}), 128, 800, false, 2, u"", 0,
       0},
      {"fixed text in a code-page engine beside a small integer",
       MakeLayout(u"A", false, {{DataTypeSmallInt}, {DataTypeCharacter, SubTypeFixed, 3}}, CharacterSetAnsi), 256, 600,
       false, 3, u"xy", 2, 9},
      {"big integers and floats, both descending",
       MakeLayout(u"A", false, {{DataTypeBigInt, 0, 0, 0, true}, {DataTypeFloat, 0, 0, 0, true}}), 256, 600, false,
       40, u"", 0, 11},
      {"a single page", MakeLayout(u"A", false, {{DataTypeInteger}}), 4096, 5, false, 3, u"", 0, 0},
      {"duplicates and NULLs gathered a part at a time, the rest inserted, given in row order",
       MakeLayout(u"A", false, {{DataTypeCharacter, SubTypeVarying, 6}, {DataTypeInteger, 0, 0, 0, true}}), 256, 700,
       true, 5, u"ab ", 3, 15, 4096},
      {"unique keys gathered a part at a time, given in row order", MakeLayout(u"A", true, {{DataTypeInteger}}), 256,
       600, true, 1 << 30, u"", 0, 0, 2048},
      {"no entry", MakeLayout(u"A", true, {{DataTypeInteger}}), 256, 0, false, 0, u"", 0, 0},
  };
}

struct TEntry {
  std::shared_ptr<TZDBContainedIndexKeyValues> Values;
  int32_t Number;
};

class TEntries {
 public:
  TEntries(const TShape& Shape, uint32_t Seed) : FShape(Shape), FRandom(Seed) {}

  TEntry Make(int32_t Number) {
    const TZDBIndexLayout& layout = FShape.Layout;
    auto values = std::make_shared<TZDBContainedIndexKeyValues>(layout, layout.CharacterSet);
    for (int32_t i = 0; i < layout.ColumnCount(); ++i) {
      TZDBValue& v = *values->GetItem(i);
      if (FShape.NullEvery > 0 && FRandom() % FShape.NullEvery == 0) {
        v.SetNull(true);
      } else if (layout.Columns[static_cast<size_t>(i)].DataType == DataTypeCharacter) {
        const String alphabet = FShape.Alphabet;
        String text;
        const size_t n = 1 + FRandom() % FShape.MaxText;
        for (size_t k = 0; k < n; ++k) text += alphabet[FRandom() % alphabet.size()];
        v.SetAsString(text);
      } else if (layout.Columns[static_cast<size_t>(i)].DataType == DataTypeFloat) {
        v.SetAsDouble(static_cast<double>(FRandom() % FShape.IntDomain) / 4);
      } else if (FShape.IntDomain == 0) {
        v.SetAsLargeInt(Number);
      } else {
        v.SetAsLargeInt(static_cast<int64_t>(FRandom() % FShape.IntDomain) - FShape.IntDomain / 3);
      }
    }
    // RowIDs rise with the row numbers, as a table gives them: inserts in row order then keep for each
    // key the bytes of its first row, which the build keeps too.
    values->SetRowID(layout.UniqueKeys ? 0 : 1000 + 2 * Number);
    return {values, Number};
  }
  std::mt19937& Random() { return FRandom; }

 private:
  const TShape& FShape;
  std::mt19937 FRandom;
};

class IndexBuildTest : public IndexFileTest {
 protected:
  // A file of two twin indexes: 0 filled by inserts, 1 by the bulk build.
  std::unique_ptr<TZDBIndexManager> NewTwins(const TShape& Shape) {
    owner_->Settings.SetCharacterSet(Shape.Layout.CharacterSet);
    TZDBIndexLayout built = Shape.Layout;
    built.Name = u"B";
    return NewIndexFile({Shape.Layout, built}, Shape.PageSize);
  }

  // Inserts that are refused (a unique key twice) leave nothing: the entries that went in come back.
  std::vector<TEntry> FillTwins(TZDBIndexManager& File, const TShape& Shape, TEntries& Maker) {
    std::vector<TEntry> entries;
    TZDBIndexNavigator inserted(File, 0);
    for (int32_t number = 1; number <= Shape.Rows; ++number) {
      TEntry e = Maker.Make(number);
      try {
        inserted.Insert(*e.Values, e.Number);
      } catch (const EZDBException&) {
        continue;
      }
      entries.push_back(e);
    }
    std::vector<TEntry> given = entries;
    if (!Shape.InRowOrder) std::shuffle(given.begin(), given.end(), Maker.Random());
    TZDBIndexBuilder builder(File, 1, Shape.MaxBytes);
    builder.Reserve(static_cast<int32_t>(given.size()));
    for (const TEntry& e : given) builder.Add(*e.Values, e.Number);
    EXPECT_EQ(builder.GetBuilt(), Shape.MaxBytes < TZDBIndexBuilder::DefaultMaxBytes) << "built before the last entry";
    builder.Build();
    return entries;
  }

  // Both trees are sound, hold the same entries in the same order with equal keys, and the file
  // verifies. SameBytes: the keys' bytes are the same too (as built; changes may later give equal keys
  // of other bytes entries of their own on pages that the two trees divide differently).
  void ExpectTwins(TZDBIndexManager& File, const char* When, bool SameBytes) {
    SCOPED_TRACE(When);
    File.SetIndexNumber(0);
    const TTreeFacts inserted = CheckTree(File);
    File.SetIndexNumber(1);
    const TTreeFacts built = CheckTree(File);
    EXPECT_EQ(built.Entries, inserted.Entries);
    if (SameBytes) {
      EXPECT_LE(built.ExternalPages, inserted.ExternalPages) << "a built tree is no emptier";
    }
    CheckNoPageLost(File);
    const int32_t keySize = File.GetLayout(0).KeySize;
    TZDBIndexNavigator a(File, 0);
    TZDBIndexNavigator b(File, 1);
    bool changes = false;
    bool onA = a.First(changes);
    bool onB = b.First(changes);
    for (int32_t at = 0; onA && onB; ++at, onA = a.Next(changes), onB = b.Next(changes)) {
      ASSERT_EQ(a.GetRowNumber(), b.GetRowNumber()) << "entry " << at;
      ASSERT_EQ(a.GetKey().Compare(b.GetKey(), 0, false), 0) << "entry " << at;
      if (SameBytes) {
        ASSERT_EQ(std::memcmp(a.GetKey().KeyData(), b.GetKey().KeyData(), static_cast<size_t>(keySize)), 0)
            << "key bytes of entry " << at << ": " << ToUtf8(a.GetKey().KeyText(u",")) << " / "
            << ToUtf8(b.GetKey().KeyText(u","));
      }
    }
    EXPECT_EQ(onA, onB);
    bool found = false;
    owner_->Messages.clear();
    File.FlushTableFile(true);
    File.Verify(found, false);
    EXPECT_FALSE(found) << (owner_->Messages.empty() ? std::string() : ToUtf8(owner_->Messages[0]));
  }

  // The same inserts and deletes on both, growing the trees, then shrinking them until they collapse.
  void ChangeTwins(TZDBIndexManager& File, const TShape& Shape, TEntries& Maker, std::vector<TEntry>& Live) {
    TZDBIndexNavigator a(File, 0);
    TZDBIndexNavigator b(File, 1);
    int32_t next = Shape.Rows + 1;
    for (int32_t batch = 0; batch < 6; ++batch) {
      const uint32_t insertShare = batch < 2 ? 70 : 20;
      for (int32_t op = 0; op < 120; ++op) {
        if (Maker.Random()() % 100 < insertShare || Live.empty()) {
          TEntry e = Maker.Make(next++);
          bool refusedA = false;
          bool refusedB = false;
          try {
            a.Insert(*e.Values, e.Number);
          } catch (const EZDBException&) {
            refusedA = true;
          }
          try {
            b.Insert(*e.Values, e.Number);
          } catch (const EZDBException&) {
            refusedB = true;
          }
          ASSERT_EQ(refusedA, refusedB) << "insert of row " << e.Number;
          if (!refusedA) Live.push_back(e);
        } else {
          const size_t at = Maker.Random()() % Live.size();
          a.Delete(*Live[at].Values, Live[at].Number);
          b.Delete(*Live[at].Values, Live[at].Number);
          Live.erase(Live.begin() + static_cast<std::ptrdiff_t>(at));
        }
      }
      ExpectTwins(File, ("after batch " + std::to_string(batch)).c_str(), false);
      if (::testing::Test::HasFailure()) return;
    }
    for (const TEntry& e : Live) {
      a.Delete(*e.Values, e.Number);
      b.Delete(*e.Values, e.Number);
    }
    EXPECT_EQ(File.GetHeader(0).RootNumber, 0);
    EXPECT_EQ(File.GetHeader(1).RootNumber, 0);
    CheckNoPageLost(File);
  }
};

TEST_F(IndexBuildTest, ABuiltIndexHoldsWhatInsertsMakeAndChangesAlike) {
  uint32_t seed = 20261216;
  for (const TShape& shape : Shapes()) {
    SCOPED_TRACE(shape.Name);
    std::unique_ptr<TZDBIndexManager> file = NewTwins(shape);
    TEntries maker(shape, seed++);
    std::vector<TEntry> live = FillTwins(*file, shape, maker);
    ExpectTwins(*file, "built", true);
    if (HasFailure()) return;
    ChangeTwins(*file, shape, maker, live);
    if (HasFailure()) return;
    // The next shape makes its file anew.
    const std::string path = ToUtf8(file->GetFullFileName());
    file->Close();
    file.reset();
    std::filesystem::remove(path);
  }
}

TEST_F(IndexBuildTest, AUniqueKeyGivenTwiceIsTheCorruptErrorAndTakesNoPage) {
  const TZDBIndexLayout layout = MakeLayout(u"PK", true, {{DataTypeInteger}});
  auto file = NewIndexFile({layout}, 256);
  const int32_t pages = file->GetLastNumber();
  TZDBIndexBuilder builder(*file, 0);
  for (const int32_t k : {5, 3, 9, 3, 7}) {
    TKey key(layout);
    key.Int(0, k);
    builder.Add(*key, k);
  }
  const EZDBException e = EngineError([&] { builder.Build(); });
  EXPECT_EQ(e.GetErrorCode(), 601);
  EXPECT_EQ(e.GetErrorMsg(), u"The table Customer is corrupt (The index PK contains duplicate keys)");
  EXPECT_EQ(file->CurrentHeader().RootNumber, 0);
  EXPECT_EQ(file->GetLastNumber(), pages);
  CheckNoPageLost(*file);
}

TEST_F(IndexBuildTest, ABuildThatFindsNoRoomGivesItsPagesBackAndLeavesTheIndexEmpty) {
  const TZDBIndexLayout layout = MakeLayout(u"I", false, {{DataTypeInteger}});
  auto file = NewIndexFile({layout, layout}, 256);
  // Index 0 takes some pages, then the file may grow by a few pages only.
  {
    TZDBIndexNavigator nav(*file, 0);
    for (int32_t k = 1; k <= 100; ++k) {
      TKey key(layout, k);
      key.Int(0, k);
      nav.Insert(*key, k);
    }
  }
  file->FlushTableFile(true);
  files_->MaximumFileSize = file->AvailableHeaderSize() + int64_t{file->GetLastNumber() + 3} * file->BufferSize();
  const auto build = [&] {
    TZDBIndexBuilder builder(*file, 1);
    for (int32_t k = 1; k <= 600; ++k) {
      TKey key(layout, k);
      key.Int(0, k);
      builder.Add(*key, k);
    }
    builder.Build();
    file->FlushTableFile(true);
  };
  EXPECT_THROW(build(), EZDBException);
  file->SetIndexNumber(1);
  EXPECT_EQ(file->CurrentHeader().RootNumber, 0);
  EXPECT_EQ(file->CurrentHeader().ExternalPages, 0);
  EXPECT_EQ(file->CurrentHeader().ExternalKeys, 0);
  CheckNoPageLost(*file);
  // With room, the same build goes through and reuses the pages given back.
  files_->MaximumFileSize = 2000000000;
  build();
  file->SetIndexNumber(1);
  EXPECT_EQ(CheckTree(*file).ExternalKeys, 600);
  CheckNoPageLost(*file);
}

}  // namespace
}  // namespace zdb::indexfiletest
