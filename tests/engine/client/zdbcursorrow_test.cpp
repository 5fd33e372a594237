/*
 * Pins the byte layout in which cursor rows, bookmarks and column selections travel, and checks
 * that damaged bytes are refused. A row is saved as a fixed part of GetRowsetRowSize bytes; the
 * second Save argument adds one modified flag per column and the third a section with the content
 * of changed BLOBs. Load must be given the same two arguments, and the stream has to be set back
 * to its start first. The key tests show that keys and bookmarks follow the cursor's active index,
 * and that within a row they refer to its own values.
 */
#include "engine/client/zdbcursorrow.h"

#include <gtest/gtest.h>

#include "tests/engine/client/cursor_test_objects.h"
#include "tests/engine/client/row_test_objects.h"

namespace zdb {
namespace {

using rowtest::Raised;
using rowtest::StreamBytes;
using rowtest::TMemoryCursor;
using Bytes = std::vector<uint8_t>;

void Append(Bytes& To, std::initializer_list<int32_t> Integers) {
  for (int32_t v : Integers) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    To.insert(To.end(), b, b + 4);
  }
}

TEST(CursorRow, PlainStreamIsRowsetRowSizeBytesAndLoadsBackEqual) {
  TMemoryCursor cursor;
  cursor.AddColumn(u"__RowID", DataTypeInteger);
  cursor.AddColumn(u"A", DataTypeSmallInt);
  auto row = cursor.CreateRow(true);
  row->SetNumber(5);
  row->SetStatus(2);
  row->SetVersion(3);
  row->SetUpdateCounter(4);
  row->SetInternalCounter(-1);
  row->GetValues().GetItem(0)->SetAsInteger(5);
  row->GetValues().GetItem(1)->SetAsSmallInt(258);

  TZDBMemoryStream stream(CharacterSetUnicode);
  row->Save(stream);
  // The 25 bytes are 17 for the row header (number 4, status 1, version, update counter and
  // internal counter 4 each), 5 for the integer and 3 for the small integer, both with a leading
  // byte. 258 is 0x0102 and so appears as 2, 1.
  ASSERT_EQ(stream.GetSize(), cursor.GetColumns().GetRowsetRowSize());
  EXPECT_EQ(StreamBytes(stream), (Bytes{5, 0, 0, 0, 2, 3, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,  //
                                        1, 5, 0, 0, 0, 1, 2, 1}));
  auto copy = cursor.CreateRow(true);
  stream.SetPosition(0);
  copy->Load(stream);
  EXPECT_TRUE(copy->Compare(*row));
  EXPECT_EQ(copy->GetInternalCounter(), -1);
  copy->SetUpdateCounter(9);
  EXPECT_FALSE(copy->Compare(*row));

  auto assigned = cursor.CreateRow(true);
  assigned->Assign(*row);
  EXPECT_TRUE(assigned->Compare(*row));
}

TEST(CursorRow, StreamWithBlobSectionByteForByte) {
  TMemoryCursor cursor;
  cursor.AddColumn(u"__RowID", DataTypeInteger);
  cursor.AddColumn(u"B", DataTypeLargeObject);
  auto row = cursor.CreateRow(true);
  row->SetNumber(5);
  row->SetVersion(2);
  row->SetUpdateCounter(3);
  row->GetValues().GetItem(0)->SetAsInteger(5);
  row->GetValues().GetRowValue(0)->SetModified(false);
  row->GetValues().GetItem(1)->SetAsBytes(Bytes{0x68, 0x69});
  TZDBMemoryStream stream(CharacterSetUnicode);
  row->Save(stream, false, true);
  // After the 31 fixed bytes, whose BLOB column holds the size 2 but no content, the section has
  // the count 1, the column position 1, the size 2 and the bytes 0x68 0x69.
  EXPECT_EQ(StreamBytes(stream), (Bytes{5, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,  //
                                        1, 5, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0,            //
                                        1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x68, 0x69}));
}

struct TBlobTable {
  TMemoryCursor Cursor;
  TZDBColumn* First;
  TZDBColumn* Second;
  TBlobTable() {
    Cursor.AddColumn(u"__RowID", DataTypeInteger);
    First = Cursor.AddColumn(u"B1", DataTypeLargeObject);
    Second = Cursor.AddColumn(u"B2", DataTypeLargeObject, SubTypeClob);
  }
};

TEST(CursorRow, BlobSectionCarriesOnlyModifiedBlobs) {
  TBlobTable t;
  auto row = t.Cursor.CreateRow(true);
  row->GetValues().GetItem(0)->SetAsInteger(1);
  // Reset clears the modified flags, so neither BLOB counts as changed and the section shrinks to
  // a count of 0. That count is still written, so a reader that expects the section finds one.
  row->GetValues().Reset();

  TZDBMemoryStream none(CharacterSetUnicode);
  row->Save(none, false, true);
  const int32_t plain = t.Cursor.GetColumns().GetRowsetRowSize();
  EXPECT_EQ(Bytes(none.GetMemory() + plain, none.GetMemory() + none.GetSize()), (Bytes{0, 0, 0, 0}));

  row->GetValues().GetItem(2)->SetAsString(u"hi");
  TZDBMemoryStream one(CharacterSetUnicode);
  row->Save(one, false, true);
  Bytes expected;
  // One entry, column position 2, size 4: the size is in bytes, and "hi" takes two bytes per
  // character.
  Append(expected, {1, 2, 4});
  expected.insert(expected.end(), {'h', 0, 'i', 0});
  EXPECT_EQ(Bytes(one.GetMemory() + plain, one.GetMemory() + one.GetSize()), expected);

  // Loading replaces stored content and leaves it loaded: no read of the old blocks follows.
  auto target = t.Cursor.CreateRow(true);
  target->GetValues().GetItem(2)->SetAsString(u"old");
  // Writes "old" out so that the row has stored content to replace; a read count of 0 afterwards
  // shows that Load did not fetch it.
  target->GetValues().SaveBlobStreams(1);
  one.SetPosition(0);
  target->Load(one, false, true);
  EXPECT_EQ(target->GetValues().GetItem(2)->GetAsString(), u"hi");
  EXPECT_EQ(t.Cursor.BlobReads, 0);
  EXPECT_EQ(one.GetPosition(), one.GetSize());
}

TEST(CursorRow, InsertedRowsCarryFlagsAndBlobs) {
  TBlobTable t;
  auto row = t.Cursor.CreateRow(true);
  row->GetValues().GetItem(1)->SetAsBytes(Bytes{1, 2, 3});
  TZDBMemoryStream stream(CharacterSetUnicode);
  row->Save(stream, true, true);
  // On top of the fixed size come 3 modified flags, a 4-byte count, 8 bytes for the position and
  // size of B1 and its 3 content bytes. B2 was not changed and has no entry.
  EXPECT_EQ(stream.GetSize(), t.Cursor.GetColumns().GetRowsetRowSize() + 3 + 4 + 8 + 3);
  auto copy = t.Cursor.CreateRow(true);
  stream.SetPosition(0);
  copy->Load(stream, true, true);
  EXPECT_TRUE(copy->GetValues().GetRowValue(1)->GetModified());
  EXPECT_FALSE(copy->GetValues().GetRowValue(2)->GetModified());
  EXPECT_EQ(copy->GetValues().GetItem(1)->GetAsBytes(), (TZDBBytes{1, 2, 3}));
  TZDBMemoryStream again(CharacterSetUnicode);
  copy->Save(again, true, true);
  EXPECT_EQ(StreamBytes(again), StreamBytes(stream));
}

// The BLOB section of a row whose computed CLOB changed carries its computed content; the receiving
// row must pass over it rather than store it.
TEST(CursorRow, BlobEntriesOfComputedColumnsArePassedOver) {
  TMemoryCursor cursor;
  cursor.AddColumn(u"__RowID", DataTypeInteger);
  TZDBColumn* text = cursor.AddColumn(u"T", DataTypeCharacter, SubTypeVarying, 5);
  TZDBColumn* doubled = cursor.AddColumn(u"D", DataTypeLargeObject, SubTypeClob);
  doubled->SetComputed(true);
  // Registering D with T makes a change of T mark D as changed, which is why D's content is
  // written below. The selections are refreshed once the column has been made computed.
  text->GetReferencingColumns().Add(doubled);
  cursor.GetColumns().UpdateColumnSelections();
  cursor.Evaluate = [](TZDBRowValues& values, TZDBValue& result) {
    const String t = values.GetItem(1)->GetAsString();
    result.SetAsString(t + t);
  };
  auto row = cursor.CreateRow(true);
  row->GetValues().GetItem(1)->SetAsString(u"ab");
  TZDBMemoryStream stream(CharacterSetUnicode);
  row->Save(stream, true, true);
  const int32_t plain = cursor.GetColumns().GetRowsetRowSize() + 3;
  Bytes expected;
  Append(expected, {1, 2, 8});
  expected.insert(expected.end(), {'a', 0, 'b', 0, 'a', 0, 'b', 0});
  EXPECT_EQ(Bytes(stream.GetMemory() + plain, stream.GetMemory() + stream.GetSize()), expected);

  // The evaluation changes before loading so that content taken from the stream ("abab") can be
  // told from content worked out by the receiving row.
  cursor.Evaluate = [](TZDBRowValues&, TZDBValue& result) { result.SetAsString(u"computed here"); };
  auto target = cursor.CreateRow(true);
  stream.SetPosition(0);
  target->Load(stream, true, true);
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  EXPECT_EQ(target->GetValues().GetItem(2)->GetAsString(), u"computed here");

  // A row made without computed values has no slot for the column: it stays NULL and empty.
  auto bare = cursor.CreateRow(false);
  stream.SetPosition(0);
  bare->Load(stream, true, true);
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  EXPECT_TRUE(bare->GetValues().GetItem(2)->GetNull());
  EXPECT_EQ(bare->GetValues().GetItem(2)->GetSize(), 0) << "no content taken in";
}

TEST(CursorRow, DamagedStreamsAreRefusedAndLeaveTheRowAsItWas) {
  TBlobTable t;
  auto source = t.Cursor.CreateRow(true);
  source->SetNumber(7);
  source->GetValues().GetItem(0)->SetAsInteger(7);
  source->GetValues().GetItem(1)->SetAsBytes(Bytes{9, 9});
  source->GetValues().GetItem(2)->SetAsString(u"x");
  TZDBMemoryStream good(CharacterSetUnicode);
  source->Save(good, true, true);

  auto target = t.Cursor.CreateRow(true);
  target->SetNumber(1);
  target->GetValues().GetItem(0)->SetAsInteger(1);
  auto before = t.Cursor.CreateRow(true);
  before->Assign(*target);
  // True when the load raises 1003, the row still equals its copy and B1 is still NULL. One target
  // serves each attempt, so a change left by one would fail the next as well.
  auto refused = [&](const Bytes& Data) {
    TZDBMemoryStream stream(CharacterSetUnicode);
    stream.Write(Data.data(), static_cast<int32_t>(Data.size()));
    stream.SetPosition(0);
    const int32_t code = Raised([&] { target->Load(stream, true, true); }).first;
    return code == 1003 && target->Compare(*before) && target->GetValues().GetItem(1)->GetNull();
  };
  const Bytes whole = StreamBytes(good);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_TRUE(refused(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut)))) << "cut at " << cut;
  }

  // The section starts behind the fixed part and 3 flags. Its count is at offset 0, and the first
  // entry's position and size are at 4 and 8.
  const size_t section = static_cast<size_t>(t.Cursor.GetColumns().GetRowsetRowSize()) + 3;
  struct Case {
    const char* What;
    size_t Offset;
    int32_t Value;
  };
  // The valid count is 2, one for each BLOB column, so 3 is too many. Position 0 is the row
  // identifier and 3 lies past the last column. Behind the first size field 12 bytes remain, so
  // 100 cannot be met.
  const Case cases[] = {
      {"negative count", section, -1},
      {"more entries than BLOB columns", section, 3},
      {"position of a column that is no BLOB", section + 4, 0},
      {"position past the columns", section + 4, 3},
      {"negative size", section + 8, -2},
      {"size beyond the bytes present", section + 8, 100},
  };
  for (const Case& c : cases) {
    Bytes data = whole;
    std::memcpy(data.data() + c.Offset, &c.Value, 4);
    EXPECT_TRUE(refused(data)) << c.What;
  }
  good.SetPosition(0);
  target->Load(good, true, true);
  EXPECT_EQ(target->GetNumber(), 7);
}

TEST(CursorKeyValues, FollowTheActiveIndexAndItsRowIdentifierRule) {
  TMemoryCursor cursor;
  TZDBColumn* id = cursor.AddColumn(u"__RowID", DataTypeInteger);
  TZDBColumn* name = cursor.AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 8);
  TZDBColumn* age = cursor.AddColumn(u"Age", DataTypeInteger);
  cursor.AddIndex(u"PK", itPrimaryKey, {id});
  TZDBIndex* byName = cursor.AddIndex(u"ByName", itPlain, {name, age}, CollationIgnoreCase | 1033);
  byName->GetColumns().GetIndexColumn(1)->SetDescending(true);
  auto row = cursor.CreateRow(true);
  row->GetValues().GetItem(0)->SetAsInteger(42);
  row->GetValues().GetItem(1)->SetAsString(u"Ann");
  row->GetValues().GetItem(2)->SetAsInteger(30);

  cursor.SetActiveIndex(0);
  // The second argument limits how many columns join the key: -1 takes the whole index, 1 takes
  // Name alone, and 5 is cut to the two the index has.
  cursor.PopulateKey(*row, -1);
  EXPECT_EQ(row->GetKeyValues().GetCount(), 1);
  EXPECT_EQ(row->GetKeyValues().GetRowID(), 0) << "a primary key carries no row identifier";
  EXPECT_FALSE(cursor.GetBookmarkRowID());

  cursor.SetActiveIndex(1);
  EXPECT_TRUE(cursor.GetBookmarkRowID());
  cursor.PopulateKey(*row, 1);
  ASSERT_EQ(row->GetKeyValues().GetCount(), 1);
  EXPECT_EQ(row->GetKeyValues().GetItem(0), row->GetValues().GetItem(1)) << "a reference, not a copy";
  cursor.PopulateKey(*row, 5);
  EXPECT_EQ(row->GetKeyValues().GetCount(), 2);
  // An index that is not the primary key may hold equal keys, so the key also carries the row
  // identifier, taken from column 0 of the row.
  EXPECT_EQ(row->GetKeyValues().GetRowID(), 42);
  EXPECT_EQ(row->GetKeyValues().GetColumnCollation(0), CollationIgnoreCase | 1033);
  EXPECT_FALSE(row->GetKeyValues().GetColumnDescending(0));
  EXPECT_TRUE(row->GetKeyValues().GetColumnDescending(1));

  row->ResetBookmarkValues();
  EXPECT_EQ(row->GetBookmarkValues().GetCount(), 2);
  EXPECT_EQ(row->GetBookmarkValues().GetItem(1), row->GetValues().GetItem(2));

  // Unlike the row's own bookmark, this one holds its own values, created with the types of the
  // active index's columns, so the index must be set before. Assign then brings over the values
  // and the row identifier.
  TZDBContainedBookmarkValues bookmark(&cursor);
  ASSERT_EQ(bookmark.GetCount(), 2);
  EXPECT_EQ(bookmark.GetItem(0)->GetDataType(), DataTypeCharacter);
  EXPECT_EQ(bookmark.GetItem(1)->GetDataType(), DataTypeInteger);
  bookmark.Assign(row->GetBookmarkValues());
  EXPECT_EQ(bookmark.GetItem(0)->GetAsString(), u"Ann");
  EXPECT_EQ(bookmark.GetRowID(), 42);
}

// A cursor without an active index still has a bookmark to send: an empty key, row 0.
TEST(CursorKeyValues, ContainedBookmarkWithoutActiveIndexIsAnEmptyKey) {
  TMemoryCursor cursor;
  cursor.AddColumn(u"__RowID", DataTypeInteger);
  TZDBContainedBookmarkValues bookmark(&cursor);
  EXPECT_EQ(bookmark.GetCount(), 0);
  TZDBMemoryStream stream(CharacterSetUnicode);
  bookmark.Save(stream);
  EXPECT_EQ(StreamBytes(stream), Bytes(8, 0));
  stream.SetPosition(0);
  TZDBContainedBookmarkValues loaded(&cursor);
  // Set to 3 so that the 0 read from the stream is seen to replace it.
  loaded.SetRowID(3);
  loaded.Load(stream);
  EXPECT_EQ(loaded.GetRowID(), 0);
}

TEST(CursorColumns, MappedSelectionsTravelAsPositions) {
  TMemoryCursor cursor;
  cursor.AddColumn(u"__RowID", DataTypeInteger)->SetHidden(true);
  cursor.AddColumn(u"A", DataTypeInteger);
  cursor.AddColumn(u"B", DataTypeInteger);
  cursor.AddColumn(u"C", DataTypeInteger);
  cursor.MapDefaultTableColumns();
  ASSERT_EQ(cursor.GetCursorColumns().GetCount(), 3);

  TZDBMappedCursorColumns mapped(&cursor);
  mapped.Add(cursor.GetCursorColumns().GetCursorColumn(2));
  mapped.Add(cursor.GetCursorColumns().GetCursorColumn(0));
  TZDBMemoryStream stream(CharacterSetUnicode);
  mapped.Save(stream, false);
  Bytes expected;
  // The hidden column is not counted, so A, B and C are 0, 1 and 2. The stream holds the count 2
  // and then the positions of C and A, in the order they were added.
  Append(expected, {2, 2, 0});
  EXPECT_EQ(StreamBytes(stream), expected);
  TZDBMappedCursorColumns loaded(&cursor);
  stream.SetPosition(0);
  loaded.Load(stream);
  ASSERT_EQ(loaded.GetCount(), 2);
  EXPECT_EQ(loaded.GetCursorColumn(0)->GetName(), u"C");
  EXPECT_EQ(loaded.GetCursorColumn(1)->GetName(), u"A");
  EXPECT_EQ(cursor.GetCursorColumns().GetCount(), 3) << "the cursor's columns stay where they are";

  // A count the bytes cannot back, or a position outside the columns, is refused.
  for (const Bytes& damaged : {Bytes{5, 0, 0, 0, 0, 0, 0, 0}, Bytes{1, 0, 0, 0, 3, 0, 0, 0},
                               Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Bytes{1, 0}}) {
    // In turn: a count of 5 with bytes for one entry, position 3 where 2 is the highest, a count
    // of -1, and too few bytes for the count. The earlier selection of two must outlive each
    // refusal.
    TZDBMemoryStream bad(CharacterSetUnicode);
    bad.Write(damaged.data(), static_cast<int32_t>(damaged.size()));
    bad.SetPosition(0);
    EXPECT_EQ(Raised([&] { loaded.Load(bad); }).first, 1003);
    EXPECT_EQ(loaded.GetCount(), 2);
  }

  // The source columns of a selection keep their own row layout.
  TZDBMappedColumns sources;
  const int32_t offsetOfC = cursor.GetColumns().GetColumn(3)->GetRowOffset();
  // In the selection C comes first, so working the layout out anew would change its offset in the
  // shared column object and break the reading of the cursor's rows.
  sources.Assign(loaded, false);
  ASSERT_EQ(sources.GetCount(), 2);
  EXPECT_EQ(sources.GetColumn(0), cursor.GetColumns().GetColumn(3));
  EXPECT_EQ(cursor.GetColumns().GetColumn(3)->GetRowOffset(), offsetOfC);
}

TEST(CursorColumns, SourceColumnThatIsGoneRaisesNotFound) {
  TMemoryCursor cursor;
  cursor.AddColumn(u"__RowID", DataTypeInteger);
  TZDBColumn* a = cursor.AddColumn(u"A", DataTypeInteger);
  TZDBCursorColumn* shown = cursor.GetCursorColumns().AddCursorColumn(u"A", a);
  EXPECT_EQ(shown->GetSourceColumn(), a);
  // The cursor column still refers to the old ID, which no column carries after this change.
  // ClearDependencies below drops the source found earlier, so that GetSourceColumn has to look
  // again.
  a->SetID(99);
  shown->ClearDependencies();
  const auto [code, message] = Raised([&] { shown->GetSourceColumn(); });
  EXPECT_EQ(code, 401);
  EXPECT_NE(message.find("does not exist"), std::string::npos) << message;
}

}  // namespace
}  // namespace zdb
