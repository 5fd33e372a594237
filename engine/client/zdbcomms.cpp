/*
 * Builds, sends, receives and unpacks the frames that carry requests and replies over a socket.
 * FinishWriting compresses a frame's body, pads it and enciphers it, in that order, and
 * StartReading undoes this in reverse. A request is written by StartWriting, the caller's own
 * writes and FinishWriting, then goes out through Send or Hold; an incoming frame passes through
 * Receive and then StartReading. Between calls the manager keeps two stores of bytes: frames held
 * back for a later send, and bytes received beyond the end of a frame. Opening and closing the
 * manager empties both.
 */
#include "engine/client/zdbcomms.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/client/zdbcompress.h"
#include "engine/client/zdbrequest.h"
#include "engine/client/zdbsocket.h"
#include "engine/foundation/zdbcommon_thread.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"

namespace zdb {

namespace {

// Sixteen bytes of signature and four Int32 fields: aligned size, unaligned size, compression and
// code.
constexpr int32_t kHeader = ZDB_FRAME_HEADER_SIZE;
// Where a frame's header holds its aligned size: after the 16-byte signature.
constexpr int32_t kAlignedSizeAt = 16;

[[noreturn]] void Refuse(const char16_t* Msg) { throw EZDBRuntimeError(Msg); }

// The text of the exception being handled.
String CurrentExceptionMessage() {
  // Call this from inside a catch block only: a bare throw with no exception in flight ends the
  // program.
  try {
    throw;
  } catch (const EZDBException& e) {
    return e.GetMessage();
  } catch (const EZDBSocketException& e) {
    return e.GetMessage();
  } catch (const EZDBRuntimeError& e) {
    return e.GetMessage();
  } catch (const std::exception& e) {
    return FromUtf8(e.what());
  } catch (...) {
    return String(u"Unknown error");
  }
}

// Rounds to the nearest whole percent, so 1 of 3 gives 33 and 2 of 3 gives 67. An empty transfer
// counts as complete, which also avoids a division by zero.
int32_t Percent(int64_t Done, int64_t Total) {
  return Total <= 0 ? 100 : static_cast<int32_t>(std::lround(static_cast<double>(Done) * 100.0 / static_cast<double>(Total)));
}

// Finishes a transfer's progress however the transfer ends, and records its time.
class TProgressRun {
 public:
  TProgressRun(TZDBCommsProgress& Progress, uint32_t& Time) : FProgress(Progress), FTime(Time) {
    FTime = 0;
    FProgress.Start();
  }
  ~TProgressRun() { Finish(); }
  void Finish() {
    // A successful transfer calls Finish itself and the destructor calls it again; the flag makes
    // the second call do nothing.
    if (FDone) return;
    FDone = true;
    // Finish also runs from the destructor, where an exception that got out would end the program.
    try {
      FProgress.Finish();
    } catch (...) {
    }
    FTime = FProgress.GetTotalTime();
  }
  // A copy would have its own FDone and so finish the same transfer twice.
  TProgressRun(const TProgressRun&) = delete;
  TProgressRun& operator=(const TProgressRun&) = delete;

 private:
  TZDBCommsProgress& FProgress;
  uint32_t& FTime;
  bool FDone = false;
};

}  // namespace

// Login frames are enciphered even when the connection as a whole is not. FinishWriting and
// StartReading both decide with this test, so the two ends must agree on the codes.
bool IsLoginFrameCode(int32_t Code) {
  return Code == ZDB_REQUEST_LOGIN || Code == ZDB_CALLBACK_LOGIN || Code == ZDB_REQUEST_LOGIN_CALLBACK_RESPONSE;
}

// Packs the level used and the level asked for into one field. Both must be single digits: asked 6
// and used 6 gives 6, asked 6 and used 1 gives 61, asked 6 and used 0 gives 60. The two functions
// below take the field apart again.
int32_t EncodeFrameCompression(int32_t Used, int32_t Asked) { return Used == Asked ? Used : Asked * 10 + Used; }
int32_t FrameCompressionUsed(int32_t Field) { return Field < 10 ? Field : Field % 10; }
int32_t FrameCompressionAsked(int32_t Field) { return Field < 10 ? Field : Field / 10; }

// ---------------------------------------------------------------------------------------------
// TZDBCommsMemoryStream

TZDBCommsMemoryStream::TZDBCommsMemoryStream(TZDBCommsManager& CommsManagerToUse)
    : TZDBMemoryStream(CommsManagerToUse.GetSettings().GetCharacterSet()), FCommsManager(CommsManagerToUse) {
  // Signature and encryption are set up here once; Reset does not repeat it, so a recycled request
  // relies on this.
  SetBlockSize(FrameBlockSize);
  Signature.Assign(FCommsManager.GetSettings().GetSignatureDigest());
  InitEncryption(FCommsManager.GetSettings().GetCommsEncryptionPasswordDigest());
}

void TZDBCommsMemoryStream::Reset() {
  // Shrinking is allowed just for this capacity change, which brings a buffer grown by a large
  // frame back to one block.
  SetShrinkAllowed(true);
  SetCapacity(FrameBlockSize);
  SetShrinkAllowed(false);
  // The header's room is reserved now and filled in by WriteHeader, once the sizes are known.
  SetSize(kHeader);
  SetPosition(0);
  AlignedSize = kHeader;
  UnalignedSize = kHeader;
  Code = 0;
  Compression = 0;
}

void TZDBCommsMemoryStream::WriteHeader() {
  // Sizes count the header: a 13-byte body gives 45 unaligned and 48 aligned, with three zero
  // bytes of padding.
  UnalignedSize = static_cast<int32_t>(GetSize());
  AlignedSize = RoundUpToMultiple(UnalignedSize, 8);
  SetSize(AlignedSize);
  // The padding means nothing, but the same body always gives the same bytes.
  std::memset(GetMemory() + UnalignedSize, 0, static_cast<size_t>(AlignedSize - UnalignedSize));
  // This also moves to position 0, so the four integers land at offsets 16, 20, 24 and 28.
  // HasFrameAhead reads the aligned size straight from offset 16, so their order must not change.
  SaveSignature();
  WriteInteger(AlignedSize);
  WriteInteger(UnalignedSize);
  WriteInteger(Compression);
  WriteInteger(Code);
}

void TZDBCommsMemoryStream::ReadHeader() {
  if (GetSize() < kHeader) Refuse(ZDB_MSG_SIGNATURE_NOT_RECEIVED);
  LoadSignature();
  if (!FCommsManager.GetSettings().ValidateSignature(Signature)) Refuse(ZDB_MSG_SIGNATURE_INVALID);
  const int32_t aligned = ReadInteger();
  const int32_t unaligned = ReadInteger();
  // Checked before anything is allocated for the body: a header cannot make the reader reserve more
  // than the settings allow, nor claim a body larger than the frame.
  if (aligned < kHeader || aligned >= ZDB_FRAME_SIZE_LIMIT || aligned > FCommsManager.GetSettings().GetMaxFrameSize() ||
      unaligned < kHeader || unaligned > aligned)
    Refuse(ZDB_MSG_SIZE_INVALID);
  // The fields are stored only after the checks, so a refused header leaves the sizes Reset gave.
  AlignedSize = aligned;
  UnalignedSize = unaligned;
  Compression = ReadInteger();
  Code = ReadInteger();
}

void TZDBCommsMemoryStream::SaveSignature() {
  SetPosition(0);
  Signature.Save(*this);
}

void TZDBCommsMemoryStream::LoadSignature() {
  SetPosition(0);
  Signature.Load(*this);
}

void TZDBCommsMemoryStream::EncryptBody() {
  // The header stays in the clear, because the receiver needs its sizes and code before it can
  // decide whether to decipher the body.
  SetPosition(kHeader);
  if (GetBodySize() > 0) Encrypt(GetBodySize());
}

void TZDBCommsMemoryStream::DecryptBody() {
  SetPosition(kHeader);
  if (GetBodySize() > 0) Decrypt(GetBodySize());
}

// Copies the bytes as they stand, so a compressed or enciphered body stays that way, and takes the
// header fields from the other stream's members instead of parsing them.
void TZDBCommsMemoryStream::Assign(const TZDBCommsMemoryStream& StreamToAssign) {
  Reset();
  SetSize(StreamToAssign.GetSize());
  if (GetSize() > 0) std::memcpy(GetMemory(), StreamToAssign.GetMemory(), static_cast<size_t>(GetSize()));
  Signature.Assign(StreamToAssign.Signature);
  AlignedSize = StreamToAssign.AlignedSize;
  UnalignedSize = StreamToAssign.UnalignedSize;
  Compression = StreamToAssign.Compression;
  Code = StreamToAssign.Code;
}

// ---------------------------------------------------------------------------------------------
// TZDBCommsRequest

TZDBCommsRequest::TZDBCommsRequest(TZDBCommsManager& CommsManagerToUse)
    : WriteStream(std::make_unique<TZDBCommsMemoryStream>(CommsManagerToUse)),
      ReadStream(std::make_unique<TZDBCommsMemoryStream>(CommsManagerToUse)),
      CompressStream(std::make_unique<TZDBMemoryStream>(CommsManagerToUse.GetSettings().GetCharacterSet())),
      FCommsManager(CommsManagerToUse) {
  WriteStream->Reset();
  ReadStream->Reset();
  CompressStream->SetBlockSize(TZDBCommsMemoryStream::FrameBlockSize);
}

// Body writes start right after the reserved header. The request's Compression is left alone, so a
// level set by GetNewRequest or StartReading still applies.
void TZDBCommsRequest::StartWriting(int32_t NewCode) {
  State = cmWriting;
  WriteStream->Reset();
  WriteStream->Code = NewCode;
  WriteStream->SetPosition(kHeader);
}

void TZDBCommsRequest::FinishWriting() {
  TZDBCommsMemoryStream& frame = *WriteStream;
  const int32_t asked = Compression;
  const int32_t body = frame.GetBodySize();
  // Small bodies gain little from compression. With level 6 asked, 10 bytes go uncompressed (field
  // 60), 500 bytes use level 1 (field 61) and 5000 bytes use level 6 (field 6). The asked level
  // travels along in each case.
  const int32_t used = asked == 0 ? 0 : body <= 16 ? 0 : body <= 1024 ? 1 : asked;
  frame.Compression = EncodeFrameCompression(used, asked);
  if (used != 0) {
    CompressStream->SetSize(0);
    CompressStream->SetPosition(0);
    try {
      CompressStream->SetCapacity(frame.GetCapacity());
      frame.SetPosition(kHeader);
      TZDBCompressionManager& compression = FCommsManager.GetCompressionManager();
      compression.SetCompressionLevel(used);
      compression.Compress(frame, *CompressStream);
      const int32_t length = static_cast<int32_t>(CompressStream->GetSize());
      // The frame is resized before the copy, since compressed data can come out longer than the
      // body it replaces.
      frame.SetSize(int64_t{kHeader} + length);
      std::memcpy(frame.GetMemory() + kHeader, CompressStream->GetMemory(), static_cast<size_t>(length));
    } catch (...) {
      CompressStream->SetSize(0);
      throw;
    }
    CompressStream->SetSize(0);
  }
  // Must come after compression, as the sizes describe the compressed bytes, and before
  // encryption, as the padding has to be there first.
  frame.WriteHeader();
  // Frames of the connection set-up are never enciphered; login frames always are otherwise.
  if (FCommsManager.InitializingConnection) return;
  if (FCommsManager.Encrypted || IsLoginFrameCode(frame.Code)) frame.EncryptBody();
}

void TZDBCommsRequest::StartReading() {
  // Works in place, so run it once per received frame: a second call would decipher and decompress
  // data that is already plain.
  State = cmReading;
  TZDBCommsMemoryStream& frame = *ReadStream;
  if (!FCommsManager.InitializingConnection && (FCommsManager.Encrypted || IsLoginFrameCode(frame.Code)))
    frame.DecryptBody();
  // The padding goes after deciphering, because it was enciphered with the body, and before
  // decompression, because it is not part of the compressed data.
  frame.SetSize(frame.UnalignedSize);
  // Takes over the level the peer asked for, not the one it used: a field of 61 makes a reply
  // written with this request ask for 6.
  if (FCommsManager.AdaptiveCompression) Compression = FrameCompressionAsked(frame.Compression);
  if (FrameCompressionUsed(frame.Compression) != 0) {
    CompressStream->SetSize(0);
    CompressStream->SetPosition(0);
    try {
      frame.SetPosition(kHeader);
      // A few bytes may inflate without bound: no body is allowed more than a whole frame could carry.
      FCommsManager.GetCompressionManager().Decompress(frame, *CompressStream,
                                                       FCommsManager.GetSettings().GetMaxFrameSize() - kHeader);
      const int32_t length = static_cast<int32_t>(CompressStream->GetSize());
      // From here the stream's size is that of the plain body, while AlignedSize and UnalignedSize
      // still describe the frame as it arrived.
      frame.SetSize(int64_t{kHeader} + length);
      if (length > 0) std::memcpy(frame.GetMemory() + kHeader, CompressStream->GetMemory(), static_cast<size_t>(length));
    } catch (...) {
      CompressStream->SetSize(0);
      throw;
    }
    CompressStream->SetSize(0);
  }
  // The caller reads the body from here.
  frame.SetPosition(kHeader);
}

// ---------------------------------------------------------------------------------------------
// Progress and trace

uint32_t TZDBCommsProgress::GetTickCount() { return FCommsManager.GetEnvironment().GetTickCount(); }

// Hands on the figures SendBytes keeps in Info; the result is the same whatever the manager does
// with them.
bool TZDBCommsSendProgress::DoProgress() {
  GetCommsManager().DoSendProgress(Info().NumBytes, Info().PercentDone);
  return true;
}

bool TZDBCommsReceiveProgress::DoProgress() {
  GetCommsManager().DoReceiveProgress(Info().NumBytes, Info().PercentDone);
  return true;
}

String TZDBCommsTrace::GetFunctionName() const { return FunctionCodeName(FunctionCode); }

void TZDBCommsTrace::Assign(const TZDBCommsTrace& FromTrace) {
  DateTime = FromTrace.DateTime;
  ElapsedTime = FromTrace.ElapsedTime;
  Compression = FromTrace.Compression;
  FunctionCode = FromTrace.FunctionCode;
  ResultCode = FromTrace.ResultCode;
  Size = FromTrace.Size;
  Info = FromTrace.Info;
}

// Info takes no part, so traces that differ only in that text compare equal.
bool TZDBCommsTrace::Compare(const TZDBCommsTrace& TraceToCompare) const {
  return DateTime == TraceToCompare.DateTime && ElapsedTime == TraceToCompare.ElapsedTime &&
         Compression == TraceToCompare.Compression && FunctionCode == TraceToCompare.FunctionCode &&
         ResultCode == TraceToCompare.ResultCode && Size == TraceToCompare.Size;
}

// Load reads the fields in this same order, so a new field must go into both at the same place.
void TZDBCommsTrace::Save(TZDBMemoryStream& Stream) const {
  Stream.WriteLargeInt(DateTime);
  // The unsigned time passes through a signed field and Load casts it back: 4000000000 is written
  // as -294967296 and returns as 4000000000.
  Stream.WriteInteger(static_cast<int32_t>(ElapsedTime));
  Stream.WriteInteger(Compression);
  Stream.WriteInteger(FunctionCode);
  Stream.WriteInteger(ResultCode);
  Stream.WriteInteger(Size);
  Stream.WriteString(Info);
}

void TZDBCommsTrace::Load(TZDBMemoryStream& Stream) {
  DateTime = Stream.ReadLargeInt();
  ElapsedTime = static_cast<uint32_t>(Stream.ReadInteger());
  Compression = Stream.ReadInteger();
  FunctionCode = Stream.ReadInteger();
  ResultCode = Stream.ReadInteger();
  Size = Stream.ReadInteger();
  Stream.ReadString(Info);
}

// ---------------------------------------------------------------------------------------------
// TZDBCommsManager

TZDBCommsManager::TZDBCommsManager(TZDBEnvironment& EnvironmentToUse, const TZDBCommsSettings& SettingsToUse,
                                   TZDBCompressionManager& CompressionManagerToUse)
    : FEnvironment(EnvironmentToUse),
      FSettings(SettingsToUse),
      FCompressionManager(CompressionManagerToUse),
      FSendProgress(*this),
      FReceiveProgress(*this),
      FHeld(SettingsToUse.GetCharacterSet()) {}

TZDBCommsManager::~TZDBCommsManager() = default;

// Borrows the wrapper, which must live until Close. While already open, a further call is ignored
// and the first wrapper stays in use.
void TZDBCommsManager::Open(TZDBSocketWrapper& SocketWrapperToUse) {
  if (FOpened) return;
  FSocketWrapper = &SocketWrapperToUse;
  FOpened = true;
  // Bytes left from an earlier connection would be taken for the start of this one's first frame.
  ClearReadAhead();
  FHeld.SetSize(0);
}

// Lets go of the wrapper without disconnecting it. Frames still held are dropped unsent, so call
// SendHeld first if they matter.
void TZDBCommsManager::Close() {
  if (!FOpened) return;
  FSocketWrapper = nullptr;
  FOpened = false;
  ClearReadAhead();
  FHeld.SetSize(0);
}

std::unique_ptr<TZDBCommsRequest> TZDBCommsManager::GetNewRequest() {
  std::unique_ptr<TZDBCommsRequest> request = FRequestStack.Pop();
  if (request == nullptr) request = std::make_unique<TZDBCommsRequest>(*this);
  // Set on recycled requests too, because StartReading may have changed the level during earlier
  // use.
  request->Compression = Compression;
  return request;
}

void TZDBCommsManager::PutRequest(std::unique_ptr<TZDBCommsRequest> Value) {
  if (Value != nullptr) FRequestStack.Push(std::move(Value));
}

void TZDBCommsManager::Send(TZDBCommsRequest& Request) {
  if (!FOpened) return;
  // With nothing held, the frame goes out from its own buffer without a copy. Otherwise it joins
  // the end of the held bytes, which keeps the frames in order.
  if (FHeld.GetSize() == 0) {
    SendBytes(*Request.WriteStream, Request.SendTime);
    return;
  }
  // The held frames and this one in the same sends.
  AppendHeld(*Request.WriteStream);
  SendHeldBytes(Request.SendTime);
}

void TZDBCommsManager::Hold(TZDBCommsRequest& Request) {
  if (!FOpened) return;
  // The frame's bytes are copied, so the request can be reused at once.
  AppendHeld(*Request.WriteStream);
  Request.SendTime = 0;
}

void TZDBCommsManager::SendHeld() {
  if (!FOpened || FHeld.GetSize() == 0) return;
  // There is no request to record the time on, so it is discarded.
  uint32_t time = 0;
  SendHeldBytes(time);
}

void TZDBCommsManager::AppendHeld(const TZDBCommsMemoryStream& Frame) {
  // Sending moves the position, so each append first goes back to the end.
  FHeld.SetPosition(FHeld.GetSize());
  FHeld.Write(Frame.GetMemory(), static_cast<int32_t>(Frame.GetSize()));
}

void TZDBCommsManager::SendHeldBytes(uint32_t& SendTime) {
  // Emptied whatever happens: a failed send has disconnected.
  try {
    SendBytes(FHeld, SendTime);
  } catch (...) {
    FHeld.SetSize(0);
    throw;
  }
  FHeld.SetSize(0);
}

// Tells whether a whole frame can be had without touching the socket. With 100 bytes kept and an
// aligned size of 48 the answer is true; with 40 bytes kept it is false. The signature is not
// checked here.
bool TZDBCommsManager::HasFrameAhead() const {
  if (FReadAheadAt >= FReadAhead.size()) return false;
  const size_t available = FReadAhead.size() - FReadAheadAt;
  if (available < static_cast<size_t>(kHeader)) return false;
  int32_t aligned = 0;
  // Copied out byte by byte, as the frame may start at an address not aligned for an Int32.
  std::memcpy(&aligned, FReadAhead.data() + FReadAheadAt + kAlignedSizeAt, sizeof aligned);
  // The first test also keeps a negative size from turning into a huge unsigned one.
  return aligned >= kHeader && static_cast<size_t>(aligned) <= available;
}

void TZDBCommsManager::SendBytes(TZDBMemoryStream& Stream, uint32_t& SendTime) {
  TProgressRun run(FSendProgress, SendTime);
  const int64_t size = Stream.GetSize();
  Stream.SetPosition(0);
  // Each pass sends at most MaxTransfer bytes and goes on from where the stream's position was
  // left, so a partial send is simply continued.
  while (FOpened && FSocketWrapper->GetConnected() && Stream.GetPosition() < size) {
    try {
      FSocketWrapper->SendStream(Stream, static_cast<int32_t>(std::min<int64_t>(TZDBSocketWrapper::MaxTransfer,
                                                                                 size - Stream.GetPosition())));
    } catch (...) {
      // The wrapper has disconnected: the loop ends.
      DoConnectionError(CurrentExceptionMessage());
      continue;
    }
    FSendProgress.Info().NumBytes = static_cast<int32_t>(Stream.GetPosition());
    FSendProgress.Info().PercentDone = Percent(Stream.GetPosition(), size);
    FSendProgress.CheckInterval();
  }
  // However the loop ended early, it shows here as a position short of the size.
  if (Stream.GetPosition() != size) DoConnectionError(ZDB_MSG_SEND_ERROR);
  FSendProgress.Info().NumBytes = static_cast<int32_t>(size);
  run.Finish();
}

TZDBCommsManager::TWait TZDBCommsManager::ReceiveSome(TZDBCommsMemoryStream& Frame, int32_t Count) {
  // Kept bytes are handed out before the socket is read, and a call never mixes the two: with 40
  // bytes kept and 100 asked for, it returns 40 and the next call goes to the socket.
  if (FReadAheadAt < FReadAhead.size()) {
    const size_t n = std::min<size_t>(static_cast<size_t>(Count), FReadAhead.size() - FReadAheadAt);
    Frame.Write(FReadAhead.data() + FReadAheadAt, static_cast<int32_t>(n));
    FReadAheadAt += n;
    // KeepReadAhead takes a store that still has bytes to mean the frame came from it, so a
    // used-up store must be emptied.
    if (FReadAheadAt == FReadAhead.size()) ClearReadAhead();
    return TWait::Data;
  }
  int32_t received = 0;
  if (Timeout > 0) {
    // The receive does the waiting itself: one call instead of a poll and a receive.
    const int64_t ms = std::clamp<int64_t>(int64_t{Timeout} * 1000, 1, INT32_MAX);
    bool timedOut = false;
    received = FSocketWrapper->ReceiveStreamWithin(Frame, Count, static_cast<int32_t>(ms), timedOut);
    if (timedOut) return TWait::Timeout;
  } else {
    // No time to wait: only what is there already is read.
    if (!FSocketWrapper->WaitForData(0)) return TWait::Timeout;
    received = FSocketWrapper->ReceiveStream(Frame, Count);
  }
  // Nothing received without a time-out means the connection was closed.
  return received > 0 ? TWait::Data : TWait::Closed;
}

void TZDBCommsManager::ClearReadAhead() {
  FReadAhead.clear();
  FReadAheadAt = 0;
}

void TZDBCommsManager::KeepReadAhead(TZDBCommsMemoryStream& Frame) {
  const int64_t end = Frame.GetSize();
  // Receives may run past the frame: with 100 bytes in and an aligned size of 48, the last 52
  // belong to what follows and are kept.
  if (end > Frame.AlignedSize) {
    const size_t extra = static_cast<size_t>(end - Frame.AlignedSize);
    // Here the surplus is still in the store, so stepping back is enough: 150 of 200 bytes taken
    // for a 48-byte frame moves the offset from 150 back to 48.
    if (FReadAheadAt < FReadAhead.size()) {
      // The frame came out of the read-ahead in one piece: its surplus is the bytes just taken.
      FReadAheadAt -= extra;
    } else {
      // Saved before SetSize cuts these bytes off the frame.
      FReadAhead.assign(Frame.GetMemory() + Frame.AlignedSize, Frame.GetMemory() + end);
      FReadAheadAt = 0;
    }
    Frame.SetSize(Frame.AlignedSize);
  }
  // ReadHeader left the position just after the header; the rest of the body must be appended
  // after the bytes already here.
  Frame.SetPosition(Frame.GetSize());
}

void TZDBCommsManager::ReceiveHeader(TZDBCommsMemoryStream& Frame) {
  // A header may come in several segments: it is read until its 32 bytes are there, each further part
  // within the time-out. Each receive asks for all the buffer holds, so a small frame comes whole.
  while (Frame.GetPosition() < kHeader) {
    // Never less than the header bytes still missing, so the loop can finish even if the buffer
    // has no spare room.
    const int32_t room = static_cast<int32_t>(std::clamp<int64_t>(Frame.GetCapacity() - Frame.GetPosition(),
                                                                  kHeader - Frame.GetPosition(),
                                                                  TZDBSocketWrapper::MaxTransfer));
    // A time-out inside the header is an error; the owner is asked only while no byte of the frame
    // has come.
    if (!FOpened || ReceiveSome(Frame, room) != TWait::Data) Refuse(ZDB_MSG_SIGNATURE_NOT_RECEIVED);
  }
  Frame.ReadHeader();
  KeepReadAhead(Frame);
}

// True means a whole frame arrived. False with StayConnected still true means a time-out the owner
// chose to wait through, and Receive tries again; false with StayConnected cleared means giving
// up.
bool TZDBCommsManager::ReceiveFrame(TZDBCommsRequest& Request, bool& StayConnected) {
  TZDBCommsMemoryStream& Frame = *Request.ReadStream;
  Frame.Reset();
  // Declared outside the try block so that it lasts for the whole transfer, though it starts only
  // once the first receive has returned.
  std::optional<TProgressRun> run;
  try {
    // The first receive waits for the frame; a time-out asks the owner whether to wait on.
    const TWait first = ReceiveSome(Frame, static_cast<int32_t>(std::min<int64_t>(Frame.GetCapacity(),
                                                                                  TZDBSocketWrapper::MaxTransfer)));
    if (first == TWait::Timeout) {
      DoTimeout(StayConnected);
      return false;
    }
    // Timed from the first bytes, as the wait before them is the peer's time, not the transfer's.
    run.emplace(FReceiveProgress, Request.ReceiveTime);
    if (first == TWait::Closed) Refuse(ZDB_MSG_SIGNATURE_NOT_RECEIVED);
    ReceiveHeader(Frame);
  } catch (...) {
    DoConnectionError(CurrentExceptionMessage());
    // A frame that cannot be read leaves the stream out of step: nothing after it can be trusted.
    ClearReadAhead();
    StayConnected = false;
    return false;
  }
  const int32_t frameSize = Frame.AlignedSize;
  // A small frame that came whole with its header skips this loop.
  while (FOpened && FSocketWrapper->GetConnected() && StayConnected && Frame.GetPosition() < frameSize) {
    TWait wait = TWait::Closed;
    try {
      // The buffer grows by what arrives, never by what the header promises.
      wait = ReceiveSome(Frame, std::min<int32_t>(TZDBSocketWrapper::MaxTransfer,
                                                  frameSize - static_cast<int32_t>(Frame.GetPosition())));
    } catch (...) {
      DoConnectionError(CurrentExceptionMessage());
      break;
    }
    // What has arrived is kept, so if the owner waits on, the frame continues where it stopped.
    if (wait == TWait::Timeout) {
      DoTimeout(StayConnected);
      continue;
    }
    if (wait == TWait::Closed) break;
    FReceiveProgress.Info().NumBytes = static_cast<int32_t>(Frame.GetPosition());
    FReceiveProgress.Info().PercentDone = Percent(Frame.GetPosition(), frameSize);
    FReceiveProgress.CheckInterval();
  }
  // An owner that gave up at a time-out has already cleared StayConnected, so no connection error
  // is reported for it.
  if (StayConnected) {
    if (Frame.GetPosition() == frameSize && Frame.GetSize() == frameSize) {
      FReceiveProgress.Info().NumBytes = frameSize;
      run->Finish();
      return true;
    }
    DoConnectionError(ZDB_MSG_RECEIVE_ERROR);
  }
  // An incomplete frame is never reported as one that arrived.
  ClearReadAhead();
  StayConnected = false;
  return false;
}

void TZDBCommsManager::Receive(std::unique_ptr<TZDBCommsRequest>& Request, bool& StayConnected) {
  if (!FOpened) return;
  // An empty Request is filled from the pool and belongs to the caller if a frame arrives; on
  // failure it goes back and Request is empty again. A request the caller brought stays with the
  // caller.
  const bool taken = Request == nullptr;
  if (taken) Request = GetNewRequest();
  try {
    StayConnected = true;
    bool complete = false;
    while (!complete && FOpened && StayConnected && FSocketWrapper->GetConnected())
      complete = ReceiveFrame(*Request, StayConnected);
    // The loop can also end because the socket dropped, with StayConnected still true.
    if (!complete) StayConnected = false;
    if (taken && !StayConnected) PutRequest(std::move(Request));
  } catch (...) {
    // No frame came in: the caller must not read one.
    StayConnected = false;
    if (taken && Request != nullptr) PutRequest(std::move(Request));
    throw;
  }
}

void TZDBCommsManager::TraceRequest(TZDBCommsRequest& Request, const String& TraceInfo) {
  FTrace.DateTime = CurrentTimestamp(false);
  FTrace.ElapsedTime = Request.SendTime;
  FTrace.Compression = Request.WriteStream->Compression;
  FTrace.FunctionCode = Request.WriteStream->Code;
  // No reply has come yet; TraceReply fills in the real code.
  FTrace.ResultCode = -1;
  // The size on the wire, after compression and padding.
  FTrace.Size = Request.WriteStream->AlignedSize;
  FTrace.Info = TraceInfo;
  DoTrace(FTrace);
}

// Reuses the trace TraceRequest filled and leaves FunctionCode as it was, so a reply is shown
// under the last request traced. Call it after that request's TraceRequest, before another one is
// traced.
void TZDBCommsManager::TraceReply(TZDBCommsRequest& Request) {
  FTrace.DateTime = CurrentTimestamp(false);
  FTrace.ElapsedTime = Request.ReceiveTime;
  FTrace.Compression = Request.ReadStream->Compression;
  FTrace.ResultCode = Request.ReadStream->Code;
  FTrace.Size = Request.ReadStream->AlignedSize;
  FTrace.Info.clear();
  DoTrace(FTrace);
}

}  // namespace zdb
