// Stored tables: sizes and their rounding, the structure checksum, publishing, the system primary key,
// validation, the versioned stream form, the tables related by constraints and their orders.

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "catalog_tables_fixture.h"
#include "engine/foundation/zdbdate.h"

namespace zdbtest {
namespace {

// Checks stored tables from their setters down to their saved bytes, and lists of tables down to
// their order. Most tests build a fresh fixture with a config, a catalog and a schema, change a
// table in it and read the result through getters, error texts or the bytes that Save writes. The
// stream tests compose the expected bytes by hand from the small append helpers, taking nested
// collections from their own Save. The later tests link tables by foreign keys, then check the
// related tables, the dependency walk and the sorts that rest on it.
constexpr Currency V102 = Currency::FromRaw(10200);
// Raw currency values carry four decimals, so 10400 is version 1.04 and 20300 is version 2.03. The
// versions chosen here lie on both sides of the points where the stream form changes.
constexpr Currency V104 = Currency::FromRaw(10400);
constexpr Currency V105 = Currency::FromRaw(10500);
constexpr Currency V200 = Currency::FromRaw(20000);
constexpr Currency V203 = Currency::FromRaw(20300);
constexpr Currency V204 = Currency::FromRaw(20400);

// Returns the bytes an object writes into a fresh stream. CRCOnly picks the shorter structure form
// that the checksum is calculated over; false gives the full form that Load reads back. No version
// is passed in: the form follows the version of the object's catalog.
std::vector<uint8_t> SaveObject(const TZDBConfigObject& Object, bool CRCOnly, int32_t CharacterSet = csUnicode) {
  TZDBMemoryStream stream(CharacterSet);
  Object.Save(stream, CRCOnly);
  return Bytes(stream);
}

void Append(std::vector<uint8_t>& To, const std::vector<uint8_t>& Part) { To.insert(To.end(), Part.begin(), Part.end()); }
// Appends four bytes, lowest first, so 8192 (0x2000) becomes 00 20 00 00. The cast to unsigned
// comes before the shift so that a negative value is shifted as a plain bit pattern.
void AppendInt(std::vector<uint8_t>& To, int32_t Value) {
  for (int i = 0; i < 4; ++i) To.push_back(static_cast<uint8_t>(static_cast<uint32_t>(Value) >> (8 * i)));
}
// The eight-byte twin of AppendInt, used for currencies and timestamps: a raw user version of
// 25000 (0x61A8) becomes A8 61 and six zero bytes.
void AppendLarge(std::vector<uint8_t>& To, int64_t Value) {
  for (int i = 0; i < 8; ++i) To.push_back(static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * i)));
}

TEST(CatalogBaseTable, DefaultsFollowTheCharacterSet) {
  // Only these three sizes differ between the character sets; the Unicode values are twice the
  // ANSI ones. The buffer sizes checked below are the same for both.
  struct Case {
    int32_t CharacterSet;
    int32_t Page, Blob, Publish;
  };
  for (const Case& c : {Case{csAnsi, 4096, 512, 512}, Case{csUnicode, 8192, 1024, 1024}}) {
    TTablesFixture f;
    // Set before the table is created, so that the sizes read below are the ones a new table gets
    // under this character set.
    f.Config.SetCharacterSet(c.CharacterSet);
    TZDBBaseTable* table = f.AddTable(u"T", {u"A"});
    EXPECT_EQ(table->GetIndexPageSize(), c.Page);
    EXPECT_EQ(table->GetBlobBlockSize(), c.Blob);
    EXPECT_EQ(table->GetPublishBlockSize(), c.Publish);
    EXPECT_EQ(table->GetMaxRowBufferSize(), 32768);
    EXPECT_EQ(table->GetMaxIndexBufferSize(), 65536);
    EXPECT_EQ(table->GetMaxBlobBufferSize(), 32768);
    EXPECT_EQ(table->GetMaxPublishBufferSize(), 32768);
    EXPECT_EQ(table->GetPublishCompression(), 0);
    EXPECT_EQ(table->GetUserVersion(), Currency::FromInt(1));
    // 17 bytes of row header, "__RowID" and A (5 bytes each), rounded up to 8.
    EXPECT_EQ(table->GetRowsetRowSize(), 32);
    EXPECT_EQ(table->GetTypeName(), u"table");
  }
}

// Two rules are at work. Page, block and row sizes are rounded up to a multiple of 8, so 4100
// becomes 4104 and 513 becomes 520. Buffer sizes are raised to a floor, 8192 for the index buffer
// and 4096 for the others. At 0x7FFFFFFF rounding up would pass the 32-bit range, so the result is
// the largest multiple of 8 that fits, 0x7FFFFFF8.
TEST(CatalogBaseTable, SizeWritersRoundAndRaise) {
  using Setter = void (TZDBBaseTable::*)(int32_t);
  using Getter = int32_t (TZDBBaseTable::*)() const;
  // Member pointers let one loop drive every setter with its matching getter. Stored is what the
  // getter must return after Value was set.
  struct Case {
    const char* Name;
    Setter Set;
    Getter Get;
    int32_t Value, Stored;
  };
  const Case cases[] = {
      {"index page 4100", &TZDBBaseTable::SetIndexPageSize, &TZDBBaseTable::GetIndexPageSize, 4100, 4104},
      {"index page 4104", &TZDBBaseTable::SetIndexPageSize, &TZDBBaseTable::GetIndexPageSize, 4104, 4104},
      {"BLOB block 513", &TZDBBaseTable::SetBlobBlockSize, &TZDBBaseTable::GetBlobBlockSize, 513, 520},
      {"publish block 1", &TZDBBaseTable::SetPublishBlockSize, &TZDBBaseTable::GetPublishBlockSize, 1, 8},
      {"row size 17", &TZDBBaseTable::SetRowsetRowSize, &TZDBBaseTable::GetRowsetRowSize, 17, 24},
      {"huge page", &TZDBBaseTable::SetIndexPageSize, &TZDBBaseTable::GetIndexPageSize, 0x7FFFFFFF, 0x7FFFFFF8},
      {"row buffer 100", &TZDBBaseTable::SetMaxRowBufferSize, &TZDBBaseTable::GetMaxRowBufferSize, 100, 4096},
      {"row buffer 5000", &TZDBBaseTable::SetMaxRowBufferSize, &TZDBBaseTable::GetMaxRowBufferSize, 5000, 5000},
      {"index buffer 100", &TZDBBaseTable::SetMaxIndexBufferSize, &TZDBBaseTable::GetMaxIndexBufferSize, 100, 8192},
      {"index buffer 8000", &TZDBBaseTable::SetMaxIndexBufferSize, &TZDBBaseTable::GetMaxIndexBufferSize, 8000, 8192},
      {"BLOB buffer 0", &TZDBBaseTable::SetMaxBlobBufferSize, &TZDBBaseTable::GetMaxBlobBufferSize, 0, 4096},
      {"publish buffer -5", &TZDBBaseTable::SetMaxPublishBufferSize, &TZDBBaseTable::GetMaxPublishBufferSize, -5,
       4096},
  };
  for (const Case& c : cases) {
    TTablesFixture f;
    TZDBBaseTable* table = f.AddTable(u"T", {u"A"});
    // Adding the table has touched the catalog already; clearing the flag makes the check below
    // speak for the setter alone.
    f.Catalog->SetModified(false);
    (table->*c.Set)(c.Value);
    EXPECT_EQ((table->*c.Get)(), c.Stored) << c.Name;
    EXPECT_TRUE(f.Catalog->GetModified()) << c.Name;
    // Setting the stored value again changes nothing and marks nothing.
    f.Catalog->SetModified(false);
    (table->*c.Set)(c.Stored);
    EXPECT_FALSE(f.Catalog->GetModified()) << c.Name;
  }
}

// The setters accept sizes below the minimum, since they only round them; Validate is what refuses
// them. A publish block of 1, for example, is stored as 8 and fails only here.
TEST(CatalogBaseTable, ValidationChecksSizesInOrder) {
  // Detail is the text of the metadata error that Validate must raise; an empty text means that
  // the table passes. The small sizes used are multiples of 8, so that the minimum check fails and
  // not the one on multiples.
  struct Case {
    const char* Name;
    std::function<void(TZDBBaseTable&)> Change;
    std::string Detail;
  };
  const Case cases[] = {
      {"defaults", [](TZDBBaseTable&) {}, ""},
      {"index page below 2048", [](TZDBBaseTable& t) { t.SetIndexPageSize(1024); },
       "The index page size is below the minimum of 2048"},
      {"BLOB block below 128", [](TZDBBaseTable& t) { t.SetBlobBlockSize(64); },
       "The BLOB block size is below the minimum of 128"},
      {"publish block below 128", [](TZDBBaseTable& t) { t.SetPublishBlockSize(120); },
       "The published updates log block size is below the minimum of 128"},
      {"first failing check wins",
       [](TZDBBaseTable& t) {
         // The publish block is spoiled first and the index page second, yet the index page is
         // reported: the order of the checks decides, not the order of the changes.
         t.SetPublishBlockSize(8);
         t.SetIndexPageSize(8);
       },
       "The index page size is below the minimum of 2048"},
      {"compression 10", [](TZDBBaseTable& t) { t.SetPublishCompression(10); }, "The compression 10 is invalid"},
      {"compression -1", [](TZDBBaseTable& t) { t.SetPublishCompression(-1); }, "The compression -1 is invalid"},
      {"compression 9", [](TZDBBaseTable& t) { t.SetPublishCompression(9); }, ""},
  };
  for (const Case& c : cases) {
    TTablesFixture f;
    TZDBBaseTable* table = f.AddTable(u"T", {u"A"});
    c.Change(*table);
    // Compression runs from 0 to 9. Its setter takes 10 and -1 as they are, and both values turn
    // up unchanged in the error text.
    EXPECT_EQ(MetadataDetail([&] { table->Validate(); }), c.Detail) << c.Name;
  }
}

TEST(CatalogBaseTable, ValidationRefusesSizesThatAreNoMultipleOf8FromAStream) {
  // Only a stream can carry such sizes: patch the saved BLOB block size (the writers round).
  TTablesFixture f;
  TZDBBaseTable* table = f.AddTable(u"T", {u"A"});
  // 1000 is a multiple of 8 and therefore stored unchanged, and unlike the default of 1024 it can
  // be told apart from the publish block size that follows it in the stream.
  table->SetBlobBlockSize(1000);
  std::vector<uint8_t> saved = SaveObject(*table, false);
  // The BLOB block size stands right before the publish block size (1024) and the constraints.
  const std::vector<uint8_t> marker = {0xE8, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
  // The marker is 1000 (E8 03 00 00) followed by 1024 (00 04 00 00). Searching for both values
  // together makes a chance match elsewhere in the stream less likely than searching for one.
  auto at = std::search(saved.begin(), saved.end(), marker.begin(), marker.end());
  // Must stop the test here, because the next line writes through the iterator.
  ASSERT_NE(at, saved.end());
  *at = 0xE9;  // 1001
  TZDBMemoryStream stream(csUnicode);
  stream.Write(saved.data(), static_cast<int32_t>(saved.size()));
  // Writing leaves the position at the end; Load reads from the current position, so it has to go
  // back to the start.
  stream.SetPosition(0);
  TZDBBaseTable loaded(&f.Config, f.Catalog);
  loaded.Load(stream);
  // Load keeps the value as it stands in the stream. If it rounded like the setter, the result
  // would be 1008 and the check for multiples of 8 would have nothing to find.
  EXPECT_EQ(loaded.GetBlobBlockSize(), 1001);
  EXPECT_EQ(MetadataDetail([&] { loaded.Validate(); }), "The BLOB block size must be a multiple of 8");
}

// Properties that may change without altering the stored structure, such as lock slot, buffer
// sizes, constraints and description, must leave the checksum alone. Whatever belongs to the
// structure form must change it.
TEST(CatalogBaseTable, CheckSumCoversTheStructureOnly) {
  struct Case {
    const char* Name;
    std::function<void(TTablesFixture&, TZDBBaseTable&)> Change;
    // True when the change must lead to another checksum.
    bool Changes;
  };
  const Case cases[] = {
      {"lock slot", [](TTablesFixture&, TZDBBaseTable& t) { t.SetLockSlot(9); }, false},
      {"buffer sizes",
       [](TTablesFixture&, TZDBBaseTable& t) {
         t.SetMaxRowBufferSize(8192);
         t.SetMaxIndexBufferSize(16384);
         t.SetMaxBlobBufferSize(8192);
         t.SetMaxPublishBufferSize(8192);
       },
       false},
      {"a constraint", [](TTablesFixture&, TZDBBaseTable& t) { TTablesFixture::AddKey(t, u"U", ctUnique, {u"A"}); },
       false},
      {"description", [](TTablesFixture&, TZDBBaseTable& t) { t.SetDescription(u"text"); }, false},
      {"name", [](TTablesFixture&, TZDBBaseTable& t) { t.SetName(u"Other"); }, true},
      {"user version", [](TTablesFixture&, TZDBBaseTable& t) { t.SetUserVersion(Currency::FromInt(2)); }, true},
      {"a column", [](TTablesFixture&, TZDBBaseTable& t) { t.GetColumns().AddColumn(u"B", DataTypeInteger); }, true},
      {"an index", [](TTablesFixture&, TZDBBaseTable& t) { TCatalogFixture::AddIndex(t, u"I", itPlain, {u"A"}); },
       true},
      {"encryption", [](TTablesFixture&, TZDBBaseTable& t) { t.SetEncrypted(true); }, true},
      {"index page size", [](TTablesFixture&, TZDBBaseTable& t) { t.SetIndexPageSize(16384); }, true},
      {"BLOB block size", [](TTablesFixture&, TZDBBaseTable& t) { t.SetBlobBlockSize(2048); }, true},
      {"publish block size", [](TTablesFixture&, TZDBBaseTable& t) { t.SetPublishBlockSize(2048); }, true},
      {"compression", [](TTablesFixture&, TZDBBaseTable& t) { t.SetPublishCompression(5); }, true},
      {"published", [](TTablesFixture&, TZDBBaseTable& t) { t.SetIsPublished(true); }, true},
  };
  for (const Case& c : cases) {
    TTablesFixture f;
    TZDBBaseTable* table = f.AddTable(u"T", {u"A"});
    // The stored checksum is only brought up to date by this call, so it is made once before the
    // change and once after it. Without the second call the two values would be equal in all
    // cases.
    table->SetCheckSum();
    const uint32_t before = table->GetCheckSum();
    c.Change(f, *table);
    table->SetCheckSum();
    EXPECT_EQ(table->GetCheckSum() != before, c.Changes) << c.Name;
  }
}

// Pins the structure form byte by byte and then its CRC. Comparing the bytes first shows which
// field moved when the layout changes, which a differing CRC alone could not tell.
TEST(CatalogBaseTable, CheckSumIsTheCRCOfTheStructureForm) {
  TTablesFixture f;
  TZDBBaseTable* table = f.AddTable(u"T", {u"A"});
  TCatalogFixture::AddIndex(*table, u"I", itPlain, {u"A"});
  table->SetEncrypted(true);
  table->SetPublishCompression(3);
  // A string is its length in characters as four bytes and then two bytes for each character, so
  // "T" takes 1 0 0 0 54 0 in hexadecimal. The last zero is the hidden flag.
  std::vector<uint8_t> expected = {1, 0, 0, 0, u'T', 0, 0};  // name "T", not hidden
  AppendLarge(expected, 10000);                               // user version 1.0000
  Append(expected, SaveObject(table->GetColumns(), true));
  Append(expected, SaveObject(table->GetIndexes(), true));
  expected.push_back(1);  // encrypted
  // In stream order: row size, index page size, BLOB block size, publish block size and
  // compression. The lock slot and the buffer sizes are absent, which is why changing them leaves
  // the checksum alone.
  for (int32_t value : {32, 8192, 1024, 1024, 3}) AppendInt(expected, value);
  expected.push_back(0);  // not published
  EXPECT_EQ(SaveObject(*table, true), expected);

  f.Catalog->SetModified(false);
  table->SetCheckSum();
  TZDBMemoryStream stream(csUnicode);
  stream.Write(expected.data(), static_cast<int32_t>(expected.size()));
  // The expected bytes are hashed by the stream's own CRC routine, so this proves what is hashed,
  // not that the routine itself is correct.
  EXPECT_EQ(table->GetCheckSum(), stream.CalculateCRC32());
  EXPECT_TRUE(f.Catalog->GetModified());
  // AssignCheckSum stores the given value as it is, where SetCheckSum calculates one from the
  // structure.
  table->AssignCheckSum(0x12345678);
  EXPECT_EQ(table->GetCheckSum(), 0x12345678u);
}

// For a table marked as a maintenance copy the structure form writes the indexes singly, without
// the form of the collection around them. A unique index that no constraint owns is left out.
TEST(CatalogBaseTable, MaintenanceCopyHashesItsIndexesOneByOne) {
  TTablesFixture f;
  TZDBBaseTable* table = f.AddTable(u"T", {u"A", u"B"});
  // Called before the other indexes are added, so that the index of the system key is at position
  // 0, where the expected bytes pick it up.
  table->CheckForPrimaryKeyConstraint();  // the system key owns its hidden index
  TZDBIndex* plain = TCatalogFixture::AddIndex(*table, u"I", itPlain, {u"A"});
  // This index must not appear in the expected bytes: it is unique but has no owner constraint.
  TCatalogFixture::AddIndex(*table, u"Unowned", itUnique, {u"B"});
  table->SetMaintenance(true);
  std::vector<uint8_t> expected = {1, 0, 0, 0, u'T', 0, 0};
  AppendLarge(expected, 10000);
  Append(expected, SaveObject(table->GetColumns(), true));
  Append(expected, SaveObject(*table->GetIndexes().GetIndex(0), true));  // "__PrimaryKey", owned
  Append(expected, SaveObject(*plain, true));                          // plain: always
  expected.push_back(0);
  for (int32_t value : {table->GetRowsetRowSize(), 8192, 1024, 1024, 0}) AppendInt(expected, value);
  expected.push_back(0);
  // Had the index "Unowned" been hashed, or the collection's own bytes been written, the two byte
  // lists would differ in length.
  EXPECT_EQ(SaveObject(*table, true), expected);
}

TEST(CatalogBaseTable, PublishingStampsTimeAndGuid) {
  TTablesFixture f;
  TZDBBaseTable* table = f.AddTable(u"T", {u"A"});
  EXPECT_FALSE(table->GetIsPublished());
  // On a table that is not published the call must do nothing; in particular it must not create an
  // ID.
  table->ResetPublishID();
  EXPECT_TRUE(table->GetPublishID().empty());

  // The time of publishing is taken inside the setter, so it can only be pinned between two
  // readings of the clock. The comparisons allow equality because the clock need not move between
  // the calls.
  const int64_t before = CurrentTimestamp(false);
  table->SetIsPublished(true);
  const int64_t after = CurrentTimestamp(false);
  EXPECT_GE(table->GetPublishedOn(), before);
  EXPECT_LE(table->GetPublishedOn(), after);
  const String first = table->GetPublishID();
  // A GUID in text form has 36 characters, and the braces make it 38. The test must stop on a
  // wrong length, since front and back may not be called on an empty string.
  ASSERT_EQ(first.size(), 38u);
  EXPECT_EQ(first.front(), u'{');
  EXPECT_EQ(first.back(), u'}');

  // For a published table the same call replaces the ID with a new one of the same form.
  table->ResetPublishID();
  EXPECT_NE(table->GetPublishID(), first);
  EXPECT_EQ(table->GetPublishID().size(), 38u);

  // Withdrawing the publication clears time and ID together, so neither outlives the published
  // state.
  table->SetIsPublished(false);
  EXPECT_EQ(table->GetPublishedOn(), 0);
  EXPECT_TRUE(table->GetPublishID().empty());
}

TEST(CatalogBaseTable, SystemPrimaryKeyComesAndGoes) {
  TTablesFixture f;
  TZDBBaseTable* table = f.AddTable(u"T", {u"A"});
  // Taken before the key exists, so that the counts below show the index coming and going with it.
  const int32_t indexes = table->GetIndexes().GetCount();

  table->CheckForPrimaryKeyConstraint();
  // The second call must find the key already in place and add nothing; the count of 1 below
  // depends on it.
  table->CheckForPrimaryKeyConstraint();
  ASSERT_EQ(table->GetConstraints().GetCount(), 1);
  TZDBConstraint* key = table->GetConstraints().GetConstraint(0);
  EXPECT_EQ(key->GetName(), u"__PrimaryKey");
  EXPECT_TRUE(key->GetHidden());
  EXPECT_EQ(key->GetConstraintType(), ctPrimaryKey);
  ASSERT_EQ(key->GetConstraintColumns()->GetCount(), 1);
  // The system key stands on the first column, the hidden "__RowID", and not on a column that the
  // test named.
  EXPECT_EQ(key->GetConstraintColumns()->GetConstraintColumn(0)->GetColumn(), table->GetColumns().GetColumn(0));
  EXPECT_EQ(table->GetColumns().GetColumn(0)->GetName(), u"__RowID");
  TZDBIndex* index = key->GetEnforcingIndex();
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->GetName(), u"__PrimaryKey");
  EXPECT_TRUE(index->GetHidden());
  EXPECT_EQ(index->GetIndexType(), itPrimaryKey);
  // The link runs both ways: the constraint finds its index, and the index carries the ID of the
  // constraint that owns it.
  EXPECT_EQ(index->GetOwnerConstraintID(), key->GetID());
  EXPECT_EQ(table->GetIndexes().GetCount(), indexes + 1);

  // A second primary key is refused.
  EXPECT_EQ(ErrorCode([&] { TTablesFixture::AddKey(*table, u"PK", ctPrimaryKey, {u"A"}); }),
            ZDB_ERROR_ALREADY_EXISTS);

  // False means that no ALTER TABLE is under way, so the enforcing index goes together with the
  // constraint. The result tells whether there was a key to remove, which is why the repeated call
  // below returns false.
  EXPECT_TRUE(table->RemoveSystemConstraint(false));
  EXPECT_EQ(table->GetConstraints().GetCount(), 0);
  EXPECT_EQ(table->GetIndexes().GetCount(), indexes);
  EXPECT_FALSE(table->RemoveSystemConstraint(false));

  // While altering, the index is left to the ALTER TABLE code both ways.
  table->CreateSystemConstraint(true);
  EXPECT_EQ(table->GetIndexes().GetCount(), indexes);
  EXPECT_FALSE(table->GetConstraints().GetConstraint(0)->GetEnforcingIndexSet());
  EXPECT_TRUE(table->RemoveSystemConstraint(true));
  EXPECT_EQ(table->GetConstraints().GetCount(), 0);
  EXPECT_EQ(table->GetIndexes().GetCount(), indexes);
}

// A foreign key may only refer to a primary or unique key whose columns are the same ones in the
// same order. The lookup returns that key, or raises an error that names the table and the
// columns.
TEST(CatalogBaseTable, CandidateKeyLookup) {
  TTablesFixture f;
  TZDBBaseTable* parent = f.AddKeyedTable(u"Parent", {u"ID", u"A", u"B"});
  TZDBConstraint* unique = TTablesFixture::AddKey(*parent, u"U", ctUnique, {u"A", u"B"});
  TZDBBaseTable* child = f.AddTable(u"Child", {u"X", u"Y"});
  // Builds a foreign key on the child that has only target columns, which is all the lookup reads.
  // The child's constraints own the result, so the pointer is valid until DeleteAndFree.
  auto targets = [&](std::initializer_list<StringView> Names) {
    auto key = std::make_unique<TZDBConstraint>(&f.Config, f.Catalog);
    key->SetName(u"FK");
    key->SetConstraintType(ctForeignKey);
    key->SetTargetTable(parent);
    for (StringView name : Names) key->GetTargetTableColumns()->AddColumn(parent->GetColumns().FindColumn(name, true));
    return child->GetConstraints().AddOwned(std::move(key));
  };
  TZDBConstraint* byA = targets({u"A", u"B"});
  EXPECT_EQ(parent->GetConstraintForColumns(*byA->GetTargetTableColumns()), unique);
  // The helper gives all its keys the name FK, so the previous one is removed before the next is
  // added.
  child->GetConstraints().DeleteAndFree(byA);
  TZDBConstraint* byID = targets({u"ID"});
  EXPECT_EQ(parent->GetConstraintForColumns(*byID->GetTargetTableColumns()),
            parent->GetConstraints().FindByName(u"PK", true));
  child->GetConstraints().DeleteAndFree(byID);
  // The unique key covers A, B. The same columns as B, A do not match it, and the error lists them
  // in the order in which they were asked for.
  TZDBConstraint* wrongOrder = targets({u"B", u"A"});
  EXPECT_EQ(MetadataDetail([&] { parent->GetConstraintForColumns(*wrongOrder->GetTargetTableColumns()); }),
            "No candidate keys exist in the Parent table for the foreign key columns [B,A]");
}

TEST(CatalogBaseTable, ResultTableIndexRaisesThePageSize) {
  // An index whose page must hold four 1206-byte keys needs 4880 bytes: an ANSI table rounds that up
  // to two default pages.
  TTablesFixture f;
  f.Config.SetCharacterSet(csAnsi);
  TZDBBaseTable* table = f.AddTable(u"T", {});
  table->GetColumns().AddColumn(u"Wide", DataTypeCharacter, SubTypeVarying, 600);
  table->GetColumns().AddColumn(u"Wider", DataTypeCharacter, SubTypeVarying, 600);
  TZDBIndex* probe = TCatalogFixture::AddIndex(*table, u"Probe", itPlain, {u"Wide", u"Wider"});
  EXPECT_EQ(probe->GetColumns().GetRequiredPageSize(), 4880);
  // Four keys of 1206 bytes are 4824 bytes, and with the overhead the page needs 4880. One ANSI
  // default page has 4096, so two are taken: 8192.
  TZDBBaseTable::AdjustIndexPageSize(*table, *probe);
  EXPECT_EQ(table->GetIndexPageSize(), 8192);
  // Never lowered.
  table->SetIndexPageSize(32768);
  TZDBBaseTable::AdjustIndexPageSize(*table, *probe);
  EXPECT_EQ(table->GetIndexPageSize(), 32768);
}

// ---- stream form ----------------------------------------------------------------------------------------

// A table with every stored field away from its default.
TZDBBaseTable* FilledTable(TTablesFixture& f) {
  // The values must differ from the defaults of a new table, or a field lost in the stream would
  // go unnoticed in the tests that use this. They are also multiples of 8 and above the floors, so
  // the setters store them unchanged.
  TZDBBaseTable* table = f.AddKeyedTable(u"T", {u"A", u"B"});
  table->SetUserVersion(Currency::FromRaw(25000));
  table->SetLockSlot(7);
  table->SetEncrypted(true);
  table->SetIndexPageSize(16384);
  table->SetBlobBlockSize(2048);
  table->SetPublishBlockSize(4096);
  table->SetMaxRowBufferSize(8192);
  table->SetMaxIndexBufferSize(16384);
  table->SetMaxBlobBufferSize(12288);
  table->SetMaxPublishBufferSize(20480);
  table->SetPublishCompression(6);
  table->SetIsPublished(true);
  table->SetPublishType(2);
  // Comes last, because the setters above change fields that the checksum covers.
  table->SetCheckSum();
  return table;
}

// Fixes the order and width of the fields in the current stream form. A change that fails here
// would also make streams written earlier unreadable, unless it is tied to a new version.
TEST(CatalogBaseTableStream, CurrentFormByteForByte) {
  TTablesFixture f;
  TZDBBaseTable* table = FilledTable(f);
  std::vector<uint8_t> expected;
  {
    TZDBMemoryStream head(csUnicode);
    // The qualified call runs only the base class part of Save, so the head common to privileged
    // objects is taken over and not spelled out again here.
    table->TZDBPrivilegedCatalogObject::Save(head, false);
    Append(expected, Bytes(head));
  }
  AppendLarge(expected, 25000);
  Append(expected, SaveObject(table->GetColumns(), false));
  Append(expected, SaveObject(table->GetIndexes(), false));
  AppendInt(expected, 0);  // no triggers
  AppendInt(expected, 7);
  // The checksum is unsigned; the cast keeps its 32 bits as they are.
  AppendInt(expected, static_cast<int32_t>(table->GetCheckSum()));
  expected.push_back(1);
  // Row size, index page size, BLOB block size and publish block size, then the constraints.
  for (int32_t value : {table->GetRowsetRowSize(), 16384, 2048, 4096}) AppendInt(expected, value);
  Append(expected, SaveObject(table->GetConstraints(), false));
  // The row, index, BLOB and publish buffer sizes, followed by the compression.
  for (int32_t value : {8192, 16384, 12288, 20480, 6}) AppendInt(expected, value);
  expected.push_back(1);
  AppendLarge(expected, table->GetPublishedOn());
  // The ID is written like a name: its length of 38 in characters, then two bytes for each
  // character with the low byte first, 80 bytes in all.
  AppendInt(expected, 38);
  for (Char c : table->GetPublishID()) {
    expected.push_back(static_cast<uint8_t>(c));
    expected.push_back(static_cast<uint8_t>(c >> 8));
  }
  AppendInt(expected, 2);
  EXPECT_EQ(SaveObject(*table, false), expected);
}

// Compared with the current form, the user version moves behind the checksum and the triggers move
// to the end. The publish block size, the buffer sizes and the publishing fields are not written
// at all, although FilledTable has set them.
TEST(CatalogBaseTableStream, Version102KeepsTriggersAfterConstraintsAndNoBuffers) {
  TTablesFixture f;
  // Set before the table is filled and saved, since the collections inside the table take their
  // stream form from the catalog's version as well.
  f.Catalog->SetVersion(V102);
  TZDBBaseTable* table = FilledTable(f);
  std::vector<uint8_t> expected;
  {
    TZDBMemoryStream head(csUnicode);
    table->TZDBPrivilegedCatalogObject::Save(head, false);
    Append(expected, Bytes(head));
  }
  Append(expected, SaveObject(table->GetColumns(), false));
  Append(expected, SaveObject(table->GetIndexes(), false));
  AppendInt(expected, 7);
  AppendInt(expected, static_cast<int32_t>(table->GetCheckSum()));
  AppendLarge(expected, 25000);  // the user version after the checksum
  expected.push_back(1);
  for (int32_t value : {table->GetRowsetRowSize(), 16384, 2048}) AppendInt(expected, value);
  Append(expected, SaveObject(table->GetConstraints(), false));
  AppendInt(expected, 0);  // the triggers after the constraints
  EXPECT_EQ(SaveObject(*table, false), expected);
}

// Streams before 2.00 name owners by user ID: both configurations get the same user.
TZDBUser* AddOwner(TZDBConfig& Config) {
  auto user = std::make_unique<TZDBUser>(&Config);
  user->SetName(u"Owner");
  user->SetPassword(u"pw");
  user->SetLockSlot(Config.GetNewUserLockSlot());
  return Config.GetUsers().AddOwned(std::move(user));
}

// Saves the same filled table in each version, loads it into a second catalog of that version and
// saves it again. Fields the version lacks must come back with the defaults of a new table, not
// with leftovers or zeros.
TEST(CatalogBaseTableStream, RoundTripPerVersionKeepsDefaultsForMissingFields) {
  for (Currency version : {V102, V104, V105, V200, V203, V204, CurrentConfigVersion}) {
    TTablesFixture f;
    f.Catalog->SetVersion(version);
    TZDBUser* owner = AddOwner(f.Config);
    TZDBBaseTable* table = FilledTable(f);
    table->SetOwner(owner);
    const std::vector<uint8_t> saved = SaveObject(*table, false);

    TTablesFixture g;
    g.Catalog->SetVersion(version);
    // The user must exist before Load, because the older forms carry only the ID of the owner.
    AddOwner(g.Config);
    TZDBBaseTable loaded(&g.Config, g.Catalog);
    TZDBMemoryStream stream(csUnicode);
    stream.Write(saved.data(), static_cast<int32_t>(saved.size()));
    stream.SetPosition(0);
    loaded.Load(stream);
    // Load must consume exactly what Save wrote. A byte left over would be read as the start of
    // the next object in a larger stream.
    EXPECT_EQ(stream.GetPosition(), stream.GetSize()) << version.Raw;
    EXPECT_EQ(SaveObject(loaded, false), saved) << version.Raw;

    EXPECT_EQ(loaded.GetName(), u"T");
    EXPECT_EQ(loaded.GetUserVersion(), Currency::FromRaw(25000)) << version.Raw;
    EXPECT_EQ(loaded.GetLockSlot(), 7);
    EXPECT_EQ(loaded.GetCheckSum(), table->GetCheckSum());
    EXPECT_TRUE(loaded.GetEncrypted());
    EXPECT_EQ(loaded.GetIndexPageSize(), 16384);
    EXPECT_EQ(loaded.GetBlobBlockSize(), 2048);
    EXPECT_EQ(loaded.GetConstraints().GetCount(), 1);
    // A, B and the hidden "__RowID" column.
    EXPECT_EQ(loaded.GetColumns().GetCount(), 3);
    const bool has200 = version >= V200;
    EXPECT_EQ(loaded.GetPublishBlockSize(), has200 ? 4096 : 1024) << version.Raw;
    // The fields arrive in three steps: row, index and BLOB buffers after 1.04, the publishing
    // fields with 2.00, and the publish type with 2.04. A table in version 1.05 thus returns with
    // a row buffer of 8192 but a publish buffer at its default of 32768.
    EXPECT_EQ(loaded.GetMaxRowBufferSize(), version > V104 ? 8192 : 32768) << version.Raw;
    EXPECT_EQ(loaded.GetMaxIndexBufferSize(), version > V104 ? 16384 : 65536) << version.Raw;
    EXPECT_EQ(loaded.GetMaxBlobBufferSize(), version > V104 ? 12288 : 32768) << version.Raw;
    EXPECT_EQ(loaded.GetMaxPublishBufferSize(), has200 ? 20480 : 32768) << version.Raw;
    EXPECT_EQ(loaded.GetPublishCompression(), has200 ? 6 : 0) << version.Raw;
    EXPECT_EQ(loaded.GetIsPublished(), has200) << version.Raw;
    EXPECT_EQ(loaded.GetPublishID(), has200 ? table->GetPublishID() : String()) << version.Raw;
    EXPECT_EQ(loaded.GetPublishType(), version >= V204 ? 2 : 0) << version.Raw;
  }
}

// Loading a collection is all or nothing. A stream that ends too early must raise a metadata error
// and leave the tables that were there before, byte for byte.
TEST(CatalogBaseTableStream, DamagedStreamsLeaveTheTablesAsTheyWere) {
  TTablesFixture f;
  FilledTable(f);
  const std::vector<uint8_t> all = SaveObject(f.Schema().GetTables(), false);

  TTablesFixture g;
  TZDBBaseTable* old = g.AddTable(u"Old", {u"X"});
  old->SetLockSlot(3);
  TZDBBaseTables& target = g.Schema().GetTables();
  const std::vector<uint8_t> before = SaveObject(target, false);
  // Starts with an empty stream and stays below the full size, because the whole form would load.
  // Steps of 3 save time and still cut four-byte fields at different places: 3, 6, 9 and 12 leave
  // the remainders 3, 2, 1 and 0.
  for (size_t cut = 0; cut < all.size(); cut += 3) {
    TZDBMemoryStream stream(csUnicode);
    stream.Write(all.data(), static_cast<int32_t>(cut));
    stream.SetPosition(0);
    ASSERT_EQ(ErrorCode([&] { target.Load(stream); }), ZDB_ERROR_METADATA) << cut;
    // The same target is used for all cuts, so damage from one failed load would also show in the
    // rounds after it.
    ASSERT_EQ(SaveObject(target, false), before) << cut;
  }
}

// Compare looks at the stored checksum as well as at the properties, so two tables with equal
// definitions still differ until their checksums match.
TEST(CatalogBaseTable, AssignAndCompare) {
  TTablesFixture f;
  TZDBBaseTable* table = FilledTable(f);
  TZDBBaseTable copy(&f.Config, f.Catalog);
  copy.Assign(*table, true);
  // The checksum travels only on purpose (AssignCheckSum), so that a copy is not taken for the files'
  // own definition by accident.
  EXPECT_FALSE(copy.Compare(*table, false));
  copy.AssignCheckSum(table->GetCheckSum());
  EXPECT_TRUE(copy.Compare(*table, false));
  EXPECT_EQ(copy.GetPublishID(), table->GetPublishID());
  EXPECT_EQ(copy.GetMaxPublishBufferSize(), 20480);
  EXPECT_EQ(copy.GetPublishType(), 2);
  // Here 65536 stands against 16384 in the source, and the index buffer alone is enough to make
  // the tables unequal.
  copy.SetMaxIndexBufferSize(65536);
  EXPECT_FALSE(copy.Compare(*table, false));
  copy.SetMaxIndexBufferSize(16384);
  copy.SetMaxPublishBufferSize(4096);  // the publish cache is not compared
  EXPECT_TRUE(copy.Compare(*table, false));
  // Everything else matches at this point, so the result comes from the checksum alone.
  copy.AssignCheckSum(1);
  EXPECT_FALSE(copy.Compare(*table, false));
}

// The type name depends on two flags: a temporary table that is also a maintenance copy reports
// itself as a plain table, because it stands in for a stored one.
TEST(CatalogBaseTable, TypeNamesAndPrivileges) {
  TTablesFixture f;
  TZDBBaseTable* stored = f.AddTable(u"T", {u"A"});
  TZDBBaseTable* temporary = f.AddTable(u"Scratch", {u"A"}, nullptr, true);
  EXPECT_EQ(stored->GetTypeName(), u"table");
  EXPECT_EQ(temporary->GetTypeName(), u"temporary table");
  temporary->SetMaintenance(true);
  EXPECT_EQ(temporary->GetTypeName(), u"table");
  EXPECT_EQ(f.Schema().GetTemporaryTables().GetTypeName(), u"temporary table");
  EXPECT_EQ(TZDBBaseTables::GetTableName(), u"Tables");
  EXPECT_EQ(TZDBTemporaryTables::GetTableName(), u"TemporaryTables");

  TZDBUser* user = f.Config.GetSystemUser();
  TZDBBaseTable table(&f.Config, f.Catalog);
  table.GrantRestrictedPrivileges(user, f.Config.GetPublicRole());
  // Relies on the numeric order of the privilege constants: the restricted set runs from
  // PrivilegeSelect up to PrivilegeDelete, and what lies above it must be absent.
  for (int32_t p = PrivilegeSelect; p <= PrivilegeExecute; ++p) {
    int32_t at = 0;
    EXPECT_EQ(table.FindPrivilege(f.Config.GetPublicRole(), p, at), p <= PrivilegeDelete) << p;
  }
  table.SetSystemObject(true);
  // The grants made above would otherwise remain, and the public role would still hold more than
  // the system table allows.
  table.RevokeAllPrivileges(f.Config.GetPublicRole());
  // For a system table the same call grants the public role only the right to select. The full set
  // granted to the system user runs up to PrivilegeDrop.
  table.GrantRestrictedPrivileges(user, f.Config.GetPublicRole());
  table.GrantAllPrivileges(user, f.Config.GetSystemUser());
  for (int32_t p = PrivilegeSelect; p <= PrivilegeExecute; ++p) {
    int32_t at = 0;
    EXPECT_EQ(table.FindPrivilege(f.Config.GetPublicRole(), p, at), p == PrivilegeSelect) << p;
    EXPECT_EQ(table.FindPrivilege(f.Config.GetSystemUser(), p, at), p <= PrivilegeDrop) << p;
  }
}

TEST(CatalogBaseTable, SystemInformationTableIsBuiltOnFirstUse) {
  TTablesFixture f;
  auto created = f.Schema().GetTables().GetNewObject(f.Config.GetSystemUser());
  // GetNewObject returns a pointer to a base class, so ownership is moved into a pointer of the
  // type the test needs. The table is not added to the schema and is freed at the end of the test.
  std::unique_ptr<TZDBBaseTable> table(static_cast<TZDBBaseTable*>(created.release()));
  table->SetName(TZDBConstraints::GetTableName());
  // Registers the function that fills in the columns and indexes; DynamicCreate then calls for the
  // table to be built.
  table->SetTableLoadClass(&TZDBConstraints::BuildTable);
  table->DynamicCreate();
  EXPECT_TRUE(table->GetDynamicallyCreated());
  // "__RowID" at position 0 and 14 columns of information, the last of them at position 14.
  ASSERT_EQ(table->GetColumns().GetCount(), 15);
  EXPECT_EQ(table->GetColumns().GetColumn(0)->GetName(), u"__RowID");
  EXPECT_EQ(table->GetColumns().GetColumn(1)->GetName(), u"TableName");
  EXPECT_EQ(table->GetColumns().GetColumn(14)->GetName(), u"DropSQL");
  // Information tables are kept small: the BLOB block is the least that Validate accepts, and the
  // three buffers are at the floors of their setters.
  EXPECT_EQ(table->GetBlobBlockSize(), 128);
  EXPECT_EQ(table->GetMaxRowBufferSize(), 4096);
  EXPECT_EQ(table->GetMaxIndexBufferSize(), 8192);
  EXPECT_EQ(table->GetMaxBlobBufferSize(), 4096);
  ASSERT_EQ(table->GetConstraints().GetCount(), 1);
  EXPECT_EQ(table->GetConstraints().GetConstraint(0)->GetName(), u"__PrimaryKey");
  // "__PrimaryKey", then TableName, Name, Type, TargetTable.
  ASSERT_EQ(table->GetIndexes().GetCount(), 5);
  EXPECT_EQ(table->GetIndexes().GetIndex(3)->GetName(), u"Type");
  EXPECT_EQ(table->GetIndexes().GetIndex(3)->GetColumns().GetIndexColumn(0)->GetSourceColumn()->GetName(), u"Type");
  int32_t at = 0;
  // A table built this way is readable for the public role without an explicit grant.
  EXPECT_TRUE(table->FindPrivilege(f.Config.GetPublicRole(), PrivilegeSelect, at));
}

// ---- related tables -------------------------------------------------------------------------------------

TEST(CatalogBaseTable, ConstraintTablesAreTheRelatedTablesByLockSlot) {
  TTablesFixture f;
  TZDBBaseTable* parent = f.AddKeyedTable(u"Parent", {u"ID"});
  TZDBBaseTable* other = f.AddKeyedTable(u"Other", {u"ID"});
  TZDBBaseTable* child = f.AddTable(u"Child", {u"P1", u"P2", u"O"});
  TZDBBaseTable* grandChild = f.AddTable(u"GrandChild", {u"C"});
  TZDBConstraint* childKey = TTablesFixture::AddKey(*child, u"CK", ctUnique, {u"P1"});
  // The slots run against the order of creation, so that a list in creation order would fail the
  // test.
  parent->SetLockSlot(5);
  other->SetLockSlot(2);
  child->SetLockSlot(3);
  grandChild->SetLockSlot(1);
  TZDBConstraint* parentKey = parent->GetConstraints().GetConstraint(0);
  TTablesFixture::AddForeignKey(*child, u"F1", {u"P1"}, *parent, *parentKey, {u"ID"});
  // The second key to the same parent must not lead to a second entry for Parent.
  TTablesFixture::AddForeignKey(*child, u"F2", {u"P2"}, *parent, *parentKey, {u"ID"});
  TTablesFixture::AddForeignKey(*child, u"F3", {u"O"}, *other, *other->GetConstraints().GetConstraint(0), {u"ID"});
  TTablesFixture::AddForeignKey(*grandChild, u"G", {u"C"}, *child, *childKey, {u"P1"});

  child->SetupConstraintTables();
  ASSERT_TRUE(child->HasConstraintTables());
  std::vector<String> names;
  for (int32_t i = 0; i < child->GetConstraintTables().GetCount(); ++i)
    names.push_back(child->GetConstraintTables().GetTable(i)->GetName());
  // Ordered by the slots 1, 2 and 5. Child itself, with slot 3, is not in its own list.
  EXPECT_EQ(names, (std::vector<String>{u"GrandChild", u"Other", u"Parent"}));
  EXPECT_TRUE(child->GetIsTargetOfForeignKey());
  parent->SetupConstraintTables();
  EXPECT_TRUE(parent->GetIsTargetOfForeignKey());
  grandChild->SetupConstraintTables();
  // Nothing refers to GrandChild; its own reference to Child does not count as being a target.
  EXPECT_FALSE(grandChild->GetIsTargetOfForeignKey());

  child->ResetConstraintTables();
  EXPECT_FALSE(child->HasConstraintTables());
  EXPECT_FALSE(child->GetIsTargetOfForeignKey());
  EXPECT_FALSE(child->GetConstraintTablesSet());

  // The dependency is indirect, from GrandChild through Child to Parent. The opposite direction
  // must not hold.
  EXPECT_TRUE(grandChild->DependsUponTable(parent));
  EXPECT_TRUE(child->DependsUponTable(other));
  EXPECT_FALSE(parent->DependsUponTable(child));
  EXPECT_FALSE(other->DependsUponTable(parent));

  // Dropping the child removes its back references from the keys it references.
  child->RemoveSourceConstraints();
  // Both F1 and F2 referred to this key, so two back references had to go.
  EXPECT_EQ(parentKey->GetSourceConstraints()->GetCount(), 0);
  EXPECT_TRUE(parent->GetAlteringConstraint());
  EXPECT_TRUE(other->GetAlteringConstraint());
  // The reference from GrandChild to Child is not one of Child's own foreign keys, so it stays.
  EXPECT_EQ(childKey->GetSourceConstraints()->GetCount(), 1);
}

TEST(CatalogBaseTable, SelfReferenceAndCyclesEndTheDependencyWalk) {
  TTablesFixture f;
  TZDBBaseTable* self = f.AddKeyedTable(u"Self", {u"ID", u"Up"});
  TTablesFixture::AddForeignKey(*self, u"Up", {u"Up"}, *self, *self->GetConstraints().GetConstraint(0), {u"ID"});
  TZDBBaseTable* unrelated = f.AddTable(u"Unrelated", {u"A"});
  // A table that refers to itself reports a dependency on any table asked for, even an unrelated
  // one. The sort by time stamp has to cope with this answer and puts such a table last.
  EXPECT_TRUE(self->DependsUponTable(unrelated));

  TZDBBaseTable* a = f.AddKeyedTable(u"A", {u"ID", u"B"});
  TZDBBaseTable* b = f.AddKeyedTable(u"B", {u"ID", u"A"});
  TTablesFixture::AddForeignKey(*a, u"AB", {u"B"}, *b, *b->GetConstraints().GetConstraint(0), {u"ID"});
  TTablesFixture::AddForeignKey(*b, u"BA", {u"A"}, *a, *a->GetConstraints().GetConstraint(0), {u"ID"});
  EXPECT_TRUE(a->DependsUponTable(b));
  EXPECT_FALSE(a->DependsUponTable(unrelated));  // the cycle ends instead of recursing forever
}

TEST(CatalogReferencedTables, OrdersAndDuplicates) {
  TTablesFixture f;
  TZDBBaseTable* parent = f.AddKeyedTable(u"Parent", {u"ID"});
  TZDBBaseTable* child = f.AddTable(u"Child", {u"P"});
  TZDBBaseTable* loose = f.AddTable(u"Loose", {u"A"});
  TTablesFixture::AddForeignKey(*child, u"F", {u"P"}, *parent, *parent->GetConstraints().GetConstraint(0), {u"ID"});
  parent->SetLockSlot(3);
  child->SetLockSlot(1);
  loose->SetLockSlot(2);

  TZDBReferencedTables list(&f.Config, f.Catalog);
  auto names = [&] {
    std::vector<String> result;
    for (int32_t i = 0; i < list.GetCount(); ++i) result.push_back(list.GetTable(i)->GetName());
    return result;
  };
  // The list takes repeated tables as they come: six entries for three tables. Sorting by lock
  // slot brings equal entries together before the duplicates are removed, leaving the slots 1, 2
  // and 3.
  for (TZDBBaseTable* t : {parent, loose, child, parent, child, parent}) list.Add(t);
  list.SortByLockSlot();
  list.RemoveDuplicates();
  EXPECT_EQ(names(), (std::vector<String>{u"Child", u"Loose", u"Parent"}));
  // IDs follow the order of creation, which differs here from the order of the lock slots.
  list.SortByID();
  EXPECT_EQ(names(), (std::vector<String>{u"Parent", u"Child", u"Loose"}));

  // Equal stamps: a table comes after the tables it depends on; otherwise the stamp decides.
  for (TZDBBaseTable* t : {parent, child, loose}) t->SetBatchTimeStamp(100);
  list.Clear();
  // Added in the wrong order on purpose, so that the sort has something to move.
  list.Add(child);
  list.Add(parent);
  list.SortByTimeStamp();
  EXPECT_EQ(names(), (std::vector<String>{u"Parent", u"Child"}));
  // With 50 against 100 the stamp decides, and Child goes first although it depends on Parent.
  child->SetBatchTimeStamp(50);
  list.SortByTimeStamp();
  EXPECT_EQ(names(), (std::vector<String>{u"Child", u"Parent"}));
  EXPECT_EQ(list.GetTypeName(), u"referenced table");
}

TEST(CatalogReferencedTables, EqualStampsPutEveryTableAfterTheTablesItDependsUponWhateverTheStartingOrder) {
  // Chain A <- B <- C, E on A, D loose, S on itself (so on every table): A comparison of pairs would
  // call D equal to both A and C while C must follow A, an order no sort may be given.
  TTablesFixture f;
  TZDBBaseTable* a = f.AddKeyedTable(u"A", {u"ID"});
  TZDBBaseTable* b = f.AddKeyedTable(u"B", {u"ID", u"A"});
  TZDBBaseTable* c = f.AddKeyedTable(u"C", {u"ID", u"B"});
  TZDBBaseTable* d = f.AddTable(u"D", {u"X"});
  TZDBBaseTable* e = f.AddTable(u"E", {u"A"});
  TZDBBaseTable* self = f.AddKeyedTable(u"S", {u"ID", u"Up"});
  TTablesFixture::AddForeignKey(*b, u"BA", {u"A"}, *a, *a->GetConstraints().GetConstraint(0), {u"ID"});
  TTablesFixture::AddForeignKey(*c, u"CB", {u"B"}, *b, *b->GetConstraints().GetConstraint(0), {u"ID"});
  TTablesFixture::AddForeignKey(*e, u"EA", {u"A"}, *a, *a->GetConstraints().GetConstraint(0), {u"ID"});
  TTablesFixture::AddForeignKey(*self, u"Up", {u"Up"}, *self, *self->GetConstraints().GetConstraint(0), {u"ID"});

  std::vector<TZDBBaseTable*> tables{a, b, c, d, e, self};
  // next_permutation stops after the last order in sequence, so it only visits all of them when it
  // starts from the sorted one.
  std::sort(tables.begin(), tables.end());
  TZDBReferencedTables list(&f.Config, f.Catalog);
  int32_t orders = 0;
  do {
    for (TZDBBaseTable* t : tables) t->SetBatchTimeStamp(100);
    list.Clear();
    for (TZDBBaseTable* t : tables) list.Add(t);
    list.SortByTimeStamp();
    ASSERT_EQ(list.GetCount(), 6);
    // Checks all pairs and not just neighbours, since two tables with a dependency between them
    // may have an unrelated one in the middle.
    for (int32_t i = 0; i < list.GetCount(); ++i)
      for (int32_t j = i + 1; j < list.GetCount(); ++j) {
        TZDBBaseTable* before = list.GetBaseTable(i);
        TZDBBaseTable* after = list.GetBaseTable(j);
        // An order is wrong only if the earlier table depends on the later one and not the other
        // way round. Tables that depend on each other may stand either way.
        ASSERT_FALSE(before->DependsUponTable(after) && !after->DependsUponTable(before))
            << ToUtf8(before->GetName()) << " before " << ToUtf8(after->GetName()) << " in order " << orders;
      }
    EXPECT_EQ(list.GetBaseTable(5), self) << "the table on itself depends upon all, in order " << orders;
    ++orders;
  } while (std::next_permutation(tables.begin(), tables.end()));
  // Six tables have 6! = 720 orders; a smaller count would mean that some were skipped.
  EXPECT_EQ(orders, 720);

  // The stamp comes first: a dependent table with an earlier stamp goes first.
  list.Clear();
  // B is not in the list, so C depends on A only through a table that the sort is not given.
  for (TZDBBaseTable* t : {a, c, d}) list.Add(t);
  a->SetBatchTimeStamp(300);
  c->SetBatchTimeStamp(100);
  d->SetBatchTimeStamp(200);
  list.SortByTimeStamp();
  EXPECT_EQ(list.GetBaseTable(0), c);
  EXPECT_EQ(list.GetBaseTable(1), d);
  EXPECT_EQ(list.GetBaseTable(2), a);
}

// X and Y depend on each other, and Z depends on X and so on both. The cycle has no right order
// within itself, but Z still has to come after it.
TEST(CatalogReferencedTables, TablesOfACycleComeBeforeTheTablesThatDependUponThem) {
  TTablesFixture f;
  TZDBBaseTable* x = f.AddKeyedTable(u"X", {u"ID", u"Y"});
  TZDBBaseTable* y = f.AddKeyedTable(u"Y", {u"ID", u"X"});
  TZDBBaseTable* z = f.AddKeyedTable(u"Z", {u"ID", u"X"});
  TTablesFixture::AddForeignKey(*x, u"XY", {u"Y"}, *y, *y->GetConstraints().GetConstraint(0), {u"ID"});
  TTablesFixture::AddForeignKey(*y, u"YX", {u"X"}, *x, *x->GetConstraints().GetConstraint(0), {u"ID"});
  TTablesFixture::AddForeignKey(*z, u"ZX", {u"X"}, *x, *x->GetConstraints().GetConstraint(0), {u"ID"});
  for (TZDBBaseTable* t : {x, y, z}) t->SetBatchTimeStamp(7);
  // In three of these starting orders Z is not at the end and has to be moved behind the cycle.
  for (const auto& start : std::vector<std::vector<TZDBBaseTable*>>{{z, y, x}, {z, x, y}, {x, z, y}, {y, x, z}}) {
    TZDBReferencedTables list(&f.Config, f.Catalog);
    for (TZDBBaseTable* t : start) list.Add(t);
    list.SortByTimeStamp();
    // Only the place of Z is checked, because either order of X and Y is valid.
    EXPECT_EQ(list.GetBaseTable(2), z);
  }
}

TEST(CatalogBaseTable, ValidationCompletesReferencesToTheTableItself) {
  // A table created with a foreign key to itself has no ID while its constraints are built: adding it
  // fills the foreign key's target and the back reference's source.
  TTablesFixture f;
  auto created = f.Schema().GetTables().GetNewObject(f.Config.GetSystemUser());
  std::unique_ptr<TZDBBaseTable> table(static_cast<TZDBBaseTable*>(created.release()));
  table->SetName(u"Tree");
  table->GetColumns().AddColumn(u"ID", DataTypeInteger);
  table->GetColumns().AddColumn(u"Up", DataTypeInteger);
  TZDBConstraint* key = TTablesFixture::AddKey(*table, u"PK", ctPrimaryKey, {u"ID"});
  std::unique_ptr<TZDBConstraint> up(TTablesFixture::NewConstraint(*table, u"Up", ctForeignKey, {u"Up"}));
  up->GetTargetTableColumns()->AddColumn(table->GetColumns().FindColumn(u"ID", true));
  // The key is linked directly, but no target table is set, as the table has no ID to refer to
  // yet.
  up->SetTargetTableConstraint(key);
  TZDBConstraint* foreignKey = table->GetConstraints().AddOwned(std::move(up));
  // The back reference likewise gets no source table at this point.
  key->AddSourceConstraint(nullptr, foreignKey);
  EXPECT_EQ(foreignKey->GetTargetTableID(), 0);

  // Adding assigns the ID and then completes both references with it. The pointers to the
  // constraints stay usable, because the table object is moved into the collection and not copied.
  TZDBBaseTable* added = f.Schema().GetTables().AddOwned(std::move(table));
  EXPECT_NE(added->GetID(), 0);
  EXPECT_EQ(foreignKey->GetTargetTableID(), added->GetID());
  EXPECT_EQ(key->GetSourceConstraints()->GetSourceConstraint(0)->GetSourceTableID(), added->GetID());
  EXPECT_EQ(foreignKey->GetTargetTable(), added);
  EXPECT_EQ(key->GetSourceConstraints()->GetSourceConstraint(0)->GetSourceTableConstraint(), foreignKey);
}

// While a table is being maintained, a foreign key that refers to it must lead to the working
// copy. The two share an ID, and the Maintaining flag on the source decides which of them is
// found.
TEST(CatalogBaseTable, MaintainedTableIsReachedThroughItsCopy) {
  TTablesFixture f;
  TZDBBaseTable* parent = f.AddKeyedTable(u"Parent", {u"ID"});
  TZDBBaseTable* child = f.AddTable(u"Child", {u"P"});
  TZDBConstraint* key = parent->GetConstraints().GetConstraint(0);
  TZDBConstraint* foreignKey = TTablesFixture::AddForeignKey(*child, u"F", {u"P"}, *parent, *key, {u"ID"});

  // The copy: same ID, among the temporary tables, with the source's definition.
  auto copy = std::make_unique<TZDBBaseTable>(&f.Config, f.Config.GetSystemUser(), f.Catalog);
  copy->Assign(*parent, true);
  copy->SetName(u"Parent_Copy");
  copy->SetMaintenance(true);
  copy->SetTemporary(true);
  copy->SetID(parent->GetID());
  TZDBBaseTable* added = f.Schema().GetTemporaryTables().AddOwned(std::move(copy));
  // Maintaining marks the source, whereas Maintenance, set above, marks the copy.
  parent->SetMaintaining(true);
  // Drops the table the key may already have looked up, so that the next call has to search again.
  foreignKey->ClearDependencies();
  EXPECT_EQ(foreignKey->GetTargetTable(), added);
  // Also ends the maintaining state of the table. The copy is still among the temporary tables
  // afterwards, yet the key leads back to Parent.
  parent->ClearDependencies();
  EXPECT_FALSE(parent->GetMaintaining());
  foreignKey->ClearDependencies();
  EXPECT_EQ(foreignKey->GetTargetTable(), parent);
}

// Each table locks its own ranges of the database lock file: one byte per session for shared and
// read locks, one byte of the transaction block, and nothing shared with its neighbour's slot.
TEST(CatalogBaseTable, ATableLocksTheRangesOfItsLockSlot) {
  TZDBConfig config;
  // Created without an owner or a catalog: the lock ranges need only the table's lock slot.
  TZDBBaseTable table(&config, nullptr, nullptr);
  table.SetLockSlot(2);
  struct Case {
    int32_t LockType;
    int32_t Offset;
    int32_t Range;
  };
  // Slots count from 1, so slot 2 starts one step after the base: 12289 + 4096 = 16385 for shared
  // locks, where slot 3 would start at 20481. The areas also meet without overlap: 4096 slots of
  // 4096 bytes from 12289 end where the transaction block starts at 16789505, and 4096 bytes later
  // the read ranges begin at 16793601.
  for (const Case& c : {Case{ltShared, 12289 + 4096, 4096}, Case{ltExclusive, 12289 + 4096, 4096},
                        Case{ltRead, 16793601 + 4096, 4096}, Case{ltWrite, 16793601 + 4096, 4096},
                        Case{ltTransaction, 16789505 + 1, 1}}) {
    // Shared and exclusive locks give the same range, and so do read and write locks, which is
    // what makes the two kinds of each pair meet on the same bytes.
    EXPECT_EQ(table.GetLockOffset(c.LockType), c.Offset) << c.LockType;
    EXPECT_EQ(table.GetLockRange(c.LockType), c.Range) << c.LockType;
  }
}

}  // namespace
}  // namespace zdbtest
