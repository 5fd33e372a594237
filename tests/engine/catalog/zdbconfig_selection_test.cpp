// Selections and differences: dependency order of snapshots, duplicates, the create / alter / drop
// lists of two snapshots, and the listing tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "catalog_test_kinds.h"

namespace zdbtest {
namespace {

// The names come back in the container's own order, so comparing the result checks the sequence as
// well as the members.
std::vector<std::u16string> Names(const TZDBConfigObjects& Objects) {
  std::vector<std::u16string> names;
  for (TZDBConfigObject* object : Objects.GetObjects()) names.push_back(object->GetName());
  return names;
}

TEST(SelectionOrder, ReferencedObjectsComeFirstWhateverTheirIDs) {
  TZDBConfig config;
  TTestHolder schema(&config);
  TTestItem* view = AddItem(schema.Items, u"V");       // lowest ID
  TTestItem* other = AddItem(schema.Items, u"Other");
  TTestItem* table = AddItem(schema.Items, u"T");
  TTestItem* view2 = AddItem(schema.Items, u"V2");     // refers to the view
  // The references run against the ID order: V refers to T, which was added after it, so sorting
  // by ID alone would put V too early.
  view->Refer(table);
  view2->Refer(view);
  TTestSnapshot snapshot(&config, schema.Items);
  snapshot.Build();
  // V has to wait for T and V2 for V. A first pass in ID order therefore numbers Other 1 and T 2,
  // and a second pass gives V 3 and V2 4.
  EXPECT_EQ(Names(snapshot), (std::vector<std::u16string>{u"Other", u"T", u"V", u"V2"}));
  // The numbers are stored on the objects themselves, so they can be read without going through
  // the snapshot.
  EXPECT_LT(table->GetDependencyOrder(), view->GetDependencyOrder());
  EXPECT_LT(view->GetDependencyOrder(), view2->GetDependencyOrder());
  (void)other;
}

TEST(SelectionOrder, MutualReferencesAreNumberedInIDOrder) {
  TZDBConfig config;
  TTestHolder schema(&config);
  TTestItem* first = AddItem(schema.Items, u"First");
  TTestItem* second = AddItem(schema.Items, u"Second");
  // Each item blocks the other, so neither could ever go first. The rule lets an object pass when
  // its blocker also depends on it, which numbers First and then Second.
  first->Refer(second);
  second->Refer(first);
  TTestItem* hidden = AddItem(schema.Items, u"Hidden");
  // A hidden item stays out of the snapshot, so the expected names below stop at two.
  hidden->SetHidden(true);
  TTestSnapshot snapshot(&config, schema.Items);
  snapshot.Build();
  EXPECT_EQ(Names(snapshot), (std::vector<std::u16string>{u"First", u"Second"}));
  EXPECT_TRUE(snapshot.GetBuilt());
  // A built snapshot is reused until cleared.
  AddItem(schema.Items, u"Late");
  snapshot.Build();
  EXPECT_EQ(snapshot.GetCount(), 2);
  snapshot.Clear();
  // The order numbers belong to the items, not to the snapshot, and 0 is the value that means not
  // yet numbered. They are put back to 0 so that the rebuild numbers the items afresh.
  for (TZDBConfigObject* item : schema.Items.GetObjects()) item->SetDependencyOrder(0);
  snapshot.Build();
  // First, Second and Late are counted now, while Hidden is still left out.
  EXPECT_EQ(snapshot.GetCount(), 3);
}

// The order rule written out plainly (every pass scans every pair), against the container's own.
std::vector<int32_t> PlainDependencyOrder(TZDBSelectedConfigObjects& Selection) {
  const int32_t count = Selection.GetCount();
  std::vector<int32_t> order(static_cast<size_t>(count), 0);
  int32_t next = 0;
  auto object = [&](int32_t i) { return Selection.GetObject(i); };
  // Orders must all be 0 on entry. An object that arrives with a number is skipped without being
  // counted in next, so next would never reach count and the loop would not end.
  while (next < count) {
    bool numbered = false;
    for (int32_t a = 0; a < count; ++a) {
      if (object(a)->GetDependencyOrder() != 0) continue;
      // The blocker is the first object without a number that has this one among its dependents.
      // Numbers given earlier in the same pass count at once, so an object can be released by one
      // that stands before it.
      int32_t blocker = -1;
      for (int32_t b = 0; b < count && blocker < 0; ++b)
        if (b != a && object(b)->GetDependencyOrder() == 0 && object(b)->DependencyExists(object(a), true)) blocker = b;
      // An object is numbered when nothing blocks it, or when its blocker depends on it in turn.
      // Only the first blocker found is examined, so the order of the selection can affect the
      // result.
      if (blocker < 0 || object(a)->DependencyExists(object(blocker), true)) {
        object(a)->SetDependencyOrder(++next);
        numbered = true;
      }
    }
    // A pass that numbers nothing would repeat without change forever. The remaining objects are
    // then numbered by position, which ends the loop.
    if (!numbered)
      for (int32_t a = 0; a < count; ++a)
        if (object(a)->GetDependencyOrder() == 0) object(a)->SetDependencyOrder(++next);
  }
  for (int32_t a = 0; a < count; ++a) order[static_cast<size_t>(a)] = object(a)->GetDependencyOrder();
  return order;
}

TEST(SelectionOrder, MatchesThePlainRuleOnRandomGraphs) {
  // With a fixed seed the generator gives the same sequence on each run, so the round number in a
  // failure message leads back to the same graph.
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    TZDBConfig config;
    TTestHolder schema(&config);
    // The graphs have 2 to 26 items.
    const int32_t count = 2 + static_cast<int32_t>(random() % 25);
    // Distinct IDs in random order: equal IDs would leave the sort free to order them either way.
    std::vector<int32_t> ids(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = 100 + i;
    std::shuffle(ids.begin(), ids.end(), random);
    for (int32_t i = 0; i < count; ++i) AddItem(schema.Items, u"I" + IntToText(i))->SetID(ids[static_cast<size_t>(i)]);
    // This gives 0 to 2 * count - 1 attempts, so two items get at most three. Repeated pairs and
    // references in both directions can occur, which brings cycles into the comparison.
    const int32_t edges = static_cast<int32_t>(random() % (2 * count));
    for (int32_t e = 0; e < edges; ++e) {
      const auto from = static_cast<int32_t>(random() % count), to = static_cast<int32_t>(random() % count);
      // An item never refers to itself. Such a draw is dropped, so a graph may end up with fewer
      // references than edges says.
      if (from != to) schema.Items.Item(from)->Refer(schema.Items.Item(to));
    }
    TTestSnapshot fast(&config, schema.Items);
    fast.Build();
    // The container's numbers are copied out here because the plain rule writes its own numbers
    // onto the same items.
    std::vector<std::pair<TZDBConfigObject*, int32_t>> fastOrder;
    for (TZDBConfigObject* item : schema.Items.GetObjects()) fastOrder.emplace_back(item, item->GetDependencyOrder());

    TZDBSelectedConfigObjects plain(&config);
    for (TZDBConfigObject* item : schema.Items.GetObjects()) {
      // PlainDependencyOrder skips objects whose number is not 0, so the numbers left by the
      // snapshot have to go first.
      item->SetDependencyOrder(0);
      plain.Add(item);
    }
    // The plain rule scans by position, so the selection must be in ID order for ties to fall the
    // same way as in the snapshot.
    plain.SortByID();
    PlainDependencyOrder(plain);
    for (const auto& [item, order] : fastOrder) EXPECT_EQ(item->GetDependencyOrder(), order) << "round " << round;
  }
}

TEST(SelectionDuplicates, RemoveDuplicatesKeepsOneOfEachID) {
  TZDBConfig config;
  TTestItems items(&config);
  TZDBSelectedConfigObjects selection(&config);
  for (int32_t id : {5, 3, 5, 3, 5}) {
    // The names I0 to I4 all differ, so two objects can count as duplicates by their ID alone.
    TTestItem* item = AddItem(items, u"I" + IntToText(items.GetCount()));
    item->SetID(id);
    selection.Add(item);
  }
  // Sorting turns 5, 3, 5, 3, 5 into 3, 3, 5, 5, 5 and so puts equal IDs side by side. One 3 and
  // one 5 remain after the duplicates are removed.
  selection.SortByID();
  selection.RemoveDuplicates();
  ASSERT_EQ(selection.GetCount(), 2);
  EXPECT_EQ(selection.GetObject(0)->GetID(), 3);
  EXPECT_EQ(selection.GetObject(1)->GetID(), 5);
}

// Members are constructed in the order written and destroyed in reverse. Config must therefore
// stay first, and each holder must stand before the snapshot that is bound to its Items.
struct DifferenceFixture {
  TZDBConfig Config;
  TTestHolder Source{&Config};
  TTestHolder Target{&Config};
  TTestSnapshot SourceSnapshot{&Config, Source.Items};
  TTestSnapshot TargetSnapshot{&Config, Target.Items};
  TZDBConfigObjectsDifference Difference{&Config};

  // The snapshots are passed on without being built here, so a test adds its items to Source and
  // Target first and calls this afterwards.
  std::vector<std::u16string> AlterTexts() {
    Difference.Build(SourceSnapshot, TargetSnapshot, u';');
    std::vector<std::u16string> texts;
    for (TZDBConfigObject* object : Difference.GetObjects()) texts.push_back(object->GetAlterSQL());
    return texts;
  }
};

TEST(Difference, IdenticalSnapshotsGiveNothing) {
  DifferenceFixture f;
  for (TTestHolder* holder : {&f.Source, &f.Target}) {
    AddItem(holder->Items, u"A", 1);
    AddItem(holder->Items, u"B", 2);
  }
  EXPECT_TRUE(f.AlterTexts().empty());
}

TEST(Difference, CreatesAltersThenDropsInReverseSourceOrder) {
  DifferenceFixture f;
  AddItem(f.Source.Items, u"Keep", 1);
  AddItem(f.Source.Items, u"Change", 1);
  AddItem(f.Source.Items, u"Gone1");
  AddItem(f.Source.Items, u"Gone2");
  AddItem(f.Source.Items, u"HiddenGone")->SetHidden(true);
  AddItem(f.Target.Items, u"New", 5);
  // Names are matched without regard to case, so this is the source's Change with its value going
  // from 1 to 2. The ALTER text keeps the source's spelling.
  AddItem(f.Target.Items, u"change", 2);
  // Keep has moved from first to third place but has the same value, so it yields no statement.
  AddItem(f.Target.Items, u"Keep", 1);
  AddItem(f.Target.Items, u"HiddenNew")->SetHidden(true);
  // Drops run backwards through the source, Gone2 before Gone1, so that an object goes before the
  // ones it may refer to. The hidden items on both sides leave no trace.
  EXPECT_EQ(f.AlterTexts(), (std::vector<std::u16string>{u"CREATE ITEM New", u"ALTER ITEM Change",
                                                          u"DROP ITEM Gone2", u"DROP ITEM Gone1"}));
  // One object was made for the single CREATE, and its value of 5 below shows that it carries the
  // target's content.
  EXPECT_EQ(f.TargetSnapshot.Created, 1);
  ASSERT_EQ(f.Difference.GetNewObjects().GetCount(), 1);
  EXPECT_EQ(static_cast<TTestItem*>(f.Difference.GetNewObjects().GetObject(0))->Value, 5);
  // Clearing frees what the difference made and leaves the source objects alone.
  f.Difference.Clear();
  EXPECT_EQ(f.Difference.GetNewObjects().GetCount(), 0);
  EXPECT_EQ(f.Source.Items.GetCount(), 5);
  EXPECT_EQ(f.Source.Items.Item(2)->GetName(), u"Gone1");
}

TEST(SelectionTables, LayoutsAsData) {
  TZDBInfoTableDef objects;
  TZDBSelectedConfigObjects::BuildTable(csUnicode, objects);
  EXPECT_EQ(TZDBSelectedConfigObjects::GetTableName(), u"ConfigObjects");
  // The block size follows the character set: 128 for Unicode here, 64 for the ANSI table further
  // down.
  EXPECT_EQ(objects.BlobBlockSize, 128);
  EXPECT_EQ(objects.MaxRowBufferSize, 4096);
  EXPECT_EQ(objects.MaxIndexBufferSize, 8192);
  EXPECT_EQ(objects.MaxBlobBufferSize, 4096);
  const std::vector<TZDBInfoColumnDef> objectColumns = {
      {u"ParentName", 1, 0, 40, true}, {u"ParentType", 1, 0, 30, true}, {u"Name", 1, 0, 40, true},
      {u"Type", 1, 0, 30, true},       {u"CreateSQL", 3, 150, 0, true}, {u"PostCreateSQL", 3, 150, 0, true},
      {u"PreDropSQL", 3, 150, 0, true}, {u"DropSQL", 3, 150, 0, true}};
  EXPECT_EQ(objects.Columns, objectColumns);
  // The number in an index is a column position counted from one, so Name with 3 is the third
  // column above.
  const std::vector<TZDBInfoIndexDef> objectIndexes = {
      {u"ParentName", 1}, {u"ParentType", 2}, {u"Name", 3}, {u"Type", 4}};
  EXPECT_EQ(objects.Indexes, objectIndexes);

  TZDBInfoTableDef difference;
  TZDBConfigObjectsDifference::BuildTable(csAnsi, difference);
  EXPECT_EQ(TZDBConfigObjectsDifference::GetTableName(), u"ConfigDifference");
  EXPECT_EQ(difference.BlobBlockSize, 64);
  // The test stops here on a wrong count, because the next check reads the fifth column.
  ASSERT_EQ(difference.Columns.size(), 5u);
  EXPECT_EQ(difference.Columns[4].Name, u"AlterSQL");
  EXPECT_EQ(difference.Indexes.size(), 4u);

  TZDBInfoTableDef dependencies;
  TZDBDependencies::BuildTable(csUnicode, dependencies);
  EXPECT_EQ(TZDBDependencies::GetTableName(), u"Dependencies");
  std::vector<std::pair<std::u16string, int32_t>> shape;
  for (const auto& column : dependencies.Columns) shape.emplace_back(column.Name, column.Length);
  EXPECT_EQ(shape, (std::vector<std::pair<std::u16string, int32_t>>{
                       {u"ParentName", 40}, {u"ParentType", 15}, {u"Name", 40}, {u"Type", 15},
                       {u"DependentParentName", 40}, {u"DependentParentType", 15}, {u"DependentName", 40},
                       {u"DependentType", 40}}));
  EXPECT_EQ(dependencies.Indexes.size(), 8u);
  // Position 8 is DependentType, the last of the eight columns listed above.
  EXPECT_EQ(dependencies.Indexes[7].ColumnPosition, 8);
}

}  // namespace
}  // namespace zdbtest
