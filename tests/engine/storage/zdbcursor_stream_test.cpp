// Cursor streams over a real table: the exact bytes of a saved stream, a round trip into a table,
// columns matched by name, and streams that are cut, foreign or name unknown columns, which are
// refused with the table left as it was.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "engine/foundation/zdbcommon_digest.h"
#include "engine/storage/zdbcursor_stream.h"
#include "engine/storage/zdbindexed_local_cursor.h"
#include "table_manager_test_util.h"

namespace zdb::tablemanagertest {
namespace {

String NameOf(int32_t ID) { return FromUtf8("N" + std::to_string(1000 + ID).substr(1)); }

class CursorStreamTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    world_ = std::make_unique<TTableWorld>(*engine_, "A");
    world_->Session().SetCurrentUser(world_->Session().GetConfig().GetSystemUser());
    world_->Manager().Open(false);
  }
  void TearDown() override {
    world_.reset();
    StorageTest::TearDown();
  }
  std::unique_ptr<TZDBCursor> Open() {
    std::unique_ptr<TZDBCursor> cursor = world_->Manager().CreateCursor(u"C", false, false, false);
    world_->Manager().Open(false);
    return cursor;
  }
  static std::vector<uint8_t> Bytes(TZDBMemoryStream& Stream) {
    return std::vector<uint8_t>(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
  }
  // A stream written with the writer itself: the given column names, then rows of (ID, Name) values
  // in the order of the names.
  std::unique_ptr<TZDBMemoryStream> Written(const std::vector<String>& Names, const std::vector<int32_t>& IDs) {
    auto stream = std::make_unique<TZDBMemoryStream>(CharacterSetUnicode);
    TZDBCursorStreamWriter writer(*stream, CharacterSetUnicode, false);
    writer.WriteHeader(world_->Session().GetSettings());
    writer.WriteColumns(Names);
    TZDBContainedValue id(CharacterSetUnicode);
    id.SetDataType(DataTypeInteger);
    TZDBContainedValue name(CharacterSetUnicode);
    name.SetDataType(DataTypeCharacter);
    name.SetSubType(SubTypeVarying);
    name.SetLength(20);
    for (int32_t i : IDs) {
      id.SetAsInteger(i);
      name.SetAsString(NameOf(i));
      for (const String& column : Names) (column == u"ID" ? id : name).Save(writer.GetBuffer());
    }
    if (!IDs.empty()) writer.WriteChunk();
    return stream;
  }
  std::map<int32_t, std::string> Rows() { return world_->Rows(); }

  std::unique_ptr<TTableWorld> world_;
};

TEST_F(CursorStreamTest, AnEmptyCursorSavesTheHeaderAndColumnChunksByteForByte) {
  auto cursor = Open();
  TZDBMemoryStream stream(CharacterSetUnicode);
  cursor->SaveToStream(stream, true);
  TZDBMemoryStream expected(CharacterSetUnicode);
  expected.WriteInteger(4 + 24 + 4 + 4 + (4 + 2 * 2) + (4 + 4 * 2));
  expected.WriteInteger(24);
  world_->Session().GetSettings().GetSignatureDigest().Save(expected);
  expected.WriteLargeInt(22400);
  expected.WriteInteger(4 + (4 + 2 * 2) + (4 + 4 * 2));
  expected.WriteInteger(2);
  expected.WriteString(u"ID");
  expected.WriteString(u"Name");
  EXPECT_EQ(Bytes(stream), Bytes(expected));
  // The same without the size, at the destination's position.
  TZDBMemoryStream plain(CharacterSetUnicode);
  plain.WriteInteger(7);
  cursor->SaveToStream(plain, false);
  std::vector<uint8_t> tail = Bytes(expected);
  tail.erase(tail.begin(), tail.begin() + 4);
  const std::vector<uint8_t> got = Bytes(plain);
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 4, got.end()), tail);
}

TEST_F(CursorStreamTest, RowsTravelInChunksAndLoadBackThroughACursor) {
  // Enough rows for several 64 KB chunks.
  const int32_t count = 5000;
  for (int32_t i = 1; i <= count; ++i) world_->Insert(i, NameOf(i));
  auto cursor = Open();
  TZDBMemoryStream stream(CharacterSetUnicode);
  cursor->SaveToStream(stream, true);
  EXPECT_TRUE(cursor->GetEoF());
  stream.SetPosition(0);
  const int32_t total = stream.ReadInteger();
  EXPECT_EQ(total, stream.GetSize() - 4);
  // Walk the chunks: every row chunk but the last passes 64 KB by less than one row.
  int32_t chunks = 0;
  while (stream.GetAvailable() > 0) {
    const int32_t length = stream.ReadInteger();
    if (chunks >= 2 && stream.GetAvailable() > length) {
      EXPECT_GT(length, ZDB_CURSOR_STREAM_CHUNK_SIZE);
      EXPECT_LT(length, ZDB_CURSOR_STREAM_CHUNK_SIZE + 64);
    }
    stream.SetPosition(stream.GetPosition() + length);
    ++chunks;
  }
  EXPECT_GT(chunks, 3);
  // Loaded into a table without those rows (the rows deleted first), every row comes back.
  std::map<int32_t, std::string> before = Rows();
  cursor->Empty(true);
  EXPECT_TRUE(Rows().empty());
  auto target = Open();
  stream.SetPosition(4);
  target->LoadFromStream(stream, total);
  EXPECT_EQ(Rows(), before);
  EXPECT_EQ(target->GetRowCount(), count);
}

TEST_F(CursorStreamTest, ColumnsAreMatchedByNameInAnyOrder) {
  auto cursor = Open();
  auto stream = Written({u"name", u"ID"}, {3, 1});
  stream->SetPosition(0);
  cursor->LoadFromStream(*stream, 0);
  EXPECT_EQ(Rows(), (std::map<int32_t, std::string>{{1, "N001"}, {3, "N003"}}));
}

// Whatever is wrong with a stream, the load raises and the table keeps exactly its rows.
TEST_F(CursorStreamTest, CutForeignAndUnknownStreamsAreRefusedAndTheLoadRollsBack) {
  for (int32_t i = 1; i <= 5; ++i) world_->Insert(i, NameOf(i));
  const std::map<int32_t, std::string> before = Rows();
  auto good = Written({u"ID", u"Name"}, {10, 11, 12});
  const std::vector<uint8_t> bytes = Bytes(*good);
  struct TCase {
    std::string What;
    std::vector<uint8_t> Stream;
    int32_t Code;
    std::string Message;
  };
  const std::string truncated = "An error occurred in the cursor stream (The stream data is truncated or invalid)";
  const std::string signature = "An error occurred in the cursor stream (The stream signature is invalid)";
  std::vector<TCase> cases;
  for (size_t cut : {size_t{0}}) cases.push_back({"nothing", {bytes.begin(), bytes.begin() + cut}, 1003, signature});
  for (size_t cut : {size_t{3}, size_t{20}, size_t{30}, size_t{40}, bytes.size() - 1, bytes.size() - 5}) {
    cases.push_back({"cut at " + std::to_string(cut), {bytes.begin(), bytes.begin() + static_cast<long>(cut)}, 1003,
                     truncated});
  }
  std::vector<uint8_t> foreign = bytes;
  foreign[5] ^= 0xFF;
  cases.push_back({"foreign signature", foreign, 1003, signature});
  std::vector<uint8_t> noColumns = bytes;
  std::memset(&noColumns[4 + 24 + 4], 0, 4);
  cases.push_back({"no columns", noColumns, 1003,
                   "An error occurred in the cursor stream (The stream column count is invalid)"});
  auto unknown = Written({u"ID", u"Nope"}, {10});
  cases.push_back({"unknown column", Bytes(*unknown), 401, ""});
  // The 101st row is cut after its first value: the 100 before it go with the rolled-back batch.
  std::vector<int32_t> many;
  for (int32_t i = 100; i < 200; ++i) many.push_back(i);
  std::vector<uint8_t> late = Bytes(*Written({u"ID", u"Name"}, many));
  const std::vector<uint8_t> partialRow = {0, 7, 0, 0, 0};  // not NULL, 7; the Name is missing
  late.insert(late.end(), partialRow.begin(), partialRow.end());
  int32_t rowChunk = 0;
  // The row chunk's length follows the header chunk and the columns chunk (count, "ID", "Name").
  const size_t rowChunkAt = (4 + 24) + (4 + 4 + (4 + 4) + (4 + 8));
  std::memcpy(&rowChunk, &late[rowChunkAt], 4);
  rowChunk += static_cast<int32_t>(partialRow.size());
  std::memcpy(&late[rowChunkAt], &rowChunk, 4);
  cases.push_back({"cut row after 100", late, 1003, truncated});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto cursor = Open();
    TZDBMemoryStream stream(CharacterSetUnicode);
    if (!c.Stream.empty()) stream.Write(c.Stream.data(), static_cast<int32_t>(c.Stream.size()));
    stream.SetPosition(0);
    const EZDBException e = EngineError([&] { cursor->LoadFromStream(stream, 0); });
    EXPECT_EQ(e.GetErrorCode(), c.Code);
    if (!c.Message.empty()) {
      EXPECT_EQ(ToUtf8(e.GetErrorMsg()), c.Message);
    }
    EXPECT_EQ(Rows(), before);
  }
}


// A BLOB column travels with its contents: empty, NULL, small and larger than a chunk, each back
// whole after the rows were deleted and loaded again.
TEST_F(CursorStreamTest, BlobValuesTravelWithTheirContents) {
  TTableShape shape;
  shape.Blob = true;
  shape.TableName = u"Docs";
  TTableWorld docs(*engine_, "D", nullptr, shape);
  docs.Session().SetCurrentUser(docs.Session().GetConfig().GetSystemUser());
  docs.Manager().Open(false);
  auto open = [&] {
    std::unique_ptr<TZDBCursor> cursor = docs.Manager().CreateCursor(u"C", false, false, false);
    docs.Manager().Open(false);
    return cursor;
  };
  std::string large;
  for (int32_t i = 0; large.size() < 3 * ZDB_CURSOR_STREAM_CHUNK_SIZE / 2; ++i) large += "line " + std::to_string(i) + "\n";
  const std::map<int32_t, std::optional<std::string>> notes = {
      {1, std::string("short")}, {2, std::nullopt}, {3, std::string()}, {4, large}, {5, std::string("after")}};
  auto contents = [&](TZDBCursor& Cursor) {
    std::map<int32_t, std::optional<std::string>> seen;
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*row, false);
      TZDBValue& note = *row->GetValues().GetItem(3);
      std::optional<std::string> text;
      if (!note.GetNull()) {
        const TZDBBytes bytes = note.GetAsBytes();
        text = std::string(bytes.begin(), bytes.end());
      }
      seen[row->GetValues().GetItem(1)->GetAsInteger()] = text;
    }
    return seen;
  };
  {
    auto cursor = open();
    for (const auto& [id, text] : notes) {
      std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
      cursor->InitializeRow(*row);
      row->GetValues().GetItem(1)->SetAsInteger(id);
      row->GetValues().GetItem(2)->SetAsString(NameOf(id));
      if (text) {
        row->GetValues().GetItem(3)->SetAsBytes(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
      } else {
        row->GetValues().GetItem(3)->SetNull(true);
      }
      ASSERT_TRUE(cursor->Insert(*row));
    }
    ASSERT_EQ(contents(*cursor), notes);
  }
  auto cursor = open();
  TZDBMemoryStream stream(CharacterSetUnicode);
  cursor->SaveToStream(stream, true);
  cursor->Empty(true);
  EXPECT_EQ(cursor->GetRowCount(), 0);
  auto target = open();
  stream.SetPosition(4);
  target->LoadFromStream(stream, stream.GetSize() - 4);
  EXPECT_EQ(contents(*target), notes);
}

}  // namespace
}  // namespace zdb::tablemanagertest
