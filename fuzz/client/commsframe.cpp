// Feeds arbitrary bytes to the frame reader over a real connected socket pair: the peer writes them and
// closes. Whatever arrives must end in a frame or a clear error, never a crash or a hang, and a reader
// never holds more than the maximum frame size. A frame that was read is written again with the same
// settings and must read back to the same body.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/client/zdbcomms.h"
#include "engine/client/zdbcompress.h"
#include "engine/client/zdbsocket.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"

namespace {

constexpr int32_t kMaxFrame = 1 << 16;

class FuzzCommsManager : public zdb::TZDBCommsManager {
 public:
  using TZDBCommsManager::TZDBCommsManager;
  void DoTimeout(bool& StayConnected) override { StayConnected = false; }
  void DoSendProgress(int32_t, int32_t) override {}
  void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) override {
    if (NumBytes > kMaxFrame || PercentDone < 0 || PercentDone > 100) std::abort();
  }
  void DoConnectionError(const zdb::String& Msg) override {
    if (Msg.empty()) std::abort();
    if (Raise) throw zdb::EZDBRuntimeError(Msg);
  }
  void DoTrace(const zdb::TZDBCommsTrace&) override {}
  bool Raise = false;
};

zdb::TZDBEnvironment* gEnvironment = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zdb::StartupFoundation();
  gEnvironment = new zdb::TZDBEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  ++data;
  --size;
  // Small enough for the socket buffer, so the peer never blocks.
  if (size > 60000) size = 60000;

  zdb::TZDBCommsDefaultSettings settings;
  settings.SetMaxFrameSize(kMaxFrame);
  zdb::TZDBCompressionManager compression;
  FuzzCommsManager manager(*gEnvironment, settings, compression);
  manager.Encrypted = (flags & 1) != 0;
  manager.InitializingConnection = (flags & 2) != 0;
  manager.AdaptiveCompression = (flags & 4) != 0;
  manager.Raise = (flags & 8) != 0;
  manager.Timeout = 1;

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(ends[1], data + written, size - written);
    if (n <= 0) std::abort();
    written += static_cast<size_t>(n);
  }
  ::close(ends[1]);
  zdb::TZDBClientSocketWrapper socket(ends[0]);
  manager.Open(socket);

  std::unique_ptr<zdb::TZDBCommsRequest> request;
  bool stay = false;
  try {
    manager.Receive(request, stay);
  } catch (const zdb::EZDBRuntimeError&) {
    if (!manager.Raise) std::abort();
  } catch (const zdb::EZDBSocketException&) {
  }
  if (!stay) {
    if (request != nullptr) std::abort();  // a given-up wait returns the request to the pool
    return 0;
  }
  if (request == nullptr || request->ReadStream->GetCapacity() > kMaxFrame + 8192) std::abort();
  try {
    request->StartReading();
  } catch (const zdb::EZDBException& e) {
    if (e.GetErrorCode() != zdb::ZDB_ERROR_UNCOMPRESS) std::abort();
    return 0;
  }
  zdb::TZDBCommsMemoryStream& in = *request->ReadStream;
  if (in.GetSize() < 32 || in.GetSize() > kMaxFrame || in.GetPosition() != 32) std::abort();
  const std::vector<uint8_t> body(in.GetMemory() + 32, in.GetMemory() + in.GetSize());

  // Written again with the same settings, the body reads back unchanged.
  const int32_t code = in.Code;
  std::unique_ptr<zdb::TZDBCommsRequest> echo = manager.GetNewRequest();
  echo->Compression = (flags >> 4) % 10;
  echo->StartWriting(code);
  if (!body.empty()) echo->GetStream().Write(body.data(), static_cast<int32_t>(body.size()));
  echo->FinishWriting();
  std::unique_ptr<zdb::TZDBCommsRequest> back = manager.GetNewRequest();
  back->ReadStream->Assign(*echo->WriteStream);
  back->ReadStream->ReadHeader();
  back->StartReading();
  zdb::TZDBCommsMemoryStream& again = *back->ReadStream;
  if (static_cast<size_t>(again.GetSize() - 32) != body.size() ||
      (!body.empty() && std::memcmp(again.GetMemory() + 32, body.data(), body.size()) != 0))
    std::abort();
  return 0;
}
