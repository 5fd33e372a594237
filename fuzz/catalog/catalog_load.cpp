// Loads outside bytes as a catalog file's content into a catalog that already holds a table, a view
// and two routines. A refused stream must raise an engine error and leave the catalog as it was; an
// accepted one must save a form that a new catalog loads and saves to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"

using namespace zdb;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

namespace {

std::vector<uint8_t> Saved(const TZDBCatalog& Catalog, int32_t CharacterSet) {
  TZDBMemoryStream stream(CharacterSet);
  Catalog.Save(stream, false);
  return std::vector<uint8_t>(stream.GetMemory(), stream.GetMemory() + stream.GetSize());
}

void Load(TZDBCatalog& Catalog, int32_t CharacterSet, const uint8_t* Data, size_t Size) {
  TZDBMemoryStream stream(CharacterSet);
  if (Size > 0) stream.Write(Data, static_cast<int32_t>(Size));
  stream.SetPosition(0);
  Catalog.Load(stream);
}

void Fill(TZDBConfig& Config, TZDBCatalog& Catalog) {
  TZDBSchema& schema = *Catalog.GetDefaultSchema();
  auto table = schema.GetTables().GetNewObject(Config.GetSystemUser());
  table->SetName(u"Orders");
  auto* orders = static_cast<TZDBBaseTable*>(schema.GetTables().AddOwned(std::move(table)));
  orders->GetColumns().AddColumn(u"Amount", DataTypeDecimal, 0, 0, 2);
  orders->CheckForPrimaryKeyConstraint();
  auto view = schema.GetViews().GetNewObject(Config.GetSystemUser());
  view->SetName(u"Recent");
  schema.GetViews().AddOwned(std::move(view));
  auto function = schema.GetFunctions().GetNewObject(Config.GetSystemUser());
  function->SetName(u"Tax");
  auto* tax = static_cast<TZDBRoutine*>(schema.GetFunctions().AddOwned(std::move(function)));
  tax->GetResultParam().SetParamType(RoutineParamReturns);
  tax->GetResultParam().SetDataType(DataTypeFloat);
  auto procedure = schema.GetProcedures().GetNewObject(Config.GetSystemUser());
  procedure->SetName(u"Post");
  schema.GetProcedures().AddOwned(std::move(procedure));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const int32_t characterSet = data[0] & 1;
  ++data;
  --size;
  TZDBConfig config;
  config.SetCharacterSet(characterSet);
  TZDBCatalog catalog(&config);
  Fill(config, catalog);
  const std::vector<uint8_t> before = Saved(catalog, characterSet);

  try {
    Load(catalog, characterSet, data, size);
  } catch (const EZDBException&) {
    if (Saved(catalog, characterSet) != before) std::abort();
    return 0;
  }
  // Saving always writes the current form (the session layer raises the version before it saves).
  catalog.SetVersion(CurrentConfigVersion);
  const std::vector<uint8_t> first = Saved(catalog, characterSet);
  TZDBCatalog copy(&config);
  Load(copy, characterSet, first.data(), first.size());
  if (Saved(copy, characterSet) != first) std::abort();
  return 0;
}
