// Database transactions of the local database manager on real files: two logged-in sessions over
// one configuration folder, each with its own manager of the database "Sales", meeting in the real
// lock file. Rows are written and read through the cursors the managers open.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_database.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb {
namespace {

using localtest::EngineError;

// Gives each test a database with Orders holding 1, 2, 3 and Items holding 10, opened by two
// managers in separate sessions. Tests act through db_ and look through otherDb_, so a value read
// there shows what has reached the shared files, not what one manager holds in memory. Rows are
// identified by ID alone: Insert derives the name from it, and Change finds its row by scanning
// for it. Error codes tell refusals apart: 300 when a lock cannot be had, 404 when the transaction
// state forbids the call, 403 when the database is read-only.
class LocalTransactionTest : public localtest::LocalSessionTest {
 protected:
  // The tables and their first rows are created before the second manager opens, and outside a
  // transaction, so both managers start from the same written contents.
  void SetUp() override {
    LocalSessionTest::SetUp();
    UseTemporaryTablesFolder();
    session_ = &LoggedInSession(u"S1");
    db_ = OpenSalesDatabase(*session_);
    CreateTable(u"Orders");
    CreateTable(u"Items");
    Insert(*db_, u"Orders", {1, 2, 3});
    Insert(*db_, u"Items", {10});

    other_ = &LoggedInSession(u"S2");
    otherDb_ = localtest::TOpenedDatabase(*other_, other_->OpenDatabase(u"Sales", ltShared));
  }
  // The managers go before the base class tears down, because each was opened on a session that
  // this fixture only points to. A test may already have closed or reset one of them.
  void TearDown() override {
    otherDb_.reset();
    db_.reset();
    LocalSessionTest::TearDown();
  }

  // (ID Integer, Name VarChar(20)), with the plain index ByID on ID when asked.
  void CreateTable(const String& Name, bool IndexByID = false) {
    // Between BeginCreateTable and EndCreateTable the definition is filled in place. The order of
    // the AddColumn calls matters: the other helpers reach ID as item 1 and Name as item 2 by
    // position.
    TZDBBaseTable* table = db_->BeginCreateTable(Name);
    table->CreateSystemColumns();
    table->GetColumns().AddColumn(u"ID", DataTypeInteger);
    table->GetColumns().AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 20, 0);
    if (IndexByID) {
      // The index is configured while still held by the unique_ptr, then ownership moves into the
      // table's index list. Its column is looked up in the table, so ID must have been added
      // before this point.
      auto index = std::make_unique<TZDBIndex>(table->GetConfig(), table->GetCatalog());
      index->SetName(u"ByID");
      index->SetIndexType(itPlain);
      table->GetIndexes().AddOwned(std::move(index))->AddColumn(table->GetColumns().FindColumn(u"ID", true));
    }
    table->DynamicCreate();
    db_->EndCreateTable(table);
  }
  // Each ID also yields the name, so 4 is stored as (4, "n4"). A failed ASSERT leaves only this
  // helper: the calling test carries on with the remaining IDs not inserted.
  static void Insert(TZDBLocalDatabaseManager& Db, const String& Table, std::initializer_list<int32_t> IDs) {
    std::unique_ptr<TZDBCursor> cursor(Db.OpenTable(u"", Table, false, false));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    for (int32_t id : IDs) {
      // One row buffer serves all the IDs, so it is initialised again before each one; otherwise
      // values of the previous row could carry over.
      cursor->InitializeRow(*row);
      row->GetValues().GetItem(1)->SetAsInteger(id);
      row->GetValues().GetItem(2)->SetAsString(u"n" + IntToText(id));
      ASSERT_TRUE(cursor->Insert(*row));
    }
  }
  // Changes the row with ID From to ID To, or deletes it when To is 0.
  static void Change(TZDBLocalDatabaseManager& Db, const String& Table, int32_t From, int32_t To) {
    // Walks the table until the first row whose ID is From and stops there, so at most one row
    // changes. Since 0 means delete, no row can be given the ID 0 through this helper.
    std::unique_ptr<TZDBCursor> cursor(Db.OpenQueryTable(u"", Table, false));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    for (cursor->First(); !cursor->GetEoF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      if (row->GetValues().GetItem(1)->GetAsInteger() != From) continue;
      // The matching row is fetched again, now with true, before it is written. Loading the whole
      // row also means an update alters only the ID: changing 2 to 20 leaves the name "n2".
      cursor->GetCurrentRow(*row, true);
      if (To == 0) {
        ASSERT_TRUE(cursor->Delete(*row));
      } else {
        row->GetValues().GetItem(1)->SetAsInteger(To);
        ASSERT_TRUE(cursor->Update(*row));
      }
      return;
    }
    // Reached only when the scan ends without a match, since a hit returns from inside the loop. A
    // mistyped ID therefore fails the test instead of passing as a change that did nothing.
    FAIL() << "no row " << From;
  }
  // In physical order.
  static std::vector<int32_t> PhysicalIDs(TZDBLocalDatabaseManager& Db, const String& Table) {
    // The order is left as the cursor delivers it, which is what the optimize tests compare. Use
    // IDs below where only the set of rows matters.
    std::unique_ptr<TZDBCursor> cursor(Db.OpenQueryTable(u"", Table, true));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    std::vector<int32_t> ids;
    for (cursor->First(); !cursor->GetEoF(); cursor->Next()) {
      cursor->ReadRow(*row);
      ids.push_back(row->GetValues().GetItem(1)->GetAsInteger());
    }
    return ids;
  }
  static std::vector<int32_t> IDs(TZDBLocalDatabaseManager& Db, const String& Table) {
    std::unique_ptr<TZDBCursor> cursor(Db.OpenQueryTable(u"", Table, true));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    std::vector<int32_t> ids;
    for (cursor->First(); !cursor->GetEoF(); cursor->Next()) {
      cursor->ReadRow(*row);
      ids.push_back(row->GetValues().GetItem(1)->GetAsInteger());
    }
    // Sorting makes the comparison independent of where a row lies in the file, so expected lists
    // are written in ascending order. Duplicates are kept and would show up as an extra element.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  static TZDBStringsList Names(std::initializer_list<String> Items) {
    TZDBStringsList list;
    for (const String& item : Items) list.Add(item);
    return list;
  }
  // Reads the flag from the manager's own database object, so it tells whether this manager has a
  // transaction, not whether another session does.
  static bool InTransaction(TZDBLocalDatabaseManager& Db) {
    return (Db.GetDatabase().GetObjectState() & osInTransaction) != 0;
  }
  // Looks at the first manager only; a test that needs the tables of otherDb_ has to go through
  // that manager's own catalog.
  TZDBReferencedTables& TransactionTables() const {
    return db_->GetCatalogObject().GetDefaultSchema()->GetTransactionTables();
  }
  // True when the first session's events contain the given function code together with error 404.
  // Other error codes do not match, and failures in the second session are not searched.
  bool SawFunction(int32_t Code) {
    const std::vector<localtest::TReadEvent> events = localtest::ReadEvents(*session_);
    return std::any_of(events.begin(), events.end(),
                       [&](const localtest::TReadEvent& e) { return e.FunctionCode == Code && e.ErrorCode == 404; });
  }

  // Addresses of sessions handed out by reference from the base fixture; they are not owned here
  // and must not be deleted.
  TZDBLocalSessionManager* session_ = nullptr;
  TZDBLocalSessionManager* other_ = nullptr;
  localtest::TOpenedDatabase db_;
  localtest::TOpenedDatabase otherDb_;
};

using IDList = std::vector<int32_t>;

// Covers the three kinds of change at once: from {1, 2, 3}, adding 4, turning 2 into 20 and
// deleting 3 gives {1, 4, 20} inside the transaction, while the files keep {1, 2, 3}.
TEST_F(LocalTransactionTest, RollbackLeavesInsertedUpdatedAndDeletedRowsAsTheyWere) {
  db_->StartTransaction(Names({}), TZDBLockManager::NoTimeout);
  Insert(*db_, u"Orders", {4});
  Change(*db_, u"Orders", 2, 20);
  Change(*db_, u"Orders", 3, 0);
  EXPECT_EQ(IDs(*db_, u"Orders"), (IDList{1, 4, 20})) << "the transaction sees its own changes";
  EXPECT_EQ(IDs(*otherDb_, u"Orders"), (IDList{1, 2, 3})) << "no other session sees them before the commit";
  db_->Rollback();
  EXPECT_FALSE(InTransaction(*db_));
  // The schema's list of transaction tables must be emptied as well as the state flag, or later
  // writes could still be taken as part of a transaction.
  EXPECT_EQ(TransactionTables().GetCount(), 0);
  EXPECT_EQ(IDs(*db_, u"Orders"), (IDList{1, 2, 3}));
  EXPECT_EQ(IDs(*otherDb_, u"Orders"), (IDList{1, 2, 3}));
  // Outside the transaction a change is written at once again.
  Insert(*db_, u"Orders", {5});
  EXPECT_EQ(IDs(*otherDb_, u"Orders"), (IDList{1, 2, 3, 5}));
}

// Two tables change in one transaction, so the commit has to write both: Orders goes from {1, 2,
// 3} to {2, 3, 4} and Items from {10} to {10, 11}.
TEST_F(LocalTransactionTest, ACommitIsSeenByTheOtherSessionAndReleasesTheTables) {
  db_->StartTransaction(Names({}), TZDBLockManager::NoTimeout);
  Insert(*db_, u"Orders", {4});
  Change(*db_, u"Orders", 1, 0);
  Insert(*db_, u"Items", {11});
  db_->Commit(false, false);
  EXPECT_FALSE(InTransaction(*db_));
  EXPECT_EQ(IDs(*otherDb_, u"Orders"), (IDList{2, 3, 4}));
  EXPECT_EQ(IDs(*otherDb_, u"Items"), (IDList{10, 11}));
  // The locks are gone: the other session starts its own transaction and writes.
  otherDb_->StartTransaction(Names({}), 0);
  Insert(*otherDb_, u"Items", {12});
  otherDb_->Commit(true, false);
  EXPECT_EQ(IDs(*db_, u"Items"), (IDList{10, 11, 12}));
}

// An empty list takes every table, names match without regard to case, and a repeated name counts
// once. The database entry carries the transaction lock only when the list covers all the tables.
TEST_F(LocalTransactionTest, EveryTableLocksTheEntryOnceAndARepeatedNameOnce) {
  struct TCase {
    TZDBStringsList Names;
    int32_t Tables;
    bool EntryLocked;
  };
  // With two tables in the database, {Items, orders} covers both and so locks the entry just as
  // the empty list does. Three spellings of Items come down to one table, which leaves the entry
  // unlocked.
  const TCase cases[] = {
      {Names({}), 2, true},
      {Names({u"Items", u"orders"}), 2, true},
      {Names({u"Items", u"items", u"ITEMS"}), 1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Names.GetCommaText()));
    db_->StartTransaction(c.Names, TZDBLockManager::NoTimeout);
    EXPECT_EQ(TransactionTables().GetCount(), c.Tables);
    EXPECT_EQ((db_->GetDatabase().GetLockState() & lsTransactionLocked) != 0, c.EntryLocked);
    TZDBBaseTable& items = *db_->GetCatalogObject().FindTable(db_->GetCatalogObject().GetDefaultSchema(), u"Items",
                                                              nullptr, true, false);
    EXPECT_NE(items.GetLockState() & lsTransactionLocked, 0) << "the entry's lock is mirrored onto the table";
    // A count of 1 even for the list naming Items three times: a second lock on the same table
    // would need a second release, and the check for 0 after the rollback would fail.
    EXPECT_EQ(items.GetTransactionLockCount(), 1);
    db_->Rollback();
    EXPECT_EQ(db_->GetDatabase().GetLockState() & lsTransactionLocked, 0);
    EXPECT_EQ(items.GetLockState() & lsTransactionLocked, 0);
    EXPECT_EQ(items.GetTransactionLockCount(), 0);
  }
}

// Only the listed tables are buffered until the commit. The same manager writes 4 to Orders,
// visible to the other session at once, and 11 to Items, which stays hidden.
TEST_F(LocalTransactionTest, ATableOutsideAPartialTransactionIsWrittenAtOnce) {
  db_->StartTransaction(Names({u"Items"}), TZDBLockManager::NoTimeout);
  Insert(*db_, u"Orders", {4});
  Insert(*db_, u"Items", {11});
  EXPECT_EQ(IDs(*otherDb_, u"Orders"), (IDList{1, 2, 3, 4}));
  EXPECT_EQ(IDs(*otherDb_, u"Items"), (IDList{10}));
  // The other session writes the free table and may take it into a transaction; the locked one it
  // cannot (a plain write would wait for the transaction's end).
  Insert(*otherDb_, u"Orders", {5});
  otherDb_->StartTransaction(Names({u"Orders"}), 100);
  otherDb_->Commit(false, false);
  // The first session still holds Items here, so the wait must run out and report 300.
  EXPECT_EQ(EngineError([&] { otherDb_->StartTransaction(Names({u"Items"}), 100); }).GetErrorCode(), 300);
  // Takes back 11 in Items only. Rows 4 and 5 in Orders were never part of the transaction and
  // remain, although one of them was written by the session that rolls back.
  db_->Rollback();
  EXPECT_EQ(IDs(*db_, u"Orders"), (IDList{1, 2, 3, 4, 5}));
  EXPECT_EQ(IDs(*db_, u"Items"), (IDList{10}));
}

// Each start below includes Items, directly or through the empty list, and so fails. A failed
// start must leave the second manager with no transaction and no tables, ready to try again.
TEST_F(LocalTransactionTest, TheLockTimeoutEndsAWaitForTheOtherSessionsTransaction) {
  db_->StartTransaction(Names({u"Items"}), TZDBLockManager::NoTimeout);
  struct TCase {
    TZDBStringsList Names;
  };
  // Orders first in lock order, then Items (taken): Orders must be given back on the failure.
  const TCase cases[] = {{Names({u"Items"})}, {Names({u"Orders", u"Items"})}, {Names({})}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Names.GetCommaText()));
    EXPECT_EQ(EngineError([&] { otherDb_->StartTransaction(c.Names, 200); }).GetErrorCode(), 300);
    EXPECT_FALSE(InTransaction(*otherDb_));
    EXPECT_EQ(otherDb_->GetCatalogObject().GetDefaultSchema()->GetTransactionTables().GetCount(), 0);
  }
  // Nothing was kept by the failed starts: Orders is free for the first session's neighbour.
  Insert(*db_, u"Orders", {4});
  Insert(*otherDb_, u"Orders", {5});
  db_->Commit(false, false);
  // The same request that timed out above succeeds once the commit has released Items, so the
  // failures came from the lock and left nothing behind in the second manager.
  otherDb_->StartTransaction(Names({u"Items"}), 200);
  otherDb_->Rollback();
}

// Commit and rollback need an active transaction, and a start needs that there is none. Each
// refusal is checked as the raised error, its full text and an event recorded in the session.
TEST_F(LocalTransactionTest, TransactionsDoNotNestAndEndOnlyWhenActive) {
  struct TCase {
    const char* What;
    std::function<void()> Call;
    int32_t FunctionCode;
    const char16_t* Text;
  };
  const TCase outside[] = {
      {"commit", [&] { db_->Commit(false, false); }, ZDB_FUNCTION_COMMIT_TRANSACTION,
       u"Transaction error: This operation cannot be performed without an active transaction on the database "
       u"Sales (COMMIT ON Sales)"},
      {"rollback", [&] { db_->Rollback(); }, ZDB_FUNCTION_ROLLBACK_TRANSACTION,
       u"Transaction error: This operation cannot be performed without an active transaction on the database "
       u"Sales (ROLLBACK ON Sales)"},
  };
  for (const TCase& c : outside) {
    SCOPED_TRACE(c.What);
    const EZDBException error = EngineError(c.Call);
    EXPECT_EQ(error.GetErrorCode(), 404);
    EXPECT_EQ(ToUtf8(error.GetErrorMsg()), ToUtf8(c.Text));
    EXPECT_TRUE(SawFunction(c.FunctionCode));
  }
  db_->StartTransaction(Names({u"Items"}), TZDBLockManager::NoTimeout);
  // Orders is free, so no lock stands in the way: the call is refused for the active transaction
  // with 404, not with the 300 of a lock that timed out.
  const EZDBException nested = EngineError([&] { db_->StartTransaction(Names({u"Orders"}), 0); });
  EXPECT_EQ(nested.GetErrorCode(), 404);
  EXPECT_EQ(ToUtf8(nested.GetErrorMsg()),
            "Transaction error: This operation cannot be performed while the database Sales has an active "
            "transaction (START TRANSACTION ON Sales)");
  EXPECT_TRUE(SawFunction(ZDB_FUNCTION_START_TRANSACTION));
  // The refused call named Orders while the running transaction has Items. The count staying at 1
  // shows that Orders was not added.
  EXPECT_EQ(TransactionTables().GetCount(), 1) << "the running transaction keeps its tables";
  db_->Rollback();
}

TEST_F(LocalTransactionTest, ACommitThatKeepsTheLocksStaysActive) {
  db_->StartTransaction(Names({u"Orders"}), TZDBLockManager::NoTimeout);
  Insert(*db_, u"Orders", {4});
  // The second argument set to true keeps the locks: the rows are written, but the manager stays
  // in the transaction and Orders remains closed to transactions of other sessions.
  db_->Commit(false, true);
  EXPECT_TRUE(InTransaction(*db_));
  EXPECT_EQ(IDs(*otherDb_, u"Orders"), (IDList{1, 2, 3, 4})) << "the commit wrote the row";
  EXPECT_EQ(EngineError([&] { otherDb_->StartTransaction(Names({u"Orders"}), 100); }).GetErrorCode(), 300)
      << "the table is still transaction-locked";
  // Changes after it are still part of the transaction.
  Insert(*db_, u"Orders", {5});
  EXPECT_EQ(IDs(*otherDb_, u"Orders"), (IDList{1, 2, 3, 4}));
  db_->Rollback();
  EXPECT_EQ(IDs(*otherDb_, u"Orders"), (IDList{1, 2, 3, 4}));
  // The rollback has to free the locks that the commit kept; a start with a timeout of 100 would
  // otherwise end in error 300.
  otherDb_->StartTransaction(Names({u"Orders"}), 100);
  otherDb_->Rollback();
}

// Both ways of ending a manager are covered, Close and destruction. In each, the rows must be as
// before and another session must be able to lock the tables afterwards.
TEST_F(LocalTransactionTest, ClosingASessionWithAnOpenTransactionRollsItBack) {
  db_->StartTransaction(Names({}), TZDBLockManager::NoTimeout);
  Insert(*db_, u"Orders", {4});
  Change(*db_, u"Items", 10, 0);
  db_->Close(true);
  EXPECT_FALSE(InTransaction(*db_));
  EXPECT_EQ(IDs(*otherDb_, u"Orders"), (IDList{1, 2, 3}));
  EXPECT_EQ(IDs(*otherDb_, u"Items"), (IDList{10}));
  // The empty list asks for every table, so one lock left on either Orders or Items would make
  // this start fail.
  otherDb_->StartTransaction(Names({}), 100);
  otherDb_->Rollback();
  // The same when the manager goes with the transaction open.
  otherDb_->StartTransaction(Names({u"Orders"}), 100);
  Insert(*otherDb_, u"Orders", {6});
  otherDb_.reset();
  // The first manager was closed above and has to be opened again before it can check what the
  // destroyed one left behind.
  db_->Open(ltShared);
  EXPECT_EQ(IDs(*db_, u"Orders"), (IDList{1, 2, 3}));
  db_->StartTransaction(Names({u"Orders"}), 100);
  db_->Rollback();
}

// ---- table maintenance ----------------------------------------------------------------------------

using LocalMaintenanceTest = LocalTransactionTest;

TEST_F(LocalMaintenanceTest, OptimizeRewritesTheRowsInTheIndexOrderAndKeepsThem) {
  CreateTable(u"Ranked", true);
  Insert(*db_, u"Ranked", {5, 3, 9, 1, 7});
  Change(*db_, u"Ranked", 9, 0);
  Change(*db_, u"Ranked", 3, 4);
  // Deleting 9 leaves its place out of the scan, and changing 3 to 4 keeps the row where it was:
  // 5, 3, 9, 1, 7 becomes 5, 4, 1, 7. The order has to differ from the index order here, or the
  // optimize below would prove nothing.
  ASSERT_EQ(PhysicalIDs(*db_, u"Ranked"), (IDList{5, 4, 1, 7}));
  db_->OptimizeTable(u"Ranked", u"ByID");
  EXPECT_EQ(PhysicalIDs(*db_, u"Ranked"), (IDList{1, 4, 5, 7}));
  EXPECT_EQ(PhysicalIDs(*otherDb_, u"Ranked"), (IDList{1, 4, 5, 7})) << "the other session reads the new files";
  // The table goes on as before: written, verified, and no copy is left among the temporary tables.
  Insert(*db_, u"Ranked", {2});
  EXPECT_EQ(IDs(*otherDb_, u"Ranked"), (IDList{1, 2, 4, 5, 7}));
  // False is the good result: VerifyTable returns true when it has found damage.
  EXPECT_FALSE(db_->VerifyTable(u"Ranked", false));
  EXPECT_EQ(db_->GetCatalogObject().GetDefaultSchema()->GetTemporaryTables().GetCount(), 0);
  EXPECT_FALSE(db_->GetCatalogObject().FindTable(db_->GetCatalogObject().GetDefaultSchema(), u"Ranked", nullptr, true,
                                                  false)->GetMaintaining());
  // Without an index name the primary key's order, which is the order of insertion here.
  db_->OptimizeTable(u"Ranked", u"");
  EXPECT_EQ(IDs(*db_, u"Ranked"), (IDList{1, 2, 4, 5, 7}));
}

// Runs the same three calls against each obstacle in turn: an active transaction, a table held
// open elsewhere and a read-only database. Each obstacle is removed before the next, so the error
// code points to one cause.
TEST_F(LocalMaintenanceTest, MaintenanceIsRefusedWhereItCannotRunAndLeavesTheTableAlone) {
  CreateTable(u"Ranked", true);
  Insert(*db_, u"Ranked", {3, 1});
  struct TCase {
    const char* What;
    std::function<void()> Call;
  };
  const TCase calls[] = {
      {"verify", [&] { db_->VerifyTable(u"Ranked", false); }},
      {"repair", [&] { db_->RepairTable(u"Ranked", false); }},
      {"optimize", [&] { db_->OptimizeTable(u"Ranked", u""); }},
  };
  // The transaction covers Orders only, yet maintenance of Ranked is refused too: the rule applies
  // to the whole database, not just to the tables in the transaction.
  db_->StartTransaction(Names({u"Orders"}), TZDBLockManager::NoTimeout);
  for (const TCase& c : calls) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(EngineError(c.Call).GetErrorCode(), 404) << "not during a transaction";
  }
  db_->Rollback();
  for (const TCase& c : calls) {
    SCOPED_TRACE(c.What);
    // The other session holds the table open: none of them may take it exclusively (verify shares).
    std::unique_ptr<TZDBCursor> held(otherDb_->OpenTable(u"", u"Ranked", false, false));
    if (std::string(c.What) == "verify") {
      EXPECT_NO_THROW(c.Call());
    } else {
      EXPECT_EQ(EngineError(c.Call).GetErrorCode(), 300);
    }
  }
  EXPECT_THROW(db_->OptimizeTable(u"Ranked", u"NoSuchIndex"), EZDBException);
  EXPECT_THROW(db_->VerifyTable(u"NoSuchTable", false), EZDBException);
  // The rows still lie in the order they were inserted, and the empty list of temporary tables
  // shows that no attempt left a copy behind.
  EXPECT_EQ(PhysicalIDs(*db_, u"Ranked"), (IDList{3, 1}));
  EXPECT_EQ(db_->GetCatalogObject().GetDefaultSchema()->GetTemporaryTables().GetCount(), 0);
  db_->GetDatabase().SetReadOnly(true);
  for (const TCase& c : calls) {
    SCOPED_TRACE(c.What);
    // Verify is refused as well, although it changes nothing.
    EXPECT_EQ(EngineError(c.Call).GetErrorCode(), 403);
  }
  db_->GetDatabase().SetReadOnly(false);
  // On an undamaged table repair also returns false, whichever value is passed as second argument.
  EXPECT_FALSE(db_->RepairTable(u"Ranked", false));
  EXPECT_FALSE(db_->RepairTable(u"Ranked", true));
  EXPECT_EQ(IDs(*otherDb_, u"Ranked"), (IDList{1, 3}));
}

TEST_F(LocalMaintenanceTest, VerifyFindsADamagedFileAndRepairMendsItKeepingEveryRow) {
  CreateTable(u"Ranked", true);
  IDList expected;
  {
    // The rows are written with a cursor of their own because the Insert helper takes a braced
    // list of IDs, and here 120 are generated. The block ends the cursor before the managers are
    // closed below.
    std::unique_ptr<TZDBCursor> cursor(db_->OpenTable(u"", u"Ranked", false, false));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    for (int32_t id = 1; id <= 120; ++id) {
      cursor->InitializeRow(*row);
      row->GetValues().GetItem(1)->SetAsInteger(id);
      row->GetValues().GetItem(2)->SetAsString(u"n" + IntToText(id));
      ASSERT_TRUE(cursor->Insert(*row));
      expected.push_back(id);
    }
  }
  EXPECT_FALSE(db_->VerifyTable(u"Ranked", false));
  // Both managers are closed before the file is cut on disk, so that neither has it open or writes
  // to it, and the reopened one meets the damaged file afresh.
  otherDb_->Close(true);
  db_->Close(true);
  // The index file cut: the rows are whole, the indexes must be rebuilt from them.
  const std::string indexes = dir_ + "/Sales/Ranked.ZDBIdx";
  ASSERT_TRUE(std::filesystem::exists(indexes));
  std::filesystem::resize_file(indexes, std::filesystem::file_size(indexes) - 700);
  db_->Open(ltShared);
  EXPECT_TRUE(db_->VerifyTable(u"Ranked", false));
  EXPECT_TRUE(db_->VerifyTable(u"Ranked", false)) << "verify changes nothing";
  // True here means that repair found damage to mend; the verify that follows is what shows the
  // table is whole again.
  EXPECT_TRUE(db_->RepairTable(u"Ranked", false));
  EXPECT_FALSE(db_->VerifyTable(u"Ranked", false)) << "the repaired table verifies clean";
  // None of the 120 rows may be lost, since the damage was in the index file and the rows file was
  // left untouched.
  EXPECT_EQ(IDs(*db_, u"Ranked"), expected);
}

// The rows file cut inside its last row: verify reports it (the row past the end is not read), and
// repair leaves every whole row.
TEST_F(LocalMaintenanceTest, VerifyReportsARowsFileCutInsideItsLastRow) {
  CreateTable(u"Ranked", true);
  {
    std::unique_ptr<TZDBCursor> cursor(db_->OpenTable(u"", u"Ranked", false, false));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    for (int32_t id = 1; id <= 20; ++id) {
      cursor->InitializeRow(*row);
      row->GetValues().GetItem(1)->SetAsInteger(id);
      row->GetValues().GetItem(2)->SetAsString(u"n" + IntToText(id));
      ASSERT_TRUE(cursor->Insert(*row));
    }
  }
  std::vector<std::string> status;
  // The callback writes into a local vector by reference, so it has to be removed from the session
  // before the test returns: the session outlives that vector.
  session_->OnStatusMessage = [&](const String& Text) { status.push_back(ToUtf8(Text)); };
  EXPECT_FALSE(db_->VerifyTable(u"Ranked", false));
  // The whole list is compared, so a step that is missing, repeated or out of order fails. Passing
  // false to VerifyTable shows in the texts as structure-only, and ByID is checked before the
  // primary key.
  EXPECT_EQ(status, (std::vector<std::string>{"Verifying the table Ranked...",
                                              "Verifying the table Ranked - Verifying rows (structure-only)...",
                                              "Verifying the table Ranked - Verifying index ByID (structure-only)...",
                                              "Verifying the table Ranked - Verifying index __PrimaryKey (structure-only)...",
                                              "Verifying the table Ranked - Verifying table contents (logical)...",
                                              "The table Ranked was verified successfully"}))
      << "each step once under the table's name, and a clean table is verified successfully";
  otherDb_->Close(true);
  db_->Close(true);
  const std::string rows = dir_ + "/Sales/Ranked.ZDBTbl";
  ASSERT_TRUE(std::filesystem::exists(rows));
  // Cutting 5 bytes leaves the twentieth row incomplete while the nineteen before it stay whole.
  std::filesystem::resize_file(rows, std::filesystem::file_size(rows) - 5);
  db_->Open(ltShared);
  EXPECT_TRUE(db_->VerifyTable(u"Ranked", false));
  // Drops the messages of the verify runs so far, so the last message checked below can only come
  // from the repair.
  status.clear();
  EXPECT_TRUE(db_->RepairTable(u"Ranked", false));
  EXPECT_EQ(status.back(), "The table Ranked was verified successfully") << "a repair that completed";
  EXPECT_FALSE(db_->VerifyTable(u"Ranked", false)) << "the repaired table verifies clean";
  session_->OnStatusMessage = nullptr;
  IDList expected;
  // Row 20 lost its end and cannot be recovered, so the repaired table holds 1 to 19.
  for (int32_t id = 1; id <= 19; ++id) expected.push_back(id);
  EXPECT_EQ(IDs(*db_, u"Ranked"), expected);
}

}  // namespace
}  // namespace zdb
