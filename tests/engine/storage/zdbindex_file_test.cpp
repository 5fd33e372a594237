// The index file: header and page bytes, keys in place, page splits and merges, tree growth and
// collapse, the free list, errors, the dump, verification, costs and navigation.

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdlib.h>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbconfig_root.h"
#include "index_file_test_util.h"
#include "platform/largeblock.h"

namespace zdb::indexfiletest {
namespace {

using storagetest::EngineError;

TZDBIndexLayout IntLayout(StringView Name = u"PK", bool Unique = true) {
  return MakeLayout(Name, Unique, {{DataTypeInteger}});
}

std::string HexOf(const std::string& Bytes, size_t Offset, size_t Count) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < Count; ++i) {
    const auto b = static_cast<uint8_t>(Bytes[Offset + i]);
    if (i > 0) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Inserts the integer keys with row number = RowID = the key.
void InsertInts(TZDBIndexNavigator& Nav, const TZDBIndexLayout& Layout, std::initializer_list<int32_t> Keys) {
  for (int32_t k : Keys) {
    TKey key(Layout, k);
    key.Int(0, k);
    Nav.Insert(*key, k);
  }
}

void InsertRange(TZDBIndexNavigator& Nav, const TZDBIndexLayout& Layout, int32_t From, int32_t To) {
  for (int32_t k = From; k <= To; ++k) {
    TKey key(Layout, k);
    key.Int(0, k);
    Nav.Insert(*key, k);
  }
}

// Inserts (key, row number) pairs with RowID = row number.
void InsertPairs(TZDBIndexNavigator& Nav, const TZDBIndexLayout& Layout,
                 std::initializer_list<std::pair<int32_t, int32_t>> Pairs) {
  for (const auto& [k, row] : Pairs) {
    TKey key(Layout, row);
    key.Int(0, k);
    Nav.Insert(*key, row);
  }
}

void DeleteInt(TZDBIndexNavigator& Nav, const TZDBIndexLayout& Layout, int32_t K) {
  TKey key(Layout, K);
  key.Int(0, K);
  Nav.Delete(*key, K);
}

uint8_t RootType(TZDBIndexManager& M) {
  TZDBIndexPage* root = M.GetPage(M.CurrentHeader().RootNumber);
  const uint8_t type = root->GetPageType();
  M.PutPage(root);
  return type;
}

// The tree's rows in key order are Wanted and no page is lost; then the file is closed and its bytes
// read (the file removed), for comparing two ways of building the same index.
std::string CheckedFileBytes(TZDBIndexManager& File, const std::vector<int32_t>& Wanted) {
  std::vector<int32_t> walked;
  for (const auto& entry : CheckTree(File).Entries) walked.push_back(entry.second);
  EXPECT_EQ(walked, Wanted);
  CheckNoPageLost(File);
  const std::string path = ToUtf8(File.GetFullFileName());
  File.Close();
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

// ---- bytes ---------------------------------------------------------------------------------------------

TEST_F(IndexFileTest, HeaderRecordsAndPagesHoldTheirBytes) {
  const TZDBIndexLayout pk = IntLayout(u"PK", true);
  const TZDBIndexLayout plain = MakeLayout(u"I", false, {{DataTypeInteger}, {DataTypeCharacter, SubTypeVarying, 3}});
  auto file = NewIndexFile({pk, plain});
  EXPECT_EQ(file->ActualHeaderSize(), 96);
  EXPECT_EQ(file->AvailableHeaderSize(), 8192);
  EXPECT_EQ(plain.KeySize, 14);
  {
    TZDBIndexNavigator nav(*file, 0);
    InsertPairs(nav, pk, {{9, 2}, {5, 1}});
  }
  {
    TZDBIndexNavigator nav(*file, 1);
    TKey a(file->GetLayout(1), 3);
    a.Int(0, 7).Text(1, u"ab");
    nav.Insert(*a, 30);
    TKey b(file->GetLayout(1), 1);
    b.Int(0, 7).Text(1, u"ab");
    nav.Insert(*b, 10);
  }
  const std::string path = ToUtf8(file->GetFullFileName());
  file->Close();
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 8192u + 2 * 4096u);
  // PK: root 1, no internal pages, one leaf, two keys; I: root 2, one leaf, two rows.
  EXPECT_EQ(HexOf(bytes, 54, 20), "01 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00");
  EXPECT_EQ(HexOf(bytes, 74, 20), "02 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00");
  EXPECT_EQ(HexOf(bytes, 8192, 29),
            "00 00 00 00 03 00 00 00 00 02 00 01 05 00 00 00 01 00 00 00 01 09 00 00 00 02 00 00 00");
  // One key (7, 'ab') with two rows in RowID order: (1, 10), (3, 30).
  EXPECT_EQ(HexOf(bytes, 8192 + 4096, 11 + 16 + 16),
            "00 00 00 00 03 00 00 00 00 01 00 "
            "01 07 00 00 00 01 02 00 61 00 62 00 00 00 02 00 "
            "01 00 00 00 0A 00 00 00 03 00 00 00 1E 00 00 00");
}

TEST_F(IndexFileTest, TheTreeSurvivesCloseAndReopen) {
  const TZDBIndexLayout layout = MakeLayout(u"I", false, {{DataTypeCharacter, SubTypeVarying, 8, 1033}});
  auto file = NewIndexFile({layout}, 256);
  {
    TZDBIndexNavigator nav(*file, 0);
    for (int32_t i = 1; i <= 400; ++i) {
      TKey key(layout, i);
      key.Text(0, FromUtf8("k" + std::to_string(i % 37)));
      nav.Insert(*key, i);
    }
  }
  const TTreeFacts before = CheckTree(*file);
  file->Close();
  auto again = std::make_unique<TZDBIndexManager>(*owner_, std::vector<TZDBIndexLayout>{layout}, 256);
  again->Open();
  const TTreeFacts after = CheckTree(*again);
  EXPECT_EQ(after.Entries, before.Entries);
  EXPECT_EQ(after.Depth, before.Depth);
  EXPECT_GE(after.Depth, 3);
  CheckNoPageLost(*again);
}

// Emptying the file leaves every index an empty tree: a new tree grows from page 1 and survives a
// reopen.
TEST_F(IndexFileTest, AnEmptiedFileHoldsEmptyTreesThatGrowAgain) {
  const TZDBIndexLayout a = MakeLayout(u"A", true, {{DataTypeInteger}});
  const TZDBIndexLayout b = MakeLayout(u"B", false, {{DataTypeCharacter, SubTypeVarying, 8, 1033}});
  auto file = NewIndexFile({a, b}, 256);
  auto fill = [&](int32_t From, int32_t To) {
    TZDBIndexNavigator na(*file, 0);
    TZDBIndexNavigator nb(*file, 1);
    for (int32_t i = From; i <= To; ++i) {
      TKey ka(a, i);
      ka.Int(0, i);
      na.Insert(*ka, i);
      TKey kb(b, i);
      kb.Text(0, FromUtf8("k" + std::to_string(i % 37)));
      nb.Insert(*kb, i);
    }
  };
  fill(1, 300);
  file->Empty();
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(file->GetHeader(i).RootNumber, 0);
    EXPECT_EQ(file->GetHeader(i).ExternalKeys, 0);
  }
  fill(1001, 1100);
  file->SetIndexNumber(0);
  EXPECT_EQ(CheckTree(*file).Entries.size(), 100u);
  file->SetIndexNumber(1);
  EXPECT_EQ(CheckTree(*file).Entries.size(), 100u);
  file->FlushTableFile(false);
  file->Close();
  auto again = std::make_unique<TZDBIndexManager>(*owner_, std::vector<TZDBIndexLayout>{a, b}, 256);
  again->Open();
  again->SetIndexNumber(0);
  EXPECT_EQ(CheckTree(*again).Entries.size(), 100u);
  again->SetIndexNumber(1);
  EXPECT_EQ(CheckTree(*again).Entries.size(), 100u);
  CheckNoPageLost(*again);
}

TEST_F(IndexFileTest, KeyValuesReadAndWriteThePageInPlace) {
  const TZDBIndexLayout layout =
      MakeLayout(u"I", false, {{DataTypeCharacter, SubTypeVarying, 10}, {DataTypeInteger}, {DataTypeCharacter, SubTypeFixed, 4}});
  auto file = NewIndexFile({layout});
  std::unique_ptr<TZDBIndexPage> page = file->CreateNewPage();
  TZDBIndexKey cursor(layout, layout.CharacterSet);
  cursor.SetIndexPage(page.get());
  TKey key(layout, 4);
  key.Text(0, u"abcdefghijKLMNOPQRST").Null(1).Text(2, u"xy");
  page->InsertKey(*key, 40, cursor);
  cursor.First();
  // Longer text is cut to the column, never refused; a fixed column is blank-padded.
  EXPECT_EQ(cursor.KeyValue(0).GetAsString(), u"abcdefghij");
  EXPECT_EQ(cursor.KeyValue(0).GetLength(), 10);
  EXPECT_TRUE(cursor.KeyValue(1).GetNull());
  EXPECT_EQ(cursor.KeyData()[layout.Columns[1].KeyOffset], 0) << "NULL is presence byte 0";
  EXPECT_EQ(cursor.KeyValue(2).GetAsString(), u"xy  ");
  EXPECT_EQ(cursor.GetRowID(), 4);
  EXPECT_EQ(cursor.GetNumber(), 40);
  EXPECT_TRUE(cursor.AnyNull(2));
  EXPECT_FALSE(cursor.AllNull(3));
  // The data bytes of a NULL mean nothing: garbage there does not change how it compares.
  std::memset(cursor.KeyData() + layout.Columns[1].KeyOffset + 1, 0x7F, 4);
  TKey probe(layout);
  probe.Text(0, u"abcdefghij").Null(1).Count(2);
  EXPECT_EQ(page->CompareKey(0, *probe, 0, false), 0);
  // Zero values compare -1 with every key: a search ends on the page's last entry.
  TKey second(layout, 5);
  second.Text(0, u"zz").Int(1, 1).Text(2, u"q");
  page->InsertKey(*second, 50, cursor);
  TKey none(layout);
  none.Count(0);
  EXPECT_EQ(page->Search(*none, false, cursor), -1);
  EXPECT_EQ(cursor.GetKeyIndex(), 1);
  // A page type change between types of one header size keeps the entries readable.
  page->SetPageType(ptExternal);
  cursor.First();
  EXPECT_EQ(cursor.KeyValue(0).GetAsString(), u"abcdefghij");
  cursor.Last();
  EXPECT_EQ(cursor.GetNumber(), 50);
}

TEST_F(IndexFileTest, FillLimitsFollowTheKeyAndPageSizes) {
  struct TCase {
    const char* Name;
    bool Unique;
    uint8_t Type;
    int32_t Max;
  } cases[] = {
      {"unique leaf", true, ptExternal, 255},       // (4096 - 11) div 16
      {"unique root", true, ptRoot, 255},           // (4096 - 7) div 16
      {"non-unique leaf", false, ptExternal, 185},  // (4096 - 11) div (14 + 8)
      {"non-unique internal", false, ptInternal, 185},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Integer (5) + Integer (5) + Boolean (2) = KeySize 12.
    const TZDBIndexLayout layout =
        MakeLayout(u"K", c.Unique, {{DataTypeInteger}, {DataTypeInteger}, {DataTypeBoolean}});
    ASSERT_EQ(layout.KeySize, 12);
    auto file = NewIndexFile({layout});
    std::unique_ptr<TZDBIndexPage> page = file->CreateNewPage();
    page->SetPageType(c.Type);
    EXPECT_EQ(page->MaxKeyCount(), c.Max);
    EXPECT_EQ(page->MinKeyCount(), c.Max / 2);
    file->Close();
    std::filesystem::remove(ToUtf8(file->GetFullFileName()));
  }
}

// ---- splits and merges ---------------------------------------------------------------------------------

TEST_F(IndexFileTest, AUniquePageSplitsItsKeysWithTheLargerHalfKept) {
  const TZDBIndexLayout layout = IntLayout();
  auto file = NewIndexFile({layout});
  for (const auto& [count, kept] : std::vector<std::pair<int32_t, int32_t>>{{5, 3}, {4, 2}, {1, 1}}) {
    std::unique_ptr<TZDBIndexPage> page = file->CreateNewPage();
    std::unique_ptr<TZDBIndexPage> other = file->CreateNewPage();
    TZDBIndexKey cursor(layout, layout.CharacterSet);
    cursor.SetIndexPage(page.get());
    for (int32_t k = 1; k <= count; ++k) {
      TKey key(layout);
      key.Int(0, k * 10);
      page->InsertKey(*key, k, cursor);
    }
    page->Split(*other);
    EXPECT_EQ(page->GetKeyCount(), kept) << count;
    EXPECT_EQ(other->GetKeyCount(), count - kept) << count;
    EXPECT_EQ(other->GetTotalPageSize(), 11 + (count - kept) * 9);
    if (other->GetKeyCount() > 0) {
      TZDBIndexKey first(layout, layout.CharacterSet);
      first.SetIndexPage(other.get());
      EXPECT_EQ(first.KeyValue(0).GetAsInteger(), (kept + 1) * 10);
      EXPECT_EQ(first.GetNumber(), kept + 1);
    }
  }
}

// A key renewed where it stands (a separator following the first entry of its child) holds the very
// bytes that deleting the entry and inserting the new key would leave. Where that pair would put the
// key elsewhere, refuse it as a duplicate or add it to a key's rows, the page is left as it was for
// the pair to do the work.
TEST_F(IndexFileTest, AKeyReplacedInPlaceHoldsTheBytesOfADeleteAndAnInsert) {
  struct TCase {
    const char* Name;
    bool Unique;
    int32_t At;
    int32_t Key;
    // The key at At has a second row.
    bool TwoRows;
    bool InPlace;
  };
  // On a page of the keys 10, 20, 30 and 40, RowID = key.
  const TCase cases[] = {
      {"first, below every key", true, 0, 5, false, true},
      {"first, below the next", true, 0, 15, false, true},
      {"inside, between its neighbours", true, 2, 25, false, true},
      {"last, above every key", true, 3, 45, false, true},
      {"equal to the key before", true, 2, 20, false, false},
      {"equal to the key after", true, 1, 30, false, false},
      {"past the key after", true, 1, 35, false, false},
      {"below the key before", true, 2, 15, false, false},
      {"plain, first, below every key", false, 0, 5, false, true},
      {"plain, inside, between its neighbours", false, 2, 25, false, true},
      {"plain, equal to the key after", false, 1, 30, false, false},
      {"plain, a key of two rows", false, 1, 15, true, false},
  };
  const auto bytes = [](const TZDBIndexPage& Page) {
    return std::string(reinterpret_cast<const char*>(Page.Memory()), static_cast<size_t>(Page.GetPageSize()));
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto file = NewIndexFile({IntLayout(u"PK", c.Unique)});
    const TZDBIndexLayout& layout = file->GetCurrentLayout();
    std::unique_ptr<TZDBIndexPage> page = file->CreateNewPage();
    TZDBIndexKey on(layout, layout.CharacterSet);
    on.SetIndexPage(page.get());
    for (int32_t k : {10, 20, 30, 40}) {
      TKey key(layout, k);
      key.Int(0, k);
      page->InsertKey(*key, k, on);
    }
    if (c.TwoRows) {
      const int32_t k = (c.At + 1) * 10;
      TKey key(layout, k + 1);
      key.Int(0, k);
      page->InsertKey(*key, k + 1, on);
    }
    // The new key as a separator renewal brings it: a key on another page of the index.
    std::unique_ptr<TZDBIndexPage> child = file->CreateNewPage();
    TZDBIndexKey first(layout, layout.CharacterSet);
    first.SetIndexPage(child.get());
    TKey key(layout, c.Key);
    key.Int(0, c.Key);
    child->InsertKey(*key, 99, first);

    on.MoveTo(c.At);
    const std::string before = bytes(*page);
    std::unique_ptr<TZDBIndexPage> pair = file->CreateNewPage();
    pair->AssignPage(*page);
    ASSERT_EQ(bytes(*pair), before);
    EXPECT_EQ(page->ReplaceKeyInPlace(on, first), c.InPlace);
    if (!c.InPlace) {
      EXPECT_EQ(bytes(*page), before);
      continue;
    }
    TZDBIndexKey pairKey(layout, layout.CharacterSet);
    pairKey.SetIndexPage(pair.get());
    pairKey.MoveTo(c.At);
    const int32_t number = pairKey.GetNumber();
    pair->DeleteKey(pairKey);
    pair->InsertKey(first, number, pairKey);
    EXPECT_EQ(bytes(*page), bytes(*pair));
    EXPECT_EQ(page->GetTotalPageSize(), pair->GetTotalPageSize());
    EXPECT_EQ(on.GetKeyIndex(), pairKey.GetKeyIndex());
    EXPECT_EQ(on.GetNumber(), number);
    if (!c.Unique) {
      EXPECT_EQ(on.GetRowID(), c.Key);
    }
  }
}

// Whichever entry goes (the first, a middle or the last key; a key's only row, or the first, a middle
// or the last of its rows), the page holds the bytes, counts and row starts of a page that was built
// without that entry.
TEST_F(IndexFileTest, AnEntryDeletedFromAPageLeavesThePageBuiltWithoutIt) {
  // (key, RowID); the row number is 100 + RowID.
  using TEntries = std::vector<std::pair<int32_t, int32_t>>;
  const TEntries unique = {{10, 1}, {20, 2}, {30, 3}, {40, 4}, {50, 5}};
  const TEntries plain = {{10, 1}, {20, 2}, {30, 3}, {30, 6}, {30, 7}, {40, 4}, {50, 5}, {50, 8}};
  const auto bytes = [](const TZDBIndexPage& Page) {
    return std::string(reinterpret_cast<const char*>(Page.Memory()), static_cast<size_t>(Page.GetPageSize()));
  };
  for (const bool isUnique : {true, false}) {
    const TEntries& entries = isUnique ? unique : plain;
    auto file = NewIndexFile({IntLayout(u"PK", isUnique)});
    const TZDBIndexLayout& layout = file->GetCurrentLayout();
    const auto build = [&](const TEntries& Entries) {
      std::unique_ptr<TZDBIndexPage> page = file->CreateNewPage();
      TZDBIndexKey on(layout, layout.CharacterSet);
      on.SetIndexPage(page.get());
      for (const auto& [k, rowID] : Entries) {
        TKey key(layout, rowID);
        key.Int(0, k);
        page->InsertKey(*key, 100 + rowID, on);
      }
      return page;
    };
    for (size_t gone = 0; gone < entries.size(); ++gone) {
      SCOPED_TRACE(std::string(isUnique ? "unique" : "plain") + ", entry " + std::to_string(gone));
      std::unique_ptr<TZDBIndexPage> page = build(entries);
      TEntries kept = entries;
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(gone));
      std::unique_ptr<TZDBIndexPage> expected = build(kept);
      TZDBIndexKey on(layout, layout.CharacterSet);
      on.SetIndexPage(page.get());
      TKey key(layout, entries[gone].second);
      key.Int(0, entries[gone].first);
      ASSERT_EQ(page->SearchKey(*key, on), 0);
      ASSERT_EQ(on.SearchRow(entries[gone].second), 0);
      ASSERT_EQ(on.GetNumber(), 100 + entries[gone].second);
      page->DeleteKey(on);
      EXPECT_EQ(bytes(*page), bytes(*expected));
      EXPECT_EQ(page->GetKeyCount(), expected->GetKeyCount());
      EXPECT_EQ(page->GetRowCount(), expected->GetRowCount());
      EXPECT_EQ(page->GetTotalPageSize(), expected->GetTotalPageSize());
      for (int32_t k = 0; k <= expected->GetKeyCount(); ++k) {
        EXPECT_EQ(page->GetKeyRowCount(k), expected->GetKeyRowCount(k)) << "key " << k;
      }
    }
  }
}

TEST_F(IndexFileTest, APageWhoseOnlyKeyHoldsAllRowsSplitsInsideTheKey) {
  const TZDBIndexLayout layout = IntLayout(u"I", false);
  auto file = NewIndexFile({layout}, 256);
  std::unique_ptr<TZDBIndexPage> page = file->CreateNewPage();
  std::unique_ptr<TZDBIndexPage> other = file->CreateNewPage();
  other->SetPageType(ptExternal);
  TZDBIndexKey cursor(layout, layout.CharacterSet);
  cursor.SetIndexPage(page.get());
  int32_t rows = 0;
  while (!page->Overflowed()) {
    ++rows;
    TKey key(layout, rows);
    key.Int(0, 42);
    page->InsertKey(*key, rows * 10, cursor);
  }
  ASSERT_EQ(page->GetKeyCount(), 1);
  page->Split(*other);
  EXPECT_FALSE(page->Overflowed());
  EXPECT_FALSE(other->Overflowed());
  EXPECT_EQ(page->GetKeyCount(), 1);
  EXPECT_EQ(other->GetKeyCount(), 1);
  EXPECT_EQ(page->GetRowCount() + other->GetRowCount(), rows);
  EXPECT_EQ(page->StoredKeyRowCount(0) + other->StoredKeyRowCount(0), rows);
  EXPECT_EQ(page->GetRowCount(), rows - rows / 2);
  // The rows stay in RowID order across the two pages.
  TZDBIndexKey a(layout, layout.CharacterSet);
  a.SetIndexPage(page.get());
  a.Last();
  TZDBIndexKey b(layout, layout.CharacterSet);
  b.SetIndexPage(other.get());
  EXPECT_EQ(a.GetRowID(), page->GetRowCount());
  EXPECT_EQ(b.GetRowID(), page->GetRowCount() + 1);
  EXPECT_EQ(b.GetNumber(), (page->GetRowCount() + 1) * 10);
  EXPECT_EQ(b.KeyValue(0).GetAsInteger(), 42);
  // Merged back, the key is one again.
  a.IncRowCount(b.GetRowCount());
  other->Merge(*page, 1);
  EXPECT_EQ(page->GetKeyCount(), 1);
  EXPECT_EQ(page->GetRowCount(), rows);
  EXPECT_EQ(page->StoredKeyRowCount(0), rows);
  EXPECT_EQ(other->GetKeyCount(), 0);
}

// ---- the tree ------------------------------------------------------------------------------------------

TEST_F(IndexFileTest, TheFirstInsertionMakesARootLeafAndTheOverflowARootWithTwoLinkedLeaves) {
  const TZDBIndexLayout layout = IntLayout();
  auto file = NewIndexFile({layout}, 128);  // 13 keys a page
  TZDBIndexNavigator nav(*file, 0);
  InsertInts(nav, layout, {1});
  TZDBIndexHeader h = file->CurrentHeader();
  EXPECT_EQ(h.RootNumber, 1);
  EXPECT_EQ(h.ExternalPages, 1);
  EXPECT_EQ(h.ExternalKeys, 1);
  EXPECT_EQ(RootType(*file), ptRootExternal);
  InsertRange(nav, layout, 2, 13);
  EXPECT_EQ(RootType(*file), ptRootExternal);
  InsertRange(nav, layout, 14, 14);
  h = file->CurrentHeader();
  EXPECT_EQ(RootType(*file), ptRoot);
  EXPECT_EQ(h.InternalPages, 0);
  EXPECT_EQ(h.InternalKeys, 0);
  EXPECT_EQ(h.ExternalPages, 2);
  EXPECT_EQ(h.ExternalKeys, 14);
  TZDBIndexPage* root = file->GetPage(h.RootNumber);
  EXPECT_EQ(root->GetKeyCount(), 2);
  TZDBIndexKey key(layout, layout.CharacterSet);
  key.SetIndexPage(root);
  const int32_t left = key.GetNumber();
  EXPECT_EQ(key.KeyValue(0).GetAsInteger(), 1);
  key.Next();
  const int32_t right = key.GetNumber();
  EXPECT_EQ(key.KeyValue(0).GetAsInteger(), 8);
  file->PutPage(root);
  TZDBIndexPage* l = file->GetPage(left);
  TZDBIndexPage* r = file->GetPage(right);
  EXPECT_EQ(l->GetPageType(), ptExternal);
  EXPECT_EQ(l->GetKeyCount(), 7);
  EXPECT_EQ(l->GetNextNumber(), right);
  EXPECT_EQ(l->GetPriorNumber(), 0);
  EXPECT_EQ(r->GetPriorNumber(), left);
  EXPECT_EQ(r->GetNextNumber(), 0);
  file->PutPage(l);
  file->PutPage(r);
  CheckTree(*file);
}

TEST_F(IndexFileTest, AKeySmallerThanEveryKeyRenewsTheSeparatorsUpToTheRoot) {
  const TZDBIndexLayout layout = IntLayout();
  auto file = NewIndexFile({layout}, 128);
  TZDBIndexNavigator nav(*file, 0);
  InsertRange(nav, layout, 100, 400);
  ASSERT_GE(CheckTree(*file).Depth, 3);
  InsertInts(nav, layout, {-5});
  TZDBIndexPage* page = file->GetPage(file->CurrentHeader().RootNumber);
  while (true) {
    TZDBIndexKey key(layout, layout.CharacterSet);
    key.SetIndexPage(page);
    EXPECT_EQ(key.KeyValue(0).GetAsInteger(), -5) << "page " << page->GetNumber();
    const bool leaf = page->IsLeaf();
    const int32_t child = key.GetNumber();
    file->PutPage(page);
    if (leaf) break;
    page = file->GetPage(child);
  }
  CheckTree(*file);
}

// Runs of ascending keys (which each page of the path checks against its last key first) broken by
// keys that belong inside the last leaf, equal its last key, or lie below every key: every key lands
// in its place, and the tree stays sound.
TEST_F(IndexFileTest, AscendingRunsBrokenByOtherKeysKeepEveryKeyInOrder) {
  struct TCase {
    const char* Name;
    bool Unique;
    std::vector<std::pair<int32_t, int32_t>> Pairs;  // (key, row number = RowID)
  };
  std::vector<TCase> cases;
  {
    TCase unique{"unique", true, {}};
    for (int32_t k = 10; k <= 600; k += 2) unique.Pairs.push_back({k, k});
    for (int32_t k : {599, 601, 3, 1000, 597, 1001, 2, 1002}) unique.Pairs.push_back({k, k});
    for (int32_t k = 1003; k <= 1400; ++k) unique.Pairs.push_back({k, k});
    cases.push_back(unique);
  }
  {
    // Non-unique: the same key again after a run goes into that key's rows, not after it.
    TCase repeated{"repeated keys", false, {}};
    int32_t row = 0;
    for (int32_t k = 1; k <= 300; ++k) repeated.Pairs.push_back({k, ++row});
    for (int32_t k : {300, 300, 299, 301, 301, 1}) repeated.Pairs.push_back({k, ++row});
    for (int32_t k = 302; k <= 700; ++k) repeated.Pairs.push_back({k, ++row});
    cases.push_back(repeated);
  }
  // One file holds both indexes, each case its own.
  std::vector<TZDBIndexLayout> layouts;
  for (const TCase& c : cases) layouts.push_back(IntLayout(c.Unique ? u"U" : u"R", c.Unique));
  auto file = NewIndexFile(layouts, 128);
  for (size_t n = 0; n < cases.size(); ++n) {
    const TCase& c = cases[n];
    SCOPED_TRACE(c.Name);
    const TZDBIndexLayout& layout = layouts[n];
    TZDBIndexNavigator nav(*file, static_cast<int32_t>(n));
    for (const auto& [k, row] : c.Pairs) {
      TKey key(layout, row);
      key.Int(0, k);
      nav.Insert(*key, row);
    }
    std::vector<std::pair<int32_t, int32_t>> expected(c.Pairs.begin(), c.Pairs.end());
    std::sort(expected.begin(), expected.end());
    const TTreeFacts facts = CheckTree(*file);
    ASSERT_GE(facts.Depth, 3);
    // The row numbers of the leaf entries in key order, the rows of one key by RowID.
    std::vector<int32_t> walked;
    for (const auto& entry : facts.Entries) walked.push_back(entry.second);
    std::vector<int32_t> wanted;
    for (const auto& entry : expected) wanted.push_back(entry.second);
    EXPECT_EQ(walked, wanted);
  }
}

// Inserts that go on from the last leaf an earlier insert ended, without a descent, build the very
// file that inserts each descending from the root build: the same sequence of changes is applied once
// through navigators that live for all of it and once through a new navigator for each change (which
// always descends), and the pages must match byte for byte, the tree be sound and hold the model's
// entries. The cases break the runs every way a remembered leaf could mislead: keys inside or below
// the last leaf, a key equal to its last one, splits, a second navigator splitting or emptying the
// leaf the first one remembers, and deletions that merge the last leaf into its neighbour and free it.
TEST_F(IndexFileTest, InsertsGoingOnFromTheLastLeafBuildTheSameFileAsDescents) {
  struct TStep {
    bool Insert;
    int32_t Navigator;
    int32_t Key;
    int32_t Row;
  };
  struct TCase {
    const char* Name;
    bool Unique;
    std::vector<TStep> Steps;
  };
  auto ascending = [](std::vector<TStep>& Steps, int32_t Navigator, int32_t From, int32_t To, int32_t RowBase = 0) {
    for (int32_t k = From; k <= To; ++k) Steps.push_back({true, Navigator, k, RowBase + k});
  };
  std::vector<TCase> cases;
  {
    TCase c{"ascending, unique", true, {}};
    ascending(c.Steps, 0, 1, 1500);
    cases.push_back(c);
  }
  {
    // Three rows per key: every third insert continues the last key's rows.
    TCase c{"ascending with repeated keys", false, {}};
    for (int32_t row = 1; row <= 1200; ++row) c.Steps.push_back({true, 0, (row + 2) / 3, row});
    cases.push_back(c);
  }
  {
    // The rows of a repeated key do not come in RowID order: a row below the key's last one goes
    // inside its rows, one above after them.
    TCase c{"repeated keys with rows out of order", false, {}};
    for (int32_t k = 1; k <= 300; ++k)
      for (int32_t row : {3, 1, 4, 2, 6}) c.Steps.push_back({true, 0, k, k * 10 + row});
    cases.push_back(c);
  }
  {
    TCase c{"runs broken by keys inside, below and equal to the last leaf's", false, {}};
    ascending(c.Steps, 0, 10, 400);
    int32_t row = 2000;
    for (int32_t k : {399, 400, 5, 401, 200, 402, 402}) c.Steps.push_back({true, 0, k, ++row});
    ascending(c.Steps, 0, 403, 800);
    cases.push_back(c);
  }
  {
    TCase c{"descending", true, {}};
    for (int32_t k = 600; k >= 1; --k) c.Steps.push_back({true, 0, k, k});
    cases.push_back(c);
  }
  {
    // The second navigator fills the leaf the first one remembers until it splits, then the first
    // goes on.
    TCase c{"another navigator splits the remembered leaf", true, {}};
    ascending(c.Steps, 0, 1, 300);
    for (int32_t k = 301; k <= 340; ++k) c.Steps.push_back({true, 1, k * 2, k * 2});
    for (int32_t k = 341; k <= 700; ++k) c.Steps.push_back({true, 0, k * 2 + 1, k * 2 + 1});
    cases.push_back(c);
  }
  {
    // Deleting the last keys underflows the last leaf, which merges into the one before it and goes
    // to the free list: the pages freed must never take another insert.
    TCase c{"the last leaf merged away and freed", true, {}};
    ascending(c.Steps, 0, 1, 500);
    for (int32_t k = 500; k >= 470; --k) c.Steps.push_back({false, 0, k, k});
    ascending(c.Steps, 0, 501, 560);
    for (int32_t k = 560; k >= 380; --k)
      if (k < 470 || k > 500) c.Steps.push_back({false, 1, k, k});
    ascending(c.Steps, 0, 561, 900);
    cases.push_back(c);
  }
  auto apply = [](TZDBIndexNavigator& Nav, const TZDBIndexLayout& Layout, const TStep& Step) {
    TKey key(Layout, Step.Row);
    key.Int(0, Step.Key);
    if (Step.Insert) {
      Nav.Insert(*key, Step.Row);
    } else {
      Nav.Delete(*key, Step.Row);
    }
  };
  owner_->MaxBufferSize = 4000 * 128;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TZDBIndexLayout layout = IntLayout(u"I", c.Unique);
    std::map<std::pair<int32_t, int32_t>, int32_t> model;
    for (const TStep& step : c.Steps) {
      if (step.Insert) {
        model[{step.Key, step.Row}] = step.Row;
      } else {
        model.erase({step.Key, step.Row});
      }
    }
    std::vector<int32_t> wanted;
    for (const auto& entry : model) wanted.push_back(entry.second);
    auto build = [&](bool Lasting, int64_t& Hits) {
      auto file = NewIndexFile({layout}, 128);
      const int64_t hitsBefore = file->GetHits();
      if (Lasting) {
        TZDBIndexNavigator first(*file, 0);
        TZDBIndexNavigator second(*file, 0);
        for (const TStep& step : c.Steps) apply(step.Navigator == 0 ? first : second, layout, step);
      } else {
        for (const TStep& step : c.Steps) {
          TZDBIndexNavigator nav(*file, 0);
          apply(nav, layout, step);
        }
      }
      Hits = file->GetHits() - hitsBefore;
      EXPECT_GE(CheckTree(*file).Depth, 3);
      return CheckedFileBytes(*file, wanted);
    };
    int64_t lastingHits = 0;
    int64_t descendingHits = 0;
    const std::string lasting = build(true, lastingHits);
    const std::string descending = build(false, descendingHits);
    ASSERT_EQ(lasting.size(), descending.size());
    EXPECT_TRUE(lasting == descending) << "the files differ";
    if (std::string(c.Name) == "ascending, unique") {
      // One page for most inserts instead of the whole path of a tree at least three deep (a page of
      // 128 bytes holds a dozen keys: every few inserts split the leaf and descend again).
      EXPECT_LT(lastingHits * 3, descendingHits * 2) << lastingHits << " pages against " << descendingHits;
    }
    if (std::string(c.Name) == "ascending with repeated keys") {
      // A row of the last key goes on from the last leaf as a new key does (a leaf holds a few
      // entries only: the splits keep the gain smaller).
      EXPECT_LT(lastingHits * 4, descendingHits * 3) << lastingHits << " pages against " << descendingHits;
    }
  }
}

// A navigator takes the path of its last delete again when the next key lies in the same leaf; a
// navigator made for each change descends from the root every time. Both must leave the same file,
// byte for byte: deletes from the front of leaves (the separators renewed up to the root), from the
// end and the middle, leaves emptied and merged, duplicate keys, a descending index, and another
// navigator changing the tree between two deletes of the first.
TEST_F(IndexFileTest, DeletesGoingOnAlongTheLastPathBuildTheSameFileAsDescents) {
  struct TStep {
    bool Insert;
    int32_t Navigator;
    int32_t Key;
    int32_t Row;
  };
  struct TCase {
    std::string Name;
    bool Unique;
    bool Descending;
    std::vector<TStep> Steps;
  };
  auto fill = [](std::vector<TStep>& Steps, int32_t From, int32_t To, int32_t RowsPerKey = 1) {
    for (int32_t k = From; k <= To; ++k)
      for (int32_t r = 0; r < RowsPerKey; ++r) Steps.push_back({true, 1, k, k * 10 + r});
  };
  auto erase = [](std::vector<TStep>& Steps, int32_t Navigator, int32_t From, int32_t To, int32_t Step = 1,
                  int32_t RowsPerKey = 1) {
    for (int32_t k = From; Step > 0 ? k <= To : k >= To; k += Step)
      for (int32_t r = 0; r < RowsPerKey; ++r) Steps.push_back({false, Navigator, k, k * 10 + r});
  };
  std::vector<TCase> cases;
  for (const bool unique : {true, false}) {
    for (const bool descending : {false, true}) {
      const int32_t rows = unique ? 1 : 3;
      const std::string suffix = std::string(unique ? ", unique" : ", three rows per key") +
                                 (descending ? ", descending index" : "");
      {
        TCase c{"every key from the first" + suffix, unique, descending, {}};
        fill(c.Steps, 1, 400, rows);
        erase(c.Steps, 0, 1, 400, 1, rows);
        cases.push_back(c);
      }
      {
        TCase c{"every key from the last" + suffix, unique, descending, {}};
        fill(c.Steps, 1, 400, rows);
        erase(c.Steps, 0, 400, 1, -1, rows);
        cases.push_back(c);
      }
      {
        TCase c{"runs in the middle, jumps between leaves" + suffix, unique, descending, {}};
        fill(c.Steps, 1, 400, rows);
        erase(c.Steps, 0, 101, 300, 2, rows);
        erase(c.Steps, 0, 50, 350, 3, rows);
        erase(c.Steps, 0, 380, 20, -7, rows);
        cases.push_back(c);
      }
    }
  }
  {
    // A key's rows deleted out of RowID order, the last row of each key taking the key with it.
    TCase c{"a key's rows out of order", false, false, {}};
    fill(c.Steps, 1, 200, 5);
    for (int32_t k = 1; k <= 200; ++k)
      for (int32_t r : {3, 0, 4, 1, 2}) c.Steps.push_back({false, 0, k, k * 10 + r});
    cases.push_back(c);
  }
  {
    // Between two deletes of the first navigator the second one splits its leaf, merges it away,
    // empties the index and fills it again.
    TCase c{"another navigator changes the tree in between", true, false, {}};
    fill(c.Steps, 1, 300);
    erase(c.Steps, 0, 1, 40);
    for (int32_t k = 1; k <= 40; ++k) c.Steps.push_back({true, 1, k, k * 10});
    erase(c.Steps, 0, 41, 60);
    erase(c.Steps, 1, 61, 120);
    erase(c.Steps, 0, 121, 150);
    erase(c.Steps, 1, 1, 40);
    erase(c.Steps, 0, 151, 200);
    erase(c.Steps, 1, 201, 300);
    fill(c.Steps, 500, 700);
    erase(c.Steps, 0, 500, 700, 1);
    cases.push_back(c);
  }
  {
    // Inserts through the deleting navigator: the leaf it remembers splits under it.
    TCase c{"inserts between deletes of the same navigator", false, false, {}};
    fill(c.Steps, 1, 300, 2);
    for (int32_t k = 1; k <= 150; ++k) {
      c.Steps.push_back({false, 0, k, k * 10});
      c.Steps.push_back({true, 0, k + 1, k * 10 + 5});
      c.Steps.push_back({false, 0, k, k * 10 + 1});
    }
    cases.push_back(c);
  }
  // Runs that overlap delete only what is still there.
  for (TCase& c : cases) {
    std::set<std::pair<int32_t, int32_t>> present;
    std::vector<TStep> kept;
    for (const TStep& step : c.Steps) {
      if (step.Insert ? present.insert({step.Key, step.Row}).second : present.erase({step.Key, step.Row}) == 1)
        kept.push_back(step);
    }
    c.Steps = std::move(kept);
  }
  owner_->MaxBufferSize = 4000 * 128;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TZDBIndexLayout layout = MakeLayout(u"I", c.Unique, {{DataTypeInteger, 0, 0, 0, c.Descending}});
    std::map<std::pair<int32_t, int32_t>, int32_t> model;
    for (const TStep& step : c.Steps) {
      if (step.Insert) {
        model[{c.Descending ? -step.Key : step.Key, step.Row}] = step.Row;
      } else {
        model.erase({c.Descending ? -step.Key : step.Key, step.Row});
      }
    }
    std::vector<int32_t> wanted;
    for (const auto& entry : model) wanted.push_back(entry.second);
    auto build = [&](bool Lasting) {
      auto file = NewIndexFile({layout}, 128);
      TZDBIndexNavigator first(*file, 0);
      TZDBIndexNavigator second(*file, 0);
      int32_t deepest = 0;
      for (const TStep& step : c.Steps) {
        std::optional<TZDBIndexNavigator> own;
        // The tree is at its deepest before the first delete.
        if (!step.Insert && deepest == 0) deepest = CheckTree(*file).Depth;
        TZDBIndexNavigator& nav = !Lasting ? own.emplace(*file, 0) : step.Navigator == 0 ? first : second;
        TKey key(layout, step.Row);
        key.Int(0, step.Key);
        if (step.Insert) {
          nav.Insert(*key, step.Row);
        } else {
          nav.Delete(*key, step.Row);
        }
      }
      EXPECT_GE(deepest, 3);
      return CheckedFileBytes(*file, wanted);
    };
    const std::string lasting = build(true);
    const std::string descending = build(false);
    ASSERT_EQ(lasting.size(), descending.size());
    EXPECT_TRUE(lasting == descending) << "the files differ";
  }
}

// A key missing from the leaf the last delete's path leads to is looked for from the root, and a key
// missing from the index is still the corrupt error.
TEST_F(IndexFileTest, AKeyOutsideTheLastDeletesLeafIsFoundOrMissing) {
  for (const bool unique : {true, false}) {
    SCOPED_TRACE(unique ? "unique" : "plain");
    const TZDBIndexLayout layout = IntLayout(u"I", unique);
    auto file = NewIndexFile({layout}, 128);
    TZDBIndexNavigator nav(*file, 0);
    for (int32_t k = 1; k <= 200; ++k) {
      TKey key(layout, k);
      key.Int(0, k);
      nav.Insert(*key, k);
    }
    auto remove = [&](int32_t Key, int32_t Row) {
      TKey key(layout, Row);
      key.Int(0, Key);
      nav.Delete(*key, Row);
    };
    remove(100, 100);
    // In another leaf, then back in the first one's neighbourhood.
    remove(7, 7);
    remove(101, 101);
    remove(190, 190);
    for (const auto& [key, row] : std::vector<std::pair<int32_t, int32_t>>{{102, 999}, {100, 100}, {500, 500}}) {
      if (unique && row != key) continue;
      const EZDBException e = EngineError([&] { remove(key, row); });
      EXPECT_EQ(e.GetErrorCode(), 601);
      EXPECT_EQ(e.GetErrorMsg(), u"The table Customer is corrupt (The index I is missing a required key)");
    }
    remove(102, 102);
    const TTreeFacts facts = CheckTree(*file);
    EXPECT_EQ(static_cast<int32_t>(facts.Entries.size()), 195);
    CheckNoPageLost(*file);
    const std::string path = ToUtf8(file->GetFullFileName());
    file->Close();
    std::filesystem::remove(path);
  }
}

// The navigator's inserts write a key from the values its search took apart; a key written straight
// from the values (an insert into a page with nothing taken apart) is the reference, byte for byte:
// every fixed-width type with values of both signs and NULLs, a descending column, a text column
// between them, and columns past those a search takes apart. The first column orders the keys, so
// that ascending runs go on from the last leaf and the other inserts descend from the root.
TEST_F(IndexFileTest, KeysWrittenFromTheValuesASearchTookApartHoldTheValuesBytes) {
  const TZDBIndexLayout layout = MakeLayout(u"I", false,
                                            {{DataTypeInteger},
                                             {DataTypeBoolean},
                                             {DataTypeSmallInt, 0, 0, 0, true},
                                             {DataTypeBigInt},
                                             {DataTypeFloat},
                                             {DataTypeDecimal},
                                             {DataTypeCharacter, SubTypeVarying, 6},
                                             {DataTypeDate},
                                             {DataTypeTime},
                                             {DataTypeTimestamp},
                                             {DataTypeYearMonthInterval},
                                             {DataTypeDayTimeInterval}});
  ASSERT_GT(static_cast<int32_t>(layout.Columns.size()), TZDBIndexPage::TPreparedValues::MaxColumns);
  auto keyOf = [&](int32_t K) {
    TKey key(layout, K);
    TZDBValues& v = *key;
    const bool odd = K % 2 != 0;
    v.GetItem(0)->SetAsInteger(K);
    if (K % 3 == 0) v.GetItem(1)->SetNull(true); else v.GetItem(1)->SetAsBoolean(odd);
    if (K % 5 == 0) v.GetItem(2)->SetNull(true); else v.GetItem(2)->SetAsSmallInt(static_cast<int16_t>(-7 * K));
    v.GetItem(3)->SetAsLargeInt((odd ? -1 : 1) * int64_t{K} * 10000000000LL);
    if (K % 7 == 0) v.GetItem(4)->SetNull(true); else v.GetItem(4)->SetAsDouble(K * 0.37 - 20.5);
    v.GetItem(5)->SetAsCurrency(Currency::FromRaw(int64_t{K} * 12345 - 99999));
    v.GetItem(6)->SetAsString(FromUtf8(std::to_string(K % 40)));
    v.GetItem(7)->SetAsDate(730000 + K);
    if (K % 4 == 0) v.GetItem(8)->SetNull(true); else v.GetItem(8)->SetAsTime(K * 1000);
    v.GetItem(9)->SetAsTimeStamp(int64_t{730000 + K} * 86400000 + K);
    v.GetItem(10)->SetAsYearMonthInterval(odd ? -K : K);
    v.GetItem(11)->SetAsDayTimeInterval(int64_t{K} * -3600000);
    return key;
  };
  std::vector<int32_t> order;
  for (int32_t k = 1; k <= 150; ++k) order.push_back(k);
  for (int32_t k = 300; k > 150; --k) order.push_back(k);
  for (int32_t k = 301; k <= 420; ++k) order.push_back(k);
  auto file = NewIndexFile({layout}, 1024);
  {
    TZDBIndexNavigator nav(*file, 0);
    for (int32_t k : order) nav.Insert(*keyOf(k), k);
  }
  const TTreeFacts facts = CheckTree(*file);
  ASSERT_GE(facts.Depth, 2);
  ASSERT_EQ(facts.Entries.size(), order.size());
  std::unique_ptr<TZDBIndexPage> scratch = file->CreateNewPage();
  TZDBIndexKey written(layout, layout.CharacterSet);
  written.SetIndexPage(scratch.get());
  TZDBIndexKey stored(layout, layout.CharacterSet);
  int32_t compared = 0;
  for (int32_t n : facts.Pages) {
    TZDBIndexPage* page = file->GetPage(n);
    if (page->IsLeaf()) {
      stored.SetIndexPage(page);
      stored.First();
      do {
        const int32_t k = stored.GetNumber();
        scratch->Initialize();
        scratch->InsertKey(*keyOf(k), k, written);
        written.First();
        EXPECT_EQ(std::memcmp(stored.KeyData(), written.KeyData(), static_cast<size_t>(layout.KeySize)), 0)
            << "key " << k;
        ++compared;
      } while (stored.Next());
      stored.SetIndexPage(nullptr);
    }
    file->PutPage(page);
  }
  EXPECT_EQ(compared, static_cast<int32_t>(order.size()));
}

// Text written into a key holds the bytes the key value's own assignment writes: Unicode text cut to
// the column, a fixed column padded with blanks, an empty text its length only, NULL no more than the
// presence byte.
TEST_F(IndexFileTest, TextWrittenIntoAKeyHoldsTheBytesItsValueAssignmentWrites) {
  const TZDBIndexLayout varying = MakeLayout(u"V", false, {{DataTypeCharacter, SubTypeVarying, 5}, {DataTypeInteger}});
  const TZDBIndexLayout fixed = MakeLayout(u"F", false, {{DataTypeCharacter, SubTypeFixed, 5}, {DataTypeInteger}});
  auto file = NewIndexFile({varying, fixed});
  const std::optional<std::string> texts[] = {"", "ab", "abcde", "abcdefgh", " a ", "\xC3\xA9t\xC3\xA9", std::nullopt};
  for (int32_t index = 0; index < 2; ++index) {
    const TZDBIndexLayout& layout = file->GetLayout(index);
    file->SetIndexNumber(index);
    std::unique_ptr<TZDBIndexPage> writtenPage = file->CreateNewPage();
    std::unique_ptr<TZDBIndexPage> assignedPage = file->CreateNewPage();
    TZDBIndexKey written(layout, layout.CharacterSet);
    TZDBIndexKey assigned(layout, layout.CharacterSet);
    written.SetIndexPage(writtenPage.get());
    assigned.SetIndexPage(assignedPage.get());
    for (const std::optional<std::string>& text : texts) {
      SCOPED_TRACE(ToUtf8(layout.Name) + " " + text.value_or("NULL"));
      TZDBContainedValue value(CharacterSetUnicode);
      value.SetDataType(DataTypeCharacter);
      value.SetSubType(SubTypeVarying);
      value.SetLength(20);
      if (text) {
        value.SetAsString(FromUtf8(*text));
      } else {
        value.SetNull(true);
      }
      TZDBContainedValue id(CharacterSetUnicode);
      id.SetDataType(DataTypeInteger);
      id.SetAsInteger(7);
      TZDBIndexKeyValues values(layout, layout.CharacterSet);
      values.AddValue(&value);
      values.AddValue(&id);
      std::memset(written.KeyData(), 0xEE, static_cast<size_t>(layout.KeySize));
      TZDBIndexPage::WriteKey(values, written);
      std::memset(assigned.KeyData(), 0, static_cast<size_t>(layout.KeySize));
      assigned.KeyValue(0).Assign(value);
      assigned.KeyValue(1).Assign(id);
      EXPECT_EQ(std::memcmp(written.KeyData(), assigned.KeyData(), static_cast<size_t>(layout.KeySize)), 0);
      values.DeleteAll();
    }
  }
}

// The last leaf a navigator remembers is freed and then taken by another index of the file as that
// index's last leaf: a leaf without a next leaf, with room and lower keys, which the first navigator's
// next ascending key must still not go to.
TEST_F(IndexFileTest, ALastLeafFreedAndTakenByAnotherIndexTakesNoKeyOfTheFirst) {
  const std::vector<TZDBIndexLayout> layouts = {IntLayout(u"A", true), IntLayout(u"B", true)};
  auto file = NewIndexFile(layouts, 128);
  TZDBIndexNavigator first(*file, 0);
  TZDBIndexNavigator second(*file, 1);
  InsertRange(first, layouts[0], 1, 300);
  InsertRange(second, layouts[1], 1, 5);
  file->SetIndexNumber(0);
  const int32_t remembered = CheckTree(*file).Pages.back();
  // Deleting the last keys merges the last leaf into the one before it, which frees it: the head of
  // the free list, the page the next split of any index takes.
  int32_t kept = 300;
  while (kept > 200 && (FreeList(*file).empty() || FreeList(*file).front() != remembered)) DeleteInt(first, layouts[0], kept--);
  ASSERT_EQ(FreeList(*file).front(), remembered);
  // The second index grows until it takes that page as its last leaf.
  int32_t k = 6;
  for (; k < 2000; ++k) {
    InsertRange(second, layouts[1], k, k);
    file->SetIndexNumber(1);
    const TTreeFacts facts = CheckTree(*file);
    if (facts.Pages.back() == remembered) break;
  }
  ASSERT_LT(k, 2000) << "the second index never took the page as its last leaf";
  InsertRange(first, layouts[0], 1000, 1010);
  file->SetIndexNumber(0);
  const TTreeFacts a = CheckTree(*file);
  ASSERT_FALSE(a.Entries.empty());
  EXPECT_EQ(a.Entries.back().second, 1010);
  EXPECT_EQ(static_cast<int32_t>(a.Entries.size()), kept + 11);
  file->SetIndexNumber(1);
  const TTreeFacts b = CheckTree(*file);
  EXPECT_EQ(static_cast<int32_t>(b.Entries.size()), k);
  EXPECT_EQ(b.Entries.back().second, k);
  CheckNoPageLost(*file);
}

// Between two inserts of a navigator going on from its last leaf, the cache lets go of buffers: a trim
// frees the unchanged ones (the leaf, changed, stays), or another index's new pages take them, the
// leaf's too once a flush has written it. The next ascending keys must go into the leaf as the cache
// or the file holds it, never into a buffer the cache gave up.
TEST_F(IndexFileTest, ALastLeafGoesOnWhileTheCacheLetsGoOfBuffers) {
  const std::vector<TZDBIndexLayout> layouts = {IntLayout(u"A", true), IntLayout(u"B", true)};
  for (const bool trimmed : {true, false}) {
    SCOPED_TRACE(trimmed ? "unchanged buffers freed by a trim" : "buffers taken for another index's pages");
    owner_->MaxBufferSize = 4000 * 128;
    auto file = NewIndexFile(layouts, 128);
    TZDBIndexNavigator first(*file, 0);
    TZDBIndexNavigator second(*file, 1);
    InsertRange(first, layouts[0], 1, 300);
    InsertRange(second, layouts[1], 1, 300);
    file->FlushTableFile(false);
    // The leaf is remembered again, changed; every other page is written and unchanged.
    InsertRange(first, layouts[0], 301, 305);
    owner_->MaxBufferSize = 0;
    file->ResetCache();
    const int32_t cached = file->GetBufferCount();
    if (trimmed) {
      file->TrimCache(false);
      ASSERT_LT(file->GetBufferCount(), cached) << "the trim freed nothing";
    } else {
      // Enough new pages of the second index to take every buffer of the first one's pages.
      InsertRange(second, layouts[1], 301, 1500);
    }
    InsertRange(first, layouts[0], 306, 310);
    file->SetIndexNumber(0);
    const TTreeFacts a = CheckTree(*file);
    ASSERT_EQ(a.Entries.size(), 310u);
    for (int32_t k = 1; k <= 310; ++k) ASSERT_EQ(a.Entries[static_cast<size_t>(k - 1)].second, k);
    file->SetIndexNumber(1);
    EXPECT_EQ(CheckTree(*file).Entries.size(), trimmed ? 300u : 1500u);
    CheckNoPageLost(*file);
    // The next case makes its file anew under the same name.
    const std::string path = ToUtf8(file->GetFullFileName());
    file->Close();
    std::filesystem::remove(path);
  }
}

TEST_F(IndexFileTest, DeletingEveryRowFreesEveryPageAndTheFreeListIsReused) {
  const TZDBIndexLayout layout = IntLayout(u"I", false);
  auto file = NewIndexFile({layout}, 128);
  TZDBIndexNavigator nav(*file, 0);
  InsertRange(nav, layout, 1, 300);
  const int32_t pages = file->GetLastNumber();
  ASSERT_GE(CheckTree(*file).Depth, 3);
  for (int32_t k = 300; k >= 1; k -= 2) DeleteInt(nav, layout, k);
  for (int32_t k = 299; k >= 1; k -= 2) DeleteInt(nav, layout, k);
  EXPECT_EQ(file->CurrentHeader().RootNumber, 0);
  EXPECT_EQ(file->CurrentHeader().ExternalPages, 0);
  EXPECT_EQ(file->CurrentHeader().InternalPages, 0);
  EXPECT_EQ(static_cast<int32_t>(FreeList(*file).size()), pages);
  InsertRange(nav, layout, 1, 300);
  EXPECT_EQ(file->GetLastNumber(), pages) << "a new tree of the same size takes only free pages";
  CheckNoPageLost(*file);
}

// Rows deleted in key order take the first entry of a leaf each time: every separator above that
// leaf follows its new first entry, up to the root, while the tree is emptied from the front.
TEST_F(IndexFileTest, DeletesInKeyOrderKeepEverySeparatorOnItsChildsFirstEntry) {
  for (const bool unique : {true, false}) {
    SCOPED_TRACE(unique);
    const TZDBIndexLayout layout = IntLayout(u"I", unique);
    auto file = NewIndexFile({layout}, 128);
    TZDBIndexNavigator nav(*file, 0);
    InsertRange(nav, layout, 1, 400);
    ASSERT_GE(CheckTree(*file).Depth, 3);
    for (int32_t k = 1; k <= 400 && !HasFailure(); ++k) {
      DeleteInt(nav, layout, k);
      EXPECT_EQ(CheckTree(*file).ExternalKeys, 400 - k);
    }
    EXPECT_EQ(file->CurrentHeader().RootNumber, 0);
    CheckNoPageLost(*file);
  }
}

// A page appended into a buffer made for it and one appended into a reused buffer, which held
// another page, must both be written as zeros past their entries: the file is the same whatever the
// cache size.
TEST_F(IndexFileTest, PagesHoldTheSameBytesWhateverBufferTheyWereAppendedInto) {
  const TZDBIndexLayout layout = IntLayout(u"I", false);
  auto build = [&](int32_t MaxBufferSize, const char* Name) {
    owner_->MaxBufferSize = MaxBufferSize;
    auto file = NewIndexFile({layout}, 512);
    {
      TZDBIndexNavigator nav(*file, 0);
      InsertRange(nav, layout, 1, 400);
      for (int32_t k = 400; k >= 1; k -= 3) DeleteInt(nav, layout, k);
      InsertRange(nav, layout, 1000, 1400);
    }
    EXPECT_GT(file->GetLastNumber(), 20) << Name;
    CheckNoPageLost(*file);
    const std::string path = ToUtf8(file->GetFullFileName());
    const int32_t header = file->AvailableHeaderSize();
    file->Close();
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes.substr(static_cast<size_t>(header));
  };
  const std::string roomy = build(1000 * 512, "a cache for every page");
  const std::string tight = build(0, "the smallest cache");
  ASSERT_EQ(roomy.size(), tight.size());
  EXPECT_TRUE(roomy == tight) << "the pages differ with the cache size";
}

TEST_F(IndexFileTest, EmptyingTheLeftmostLeafUnlinksItAndItsSeparator) {
  const TZDBIndexLayout layout = IntLayout();
  auto file = NewIndexFile({layout}, 128);
  TZDBIndexNavigator nav(*file, 0);
  InsertRange(nav, layout, 1, 200);
  // The first leaf: descend along the first entries.
  int32_t number = file->CurrentHeader().RootNumber;
  std::vector<int32_t> keys;
  while (true) {
    TZDBIndexPage* page = file->GetPage(number);
    TZDBIndexKey key(layout, layout.CharacterSet);
    key.SetIndexPage(page);
    if (page->IsLeaf()) {
      do {
        keys.push_back(key.KeyValue(0).GetAsInteger());
      } while (key.Next());
      file->PutPage(page);
      break;
    }
    number = key.GetNumber();
    file->PutPage(page);
  }
  ASSERT_FALSE(keys.empty());
  TZDBIndexPage* first = file->GetPage(number);
  const int32_t next = first->GetNextNumber();
  file->PutPage(first);
  for (int32_t k : keys) DeleteInt(nav, layout, k);
  TZDBIndexPage* after = file->GetPage(next);
  EXPECT_EQ(after->GetPriorNumber(), 0);
  file->PutPage(after);
  EXPECT_EQ(FreeList(*file).front(), number);
  CheckTree(*file);
  CheckNoPageLost(*file);
}

TEST_F(IndexFileTest, ARootWithASingleChildIsReplacedByIt) {
  const TZDBIndexLayout layout = IntLayout();
  auto file = NewIndexFile({layout}, 128);
  TZDBIndexNavigator nav(*file, 0);
  InsertRange(nav, layout, 1, 400);
  int32_t depth = CheckTree(*file).Depth;
  ASSERT_GE(depth, 3);
  std::vector<std::pair<int32_t, uint8_t>> collapses;
  for (int32_t k = 1; k <= 399; ++k) {
    DeleteInt(nav, layout, k);
    const int32_t now = CheckTree(*file).Depth;
    if (now < depth) collapses.emplace_back(now, RootType(*file));
    depth = now;
  }
  ASSERT_GE(collapses.size(), 2u);
  // Down to a root over leaves (type 0), then to the only leaf (type 3).
  EXPECT_EQ(collapses[collapses.size() - 2], std::make_pair(2, ptRoot));
  EXPECT_EQ(collapses.back(), std::make_pair(1, ptRootExternal));
  EXPECT_EQ(file->CurrentHeader().InternalPages, 0);
  CheckNoPageLost(*file);
}

// ---- errors --------------------------------------------------------------------------------------------

TEST_F(IndexFileTest, DuplicateAndMissingEntriesRaiseTheCorruptError) {
  const TZDBIndexLayout unique = IntLayout(u"PK", true);
  const TZDBIndexLayout plain = IntLayout(u"I", false);
  const TZDBIndexLayout text =
      MakeLayout(u"Words", false, {{DataTypeCharacter, SubTypeVarying, 30}}, CharacterSetUnicode, true);
  auto file = NewIndexFile({unique, plain, text});
  TZDBIndexNavigator pk(*file, 0);
  TZDBIndexNavigator ix(*file, 1);
  TZDBIndexNavigator words(*file, 2);
  InsertInts(pk, unique, {1, 2});
  InsertInts(ix, plain, {1, 2});
  struct TCase {
    const char* Name;
    std::function<void()> Call;
    const char16_t* Message;
  } cases[] = {
      {"unique key twice", [&] { InsertInts(pk, unique, {2}); },
       u"The table Customer is corrupt (The index PK contains duplicate keys)"},
      {"same row twice under one key", [&] { InsertInts(ix, plain, {2}); },
       u"The table Customer is corrupt (The index I contains duplicate keys)"},
      {"missing key", [&] { DeleteInt(ix, plain, 7); },
       u"The table Customer is corrupt (The index I is missing a required key)"},
      {"missing key, unique", [&] { DeleteInt(pk, unique, 7); },
       u"The table Customer is corrupt (The index PK is missing a required key)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const EZDBException e = EngineError(c.Call);
    EXPECT_EQ(e.GetErrorCode(), 601);
    EXPECT_EQ(e.GetErrorMsg(), c.Message);
  }
  // Another row under the same key is a second entry, not a duplicate.
  TKey again(plain, 3);
  again.Int(0, 2);
  ix.Insert(*again, 3);
  EXPECT_EQ(file->GetHeader(1).ExternalKeys, 3);
  // A text index ignores the same word twice in one row and a word that is not there.
  TKey word(text, 5);
  word.Text(0, u"alpha");
  words.Insert(*word, 5);
  words.Insert(*word, 5);
  EXPECT_EQ(file->GetHeader(2).ExternalKeys, 1);
  TKey absent(text, 5);
  absent.Text(0, u"beta");
  words.Delete(*absent, 5);
  words.Delete(*word, 5);
  EXPECT_EQ(file->GetHeader(2).RootNumber, 0);
  file->SetIndexNumber(0);
  CheckNoPageLost(*file);
}

TEST_F(IndexFileTest, ASearchOfAnEmptyPageIsTheCorruptError) {
  const TZDBIndexLayout layout = IntLayout();
  auto file = NewIndexFile({layout});
  std::unique_ptr<TZDBIndexPage> page = file->CreateNewPage();
  TZDBIndexKey cursor(layout, layout.CharacterSet);
  cursor.SetIndexPage(page.get());
  TKey key(layout);
  key.Int(0, 1);
  const EZDBException e = EngineError([&] { page->Search(*key, false, cursor); });
  EXPECT_EQ(e.GetErrorMsg(), u"The table Customer is corrupt (The index page is empty)");
  EXPECT_EQ(EngineError([&] { page->GetReadAhead(cursor, 1, 10); }).GetErrorCode(), 601);
  EXPECT_EQ(page->SearchKeyForInsert(*key, cursor), 1);
}

// Creating an index file under the name of one whose manager is gone opens the file that is still
// there, tree and all; only a removed file starts empty. Either way the next inserts land in a sound
// tree.
TEST_F(IndexFileTest, ARecreatedFileOpensWhatTheFormerOneLeftOrStartsEmpty) {
  const TZDBIndexLayout layout = IntLayout();
  struct TCase {
    const char* Name;
    bool CloseFirst;
    bool RemoveFile;
    size_t Entries;
  } cases[] = {
      {"left open", false, false, 100},
      {"left closed", true, false, 100},
      {"removed", false, true, 50},
      {"removed after a close", true, true, 50},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      auto first = NewIndexFile({layout}, 128);
      TZDBIndexNavigator nav(*first, 0);
      InsertRange(nav, layout, 1, 50);
      if (c.CloseFirst) first->Close();
    }
    if (c.RemoveFile) std::filesystem::remove(PathOf("Customer.ZDBIdx"));
    auto second = NewIndexFile({layout}, 128);
    {
      TZDBIndexNavigator nav(*second, 0);
      InsertRange(nav, layout, 101, 150);
    }
    EXPECT_EQ(CheckTree(*second).Entries.size(), c.Entries);
    CheckNoPageLost(*second);
    second.reset();
    std::filesystem::remove(PathOf("Customer.ZDBIdx"));
  }
}

// A split climbs the path until it meets the root. A path whose top page is no root, or whose lower
// page says root, comes from a damaged file or from one opened with another page size than it was
// written with: inserts and searches raise the corrupt error instead of leaving the path.
TEST_F(IndexFileTest, APageTypeThatDoesNotFitItsPlaceOnThePathIsTheCorruptError) {
  const TZDBIndexLayout layout = IntLayout();
  struct TCase {
    const char* Name;
    int32_t Keys;  // 13 keys fill a root leaf; 40 make a root over leaves
    bool DamageRoot;
    uint8_t Type;
    const char16_t* Message;
  } cases[] = {
      {"full root leaf typed a leaf", 13, true, ptExternal,
       u"The table Customer is corrupt (Invalid root index page pointer (1))"},
      {"root typed an internal page", 40, true, ptInternal, nullptr},
      {"leaf typed a root leaf", 40, false, ptRootExternal,
       u"The table Customer is corrupt (Invalid index page number specified for retrieval from cache)"},
      {"leaf typed a root", 40, false, ptRoot, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto file = NewIndexFile({layout}, 128);
    auto nav = std::make_unique<TZDBIndexNavigator>(*file, 0);
    InsertRange(*nav, layout, 1, c.Keys);
    int32_t target = file->CurrentHeader().RootNumber;
    if (!c.DamageRoot) {
      TZDBIndexPage* root = file->GetPage(target);
      TZDBIndexKey key(layout, layout.CharacterSet);
      key.SetIndexPage(root);
      target = key.GetNumber();
      file->PutPage(root);
    }
    TZDBIndexPage* page = file->GetPage(target);
    page->SetPageType(c.Type);
    page->SetModified(true);
    file->PutPage(page);
    // Key 0 sorts below every key, so it goes to the first leaf and makes it overflow when full.
    TKey low(layout, 1000);
    low.Int(0, 0);
    const EZDBException inserted = EngineError([&] { nav->Insert(*low, 1000); });
    EXPECT_EQ(inserted.GetErrorCode(), 601);
    if (c.Message != nullptr) {
      EXPECT_EQ(inserted.GetErrorMsg(), c.Message);
    }
    TKey probe(layout);
    probe.Int(0, 5);
    bool changes = false;
    EXPECT_EQ(EngineError([&] { (void)nav->GotoKey(*probe, changes); }).GetErrorCode(), 601);
    nav.reset();
    file.reset();
    // The next case creates its file afresh, not over this damaged one.
    std::filesystem::remove(PathOf("Customer.ZDBIdx"));
  }
}

// ---- costs, space and the dump -------------------------------------------------------------------------

TEST_F(IndexFileTest, CostsArePageSizesForTheLeavesACountNeeds) {
  auto file = NewIndexFile({IntLayout()});
  TZDBIndexHeader& h = file->CurrentHeader();
  h.ExternalPages = 2;
  h.ExternalKeys = 8;  // 4 rows a leaf
  struct TCase {
    int32_t Count;
    int64_t Pages;
  } cases[] = {{10, 3}, {8, 2}, {3, 1}, {4, 1}, {0, 1}};
  for (const TCase& c : cases) EXPECT_EQ(file->GetCostForCount(c.Count), c.Pages * 4096) << c.Count;
  // No leaf entries to average over: each row counts as a page of its own, never a division by zero.
  h.ExternalPages = 3;
  h.ExternalKeys = 2;
  EXPECT_EQ(file->GetCostForCount(5), 5 * 4096);
  h.ExternalPages = 0;
  h.ExternalKeys = 0;
  EXPECT_EQ(file->GetCostForCount(5), 5 * 4096);
  EXPECT_EQ(file->GetCostForCount(1), 4096);
}

TEST_F(IndexFileTest, TheDumpListsEveryPageAndKey) {
  const TZDBIndexLayout unique = IntLayout();
  const TZDBIndexLayout plain =
      MakeLayout(u"I", false, {{DataTypeInteger}, {DataTypeCharacter, SubTypeVarying, 4}});
  auto file = NewIndexFile({unique, plain});
  EXPECT_EQ(file->DumpIndex(0, false), u"");
  {
    TZDBIndexNavigator nav(*file, 0);
    InsertPairs(nav, unique, {{9, 2}, {5, 1}});
  }
  {
    TZDBIndexNavigator nav(*file, 1);
    TKey a(plain, 3);
    a.Int(0, 7).Text(1, u"ab");
    nav.Insert(*a, 30);
    TKey b(plain, 1);
    b.Int(0, 7).Text(1, u"ab");
    nav.Insert(*b, 10);
    TKey c(plain, 2);
    c.Null(0).Text(1, u"x");
    nav.Insert(*c, 20);
  }
  const String rule(30, u'=');
  EXPECT_EQ(file->DumpIndex(0, false),
            u"\r\n\r\nRoot/External Page # 1\r\n" + rule +
                u"\r\nPrior Page #: 0\r\nNext Page #: 0\r\nKey Count: 2\r\nRow Count: 2\r\nTotal Page Size: 29\r\n" +
                rule + u"\r\n" + u"\r\n5\r\n\r\nRow/Page Pointer: 1\r\n" + u"\r\n9\r\n\r\nRow/Page Pointer: 2\r\n");
  const String head = u"\r\n\r\nRoot/External Page # 2\r\n" + rule +
                      u"\r\nPrior Page #: 0\r\nNext Page #: 0\r\nKey Count: 2\r\nRow Count: 3\r\nTotal Page Size: 71\r\n" +
                      rule + u"\r\n";
  EXPECT_EQ(file->DumpIndex(1, true),
            head + u"\r\nNULL|x\r\n\r\nRow Count: 1\r\nFirst Row ID: 2\r\nFirst Row/Page Pointer: 20\r\n2-20\r\n" +
                u"\r\n7|ab\r\n\r\nRow Count: 2\r\nFirst Row ID: 1\r\nFirst Row/Page Pointer: 10\r\n1-10|3-30\r\n");
  EXPECT_EQ(file->DumpIndex(1, false),
            head + u"\r\nNULL|x\r\n\r\nRow Count: 1\r\nFirst Row ID: 2\r\nFirst Row/Page Pointer: 20\r\n" +
                u"\r\n7|ab\r\n\r\nRow Count: 2\r\nFirst Row ID: 1\r\nFirst Row/Page Pointer: 10\r\n");
  EXPECT_EQ(file->CalculateSpace(1), 71);
  EXPECT_EQ(file->CalculateSlackSpace(1), 4096 - 71);
  EXPECT_EQ(file->CalculateInternalPages(1), 0);
}

TEST_F(IndexFileTest, TheDumpOfATreeGoesDepthFirst) {
  const TZDBIndexLayout layout = IntLayout();
  auto file = NewIndexFile({layout}, 128);
  TZDBIndexNavigator nav(*file, 0);
  InsertRange(nav, layout, 1, 14);
  const String dump = file->DumpIndex(0, false);
  const size_t root = dump.find(u"Root Page # 3");
  const size_t left = dump.find(u"External Page # 1\r\n");
  const size_t right = dump.find(u"External Page # 2\r\n");
  ASSERT_NE(root, String::npos);
  EXPECT_LT(root, left);
  EXPECT_LT(left, right);
  EXPECT_NE(dump.find(u"\r\nPrior Page #: 1\r\nNext Page #: 0\r\nKey Count: 7"), String::npos);
}

// ---- whole indexes and the free list -------------------------------------------------------------------

TEST_F(IndexFileTest, AlteringAndDroppingAnIndexFreeItsPagesForTheOthers) {
  const TZDBIndexLayout a = IntLayout(u"A");
  const TZDBIndexLayout b = IntLayout(u"B", false);
  auto file = NewIndexFile({a, b}, 128);
  {
    TZDBIndexNavigator na(*file, 0);
    TZDBIndexNavigator nb(*file, 1);
    InsertRange(na, a, 1, 100);
    InsertRange(nb, b, 1, 100);
  }
  const int32_t pages = file->GetLastNumber();
  file->AlterIndex(0);
  EXPECT_EQ(file->GetHeader(0).RootNumber, 0);
  EXPECT_EQ(file->GetHeader(0).ExternalKeys, 0);
  const std::vector<int32_t> free = FreeList(*file);
  EXPECT_FALSE(free.empty());
  CheckNoPageLost(*file);
  {
    TZDBIndexNavigator nb(*file, 1);
    InsertRange(nb, b, 101, 150);
  }
  EXPECT_EQ(file->GetLastNumber(), pages) << "index B grew into A's pages";
  EXPECT_TRUE(file->DropIndex(0));
  EXPECT_EQ(file->GetIndexCount(), 1);
  EXPECT_EQ(file->ActualHeaderSize(), 80);
  EXPECT_EQ(file->GetLayout(0).Name, u"B");
  file->SetIndexNumber(0);
  EXPECT_EQ(CheckTree(*file).ExternalKeys, 150);
}

TEST_F(IndexFileTest, ADropStoppedByTheUserLeavesTheIndex) {
  const TZDBIndexLayout a = IntLayout(u"A");
  auto file = NewIndexFile({a}, 128);
  {
    TZDBIndexNavigator na(*file, 0);
    InsertRange(na, a, 1, 200);
  }
  file->FlushTableFile(true);
  owner_->Cancel = true;
  EXPECT_FALSE(file->DropIndex(0));
  owner_->Cancel = false;
  EXPECT_EQ(file->GetIndexCount(), 1);
  EXPECT_EQ(CheckTree(*file).ExternalKeys, 200);
  CheckNoPageLost(*file);
}

TEST_F(IndexFileTest, APageHeldByAnotherUserIsLoggedWhenItCannotBeFreed) {
  const TZDBIndexLayout a = IntLayout(u"A");
  auto file = NewIndexFile({a}, 128);
  {
    TZDBIndexNavigator na(*file, 0);
    InsertRange(na, a, 1, 30);
  }
  const int32_t total = file->GetLastNumber();
  TZDBIndexPage* held = file->GetPage(1);
  file->AlterIndex(0);
  file->PutPage(held);
  const std::vector<int32_t> free = FreeList(*file);
  EXPECT_EQ(static_cast<int32_t>(free.size()), total - 1);
  EXPECT_EQ(std::count(free.begin(), free.end(), 1), 0);
  ASSERT_FALSE(owner_->Events.empty());
  EXPECT_EQ(owner_->Events.back(),
            u"2/0/0 The index page 1 of the index A in the table Customer was in use by another user and was not "
            u"returned to the free list");
}

// ---- verification --------------------------------------------------------------------------------------

class IndexVerifyTest : public IndexFileTest {
 protected:
  void SetUp() override {
    IndexFileTest::SetUp();
    Index = std::make_unique<TZDBIndex>(&Config, nullptr);
    Layout = IntLayout(u"A", false);
    Layout.Index = Index.get();
    File = NewIndexFile({Layout}, 128);
    TZDBIndexNavigator nav(*File, 0);
    InsertRange(nav, Layout, 1, 60);
    File->FlushTableFile(true);
  }
  void TearDown() override {
    File.reset();
    IndexFileTest::TearDown();
  }
  std::vector<String> Verify(bool Repair) {
    owner_->Messages.clear();
    bool found = false;
    File->Verify(found, Repair);
    EXPECT_EQ(found, !owner_->Messages.empty());
    return owner_->Messages;
  }
  static bool Has(const std::vector<String>& Messages, StringView Detail) {
    for (const String& m : Messages)
      if (m.find(Detail) != String::npos) return true;
    return false;
  }
  // A leaf that is not the first: the root's second child, then first children down to a leaf.
  int32_t SecondLeaf() {
    int32_t n = File->CurrentHeader().RootNumber;
    for (bool first = true;; first = false) {
      TZDBIndexPage* page = File->GetPage(n);
      if (page->IsLeaf()) {
        File->PutPage(page);
        return n;
      }
      TZDBIndexKey key(Layout, Layout.CharacterSet);
      key.SetIndexPage(page);
      if (first) key.Next();
      n = key.GetNumber();
      File->PutPage(page);
    }
  }

  TZDBConfig Config;
  std::unique_ptr<TZDBIndex> Index;
  TZDBIndexLayout Layout;
  std::unique_ptr<TZDBIndexManager> File;
};

TEST_F(IndexVerifyTest, ASoundFileHasNoFindings) {
  std::vector<String> status;
  File->OnVerifyStatus = [&](StringView S) { status.emplace_back(S); };
  File->OnGetLastRowNumber = [] { return 60; };
  EXPECT_TRUE(Verify(false).empty());
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0], u"Verifying index A (structure-only)");
  EXPECT_FALSE(Index->GetRequiresRebuild());
}

TEST_F(IndexVerifyTest, WrongCountersAreReportedWithTheStoredValueAndRepaired) {
  File->CurrentHeader().ExternalKeys = 7;
  File->CurrentHeader().InternalPages = 9;
  std::vector<String> found = Verify(true);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(Has(found, u"(Invalid internal index page count (9)) - Fixed")) << ToUtf8(found[0]);
  EXPECT_TRUE(Has(found, u"(Invalid external index page key count (7)) - Fixed"));
  EXPECT_TRUE(Has(found, u"Verification error for the index A in the Customer table file "));
  EXPECT_EQ(File->CurrentHeader().ExternalKeys, 60);
  EXPECT_TRUE(Verify(false).empty());
}

TEST_F(IndexVerifyTest, ARootPointerOutsideTheFileIsRepairedToEmpty) {
  File->CurrentHeader().RootNumber = 99;
  const std::vector<String> found = Verify(true);
  EXPECT_TRUE(Has(found, u"(Invalid root index page pointer (99)) - Fixed"));
  EXPECT_EQ(File->CurrentHeader().RootNumber, 0);
}

TEST_F(IndexVerifyTest, ALoopInTheFreeListMarksEveryIndexForRebuilding) {
  // Free two leaves' worth of pages, then make the last free page point back to the first.
  TZDBIndexNavigator nav(*File, 0);
  for (int32_t k = 1; k <= 60; ++k) DeleteInt(nav, Layout, k);
  const std::vector<int32_t> free = FreeList(*File);
  ASSERT_GE(free.size(), 2u);
  TZDBIndexPage* last = File->GetPage(free.back());
  last->SetNextNumber(free.front());
  File->PutPage(last);
  const std::vector<String> found = Verify(false);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(Has(found, u"(Recursive next index page pointer (" + FromUtf8(std::to_string(free.front())) +
                             u")) - Not Fixed"));
  EXPECT_TRUE(Has(found, u"Verification error for the Customer table file "));
  EXPECT_TRUE(Index->GetRequiresRebuild());
  Verify(true);
  EXPECT_EQ(FreeList(*File).size(), free.size());
  EXPECT_TRUE(Verify(false).empty()) << "a list ending in 0 is valid";
  EXPECT_FALSE(Index->GetRequiresRebuild());
}

TEST_F(IndexVerifyTest, DamagedPagesMarkTheIndexForRebuilding) {
  struct TCase {
    const char* Name;
    std::function<void(TZDBIndexPage&)> Damage;
    const char16_t* Detail;
  } cases[] = {
      {"separator differs from the child's first key",
       [](TZDBIndexPage& P) {
         TZDBIndexKey key(P.GetLayout(), P.GetLayout().CharacterSet);
         key.SetIndexPage(&P);
         key.KeyValue(0).SetAsInteger(-1);
       },
       u"key value"},
      {"row pointer outside the rows file",
       [](TZDBIndexPage& P) {
         TZDBIndexKey key(P.GetLayout(), P.GetLayout().CharacterSet);
         key.SetIndexPage(&P);
         key.SetNumber(1000);
       },
       u"key row pointer (1000)"},
      {"next pointer outside the file", [](TZDBIndexPage& P) { P.SetNextNumber(5000); }, u"Invalid next index page"},
      {"keys out of order inside a leaf",
       [](TZDBIndexPage& P) {
         TZDBIndexKey key(P.GetLayout(), P.GetLayout().CharacterSet);
         key.SetIndexPage(&P);
         key.MoveTo(2);
         key.KeyValue(0).SetAsInteger(-5);
       },
       u"key value (-5)"},
      {"prior link that is not the previous leaf", [](TZDBIndexPage& P) { P.SetPriorNumber(P.GetNumber()); },
       u"Invalid prior index page"},
      {"next link that is not the following leaf", [](TZDBIndexPage& P) { P.SetNextNumber(P.GetNumber()); },
       u"Invalid next index page"},
  };
  File->OnGetLastRowNumber = [] { return 60; };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZDBIndexPage* page = File->GetPage(SecondLeaf());
    std::vector<uint8_t> saved(page->Memory(), page->Memory() + 128);
    const int32_t next = page->GetNextNumber();
    const int32_t prior = page->GetPriorNumber();
    c.Damage(*page);
    page->SetModified(true);  // the damage reaches the file when the cache needs the room
    File->PutPage(page);
    const std::vector<String> found = Verify(false);
    EXPECT_TRUE(Has(found, c.Detail)) << (found.empty() ? "" : ToUtf8(found[0]));
    EXPECT_TRUE(Index->GetRequiresRebuild());
    page = File->GetPage(SecondLeaf());
    std::memcpy(page->Memory(), saved.data(), saved.size());
    page->SetNextNumber(next);
    page->SetPriorNumber(prior);
    page->SetModified(true);
    File->PutPage(page);
    EXPECT_TRUE(Verify(false).empty());
  }
}

// ---- navigation ----------------------------------------------------------------------------------------

TEST_F(IndexFileTest, SearchesRestOnTheFirstEntryNotBelowTheValues) {
  const TZDBIndexLayout layout = IntLayout();
  auto file = NewIndexFile({layout}, 128);
  TZDBIndexNavigator nav(*file, 0);
  bool changes = false;
  TKey probe(layout);
  probe.Int(0, 5);
  EXPECT_EQ(nav.Search(*probe, 0, false, changes), 1);
  EXPECT_TRUE(nav.GetBoF());
  EXPECT_TRUE(nav.GetEoF());
  EXPECT_FALSE(nav.First(changes));
  EXPECT_EQ(nav.GetRowCountEstimate(*probe, 0, changes, false), 0);
  for (int32_t k = 10; k <= 500; k += 10) InsertInts(nav, layout, {k});
  struct TCase {
    int32_t Value;
    int32_t Result;
    int32_t Row;
  } cases[] = {{1000, -1, 500}, {-7, 1, 10}, {250, 0, 250}, {251, 1, 260}, {499, 1, 500}};
  for (const TCase& c : cases) {
    TKey key(layout);
    key.Int(0, c.Value);
    EXPECT_EQ(nav.Search(*key, 0, false, changes), c.Result) << c.Value;
    EXPECT_EQ(nav.GetRowNumber(), c.Row) << c.Value;
    EXPECT_FALSE(nav.GetEoF());
  }
  nav.GotoSequenceNumber(51, changes);
  EXPECT_EQ(nav.GetRowNumber(), 500);
  nav.GotoSequenceNumber(7, changes);
  EXPECT_EQ(nav.GetRowNumber(), 70);
  nav.GotoSequenceNumber(40, changes);
  EXPECT_EQ(nav.GetRowNumber(), 400);
  EXPECT_EQ(nav.GetRowCount(), 50);
}

// Integer keys are looked for where their value falls between a page's first and last keys: keys
// spread evenly, unevenly, at the ends of the integer range, with NULLs and in descending order must
// all lead to the first entry not below the value (its row, and the comparison), in unique and plain
// indexes of several levels, as the model's ordered keys do.
TEST_F(IndexFileTest, IntegerSearchesFindTheFirstKeyNotBelowTheValueHoweverTheKeysSpread) {
  auto series = [](int32_t Count, auto&& Key) {
    std::vector<int64_t> keys;
    for (int32_t i = 0; i < Count; ++i) keys.push_back(Key(i));
    return keys;
  };
  struct TCase {
    const char* Name;
    std::vector<int64_t> Keys;
    bool Descending = false;
    bool WithNulls = false;
  };
  std::vector<int64_t> clustered = series(400, [](int32_t i) { return int64_t{i}; });
  for (int32_t i = 0; i < 300; ++i) clustered.push_back(1000000 + int64_t{i} * 1000);
  for (int64_t k : {int64_t{INT32_MAX} - 2, int64_t{INT32_MAX} - 1, int64_t{INT32_MAX}}) clustered.push_back(k);
  std::vector<int64_t> extremes = series(500, [](int32_t i) { return int64_t{INT32_MIN} + int64_t{i} * 8589935; });
  extremes.push_back(INT32_MAX);
  const TCase cases[] = {
      {"dense", series(2000, [](int32_t i) { return int64_t{i} + 1; })},
      {"every seventh, negative too", series(1500, [](int32_t i) { return int64_t{i} * 7 - 5000; })},
      {"squares", series(1200, [](int32_t i) { return int64_t{i} * i; })},
      {"clusters far apart", clustered},
      {"the ends of the range", extremes},
      {"dense with NULLs first", series(900, [](int32_t i) { return int64_t{i} * 2; }), false, true},
      {"descending", series(1500, [](int32_t i) { return int64_t{i} * 3; }), true},
  };
  for (const TCase& c : cases) {
    for (const bool unique : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (unique ? ", unique" : ", plain"));
      const TZDBIndexLayout layout = MakeLayout(u"I", unique, {{DataTypeInteger, 0, 0, 0, c.Descending}});
      auto file = NewIndexFile({layout}, 512);
      TZDBIndexNavigator nav(*file, 0);
      // Index order as the model's: by key (reversed when descending), then by row; NULLs first.
      std::map<std::pair<int64_t, int32_t>, int32_t> model;
      auto order = [&](int64_t K) { return c.Descending ? -K : K; };
      int32_t row = 0;
      // A plain index holds two rows of each key.
      for (int32_t copy = 0; copy < (unique ? 1 : 2); ++copy) {
        for (int64_t k : c.Keys) {
          TKey key(layout, ++row);
          key.Int(0, k);
          nav.Insert(*key, row);
          model[{order(k), row}] = row;
        }
      }
      if (c.WithNulls) {
        for (int32_t n = 0; n < (unique ? 1 : 30); ++n) {
          TKey key(layout, ++row);
          key.Null(0);
          nav.Insert(*key, row);
          model[{INT64_MIN, row}] = row;
        }
      }
      ASSERT_GE(CheckTree(*file).Depth, 2);
      std::set<int64_t> probes = {int64_t{INT32_MIN}, int64_t{INT32_MAX}};
      for (int64_t k : c.Keys) {
        for (int64_t d : {-1, 0, 1}) {
          if (k + d >= INT32_MIN && k + d <= INT32_MAX) probes.insert(k + d);
        }
      }
      bool changes = false;
      int32_t wrong = 0;
      for (int64_t v : probes) {
        TKey key(layout);
        key.Int(0, v);
        const int32_t r = nav.Search(*key, 0, false, changes);
        ASSERT_FALSE(changes);
        const auto at = model.lower_bound({order(v), INT32_MIN});
        const int32_t wantedResult = at == model.end() ? -1 : (at->first.first == order(v) ? 0 : 1);
        const int32_t wantedRow = at == model.end() ? model.rbegin()->second : at->second;
        if (r != wantedResult || nav.GetRowNumber() != wantedRow) {
          if (++wrong <= 5) ADD_FAILURE() << "value " << v << ": " << r << " at row " << nav.GetRowNumber()
                                          << ", wanted " << wantedResult << " at row " << wantedRow;
        }
      }
      EXPECT_EQ(wrong, 0);
      std::vector<int32_t> rows;
      for (const auto& entry : model) rows.push_back(entry.second);
      CheckedFileBytes(*file, rows);
    }
  }
}

TEST_F(IndexFileTest, AUniqueIndexSearchedByAPrefixFindsTheFirstKeyWithIt) {
  const TZDBIndexLayout layout = MakeLayout(u"PK", true, {{DataTypeInteger}, {DataTypeInteger}});
  auto file = NewIndexFile({layout}, 128);
  TZDBIndexNavigator nav(*file, 0);
  int32_t row = 0;
  for (int32_t a = 1; a <= 10; ++a)
    for (int32_t b = 5; b >= 1; --b) {
      TKey key(layout, ++row);
      key.Int(0, a).Int(1, b);
      nav.Insert(*key, a * 100 + b);
    }
  bool changes = false;
  TKey prefix(layout);
  prefix.Int(0, 7).Count(1);
  EXPECT_EQ(nav.Search(*prefix, 0, false, changes), 0);
  EXPECT_EQ(nav.GetRowNumber(), 701);
  // With the key range of one prefix, the walk stops at the prefix's end.
  EXPECT_TRUE(nav.Next(changes));
  EXPECT_EQ(nav.GetRowNumber(), 702);
}

TEST_F(IndexFileTest, TextSearchesUseThePartialLengthAndTheCollation) {
  const int32_t ci = 1033 | (1 << 20);
  const TZDBIndexLayout layout = MakeLayout(u"Name", false, {{DataTypeCharacter, SubTypeVarying, 10, ci}});
  auto file = NewIndexFile({layout}, 256);
  TZDBIndexNavigator nav(*file, 0);
  const char16_t* names[] = {u"apple", u"Banana", u"berry", u"Blueberry", u"cherry", u"BANANA", u"avocado"};
  int32_t row = 0;
  for (const char16_t* name : names) {
    TKey key(layout, ++row);
    key.Text(0, name);
    nav.Insert(*key, row);
  }
  bool changes = false;
  struct TCase {
    const char16_t* Value;
    int32_t Partial;
    int32_t Result;
    int32_t Row;
  } cases[] = {
      {u"banana", 0, 0, 2},  // equal under the case-insensitive collation: the first of the two
      {u"b", 1, 0, 2},       // the first name starting with "b"
      {u"bl", 2, 0, 4},
      {u"c", 1, 0, 5},
      {u"zz", 0, -1, 5},
      {u"av", 2, 0, 7},
  };
  for (const TCase& c : cases) {
    TKey key(layout);
    key.Text(0, c.Value);
    EXPECT_EQ(nav.Search(*key, c.Partial, false, changes), c.Result) << ToUtf8(c.Value);
    EXPECT_EQ(nav.GetRowNumber(), c.Row) << ToUtf8(c.Value);
  }
}

// Character keys are compared with the search values in place, reading the stored units directly where
// the collation is the binary one: every answer is the one of the values' own comparison, with the keys
// at even and odd addresses, trailing blanks on either side, units below the blank and above Latin-1,
// NULLs, fixed and varying columns, a descending column behind an integer, and the case-insensitive and
// partial comparisons, which the values' comparison still answers. A tree filled in shuffled order
// keeps them in that order.
TEST_F(IndexFileTest, TextKeysCompareInPlaceAsTheirValuesDo) {
  const int32_t ci = 1 << 20;
  const std::vector<TZDBIndexLayout> layouts = {
      MakeLayout(u"VarChar", false, {{DataTypeCharacter, SubTypeVarying, 12}}),
      MakeLayout(u"Char", true, {{DataTypeCharacter, SubTypeFixed, 6}}),
      MakeLayout(u"IntText", false,
                 {{DataTypeInteger}, {DataTypeCharacter, SubTypeVarying, 12, 0, /*Descending*/ true}}),
      MakeLayout(u"CaseInsensitive", false, {{DataTypeCharacter, SubTypeVarying, 12, ci}}),
      MakeLayout(u"DescendingVarChar", false, {{DataTypeCharacter, SubTypeVarying, 12, 0, /*Descending*/ true}}),
      MakeLayout(u"DescendingChar", true, {{DataTypeCharacter, SubTypeFixed, 6, 0, /*Descending*/ true}}),
  };
  const std::vector<std::u16string> texts = {
      u"", u" ", u"a", u"a ", u"a  ", u"ab", u"a b", u"a\t", u"A", u"abc", u"abcdefghijkl", u"abcdefghijkm",
      u"\u00e9", u"z", u"\u00ff", u"\u4e2d", u"\u4e2d ", u"\xd800", u"\xffff", u"b\x01"};
  // Stored texts and search texts: each text, and NULL (an empty optional).
  std::vector<std::optional<std::u16string>> values(texts.begin(), texts.end());
  values.push_back(std::nullopt);
  const auto fill = [](const TZDBIndexLayout& Layout, TKey& Key, size_t N,
                       const std::optional<std::u16string>& Text) {
    const int32_t textColumn = Layout.ColumnCount() - 1;
    if (textColumn > 0) Key.Int(0, static_cast<int64_t>(N % 2));
    if (Text) {
      Key.Text(textColumn, *Text);
    } else {
      Key.Null(textColumn);
    }
  };
  // Through a tree of small pages first (its file is the one the pages below then find).
  {
    auto file = NewIndexFile(layouts, 256);
    for (size_t l = 0; l < layouts.size(); ++l) {
      const TZDBIndexLayout& layout = layouts[l];
      SCOPED_TRACE(ToUtf8(layout.Name));
      file->SetIndexNumber(static_cast<int32_t>(l));
      // Inserted in a shuffled order and searched for each.
      TZDBIndexNavigator nav(*file, static_cast<int32_t>(l));
      std::vector<size_t> order(values.size() * 3);
      for (size_t n = 0; n < order.size(); ++n) order[n] = n;
      std::reverse(order.begin() + static_cast<std::ptrdiff_t>(order.size() / 2), order.end());
      for (size_t n = 0; n < order.size(); n += 5) std::swap(order[n], order[order.size() - 1 - n]);
      int32_t row = 0;
      std::vector<std::pair<size_t, int32_t>> inserted;
      for (const size_t n : order) {
        TKey key(layout, ++row);
        fill(layout, key, n, values[n % values.size()]);
        if (layout.UniqueKeys) {
          bool changes = false;
          TKey whole(layout);
          fill(layout, whole, n, values[n % values.size()]);
          if (nav.GetRowCount() > 0 && nav.Search(*whole, 0, false, changes) == 0) continue;
        }
        nav.Insert(*key, row);
        inserted.emplace_back(n, row);
      }
      const TTreeFacts facts = CheckTree(*file);
      EXPECT_GE(facts.Depth, 2);
      for (size_t n = 0; n < values.size(); ++n) {
        TKey key(layout);
        fill(layout, key, n, values[n]);
        bool changes = false;
        EXPECT_EQ(nav.Search(*key, 0, false, changes), 0) << (values[n] ? ToUtf8(*values[n]) : "NULL");
      }
      // Each entry deleted again, every other one first: each deletion finds its exact entry (a miss is
      // the corrupt error) and the tree stays ordered until it is empty.
      for (const int32_t pass : {0, 1}) {
        for (size_t k = static_cast<size_t>(pass); k < inserted.size(); k += 2) {
          TKey key(layout, inserted[k].second);
          fill(layout, key, inserted[k].first, values[inserted[k].first % values.size()]);
          nav.Delete(*key, inserted[k].second);
        }
        CheckTree(*file);
      }
      EXPECT_EQ(nav.GetRowCount(), 0);
    }
  }
  // All keys of a layout on one page, whose entries lie at odd and even offsets.
  {
    auto file = NewIndexFile(layouts);
    for (size_t l = 0; l < layouts.size(); ++l) {
      const TZDBIndexLayout& layout = layouts[l];
      SCOPED_TRACE(ToUtf8(layout.Name));
      file->SetIndexNumber(static_cast<int32_t>(l));
      std::unique_ptr<TZDBIndexPage> page = file->CreateNewPage();
      TZDBIndexKey cursor(layout, layout.CharacterSet);
      cursor.SetIndexPage(page.get());
      int32_t row = 0;
      for (size_t n = 0; n < values.size(); ++n) {
        TKey key(layout, ++row);
        fill(layout, key, n, values[n]);
        // A unique fixed column holds texts equal once blank-padded only once.
        TZDBIndexKey found(layout, layout.CharacterSet);
        found.SetIndexPage(page.get());
        if (layout.UniqueKeys && page->GetKeyCount() > 0 && page->Search(*key, false, found) == 0) continue;
        page->InsertKey(*key, row, cursor);
      }
      ASSERT_GT(page->GetKeyCount(), 10);
      bool odd = false, even = false;
      for (int32_t i = 0; i < page->GetKeyCount(); ++i) {
        cursor.MoveTo(i);
        const uintptr_t units = reinterpret_cast<uintptr_t>(cursor.KeyData() + layout.Columns.back().KeyOffset + 3);
        ((units & 1) != 0 ? odd : even) = true;
      }
      if (l == 0) {
        EXPECT_TRUE(odd && even);
      }
      for (int32_t i = 0; i < page->GetKeyCount(); ++i) {
        cursor.MoveTo(i);
        for (size_t n = 0; n < values.size(); ++n) {
          TKey probe(layout);
          fill(layout, probe, n, values[n]);
          for (const int32_t partial : {0, 1}) {
            for (const bool insensitive : {false, true}) {
              const int32_t general = cursor.Compare(*probe, partial, insensitive);
              EXPECT_EQ(page->CompareKey(i, *probe, partial, insensitive), general)
                  << "key " << ToUtf8(cursor.KeyText(u",")) << " value "
                  << (values[n] ? ToUtf8(*values[n]) : "NULL") << " partial " << partial << " insensitive "
                  << insensitive;
            }
          }
        }
      }
    }
  }
}

// Texts longer than a copy of them on the stack would hold, at odd and even offsets of the page: the
// stored units are compared where they lie, as the values compare them.
TEST_F(IndexFileTest, LongTextKeysCompareInPlaceAtAnyOffset) {
  const std::vector<TZDBIndexLayout> layouts = {
      MakeLayout(u"LongVarChar", false, {{DataTypeCharacter, SubTypeVarying, 300}}),
      MakeLayout(u"LongChar", false, {{DataTypeCharacter, SubTypeFixed, 290, 0, /*Descending*/ true}}),
  };
  const std::u16string a(280, u'a');
  const std::vector<std::u16string> texts = {
      a, a + u"b", a.substr(0, 279) + u"b", a + std::u16string(20, u' '), a + u"  \u00e9", u"b" + a,
      a.substr(0, 3) + u"\xffff" + a, a.substr(0, 140), std::u16string(300, u'\u4e2d'), u""};
  auto file = NewIndexFile(layouts, 8192);
  for (size_t l = 0; l < layouts.size(); ++l) {
    const TZDBIndexLayout& layout = layouts[l];
    SCOPED_TRACE(ToUtf8(layout.Name));
    file->SetIndexNumber(static_cast<int32_t>(l));
    std::unique_ptr<TZDBIndexPage> page = file->CreateNewPage();
    TZDBIndexKey cursor(layout, layout.CharacterSet);
    cursor.SetIndexPage(page.get());
    for (size_t n = 0; n < texts.size(); ++n) {
      TKey key(layout, static_cast<int32_t>(n) + 1);
      key.Text(0, texts[n]);
      page->InsertKey(*key, static_cast<int32_t>(n) + 1, cursor);
    }
    // The text and the same text with trailing blanks are one key of two rows.
    ASSERT_EQ(page->GetRowCount(), static_cast<int32_t>(texts.size()));
    ASSERT_EQ(page->GetKeyCount(), static_cast<int32_t>(texts.size()) - 1);
    bool odd = false, even = false;
    for (int32_t i = 0; i < page->GetKeyCount(); ++i) {
      cursor.MoveTo(i);
      const int32_t offset = layout.Columns[0].SubType == SubTypeVarying ? 3 : 1;
      ((reinterpret_cast<uintptr_t>(cursor.KeyData() + offset) & 1) != 0 ? odd : even) = true;
      for (const std::u16string& text : texts) {
        TKey probe(layout);
        probe.Text(0, text);
        EXPECT_EQ(page->CompareKey(i, *probe, 0, false), cursor.Compare(*probe, 0, false))
            << "key " << i << " value of " << text.size() << " units";
      }
    }
    EXPECT_TRUE(odd && even);
  }
}

// A navigator over a key range, as a cursor imposes one.
class TRangeNavigator : public TZDBIndexNavigator {
 public:
  TRangeNavigator(TZDBIndexManager& M, int32_t Number, const TZDBKeyValues& Start, const TZDBKeyValues& End)
      : TZDBIndexNavigator(M, Number), FStart(Start), FEnd(End) {}
  const TZDBKeyValues* GetRangeStartValues() override { return &FStart; }
  const TZDBKeyValues* GetRangeEndValues() override { return &FEnd; }
  int32_t CheckRange(const TZDBValues& Values) override {
    const auto& key = dynamic_cast<const TZDBKeyValues&>(Values);
    if (key.Compare(FStart, 0, false) < 0) return -1;
    if (key.Compare(FEnd, 0, false) > 0) return 1;
    return 0;
  }

 private:
  const TZDBKeyValues& FStart;
  const TZDBKeyValues& FEnd;
};

TEST_F(IndexFileTest, NextAcrossALeafIntoAKeyOutsideTheRangeStopsAtTheLastQualifyingEntry) {
  const TZDBIndexLayout layout = IntLayout();
  auto file = NewIndexFile({layout}, 128);
  {
    TZDBIndexNavigator nav(*file, 0);
    InsertRange(nav, layout, 1, 14);  // leaves 1..7 and 8..14
  }
  TKey start(layout);
  start.Int(0, 3);
  TKey end(layout);
  end.Int(0, 7);
  TRangeNavigator nav(*file, 0, *start, *end);
  bool changes = false;
  ASSERT_TRUE(nav.First(changes));
  std::vector<int32_t> rows{nav.GetRowNumber()};
  while (nav.Next(changes)) rows.push_back(nav.GetRowNumber());
  EXPECT_EQ(rows, (std::vector<int32_t>{3, 4, 5, 6, 7}));
  EXPECT_TRUE(nav.GetEoF());
  EXPECT_EQ(nav.GetRowNumber(), 7);
  ASSERT_TRUE(nav.Last(changes));
  EXPECT_EQ(nav.GetRowNumber(), 7);
  rows = {7};
  while (nav.Prior(changes)) rows.push_back(nav.GetRowNumber());
  EXPECT_EQ(rows, (std::vector<int32_t>{7, 6, 5, 4, 3}));
  EXPECT_TRUE(nav.GetBoF());
  TKey outside(layout);
  outside.Int(0, 12);
  EXPECT_EQ(nav.Search(*outside, 0, false, changes), 1);
  EXPECT_EQ(nav.GetRowNumber(), 7);
}

// The position lies in the navigator's own copy of the leaf: whatever then happens to the cached
// page (rewritten by another navigator, dropped with the whole cache, or reused for other pages), the
// navigator stays on its entry and moves on through the entries it copied, then to the next leaf.
TEST_F(IndexFileTest, ANavigatorKeepsItsLeafAfterTheCachedPageIsRewrittenDroppedOrReused) {
  const TZDBIndexLayout layout = IntLayout();
  struct TCase {
    const char* Name;
    std::function<void(TZDBIndexManager&, TZDBIndexNavigator&)> Disturb;
    std::vector<int32_t> Expected;  // rows from the search on, through the next leaf
    bool LeafGone;                  // the cache no longer holds the leaf's page
  } cases[] = {
      {"rewritten",
       [&](TZDBIndexManager&, TZDBIndexNavigator& Other) {
         DeleteInt(Other, layout, 6);
       },
       // 6 is gone from the file, not from the copy; the next leaf comes from the cache.
       {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       false},
      {"dropped",
       [](TZDBIndexManager& M, TZDBIndexNavigator&) {
         // What the cache drops must be on disk: a flush made while the search held the root
         // once left the root's last change out of every later flush.
         M.FlushTableFile(false);
         M.DiscardBuffers(false);
       },
       {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       true},
      {"reused",
       [](TZDBIndexManager& M, TZDBIndexNavigator& Other) {
         bool changes = false;
         // Every page of the tree passes through a cache that holds a fraction of them.
         int32_t walked = Other.First(changes) ? 1 : 0;
         while (Other.Next(changes)) ++walked;
         EXPECT_EQ(walked, 3000);
         EXPECT_LT(M.GetBufferCount(), M.GetLastNumber());
       },
       {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(PathOf("Customer.ZDBIdx"));
    auto file = NewIndexFile({layout}, 128);
    TZDBIndexNavigator writer(*file, 0);
    InsertRange(writer, layout, 1, 3000);
    ASSERT_GT(file->GetLastNumber(), file->GetBufferBucketCount());
    TZDBIndexNavigator nav(*file, 0);
    bool changes = false;
    TKey five(layout);
    five.Int(0, 5);
    ASSERT_EQ(nav.Search(*five, 0, false, changes), 0);
    // The leaf of key 5 holds 5 and at least the keys up to 8 (a 128-byte leaf takes 13 entries).
    ASSERT_GE(nav.GetPrivatePage().GetKeyCount(), 4);
    c.Disturb(*file, writer);
    EXPECT_EQ(file->FindCachedBuffer(nav.GetPrivatePage().GetNumber()) == nullptr, c.LeafGone);
    std::vector<int32_t> rows{nav.GetRowNumber()};
    while (rows.size() < c.Expected.size() && nav.Next(changes)) rows.push_back(nav.GetRowNumber());
    EXPECT_FALSE(changes);
    EXPECT_EQ(rows, c.Expected);
    CheckTree(*file);
  }
}

// A navigator made after another of the same index went takes that one's page and keys: it starts
// as a new one does and finds what a navigator alive all along finds, on
// either index, however deep the trees. Parts of layouts that have changed since are never taken.
// A navigator's own page is made in a slot of the file's pool, beside the cache's buffers, and goes
// back to it: kept for the next navigator while the file lives, given back before the pool when the
// file goes.
TEST_F(IndexFileTest, ANavigatorsOwnPageTakesASlotOfTheFilesPool) {
  const TZDBIndexLayout layout = IntLayout(u"I", false);
  auto file = NewIndexFile({layout});
  const TZDBTableFileBufferPool& pool = file->GetBufferPool();
  bool changes = false;
  {
    TZDBIndexNavigator nav(*file, 0);
    EXPECT_TRUE(nav.GetPrivatePage().GetPooled());
    InsertRange(nav, layout, 1, 2000);
    EXPECT_EQ(pool.GetUsedSlotCount(), file->GetBufferCount() + 1);
    ASSERT_TRUE(nav.Last(changes));
    EXPECT_EQ(nav.GetRowNumber(), 2000);
  }
  EXPECT_EQ(file->GetKeptNavigatorPartsCount(), 1u);
  EXPECT_EQ(pool.GetUsedSlotCount(), file->GetBufferCount() + 1);
  std::vector<std::unique_ptr<TZDBIndexNavigator>> navigators;
  for (int32_t i = 0; i < 3; ++i) navigators.push_back(std::make_unique<TZDBIndexNavigator>(*file, 0));
  EXPECT_EQ(pool.GetUsedSlotCount(), file->GetBufferCount() + 3);
  for (const auto& nav : navigators) {
    EXPECT_TRUE(nav->GetPrivatePage().GetPooled());
    ASSERT_TRUE(nav->First(changes));
    EXPECT_EQ(nav->GetRowNumber(), 1);
  }
  navigators.clear();
  file->Close();
  file.reset();
}

// Memory a file's pool takes back from the process's store holds whatever its last user left. The
// cache's pages are cleared before use, so the file's bytes do not depend on it; a navigator's own page
// is not (everything it reads is copied in first), and still finds what a navigator on clean memory
// finds, on an empty index as on a filled one.
TEST_F(IndexFileTest, RecycledMemoryLeavesNoTraceInPagesOrSearches) {
  const TZDBIndexLayout a = IntLayout(u"A");
  const TZDBIndexLayout b = IntLayout(u"B", false);
  auto build = [&](uint8_t Fill) {
    // Every block the store keeps is filled, so that the file's slabs are carved from them.
    std::vector<uint8_t*> blocks;
    for (int32_t i = 0; i < TZDBLargeBlockStore::KeptBlocks; ++i) {
      bool fresh = false;
      uint8_t* block = TZDBLargeBlockStore::Take(fresh);
      if (block == nullptr) break;
      std::memset(block, Fill, platform::LargeBlockSize);
      blocks.push_back(block);
    }
    for (uint8_t* block : blocks) TZDBLargeBlockStore::Give(block);
    owner_->MaxBufferSize = 4 * 512;
    auto file = NewIndexFile({a, b}, 512);
    bool changes = false;
    {
      TZDBIndexNavigator empty(*file, 1);
      EXPECT_TRUE(empty.GetPrivatePage().GetPooled());
      if (Fill != 0) {
        const TZDBMemoryStream& image = empty.GetPrivatePage().GetBufferStream();
        EXPECT_EQ(image.GetMemory()[image.GetSize() - 1], Fill) << "the navigator's page was cleared";
      }
      EXPECT_FALSE(empty.First(changes));
      EXPECT_FALSE(empty.Last(changes));
      TKey key(b, 1);
      key.Int(0, 5);
      EXPECT_NE(empty.Search(*key, 0, false, changes), 0);
    }
    {
      TZDBIndexNavigator navA(*file, 0);
      TZDBIndexNavigator navB(*file, 1);
      for (int32_t k = 1; k <= 300; ++k) {
        TKey ka(a, k);
        ka.Int(0, 1000 - k);
        navA.Insert(*ka, k);
        TKey kb(b, k);
        kb.Int(0, k % 17);
        navB.Insert(*kb, k);
      }
      for (int32_t k = 1; k <= 300; k += 4) DeleteInt(navA, a, 1000 - k);
    }
    std::vector<int32_t> rows;
    for (int32_t index : {0, 1}) {
      // Two at once: the second makes a page of its own in a slot of the pool.
      TZDBIndexNavigator first(*file, index);
      TZDBIndexNavigator second(*file, index);
      for (TZDBIndexNavigator* nav : {&first, &second})
        for (bool more = nav->First(changes); more; more = nav->Next(changes)) rows.push_back(nav->GetRowNumber());
    }
    CheckTree(*file);
    const std::string path = ToUtf8(file->GetFullFileName());
    const int32_t header = file->AvailableHeaderSize();
    file->Close();
    file.reset();
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return std::make_pair(bytes.substr(static_cast<size_t>(header)), rows);
  };
  const auto clean = build(0);
  const auto dirty = build(0xA5);
  EXPECT_EQ(clean.second.size(), 2u * (225 + 300));
  EXPECT_EQ(dirty.second, clean.second);
  ASSERT_EQ(dirty.first.size(), clean.first.size());
  EXPECT_TRUE(dirty.first == clean.first) << "the file holds bytes of memory used before";
}

TEST_F(IndexFileTest, ANavigatorMadeFromTheKeptPartsOfAnotherSearchesAsANewOne) {
  const TZDBIndexLayout a = IntLayout(u"A");
  const TZDBIndexLayout b = IntLayout(u"B", false);
  auto file = NewIndexFile({a, b}, 128);
  std::vector<std::unique_ptr<TZDBIndexNavigator>> longLived;
  longLived.push_back(std::make_unique<TZDBIndexNavigator>(*file, 0));
  longLived.push_back(std::make_unique<TZDBIndexNavigator>(*file, 1));
  for (int32_t k = 1; k <= 600; ++k) {
    TKey ka(a, k);
    ka.Int(0, k * 2);
    longLived[0]->Insert(*ka, k);
    TKey kb(b, k);
    kb.Int(0, k % 37);
    longLived[1]->Insert(*kb, k);
  }
  EXPECT_EQ(file->GetKeptNavigatorPartsCount(), 0u);
  bool newBoF = false;
  bool newEoF = false;
  int32_t newRow = 0;
  {
    const TZDBIndexNavigator made(*file, 1);
    newBoF = made.GetBoF();
    newEoF = made.GetEoF();
    newRow = const_cast<TZDBIndexNavigator&>(made).GetRowNumber();
  }
  srandom(7);
  bool changes = false;
  for (int32_t step = 0; step < 400; ++step) {
    const int32_t number = static_cast<int32_t>(random() % 2);
    const TZDBIndexLayout& layout = number == 0 ? a : b;
    TZDBIndexNavigator nav(*file, number);
    SCOPED_TRACE("step " + std::to_string(step));
    EXPECT_EQ(nav.GetBoF(), newBoF);
    EXPECT_EQ(nav.GetEoF(), newEoF);
    EXPECT_EQ(nav.GetRowNumber(), newRow);
    TKey probe(layout);
    probe.Int(0, random() % (number == 0 ? 1250 : 40) - 5);
    TZDBIndexNavigator& reference = *longLived[static_cast<size_t>(number)];
    if (step % 5 == 0) {
      ASSERT_EQ(nav.First(changes), reference.First(changes));
    } else if (step % 5 == 1) {
      ASSERT_EQ(nav.Last(changes), reference.Last(changes));
    } else {
      ASSERT_EQ(nav.Search(*probe, 0, false, changes), reference.Search(*probe, 0, false, changes));
    }
    EXPECT_EQ(nav.GetRowNumber(), reference.GetRowNumber());
    EXPECT_EQ(nav.GetBoF(), reference.GetBoF());
    EXPECT_EQ(nav.GetEoF(), reference.GetEoF());
    for (int32_t n = 0; n < 3; ++n) {
      ASSERT_EQ(nav.Next(changes), reference.Next(changes));
      EXPECT_EQ(nav.GetRowNumber(), reference.GetRowNumber());
    }
    EXPECT_EQ(nav.GetRowCountEstimate(*probe, 0, changes, false),
              reference.GetRowCountEstimate(*probe, 0, changes, false));
    EXPECT_FALSE(changes);
  }
  EXPECT_GT(file->GetKeptNavigatorPartsCount(), 0u);
  {
    std::vector<std::unique_ptr<TZDBIndexNavigator>> many;
    for (int32_t i = 0; i < 20; ++i) many.push_back(std::make_unique<TZDBIndexNavigator>(*file, i % 2));
  }
  EXPECT_EQ(file->GetKeptNavigatorPartsCount(), TZDBIndexManager::KeptNavigatorParts);
  // Search keys are kept by index and character set, for the layouts they were made for.
  auto keyOf = [&](int32_t Number, int32_t CharacterSet) {
    return std::make_unique<TZDBContainedIndexKeyValues>(file->GetLayout(Number), CharacterSet);
  };
  const int32_t generation = file->GetLayoutsGeneration();
  file->KeepKeyValues(1, generation, keyOf(1, CharacterSetUnicode));
  file->KeepKeyValues(0, generation - 1, keyOf(0, CharacterSetUnicode));
  file->KeepKeyValues(2, generation, keyOf(1, CharacterSetUnicode));
  EXPECT_EQ(file->GetKeptKeyValuesCount(), 1u);
  EXPECT_EQ(file->TakeKeyValues(0, CharacterSetUnicode), nullptr);
  EXPECT_EQ(file->TakeKeyValues(1, CharacterSetAnsi), nullptr);
  std::unique_ptr<TZDBContainedIndexKeyValues> taken = file->TakeKeyValues(1, CharacterSetUnicode);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(&taken->GetOwnerIndex(), &file->GetLayout(1));
  EXPECT_EQ(file->GetKeptKeyValuesCount(), 0u);
  for (size_t i = 0; i < TZDBIndexManager::KeptNavigatorParts + 2; ++i)
    file->KeepKeyValues(static_cast<int32_t>(i % 2), generation, keyOf(static_cast<int32_t>(i % 2), CharacterSetUnicode));
  EXPECT_EQ(file->GetKeptKeyValuesCount(), TZDBIndexManager::KeptNavigatorParts);
  // Index A goes: B becomes index 0, and what navigators of the old numbering leave is dropped.
  longLived[0].reset();
  auto beforeDrop = std::make_unique<TZDBIndexNavigator>(*file, 1);
  EXPECT_TRUE(file->DropIndex(0));
  EXPECT_EQ(file->GetKeptNavigatorPartsCount(), 0u);
  EXPECT_EQ(file->GetKeptKeyValuesCount(), 0u);
  beforeDrop.reset();
  longLived[1].reset();
  EXPECT_EQ(file->GetKeptNavigatorPartsCount(), 0u);
  {
    TZDBIndexNavigator nav(*file, 0);
    TKey probe(b);
    probe.Int(0, 36);
    ASSERT_EQ(nav.Search(*probe, 0, false, changes), 0);
    EXPECT_EQ(nav.GetRowNumber() % 37, 36);
  }
  EXPECT_EQ(file->GetKeptNavigatorPartsCount(), 1u);
  file->SetLayouts({b, a});
  EXPECT_EQ(file->GetKeptNavigatorPartsCount(), 0u);
}

TEST_F(IndexFileTest, EstimatesAreOrdinalsInTheIndex) {
  const TZDBIndexLayout layout = IntLayout();
  auto file = NewIndexFile({layout});
  TZDBIndexNavigator nav(*file, 0);
  for (int32_t k = 10; k <= 100; k += 10) InsertInts(nav, layout, {k});
  bool changes = false;
  TKey absent(layout);
  absent.Int(0, 35);
  EXPECT_EQ(nav.GetRowCountEstimate(*absent, 0, changes, false), 3);
  EXPECT_EQ(nav.GetNextRowCountEstimate(*absent, 0, changes, false), 3);
  TKey present(layout);
  present.Int(0, 40);
  EXPECT_EQ(nav.GetRowCountEstimate(*present, 0, changes, false), 3);
  EXPECT_EQ(nav.GetNextRowCountEstimate(*present, 0, changes, false), 4);
}

TEST_F(IndexFileTest, ReadAheadCountsRunsOfConsecutiveRowNumbers) {
  const TZDBIndexLayout layout = IntLayout();
  auto file = NewIndexFile({layout});
  TZDBIndexNavigator nav(*file, 0);
  // Rows 1..5 then 9, 10 in key order.
  int32_t key = 0;
  for (int32_t row : {1, 2, 3, 4, 5, 9, 10}) {
    TKey k(layout);
    k.Int(0, ++key);
    nav.Insert(*k, row);
  }
  bool changes = false;
  nav.First(changes);
  EXPECT_EQ(nav.GetReadAhead(1, 1, 100), 5);
  EXPECT_EQ(nav.GetReadAhead(1, 1, 3), 3);
  EXPECT_EQ(nav.GetReadAhead(1, 0, 100), 1);
  nav.Last(changes);
  EXPECT_EQ(nav.GetReadAhead(10, 2, 100), 2);
}

TEST_F(IndexFileTest, BoundaryFlagsAreRecomputedAroundThePosition) {
  const TZDBIndexLayout layout = IntLayout();
  auto file = NewIndexFile({layout});
  TZDBIndexNavigator nav(*file, 0);
  InsertInts(nav, layout, {1, 2, 3});
  bool changes = false;
  struct TCase {
    int32_t Value;
    bool BoF;
    bool EoF;
  } cases[] = {{2, false, false}, {3, false, true}};
  for (const TCase& c : cases) {
    TKey key(layout);
    key.Int(0, c.Value);
    nav.Search(*key, 0, false, changes);
    nav.UpdateBoundaryFlags(true, true, changes);
    EXPECT_EQ(nav.GetBoF(), c.BoF) << c.Value;
    EXPECT_EQ(nav.GetEoF(), c.EoF) << c.Value;
    EXPECT_EQ(nav.GetRowNumber(), c.Value) << "the position stays";
  }
  nav.UpdateBoundaryFlags(false, false, changes);
  EXPECT_FALSE(nav.GetBoF());
  EXPECT_FALSE(nav.GetEoF());
}

// Two sessions on one index file of the keys 1 to 40: the writer made and flushed it, the reader
// opened it then. No exclusive lock: every flush raises the change counter.
struct TSharedIndex {
  // First: the writer is made with it.
  const TZDBIndexLayout Layout = IntLayout();
  TSharedIndex(tablefiletest::TTestOwner& WriterOwner, TZDBFileManager& Files, const std::string& Folder)
      : Writer(std::make_unique<TZDBIndexManager>(WriterOwner, std::vector<TZDBIndexLayout>{Layout}, 128)),
        ReaderOwner(Files, Folder) {
    WriterOwner.File = Writer.get();
    Writer->CreateAndOpen();
    {
      TZDBIndexNavigator nav(*Writer, 0);
      InsertRange(nav, Layout, 1, 40);
    }
    Writer->FlushTableFile(true);
    Reader = std::make_unique<TZDBIndexManager>(ReaderOwner, std::vector<TZDBIndexLayout>{Layout}, 128);
    ReaderOwner.File = Reader.get();
    Reader->Open();
  }
  // The writer deletes K's entry and flushes; the reader's cache is emptied first, so that what it
  // reads next comes from the file.
  void DeleteFromWriter(int32_t K) {
    Reader->DiscardBuffers(false);
    {
      TZDBIndexNavigator w(*Writer, 0);
      DeleteInt(w, Layout, K);
    }
    Writer->FlushTableFile(true);
  }
  std::unique_ptr<TZDBIndexManager> Writer;
  tablefiletest::TTestOwner ReaderOwner;
  std::unique_ptr<TZDBIndexManager> Reader;
};

TEST_F(IndexFileTest, ChangesByAnotherSessionEndAReadWithFoundChanges) {
  TSharedIndex shared(*owner_, *files_, dir_);
  TZDBIndexNavigator nav(*shared.Reader, 0);
  bool changes = false;
  ASSERT_TRUE(nav.First(changes));
  for (int32_t k = 1; k < 7; ++k) ASSERT_TRUE(nav.Next(changes));
  ASSERT_EQ(nav.GetRowNumber(), 7);
  shared.DeleteFromWriter(8);
  EXPECT_FALSE(nav.Next(changes));
  EXPECT_TRUE(changes);
  EXPECT_EQ(nav.GetRowNumber(), 7) << "the position stays for the caller to repeat the move";
  EXPECT_TRUE(nav.Next(changes));
  EXPECT_FALSE(changes);
  EXPECT_EQ(nav.GetRowNumber(), 9);
  EXPECT_EQ(nav.GetRowCount(), 39);
}

// What one scan from a value saw: the first entry's key and the rows of the entries equal to the value
// (the walk ends at the first other entry).
struct TScanSeen {
  bool Done = false;
  int64_t FirstKey = -1;
  std::vector<int32_t> Rows;
};

TScanSeen ScanEqual(TZDBIndexNavigator& Nav, const TZDBIndexLayout& Layout, int64_t Value, bool& Changes) {
  TKey probe(Layout);
  probe.Int(0, Value);
  TScanSeen seen;
  bool first = true;
  seen.Done = Nav.Scan(*probe, Changes, [&](TZDBIndexKey& Entry) {
    const int64_t key = Entry.GetItem(0)->GetAsLargeInt();
    if (first) seen.FirstKey = key;
    first = false;
    if (key != Value) return false;
    seen.Rows.push_back(Entry.GetNumber());
    return true;
  });
  return seen;
}

std::vector<int32_t> RowsFrom(int32_t From, int32_t To) {
  std::vector<int32_t> rows;
  for (int32_t r = From; r <= To; ++r) rows.push_back(r);
  return rows;
}

TEST_F(IndexFileTest, AScanReadsTheEntriesFromTheSearchedPlaceAcrossLeavesAndLeavesThePosition) {
  struct TCase {
    int64_t Value;
    int64_t FirstKey;  // -1: no entry visited
    std::vector<int32_t> Rows;
  };
  // Unique keys 1..200; plain keys row / 50 for rows 1..200, so that key 1 holds rows 50..99 over several
  // leaves of 128 bytes.
  const std::vector<TCase> uniqueCases = {
      {37, 37, {37}}, {0, 1, {}}, {-5, 1, {}}, {200, 200, {200}}, {201, -1, {}}};
  const std::vector<TCase> plainCases = {
      {1, 1, RowsFrom(50, 99)}, {0, 0, RowsFrom(1, 49)}, {4, 4, {200}}, {-1, 0, {}}, {5, -1, {}}};
  const std::vector<TZDBIndexLayout> layouts = {IntLayout(u"U", true), IntLayout(u"P", false)};
  auto file = NewIndexFile(layouts, 128);
  for (const bool unique : {true, false}) {
    SCOPED_TRACE(unique ? "unique" : "plain");
    const TZDBIndexLayout& layout = layouts[unique ? 0 : 1];
    TZDBIndexNavigator nav(*file, unique ? 0 : 1);
    bool changes = false;
    const TScanSeen empty = ScanEqual(nav, layout, 1, changes);
    EXPECT_TRUE(empty.Done);
    EXPECT_EQ(empty.FirstKey, -1) << "an empty index has nothing to visit";
    for (int32_t row = 1; row <= 200; ++row) {
      TKey key(layout, row);
      key.Int(0, unique ? row : row / 50);
      nav.Insert(*key, row);
    }
    file->SetIndexNumber(unique ? 0 : 1);
    ASSERT_NE(RootType(*file), ptRootExternal) << "the keys must fill more than one leaf";
    TKey at(layout);
    at.Int(0, unique ? 150 : 3);
    nav.Search(*at, 0, false, changes);
    const int32_t position = nav.GetRowNumber();
    for (const TCase& c : unique ? uniqueCases : plainCases) {
      const TScanSeen seen = ScanEqual(nav, layout, c.Value, changes);
      EXPECT_TRUE(seen.Done) << c.Value;
      EXPECT_FALSE(changes) << c.Value;
      EXPECT_EQ(seen.FirstKey, c.FirstKey) << c.Value;
      std::vector<int32_t> rows = seen.Rows;
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, c.Rows) << c.Value;
      EXPECT_EQ(nav.GetRowNumber(), position) << "a scan leaves the navigator where it stood";
    }
  }
}

TEST_F(IndexFileTest, AScanThatMeetsAnotherSessionsChangesSaysSoAndSeesThemWhenMadeAgain) {
  TSharedIndex shared(*owner_, *files_, dir_);
  const TZDBIndexLayout& layout = shared.Layout;
  TZDBIndexNavigator nav(*shared.Reader, 0);
  bool changes = false;
  ASSERT_EQ(ScanEqual(nav, layout, 8, changes).Rows, std::vector<int32_t>{8});
  shared.DeleteFromWriter(8);
  const TScanSeen stale = ScanEqual(nav, layout, 8, changes);
  EXPECT_FALSE(stale.Done);
  EXPECT_TRUE(changes);
  const TScanSeen now = ScanEqual(nav, layout, 8, changes);
  EXPECT_TRUE(now.Done);
  EXPECT_FALSE(changes);
  EXPECT_EQ(now.FirstKey, 9) << "the deleted entry is gone";
  EXPECT_TRUE(now.Rows.empty());
}

// A scan starts in the leaf where the navigator's last scan ended when the values lie inside it, and a
// bounded navigator's First (a query's cursor after its filter's scan) in the leaf where the last scan
// of the index ended. That leaf freed with its whole index, and the index filled again with other keys,
// must not be read: the freed page still holds its old keys.
TEST_F(IndexFileTest, AScanAfterItsLastLeafWasFreedSeesTheIndexAsItIsNow) {
  const std::vector<TZDBIndexLayout> layouts = {IntLayout(u"A", false), IntLayout(u"B", false)};
  auto file = NewIndexFile(layouts, 128);
  TZDBIndexNavigator writer(*file, 0);
  TZDBIndexNavigator probe(*file, 0);
  TStartBoundNavigator bounded(*file, 0);
  InsertRange(writer, layouts[0], 1, 300);
  bool changes = false;
  struct TCase {
    int64_t Value;
    int64_t FirstKey;  // -1: no entry visited
    std::vector<int32_t> Rows;
  };
  // The first entry at or above the value, as a bounded navigator goes to it: its row number is its key.
  auto checkFirst = [&](const TCase& c) {
    TKey start(layouts[0]);
    start.Int(0, c.Value);
    bounded.Start = &*start;
    const bool found = bounded.First(changes);
    bounded.Start = nullptr;
    EXPECT_FALSE(changes) << c.Value;
    EXPECT_EQ(found ? bounded.GetRowNumber() : -1, c.FirstKey) << c.Value;
  };
  // Rising values, as a join probes: each after the first starts in the leaf the one before ended in.
  for (const TCase& c : std::vector<TCase>{{240, 240, {240}}, {250, 250, {250}}, {251, 251, {251}}}) {
    const TScanSeen seen = ScanEqual(probe, layouts[0], c.Value, changes);
    EXPECT_EQ(seen.FirstKey, c.FirstKey) << c.Value;
    EXPECT_EQ(seen.Rows, c.Rows) << c.Value;
    checkFirst(c);
  }
  file->AlterIndex(0);
  ASSERT_EQ(file->GetHeader(0).RootNumber, 0);
  InsertRange(writer, layouts[0], 1, 20);
  TZDBIndexNavigator other(*file, 1);
  InsertRange(other, layouts[1], 1, 20);
  // Before any scan: the last scan's leaf, freed, is the one remembered.
  for (const TCase& c : std::vector<TCase>{{251, -1, {}}, {250, -1, {}}, {2, 2, {2}}}) checkFirst(c);
  for (const TCase& c : std::vector<TCase>{{252, -1, {}}, {20, 20, {20}}, {21, -1, {}}}) {
    const TScanSeen seen = ScanEqual(probe, layouts[0], c.Value, changes);
    EXPECT_TRUE(seen.Done) << c.Value;
    EXPECT_EQ(seen.FirstKey, c.FirstKey) << c.Value;
    EXPECT_EQ(seen.Rows, c.Rows) << c.Value;
    checkFirst(c);
  }
}

// A join probes with one value after another, and a probe's search first asks the entries beside the
// one where the last scan ended. Whatever the order of the values (rising through keys and the gaps
// between them, the same value again, falling, past the last key and back), each scan must see what a
// search from the root sees: the first key at or above the value, and that key's rows when it is the
// value.
TEST_F(IndexFileTest, ProbesInAnyOrderSeeWhatASearchFromTheRootSees) {
  // Keys 2, 4, ..., 400 over leaves of 128 bytes; a plain key holds three rows.
  constexpr int32_t LastKey = 400;
  std::vector<int64_t> rising, strides, twice, falling, jumps;
  for (int64_t v = 0; v <= LastKey + 3; ++v) rising.push_back(v);
  for (int64_t v = 0; v <= LastKey + 3; v += 7) strides.push_back(v);
  for (int64_t v = 1; v <= 60; ++v) twice.insert(twice.end(), {v, v});
  for (int64_t v = LastKey + 3; v >= 0; v -= 7) falling.push_back(v);
  jumps = {LastKey + 1, LastKey + 1, LastKey + 50, 399, LastKey, 2, 1, 0, LastKey + 2, 200, 201, 203, 202, 210, 212, 230};
  const std::vector<std::pair<const char*, const std::vector<int64_t>*>> sequences = {
      {"rising", &rising}, {"rising in strides", &strides}, {"each twice", &twice}, {"falling", &falling},
      {"jumps", &jumps}};
  const std::vector<TZDBIndexLayout> layouts = {IntLayout(u"U", true), IntLayout(u"P", false)};
  auto file = NewIndexFile(layouts, 128);
  for (const bool unique : {true, false}) {
    const TZDBIndexLayout& layout = layouts[unique ? 0 : 1];
    TZDBIndexNavigator writer(*file, unique ? 0 : 1);
    const int32_t rowsPerKey = unique ? 1 : 3;
    for (int32_t k = 2; k <= LastKey; k += 2) {
      for (int32_t j = 0; j < rowsPerKey; ++j) {
        const int32_t row = k * 10 + j;
        TKey key(layout, row);
        key.Int(0, k);
        writer.Insert(*key, row);
      }
    }
    file->SetIndexNumber(unique ? 0 : 1);
    ASSERT_NE(RootType(*file), ptRootExternal) << "the keys must fill more than one leaf";
    for (const auto& [name, values] : sequences) {
      SCOPED_TRACE(std::string(unique ? "unique, " : "plain, ") + name);
      // A navigator of its own for each sequence: its first scan descends, the others go on from it.
      TZDBIndexNavigator probe(*file, unique ? 0 : 1);
      for (const int64_t v : *values) {
        const int64_t firstKey = v > LastKey ? -1 : std::max<int64_t>(2, v + (v % 2));
        std::vector<int32_t> rows;
        if (v == firstKey)
          for (int32_t j = 0; j < rowsPerKey; ++j) rows.push_back(static_cast<int32_t>(v) * 10 + j);
        bool changes = false;
        const TScanSeen seen = ScanEqual(probe, layout, v, changes);
        EXPECT_TRUE(seen.Done) << v;
        EXPECT_FALSE(changes) << v;
        EXPECT_EQ(seen.FirstKey, firstKey) << v;
        std::vector<int32_t> sorted = seen.Rows;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, rows) << v;
      }
    }
  }
}

// A descent takes its index's root through the buffer that held it at the index's last descent, and a
// probe the leaf where its navigator's last scan ended through the buffer that held that leaf. Between
// two rounds of searches the cache lets go of buffers (a trim frees the unchanged ones, another
// index's new pages take them), or the root's page leaves the tree and is taken again, by the other
// index or by a root of its own index. Every search must see the index as it is now.
TEST_F(IndexFileTest, SearchesThroughARememberedRootOrLeafSeeTheIndexAsItIsNow) {
  const std::vector<TZDBIndexLayout> layouts = {IntLayout(u"A", true), IntLayout(u"B", true)};
  enum class TChange { Trim, OtherIndexPages, RootFreedAndTakenAgain };
  const std::pair<TChange, const char*> changes[] = {
      {TChange::Trim, "unchanged buffers freed by a trim"},
      {TChange::OtherIndexPages, "buffers taken for another index's pages"},
      {TChange::RootFreedAndTakenAgain, "the root's page freed and taken again"}};
  for (const auto& [change, name] : changes) {
    SCOPED_TRACE(name);
    owner_->MaxBufferSize = 4000 * 128;
    auto file = NewIndexFile(layouts, 128);
    TZDBIndexNavigator a(*file, 0);
    TZDBIndexNavigator b(*file, 1);
    TZDBIndexNavigator probe(*file, 0);
    InsertRange(a, layouts[0], 1, 300);
    InsertRange(b, layouts[1], 1, 300);
    // Each key of A in Keys found by a search from the root and by a scan, each other value not.
    auto check = [&](const char* When, const std::set<int32_t>& Keys, int32_t Last) {
      SCOPED_TRACE(When);
      for (int32_t k = 0; k <= Last + 1; ++k) {
        const bool held = Keys.count(k) != 0;
        TKey key(layouts[0]);
        key.Int(0, k);
        bool found = false;
        const int32_t r = a.Search(*key, 0, false, found);
        EXPECT_FALSE(found);
        EXPECT_EQ(r == 0, held) << k;
        if (held) {
          EXPECT_EQ(a.GetRowNumber(), k);
        }
        const TScanSeen seen = ScanEqual(probe, layouts[0], k, found);
        EXPECT_TRUE(seen.Done);
        EXPECT_EQ(seen.Rows, held ? std::vector<int32_t>{k} : std::vector<int32_t>{}) << k;
      }
    };
    std::set<int32_t> keys;
    for (int32_t k = 1; k <= 300; ++k) keys.insert(k);
    check("before the change", keys, 300);
    file->FlushTableFile(false);
    switch (change) {
      case TChange::Trim: {
        owner_->MaxBufferSize = 0;
        file->ResetCache();
        const int32_t cached = file->GetBufferCount();
        file->TrimCache(false);
        ASSERT_LT(file->GetBufferCount(), cached) << "the trim freed nothing";
        break;
      }
      case TChange::OtherIndexPages:
        owner_->MaxBufferSize = 0;
        file->ResetCache();
        InsertRange(b, layouts[1], 301, 1500);
        break;
      case TChange::RootFreedAndTakenAgain: {
        file->SetIndexNumber(0);
        const int32_t root = file->CurrentHeader().RootNumber;
        // A shrinks to a root that is its only leaf: the page of its old root is freed, and the
        // other index grows until it holds that page.
        for (int32_t k = 300; k > 3; --k) {
          DeleteInt(a, layouts[0], k);
          keys.erase(k);
        }
        file->SetIndexNumber(0);
        ASSERT_EQ(RootType(*file), ptRootExternal);
        ASSERT_NE(file->CurrentHeader().RootNumber, root);
        check("after the root left the tree", keys, 300);
        int32_t next = 301;
        for (; next < 3000; ++next) {
          InsertRange(b, layouts[1], next, next);
          file->SetIndexNumber(1);
          const std::vector<int32_t> pages = CheckTree(*file).Pages;
          if (std::find(pages.begin(), pages.end(), root) != pages.end()) break;
        }
        ASSERT_LT(next, 3000) << "the other index never took the old root's page";
        check("after the other index took the old root's page", keys, 300);
        // A grows again: its new root takes the head of the free list.
        InsertRange(a, layouts[0], 1000, 1300);
        for (int32_t k = 1000; k <= 1300; ++k) keys.insert(k);
        break;
      }
    }
    check("after the change", keys, 1301);
    file->SetIndexNumber(1);
    EXPECT_GE(CheckTree(*file).Entries.size(), 300u);
    CheckNoPageLost(*file);
    const std::string path = ToUtf8(file->GetFullFileName());
    file->Close();
    std::filesystem::remove(path);
  }
}

TEST_F(IndexFileTest, AKeysRowsSetTheirRowNumbersInABitmap) {
  const TZDBIndexLayout layout = IntLayout(u"I", false);
  auto file = NewIndexFile({layout});
  std::unique_ptr<TZDBIndexPage> page = file->CreateNewPage();
  TZDBIndexKey cursor(layout, layout.CharacterSet);
  cursor.SetIndexPage(page.get());
  for (const auto& [rowID, number] : std::vector<std::pair<int32_t, int32_t>>{{1, 3}, {2, 5}, {3, 300}, {4, 9}}) {
    TKey key(layout, rowID);
    key.Int(0, 42);
    page->InsertKey(*key, number, cursor);
  }
  TZDBSparseBitmap forward;
  forward.SetBitCount(100);
  cursor.First();
  cursor.MoveToRow(1);
  cursor.SetNextBitmapValue(forward);
  EXPECT_EQ(cursor.GetRowIndex(), 3);
  EXPECT_FALSE(forward.BitSet(3));
  EXPECT_TRUE(forward.BitSet(5));
  EXPECT_TRUE(forward.BitSet(9));
  EXPECT_EQ(forward.TotalBitsSet(), 2) << "300 lies above the bit count";
  TZDBSparseBitmap backward;
  backward.SetBitCount(100);
  cursor.MoveToRow(1);
  cursor.SetPriorBitmapValue(backward);
  EXPECT_EQ(cursor.GetRowIndex(), 0);
  EXPECT_TRUE(backward.BitSet(3));
  EXPECT_TRUE(backward.BitSet(5));
  EXPECT_EQ(backward.TotalBitsSet(), 2);
}

// ---- catalog layouts -----------------------------------------------------------------------------------

TEST(IndexLayout, ACatalogIndexGivesItsKeyLayout) {
  TZDBConfig config;
  TZDBBaseTable table(&config, nullptr, nullptr);
  TZDBColumn* name = table.GetColumns().AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 40, 0, 1033);
  TZDBColumn* id = table.GetColumns().AddColumn(u"ID", DataTypeInteger);
  auto created = std::make_unique<TZDBIndex>(&config, nullptr);
  created->SetName(u"ByName");
  TZDBIndex* index = table.GetIndexes().AddOwned(std::move(created));
  index->AddColumn(name, true);
  index->AddColumn(id);
  const int32_t characterSet = index->GetConfigCharacterSet();
  const TZDBIndexLayout layout = TZDBIndexLayout::FromIndex(*index, characterSet);
  EXPECT_EQ(layout.KeySize, index->GetColumns().GetKeySize());
  const int32_t nameSize = characterSet == CharacterSetUnicode ? 83 : 43;
  EXPECT_EQ(layout.KeySize, nameSize + 5);
  ASSERT_EQ(layout.ColumnCount(), 2);
  EXPECT_EQ(layout.Columns[0].Collation, 1033);
  EXPECT_TRUE(layout.Columns[0].Descending);
  EXPECT_EQ(layout.Columns[1].KeyOffset, nameSize);
  EXPECT_FALSE(layout.UniqueKeys);
  EXPECT_EQ(layout.Index, index);
}

}  // namespace
}  // namespace zdb::indexfiletest
