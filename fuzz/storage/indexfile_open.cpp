// Opens outside bytes as an index file of two indexes (a unique integer key; a text and a descending
// integer with duplicates) in 256-byte pages. The first input byte: bit 0 opens it held exclusively,
// bits 1-2 choose search values. A refused file must raise an engine error and stay closed. An accepted
// one is verified, then each index is walked both ways, searched, positioned by sequence number and
// estimated: damaged pages may raise the corrupt error but never crash or hang. When verification finds
// nothing, more must hold: a walk gives ExternalKeys entries in ascending order, and a key inserted and
// deleted again leaves a file that still verifies clean.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/files/zdbfile_memory.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/storage/zdbindex_file.h"
#include "engine/storage/zdbindex_file_navigator.h"
#include "tests/engine/storage/table_file_owner.h"

using namespace zdb;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

namespace {

constexpr int32_t kPage = 256;
// Steps of a walk per input: a damaged leaf chain may loop.
constexpr int32_t kMaxSteps = 3000;

class TFuzzOwner : public tablefiletest::TTestOwner {
 public:
  explicit TFuzzOwner(TZDBFileManager& Files) : TTestOwner(Files, std::string()) {
    Name = u"Fuzz";
    CheckSum = 0x01020304;
    SystemObject = true;
    SuppressCreateWarning = true;
    Place = TZDBTableFilePlace();
    Place.DatabaseName = u"Sales";
  }
};

std::vector<TZDBIndexLayout> Layouts() {
  std::vector<TZDBIndexLayout> layouts(2);
  TZDBIndexLayout& pk = layouts[0];
  pk.Name = u"PK";
  pk.TypeName = u"index";
  pk.UniqueKeys = true;
  TZDBIndexColumnLayout id;
  id.DataType = DataTypeInteger;
  id.ColumnSize = 4;
  pk.Columns.push_back(id);
  pk.Finish();
  TZDBIndexLayout& byName = layouts[1];
  byName.Name = u"ByName";
  byName.TypeName = u"index";
  TZDBIndexColumnLayout name;
  name.DataType = DataTypeCharacter;
  name.ColumnLength = 6;
  name.ColumnSize = IndexColumnSize(CharacterSetUnicode, DataTypeCharacter, SubTypeVarying, 6);
  name.Collation = 1033;
  byName.Columns.push_back(name);
  id.Descending = true;
  byName.Columns.push_back(id);
  byName.Finish();
  return layouts;
}

// Walks forward; the entries in order when the walk ends within kMaxSteps.
int32_t Walk(TZDBIndexNavigator& Nav, bool Forward, bool CheckOrder) {
  bool changes = false;
  int32_t steps = 0;
  const TZDBIndexLayout& layout = Nav.GetIndexManager().GetLayout(Nav.GetIndexNumber());
  TZDBContainedIndexKeyValues previous(layout, layout.CharacterSet);
  bool moved = Forward ? Nav.First(changes) : Nav.Last(changes);
  while (moved && steps < kMaxSteps) {
    ++steps;
    if (CheckOrder) {
      if (steps > 1) {
        const int32_t r = Nav.GetKey().Compare(previous, 0, false);
        const bool inOrder = layout.UniqueKeys ? (Forward ? r > 0 : r < 0)
                                               : (Forward ? r > 0 || (r == 0 && Nav.GetKey().GetRowID() > previous.GetRowID())
                                                          : r < 0 || (r == 0 && Nav.GetKey().GetRowID() < previous.GetRowID()));
        if (!inOrder) abort();
      }
      previous.Assign(Nav.GetKey());
      previous.SetRowID(Nav.GetKey().GetRowID());
    }
    moved = Forward ? Nav.Next(changes) : Nav.Prior(changes);
  }
  return steps;
}

void Exercise(TZDBIndexManager& File, int32_t Index, uint8_t Options, bool Clean) {
  TZDBIndexNavigator nav(File, Index);
  const TZDBIndexLayout& layout = File.GetLayout(Index);
  const int32_t entries = File.GetHeader(Index).ExternalKeys;
  const int32_t forward = Walk(nav, true, Clean);
  const int32_t backward = Walk(nav, false, Clean);
  if (Clean && entries < kMaxSteps && (forward != entries || backward != entries)) abort();
  bool changes = false;
  TZDBContainedIndexKeyValues values(layout, layout.CharacterSet);
  for (int32_t v : {-1, 0, 1, 7, 1000, (Options >> 1) * 31}) {
    if (layout.UniqueKeys) {
      values.GetItem(0)->SetAsInteger(v);
    } else {
      values.GetItem(0)->SetAsString(v % 3 == 0 ? u"b" : u"Ba");
      values.GetItem(1)->SetAsInteger(v);
    }
    nav.Search(values, v & 1, false, changes);
    nav.GetRowCountEstimate(values, 0, changes, false);
    nav.GetNextRowCountEstimate(values, 1, changes, true);
    values.SetRowID(v);
    nav.GotoKey(values, changes);
    nav.GetReadAhead(0, 1, 16);
  }
  nav.GotoSequenceNumber(std::min(entries, kMaxSteps / 4) / 2 + 1, changes);
  if (!Clean) return;
  // A clean file takes a change and still verifies clean.
  if (layout.UniqueKeys) {
    values.GetItem(0)->SetAsInteger(-77777);
  } else {
    values.GetItem(0)->SetAsString(u"zz");
  }
  values.SetRowID(999999);
  nav.Insert(values, 1);
  if (!nav.Verify(values, 1)) abort();
  nav.Delete(values, 1);
  if (File.GetHeader(Index).ExternalKeys != entries) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 1 << 16) return 0;
  TZDBMemoryFileManager files(nullptr);
  {
    std::unique_ptr<TZDBFileStream> stream = files.CreateFile(u"Sales/Fuzz.ZDBIdx", false, false, false);
    if (Size > 1) stream->Write(Data + 1, static_cast<int32_t>(Size - 1));
  }
  TFuzzOwner owner(files);
  owner.ExclusiveLocked = (Data[0] & 1) != 0;
  owner.WriteLocked = true;
  TZDBIndexManager file(owner, Layouts(), kPage);
  owner.File = &file;
  try {
    file.Open();
  } catch (const EZDBException&) {
    if (file.GetOpened()) abort();
    return 0;
  }
  bool found = false;
  try {
    file.Verify(found, false);
  } catch (const EZDBException&) {
    found = true;
  }
  for (int32_t index = 0; index < file.GetIndexCount(); ++index) {
    try {
      Exercise(file, index, Data[0], !found);
    } catch (const EZDBException& e) {
      // A damaged page is the corrupt error; a clean file raises none.
      if (!found) {
        std::fprintf(stderr, "%s\n", e.what());
        abort();
      }
    }
  }
  if (!found) {
    // Checked as a table's verification checks it: with what the cache holds written first (a page
    // the insert appended is otherwise not in the file yet).
    file.FlushTableFile(false);
    bool again = false;
    file.Verify(again, false);
    if (again) abort();
  }
  return 0;
}
