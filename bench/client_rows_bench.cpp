// Row values and cursor rows on their hot paths, over a row of 20 columns (the row identifier, ten
// numbers and dates of several widths, nine character columns):
//   - value get and set: every column written and read back through the typed accessors, beside a
//     plain struct of the same fields (a bound: no NULL flags, no type rules, no row buffer);
//   - cursor row Save and Load of the whole row (the form rows travel in), beside a memcpy of the same
//     bytes (a bound).
// The ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/foundation/zdbstartup.h"
#include "tests/engine/client/cursor_test_objects.h"

namespace {

using namespace zdb;
using rowtest::TMemoryCursor;

// Measures a 20-column row in two ways: through its typed accessors, and as a whole through Save
// and Load. TTable fixes the column order, and FillRow, ReadRow and TPlainRow depend on it by
// position, so a change to one must be made in all four. Each benchmark builds its own table and
// rows outside the timed loop. The foundation is started before the first table exists and shut
// down after the last one is gone.
const char16_t* const kTexts[] = {u"alpha", u"bravo charlie", u"delta", u"echo foxtrot", u"golf",
                                  u"hotel india", u"juliet", u"kilo lima mike", u"november"};

struct TTable {
  TMemoryCursor Cursor;
  TTable() {
    Cursor.AddColumn(u"__RowID", DataTypeInteger);
    const int32_t numbers[] = {DataTypeInteger, DataTypeBigInt, DataTypeSmallInt, DataTypeFloat, DataTypeDecimal,
                               DataTypeDate,    DataTypeTime,   DataTypeTimestamp, DataTypeBoolean, DataTypeInteger};
    int32_t n = 0;
    // Names the columns NA to NJ at positions 1 to 10, behind the row identifier at 0. The text
    // columns TA to TI follow at 11 to 19.
    for (int32_t type : numbers) Cursor.AddColumn(u"N" + std::u16string(1, u'A' + n++), type);
    for (int32_t i = 0; i < 9; ++i) Cursor.AddColumn(u"T" + std::u16string(1, u'A' + i), DataTypeCharacter, 0, 20);
  }
};

void FillRow(TZDBCursorRowValues& v, int64_t k) {
  v.GetItem(0)->SetAsInteger(static_cast<int32_t>(k));
  v.GetItem(1)->SetAsInteger(static_cast<int32_t>(k * 3));
  v.GetItem(2)->SetAsLargeInt(k << 20);
  // The mask keeps the value within 0 to 32767, so a long run cannot push it out of the 16-bit
  // range.
  v.GetItem(3)->SetAsSmallInt(static_cast<int16_t>(k & 0x7FFF));
  v.GetItem(4)->SetAsDouble(static_cast<double>(k) * 0.5);
  v.GetItem(5)->SetAsCurrency(Currency::FromRaw(k * 10000));
  v.GetItem(6)->SetAsDate(static_cast<int32_t>(730000 + (k & 1023)));
  v.GetItem(7)->SetAsTime(static_cast<int32_t>(k % 86400000));
  v.GetItem(8)->SetAsTimeStamp(63000000000000 + k);
  v.GetItem(9)->SetAsBoolean((k & 1) != 0);
  v.GetItem(10)->SetAsInteger(static_cast<int32_t>(-k));
  // Rotates the nine texts by k, so each row holds every text once and the same 78 characters in
  // total. With k = 7 the first column gets "kilo lima mike", the second "november" and the third
  // "alpha".
  for (int32_t i = 0; i < 9; ++i) v.GetItem(11 + i)->SetAsString(kTexts[(i + k) % 9]);
}

int64_t ReadRow(const TZDBCursorRowValues& v) {
  // Adding everything into one sum makes each getter's result count, so no read can be dropped as
  // unused. The double loses its fraction in the cast: 3.5 adds 3.
  int64_t sum = v.GetItem(0)->GetAsInteger() + v.GetItem(1)->GetAsInteger() + v.GetItem(2)->GetAsLargeInt() +
                v.GetItem(3)->GetAsSmallInt() + static_cast<int64_t>(v.GetItem(4)->GetAsDouble()) +
                v.GetItem(5)->GetAsCurrency().Raw + v.GetItem(6)->GetAsDate() + v.GetItem(7)->GetAsTime() +
                v.GetItem(8)->GetAsTimeStamp() + (v.GetItem(9)->GetAsBoolean() ? 1 : 0) + v.GetItem(10)->GetAsInteger();
  for (int32_t i = 0; i < 9; ++i) sum += static_cast<int64_t>(v.GetItem(11 + i)->GetAsString().size());
  return sum;
}

void BM_RowValues_SetGet20(benchmark::State& state) {
  TTable table;
  auto row = table.Cursor.CreateRow(true);
  int64_t k = 0;
  for (auto _ : state) {
    FillRow(row->GetValues(), ++k);
    benchmark::DoNotOptimize(ReadRow(row->GetValues()));
    // The reset is inside the timed loop and so part of the engine's figure; the plain struct has
    // no such step.
    row->GetValues().Reset();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RowValues_SetGet20);

// The bound: the same twenty fields in a plain struct.
struct TPlainRow {
  // Id stands for column 0 and A to J for columns 1 to 10, each in the integer or floating type
  // that FillRow passes for it. The currency in E is kept as its raw integer.
  int32_t Id, A;
  int64_t B;
  int16_t C;
  double D;
  int64_t E;
  int32_t F, G;
  int64_t H;
  bool I;
  int32_t J;
  std::u16string Texts[9];
};

void BM_PlainStruct_SetGet20(benchmark::State& state) {
  TPlainRow row{};
  int64_t k = 0;
  for (auto _ : state) {
    ++k;
    row.Id = static_cast<int32_t>(k);
    row.A = static_cast<int32_t>(k * 3);
    row.B = k << 20;
    row.C = static_cast<int16_t>(k & 0x7FFF);
    row.D = static_cast<double>(k) * 0.5;
    row.E = k * 10000;
    row.F = static_cast<int32_t>(730000 + (k & 1023));
    row.G = static_cast<int32_t>(k % 86400000);
    row.H = 63000000000000 + k;
    row.I = (k & 1) != 0;
    row.J = static_cast<int32_t>(-k);
    for (int32_t i = 0; i < 9; ++i) row.Texts[i] = kTexts[(i + k) % 9];
    // Lets the address escape, so the compiler has to carry out the stores above and read the
    // fields back below instead of summing values it already knows.
    benchmark::DoNotOptimize(&row);
    int64_t sum = row.Id + row.A + row.B + row.C + static_cast<int64_t>(row.D) + row.E + row.F + row.G + row.H +
                  (row.I ? 1 : 0) + row.J;
    // The copy is deliberate work: without it the loop would read only nine stored lengths.
    for (int32_t i = 0; i < 9; ++i) sum += static_cast<int64_t>(std::u16string(row.Texts[i]).size());
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainStruct_SetGet20);

void BM_CursorRow_Save20(benchmark::State& state) {
  TTable table;
  auto row = table.Cursor.CreateRow(true);
  FillRow(row->GetValues(), 7);
  TZDBMemoryStream stream(CharacterSetUnicode);
  for (auto _ : state) {
    // Without the rewind each pass would append another row and the growth of the stream would be
    // timed too.
    stream.SetPosition(0);
    row->Save(stream);
    benchmark::DoNotOptimize(stream.GetMemory());
  }
  state.SetBytesProcessed(state.iterations() * table.Cursor.GetColumns().GetRowsetRowSize());
}
BENCHMARK(BM_CursorRow_Save20);

void BM_CursorRow_Load20(benchmark::State& state) {
  TTable table;
  auto source = table.Cursor.CreateRow(true);
  FillRow(source->GetValues(), 7);
  TZDBMemoryStream stream(CharacterSetUnicode);
  source->Save(stream);
  auto row = table.Cursor.CreateRow(true);
  for (auto _ : state) {
    // Save left the position at the end of the row, so even the first Load needs this.
    stream.SetPosition(0);
    row->Load(stream);
    benchmark::DoNotOptimize(row->GetNumber());
  }
  state.SetBytesProcessed(state.iterations() * table.Cursor.GetColumns().GetRowsetRowSize());
}
BENCHMARK(BM_CursorRow_Load20);

void BM_Memcpy_Row20(benchmark::State& state) {
  TTable table;
  const size_t size = static_cast<size_t>(table.Cursor.GetColumns().GetRowsetRowSize());
  std::vector<uint8_t> from(size, 0x5A);
  std::vector<uint8_t> to(size);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), size);
    benchmark::DoNotOptimize(to.data());
    // Makes the compiler treat the copied bytes as read; otherwise repeated identical copies could
    // be removed.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_Memcpy_Row20);

}  // namespace

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  const int result = zdbbench::RunWithRatios(
      argc, argv,
      {{"row values, set and get 20 columns vs plain struct", "BM_RowValues_SetGet20", "BM_PlainStruct_SetGet20", true},
       {"cursor row Save, 20 columns vs memcpy", "BM_CursorRow_Save20", "BM_Memcpy_Row20", true},
       {"cursor row Load, 20 columns vs memcpy", "BM_CursorRow_Load20", "BM_Memcpy_Row20", true}});
  zdb::ShutdownFoundation();
  return result;
}
