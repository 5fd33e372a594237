// Columns and indexes: laying out the stored row of 2048 columns with their six selections, picking
// the index that serves a condition among 512, and building the word list of 100 KB of text for a text
// index.
// Peers: the same layout over a plain vector of records; a std::unordered_map from upper-cased column
// name to the smallest-key index (bound: it knows no collations, directions or row values); a split
// into a std::unordered_set of lower-cased words (bound: no stop words, no ordering, no collation).

#include <benchmark/benchmark.h>

#include <cwctype>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench/bench_report.h"
#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_words.h"

namespace {

using namespace zdb;

// Times three catalog operations against simpler hand-written peers. The wide table built here is
// the base fixture, and the indexed one extends it with two-column indexes, so the layout, lookup
// and word list runs share one column set. Each benchmark builds its own fixture before its timed
// loop, and each peer draws its input from the same fixture or text generator as its counterpart.
// The main function starts the foundation first, then pairs the benchmarks by name for the ratios.
constexpr int32_t kColumns = 2048;
constexpr int32_t kIndexes = 512;

// 2048 columns of mixed kinds: every seventh computed, every fifth a CLOB, every third NOT NULL.
struct TWideTable {
  // Declared before Table, which takes its address: members are built in this order and destroyed
  // in reverse, so the configuration outlives the table.
  TZDBConfig Config;
  TZDBBaseTable Table{&Config, nullptr, nullptr};
  TWideTable() {
    Table.GetColumns().SetCatalogCharacterSet(csUnicode);
    Table.GetIndexes().SetCatalogCharacterSet(csUnicode);
    for (int32_t i = 0; i < kColumns; ++i) {
      // Character lengths run from 2 to 60: 1 + i % 60 gives 1 only when i is a multiple of 60,
      // and those columns are CLOBs. Column 61 gets length 2.
      TZDBColumn* column =
          i % 5 == 0 ? Table.GetColumns().AddColumn(u"C" + IntToText(i), DataTypeLargeObject, SubTypeClob)
                     : Table.GetColumns().AddColumn(u"C" + IntToText(i), DataTypeCharacter, SubTypeVarying, 1 + i % 60);
      column->SetID(i + 1);
      if (i % 7 == 0) column->SetComputed(true);
      if (i % 3 == 0) column->SetRequired(true);
    }
  }
};

// The columns do not change between passes, so each pass repeats the full layout over the same
// input.
void BM_UpdateColumnSelections(benchmark::State& state) {
  TWideTable wide;
  for (auto _ : state) {
    wide.Table.GetColumns().UpdateColumnSelections();
    benchmark::DoNotOptimize(wide.Table.GetColumns().GetRowsetRowSize());
  }
  state.SetItemsProcessed(state.iterations() * kColumns);
}

struct TPlainColumn {
  int32_t DataType, Size;
  bool Required, Generated, Identity, Computed, Defaulted;
  int32_t RowOffset = 0;
};

void BM_PeerRowLayout(benchmark::State& state) {
  TWideTable wide;
  std::vector<TPlainColumn> columns;
  for (int32_t i = 0; i < kColumns; ++i) {
    const TZDBColumn* c = wide.Table.GetColumns().GetColumn(i);
    columns.push_back({c->GetDataType(), c->GetSize(), c->GetRequired(), c->GetGenerated(), c->GetIdentity(),
                       c->GetComputed(), c->GetDefaulted()});
  }
  // The lists point into the columns vector, which no longer grows from here on, so the pointers
  // stay valid.
  std::vector<TPlainColumn*> selections[6];
  for (auto _ : state) {
    // Clearing keeps the capacity, so after the first pass the lists are refilled without
    // allocating.
    for (auto& selection : selections) selection.clear();
    int32_t rowSize = 17;
    for (TPlainColumn& c : columns) {
      // A computed column gets an offset too but takes no room, so the next column shares it.
      // Column 0 is computed and sits at 17; column 1 also starts at 17, and its size of 2 plus
      // one byte puts column 2 at 20.
      c.RowOffset = rowSize;
      if (c.DataType == DataTypeLargeObject) selections[0].push_back(&c);
      if (c.Required) selections[1].push_back(&c);
      if (c.Generated) selections[2].push_back(&c);
      if (c.Identity) selections[3].push_back(&c);
      if (c.Computed) selections[4].push_back(&c);
      if (c.Defaulted) selections[5].push_back(&c);
      if (!c.Computed) rowSize += c.DataType == DataTypeLargeObject ? 9 : c.Size + 1;
    }
    benchmark::DoNotOptimize(rowSize);
  }
  state.SetItemsProcessed(state.iterations() * kColumns);
}

// 512 plain indexes over pairs of the character columns (CLOBs cannot be in a plain index); the token
// asks for the column that only the last index leads.
struct TIndexedTable : TWideTable {
  // Borrowed pointers to the character columns, in column order; the table keeps the columns. Of
  // 2048 columns 410 are CLOBs, which leaves 1638 keys, more than the 1024 the indexes use.
  std::vector<TZDBColumn*> Keys;
  TIndexedTable() {
    for (int32_t i = 0; i < kColumns; ++i)
      if (Table.GetColumns().GetColumn(i)->GetDataType() == DataTypeCharacter) Keys.push_back(Table.GetColumns().GetColumn(i));
    for (int32_t i = 0; i < kIndexes; ++i) {
      auto index = std::make_unique<TZDBIndex>(&Config, nullptr);
      index->SetName(u"I" + IntToText(i));
      // The local pointer is empty after the move, so the columns are added through the returned
      // one.
      TZDBIndex* added = Table.GetIndexes().AddOwned(std::move(index));
      // Index i takes keys 2i and 2i + 1, so no column occurs in two indexes. The last one, 511,
      // takes keys 1022 and 1023.
      added->AddColumn(Keys[static_cast<size_t>(2 * i)]);
      added->AddColumn(Keys[static_cast<size_t>(2 * i + 1)]);
    }
  }
  // Key 1022 is column C1278, as every five columns yield four keys.
  const String& LastLeadingName() const { return Keys[static_cast<size_t>(2 * (kIndexes - 1))]->GetName(); }
};

void BM_GetIndexNumberForToken(benchmark::State& state) {
  TIndexedTable table;
  TZDBExprToken token;
  token.TokenType = ttCOLUMNREF;
  token.Name = table.LastLeadingName();
  for (auto _ : state) benchmark::DoNotOptimize(table.Table.GetIndexes().GetIndexNumberForToken(token));
}

void BM_PeerIndexLookupHash(benchmark::State& state) {
  TIndexedTable table;
  std::unordered_map<std::u16string, int32_t> leading;
  for (int32_t i = 0; i < kIndexes; ++i) {
    std::u16string name = table.Table.GetIndexes().GetIndex(i)->GetColumns().GetIndexColumn(0)->GetName();
    for (char16_t& c : name) c = static_cast<char16_t>(std::towupper(c));
    // Emplace keeps the first entry for a name, so with repeated leading columns the lowest index
    // number would win. Here the leading names are all different.
    leading.emplace(name, i);
  }
  std::u16string name = table.LastLeadingName();
  for (auto _ : state) {
    // The copy and the upper-casing stay inside the timed loop, so each lookup pays for ignoring
    // case.
    std::u16string key = name;
    for (char16_t& c : key) c = static_cast<char16_t>(std::towupper(c));
    const auto found = leading.find(key);
    benchmark::DoNotOptimize(found == leading.end() ? -1 : found->second);
  }
}

// About 100 KB of text: words of 2 to 12 letters from a fixed generator.
String Text100KB() {
  String text;
  uint32_t seed = 12345;
  // The limit counts characters: 51,200 of them at two bytes each make 100 KB. The last word may
  // run over it by up to 12 characters.
  while (text.size() < 50 * 1024) {
    // Unsigned arithmetic wraps modulo 2^32, so the fixed seed gives the same text on each run and
    // to both word benchmarks.
    seed = seed * 1103515245u + 12345u;
    const int32_t length = 2 + static_cast<int32_t>((seed >> 16) % 11);
    for (int32_t i = 0; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      text.push_back(static_cast<Char>(u'a' + (seed >> 16) % 26));
    }
    // A separator follows each word, the last one included, so the text never ends inside a word.
    text.push_back((seed >> 8) % 9 == 0 ? u',' : u' ');
  }
  return text;
}

void BM_BuildWordList(benchmark::State& state) {
  TWideTable wide;
  auto text = std::make_unique<TZDBIndex>(&wide.Config, nullptr);
  text->SetName(u"Words");
  text->SetIndexType(itText);
  TZDBIndex* index = wide.Table.GetIndexes().AddOwned(std::move(text));
  // Column 1 is a varying character column, since only multiples of five are CLOBs.
  index->AddColumn(wide.Table.GetColumns().GetColumn(1));
  const String value = Text100KB();
  for (auto _ : state) benchmark::DoNotOptimize(index->BuildWordList(value, false)->GetNumWords());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(value.size() * sizeof(Char)));
}

void BM_PeerWordSetHash(benchmark::State& state) {
  const String value = Text100KB();
  for (auto _ : state) {
    // The set is built anew in each pass, so its allocations and release are part of the measured
    // time.
    std::unordered_set<std::u16string> words;
    std::u16string word;
    for (Char c : value) {
      if (c >= u'a' && c <= u'z') {
        word.push_back(c);
      } else if (c >= u'A' && c <= u'Z') {
        word.push_back(static_cast<Char>(c - u'A' + u'a'));
      } else {
        // Words under three letters are dropped and longer ones cut to 30. The generator stops at
        // 12 letters, so the cut changes nothing here.
        if (word.size() >= 3) words.insert(word.substr(0, 30));
        word.clear();
      }
    }
    // Catches a word that runs to the end of the text, which no separator has closed.
    if (word.size() >= 3) words.insert(word.substr(0, 30));
    benchmark::DoNotOptimize(words.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(value.size() * sizeof(Char)));
}

BENCHMARK(BM_UpdateColumnSelections)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerRowLayout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetIndexNumberForToken)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerIndexLookupHash);
BENCHMARK(BM_BuildWordList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerWordSetHash)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  StartupFoundation();
  // The strings must match the registered benchmark function names.
  return zdbbench::RunWithRatios(
      argc, argv,
      {{"Row layout of 2048 columns vs plain records", "BM_UpdateColumnSelections", "BM_PeerRowLayout"},
       {"Index for a condition among 512 vs hash map", "BM_GetIndexNumberForToken", "BM_PeerIndexLookupHash", true},
       {"Word list of 100 KB vs hash set of words", "BM_BuildWordList", "BM_PeerWordSetHash", true}});
}
