// Data-type and collation lists, and the server's own information tables with the log's locks.

#include <gtest/gtest.h>

#include "catalog_test_kinds.h"
#include "engine/catalog/zdbconfig_datatype.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_server.h"
#include "engine/foundation/zdbtypes.h"

namespace zdbtest {
namespace {

TEST(DataTypes, BinarySizesAndNoIDs) {
  TZDBConfig config;
  // The last ID is taken before any type is added, so the check after the loop shows that adding
  // types uses up no IDs.
  const int32_t lastID = config.GetLastID();
  struct Case {
    const char16_t* Name;
    int32_t DataType, SubType, Size;
  };
  // The two varying types have no fixed width and report 0, while the others give their size in
  // bytes.
  const Case cases[] = {{u"VarChar", DataTypeCharacter, SubTypeVarying, 0},
                        {u"Blob", DataTypeLargeObject, SubTypeVarying, 0},
                        {u"Boolean", DataTypeBoolean, 0, 1},
                        {u"Timestamp", DataTypeTimestamp, 0, 8},
                        {u"Interval Year To Month", DataTypeYearMonthInterval, 0, 4}};
  for (const Case& c : cases) {
    auto type = std::make_unique<TZDBDataType>(&config);
    type->SetName(c.Name);
    type->SetDataType(c.DataType);
    type->SetSubType(c.SubType);
    // Ownership moves into the list and type is left empty, so the checks go through the returned
    // pointer.
    TZDBDataType* added = config.GetDataTypes().AddOwned(std::move(type));
    EXPECT_EQ(added->GetBinarySize(), c.Size) << Utf8(c.Name);
    EXPECT_EQ(added->GetID(), 0);
  }
  EXPECT_EQ(config.GetLastID(), lastID);
  // Never part of the configuration's stream.
  TZDBConfig empty;
  TZDBMemoryStream a(csUnicode), b(csUnicode);
  config.Save(a, false);
  empty.Save(b, false);
  // One configuration holds five data types and the other none. Equal sizes show that the types
  // add nothing to the stream.
  EXPECT_EQ(a.GetSize(), b.GetSize());
}

TEST(Collations, DuplicateNamesAreAcceptedAndTheTableStartsWithItsName) {
  TZDBConfig config;
  // ENU is added twice on purpose. Users and roles refuse a name that is taken, but this list has
  // to accept it.
  for (const char16_t* name : {u"UNI", u"ENU", u"ENU"}) {
    auto collation = std::make_unique<TZDBCollation>(&config);
    collation->SetName(name);
    EXPECT_NO_THROW(config.GetCollations().AddOwned(std::move(collation)));
  }
  EXPECT_EQ(config.GetCollations().GetCount(), 3);
  EXPECT_EQ(config.GetCollations().GetCollation(0)->GetName(), u"UNI");
  // The lookup ignores case, and of the two ENU entries it returns the one that was added first.
  EXPECT_EQ(config.GetCollations().FindByName(u"enu", true), config.GetCollations().GetCollation(1));
  TZDBInfoTableDef collations, dataTypes;
  TZDBCollations::BuildTable(csUnicode, collations);
  TZDBDataTypes::BuildTable(csUnicode, dataTypes);
  EXPECT_EQ(TZDBCollations::GetTableName(), u"Collations");
  EXPECT_EQ(collations.Columns.size(), 2u);
  EXPECT_EQ(dataTypes.Columns[2], (TZDBInfoColumnDef{u"BinarySize", DataTypeInteger, 0, 0, false}));
  EXPECT_EQ(dataTypes.Indexes, (std::vector<TZDBInfoIndexDef>{{u"Name", 1}}));
}

TEST(ServerTables, LayoutsAsData) {
  struct Case {
    String Name;
    // BuildTable is static in each of these classes, so a plain function pointer lets one loop
    // check six unrelated tables.
    void (*Build)(int32_t, TZDBInfoTableDef&);
    size_t Columns;
    std::vector<TZDBInfoIndexDef> Indexes;
  };
  const Case cases[] = {
      {TZDBLogEvents::GetTableName(), TZDBLogEvents::BuildTable, 16,
       {{u"Category", 1}, {u"Version", 6}, {u"User", 9}, {u"Process", 10}}},
      {TZDBBackups::GetTableName(), TZDBBackups::BuildTable, 12, {{u"Name", 1}, {u"CreatedOn", 5}}},
      {TZDBUpdates::GetTableName(), TZDBUpdates::BuildTable, 10, {{u"Name", 1}, {u"CreatedOn", 5}}},
      {TZDBServerSessions::GetTableName(), TZDBServerSessions::BuildTable, 10, {{u"ID", 1}, {u"Name", 2}}},
      {TZDBServerSessionLocks::GetTableName(), TZDBServerSessionLocks::BuildTable, 7,
       {{u"SessionID", 1}, {u"SessionName", 2}, {u"DatabaseName", 3}}},
      {TZDBServerStatistics::GetTableName(), TZDBServerStatistics::BuildTable, 14,
       {{u"SessionID", 1}, {u"SessionName", 2}, {u"DatabaseName", 3}, {u"TableName", 4}}}};
  // These names are matched to the cases by index, so both lists must keep the same order and
  // length. They are written out because a table name need not follow its class:
  // TZDBServerStatistics gives ServerSessionStatistics.
  const std::vector<String> names = {u"LogEvents", u"Backups", u"Updates", u"ServerSessions", u"ServerSessionLocks",
                                     u"ServerSessionStatistics"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.Name, names[i]);
    TZDBInfoTableDef first, second;
    c.Build(csAnsi, first);
    // Building twice into separate definitions shows that a build leaves nothing behind that would
    // change the next one.
    c.Build(csAnsi, second);
    EXPECT_EQ(first.Columns, second.Columns) << Utf8(c.Name);
    EXPECT_EQ(first.Columns.size(), c.Columns) << Utf8(c.Name);
    EXPECT_EQ(first.Indexes, c.Indexes) << Utf8(c.Name);
    EXPECT_EQ(first.BlobBlockSize, 64);
    // Only CreatedBy compares exactly among the character columns.
    for (const auto& column : first.Columns) {
      // Columns of other types are passed over, so their IgnoreCase setting is not pinned down
      // here.
      if (column.DataType == DataTypeCharacter) {
        EXPECT_EQ(column.IgnoreCase, column.Name != u"CreatedBy") << Utf8(column.Name);
      }
    }
  }
  TZDBInfoTableDef log;
  TZDBLogEvents::BuildTable(csUnicode, log);
  // Columns are counted from 0 here but from one in the indexes, so this is the column that the
  // Version index above calls 6.
  EXPECT_EQ(log.Columns[5].Name, u"Version");
  EXPECT_EQ(log.Columns[5].DataType, DataTypeDecimal);
  EXPECT_EQ(log.Columns[5].Scale, 2);
  EXPECT_EQ(log.BlobBlockSize, 128);
}

TEST(ServerTables, LogLocks) {
  TZDBConfig config;
  TZDBLog log(&config);
  struct Case {
    int32_t Type, Offset, Range;
  };
  // Read and write locks share one range, 8194 to 12289, which is 8194 + 4096 - 1. The transaction
  // lock takes the single position 8193 just before it, so the two never overlap. Shared and
  // exclusive locks have no range in the log and give 0, the same as ltNone.
  for (const Case& c : {Case{ltShared, 0, 0}, Case{ltExclusive, 0, 0}, Case{ltRead, 8194, 4096}, Case{ltWrite, 8194, 4096},
                        Case{ltTransaction, 8193, 1}, Case{ltNone, 0, 0}}) {
    // The lock type is added to the message because the loop would otherwise not show which case
    // failed.
    EXPECT_EQ(log.GetLockOffset(c.Type), c.Offset) << c.Type;
    EXPECT_EQ(log.GetLockRange(c.Type), c.Range) << c.Type;
  }
  EXPECT_FALSE(log.GetUseAttributes());
}

}  // namespace
}  // namespace zdbtest
