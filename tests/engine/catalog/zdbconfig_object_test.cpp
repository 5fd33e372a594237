// The object base: names, flags and the modified flag, comparison, the stream and CRC forms, version
// checks, the error raisers and the dependency walk.

#include <gtest/gtest.h>

#include "catalog_test_kinds.h"
#include "engine/foundation/zdberror.h"

namespace zdbtest {
namespace {

// Unicode sizes are twice the ANSI ones, and a character set outside the two known ones gives 0
// rather than an error.
TEST(ConfigObjectConstants, SizesByCharacterSet) {
  struct Case {
    int32_t (*Function)(int32_t);
    int32_t Ansi, Unicode;
  };
  const Case cases[] = {{MinIndexPageSize, 1024, 2048},   {DefaultIndexPageSize, 4096, 8192},
                        {MinBlobBlockSize, 64, 128},      {DefaultBlobBlockSize, 512, 1024},
                        {MinPublishBlockSize, 64, 128},   {DefaultPublishBlockSize, 512, 1024}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.Function(csAnsi), c.Ansi);
    EXPECT_EQ(c.Function(csUnicode), c.Unicode);
    EXPECT_EQ(c.Function(2), 0);
    EXPECT_EQ(c.Function(-1), 0);
  }
  EXPECT_EQ(String(PrivilegeNames[11]), u"All");
  EXPECT_EQ(String(OrdinalNames[4]), u"Last");
}

TEST(ConfigObjectConstants, TrimSQLTextRemovesBlanksThenLineBreakPairs) {
  // Each step runs once, in a fixed order. The text ends in a line break, so the blank step finds
  // nothing, the pair step removes both pairs, and the two blanks now exposed stay.
  EXPECT_EQ(TrimSQLText(u"abc  \r\n\r\n"), u"abc  ");
  EXPECT_EQ(TrimSQLText(u"abc\r\n  "), u"abc");
  EXPECT_EQ(TrimSQLText(u"abc\n"), u"abc\n");
  EXPECT_EQ(TrimSQLText(u""), u"");
}

TEST(ConfigObjectName, ValidationRules) {
  TZDBConfig config;
  struct Case {
    std::u16string Name;
    bool Temporary;
    bool Valid;
  };
  // The limit is 40 characters, lifted to at least 41 for temporary objects. A digit may not come
  // first and a dot is refused, while blanks, hyphens and parentheses are accepted after the first
  // letter.
  const Case cases[] = {
      {std::u16string(40, u'A'), false, true}, {std::u16string(41, u'A'), false, false},
      {std::u16string(41, u'A'), true, true},  {u"", false, false},
      {u"1abc", false, false},                  {u"a b_c-(1)", false, true},
      {u"a.b", false, false},
  };
  for (const Case& c : cases) {
    TTestItem item(&config);
    item.SetTemporary(c.Temporary);
    if (c.Valid) {
      EXPECT_NO_THROW(item.ValidateName(c.Name)) << Utf8(c.Name);
    } else {
      const auto e = Raised([&] { item.ValidateName(c.Name); });
      EXPECT_EQ(e.GetErrorCode(), 406) << Utf8(c.Name);
      EXPECT_EQ(e.GetErrorMsg(), u"Invalid item identifier '" + c.Name + u"'");
    }
  }
}

// SetName accepts 9x without complaint; the name is checked when the object is added. The message
// already names the holder, although the add is refused.
TEST(ConfigObjectName, InvalidIdentifierNamesTheParent) {
  TZDBConfig config;
  TTestHolder holder(&config);
  holder.SetName(u"S1");
  auto item = std::make_unique<TTestItem>(&config);
  item->SetName(u"9x");
  const auto e = Raised([&] { holder.Items.Add(item.get()); });
  EXPECT_EQ(e.GetErrorMsg(), u"Invalid item identifier '9x' in the schema S1");
}

TEST(ConfigObjectName, SetNameTrimsAndMarksModifiedOnlyOnChange) {
  TZDBConfig config;
  TTestItems items(&config);
  items.SetParent(&config);
  TTestItem* item = AddItem(items, u"Abc");
  config.SetModified(false);
  item->SetName(u"Abc");
  EXPECT_FALSE(config.GetModified());
  // The stored name ends up the same, yet the flag is set: the change is detected before the
  // trailing blanks are cut.
  item->SetName(u"Abc  ");
  EXPECT_EQ(item->GetName(), u"Abc");
  EXPECT_TRUE(config.GetModified());
}

TEST(ConfigObjectModified, OnlyPlacedOrdinaryObjectsReachTheConfiguration) {
  struct Case {
    const char* What;
    bool Parent, System, Temporary, SessionTemporary, Reaches;
  };
  const Case cases[] = {{"ordinary", true, false, false, false, true},
                        {"no parent", false, false, false, false, false},
                        {"system", true, true, false, false, false},
                        {"temporary", true, false, true, false, false},
                        {"session temporary", true, false, false, true, false}};
  for (const Case& c : cases) {
    TZDBConfig config;
    TTestItem item(&config);
    if (c.Parent) item.SetParent(&config);
    // The three flags are set before the changes, because they decide whether a later change is
    // reported to the configuration.
    item.SetSystemObject(c.System);
    item.SetTemporary(c.Temporary);
    item.SetTemporaryForSession(c.SessionTemporary);
    item.SetDescription(u"changed");
    item.SetID(99);
    item.SetAttributes(u"x");
    EXPECT_EQ(config.GetModified(), c.Reaches) << c.What;
  }
}

// Names and attributes are compared without regard to case or trailing blanks, descriptions
// exactly, and the ID counts only when the second argument is true.
TEST(ConfigObjectCompare, NameCaseIgnoredDescriptionExact) {
  TZDBConfig config;
  TTestItem a(&config), b(&config);
  a.SetName(u"Alpha");
  b.SetName(u"ALPHA  ");
  a.SetDescription(u"note");
  b.SetDescription(u"note");
  EXPECT_TRUE(a.Compare(b, false));
  b.SetDescription(u"Note");
  EXPECT_FALSE(a.Compare(b, false));
  b.SetDescription(u"note");
  b.SetID(5);
  EXPECT_TRUE(a.Compare(b, false));
  EXPECT_FALSE(a.Compare(b, true));
  b.SetAttributes(u"ATTR ");
  a.SetAttributes(u"attr");
  EXPECT_TRUE(a.Compare(b, false));
}

// Equal names are not enough: the second item matches once case and trailing blanks are ignored,
// but the holder fails because its class differs.
TEST(ConfigObjectCompare, SameNeedsTheSameClass) {
  TZDBConfig config;
  TTestItem item(&config);
  TTestHolder holder(&config);
  item.SetName(u"X");
  holder.SetName(u"x");
  TTestItem other(&config);
  other.SetName(u"x ");
  EXPECT_TRUE(item.Same(other));
  EXPECT_FALSE(item.Same(holder));
}

TEST(ConfigObjectStream, BaseFormBytes) {
  TZDBConfig config;
  TZDBConfigObject object(&config);
  object.SetID(7);
  object.SetName(u"AB");
  // Little-endian, in this order: the 4-byte ID, the name as a 4-byte character count and its
  // characters, the description count, and two one-byte flags, so 4 + 4 + 4 + 4 + 1 + 1 = 18
  // bytes.
  const std::vector<uint8_t> full = {7, 0, 0, 0, 2, 0, 0, 0, 'A', 0, 'B', 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(SaveOf(object), full);
  // The CRC form drops the ID, the description and the read-only flag, leaving 4 + 4 + 1 = 9
  // bytes.
  const std::vector<uint8_t> crc = {2, 0, 0, 0, 'A', 0, 'B', 0, 0};
  EXPECT_EQ(SaveOf(object, true), crc);
  // In an ANSI stream each character is one byte.
  const std::vector<uint8_t> ansi = {7, 0, 0, 0, 2, 0, 0, 0, 'A', 'B', 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(SaveOf(object, false, csAnsi), ansi);
}

TEST(ConfigObjectStream, LoadReadsWhatSaveWrote) {
  TZDBConfig config;
  TTestItem source(&config);
  source.SetID(42);
  source.SetName(u"Name");
  source.SetDescription(u"Desc");
  source.SetHidden(true);
  source.SetReadOnly(true);
  source.SetAttributes(u"a=1");
  source.Value = -5;
  TZDBMemoryStream stream(csUnicode);
  source.Save(stream, false);
  stream.SetPosition(0);
  TTestItem loaded(&config);
  loaded.Load(stream);
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  EXPECT_TRUE(loaded.Compare(source, true));
  EXPECT_EQ(loaded.GetInternalName(), u"Name");
  EXPECT_TRUE(loaded.GetHidden());
  EXPECT_TRUE(loaded.GetReadOnly());
  EXPECT_TRUE(loaded.GetLoaded());
  EXPECT_EQ(loaded.GetAttributes(), u"a=1");
}

TEST(ConfigObjectStream, CRCIgnoresIDDescriptionReadOnlyAndFollowsNameAndHidden) {
  TZDBConfig config;
  TZDBConfigObject object(&config);
  object.SetName(u"T");
  const uint32_t base = object.GetCRC32();
  object.SetID(12345);
  object.SetDescription(u"something");
  object.SetReadOnly(true);
  EXPECT_EQ(object.GetCRC32(), base);
  object.SetHidden(true);
  EXPECT_NE(object.GetCRC32(), base);
  object.SetHidden(false);
  object.SetName(u"U");
  EXPECT_NE(object.GetCRC32(), base);
}

// Recomputing the checksum from the saved bytes ties GetCRC32 to the CRC form: a field added to
// that form changes the checksum of existing objects.
TEST(ConfigObjectStream, CRCIsTheChecksumOfTheCRCForm) {
  TZDBConfig config;
  TZDBConfigObject object(&config);
  object.SetName(u"AB");
  const std::vector<uint8_t> crcForm = SaveOf(object, true);
  TZDBMemoryStream stream(csUnicode);
  stream.Write(crcForm.data(), static_cast<int32_t>(crcForm.size()));
  EXPECT_EQ(object.GetCRC32(), stream.CalculateCRC32());
}

TEST(ConfigObjectStream, VersionCheck) {
  TZDBConfig config;
  // With four decimals 20500 is 2.05, the newest version accepted, and 20501 is the next possible
  // value above it. Older versions pass, since their streams are handled by the version gates on
  // load.
  EXPECT_NO_THROW(config.CheckVersion(Currency::FromRaw(20500)));
  EXPECT_NO_THROW(config.CheckVersion(Currency::FromRaw(10000)));
  const auto e = Raised([&] { config.CheckVersion(Currency::FromRaw(20501)); });
  EXPECT_EQ(e.GetErrorCode(), 100);
  EXPECT_NE(e.GetErrorMsg().find(u"(The object has been updated by a newer version of the engine)"),
            std::u16string::npos);
}

TEST(ConfigObjectStream, CutShortIsRefused) {
  TZDBConfig config;
  TTestItem source(&config);
  source.SetName(u"Item");
  source.SetDescription(u"text");
  const std::vector<uint8_t> bytes = SaveOf(source);
  // Stops one byte short of the full size, which would load. At 0 the stream is empty; at every
  // shorter length Load must raise instead of returning a half-filled object.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TZDBMemoryStream stream(csUnicode);
    stream.Write(bytes.data(), static_cast<int32_t>(cut));
    stream.SetPosition(0);
    TTestItem loaded(&config);
    const auto e = Raised([&] { loaded.Load(stream); });
    EXPECT_EQ(e.GetErrorCode(), 100) << cut;
    EXPECT_NE(e.GetErrorMsg().find(ZDB_DETAIL_STREAM_DAMAGED), std::u16string::npos) << cut;
  }
}

TEST(ConfigObjectStream, NegativeOrOversizedStringCountIsRefused) {
  TZDBConfig config;
  // A count must be checked against the bytes left before it is used. 2147483647 characters of two
  // bytes are 4294967294 bytes, which wraps to -2 in 32 bits, so a comparison made after a 32-bit
  // multiplication could let it through.
  for (int32_t count : {-1, 1000000, 2147483647}) {
    TZDBMemoryStream stream(csUnicode);
    stream.WriteInteger(1);
    stream.WriteInteger(count);
    stream.WriteInteger(0);
    stream.SetPosition(0);
    TZDBConfigObject object(&config);
    EXPECT_EQ(Raised([&] { object.Load(stream); }).GetErrorCode(), 100) << count;
  }
}

TEST(ConfigObjectErrors, RaiserMessages) {
  TZDBConfig config;
  TTestHolder holder(&config);
  holder.SetName(u"S");
  TTestItem* inHolder = AddItem(holder.Items, u"T");
  TTestItem alone(&config);
  alone.SetName(u"A");

  // The line and column travel as fields of the exception and do not appear in the text.
  EXPECT_EQ(Raised([&] { alone.MetadataError(u"bad", 3, 4); }).GetErrorMsg(),
            u"There is an error in the metadata for the item A (bad)");
  const auto metadata = Raised([&] { inHolder->MetadataError(u"bad", 3, 4); });
  EXPECT_EQ(metadata.GetErrorMsg(), u"There is an error in the metadata for the item T in the schema S (bad)");
  EXPECT_EQ(metadata.GetErrorLine(), 3);
  EXPECT_EQ(metadata.GetErrorColumn(), 4);

  alone.SetSystemObject(true);
  // CheckSystemObject raises only for a system object, while SystemObjectError raises whatever the
  // flag says, as its use on the ordinary item T shows.
  EXPECT_NO_THROW(inHolder->CheckSystemObject());
  const auto system = Raised([&] { alone.CheckSystemObject(); });
  EXPECT_EQ(system.GetErrorCode(), 200);
  EXPECT_EQ(system.GetErrorMsg(),
            u"This operation cannot be performed on the system item A or any privileges granted to it");
  EXPECT_EQ(Raised([&] { inHolder->SystemObjectError(); }).GetErrorMsg(),
            u"This operation cannot be performed on the system item T in the schema S or any privileges granted to it");
}

TEST(ConfigObjectErrors, StillReferencedHasFourForms) {
  TZDBConfig config;
  TTestHolder holder(&config);
  holder.SetName(u"S");
  TTestItem* placed = AddItem(holder.Items, u"P");
  TTestItem* placed2 = AddItem(holder.Items, u"Q");
  TTestItem free1(&config), free2(&config);
  free1.SetName(u"F");
  free2.SetName(u"G");
  struct Case {
    TTestItem* Self;
    TTestItem* By;
    std::u16string Message;
  };
  // The parent phrase is decided separately for the object and for the one that refers to it,
  // which gives two times two forms. The second argument is the word put after "cannot be".
  const Case cases[] = {
      {placed, placed2, u"The item P in the schema S cannot be dropped because it is still referenced by the item Q in the schema S"},
      {&free1, placed2, u"The item F cannot be dropped because it is still referenced by the item Q in the schema S"},
      {placed, &free2, u"The item P in the schema S cannot be dropped because it is still referenced by the item G"},
      {&free1, &free2, u"The item F cannot be dropped because it is still referenced by the item G"}};
  for (const Case& c : cases) {
    const auto e = Raised([&] { c.Self->StillReferencedError(c.By, u"dropped"); });
    EXPECT_EQ(e.GetErrorCode(), 201);
    EXPECT_EQ(e.GetErrorMsg(), c.Message);
  }
}

TEST(ConfigObjectDependencies, CheckNamesTheReferencerWithTheLowestID) {
  TZDBConfig config;
  TTestHolder holder(&config);
  holder.SetName(u"S");
  TTestItem* table = AddItem(holder.Items, u"T");
  EXPECT_NO_THROW(table->CheckDependencies(u"dropped"));
  TTestItem* late = AddItem(holder.Items, u"Late");
  TTestItem* early = AddItem(holder.Items, u"Early");
  // Late was added first but gets the higher ID, 50 against 20, so list order and ID order
  // disagree and the message shows which one decides.
  late->SetID(50);
  early->SetID(20);
  late->Refer(table);
  early->Refer(table);
  early->Refer(table);  // two references from one object count once
  // The earlier check ran while nothing referred to T. Its result has to be cleared, or the next
  // check could go on using that empty set.
  table->ClearDependencies();
  const auto e = Raised([&] { table->CheckDependencies(u"renamed"); });
  EXPECT_EQ(e.GetErrorCode(), 201);
  EXPECT_NE(e.GetErrorMsg().find(u"cannot be renamed because it is still referenced by the item Early"),
            std::u16string::npos);
  EXPECT_EQ(table->GetDependencies().GetCount(), 2);
  EXPECT_TRUE(table->GetDependenciesSet());
}

TEST(ConfigObjectDependencies, CyclesEndAndMutualDependenciesAreSeen) {
  TZDBConfig config;
  TTestItems items(&config);
  TTestItem* a = AddItem(items, u"A");
  TTestItem* b = AddItem(items, u"B");
  TTestItem* c = AddItem(items, u"C");
  a->Refer(b);
  b->Refer(a);
  c->Refer(a);
  // The question runs backwards along references: a->DependencyExists(c) asks whether c refers to
  // a. As nothing refers to c, asking c about a gives false.
  EXPECT_TRUE(a->DependencyExists(b, false));
  EXPECT_TRUE(a->DependencyExists(c, false));
  EXPECT_FALSE(c->DependencyExists(a, false));
  EXPECT_TRUE(a->GetHasMutualDependencies());
  EXPECT_FALSE(c->GetHasMutualDependencies());
  // The walk has to leave this flag cleared when it ends, also after passing through the cycle of
  // A and B.
  EXPECT_FALSE(a->GetProcessingDependencies());
}

TEST(ConfigObjectDependencies, ResetIDKeepsReferencesValid) {
  TZDBConfig config;
  TTestItems items(&config);
  TTestItem* table = AddItem(items, u"T");
  TTestItem* view = AddItem(items, u"V");
  view->Refer(table);
  const int32_t oldID = table->GetID();
  table->ResetID();
  EXPECT_NE(table->GetID(), oldID);
  EXPECT_EQ(table->GetID(), config.GetLastID());
  // ASSERT stops the test on a wrong count, because the next line reads entry 0.
  ASSERT_EQ(view->References().GetCount(), 1);
  // A reference must follow the object to its new ID; one left on the old ID would no longer lead
  // to the table.
  EXPECT_EQ(view->References().GetObject(0)->GetID(), table->GetID());
  // Clearing makes the dependencies be worked out again, now with the new ID on both sides.
  table->ClearDependencies();
  EXPECT_TRUE(table->DependencyExists(view, false));
}

}  // namespace
}  // namespace zdbtest
