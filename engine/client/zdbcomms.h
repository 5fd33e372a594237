#pragma once
// The frames of the engine's client/server protocol and the comms manager that moves them over a
// connected socket wrapper (zdbsocket.h).
//
// Every message, request or reply, in either direction, is one frame: a 32-byte header and a body.
// All integers little-endian; sizes count bytes and include the header.
//
//   offset  size             field          meaning
//   ------  ---------------  -------------  ------------------------------------------------------------
//   0       16               Signature      MD5 digest of the engine signature (the settings' digest)
//   16      4                AlignedSize    signed: the whole frame, a multiple of 8; valid when
//                                           32 <= AlignedSize < 0x7FFFFFE0 (and not above the reader's
//                                           maximum frame size)
//   20      4                UnalignedSize  signed: header plus body before padding
//   24      4                Compression    the level used U and the level asked for R: U when U = R,
//                                           else R * 10 + U (61: asked 6, used 1; 60: body too small)
//   28      4                Code           a request code (zdbrequest.h); in a reply 0 or an error code
//   32      AlignedSize-32   Body           the fields; bytes from UnalignedSize on are padding
//
// Writing a body of n bytes with asked-for level R: U = 0 when R = 0 or n <= 16, 1 when n <= 1024, else
// R. When U > 0 the body becomes one complete zlib stream (zdbcompress.h) at level U. The frame is padded
// to a multiple of 8, then, unless the connection is being set up, the padded body is enciphered
// (Blowfish CBC from the zero vector, keyed with the MD5 digest of the comms encryption password) when
// the connection is encrypted, and always for the login frames (codes 3, 9000 and 9998). The header is
// never enciphered. A reader undoes the steps in reverse order with the same rule.
//
// Worked example, the ping request (code 800) with an empty body under the default signature
// "qrs_watermark" (Unicode digest) at level 0:
//   <16 signature digest bytes> 20 00 00 00  20 00 00 00  00 00 00 00  20 03 00 00
// At level 6 the compression field reads 3C 00 00 00 (60). A 5-byte body gives AlignedSize 40 and
// UnalignedSize 37.
//
// A request object carries one exchange: its write frame goes out, its read frame comes in. Requests
// are pooled by their comms manager. A comms manager, its pool and its requests are used by one thread
// at a time (the one holding the remote session's lock, or the server connection's own thread); none
// of them locks anything.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/client/zdbcomms_settings.h"
#include "engine/client/zdbprogress.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_digest.h"
#include "engine/foundation/zdbcommon_stack.h"
#include "engine/foundation/zdbcommon_stream.h"

namespace zdb {

class TZDBCommsManager;
class TZDBCompressionManager;
class TZDBEnvironment;
class TZDBSocketWrapper;

inline constexpr int32_t ZDB_FRAME_HEADER_SIZE = 32;
// The first AlignedSize that is no longer valid.
inline constexpr int32_t ZDB_FRAME_SIZE_LIMIT = 0x7FFFFFE0;

// The messages a received frame can be refused with (plain exceptions, EZDBRuntimeError).
inline constexpr const char16_t* ZDB_MSG_SIGNATURE_NOT_RECEIVED = u"The stream signature was not received";
inline constexpr const char16_t* ZDB_MSG_SIGNATURE_INVALID = u"The stream signature received is invalid";
inline constexpr const char16_t* ZDB_MSG_SIZE_INVALID = u"The stream size received is invalid";
inline constexpr const char16_t* ZDB_MSG_SEND_ERROR = u"There was an error while sending the stream";
inline constexpr const char16_t* ZDB_MSG_RECEIVE_ERROR = u"There was an error while receiving the stream";

// True for the codes whose frames are enciphered on every connection that is not being set up.
bool IsLoginFrameCode(int32_t Code);
// The header's compression field for a used and an asked-for level, and back.
int32_t EncodeFrameCompression(int32_t Used, int32_t Asked);
int32_t FrameCompressionUsed(int32_t Field);
int32_t FrameCompressionAsked(int32_t Field);

// The buffer of one frame. It keeps the signature digest and the cipher key of its manager's settings
// as they were when it was made.
class TZDBCommsMemoryStream : public TZDBMemoryStream {
 public:
  static constexpr int32_t FrameBlockSize = 8192;

  explicit TZDBCommsMemoryStream(TZDBCommsManager& CommsManagerToUse);

  // Capacity back to 8192, Size 32, sizes 32, code and compression 0.
  void Reset();
  // Pads to a multiple of 8 and writes the header from offset 0.
  virtual void WriteHeader();
  // Reads and checks the header at offset 0: a signature the settings accept ("The stream signature
  // received is invalid"), 32 <= AlignedSize < 0x7FFFFFE0 and not above the settings' maximum frame
  // size, 32 <= UnalignedSize <= AlignedSize ("The stream size received is invalid"). Size is left as it
  // is: the body is added as it arrives.
  virtual void ReadHeader();
  void SaveSignature();
  void LoadSignature();
  void EncryptBody();
  void DecryptBody();
  void Assign(const TZDBCommsMemoryStream& StreamToAssign);

  int32_t GetBodySize() const { return static_cast<int32_t>(GetSize()) - ZDB_FRAME_HEADER_SIZE; }
  TZDBCommsManager& GetCommsManager() const { return FCommsManager; }

  int32_t AlignedSize = ZDB_FRAME_HEADER_SIZE;
  int32_t UnalignedSize = ZDB_FRAME_HEADER_SIZE;
  TZDBDigest Signature;
  int32_t Compression = 0;
  int32_t Code = 0;

 private:
  TZDBCommsManager& FCommsManager;
};

enum TZDBCommsManagerState : int32_t { cmWriting, cmReading };

// One request/reply exchange.
//
// States: cmWriting after StartWriting (Stream is the write frame: the caller writes the body, then
// FinishWriting seals it for Send) -> cmReading after StartReading (Stream is the read frame that Receive
// filled, opened at the body).
class TZDBCommsRequest {
 public:
  explicit TZDBCommsRequest(TZDBCommsManager& CommsManagerToUse);
  virtual ~TZDBCommsRequest() = default;
  TZDBCommsRequest(const TZDBCommsRequest&) = delete;
  TZDBCommsRequest& operator=(const TZDBCommsRequest&) = delete;

  void StartWriting(int32_t NewCode);
  // Compresses, pads, writes the header and enciphers. A compression failure leaves the compression
  // manager's error (1200).
  void FinishWriting();
  // Deciphers, drops the padding and decompresses the read frame (the compression manager's error 1201
  // for a damaged body; the output is bounded by the maximum frame size), positioned at the body.
  void StartReading();

  TZDBCommsMemoryStream& GetStream() { return State == cmWriting ? *WriteStream : *ReadStream; }
  TZDBCommsManager& GetCommsManager() const { return FCommsManager; }

  TZDBCommsManagerState State = cmWriting;
  // The level this request asks for.
  int32_t Compression = 0;
  std::unique_ptr<TZDBCommsMemoryStream> WriteStream;
  std::unique_ptr<TZDBCommsMemoryStream> ReadStream;
  std::unique_ptr<TZDBMemoryStream> CompressStream;
  uint32_t SendTime = 0;
  uint32_t ReceiveTime = 0;

 private:
  TZDBCommsManager& FCommsManager;
};

// Idle requests kept for reuse; those still here are freed with it.
class TZDBCommsRequestStack : public TZDBObjectStack<TZDBCommsRequest> {};

class TZDBCommsProgressInfo : public TZDBProgressInfo {
 public:
  int32_t NumBytes = 0;
  void Reset() override {
    TZDBProgressInfo::Reset();
    NumBytes = 0;
  }
};

class TZDBCommsProgress : public TZDBProgress {
 public:
  explicit TZDBCommsProgress(TZDBCommsManager& CommsManagerToUse) : FCommsManager(CommsManagerToUse) {}
  std::unique_ptr<TZDBProgressInfo> CreateProgressInfo() override { return std::make_unique<TZDBCommsProgressInfo>(); }
  uint32_t GetTickCount() override;
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override { return EndTicks - BeginTicks; }
  void DoStatus(const String&) override {}
  void DoLog(const String&) override {}
  TZDBCommsProgressInfo& Info() { return static_cast<TZDBCommsProgressInfo&>(GetProgressInfo()); }
  TZDBCommsManager& GetCommsManager() const { return FCommsManager; }

 private:
  TZDBCommsManager& FCommsManager;
};

class TZDBCommsSendProgress : public TZDBCommsProgress {
 public:
  using TZDBCommsProgress::TZDBCommsProgress;
  bool DoProgress() override;
};

class TZDBCommsReceiveProgress : public TZDBCommsProgress {
 public:
  using TZDBCommsProgress::TZDBCommsProgress;
  bool DoProgress() override;
};

// One traced frame.
//
// Stream form (Save / Load): LargeInt DateTime, Integer ElapsedTime, Compression, FunctionCode,
// ResultCode, Size, then String Info.
class TZDBCommsTrace {
 public:
  virtual ~TZDBCommsTrace() = default;

  int64_t DateTime = 0;      // engine timestamp, local time
  uint32_t ElapsedTime = 0;  // ms: a request's send time or a reply's receive time
  int32_t Compression = 0;   // the header field
  int32_t FunctionCode = 0;
  int32_t ResultCode = -1;  // -1 for a request
  int32_t Size = 0;
  String Info;

  String GetFunctionName() const;
  virtual void Assign(const TZDBCommsTrace& FromTrace);
  // Equal when every field but Info is.
  virtual bool Compare(const TZDBCommsTrace& TraceToCompare) const;
  virtual void Save(TZDBMemoryStream& Stream) const;
  virtual void Load(TZDBMemoryStream& Stream);
};

using TZDBCommsTraceEvent = std::function<void(const TZDBCommsTrace& Trace)>;

// Sends and receives frames over a socket wrapper. Abstract in its five notifications: an owner turns
// them into its events and errors. DoConnectionError is expected not to return normally in an owner of
// a connection; the loops end anyway once the wrapper has disconnected.
//
// States: closed -> open (Open bound a connected wrapper) -> closed (Close). Send and Receive do
// nothing while closed.
class TZDBCommsManager {
 public:
  // The environment, the settings and the compression manager belong to the owner and outlive this.
  TZDBCommsManager(TZDBEnvironment& EnvironmentToUse, const TZDBCommsSettings& SettingsToUse,
                   TZDBCompressionManager& CompressionManagerToUse);
  virtual ~TZDBCommsManager();
  TZDBCommsManager(const TZDBCommsManager&) = delete;
  TZDBCommsManager& operator=(const TZDBCommsManager&) = delete;

  virtual void DoTimeout(bool& StayConnected) = 0;
  virtual void DoSendProgress(int32_t NumBytes, int32_t PercentDone) = 0;
  virtual void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) = 0;
  virtual void DoConnectionError(const String& Msg) = 0;
  virtual void DoTrace(const TZDBCommsTrace& Trace) = 0;

  void Open(TZDBSocketWrapper& SocketWrapperToUse);
  void Close();

  // A pooled request (or a new one) asking for the manager's compression level.
  std::unique_ptr<TZDBCommsRequest> GetNewRequest();
  void PutRequest(std::unique_ptr<TZDBCommsRequest> Value);

  // Sends the request's write frame in slices of at most 64 KB, after any frames held back (in the
  // same socket sends, so that they travel together).
  void Send(TZDBCommsRequest& Request);
  // Keeps a copy of the request's finished write frame back, to go out in front of the next frame
  // sent: the peer then gets both at once. Only for a frame whose sender does not wait for its answer
  // before it sends again (a held frame goes no earlier than the next Send or SendHeld), and never
  // during the connection set-up. Held frames are dropped when the manager opens or closes.
  void Hold(TZDBCommsRequest& Request);
  // Sends the held frames now (nothing when none are held).
  void SendHeld();
  bool HasHeld() const { return FHeld.GetSize() > 0; }
  // Whether a whole frame already came in behind the last one received: its sender did not wait for
  // the last answer before sending it.
  bool HasFrameAhead() const;
  // Waits for and receives one frame into the request's read frame (taking a pooled request when
  // Request is null; it goes back to the pool when the wait is given up or an exception leaves).
  // StayConnected true: the frame is complete; false: the wait was given up.
  void Receive(std::unique_ptr<TZDBCommsRequest>& Request, bool& StayConnected);
  void TraceRequest(TZDBCommsRequest& Request, const String& TraceInfo);
  void TraceReply(TZDBCommsRequest& Request);

  TZDBEnvironment& GetEnvironment() const { return FEnvironment; }
  const TZDBCommsSettings& GetSettings() const { return FSettings; }
  TZDBCompressionManager& GetCompressionManager() const { return FCompressionManager; }
  TZDBSocketWrapper* GetSocketWrapper() const { return FSocketWrapper; }
  bool GetOpened() const { return FOpened; }
  int32_t GetIdleRequests() const { return FRequestStack.GetCount(); }
  TZDBCommsSendProgress& GetSendProgress() { return FSendProgress; }
  TZDBCommsReceiveProgress& GetReceiveProgress() { return FReceiveProgress; }
  const TZDBCommsTrace& GetTrace() const { return FTrace; }

  bool InitializingConnection = false;
  bool AdaptiveCompression = false;
  int32_t Compression = 0;
  bool Encrypted = false;
  // Seconds to wait for data.
  int32_t Timeout = 0;

 private:
  enum class TWait { Data, Timeout, Closed };
  // Adds at most Count bytes to Frame at its position: from the read-ahead when it holds any, else
  // in one receive that waits up to the time-out for them. Socket errors pass on as exceptions.
  TWait ReceiveSome(TZDBCommsMemoryStream& Frame, int32_t Count);
  // Reads the rest of the 32 header bytes, in as many receives as they come in, within the time-out.
  void ReceiveHeader(TZDBCommsMemoryStream& Frame);
  bool ReceiveFrame(TZDBCommsRequest& Request, bool& StayConnected);
  // Moves what a receive brought in behind the frame's end back to the read-ahead.
  void KeepReadAhead(TZDBCommsMemoryStream& Frame);
  void ClearReadAhead();

  TZDBEnvironment& FEnvironment;
  const TZDBCommsSettings& FSettings;
  TZDBCompressionManager& FCompressionManager;
  TZDBSocketWrapper* FSocketWrapper = nullptr;
  bool FOpened = false;
  TZDBCommsSendProgress FSendProgress;
  TZDBCommsReceiveProgress FReceiveProgress;
  TZDBCommsRequestStack FRequestStack;
  TZDBCommsTrace FTrace;
  // A frame's first receive asks for as much as its buffer holds, so that a small frame arrives in one
  // call; bytes of the following frame that came with it wait here (from FReadAheadAt on) and are read
  // before the socket is. Cleared when the manager opens or closes and after a frame that failed.
  std::vector<uint8_t> FReadAhead;
  size_t FReadAheadAt = 0;
  // Frames held back by Hold, whole and back to back, as they go on the wire.
  TZDBMemoryStream FHeld;
  // Sends Stream from its start in slices of at most 64 KB, reporting progress and SendTime.
  void SendBytes(TZDBMemoryStream& Stream, uint32_t& SendTime);
  void AppendHeld(const TZDBCommsMemoryStream& Frame);
  // Sends the held frames and empties FHeld, also when the send fails.
  void SendHeldBytes(uint32_t& SendTime);
};

}  // namespace zdb
