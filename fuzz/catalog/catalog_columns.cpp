// Loads outside bytes as the column list or the index list of a table definition, in one of the
// catalog versions whose forms differ. The first byte picks the character set (bit 0), the version
// ((byte >> 1) % 6) and the list (bit 4). A refused stream must raise an engine error and leave the
// list as it was; an accepted one must save a form that a new list of the same version loads and saves
// to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_table.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"

using namespace zdb;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

namespace {

const Currency kVersions[] = {Currency::FromRaw(10000), Currency::FromRaw(10700), Currency::FromRaw(20200),
                              Currency::FromRaw(20300), Currency::FromRaw(20400), CurrentConfigVersion};

// A table without catalog, as a cursor receives it: a few columns with expressions and two indexes.
struct TTable {
  TZDBBaseTable Table;
  TTable(TZDBConfig& Config, int32_t CharacterSet, Currency Version) : Table(&Config, nullptr, nullptr) {
    for (TZDBCatalogObjects* list : {static_cast<TZDBCatalogObjects*>(&Table.GetColumns()),
                                     static_cast<TZDBCatalogObjects*>(&Table.GetIndexes())}) {
      list->SetCatalogCharacterSet(CharacterSet);
      list->SetCatalogVersion(Version);
    }
  }
  void Fill() {
    TZDBColumns& columns = Table.GetColumns();
    TZDBColumn* amount = columns.AddColumn(u"Amount", DataTypeDecimal, 0, 0, 2);
    amount->SetID(5);
    TZDBColumn* name = columns.AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 40);
    name->SetID(6);
    name->SetRequired(true);
    name->SetErrorCode(9000);
    TZDBColumn* total = columns.AddColumn(u"Total", DataTypeDecimal, 0, 0, 2);
    total->SetID(7);
    total->SetComputed(true);
    total->GetComputeExpr()->SetExpression(u"Amount * 2");
    auto plain = std::make_unique<TZDBIndex>(Table.GetConfig(), nullptr);
    plain->SetName(u"ByName");
    plain->SetID(8);
    Table.GetIndexes().AddOwned(std::move(plain))->AddColumn(name, true);
    auto text = std::make_unique<TZDBIndex>(Table.GetConfig(), nullptr);
    text->SetName(u"Words");
    text->SetID(9);
    text->SetIndexType(itText);
    Table.GetIndexes().AddOwned(std::move(text))->AddColumn(name);
  }
};

std::vector<uint8_t> Saved(const TZDBConfigObject& List, int32_t CharacterSet) {
  TZDBMemoryStream stream(CharacterSet);
  List.Save(stream, false);
  return std::vector<uint8_t>(stream.GetMemory(), stream.GetMemory() + stream.GetSize());
}

void Load(TZDBConfigObject& List, int32_t CharacterSet, const uint8_t* Data, size_t Size) {
  TZDBMemoryStream stream(CharacterSet);
  if (Size > 0) stream.Write(Data, static_cast<int32_t>(Size));
  stream.SetPosition(0);
  List.Load(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const int32_t characterSet = data[0] & 1;
  const Currency version = kVersions[(data[0] >> 1) % 6];
  const bool indexes = (data[0] & 0x10) != 0;
  ++data;
  --size;
  TZDBConfig config;
  TTable table(config, characterSet, version);
  table.Fill();
  TZDBConfigObject& list = indexes ? static_cast<TZDBConfigObject&>(table.Table.GetIndexes())
                                   : static_cast<TZDBConfigObject&>(table.Table.GetColumns());
  const std::vector<uint8_t> before = Saved(list, characterSet);
  try {
    Load(list, characterSet, data, size);
  } catch (const EZDBException&) {
    if (Saved(list, characterSet) != before) std::abort();
    return 0;
  }
  const std::vector<uint8_t> first = Saved(list, characterSet);
  TTable copy(config, characterSet, version);
  TZDBConfigObject& copyList = indexes ? static_cast<TZDBConfigObject&>(copy.Table.GetIndexes())
                                       : static_cast<TZDBConfigObject&>(copy.Table.GetColumns());
  Load(copyList, characterSet, first.data(), first.size());
  if (Saved(copyList, characterSet) != first) std::abort();
  return 0;
}
