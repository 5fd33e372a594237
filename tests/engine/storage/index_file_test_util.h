/*
 * Builds index layouts and keys for tests and checks the trees that result. A fixture creates an
 * index file from a list of layouts, and the checker then walks the manager's current index from
 * its root down, comparing what it finds with the header's counters and with the chain of leaf
 * links. The check for lost pages makes each index current in turn, runs that walk, and adds the
 * free list to account for every page number. Pages fetched with GetPage are handed back with
 * PutPage once their links and keys have been read.
 */
#pragma once
// Index files for the tests: hand-made key layouts, key values, and a checker that walks a whole tree
// and proves its shape (types, links, separators, order, counters, free list) from the bytes.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/zdbstring_convert.h"
#include "engine/storage/zdbindex_file.h"
#include "engine/storage/zdbindex_file_navigator.h"
#include "table_file_test_util.h"

namespace zdb::indexfiletest {

using tablefiletest::TableFileTest;

// A navigator bounded below by start values, as a cursor's range bounds its index navigator: First goes
// to the first entry at or above them.
class TStartBoundNavigator : public TZDBIndexNavigator {
 public:
  using TZDBIndexNavigator::TZDBIndexNavigator;
  // Not owned; it must outlive its use by the navigator. Null means no lower bound.
  const TZDBKeyValues* Start = nullptr;
  const TZDBKeyValues* GetRangeStartValues() override { return Start; }
  // Returns -1 for an entry below the start and 0 otherwise. With a start of 5, entry 3 gives -1
  // and entry 5 gives 0. There is no upper bound, so it never returns 1.
  int32_t CheckRange(const TZDBValues& Values) override {
    return Start != nullptr && Start->Compare(Values, 0, false) > 0 ? -1 : 0;
  }
};

struct TKeyColumnShape {
  int32_t DataType;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Collation = 0;
  bool Descending = false;
};

inline TZDBIndexLayout MakeLayout(StringView Name, bool Unique, std::initializer_list<TKeyColumnShape> Columns,
                                  int32_t CharacterSet = CharacterSetUnicode, bool Text = false) {
  TZDBIndexLayout layout;
  layout.Name = String(Name);
  layout.TypeName = u"index";
  layout.UniqueKeys = Unique;
  layout.TextIndex = Text;
  // Text takes precedence: a layout asked to be both text and unique gets type 4, though
  // UniqueKeys is still set.
  layout.IndexType = Text ? 4 : (Unique ? 1 : 0);
  layout.CharacterSet = CharacterSet;
  for (const TKeyColumnShape& shape : Columns) {
    TZDBIndexColumnLayout c;
    c.DataType = shape.DataType;
    c.SubType = shape.SubType;
    c.ColumnLength = shape.Length;
    c.ColumnSize = IndexColumnSize(CharacterSet, shape.DataType, shape.SubType, shape.Length);
    c.Collation = shape.Collation;
    c.Descending = shape.Descending;
    layout.Columns.push_back(c);
  }
  // Called last, when all the columns are in the layout.
  layout.Finish();
  return layout;
}

// A free-standing key of the layout: values given as integers or texts, nullopt = NULL.
class TKey {
 public:
  TKey(const TZDBIndexLayout& Layout, int32_t RowID = 0)
      : FValues(std::make_unique<TZDBContainedIndexKeyValues>(Layout, Layout.CharacterSet)) {
    FValues->SetRowID(RowID);
  }
  // The setters return the key itself so that calls can be chained. A chain on a temporary key
  // must be used within the same expression, because the reference dies with it.
  TKey& Int(int32_t Index, int64_t Value) {
    FValues->GetItem(Index)->SetAsLargeInt(Value);
    return *this;
  }
  TKey& Text(int32_t Index, StringView Value) {
    FValues->GetItem(Index)->SetAsString(Value);
    return *this;
  }
  TKey& Null(int32_t Index) {
    FValues->GetItem(Index)->SetNull(true);
    return *this;
  }
  TKey& Count(int32_t N) {
    FValues->SetValueCount(N);
    return *this;
  }
  TZDBContainedIndexKeyValues& operator*() const { return *FValues; }
  TZDBContainedIndexKeyValues* operator->() const { return FValues.get(); }

 private:
  std::unique_ptr<TZDBContainedIndexKeyValues> FValues;
};

// The shape of one index, proven from its pages.
struct TTreeFacts {
  // Number of levels: 0 for an empty index, 1 when the root is itself a leaf.
  int32_t Depth = 0;
  // A root that is not a leaf is listed in Pages but left out of the internal counts, as the
  // header's counters are expected to do.
  int32_t InternalPages = 0;
  int32_t InternalKeys = 0;
  int32_t ExternalPages = 0;
  int32_t ExternalKeys = 0;
  std::vector<int32_t> Pages;
  // Leaf entries in order: (RowID, Number).
  std::vector<std::pair<int32_t, int32_t>> Entries;
};

// Walks the tree of the manager's current index; every failure is a test failure.
inline TTreeFacts CheckTree(TZDBIndexManager& M) {
  TTreeFacts facts;
  const TZDBIndexHeader header = M.CurrentHeader();
  if (header.RootNumber == 0) {
    EXPECT_EQ(header.ExternalKeys, 0);
    EXPECT_EQ(header.ExternalPages, 0);
    return facts;
  }
  const TZDBIndexLayout& layout = M.GetCurrentLayout();
  // Kept outside the walk so that the order is also checked across the border between one leaf and
  // the next.
  TZDBContainedIndexKeyValues previous(layout, layout.CharacterSet);
  bool havePrevious = false;
  int32_t previousLeaf = 0;
  int32_t leafDepth = -1;
  // A std::function, because the lambda has to call itself. It returns void, which the ASSERT
  // macros need; a failed one ends only the current call, and the walk goes on with the next page.
  std::function<void(int32_t, int32_t, TZDBIndexKey*, int32_t)> walk = [&](int32_t Number, int32_t Depth,
                                                                           TZDBIndexKey* Parent, int32_t ParentRowID) {
    facts.Pages.push_back(Number);
    TZDBIndexPage* page = M.GetPage(Number);
    TZDBIndexKey key(layout, layout.CharacterSet);
    key.SetIndexPage(page);
    const uint8_t type = page->GetPageType();
    // The loops below read a key before they call Next, so a page must hold at least one.
    ASSERT_GT(page->GetKeyCount(), 0) << "page " << Number;
    ASSERT_LE(page->GetTotalPageSize(), page->GetPageSize()) << "page " << Number;
    if (Depth == 0) {
      EXPECT_TRUE(type == ptRoot || type == ptRootExternal) << "root " << Number;
    } else {
      EXPECT_TRUE(type == ptInternal || type == ptExternal) << "page " << Number;
    }
    if (Parent != nullptr) {
      // The key that leads to a page must equal the first key on it. If keys may repeat, the key
      // alone does not identify the entry, so the row must agree too.
      EXPECT_EQ(key.Compare(*Parent, 0, false), 0) << "separator of page " << Number;
      if (!layout.UniqueKeys) {
        EXPECT_EQ(key.GetRowID(), ParentRowID) << "separator row of page " << Number;
      }
    }
    if (page->IsLeaf()) {
      if (leafDepth < 0) leafDepth = Depth;
      EXPECT_EQ(Depth, leafDepth) << "leaves at one depth";
      // Leaves are met from left to right, so each must link back to the one visited just before,
      // and the first to 0.
      EXPECT_EQ(page->GetPriorNumber(), previousLeaf) << "prior link of page " << Number;
      previousLeaf = Number;
      ++facts.ExternalPages;
      facts.ExternalKeys += page->GetRowCount();
      int32_t rows = 0;
      do {
        if (havePrevious) {
          const int32_t r = key.Compare(previous, 0, false);
          if (layout.UniqueKeys) {
            EXPECT_GT(r, 0) << "order in page " << Number;
          } else {
            // Equal keys are ordered by RowID: key 7 of row 2 followed by key 7 of row 5 is right,
            // the reverse is not.
            EXPECT_TRUE(r > 0 || (r == 0 && key.GetRowID() > previous.GetRowID())) << "order in page " << Number;
          }
        }
        previous.Assign(key);
        // The RowID is needed as well as the values, to break the tie at the next entry.
        previous.SetRowID(key.GetRowID());
        havePrevious = true;
        facts.Entries.emplace_back(key.GetRowID(), key.GetNumber());
        ++rows;
      } while (key.Next());
      EXPECT_EQ(rows, page->GetRowCount());
      const int32_t next = page->GetNextNumber();
      M.PutPage(page);
      (void)next;
      return;
    }
    EXPECT_EQ(page->GetNextNumber(), 0);
    EXPECT_EQ(page->GetPriorNumber(), 0);
    if (type == ptInternal) {
      ++facts.InternalPages;
      facts.InternalKeys += page->GetRowCount();
    }
    do {
      // The page stays held until all its children are done, since each child is compared with the
      // key passed here.
      walk(key.GetNumber(), Depth + 1, &key, key.GetRowID());
    } while (key.Next());
    M.PutPage(page);
  };
  walk(header.RootNumber, 0, nullptr, 0);
  facts.Depth = leafDepth + 1;
  EXPECT_EQ(header.InternalPages, facts.InternalPages);
  EXPECT_EQ(header.InternalKeys, facts.InternalKeys);
  EXPECT_EQ(header.ExternalPages, facts.ExternalPages);
  EXPECT_EQ(header.ExternalKeys, facts.ExternalKeys);
  // The leaf chain forward gives the same leaves as the walk.
  std::vector<int32_t> chain;
  int32_t first = 0;
  for (int32_t n : facts.Pages) {
    TZDBIndexPage* page = M.GetPage(n);
    if (page->IsLeaf() && page->GetPriorNumber() == 0) first = n;
    M.PutPage(page);
  }
  // The limit ends a chain that loops. It lets in one page more than the tree has, so the count
  // below then fails.
  for (int32_t n = first; n != 0 && chain.size() <= facts.Pages.size();) {
    chain.push_back(n);
    TZDBIndexPage* page = M.GetPage(n);
    n = page->GetNextNumber();
    M.PutPage(page);
  }
  EXPECT_EQ(static_cast<int32_t>(chain.size()), facts.ExternalPages) << "leaf chain";
  EXPECT_EQ(chain.empty() ? 0 : chain.back(), previousLeaf) << "last leaf";
  return facts;
}

// The pages of the free list, in list order.
inline std::vector<int32_t> FreeList(TZDBIndexManager& M) {
  std::vector<int32_t> pages;
  // Stops a looping list in the same way, after one entry more than the file has pages.
  for (int32_t n = M.GetStoredNextFreeNumber(); n != 0 && static_cast<int32_t>(pages.size()) <= M.GetLastNumber();) {
    pages.push_back(n);
    TZDBIndexPage* page = M.GetPage(n);
    // The link is read before the page is given back.
    n = page->GetNextNumber();
    M.PutPage(page);
  }
  return pages;
}

// Every page of the file is in exactly one tree or on the free list.
inline void CheckNoPageLost(TZDBIndexManager& M) {
  // A multiset, so that a page reached twice shows up with a count of 2.
  std::multiset<int32_t> seen;
  // CheckTree works on the current index, so the loop has to switch it; the caller's choice is put
  // back afterwards.
  const int32_t saved = M.GetIndexNumber();
  for (int32_t i = 0; i < M.GetIndexCount(); ++i) {
    M.SetIndexNumber(i);
    for (int32_t n : CheckTree(M).Pages) seen.insert(n);
  }
  M.SetIndexNumber(saved);
  for (int32_t n : FreeList(M)) seen.insert(n);
  EXPECT_EQ(static_cast<int32_t>(seen.size()), M.GetLastNumber());
  // The total alone is not enough: with three pages, seeing 1, 2 and 2 gives the right size
  // although page 3 is lost.
  for (int32_t n = 1; n <= M.GetLastNumber(); ++n) EXPECT_EQ(seen.count(n), 1u) << "page " << n;
}

class IndexFileTest : public TableFileTest {
 protected:
  std::unique_ptr<TZDBIndexManager> NewIndexFile(std::vector<TZDBIndexLayout> Layouts, int32_t PageSize = 4096) {
    auto file = std::make_unique<TZDBIndexManager>(*owner_, std::move(Layouts), PageSize);
    // The owner gets only a plain pointer, while the caller owns the manager and must keep it
    // alive as long as the owner may use it.
    owner_->File = file.get();
    // The exclusive lock is marked as held before the file is created.
    owner_->ExclusiveLocked = true;
    file->CreateAndOpen();
    return file;
  }
};

}  // namespace zdb::indexfiletest
