// Searching, filters, record locks, stream copies and cached updates of the engine datasets, on a
// local and a remote session.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dataset_test_util.h"
#include "engine/client/zdbcursor.h"

namespace zdb::componenttest {
namespace {

class DataSetSearch : public DataSetTest {
 protected:
  TZDBSession& ItemsSession() {
    return ShopSession({u"CREATE TABLE Items (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Kind VARCHAR(10), Qty INTEGER)",
                        u"INSERT INTO Items VALUES (1, 'Apple', 'fruit', 5)",
                        u"INSERT INTO Items VALUES (2, 'Carrot', 'root', 0)",
                        u"INSERT INTO Items VALUES (3, 'Pear', 'fruit', 2)",
                        u"INSERT INTO Items VALUES (4, 'Beet', NULL, 7)",
                        u"INSERT INTO Items VALUES (5, 'Plum', 'fruit', 1)"});
  }
  static TZDBVariant Text(const char16_t* Value) { return TZDBVariant::FromUnicodeString(Value); }
  static TZDBVariant Int(int32_t Value) { return TZDBVariant::FromInteger(Value); }
};

TEST_P(DataSetSearch, LocateFindsByOneOrSeveralKeyFields) {
  ItemsSession();
  auto items = Table(u"Items");
  items->Open();
  struct Case {
    const char16_t* Fields;
    std::vector<TZDBVariant> Values;
    uint32_t Options;
    const char* Found;  // null: not found
  };
  const Case cases[] = {
      {u"Name", {Text(u"Pear")}, 0, "Pear"},
      {u"name", {Text(u"pear")}, loCaseInsensitive, "Pear"},
      {u"Name", {Text(u"pear")}, 0, nullptr},
      {u"Name", {Text(u"Pl")}, loPartialKey, "Plum"},
      {u" Kind ; Qty ", {Text(u"fruit"), Int(2)}, 0, "Pear"},
      // More values than fields: the surplus is not used.
      {u"Kind", {Text(u"root"), Int(99)}, 0, "Carrot"},
      // Fewer values than fields: the rest is searched as NULL.
      {u"Qty;Kind", {Int(7)}, 0, "Beet"},
      // A partial key on an Integer column searches whole values.
      {u"Qty", {Int(5)}, loPartialKey, "Apple"},
      {u"Name", {Text(u"Fig")}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.Fields));
    items->First();
    const bool found = items->Locate(c.Fields, c.Values, c.Options);
    EXPECT_EQ(found, c.Found != nullptr);
    if (c.Found != nullptr) {
      EXPECT_EQ(Utf8(items->FieldByName(u"Name").GetAsString()), c.Found);
    }
  }
}

TEST_P(DataSetSearch, LocateRefusesAnEmptyOrUnknownFieldList) {
  ItemsSession();
  auto items = Table(u"Items");
  items->Open();
  for (const char16_t* empty : {u"", u"   "})
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { items->Locate(empty, {Int(1)}, 0); }), "No fields specified for locate");
  EXPECT_EQ(ErrorCodeOf([&] { items->Locate(u"Colour", {Text(u"red")}, 0); }), 401);
}

TEST_P(DataSetSearch, LookupGivesAValueWithoutMovingTheRecord) {
  ItemsSession();
  auto items = Table(u"Items");
  items->Open();
  items->Next();  // Carrot
  EXPECT_EQ(Utf8(items->Lookup(u"ID", {Int(5)}, u"Name").GetText()), "Plum");
  EXPECT_TRUE(items->Lookup(u"ID", {Int(42)}, u"Name").IsNull());
  EXPECT_EQ(Utf8(items->FieldByName(u"Name").GetAsString()), "Carrot");
  items->Next();
  EXPECT_EQ(Utf8(items->FieldByName(u"Name").GetAsString()), "Pear");
}

TEST_P(DataSetSearch, FiltersShowOnlyMatchingRecords) {
  ItemsSession();
  auto items = Table(u"Items");
  items->SetFilterText(u"Kind = 'fruit'");
  items->SetFiltered(true);
  items->Open();
  EXPECT_EQ(Names(*items), "Apple,Pear,Plum");
  // Changing the text of an active filter rebuilds it and moves to the first record.
  items->SetFilterText(u"Qty > 1");
  EXPECT_EQ(Utf8(items->FieldByName(u"Name").GetAsString()), "Apple");
  EXPECT_EQ(Names(*items), "Apple,Pear,Beet");
  // Case-insensitive matching through the options.
  items->SetFilterText(u"Kind = 'FRUIT'");
  EXPECT_EQ(Names(*items), "");
  items->SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(Names(*items), "Apple,Pear,Plum");
  // Setting Filtered again moves to the first record even when it was already set.
  items->Last();
  items->SetFiltered(true);
  EXPECT_EQ(Utf8(items->FieldByName(u"Name").GetAsString()), "Apple");
  // The same text again keeps the filter and still moves to the first record.
  items->Last();
  items->SetFilterText(u"Kind = 'FRUIT'");
  EXPECT_EQ(Utf8(items->FieldByName(u"Name").GetAsString()), "Apple");
  EXPECT_GE(items->GetFilterExecutionTime(), 0.0);
  items->SetFiltered(false);
  EXPECT_EQ(items->GetRecordCount(), 5);
  // A bad filter text is the engine's error.
  items->SetFilterText(u"Kind = = 1");
  EXPECT_THROW(items->SetFiltered(true), EZDBError);
}

TEST_P(DataSetSearch, ARecordFilterHandlerDecidesAndAFailingOneAccepts) {
  ItemsSession();
  auto items = Table(u"Items");
  items->Open();
  items->SetFiltered(true);
  items->SetOnFilterRecord([](TDataSet& DataSet, bool& Accept) {
    Accept = DataSet.FieldByName(u"Qty").GetAsInteger() >= 2;
  });
  EXPECT_EQ(Names(*items), "Apple,Pear,Beet");
  // A handler that raises leaves the row accepted; the failure goes to the application's handler.
  int32_t reported = 0;
  SetApplicationExceptionHandler([&](std::exception_ptr) { ++reported; });
  items->SetOnFilterRecord([](TDataSet& DataSet, bool& Accept) {
    Accept = false;
    if (DataSet.FieldByName(u"ID").GetAsInteger() == 2) throw EDatabaseError(u"handler failed");
  });
  EXPECT_EQ(Names(*items), "Carrot");
  EXPECT_GT(reported, 0);
  SetApplicationExceptionHandler(nullptr);
  items->SetOnFilterRecord(nullptr);
  EXPECT_EQ(items->GetRecordCount(), 5);
}

TEST_P(DataSetSearch, FindWalksMatchingRecordsOfAnUnfilteredDataset) {
  ItemsSession();
  auto items = Table(u"Items");
  items->Open();
  items->SetFilterText(u"Kind = 'fruit'");
  ASSERT_FALSE(items->GetFiltered());
  EXPECT_TRUE(items->FindFirst());
  EXPECT_EQ(Utf8(items->FieldByName(u"Name").GetAsString()), "Apple");
  EXPECT_TRUE(items->FindNext());
  EXPECT_EQ(Utf8(items->FieldByName(u"Name").GetAsString()), "Pear");
  EXPECT_TRUE(items->FindLast());
  EXPECT_EQ(Utf8(items->FieldByName(u"Name").GetAsString()), "Plum");
  EXPECT_TRUE(items->FindPrior());
  EXPECT_EQ(Utf8(items->FieldByName(u"Name").GetAsString()), "Pear");
  // No filter stays behind.
  EXPECT_FALSE(items->GetFiltered());
  EXPECT_EQ(Names(*items), "Apple,Carrot,Pear,Beet,Plum");
  items->Last();
  EXPECT_FALSE(items->FindNext());
}

TEST_P(DataSetSearch, RecordLocksFollowTheCurrentRecord) {
  ItemsSession();
  auto items = Table(u"Items");
  items->Open();
  items->Next();
  EXPECT_FALSE(items->RecordIsLocked());
  items->LockCurrentRecord();
  EXPECT_TRUE(items->RecordIsLocked());
  items->First();
  EXPECT_FALSE(items->RecordIsLocked());
  items->Next();
  items->UnlockCurrentRecord();
  EXPECT_FALSE(items->RecordIsLocked());
  items->LockCurrentRecord();
  items->Next();
  items->LockCurrentRecord();
  items->UnlockAllRecords();
  EXPECT_FALSE(items->RecordIsLocked());
  items->Prior();
  EXPECT_FALSE(items->RecordIsLocked());
}

TEST_P(DataSetSearch, ARowLockedByAnotherCursorCannotBeLocked) {
  ItemsSession();
  auto first = Table(u"Items");
  auto second = Table(u"Items");
  first->Open();
  second->Open();
  first->LockCurrentRecord();
  EXPECT_THROW(second->LockCurrentRecord(), EZDBError);
  EXPECT_FALSE(second->RecordIsLocked());
  first->UnlockCurrentRecord();
  second->LockCurrentRecord();
  EXPECT_TRUE(second->RecordIsLocked());
}

TEST_P(DataSetSearch, ProviderErrorsCarryTheEngineCode) {
  ItemsSession();
  auto items = Table(u"Items");
  items->Open();
  std::exception_ptr engine;
  try {
    items->Locate(u"Colour", {Text(u"red")}, 0);
  } catch (...) {
    engine = std::current_exception();
  }
  ASSERT_TRUE(engine);
  std::unique_ptr<EUpdateError> first = items->PSGetUpdateException(engine, nullptr);
  EXPECT_EQ(first->GetErrorCode(), 401);
  EXPECT_EQ(first->GetPreviousError(), 0);
  EXPECT_TRUE(first->GetContext().empty());
  EXPECT_EQ(first->GetOriginalException(), engine);
  std::unique_ptr<EUpdateError> second =
      items->PSGetUpdateException(std::make_exception_ptr(EDatabaseError(u"plain")), first.get());
  EXPECT_EQ(Utf8(second->GetMessage()), "plain");
  EXPECT_EQ(second->GetErrorCode(), 0);
  EXPECT_EQ(second->GetPreviousError(), 401);
  EXPECT_TRUE(items->PSIsSQLSupported());
}

TEST_P(DataSetSearch, StreamCopiesCarryTheRows) {
  TZDBSession& session = ItemsSession();
  TZDBDatabase& shop = session.OpenDatabase(u"Shop");
  shop.Execute(u"CREATE TABLE Copy (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Kind VARCHAR(10), Qty INTEGER)");
  session.CloseDatabase(shop);
  auto items = Table(u"Items");
  items->Open();
  TMemoryStream stream;
  const uint8_t lead[3] = {9, 9, 9};
  stream.WriteBuffer(lead, 3);
  // Saving appends at the stream's position.
  items->SaveToStream(stream);
  ASSERT_GT(stream.GetSize(), 3);
  EXPECT_EQ(stream.GetBytes()[0], 9);
  // Loading reads the whole stream from its start, wherever its position stands.
  TMemoryStream rows;
  rows.WriteBuffer(stream.GetBytes().data() + 3, stream.GetSize() - 3);
  ASSERT_EQ(rows.GetPosition(), rows.GetSize());
  auto copy = Table(u"Copy");
  copy->Open();
  copy->LoadFromStream(rows);
  EXPECT_EQ(Names(*copy), "Apple,Carrot,Pear,Beet,Plum");
}

TEST_P(DataSetSearch, CachedUpdatesApplyOrCancelTogether) {
  // Remote cursors cannot cache updates yet (see DISABLED_RemoteCursorsCacheUpdates).
  if (Remote()) GTEST_SKIP();
  ItemsSession();
  auto items = Table(u"Items");
  items->Open();
  // Applying while not caching does nothing.
  items->ApplyCachedUpdates(false);
  items->BeginCachedUpdates();
  ASSERT_TRUE(items->GetCachingUpdates());
  TZDBCursor* caching = items->GetHandle();
  items->BeginCachedUpdates();
  EXPECT_EQ(items->GetHandle(), caching);
  items->Edit();
  items->FieldByName(u"Name").SetAsString(u"Red apple");
  items->Post();
  // Nothing reaches the table before the apply.
  auto other = Table(u"Items");
  other->Open();
  EXPECT_EQ(Utf8(other->FieldByName(u"Name").GetAsString()), "Apple");
  items->ApplyCachedUpdates(false);
  EXPECT_FALSE(items->GetCachingUpdates());
  other->Refresh();
  EXPECT_EQ(Utf8(other->FieldByName(u"Name").GetAsString()), "Red apple");
  // Cancelled changes are gone.
  items->BeginCachedUpdates();
  items->First();
  items->Delete();
  EXPECT_EQ(items->GetRecordCount(), 4);
  items->CancelCachedUpdates();
  EXPECT_FALSE(items->GetCachingUpdates());
  EXPECT_EQ(items->GetRecordCount(), 5);
  EXPECT_EQ(Names(*items), "Red apple,Carrot,Pear,Beet,Plum");
}

TEST_P(DataSetSearch, CachedUpdatesParkTheFilterAndCloseCleanly) {
  // Remote cursors cannot cache updates yet (see DISABLED_RemoteCursorsCacheUpdates).
  if (Remote()) GTEST_SKIP();
  ItemsSession();
  auto items = Table(u"Items");
  items->SetFilterText(u"Kind = 'fruit'");
  items->SetFiltered(true);
  items->Open();
  items->BeginCachedUpdates();
  // The caching cursor holds the rows the filter let through and has no filter of its own; the
  // dataset shows no filter meanwhile.
  EXPECT_FALSE(items->GetFiltered());
  EXPECT_EQ(Utf8(items->GetFilter()), "");
  EXPECT_EQ(Names(*items), "Apple,Pear,Plum");
  items->CancelCachedUpdates();
  EXPECT_TRUE(items->GetFiltered());
  EXPECT_EQ(Utf8(items->GetFilter()), "Kind = 'fruit'");
  EXPECT_EQ(Names(*items), "Apple,Pear,Plum");
  // Closing while caching neither applies nor cancels and leaves the dataset reusable.
  items->BeginCachedUpdates();
  items->Close();
  EXPECT_FALSE(items->GetCachingUpdates());
  items->Open();
  EXPECT_EQ(Names(*items), "Apple,Pear,Plum");
}

TEST_P(DataSetSearch, ARecordFilterSurvivesCachedUpdates) {
  // Remote cursors cannot cache updates yet (see DISABLED_RemoteCursorsCacheUpdates).
  if (Remote()) GTEST_SKIP();
  ItemsSession();
  auto items = Table(u"Items");
  items->Open();
  items->SetFiltered(true);
  items->SetOnFilterRecord([](TDataSet& DataSet, bool& Accept) { Accept = DataSet.FieldByName(u"ID").GetAsInteger() > 3; });
  EXPECT_EQ(Names(*items), "Beet,Plum");
  // The rows of every buffer are made anew for the caching cursor and again after it: the record filter
  // must read into a live row all along.
  items->BeginCachedUpdates();
  EXPECT_EQ(Names(*items), "Beet,Plum");
  items->CancelCachedUpdates();
  EXPECT_EQ(Names(*items), "Beet,Plum");
  items->Refresh();
  EXPECT_EQ(Names(*items), "Beet,Plum");
}

// Kept until remote cursors can cache updates.
// The cached-updates service serves local cursors only: a remote cursor gets 1307 "The cursor's
// session cannot cache updates".
TEST_P(DataSetSearch, DISABLED_RemoteCursorsCacheUpdates) {
  ItemsSession();
  auto items = Table(u"Items");
  items->Open();
  items->BeginCachedUpdates();
  EXPECT_TRUE(items->GetCachingUpdates());
  items->CancelCachedUpdates();
}

INSTANTIATE_TEST_SUITE_P(Sessions, DataSetSearch, ::testing::Values(SessionKind::Local, SessionKind::Remote),
                         SessionKindName);

}  // namespace
}  // namespace zdb::componenttest
