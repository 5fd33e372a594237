// The index against a model: random insertions (half of them next to an entry already there) and
// deletions, by two navigators, over unique and non-unique keys, several collations and descending
// columns, checked against a std::multimap under the same key comparison.
// After each batch every tree invariant is proven from the pages and every navigation result is compared.
// ZDB_INDEX_MODEL_OPS raises the number of operations per configuration (default 6,000).

#include <cstdlib>
#include <map>
#include <random>

#include "index_file_test_util.h"

namespace zdb::indexfiletest {
namespace {

struct TModelEntry {
  std::shared_ptr<TZDBContainedIndexKeyValues> Values;
  int32_t RowID;
};

struct TModelOrder {
  bool Unique;
  bool operator()(const TModelEntry& A, const TModelEntry& B) const {
    const int32_t r = A.Values->Compare(*B.Values, 0, false);
    if (r != 0) return r < 0;
    return !Unique && A.RowID < B.RowID;
  }
};

struct TConfig {
  const char* Name;
  TZDBIndexLayout Layout;
  int32_t PageSize;
  int32_t IntDomain;
  const char16_t* Alphabet;
  int32_t MaxTextLength;
};

int32_t OpsPerConfig() {
  const char* text = std::getenv("ZDB_INDEX_MODEL_OPS");
  return text != nullptr ? std::max(std::atoi(text), 100) : 6000;
}

class TModelRun {
 public:
  TModelRun(const TConfig& Config, TZDBIndexManager& File, uint32_t Seed)
      : FConfig(Config), FFile(File), FLayout(File.GetLayout(0)), FModel(TModelOrder{FLayout.UniqueKeys}),
        FRandom(Seed) {}

  std::shared_ptr<TZDBContainedIndexKeyValues> RandomValues() {
    auto values = std::make_shared<TZDBContainedIndexKeyValues>(FLayout, FLayout.CharacterSet);
    for (int32_t i = 0; i < FLayout.ColumnCount(); ++i) {
      TZDBValue& v = *values->GetItem(i);
      if (FRandom() % 23 == 0) {
        v.SetNull(true);
      } else if (FLayout.Columns[static_cast<size_t>(i)].DataType == DataTypeCharacter) {
        String text;
        const size_t n = FRandom() % (FConfig.MaxTextLength + 1);
        const String alphabet = FConfig.Alphabet;
        for (size_t k = 0; k < n; ++k) text += alphabet[FRandom() % alphabet.size()];
        v.SetAsString(text);
      } else {
        v.SetAsLargeInt(static_cast<int64_t>(FRandom() % FConfig.IntDomain) - FConfig.IntDomain / 3);
      }
    }
    return values;
  }

  void Insert(TZDBIndexNavigator& Nav) { InsertValues(Nav, RandomValues()); }

  // Values next to an entry of the model (the same, or its last column one step away), as a plain
  // index's values in turn or an UPDATE's new keys in key order come: most go into the leaf the last
  // insert went to.
  void InsertNear(TZDBIndexNavigator& Nav) {
    if (FModel.empty()) return Insert(Nav);
    auto it = std::next(FModel.begin(), static_cast<std::ptrdiff_t>(FRandom() % FModel.size()));
    auto values = std::make_shared<TZDBContainedIndexKeyValues>(FLayout, FLayout.CharacterSet);
    values->Assign(*it->first.Values);
    const int32_t last = FLayout.ColumnCount() - 1;
    TZDBValue& v = *values->GetItem(last);
    const int32_t step = static_cast<int32_t>(FRandom() % 3) - 1;
    if (!v.GetNull() && step != 0) {
      switch (FLayout.Columns[static_cast<size_t>(last)].DataType) {
        case DataTypeSmallInt:
        case DataTypeInteger:
        case DataTypeBigInt: v.SetAsLargeInt(v.GetAsLargeInt() + step); break;
        case DataTypeFloat: v.SetAsDouble(v.GetAsDouble() + 0.25 * step); break;
        default: break;
      }
    }
    InsertValues(Nav, values);
  }

  void InsertValues(TZDBIndexNavigator& Nav, std::shared_ptr<TZDBContainedIndexKeyValues> Values) {
    TModelEntry entry{std::move(Values), ++FNextRowID};
    entry.Values->SetRowID(entry.RowID);
    if (FLayout.UniqueKeys && FModel.count(entry) != 0) {
      const EZDBException e = storagetest::EngineError([&] { Nav.Insert(*entry.Values, entry.RowID); });
      EXPECT_EQ(e.GetErrorCode(), 601);
      EXPECT_NE(e.GetErrorMsg().find(u"contains duplicate keys"), String::npos);
      return;
    }
    Nav.Insert(*entry.Values, entry.RowID);
    FModel.emplace(entry, entry.RowID);
  }

  void Delete(TZDBIndexNavigator& Nav) {
    if (FModel.empty()) return;
    auto it = FModel.begin();
    std::advance(it, FRandom() % FModel.size());
    Nav.Delete(*it->first.Values, it->second);
    FModel.erase(it);
  }

  void CheckNavigation(TZDBIndexNavigator& Nav) {
    std::vector<int32_t> expected;
    for (const auto& [entry, number] : FModel) expected.push_back(number);
    bool changes = false;
    std::vector<int32_t> forward;
    if (Nav.First(changes)) {
      do {
        forward.push_back(Nav.GetRowNumber());
      } while (Nav.Next(changes));
    }
    ASSERT_EQ(forward, expected) << "forward walk";
    EXPECT_TRUE(Nav.GetEoF());
    std::vector<int32_t> backward;
    if (Nav.Last(changes)) {
      do {
        backward.push_back(Nav.GetRowNumber());
      } while (Nav.Prior(changes));
    }
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward, expected) << "backward walk";
    EXPECT_TRUE(Nav.GetBoF());
    if (FModel.empty()) return;
    // Searches: the first entry not below the values (values only), else the last entry with -1.
    for (int32_t k = 0; k < 12; ++k) {
      std::shared_ptr<TZDBContainedIndexKeyValues> values = RandomValues();
      const int32_t count = 1 + static_cast<int32_t>(FRandom() % FLayout.ColumnCount());
      values->SetValueCount(count);
      auto it = std::find_if(FModel.begin(), FModel.end(),
                             [&](const auto& e) { return e.first.Values->Compare(*values, 0, false) >= 0; });
      int32_t expectedRow;
      int32_t expectedResult;
      if (it == FModel.end()) {
        expectedRow = std::prev(FModel.end())->second;
        expectedResult = -1;
      } else {
        expectedRow = it->second;
        expectedResult = it->first.Values->Compare(*values, 0, false) == 0 ? 0 : 1;
      }
      const int32_t r = Nav.Search(*values, 0, false, changes);
      EXPECT_EQ(Nav.GetRowNumber(), expectedRow) << "search " << k;
      EXPECT_EQ(r, expectedResult) << "search " << k;
    }
    // Exact positions of existing entries, and sequence numbers.
    for (int32_t k = 0; k < 6; ++k) {
      const size_t at = FRandom() % FModel.size();
      auto it = std::next(FModel.begin(), static_cast<std::ptrdiff_t>(at));
      const int32_t r = Nav.GotoKey(*it->first.Values, changes);
      EXPECT_EQ(r, 0);
      EXPECT_EQ(Nav.GetRowNumber(), it->second) << "goto key";
      EXPECT_TRUE(Nav.Verify(*it->first.Values, it->second));
      Nav.GotoSequenceNumber(static_cast<int32_t>(at) + 1, changes);
      EXPECT_EQ(Nav.GetRowNumber(), it->second) << "sequence number " << at + 1;
    }
  }

  // The first entry at or above the values, as a navigator bounded below by them goes to it: false
  // (the navigator at its end) when every entry lies below them. A query's cursor goes there right
  // after its filter scanned the index for the same values, and may start in the leaf where that scan
  // ended; Bounded goes there also after the other navigator's changes, with the leaf the last scan
  // before them ended in.
  void CheckBoundedFirst(TStartBoundNavigator& Bounded, const TZDBContainedIndexKeyValues& Values, const char* Step) {
    auto it = std::find_if(FModel.begin(), FModel.end(),
                           [&](const auto& e) { return e.first.Values->Compare(Values, 0, false) >= 0; });
    bool changes = false;
    Bounded.Start = &Values;
    const bool found = Bounded.First(changes);
    Bounded.Start = nullptr;
    EXPECT_FALSE(changes);
    ASSERT_EQ(found, it != FModel.end()) << Step;
    if (found) {
      EXPECT_EQ(Bounded.GetRowNumber(), it->second) << Step;
    } else {
      EXPECT_TRUE(Bounded.GetEoF()) << Step;
    }
  }

  // Scans as a join's probes make them: mostly with rising values (each from the model's entries or
  // between them), then a run in any order (point look-ups of keys far apart, which the navigator stops
  // trying the last scan's leaf for), then rising ones again (which take it up again), by a navigator
  // that lives through every batch of changes made by the other one. Each must visit the model's
  // entries from the first not below the values.
  void CheckScans(TZDBIndexNavigator& Probe, TStartBoundNavigator& Bounded) {
    if (FModel.empty()) return;
    auto fromModel = [&] {
      auto it = std::next(FModel.begin(), static_cast<std::ptrdiff_t>(FRandom() % FModel.size()));
      auto values = std::make_shared<TZDBContainedIndexKeyValues>(FLayout, FLayout.CharacterSet);
      values->Assign(*it->first.Values);
      return values;
    };
    auto rising = [](auto First, auto Last) {
      std::stable_sort(First, Last, [](const auto& A, const auto& B) { return A->Compare(*B, 0, false) < 0; });
    };
    std::vector<std::shared_ptr<TZDBContainedIndexKeyValues>> probes;
    auto add = [&](std::shared_ptr<TZDBContainedIndexKeyValues> Values) {
      Values->SetValueCount(1 + static_cast<int32_t>(FRandom() % FLayout.ColumnCount()));
      probes.push_back(std::move(Values));
    };
    for (int32_t k = 0; k < 10; ++k) add(fromModel());
    for (int32_t k = 0; k < 10; ++k) add(RandomValues());
    rising(probes.begin(), probes.end() - 4);
    for (int32_t k = 0; k < 12; ++k) add(k % 2 == 0 ? fromModel() : RandomValues());
    for (int32_t k = 0; k < 10; ++k) add(fromModel());
    rising(probes.end() - 10, probes.end());
    for (size_t k = 0; k < probes.size(); ++k) {
      const TZDBContainedIndexKeyValues& values = *probes[k];
      auto it = std::find_if(FModel.begin(), FModel.end(),
                             [&](const auto& e) { return e.first.Values->Compare(values, 0, false) >= 0; });
      std::vector<int32_t> expected;
      for (; it != FModel.end() && expected.size() < 5; ++it) expected.push_back(it->second);
      std::vector<int32_t> seen;
      bool changes = false;
      const bool done = Probe.Scan(const_cast<TZDBContainedIndexKeyValues&>(values), changes, [&](TZDBIndexKey& Entry) {
        seen.push_back(Entry.GetNumber());
        return seen.size() < 5;
      });
      EXPECT_TRUE(done);
      EXPECT_FALSE(changes);
      ASSERT_EQ(seen, expected) << "scan " << k;
      CheckBoundedFirst(Bounded, values, "first after a scan");
      FLastScanned = probes[k];
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  void Run(int32_t Ops) {
    TZDBIndexNavigator nav(FFile, 0);
    // Changes the tree under nav now and then: splits and merges of the leaf nav's last insert went to.
    TZDBIndexNavigator other(FFile, 0);
    TZDBIndexNavigator probe(FFile, 0);
    TStartBoundNavigator bounded(FFile, 0);
    const int32_t batch = 150;
    for (int32_t done = 0; done < Ops; done += batch) {
      // Phases: growth, churn, shrinking, so that trees grow deep and collapse again.
      const int32_t phase = (done * 3 / Ops);
      const uint32_t insertShare = phase == 0 ? 80 : (phase == 1 ? 50 : 25);
      for (int32_t i = 0; i < batch; ++i) {
        TZDBIndexNavigator& changer = FRandom() % 6 == 0 ? other : nav;
        if (FRandom() % 100 < insertShare) {
          if (FRandom() % 2 == 0) {
            Insert(changer);
          } else {
            InsertNear(changer);
          }
        } else {
          Delete(changer);
        }
        if (::testing::Test::HasFatalFailure()) return;
      }
      const TTreeFacts facts = CheckTree(FFile);
      ASSERT_EQ(static_cast<size_t>(facts.ExternalKeys), FModel.size());
      MaxDepth = std::max(MaxDepth, facts.Depth);
      MaxEntries = std::max(MaxEntries, facts.ExternalKeys);
      CheckNoPageLost(FFile);
      // Before any scan of this batch, the last scan's leaf has seen the batch's splits and merges:
      // the values that scan looked for, then others.
      for (int32_t k = 0; k < 4; ++k) {
        std::shared_ptr<TZDBContainedIndexKeyValues> values = k == 0 ? FLastScanned : RandomValues();
        if (!values) continue;
        if (k > 0) values->SetValueCount(1 + static_cast<int32_t>(FRandom() % FLayout.ColumnCount()));
        CheckBoundedFirst(bounded, *values, k == 0 ? "first after changes, last scan's values" : "first after changes");
        if (::testing::Test::HasFatalFailure()) return;
      }
      CheckNavigation(nav);
      CheckScans(probe, bounded);
      if (::testing::Test::HasFailure()) return;
    }
    while (!FModel.empty()) Delete(nav);
    EXPECT_EQ(FFile.CurrentHeader().RootNumber, 0);
    CheckNoPageLost(FFile);
    EXPECT_EQ(static_cast<int32_t>(FreeList(FFile).size()), FFile.GetLastNumber());
  }

  int32_t MaxDepth = 0;
  int32_t MaxEntries = 0;

 private:
  const TConfig& FConfig;
  TZDBIndexManager& FFile;
  const TZDBIndexLayout& FLayout;
  std::multimap<TModelEntry, int32_t, TModelOrder> FModel;
  std::mt19937 FRandom;
  int32_t FNextRowID = 0;
  std::shared_ptr<TZDBContainedIndexKeyValues> FLastScanned;
};

class IndexModelTest : public IndexFileTest {};

TEST_F(IndexModelTest, RandomInsertionsAndDeletionsMatchAnOrderedModel) {
  const int32_t ci = 1033 | (1 << 20);
  const TConfig configs[] = {
      {"unique integer", MakeLayout(u"PK", true, {{DataTypeInteger}}), 128, 4000, u"", 0},
      {"integer alone, descending, with duplicates", MakeLayout(u"DI", false, {{DataTypeInteger, 0, 0, 0, true}}), 128,
       3000, u"", 0},
      {"unique integer and text, descending text, case-insensitive",
       MakeLayout(u"U", true,
                  {{DataTypeInteger}, {DataTypeCharacter, SubTypeVarying, 5, ci, true}}),
       256, 40, u"aAbBc", 4},
      {"duplicates: text in English order, descending integer",
       MakeLayout(u"D", false, {{DataTypeCharacter, SubTypeVarying, 6, 1033}, {DataTypeInteger, 0, 0, 0, true}}), 256,
       6, u"abAB\u00e9", 3},
      {"many rows per key: small integer, fixed text, ANSI engine",
       MakeLayout(u"M", false, {{DataTypeSmallInt}, {DataTypeCharacter, SubTypeFixed, 3, 0}}, CharacterSetAnsi), 256, 3,
       u"xy", 2},
      {"big integers and floats, both descending",
       MakeLayout(u"F", false, {{DataTypeBigInt, 0, 0, 0, true}, {DataTypeFloat, 0, 0, 0, true}}), 256, 50, u"", 0},
  };
  uint32_t seed = 20261213;
  for (const TConfig& config : configs) {
    SCOPED_TRACE(config.Name);
    if (config.Layout.CharacterSet == CharacterSetAnsi) owner_->Settings.SetCharacterSet(CharacterSetAnsi);
    std::string path;
    {
      std::unique_ptr<TZDBIndexManager> file = NewIndexFile({config.Layout}, config.PageSize);
      path = ToUtf8(file->GetFullFileName());
      TModelRun run(config, *file, seed++);
      run.Run(OpsPerConfig());
      EXPECT_GE(run.MaxDepth, 3) << "the trees grew deep enough to split and merge internal pages (" << run.MaxEntries << " entries at most)";
      file->Close();
    }
    owner_->Settings.SetCharacterSet(CharacterSetUnicode);
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace zdb::indexfiletest
