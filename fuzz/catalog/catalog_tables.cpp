// Loads outside bytes as the stored tables of a schema or as the constraints of one table, in one of
// the catalog versions whose table forms differ. The first byte picks the character set (bit 0), the
// version ((byte >> 1) % 7) and the list (bit 4: constraints). A refused stream must raise an engine
// error and leave the list as it was; an accepted one must save a form that a fresh catalog of the
// same version loads and saves to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_trigger.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"

using namespace zdb;

// Runs each input through two separately built worlds. In the first, a filled list is saved, the
// input is loaded over it, and the list is saved again. After a refusal that second save is
// compared with the first; after an acceptance it is loaded into the matching list of the second
// world and must save unchanged. One character set and one version serve the whole run, and Fill
// must come before PickList, because the constraint list belongs to the child table that Fill
// creates.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

namespace {

const Currency kVersions[] = {Currency::FromRaw(10200), Currency::FromRaw(10400), Currency::FromRaw(10500),
                              Currency::FromRaw(20000), Currency::FromRaw(20300), Currency::FromRaw(20400),
                              CurrentConfigVersion};

// A catalog with one user (old streams name owners by user ID) and two related tables, the second with
// triggers.
struct TWorld {
  TZDBConfig Config;
  // These pointers own nothing: the objects belong to containers reached from Config. Parent and
  // Child stay null until Fill runs.
  TZDBCatalog* Catalog = nullptr;
  TZDBBaseTable* Parent = nullptr;
  TZDBBaseTable* Child = nullptr;
  TZDBUser* Owner = nullptr;

  TWorld(int32_t CharacterSet, Currency Version) {
    Config.SetCharacterSet(CharacterSet);
    auto user = std::make_unique<TZDBUser>(&Config);
    user->SetName(u"Owner");
    user->SetPassword(u"pw");
    Owner = Config.GetUsers().AddOwned(std::move(user));
    auto database = std::make_unique<TZDBDatabaseContainer>(&Config);
    database->SetName(u"Db");
    TZDBDatabaseContainer* added = Config.GetDatabases().AddOwned(std::move(database));
    auto catalog = std::make_unique<TZDBCatalog>(&Config);
    catalog->SetParent(added);
    // Taken before the move below, which leaves the local unique_ptr empty.
    Catalog = catalog.get();
    added->SetCatalog(std::move(catalog));
    Catalog->SetVersion(Version);
  }

  TZDBBaseTable* AddTable(StringView Name) {
    TZDBBaseTables& tables = Catalog->GetDefaultSchema()->GetTables();
    // The new object comes back under a more general type, so ownership is released and taken up
    // again at once as a base table. The cast is unchecked and relies on this container making
    // base tables.
    std::unique_ptr<TZDBBaseTable> table(static_cast<TZDBBaseTable*>(tables.GetNewObject(Owner).release()));
    table->SetName(Name);
    table->GetColumns().AddColumn(u"ID", DataTypeInteger);
    table->GetColumns().AddColumn(u"Ref", DataTypeInteger);
    return tables.AddOwned(std::move(table));
  }

  void AddTrigger(int32_t Time, int32_t Type, StringView Condition, bool WithColumn) {
    auto trigger = std::make_unique<TZDBTrigger>(&Config, Catalog);
    // The name depends on the time alone, so two triggers with the same time would share a name.
    trigger->SetName(Time == atAfter ? u"Audit" : u"Failed");
    trigger->SetActionTime(Time);
    trigger->SetActionType(Type);
    trigger->SetConditionText(Condition);
    trigger->SetDefinitionText(String(u"TRIGGER \"") + trigger->GetName() + u"\"\r\nBEGIN\r\nEND");
    TZDBTrigger* added = Child->GetTriggers().AddOwned(std::move(trigger));
    if (WithColumn) added->GetTriggerColumns().AddColumn(Child->GetColumns().GetColumn(1));
  }

  // The order matters: the foreign key needs both tables and the parent's finished key, and
  // AddTrigger dereferences Child.
  void Fill() {
    Parent = AddTable(u"Parent");
    Child = AddTable(u"Child");
    auto key = std::make_unique<TZDBConstraint>(&Config, Catalog);
    key->SetName(u"PK");
    key->SetConstraintType(ctPrimaryKey);
    key->GetConstraintColumns()->AddColumn(Parent->GetColumns().GetColumn(1));
    TZDBConstraint* parentKey = Parent->GetConstraints().AddOwned(std::move(key));
    auto foreign = std::make_unique<TZDBConstraint>(&Config, Catalog);
    foreign->SetName(u"FK");
    foreign->SetConstraintType(ctForeignKey);
    foreign->GetConstraintColumns()->AddColumn(Child->GetColumns().GetColumn(2));
    foreign->SetTargetTable(Parent);
    foreign->GetTargetTableColumns()->AddColumn(Parent->GetColumns().GetColumn(1));
    foreign->SetTargetTableConstraint(parentKey);
    foreign->SetDeleteAction(caRestrict);
    TZDBConstraint* added = Child->GetConstraints().AddOwned(std::move(foreign));
    // The link back from the parent's key is made by hand, with the pointer AddOwned returned,
    // since foreign is empty after the move.
    parentKey->AddSourceConstraint(Child, added);
    auto check = std::make_unique<TZDBConstraint>(&Config, Catalog);
    check->SetName(u"Positive");
    check->SetConstraintType(ctCheck);
    check->SetCheckText(u"ID > 0");
    Child->GetConstraints().AddOwned(std::move(check));
    AddTrigger(atAfter, acUpdate, u"NewRow.Ref > OldRow.Ref", true);
    AddTrigger(atError, acAll, u"", false);
    Child->SetIsPublished(true);
    Child->SetCheckSum();
  }
};

std::vector<uint8_t> Saved(const TZDBConfigObject& List, int32_t CharacterSet) {
  TZDBMemoryStream stream(CharacterSet);
  List.Save(stream, false);
  // The bytes are copied out because the stream ends with this function.
  return std::vector<uint8_t>(stream.GetMemory(), stream.GetMemory() + stream.GetSize());
}

void Load(TZDBConfigObject& List, int32_t CharacterSet, const uint8_t* Data, size_t Size) {
  TZDBMemoryStream stream(CharacterSet);
  if (Size > 0) stream.Write(Data, static_cast<int32_t>(Size));
  // Writing leaves the position behind the data, so it goes back to the start for reading. A
  // one-byte input reaches this point with an empty stream.
  stream.SetPosition(0);
  List.Load(stream);
}

TZDBConfigObject& PickList(TWorld& World, bool Constraints) {
  if (Constraints) return World.Child->GetConstraints();
  return World.Catalog->GetDefaultSchema()->GetTables();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte is read below, so an empty input has to stop here. The cap also keeps the size
  // within int32_t for Load.
  if (size == 0 || size > (1u << 20)) return 0;
  const int32_t characterSet = data[0] & 1;
  // The divisor must match the number of entries in kVersions. Bit 4 counts here too: 0x16 gives
  // 11 % 7 = 4, so version 20300, and also selects the constraints.
  const Currency version = kVersions[(data[0] >> 1) % 7];
  const bool constraints = (data[0] & 0x10) != 0;
  ++data;
  --size;
  TWorld world(characterSet, version);
  world.Fill();
  TZDBConfigObject& list = PickList(world, constraints);
  const std::vector<uint8_t> before = Saved(list, characterSet);
  try {
    // Only engine exceptions are caught; another type escapes and ends the run.
    Load(list, characterSet, data, size);
  } catch (const EZDBException&) {
    if (Saved(list, characterSet) != before) std::abort();
    return 0;
  }
  const std::vector<uint8_t> first = Saved(list, characterSet);
  TWorld copy(characterSet, version);
  copy.Fill();
  TZDBConfigObject& copyList = PickList(copy, constraints);
  // Outside a try block on purpose: a refusal of bytes the engine has just saved ends the run as a
  // failure.
  Load(copyList, characterSet, first.data(), first.size());
  // Two saves are compared, not a save with the input.
  if (Saved(copyList, characterSet) != first) std::abort();
  return 0;
}
