// Feeds arbitrary bytes to a remote cursor as a server's reply: a cursor state and row block (first
// byte even), or a cursor description (odd). A reply is either taken whole or refused with an engine
// error, and a refused one leaves the cursor's block as it was. A block that was taken is made of
// whole entries, and walking through it needs no request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/client/zdbengine.h"
#include "engine/client/zdbremote_cursor.h"
#include "engine/client/zdbremote_database.h"
#include "engine/client/zdbremote_session.h"
#include "engine/client/zdbremote_statement.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"

namespace {

using namespace zdb;

// A session whose connection objects exist (the parser the cursor's columns compile with among them)
// but that never connects.
class FuzzSession : public TZDBRemoteSessionManager {
 public:
  using TZDBRemoteSessionManager::TZDBRemoteSessionManager;
  void Prepare() { Initialize(); }
};

struct World {
  World() : Session(new FuzzSession(Engine, false)), Database(*Session, 1) {
    Session->Prepare();
    Cursor = std::make_unique<TZDBRemoteCursor>(Database, 9, u"T", false, false);
    TZDBColumns& columns = Cursor->GetColumns();
    TZDBColumn* id = columns.AddColumn(u"__RowID", DataTypeInteger);
    id->SetID(1);
    columns.AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 6)->SetID(2);
    columns.UpdateColumnSelections();
    auto index = std::make_unique<TZDBIndex>(nullptr, nullptr);
    index->SetName(u"PK");
    index->SetIndexType(itPrimaryKey);
    index->AddColumn(id, false, -1);
    Cursor->GetIndexes().AddOwned(std::move(index));
  }
  TZDBEngineManager Engine;
  FuzzSession* Session;  // freed by the engine
  TZDBRemoteDatabaseManager Database;
  std::unique_ptr<TZDBRemoteCursor> Cursor;
};

World* gWorld = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  gWorld = new World();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const bool description = (data[0] & 1) != 0;
  TZDBMemoryStream reply(TZDBMemoryStream::CharacterSetUnicode);
  if (size > 1) reply.Write(data + 1, static_cast<int32_t>(size - 1));
  reply.SetPosition(0);
  TZDBRemoteReader in(*gWorld->Session, reply);

  if (description) {
    try {
      TZDBRemoteCursor* cursor = ReadRemoteCursor(gWorld->Database, in);
      delete cursor;
    } catch (const EZDBException&) {
      // Refused cleanly.
    } catch (const EZDBRuntimeError&) {
    }
    return 0;
  }

  TZDBRemoteCursor& cursor = *gWorld->Cursor;
  TZDBMemoryStream& block = cursor.GetCachedRowsStream();
  const std::vector<uint8_t> before(block.GetMemory(), block.GetMemory() + block.GetSize());
  const int64_t positionBefore = block.GetPosition();
  try {
    cursor.ReadStateAndBlock(in);
  } catch (const EZDBException& e) {
    // A state that names a missing index is refused before anything changes; a damaged block too.
    if (e.GetErrorCode() != ZDB_ERROR_CONNECTION_LOST && e.GetErrorCode() != ZDB_ERROR_CURSOR_STREAM) std::abort();
    if (e.GetErrorCode() == ZDB_ERROR_CONNECTION_LOST) {
      const std::vector<uint8_t> after(block.GetMemory(), block.GetMemory() + block.GetSize());
      if (after != before || block.GetPosition() != positionBefore) std::abort();
    }
    return 0;
  }
  const int32_t entry = cursor.GetColumns().GetRowsetRowSize() + 4;
  if (block.GetSize() % entry != 0) std::abort();
  if (block.GetSize() > 0 && (block.GetPosition() < 4 || block.GetPosition() > block.GetSize() - entry + 4)) std::abort();
  // Walking within the block: every entry is reachable without a request.
  std::unique_ptr<TZDBCursorRow> row = cursor.CreateRow(false);
  const int64_t entries = block.GetSize() / entry;
  for (int64_t i = 0; i < entries; ++i) {
    if (block.GetPosition() - 4 + entry >= block.GetSize()) break;
    cursor.NextRow();
    cursor.ReadRow(*row);
  }
  return 0;
}
