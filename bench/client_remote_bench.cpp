// The remote client against the scripted server on 127.0.0.1: a request round trip beside a raw TCP
// echo of the same size, a NextRow within a row block beside copying the entry's bytes, and scrolling
// 100,000 rows in blocks of 1,000 beside moving the same bytes raw.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "engine/client/zdbengine.h"
#include "engine/client/zdbremote_cursor.h"
#include "engine/client/zdbremote_database.h"
#include "engine/client/zdbremote_session.h"
#include "engine/client/zdbrequest.h"
#include "tests/engine/client/remote_test_peer.h"

namespace {

using namespace zdb;
using zdbtest::PeerConnection;

constexpr int32_t kRows = 100000;
constexpr int32_t kBlockRows = 1000;

// A remote session on a scripted server whose one table has kRows rows of one INTEGER column.
struct RemoteWorld {
  RemoteWorld() {
    Peer.On(ZDB_REQUEST_GET_SERVER_NAME, [](PeerConnection& c) { c.Out->WriteString(u"S"); });
    Peer.On(ZDB_REQUEST_OPEN_DATABASE, [](PeerConnection& c) { c.Out->WriteInteger(1); });
    Session = new TZDBRemoteSessionManager(Engine, false);
    Session->Port = Peer.Port;
    Session->SetPing(false);
    Session->Open(u"bench", u"bench", u"");
    Session->Login(u"Administrator", u"secret");
  }
  ~RemoteWorld() { delete Session; }

  zdbtest::ScriptedPeer Peer;
  TZDBEngineManager Engine;
  TZDBRemoteSessionManager* Session;
};

// A cursor of the world's table whose server answers First and Next with blocks of kBlockRows.
struct CursorWorld : RemoteWorld {
  CursorWorld() {
    Database = static_cast<TZDBRemoteDatabaseManager*>(Session->OpenDatabase(u"D", ltShared));
    Cursor = std::make_unique<TZDBRemoteCursor>(*Database, 3, u"T", true, false);
    TZDBColumn* id = Cursor->GetColumns().AddColumn(u"__RowID", DataTypeInteger);
    id->SetID(1);
    Cursor->GetColumns().UpdateColumnSelections();
    Cursor->SetRowsToRead(kBlockRows);
    // Every entry as the server sends it: the row number, then the row.
    RowSize = Cursor->GetColumns().GetRowsetRowSize();
    std::unique_ptr<TZDBCursorRow> row = Cursor->CreateRow(false);
    TZDBMemoryStream entries(TZDBMemoryStream::CharacterSetUnicode);
    for (int32_t i = 1; i <= kRows; ++i) {
      row->Initialize();
      row->SetNumber(i);
      row->GetValues().GetItem(0)->SetAsInteger(i);
      entries.WriteInteger(i);
      row->Save(entries);
    }
    Entries.assign(entries.GetMemory(), entries.GetMemory() + entries.GetSize());
    const int32_t entry = RowSize + 4;
    const uint8_t* all = Entries.data();
    auto Block = [entry, all](TZDBMemoryStream& Out, int32_t First) {
      Out.WriteInteger(-1);
      Out.WriteBoolean(false);
      Out.WriteDouble(0);
      Out.WriteBoolean(false);
      Out.WriteInteger(kRows);
      Out.WriteInteger(kRows);
      const int32_t last = std::min(kRows, First + kBlockRows - 1);
      Out.WriteBoolean(false);
      Out.WriteBoolean(First > kRows);
      const int32_t size = (last - First + 1) * entry;
      Out.WriteInteger(size);
      if (size > 0) Out.Write(all + static_cast<size_t>(First - 1) * static_cast<size_t>(entry), size);
      Out.WriteInteger(0);
    };
    Peer.On(ZDB_REQUEST_FIRST_ROW, [Block](PeerConnection& c) { Block(*c.Out, 1); });
    // Without an active index the position block is an empty key: the server keeps its own place.
    Peer.On(ZDB_REQUEST_NEXT_ROW, [this, Block](PeerConnection& c) {
      NextFirst += kBlockRows;
      Block(*c.Out, NextFirst);
    });
  }
  int32_t NextFirst = 1;
  int32_t RowSize = 0;
  std::vector<uint8_t> Entries;
  TZDBRemoteDatabaseManager* Database = nullptr;
  std::unique_ptr<TZDBRemoteCursor> Cursor;
};

// A raw TCP echo of N bytes on 127.0.0.1.
struct RawEcho {
  explicit RawEcho(size_t N) : Server(zdbtest::EchoWork), Buffer(N, 'x') {
    Server.Start();
    Client.Open(u"", u"127.0.0.1", u"", Server.Port, 5000, true);
  }
  void Exchange() {
    TZDBMemoryStream out(TZDBMemoryStream::CharacterSetUnicode);
    out.Write(Buffer.data(), static_cast<int32_t>(Buffer.size()));
    out.SetPosition(0);
    Client.SendStream(out, static_cast<int32_t>(Buffer.size()));
    TZDBMemoryStream in(TZDBMemoryStream::CharacterSetUnicode);
    while (in.GetSize() < static_cast<int64_t>(Buffer.size())) {
      Client.WaitForData(5000);
      Client.ReceiveStream(in, static_cast<int32_t>(Buffer.size() - in.GetSize()));
    }
  }
  zdbtest::TestServer Server;
  TZDBClientSocketWrapper Client;
  std::vector<char> Buffer;
};

void BM_RemoteRoundTrip(benchmark::State& state) {
  RemoteWorld world;
  for (auto _ : state) benchmark::DoNotOptimize(world.Session->GetRemoteServerName());
}

// The request frame (32 header bytes) and the reply (header and a one-unit string) echoed raw.
void BM_RawEcho(benchmark::State& state) {
  RawEcho echo(40);
  for (auto _ : state) echo.Exchange();
}

void BM_NextRowInBlock(benchmark::State& state) {
  CursorWorld world;
  std::unique_ptr<TZDBCursorRow> row = world.Cursor->CreateRow(false);
  world.Cursor->First();
  int32_t left = kBlockRows - 1;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      world.NextFirst = 1;
      world.Cursor->First();
      left = kBlockRows - 1;
      state.ResumeTiming();
    }
    world.Cursor->NextRow();
    world.Cursor->ReadRow(*row);
    --left;
  }
}

// The same table's row is 22 bytes (17 header bytes and one INTEGER slot).
constexpr size_t kRowBytes = 22;

// Copying one entry's row bytes: what a move within the block cannot go below.
void BM_CopyEntry(benchmark::State& state) {
  std::vector<uint8_t> block(static_cast<size_t>(kBlockRows) * (kRowBytes + 4), 1);
  uint8_t row[kRowBytes];
  size_t at = 0;
  for (auto _ : state) {
    std::memcpy(row, block.data() + at + 4, kRowBytes);
    benchmark::DoNotOptimize(row);
    at = at + kRowBytes + 4 < block.size() ? at + kRowBytes + 4 : 0;
  }
}

void BM_Scroll100k(benchmark::State& state) {
  CursorWorld world;
  std::unique_ptr<TZDBCursorRow> row = world.Cursor->CreateRow(false);
  for (auto _ : state) {
    world.NextFirst = 1;
    world.Cursor->First();
    for (int32_t i = 1; i < kRows; ++i) {
      world.Cursor->Next();
      world.Cursor->GetCurrentRow(*row, false);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

// The same bytes moved raw: 100 blocks of 1,000 entries echoed.
void BM_RawScroll100k(benchmark::State& state) {
  RawEcho echo(static_cast<size_t>(kBlockRows) * (kRowBytes + 4));
  for (auto _ : state)
    for (int32_t i = 0; i < kRows / kBlockRows; ++i) echo.Exchange();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

BENCHMARK(BM_RemoteRoundTrip)->UseRealTime();
BENCHMARK(BM_RawEcho)->UseRealTime();
BENCHMARK(BM_NextRowInBlock);
BENCHMARK(BM_CopyEntry);
BENCHMARK(BM_Scroll100k)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawScroll100k)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return zdbbench::RunWithRatios(
      argc, argv,
      {{"request round trip vs raw 40-byte echo", "BM_RemoteRoundTrip/real_time", "BM_RawEcho/real_time", false},
       {"NextRow + ReadRow within a block vs copying the entry", "BM_NextRowInBlock", "BM_CopyEntry", true},
       {"scrolling 100,000 rows vs moving their blocks raw", "BM_Scroll100k/real_time", "BM_RawScroll100k/real_time",
        true}});
}
