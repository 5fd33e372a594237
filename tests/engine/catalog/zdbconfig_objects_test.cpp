// Containers: adding and its checks, finding, maximum counts, the stream form with loading by ID,
// all-or-nothing loads of damaged streams, unique names and SQL joins.

#include <gtest/gtest.h>

#include "catalog_test_kinds.h"
#include "engine/foundation/zdberror.h"

namespace zdbtest {
namespace {

// A configuration with a holder "S" whose items are the subject.
struct Fixture {
  // Config stands before Holder because Holder is built from its address. Members are destroyed in
  // reverse order, so the holder and its items go while the configuration still exists.
  TZDBConfig Config;
  TTestHolder Holder{&Config};
  // The name given here is the one that error messages quote, as in "already exists in the schema
  // S".
  Fixture() {
    Holder.SetName(u"S");
    Holder.SetParent(&Config);
  }
  TTestItems& Items() { return Holder.Items; }
};

// The names come back in container order, so comparing the result checks membership and order at
// once.
std::vector<std::u16string> Names(const TZDBConfigObjects& Objects) {
  std::vector<std::u16string> names;
  for (TZDBConfigObject* object : Objects.GetObjects()) names.push_back(object->GetName());
  return names;
}

TEST(ConfigObjectsAdd, NumbersPlacesAndMarksModified) {
  Fixture f;
  // The flag is cleared after the fixture has done its setup, so finding it set later can only be
  // due to the adds.
  f.Config.SetModified(false);
  const int32_t lastID = f.Config.GetLastID();
  TTestItem* a = AddItem(f.Items(), u"A");
  TTestItem* b = AddItem(f.Items(), u"B");
  // IDs come from the configuration's counter, not from the container: the two adds take the next
  // two numbers after lastID.
  EXPECT_EQ(a->GetID(), lastID + 1);
  EXPECT_EQ(b->GetID(), lastID + 2);
  EXPECT_EQ(b->GetPosition(), 1);
  EXPECT_EQ(b->GetParent(), &f.Items());
  EXPECT_TRUE(f.Config.GetModified());
  // With only two elements held the capacity is already 8, so room is reserved ahead of the count.
  EXPECT_EQ(f.Items().GetCapacity(), 8);
  auto c = std::make_unique<TTestItem>(&f.Config);
  c->SetName(u"C");
  // Inserting at 0 shifts A and B from positions 0 and 1 to 1 and 2. The loop below checks that
  // the stored positions were renumbered and not just the order of the list.
  f.Items().InsertOwned(0, std::move(c));
  EXPECT_EQ(Names(f.Items()), (std::vector<std::u16string>{u"C", u"A", u"B"}));
  for (int32_t i = 0; i < f.Items().GetCount(); ++i) EXPECT_EQ(f.Items().GetObject(i)->GetPosition(), i);
}

TEST(ConfigObjectsAdd, DuplicateNameIgnoringCaseRaises400AndChangesNothing) {
  Fixture f;
  AddItem(f.Items(), u"Bob");
  auto other = std::make_unique<TTestItem>(&f.Config);
  other->SetName(u"BOB");
  const int32_t lastID = f.Config.GetLastID();
  // Add receives a bare pointer, so on a refusal the object must stay with `other`, which frees
  // it. The message quotes the spelling already held, Bob, not the rejected BOB.
  const auto e = Raised([&] { f.Items().Add(other.get()); });
  EXPECT_EQ(e.GetErrorCode(), 400);
  EXPECT_EQ(e.GetErrorMsg(), u"The item Bob already exists in the schema S");
  EXPECT_EQ(f.Items().GetCount(), 1);
  EXPECT_EQ(other->GetParent(), nullptr);
  // A refused add must not use up an ID, so the counter stands where it stood.
  EXPECT_EQ(f.Config.GetLastID(), lastID);

  // This container sits in no holder, so its message lacks the "in the schema S" part. `other` can
  // serve again because the first refusal left it without a parent.
  TTestItems loose(&f.Config);
  AddItem(loose, u"Bob");
  EXPECT_EQ(Raised([&] { loose.Add(other.get()); }).GetErrorMsg(), u"The item Bob already exists");
}

TEST(ConfigObjectsAdd, FailedValidationLeavesTheObjectWithItsCaller) {
  Fixture f;
  auto bad = std::make_unique<TTestItem>(&f.Config);
  bad->SetName(u"no good!");
  EXPECT_EQ(Raised([&] { f.Items().Add(bad.get()); }).GetErrorCode(), 406);
  EXPECT_EQ(f.Items().GetCount(), 0);
  EXPECT_EQ(bad->GetParent(), nullptr);
  // An ID still at 0 shows that validation runs before a number is assigned. An object refused
  // here can therefore be corrected and added later as if new.
  EXPECT_EQ(bad->GetID(), 0);
}

TEST(ConfigObjectsAdd, TemporaryElementsTakeLocalIDs) {
  Fixture f;
  // The flag is set on the container before anything is added, and the elements take it over, as
  // the check on b shows.
  f.Items().SetTemporary(true);
  const int32_t lastID = f.Config.GetLastID();
  f.Config.SetModified(false);
  // The name has 45 characters and is accepted here, while CheckRename on an ordinary container
  // refuses 41. The length limit does not bind temporary elements.
  TTestItem* a = AddItem(f.Items(), std::u16string(45, u'T'));
  TTestItem* b = AddItem(f.Items(), u"U");
  // Numbering starts at 1 within the container, so these IDs may equal IDs of the configuration.
  // Neither its counter nor its modified flag is touched.
  EXPECT_EQ(a->GetID(), 1);
  EXPECT_EQ(b->GetID(), 2);
  EXPECT_TRUE(b->GetTemporary());
  EXPECT_EQ(f.Config.GetLastID(), lastID);
  EXPECT_FALSE(f.Config.GetModified());
}

TEST(ConfigObjectsMaximum, AddingBeyondTheMaximumRaises405) {
  Fixture f;
  f.Items().MaxCount = 3;
  for (auto name : {u"A", u"B", u"C"}) AddItem(f.Items(), name);
  // The fourth add meets a limit of 3. The message carries the limit in brackets, and the three
  // elements already held stay.
  const auto e = Raised([&] { AddItem(f.Items(), u"D"); });
  EXPECT_EQ(e.GetErrorCode(), 405);
  EXPECT_EQ(e.GetErrorMsg(), u"The maximum number of items in the schema S has been reached (3)");
  EXPECT_EQ(f.Items().GetCount(), 3);
}

// Holding exactly the maximum is legal; validation only refuses more than that.
TEST(ConfigObjectsMaximum, ValidateAcceptsExactlyTheMaximum) {
  Fixture f;
  f.Items().MaxCount = 4096;
  for (int32_t i = 1; i <= 4096; ++i) {
    auto item = std::make_unique<TTestItem>(&f.Config);
    // The number in the name keeps the 4096 names distinct; a repeated one would raise 400 before
    // the limit mattered.
    item->SetName(u"U" + IntToText(i));
    f.Items().AddOwned(std::move(item));
  }
  EXPECT_NO_THROW(f.Items().Validate());
  // Lowering the limit below the count neither removes elements nor raises an error by itself.
  // Only Validate notices that 4096 is more than 4095.
  f.Items().MaxCount = 4095;
  EXPECT_EQ(Raised([&] { f.Items().Validate(); }).GetErrorCode(), 405);
}

TEST(ConfigObjectsFind, ByIDNameAndInternalName) {
  Fixture f;
  TTestItem* a = AddItem(f.Items(), u"Alpha");
  a->SetInternalName(u"inner");
  // Name lookup ignores case and trailing spaces, so "ALPHA   " finds Alpha.
  EXPECT_EQ(f.Items().FindByName(u"ALPHA   ", false), a);
  EXPECT_EQ(f.Items().FindByID(a->GetID(), false), a);
  EXPECT_EQ(f.Items().FindByInternalName(u"INNER", true), a);
  // The last argument chooses how a miss is reported: false returns null, true raises 401 with the
  // ID or name that was sought.
  EXPECT_EQ(f.Items().FindByName(u"Beta", false), nullptr);
  EXPECT_EQ(f.Items().FindByID(999, false), nullptr);
  const auto byID = Raised([&] { f.Items().FindByID(999, true); });
  EXPECT_EQ(byID.GetErrorCode(), 401);
  EXPECT_EQ(byID.GetErrorMsg(), u"The item 999 does not exist in the schema S");
  EXPECT_EQ(Raised([&] { f.Items().FindByName(u"Beta", true); }).GetErrorMsg(),
            u"The item Beta does not exist in the schema S");
}

TEST(ConfigObjectsNames, UniqueNames) {
  Fixture f;
  AddItem(f.Items(), u"P1");
  AddItem(f.Items(), u"p2");
  // P1 is taken, and p2 blocks P2 because case is ignored, so the first free number is 3. With no
  // Q held, numbering starts at 1.
  EXPECT_EQ(f.Items().GetUniqueName(u"P"), u"P3");
  EXPECT_EQ(f.Items().GetUniqueName(u"Q"), u"Q1");
  const String first = f.Items().GetUniqueInternalName(u"a b");
  // Neither result is added to the container, yet the second call must differ from the first.
  // Uniqueness therefore does not rest on the names held alone; only the prefix is predictable.
  const String second = f.Items().GetUniqueInternalName(u"a b");
  EXPECT_EQ(first.substr(0, 3), u"a b");
  EXPECT_NE(first, second);
  // A leading digit is replaced, not prefixed: "9x" begins "_x", not "_9x".
  EXPECT_EQ(f.Items().GetUniqueInternalName(u"9x").substr(0, 2), u"_x");
}

TEST(ConfigObjectsNames, CheckRename) {
  Fixture f;
  TTestItem* a = AddItem(f.Items(), u"A");
  AddItem(f.Items(), u"B");
  // The element being renamed is left out of the duplicate check, so changing only the case of its
  // own name is allowed.
  EXPECT_NO_THROW(f.Items().CheckRename(a, u"a"));
  EXPECT_NO_THROW(f.Items().CheckRename(a, u"C"));
  // "b " collides with B because case and trailing spaces are ignored.
  EXPECT_EQ(Raised([&] { f.Items().CheckRename(a, u"b "); }).GetErrorCode(), 400);
  EXPECT_EQ(Raised([&] { f.Items().CheckRename(a, std::u16string(41, u'x')); }).GetErrorCode(), 406);
}

TEST(ConfigObjectsRemove, OwningAndNonOwning) {
  Fixture f;
  TTestItem* a = AddItem(f.Items(), u"A");
  TTestItem* b = AddItem(f.Items(), u"B");
  // Remove detaches the element without freeing it and closes the gap, which moves B from position
  // 1 to 0. The caller owns it from here on, hence the unique_ptr below.
  f.Items().Remove(a);
  EXPECT_TRUE(a->GetRemoved());
  EXPECT_EQ(b->GetPosition(), 0);
  std::unique_ptr<TZDBConfigObject> owned(a);

  // This container only refers to its elements: b still belongs to the items and the removed
  // element to `owned`. It also accepts the same element twice.
  TZDBSelectedConfigObjects refs(&f.Config);
  refs.Add(b);
  refs.Add(owned.get());
  refs.Add(b);
  // The list is b, a, b, and the last occurrence goes, leaving b, a. Removing the first would have
  // left a, b.
  refs.Remove(b);
  ASSERT_EQ(refs.GetCount(), 2);
  EXPECT_EQ(refs.GetObject(0), b);
  EXPECT_EQ(refs.GetObject(1), owned.get());
}

TEST(ConfigObjectsStream, OnlySystemElementsSaveAsZero) {
  Fixture f;
  AddItem(f.Items(), u"Sys")->SetSystemObject(true);
  // System elements are not counted in the stream, so a container holding only those writes the
  // same four-byte zero as an empty one.
  EXPECT_EQ(SaveOf(f.Items()), (std::vector<uint8_t>{0, 0, 0, 0}));
  TTestItems empty(&f.Config);
  EXPECT_EQ(SaveOf(empty), (std::vector<uint8_t>{0, 0, 0, 0}));
  TZDBSelectedConfigObjects refs(&f.Config);
  refs.Add(f.Items().GetObject(0));
  // A container of references writes nothing at all, not even a count.
  EXPECT_TRUE(SaveOf(refs).empty());
}

TEST(ConfigObjectsStream, LoadIntoEmptyCreatesTheElements) {
  Fixture f;
  AddItem(f.Items(), u"A", 1);
  AddItem(f.Items(), u"B", 2);
  TZDBMemoryStream stream(csUnicode);
  f.Items().Save(stream, false);
  // Load reads from the current position, which is at the end after saving, so the stream has to
  // be rewound.
  stream.SetPosition(0);
  TTestItems copy(&f.Config);
  copy.Load(stream);
  EXPECT_TRUE(copy.Compare(f.Items(), true));
  EXPECT_EQ(copy.Item(1)->GetPosition(), 1);
  EXPECT_EQ(copy.Item(1)->GetParent(), &copy);
}

TEST(ConfigObjectsStream, LoadMatchesByIDKeepsIdentityAndDropsTheMissing) {
  Fixture f;
  TTestItem* system = AddItem(f.Items(), u"Sys");
  system->SetSystemObject(true);
  TTestItem* a = AddItem(f.Items(), u"A", 1);
  TTestItem* b = AddItem(f.Items(), u"B", 2);
  TTestItem* c = AddItem(f.Items(), u"C", 3);
  TTestItem* d = AddItem(f.Items(), u"D", 4);

  // The stream lists C, then A changed, then a new E; B and D are gone.
  TTestItems written(&f.Config);
  // The copies carry the IDs of C and A, and that is how the load finds the existing objects to
  // update.
  for (TTestItem* source : {c, a}) {
    auto copy = std::make_unique<TTestItem>(&f.Config);
    copy->Assign(*source, false);
    written.AddOwned(std::move(copy));
  }
  written.Item(1)->Value = 10;
  auto e = std::make_unique<TTestItem>(&f.Config);
  // E gets an ID that no element of the target has, so the load must create it.
  e->SetName(u"E");
  written.AddOwned(std::move(e));
  TZDBMemoryStream stream(csUnicode);
  written.Save(stream, false);
  stream.SetPosition(0);

  std::vector<TZDBConfigObject*> removed;
  // Only addresses are recorded and later compared. They are not dereferenced, so it does not
  // matter whether the removed objects still exist by then.
  f.Config.OnObjectRemoved = [&](TZDBConfigObject* object) { removed.push_back(object); };
  f.Items().Load(stream);
  // The system element is absent from the stream but stays in front. The rest follows stream
  // order, so C now precedes A.
  EXPECT_EQ(Names(f.Items()), (std::vector<std::u16string>{u"Sys", u"C", u"A", u"E"}));
  EXPECT_EQ(f.Items().GetObject(0), system);
  EXPECT_EQ(f.Items().GetObject(1), c);
  EXPECT_EQ(f.Items().GetObject(2), a);
  EXPECT_EQ(a->Value, 10);
  // Elements missing from the stream are removed from the end backwards, D before B.
  EXPECT_EQ(removed, (std::vector<TZDBConfigObject*>{d, b}));
  for (int32_t i = 0; i < f.Items().GetCount(); ++i) EXPECT_EQ(f.Items().GetObject(i)->GetPosition(), i);
}

TEST(ConfigObjectsStream, LoadOfZeroRemovesEveryNonSystemElementLastFirst) {
  Fixture f;
  AddItem(f.Items(), u"Sys")->SetSystemObject(true);
  TTestItem* a = AddItem(f.Items(), u"A");
  TTestItem* b = AddItem(f.Items(), u"B");
  std::vector<TZDBConfigObject*> removed;
  f.Config.OnObjectRemoved = [&](TZDBConfigObject* object) { removed.push_back(object); };
  TZDBMemoryStream stream(csUnicode);
  stream.WriteInteger(0);
  stream.SetPosition(0);
  f.Items().Load(stream);
  EXPECT_EQ(Names(f.Items()), (std::vector<std::u16string>{u"Sys"}));
  // Removal starts at the last element, so b is reported before a, and the system element is not
  // reported.
  EXPECT_EQ(removed, (std::vector<TZDBConfigObject*>{b, a}));
}

// Cut anywhere, the stream is refused and the container keeps what it held.
TEST(ConfigObjectsStream, CutAtEveryByteIsRefusedWithoutChange) {
  Fixture f;
  TTestHolder source(&f.Config);
  for (int32_t i = 0; i < 3; ++i) AddItem(source.Items, u"N" + IntToText(i), i)->SetDescription(u"d");
  const std::vector<uint8_t> bytes = SaveOf(source.Items);
  // The target holds an element that the source lacks, so a load that started removing too early
  // would show up in the saved bytes.
  AddItem(f.Items(), u"Old", 7);
  const std::vector<uint8_t> before = SaveOf(f.Items());
  int32_t removedEvents = 0;
  f.Config.OnObjectRemoved = [&](TZDBConfigObject*) { ++removedEvents; };
  // The cuts run from 0 to one byte short of the whole. At 0 even the count is missing, which is
  // an error and not an empty container.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TZDBMemoryStream stream(csUnicode);
    stream.Write(bytes.data(), static_cast<int32_t>(cut));
    stream.SetPosition(0);
    const auto e = Raised([&] { f.Items().Load(stream); });
    EXPECT_EQ(e.GetErrorCode(), 100) << cut;
    EXPECT_EQ(SaveOf(f.Items()), before) << cut;
  }
  // Removal events may fire only once the whole stream has been read, so the failed loads must
  // have raised none.
  EXPECT_EQ(removedEvents, 0);
  // The uncut bytes load into the same container, which shows that the refusals came from the cut
  // and left the target usable.
  TZDBMemoryStream whole(csUnicode);
  whole.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  whole.SetPosition(0);
  f.Items().Load(whole);
  EXPECT_TRUE(f.Items().Compare(source.Items, true));
}

TEST(ConfigObjectsStream, CountsThatCannotFitAreRefused) {
  Fixture f;
  // Only four bytes follow the count, too few for even one element. The largest 32-bit value
  // checks that the count is refused before it can drive an allocation or overflow a size.
  for (int32_t count : {-1, 1, 1000, 2147483647}) {
    TZDBMemoryStream stream(csUnicode);
    stream.WriteInteger(count);
    stream.WriteInteger(0);
    stream.SetPosition(0);
    EXPECT_EQ(Raised([&] { f.Items().Load(stream); }).GetErrorCode(), 100) << count;
    EXPECT_EQ(f.Items().GetCount(), 0);
  }
  f.Items().MaxCount = 1;
  TTestHolder two(&f.Config);
  AddItem(two.Items, u"A");
  AddItem(two.Items, u"B");
  TZDBMemoryStream stream(csUnicode);
  two.Items.Save(stream, false);
  stream.SetPosition(0);
  // This stream is well formed, so the error is 405 for two elements against a limit of 1, not the
  // 100 of a damaged stream.
  EXPECT_EQ(Raised([&] { f.Items().Load(stream); }).GetErrorCode(), 405);
}

TEST(ConfigObjectsSQL, CreateAndDropJoinVisibleElements) {
  Fixture f;
  AddItem(f.Items(), u"A");
  AddItem(f.Items(), u"H")->SetHidden(true);
  AddItem(f.Items(), u"B");
  // The hidden H lies between A and B, so the separator must be placed between visible elements
  // only; otherwise a stray comma would appear.
  EXPECT_EQ(f.Items().GetCreateSQL(false, false, false), u"CREATE ITEM A,\r\nCREATE ITEM B");
  EXPECT_EQ(f.Items().GetDropSQL(false, false), u"DROP ITEM A,\r\nDROP ITEM B");
}

TEST(ConfigObjectsAssign, CopiesElementsAndFlagsPassDown) {
  Fixture f;
  AddItem(f.Items(), u"A", 1);
  AddItem(f.Items(), u"B", 2);
  TTestItems copy(&f.Config);
  // Z is there to be replaced: after the assignment the copy must equal its source, with nothing
  // of its former content left.
  AddItem(copy, u"Z");
  copy.Assign(f.Items(), false);
  EXPECT_TRUE(copy.Compare(f.Items(), true));
  copy.SetSystemObject(true);
  EXPECT_TRUE(copy.Item(1)->GetSystemObject());
  // The sum stands for one for the container and two for each of its two elements.
  EXPECT_EQ(copy.GetMemoryCount(), 1 + 2 + 2);
}

}  // namespace
}  // namespace zdbtest
