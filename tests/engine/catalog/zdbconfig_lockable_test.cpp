// Lockable objects: the lock-file layout as data, retries and waits, lock states, the lock errors and
// the attributes with their version gate.

#include <gtest/gtest.h>

#include "catalog_test_kinds.h"
#include "engine/foundation/zdberror.h"

namespace zdbtest {
namespace {

// Two separate layouts are covered, each packed without gaps. One runs Config, Log, User, Job,
// Store, Module; the other runs DatabaseContainer, Catalog, VirtualTable, Routine. Their numbers
// overlap, so an offset means something only together with its kind. A lock type that a kind does
// not use gives offset 0 and range 0.
TEST(LockOffsets, TableOfEveryKind) {
  struct Case {
    TZDBLockKind Kind;
    int32_t Type, Slot, Offset, Range;
  };
  using K = TZDBLockKind;
  // Slots count from 1, so an offset is the base plus (slot - 1) times the range: User slot 3
  // starts at 12290 + 2 * 4096 = 20482. A kind with 4096 such slots takes 4096 * 4096 = 16777216,
  // which puts Job at 12290 + 16777216 = 16789506. Changing one range or slot count moves the
  // kinds behind it.
  const Case cases[] = {
      {K::Config, ltRead, 1, 4097, 4096},          {K::Config, ltWrite, 1, 4097, 4096},
      {K::Config, ltTransaction, 1, 4096, 1},      {K::Config, ltShared, 1, 0, 0},
      {K::Config, ltExclusive, 1, 0, 0},           {K::Log, ltRead, 1, 8194, 4096},
      {K::Log, ltTransaction, 1, 8193, 1},         {K::Log, ltShared, 1, 0, 0},
      {K::User, ltShared, 1, 12290, 4096},         {K::User, ltExclusive, 3, 12290 + 2 * 4096, 4096},
      {K::User, ltRead, 1, 0, 0},                  {K::Job, ltShared, 1, 16789506, 4096},
      {K::Store, ltExclusive, 1, 33566722, 4096},  {K::Store, ltExclusive, 2, 33570818, 4096},
      {K::Module, ltShared, 1, 50343938, 4096},    {K::Module, ltShared, 4096, 50343938 + 4095 * 4096, 4096},
      {K::DatabaseContainer, ltShared, 1, 4096, 4096},
      {K::DatabaseContainer, ltWrite, 1, 16793601, 16777216},
      {K::DatabaseContainer, ltTransaction, 1, 16789505, 4096},
      {K::Catalog, ltRead, 1, 8193, 4096},         {K::Catalog, ltTransaction, 1, 8192, 1},
      {K::Catalog, ltShared, 1, 0, 0},             {K::VirtualTable, ltShared, 3, 20481, 4096},
      {K::VirtualTable, ltRead, 3, 16801793, 4096}, {K::VirtualTable, ltTransaction, 3, 16789507, 1},
      {K::Routine, ltExclusive, 1, 33570817, 4096}, {K::Routine, ltWrite, 1, 0, 0},
      {K::None, ltShared, 1, 0, 0},                {K::Store, ltNone, 1, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(LockOffsetOf(c.Kind, c.Type, c.Slot), c.Offset) << static_cast<int>(c.Kind) << "/" << c.Type;
    EXPECT_EQ(LockRangeOf(c.Kind, c.Type), c.Range) << static_cast<int>(c.Kind) << "/" << c.Type;
  }
  // Slot 1 of a store ends where slot 2 begins.
  EXPECT_EQ(LockOffsetOf(K::Store, ltExclusive, 1) + LockRangeOf(K::Store, ltExclusive) - 1, 33570817);
  // The database's ranges cover those of every table slot.
  const int32_t lastSlot = 4096;
  // Table slot 4096 has its transaction lock at 16789505 + 4095 = 16793600, which is also the last
  // position the database's range covers. Were it outside, a lock on the whole database would miss
  // that table.
  EXPECT_LE(LockOffsetOf(K::VirtualTable, ltTransaction, lastSlot),
            LockOffsetOf(K::DatabaseContainer, ltTransaction, 1) + LockRangeOf(K::DatabaseContainer, ltTransaction) - 1);
  EXPECT_EQ(LockOffsetOf(K::VirtualTable, ltWrite, lastSlot) + 4096,
            LockOffsetOf(K::DatabaseContainer, ltWrite, 1) + LockRangeOf(K::DatabaseContainer, ltWrite));
}

// The object's own methods must agree with the Config rows above, while a plain item has no place
// in the layout and gets 0 for both.
TEST(LockOffsets, ConfigurationRootAndBase) {
  TZDBConfig config;
  EXPECT_EQ(config.GetLockOffset(ltShared), 0);
  EXPECT_EQ(config.GetLockRange(ltShared), 0);
  EXPECT_EQ(config.GetLockOffset(ltWrite), 4097);
  EXPECT_EQ(config.GetLockRange(ltTransaction), 1);
  TTestItem item(&config);
  EXPECT_EQ(item.GetLockOffset(ltExclusive), 0);
  EXPECT_EQ(item.GetLockRange(ltExclusive), 0);
}

TEST(LockableObject, RetriesWaitsAndNames) {
  TZDBConfig config;
  // Indexed by lock type, so the three arrays depend on the types being numbered 0 to 5 in the
  // order of the names.
  const int32_t retries[] = {0, 256, 256, 32768, 32768, 32768};
  const int32_t waits[] = {0, 3, 3, 3, 3, 3};
  const char16_t* names[] = {u"none", u"shared", u"exclusive", u"read", u"write", u"transaction"};
  for (int32_t type = ltNone; type <= ltTransaction; ++type) {
    EXPECT_EQ(config.GetLockRetries(type), retries[type]);
    EXPECT_EQ(config.GetLockWaitTime(type), waits[type]);
    EXPECT_EQ(LockTypeName(type), names[type]);
  }
}

TEST(LockableObject, StatesAndTransactionCount) {
  TZDBConfig config;
  TTestItem item(&config);
  item.Lock(ltNone);
  EXPECT_EQ(item.GetLockState(), 0u);
  item.Lock(ltShared);
  item.Lock(ltTransaction);
  EXPECT_EQ(item.GetLockState(), lsSharedLocked | lsTransactionLocked);
  item.Unlock(ltShared);
  EXPECT_EQ(item.GetLockState(), static_cast<uint32_t>(lsTransactionLocked));
  // The count does not go below 0. If it did, the two increments and one decrement that follow
  // would give 0 instead of 1.
  item.DecTransactionLockCount();
  EXPECT_EQ(item.GetTransactionLockCount(), 0);
  item.IncTransactionLockCount();
  item.IncTransactionLockCount();
  item.DecTransactionLockCount();
  EXPECT_EQ(item.GetTransactionLockCount(), 1);
  // Lock state is never copied.
  TTestItem copy(&config);
  // The source still holds a transaction lock and a count of 1 here, so the zeros below cannot
  // come from an already released source.
  copy.Assign(item, false);
  EXPECT_EQ(copy.GetLockState(), 0u);
  EXPECT_EQ(copy.GetTransactionLockCount(), 0);
}

TEST(LockableObject, LockErrors) {
  TZDBConfig config;
  TTestHolder holder(&config);
  holder.SetName(u"S");
  TTestItem* item = AddItem(holder.Items, u"T");
  TTestItem alone(&config);
  alone.SetName(u"A");
  struct Case {
    TTestItem* Item;
    bool Unlock;
    int32_t Type;
    int32_t Code;
    std::u16string Message;
  };
  // The parent phrase appears only for the item that sits in a holder; lock failures use 300 and
  // unlock failures 301.
  const Case cases[] = {{item, false, ltWrite, 300, u"Cannot lock the item T in the schema S for write access"},
                        {&alone, false, ltShared, 300, u"Cannot lock the item A for shared access"},
                        {item, true, ltTransaction, 301, u"Cannot unlock the item T in the schema S for transaction access"},
                        {&alone, true, ltExclusive, 301, u"Cannot unlock the item A for exclusive access"}};
  for (const Case& c : cases) {
    try {
      if (c.Unlock)
        c.Item->UnlockError(c.Type);
      else
        c.Item->LockError(c.Type);
      ADD_FAILURE();
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.GetErrorCode(), c.Code);
      EXPECT_EQ(e.GetErrorMsg(), c.Message);
    }
  }
}

TEST(LockableObject, AttributesAreVersionGatedAndLeftOutOfTheCRC) {
  TZDBConfig config;
  TTestItem item(&config);
  item.SetName(u"A");
  item.SetAttributes(u"color=red");
  const std::vector<uint8_t> crcWith = SaveOf(item, true);
  item.SetAttributes(u"");
  EXPECT_EQ(SaveOf(item, true), crcWith);
  item.SetAttributes(u"color=red");

  // A stream written before attributes existed: base fields and the item's number, no attributes.
  TZDBMemoryStream old(csUnicode);
  old.WriteInteger(9);
  old.WriteString(u"A");
  old.WriteString(u"");
  old.WriteBoolean(false);
  old.WriteBoolean(false);
  old.WriteInteger(77);
  old.SetPosition(0);
  // Raw currency values carry four decimals, so 20300 is 2.03. The version has to be set before
  // Load, which takes the gate from the configuration.
  config.SetVersion(Currency::FromRaw(20300));
  TTestItem loaded(&config);
  loaded.Load(old);
  EXPECT_EQ(loaded.GetAttributes(), u"");
  EXPECT_EQ(loaded.Value, 77);

  // 2.04 has attributes and 2.03 does not, so the gate lies above 2.03 and at 2.04 at the latest.
  config.SetVersion(Currency::FromRaw(20400));
  TZDBMemoryStream current(csUnicode);
  item.Save(current, false);
  current.SetPosition(0);
  TTestItem again(&config);
  again.Load(current);
  EXPECT_EQ(again.GetAttributes(), u"color=red");

  TTestItem plain(&config);
  plain.UseAttributes = false;
  plain.SetAttributes(u"ignored");
  // ID, two empty strings of 4 bytes each, two flags and the number make 18 bytes: not even an
  // empty attributes count is written.
  EXPECT_EQ(SaveOf(plain).size(), 4u + 4 + 4 + 1 + 1 + 4);
}

}  // namespace
}  // namespace zdbtest
