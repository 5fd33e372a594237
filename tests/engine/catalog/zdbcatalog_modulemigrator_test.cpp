// Migrators: texts, names, the module handle, and the MIGRATE order run against a table-wise and an
// object-wise test migrator built beside this program.

#include <gtest/gtest.h>

#include "engine/catalog/zdbcatalog_module.h"
#include "engine/catalog/zdbcatalog_modulemigrator.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbstring_list.h"
#include "platform/utf16.h"

namespace {

using namespace zdb;

// Runs MIGRATE against two test libraries and compares the executed statements as one ordered
// list, so a step that is missing, extra or misplaced fails. The fixture holds a configuration,
// which owns the modules, and a separate migrator list that points at it; AddModule and
// AddMigrator hand objects to those owners and give back plain pointers. A migrator needs its
// module first, because it is given the module object when it is made. Migrate gathers the
// statements passed to the Execute callback. After a run the tests look at the module's instance
// count, which has to be back at 0 even when the run raised an error.
std::string A(const String& s) { return platform::ToUtf8(s); }

struct TMigratorFixture {
  TZDBConfig Config;
  // Declared after Config because it takes its address: members are built in this order and
  // destroyed in reverse, so the list goes away before the configuration it points at.
  TZDBMigrators Migrators{&Config};
  TMigratorFixture() {
    Config.SetCharacterSet(csAnsi);
    // The modules are added with bare file names, and this is the directory in which the test
    // libraries were built.
    Config.SetPath(platform::FromUtf8(ZDB_TEST_MODULE_DIR));
    Migrators.SetParent(&Config);
  }
  TZDBModule* AddModule(StringView Name, StringView Path) {
    auto module = std::make_unique<TZDBModule>(&Config);
    module->SetName(Name);
    module->SetPath(Path);
    return Config.GetModules().AddOwned(std::move(module));
  }
  TZDBMigrator* AddMigrator(StringView Name, TZDBModule* Module) {
    auto migrator = std::make_unique<TZDBMigrator>(&Config);
    migrator->SetName(Name);
    migrator->SetModule(Module);
    return Migrators.AddOwned(std::move(migrator));
  }
  // Runs MIGRATE and gives the statements in the order they were executed.
  std::vector<std::string> Migrate(TZDBMigrator& Migrator, bool WithData, std::function<bool()> Progress = {}) {
    std::vector<std::string> executed;
    TZDBMigrator::TMigrateOptions options;
    // The name is given in lower case while the module declares it as Prefix, so parameter names
    // have to match without regard to case. The value shows up in the statements, as in CREATE
    // TABLE src_A.
    options.Params = {{u"prefix", u"src_"}};
    options.WithData = WithData;
    // The callback writes to a local by reference, which holds because the options die with this
    // call.
    options.Execute = [&](const String& Statement) { executed.push_back(A(Statement)); };
    options.Progress = std::move(Progress);
    Migrator.Migrate(options);
    return executed;
  }
};

TEST(CatalogMigrator, TableWiseOrder) {
  TMigratorFixture f;
  TZDBModule* module = f.AddModule(u"Tables", u"catmod_migrator_tables.so");
  TZDBMigrator* migrator = f.AddMigrator(u"M", module);
  // Each table is finished before the next one starts: create, rows, index, trigger. The view,
  // function and procedure follow once both tables are done.
  EXPECT_EQ(f.Migrate(*migrator, true),
            (std::vector<std::string>{"CREATE TABLE src_A", "INSERT INTO A VALUES (1)", "INSERT INTO A VALUES (2)",
                                      "CREATE INDEX I_A ON A", "CREATE TRIGGER T_A ON A", "CREATE TABLE src_B",
                                      "INSERT INTO B VALUES (1)", "INSERT INTO B VALUES (2)", "CREATE INDEX I_B ON B",
                                      "CREATE TRIGGER T_B ON B", "CREATE VIEW src_V", "CREATE FUNCTION F",
                                      "CREATE PROCEDURE P"}));
  EXPECT_EQ(migrator->GetModuleHandle(), 0);
  EXPECT_EQ(module->GetModuleInstanceCount(), 0);
  // The progress check stops the copy, and nothing after it runs.
  EXPECT_EQ(f.Migrate(*migrator, true, [] { return false; }), (std::vector<std::string>{"CREATE TABLE src_A"}));
  // Without data the four INSERT statements drop out of the 13 listed above, which leaves 9.
  EXPECT_EQ(f.Migrate(*migrator, false).size(), 9u);
}

TEST(CatalogMigrator, ObjectWiseOrder) {
  TMigratorFixture f;
  TZDBModule* module = f.AddModule(u"Objects", u"catmod_migrator_objects.so");
  EXPECT_TRUE(module->GetObjectMigratorModule());
  TZDBMigrator* migrator = f.AddMigrator(u"M", module);
  // Here the table and the view are both created before the first row is copied; index and trigger
  // come after the rows, and the grant is last.
  EXPECT_EQ(f.Migrate(*migrator, true),
            (std::vector<std::string>{"CREATE TABLE src_A", "CREATE VIEW src_V", "INSERT INTO A VALUES (1)",
                                      "INSERT INTO A VALUES (2)", "CREATE INDEX I_A ON A", "CREATE TRIGGER T_A ON A",
                                      "GRANT SELECT ON src_V"}));
  EXPECT_EQ(module->GetModuleInstanceCount(), 0);
}

TEST(CatalogMigrator, ParametersHandleAndFailures) {
  TMigratorFixture f;
  TZDBModule* module = f.AddModule(u"Tables", u"catmod_migrator_tables.so");
  TZDBMigrator* migrator = f.AddMigrator(u"M", module);
  migrator->CloseModule();  // never opened: nothing
  EXPECT_FALSE(module->GetModuleLoaded());
  migrator->OpenModule();
  // The second open takes no further instance, so the single CloseModule below is enough to bring
  // the count to 0.
  migrator->OpenModule();
  EXPECT_EQ(module->GetModuleInstanceCount(), 1);
  migrator->GetParams();
  ASSERT_EQ(migrator->GetParamValues().GetCount(), 1);
  EXPECT_EQ(A(migrator->GetParamValues().GetParam(0)->GetName()), "Prefix");
  TZDBStringsList names;
  // The old list also holds two names, so the count alone could not show that it was replaced; the
  // check on the first name does.
  names.SetCommaText(u"Old,Stale");
  migrator->GetTableNames(names);
  ASSERT_EQ(names.GetCount(), 2);
  EXPECT_EQ(A(names.GetStrings(0)), "A");
  migrator->CloseModule();
  EXPECT_EQ(module->GetModuleInstanceCount(), 0);

  // A parameter the module does not declare: the not-found error, and the module is closed again.
  TZDBMigrator::TMigrateOptions options;
  options.Params = {{u"Missing", u"x"}};
  options.Execute = [](const String&) {};
  // Starts at 0 so that a run which raises nothing fails the comparison below.
  int32_t code = 0;
  try {
    migrator->Migrate(options);
  } catch (const EZDBException& e) {
    code = e.GetErrorCode();
  }
  EXPECT_EQ(code, ZDB_ERROR_DOES_NOT_EXIST);
  EXPECT_EQ(migrator->GetModuleHandle(), 0);
  EXPECT_EQ(module->GetModuleInstanceCount(), 0);
}

TEST(CatalogMigrator, TextsStreamAndRenames) {
  TMigratorFixture f;
  TZDBModule* module = f.AddModule(u"Tables", u"catmod_migrator_tables.so");
  TZDBMigrator* migrator = f.AddMigrator(u"Old Source", module);
  EXPECT_EQ(A(migrator->GetCreateSQL(false, false, false)), "CREATE MIGRATOR \"Old Source\"\r\nMODULE \"Tables\"");
  // The trailing blanks and line break are cut from the script, and the quote inside the text is
  // doubled.
  migrator->SetDescription(u"It's old  \r\n");
  EXPECT_EQ(A(migrator->GetCreateSQL(false, false, false)),
            "CREATE MIGRATOR \"Old Source\"\r\nMODULE \"Tables\"\r\nDESCRIPTION 'It''s old'");
  EXPECT_EQ(A(migrator->GetDropSQL(false, false)), "DROP MIGRATOR \"Old Source\"");

  TZDBMemoryStream stream(csAnsi);
  migrator->Save(stream, false);
  TZDBMigrator copy(&f.Config);
  // Saving leaves the position behind the written data, so the stream is rewound before it is
  // read.
  stream.SetPosition(0);
  copy.Load(stream);
  EXPECT_TRUE(copy.Compare(*migrator, true));
  EXPECT_EQ(A(copy.GetModuleName()), "Tables");

  migrator->RenameReference(module, u"Renamed");
  EXPECT_EQ(A(migrator->GetModuleName()), "Renamed");
  TZDBInfoTableDef table;
  TZDBMigratorParams::BuildTable(csAnsi, table);
  std::string columns;
  // A comma after each name turns the layout into one string, so the order of the columns is
  // checked as well.
  for (const TZDBInfoColumnDef& column : table.Columns) columns += A(column.Name) + ",";
  EXPECT_EQ(columns, "Name,Mode,Type,Collation,Length,Precision,Scale,DefaultValue,OrdinalPos,");
}

}  // namespace
