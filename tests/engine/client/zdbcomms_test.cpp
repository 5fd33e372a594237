// Protocol frames: the exact bytes of known frames, the compression choice, padding, the encipherment
// rule, header checks, and whole exchanges over real TCP on 127.0.0.1 (split headers, frames sharing
// segments, slices, progress, time-outs, peers that stop half-way).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/zdbcomms.h"
#include "engine/client/zdbcompress.h"
#include "engine/client/zdbrequest.h"
#include "engine/client/zdbsocket.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "socket_test_util.h"

namespace {

using namespace zdb;
using Bytes = std::vector<uint8_t>;

// Takes two digits per byte, so "1818" gives 0x18, 0x18. The bound i + 1 < size drops an odd last
// digit, and an empty string gives an empty vector.
Bytes FromHex(const std::string& Hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < Hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(Hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes the value lowest byte first, as the frame header holds its numbers: 800 (0x320) becomes
// 20 03 00 00. The cast to unsigned makes the shifts well defined for negative sizes; -8 becomes
// F8 FF FF FF.
Bytes Le32(int32_t Value) {
  const auto v = static_cast<uint32_t>(Value);
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}

// Joins the parts in the order given. The expected frames below are built with it as signature (16
// bytes), aligned size, unaligned size, compression field, code (4 bytes each), then the body, so
// the header is 32 bytes.
Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes out;
  for (const Bytes& p : Parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Copies the stream from its first byte to its size, whatever its position. On a WriteStream this
// is meaningful after FinishWriting, when the header and padding are in place.
Bytes FrameBytes(const TZDBCommsMemoryStream& Frame) {
  return Bytes(Frame.GetMemory(), Frame.GetMemory() + Frame.GetSize());
}

// MD5 of the UTF-16LE bytes of "qrs_watermark".
const Bytes kDefaultSignature = FromHex("1818b34968e95d3ec0d515986b044386");

// Records what a real owner would turn into events and errors.
class TestCommsManager : public TZDBCommsManager {
 public:
  TestCommsManager(TZDBEnvironment& Environment, const TZDBCommsSettings& Settings, TZDBCompressionManager& Compression)
      : TZDBCommsManager(Environment, Settings, Compression) {}

  // Counts first, then decides. With StayOnTimeout set, calls one and two answer true and call
  // three answers false, so a Receive from a silent peer ends after three time-outs instead of
  // looping for good.
  void DoTimeout(bool& StayConnected) override {
    ++Timeouts;
    StayConnected = StayOnTimeout && Timeouts < 3;
  }
  // Reports are kept as (bytes so far, percent) in order of arrival, so a test can look at the
  // first and the last without depending on how many there were between them.
  void DoSendProgress(int32_t NumBytes, int32_t PercentDone) override { SendReports.push_back({NumBytes, PercentDone}); }
  void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) override {
    ReceiveReports.push_back({NumBytes, PercentDone});
  }
  // The message is recorded before the throw, so Errors holds it in both modes. With RaiseErrors
  // off the manager's call returns normally and the test reads the outcome from its results; with
  // it on, the exception passes out through the manager.
  void DoConnectionError(const String& Msg) override {
    Errors.push_back(ToUtf8(Msg));
    if (RaiseErrors) throw EZDBRuntimeError(Msg);
  }
  void DoTrace(const TZDBCommsTrace& Trace) override { Traces.push_back(Trace); }

  bool StayOnTimeout = false;
  bool RaiseErrors = false;
  int Timeouts = 0;
  std::vector<std::pair<int32_t, int32_t>> SendReports, ReceiveReports;
  std::vector<std::string> Errors;
  std::vector<TZDBCommsTrace> Traces;
};

// One environment, built on first use, serves the managers of every End in this program. It
// outlives them, since each End is local to a test.
TZDBEnvironment& Environment() {
  static TZDBEnvironment environment;
  return environment;
}

// One end of a conversation: settings, codec and manager.
struct End {
  explicit End(const String& Signature = TZDBCommsDefaultSettings::EngineSignature) {
    Settings.SetSignature(Signature);
  }
  // The order of these members matters: Manager's constructor is given Settings and Compression,
  // so both must be declared, and thereby constructed, before it. Destruction runs the other way
  // round and takes Manager first.
  TZDBCommsDefaultSettings Settings;
  TZDBCompressionManager Compression;
  TestCommsManager Manager{Environment(), Settings, Compression};

  // A sealed request frame with Body under Code at Level.
  std::unique_ptr<TZDBCommsRequest> Write(int32_t Code, const Bytes& Body, int32_t Level = 0) {
    // The level has to be set before the request is fetched, because a request takes the manager's
    // level when it is handed out. Setting it afterwards would seal the frame at the earlier
    // level.
    Manager.Compression = Level;
    auto request = Manager.GetNewRequest();
    request->StartWriting(Code);
    // An empty vector may return a null data pointer, so a frame without a body skips the write
    // and keeps just its header.
    if (!Body.empty()) request->GetStream().Write(Body.data(), static_cast<int32_t>(Body.size()));
    request->FinishWriting();
    return request;
  }

  // Reads Frame as if Receive had filled this end's request with it.
  std::unique_ptr<TZDBCommsRequest> Read(const Bytes& Frame) {
    auto request = Manager.GetNewRequest();
    // Fills the read stream by hand in place of a socket. The bytes must be there before
    // ReadHeader checks them, and StartReading comes last because it needs the header's code,
    // sizes and compression field to decipher and unpack the body.
    TZDBCommsMemoryStream& in = *request->ReadStream;
    in.Reset();
    in.Write(Frame.data(), static_cast<int32_t>(Frame.size()));
    in.ReadHeader();
    request->StartReading();
    return request;
  }
};

// Call this after StartReading, when the body is plain and the stream's size no longer counts the
// padding. It skips the 32 header bytes, so the stream must hold at least those; a frame of
// exactly 32 gives an empty body.
Bytes BodyOf(TZDBCommsRequest& Request) {
  TZDBCommsMemoryStream& s = Request.GetStream();
  return Bytes(s.GetMemory() + 32, s.GetMemory() + s.GetSize());
}

// Repeats a 16-character phrase up to N bytes. The content depends on N alone, so a test can
// rebuild the expected body from its size, and the repetition makes it shrink well: 5000 bytes
// pack into fewer than 1000.
Bytes Text(size_t N) {
  Bytes b(N);
  for (size_t i = 0; i < N; ++i) b[i] = static_cast<uint8_t>("frame body text "[i % 16]);
  return b;
}

// Runs the header check alone and never calls StartReading, so a bare 32-byte header can be judged
// even when it announces a body that is not there. An exception of another type is not caught and
// fails the test.
std::string ReadHeaderError(End& Reader, const Bytes& Frame) {
  auto request = Reader.Manager.GetNewRequest();
  request->ReadStream->Reset();
  request->ReadStream->Write(Frame.data(), static_cast<int32_t>(Frame.size()));
  try {
    request->ReadStream->ReadHeader();
  } catch (const EZDBRuntimeError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(CommsFrame, PingFrameIsExactlyItsHeader) {
  End end;
  auto request = end.Write(ZDB_REQUEST_PING, {});
  // With no body both sizes are 32. The code is given as the number 800 and not by its constant,
  // so a change to the constant's value, which would alter the bytes sent, shows up here.
  EXPECT_EQ(FrameBytes(*request->WriteStream), Concat({kDefaultSignature, Le32(32), Le32(32), Le32(0), Le32(800)}));
  // At level 6 only the compression field differs: asked for 6, used nothing.
  auto packed = end.Write(ZDB_REQUEST_PING, {}, 6);
  EXPECT_EQ(FrameBytes(*packed->WriteStream), Concat({kDefaultSignature, Le32(32), Le32(32), Le32(60), Le32(800)}));
}

TEST(CommsFrame, CompressionFieldFollowsTheBodySize) {
  // The cases sit on both sides of two limits. At level 6 a body of up to 16 bytes is not
  // compressed (60), one of 17 to 1024 is packed at level 1 (61), and from 1025 on the asked level
  // is used (6). When asked and used agree the field is that plain level, as for 17 bytes at level
  // 1.
  struct Case {
    size_t body;
    int32_t level;
    int32_t field;
  } cases[] = {{0, 6, 60},  {16, 6, 60},  {17, 6, 61}, {1024, 6, 61}, {1025, 6, 6},
               {2000, 6, 6}, {2000, 0, 0}, {17, 0, 0},  {17, 1, 1},     {2000, 9, 9}};
  for (const Case& c : cases) {
    End writer, reader;
    const Bytes body = Text(c.body);
    auto request = writer.Write(251, body, c.level);
    EXPECT_EQ(request->WriteStream->Compression, c.field) << c.body << " at " << c.level;
    // Enciphering works on blocks of 8 bytes, and the frame is rounded up to that size whether or
    // not it is enciphered.
    EXPECT_EQ(request->WriteStream->AlignedSize % 8, 0);
    // Whatever was chosen, the reader gets the body back.
    auto reply = reader.Read(FrameBytes(*request->WriteStream));
    EXPECT_EQ(BodyOf(*reply), body) << c.body << " at " << c.level;
    EXPECT_EQ(reply->Compression, 0) << "only an adaptive reader takes the level";
  }
  // A field of two digits holds the level asked for in the tens and the level used in the units:
  // 61 is asked 6, used 1. A single digit stands for both, so 6 means used 6.
  EXPECT_EQ(FrameCompressionUsed(61), 1);
  EXPECT_EQ(FrameCompressionAsked(61), 6);
  EXPECT_EQ(FrameCompressionUsed(6), 6);
  EXPECT_EQ(FrameCompressionAsked(60), 6);
}

TEST(CommsFrame, AFiveByteBodyIsPaddedToForty) {
  End writer, reader;
  const Bytes body = {1, 2, 3, 4, 5};
  auto request = writer.Write(251, body);
  // 32 header bytes and 5 of body make 37, rounded up to the next multiple of 8, which is 40. The
  // three bytes between are zeros, and the unaligned size tells the reader where the body ends.
  EXPECT_EQ(request->WriteStream->AlignedSize, 40);
  EXPECT_EQ(request->WriteStream->UnalignedSize, 37);
  EXPECT_EQ(FrameBytes(*request->WriteStream),
            Concat({kDefaultSignature, Le32(40), Le32(37), Le32(0), Le32(251), body, Bytes(3, 0)}));
  auto reply = reader.Read(FrameBytes(*request->WriteStream));
  // StartReading cuts the stream back to the unaligned size, dropping the three padding bytes, and
  // leaves the position on the first byte of the body.
  EXPECT_EQ(reply->ReadStream->GetSize(), 37);
  EXPECT_EQ(reply->ReadStream->GetPosition(), 32);
  EXPECT_EQ(BodyOf(*reply), body);
}

TEST(CommsFrame, LoginFramesAreEncipheredUnderTheDefaultCommsPassword) {
  // Sixteen bytes are exactly two cipher blocks, so no padding is added and both sizes in the
  // header are 48.
  const Bytes body = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '0', '1', '2', '3', '4', '5', '6', '7'};
  // Blowfish CBC from the zero vector, keyed with MD5 of the UTF-16LE "quillframes".
  const Bytes enciphered = FromHex("0b3d017bebb5ccb80d2e5fddc5ffdf38");
  // The cases spell out the rule: the three login codes are enciphered even when Encrypted is off,
  // other codes just when it is on, and InitializingConnection turns enciphering off in either
  // case.
  struct Case {
    int32_t code;
    bool encrypted;
    bool initializing;
    bool enciphers;
  } cases[] = {
      {ZDB_REQUEST_LOGIN, false, false, true},
      {ZDB_CALLBACK_LOGIN, false, false, true},
      {ZDB_REQUEST_LOGIN_CALLBACK_RESPONSE, false, false, true},
      {ZDB_REQUEST_EXECUTE_STATEMENT, false, false, false},
      {ZDB_REQUEST_EXECUTE_STATEMENT, true, false, true},
      {ZDB_REQUEST_LOGIN, false, true, false},
      {ZDB_REQUEST_CONNECT_SESSION, true, true, false},
  };
  for (const Case& c : cases) {
    End writer, reader;
    // Both ends need the same flags, because nothing in the header tells whether the body is
    // enciphered: the two execute-statement cases have identical headers and different bodies.
    writer.Manager.Encrypted = reader.Manager.Encrypted = c.encrypted;
    writer.Manager.InitializingConnection = reader.Manager.InitializingConnection = c.initializing;
    auto request = writer.Write(c.code, body);
    const Bytes frame = FrameBytes(*request->WriteStream);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 32),
              Concat({kDefaultSignature, Le32(48), Le32(48), Le32(0), Le32(c.code)}))
        << "the header is never enciphered";
    EXPECT_EQ(Bytes(frame.begin() + 32, frame.end()), c.enciphers ? enciphered : body) << c.code;
    // The reader applies the same rule with the frame's own code.
    EXPECT_EQ(BodyOf(*reader.Read(frame)), body) << c.code;
  }
}

TEST(CommsFrame, ACompressedEncipheredFrameComesBack) {
  End writer, reader;
  writer.Manager.Encrypted = reader.Manager.Encrypted = true;
  writer.Settings.SetCommsEncryptionPassword(u"another secret");
  reader.Settings.SetCommsEncryptionPassword(u"another secret");
  const Bytes body = Text(5000);
  auto request = writer.Write(251, body, 6);
  // The body is compressed first and enciphered second. Enciphered bytes hardly shrink, so the
  // other order could not bring 5000 bytes below 1000.
  EXPECT_LT(request->WriteStream->AlignedSize, 1000);
  EXPECT_EQ(BodyOf(*reader.Read(FrameBytes(*request->WriteStream))), body);
  // Under another key the body is not even a compressed stream.
  End stranger;
  // The stranger has Encrypted on and so does decipher the body, but under the default password.
  // What comes out fails in the next step, unpacking, and that is why the error is an uncompress
  // error and not one about the key.
  stranger.Manager.Encrypted = true;
  try {
    stranger.Read(FrameBytes(*request->WriteStream));
    ADD_FAILURE() << "read under the wrong key";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_UNCOMPRESS);
  }
}

TEST(CommsFrame, AnAdaptiveReaderAnswersAtTheLevelAskedFor) {
  End client, server;
  server.Manager.AdaptiveCompression = true;
  auto request = client.Write(251, Text(100), 6);
  auto reply = server.Read(FrameBytes(*request->WriteStream));
  // A body of 100 bytes asked at level 6 travels with the field 61. The server must take over the
  // 6 that was asked and not the 1 that was used, or its large replies would be packed at the
  // lowest level.
  EXPECT_EQ(reply->Compression, 6);
  reply->StartWriting(0);
  // 3000 bytes lie above the 1024 limit, so the answer really uses level 6 and its field is 6. A
  // small body would give 61 here.
  const Bytes body = Text(3000);
  reply->GetStream().Write(body.data(), static_cast<int32_t>(body.size()));
  reply->FinishWriting();
  EXPECT_EQ(reply->WriteStream->Compression, 6);
}

TEST(CommsFrame, SignaturesAcceptedAreTheConfiguredOneAndTheEngineDefault) {
  End reader(u"site signature");
  // The reader is set to its own signature, so the first check shows that a peer with the engine
  // default still gets in, while the third shows that this does not extend to some other text.
  End defaults, same(u"site signature"), other(u"somebody else");
  EXPECT_EQ(ReadHeaderError(reader, FrameBytes(*defaults.Write(800, {})->WriteStream)), "(accepted)");
  EXPECT_EQ(ReadHeaderError(reader, FrameBytes(*same.Write(800, {})->WriteStream)), "(accepted)");
  EXPECT_EQ(ReadHeaderError(reader, FrameBytes(*other.Write(800, {})->WriteStream)),
            "The stream signature received is invalid");
  // An ANSI engine digests the code-page bytes.
  End ansi;
  ansi.Settings.SetCharacterSet(0);
  // The signature text is the same as for kDefaultSignature but is digested from one byte per
  // character instead of UTF-16, so the digest differs.
  EXPECT_EQ(ansi.Settings.GetSignatureDigest().GetAsBytes(), FromHex("8e66a84af82330d2210b81fc6ebc427a"));
}

TEST(CommsFrame, HeaderSizesAreCheckedBeforeAnythingIsAllocated) {
  End reader;
  reader.Settings.SetMaxFrameSize(1 << 20);
  // A header is accepted when the aligned size runs from 32 up to the limit, the limit itself
  // included, and the unaligned size lies between 32 and the aligned size. The sizes are signed,
  // so -8 and INT32_MIN are tried along with values just outside each bound: 31, 41 against 40,
  // and the limit plus 8.
  struct Case {
    int32_t aligned, unaligned;
    bool valid;
  } cases[] = {
      {32, 32, true},          {40, 37, true},          {1 << 20, 1 << 20, true},  {31, 31, false},
      {0, 0, false},           {-8, 32, false},         {0x7FFFFFE0, 32, false},   {(1 << 20) + 8, 40, false},
      {40, 41, false},         {40, 31, false},         {INT32_MIN, 32, false},
  };
  for (const Case& c : cases) {
    // Just the header is supplied, even for the case that announces 1 MiB, so the verdict rests on
    // the fields and not on how many bytes have come.
    const Bytes frame = Concat({kDefaultSignature, Le32(c.aligned), Le32(c.unaligned), Le32(0), Le32(0)});
    EXPECT_EQ(ReadHeaderError(reader, frame), c.valid ? "(accepted)" : "The stream size received is invalid")
        << c.aligned << "/" << c.unaligned;
  }
  // The limit never passes what a header can carry.
  reader.Settings.SetMaxFrameSize(INT32_MAX);
  // The setter lowers the value instead of refusing it: 0x7FFFFFDF is INT32_MAX less 32.
  EXPECT_EQ(reader.Settings.GetMaxFrameSize(), 0x7FFFFFDF);
}

TEST(CommsTrace, SavesAndLoadsItsStreamForm) {
  TZDBCommsTrace trace;
  trace.DateTime = 63900000000000;
  // A value above INT32_MAX, which would come back negative if it were handled as signed on the
  // way.
  trace.ElapsedTime = 0xFFFFFFF0u;
  trace.Compression = 61;
  trace.FunctionCode = ZDB_REQUEST_EXECUTE_STATEMENT;
  trace.ResultCode = -1;
  trace.Size = 4096;
  trace.Info = u"SELECT 1";
  TZDBMemoryStream stream(TZDBMemoryStream::CharacterSetUnicode);
  trace.Save(stream);
  // 8 bytes for DateTime, five numbers of 4 bytes, 4 more bytes, and 16 for the eight UTF-16 units
  // of "SELECT 1", which makes 48.
  EXPECT_EQ(stream.GetSize(), 8 + 5 * 4 + 4 + 16);
  stream.SetPosition(0);
  TZDBCommsTrace loaded;
  loaded.Load(stream);
  EXPECT_TRUE(loaded.Compare(trace));
  EXPECT_EQ(loaded.Info, u"SELECT 1");
  EXPECT_EQ(loaded.GetFunctionName(), u"Execute Statement");
  loaded.Info = u"other text";
  // Info and ResultCode both differ at the first comparison. Putting back ResultCode alone makes
  // the traces equal again, so it was the code that told them apart.
  loaded.ResultCode = 0;
  EXPECT_FALSE(loaded.Compare(trace));
  loaded.ResultCode = -1;
  EXPECT_TRUE(loaded.Compare(trace)) << "Info takes no part";
}

// ---- Over TCP -----------------------------------------------------------------------------------

// A connected pair on 127.0.0.1: a client wrapper and the accepted end, wrapped too.
struct TcpPair {
  // Everything runs on one thread: the kernel completes the client's connection into the
  // listener's backlog, so Open returns before accept is called. The listener comes first because
  // it supplies the port.
  TcpPair() {
    uint16_t port = 0;
    listener = zdbtest::RawListener(1, port);
    client.Open(u"", u"127.0.0.1", u"", port, 2000, true);
    server = std::make_unique<TZDBClientSocketWrapper>(::accept(listener, nullptr, nullptr));
  }
  // The listener is a bare descriptor that no wrapper owns, so it has to be closed here.
  ~TcpPair() { ::close(listener); }
  // Raw bytes from the server end, in one send.
  void Send(const Bytes& Data) {
    TZDBMemoryStream s(TZDBMemoryStream::CharacterSetUnicode);
    s.Write(Data.data(), static_cast<int32_t>(Data.size()));
    // Writing leaves the position at the end, so it is moved back to the start. The loop is needed
    // because one SendStream may take fewer bytes than asked; the position shows how far it got.
    s.SetPosition(0);
    while (s.GetPosition() < s.GetSize()) server->SendStream(s, static_cast<int32_t>(s.GetSize() - s.GetPosition()));
  }
  int listener = -1;
  TZDBClientSocketWrapper client;
  std::unique_ptr<TZDBClientSocketWrapper> server;
};

TEST(CommsManager, ExchangesABigFrameInSlicesWithProgress) {
  TcpPair pair;
  End sender, receiver;
  sender.Manager.Open(*pair.server);
  receiver.Manager.Open(pair.client);
  receiver.Manager.Timeout = 5;
  // 3 x 65536 + 8 bytes in all.
  const Bytes body = Text(3 * 65536 + 8 - 32);
  auto request = sender.Write(ZDB_REQUEST_WRITE_BLOB, body);
  ASSERT_EQ(request->WriteStream->GetSize(), 3 * 65536 + 8);
  // The send needs its own thread: a frame of this size may not fit in the socket buffers, and
  // then Send blocks until the other end reads.
  std::thread sending([&] { sender.Manager.Send(*request); });
  std::unique_ptr<TZDBCommsRequest> reply;
  bool stay = false;
  receiver.Manager.Receive(reply, stay);
  // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable ends the whole program. The join also makes it sound to read the
  // sender's reports from this thread.
  sending.join();
  ASSERT_TRUE(stay);
  ASSERT_NE(reply, nullptr);
  reply->StartReading();
  EXPECT_EQ(reply->ReadStream->Code, ZDB_REQUEST_WRITE_BLOB);
  EXPECT_EQ(BodyOf(*reply), body);
  // A first report at 0 and a final one with the whole frame.
  ASSERT_GE(sender.Manager.SendReports.size(), 2u);
  EXPECT_EQ(sender.Manager.SendReports.front(), (std::pair<int32_t, int32_t>{0, 0}));
  EXPECT_EQ(sender.Manager.SendReports.back(), (std::pair<int32_t, int32_t>{3 * 65536 + 8, 100}));
  EXPECT_EQ(receiver.Manager.ReceiveReports.back(), (std::pair<int32_t, int32_t>{3 * 65536 + 8, 100}));
  EXPECT_TRUE(sender.Manager.Errors.empty());
  EXPECT_TRUE(receiver.Manager.Errors.empty());

  // Traces carry the codes, the sizes and the caller's text.
  sender.Manager.TraceRequest(*request, u"blob");
  receiver.Manager.TraceReply(*reply);
  EXPECT_EQ(sender.Manager.Traces.at(0).FunctionCode, ZDB_REQUEST_WRITE_BLOB);
  // A request has no result yet, so its trace carries -1. For a reply, the code in the frame's
  // header is the result, which is why the receiver's trace below shows the request's code as its
  // ResultCode.
  EXPECT_EQ(sender.Manager.Traces.at(0).ResultCode, -1);
  EXPECT_EQ(sender.Manager.Traces.at(0).Size, 3 * 65536 + 8);
  EXPECT_EQ(sender.Manager.Traces.at(0).Info, u"blob");
  EXPECT_EQ(receiver.Manager.Traces.at(0).ResultCode, ZDB_REQUEST_WRITE_BLOB);
  EXPECT_EQ(receiver.Manager.Traces.at(0).Info, u"");
}

TEST(CommsManager, AHeaderSplitAcrossSegmentsIsReadWhole) {
  TcpPair pair;
  End writer, reader;
  reader.Manager.Open(pair.client);
  reader.Manager.Timeout = 5;
  auto request = writer.Write(251, Text(100));
  const Bytes frame = FrameBytes(*request->WriteStream);
  std::thread peer([&] {
    // The first cut falls inside the 16-byte signature and the second, at 20, between the two
    // sizes. The pauses let each piece arrive alone, so the reader has to collect the header over
    // several receives.
    pair.Send(Bytes(frame.begin(), frame.begin() + 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pair.Send(Bytes(frame.begin() + 10, frame.begin() + 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pair.Send(Bytes(frame.begin() + 20, frame.end()));
  });
  std::unique_ptr<TZDBCommsRequest> reply;
  bool stay = false;
  reader.Manager.Receive(reply, stay);
  peer.join();
  ASSERT_TRUE(stay);
  reply->StartReading();
  EXPECT_EQ(BodyOf(*reply), Text(100));
  EXPECT_TRUE(reader.Manager.Errors.empty());
}

// Frames that share segments: a receive that brings in the start of the next frame must hand those
// bytes to the next Receive, whatever the cut points, and frames larger than the read buffer too.
TEST(CommsManager, FramesThatShareSegmentsAreReadOneByOne) {
  End writer;
  // At level 0 these bodies give frames of 136, 32, 40, 9032, 32, 70032 and 72 bytes: bare
  // headers, a padded frame and two large ones, 79376 bytes in all.
  const std::vector<std::pair<int32_t, size_t>> frames = {{251, 100}, {184, 0}, {210, 5}, {251, 9000}, {800, 0},
                                                          {251, 70000}, {212, 37}};
  Bytes stream;
  std::vector<size_t> starts;
  for (const auto& [code, size] : frames) {
    starts.push_back(stream.size());
    const Bytes frame = FrameBytes(*writer.Write(code, Text(size))->WriteStream);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  // Where the peer's sends end: all in one, small fixed pieces, and cuts inside each frame's header.
  std::vector<size_t> insideHeaders;
  // 17 bytes in is just past the signature, one byte into the aligned size. With the first frames
  // starting at 0, 136 and 168, the cuts fall at 17, 153 and 185.
  for (size_t start : starts) insideHeaders.push_back(start + 17);
  std::vector<size_t> pieces;
  for (size_t at = 7; at < stream.size(); at += 4099) pieces.push_back(at);
  const struct Cuts {
    const char* what;
    std::vector<size_t> at;
  } cases[] = {{"one send", {}}, {"pieces of 4099 bytes from 7 on", pieces}, {"inside every header", insideHeaders}};
  for (const Cuts& c : cases) {
    TcpPair pair;
    End reader;
    reader.Manager.Open(pair.client);
    reader.Manager.Timeout = 5;
    std::thread peer([&] {
      // An exception that leaves a thread's function ends the program, so a failed send is
      // swallowed here and the test goes on to report what the reader saw.
      try {
        size_t from = 0;
        for (size_t to : c.at) {
          if (to <= from) continue;
          pair.Send(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.begin() + static_cast<std::ptrdiff_t>(to)));
          // A short pause makes it likely that the pieces arrive apart. TCP does not promise it,
          // and the expected result is the same if they are joined.
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          from = to;
        }
        pair.Send(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.end()));
      } catch (...) {
        // The reader gave up and closed: its failure is reported below.
      }
    });
    for (const auto& [code, size] : frames) {
      std::unique_ptr<TZDBCommsRequest> reply;
      bool stay = false;
      reader.Manager.Receive(reply, stay);
      EXPECT_TRUE(stay) << c.what << ", frame " << code << "/" << size;
      // A break and not an ASSERT, since returning from here would destroy the peer thread before
      // it is joined.
      if (!stay) break;
      reply->StartReading();
      EXPECT_EQ(reply->ReadStream->Code, code) << c.what;
      EXPECT_EQ(BodyOf(*reply), Text(size)) << c.what << ", frame " << code << "/" << size;
      reader.Manager.PutRequest(std::move(reply));
    }
    // Disconnecting comes before the join. If the reader stopped early, the peer may be blocked in
    // a send that nobody reads, and closing the connection is what releases it.
    pair.client.Disconnect();
    peer.join();
    EXPECT_TRUE(reader.Manager.Errors.empty()) << c.what;
  }
}

// Bytes left over from one connection never pass for the start of a frame on the next one.
TEST(CommsManager, ReopeningForgetsBytesOfTheOldConnection) {
  End writer;
  const Bytes first = FrameBytes(*writer.Write(251, Text(10))->WriteStream);
  const Bytes second = FrameBytes(*writer.Write(212, Text(20))->WriteStream);
  const Bytes third = FrameBytes(*writer.Write(210, Text(30))->WriteStream);
  // The reader is declared outside the block so that the same manager, with whatever it has
  // buffered, meets both connections.
  End reader;
  reader.Manager.Timeout = 5;
  {
    TcpPair old;
    reader.Manager.Open(old.client);
    // Both frames go out together, so the receive that fetches 251 can bring in bytes of 212 as
    // well. Those are the leftovers that must not reach the next connection, where the first code
    // read has to be 210.
    old.Send(Concat({first, second}));
    std::unique_ptr<TZDBCommsRequest> reply;
    bool stay = false;
    reader.Manager.Receive(reply, stay);
    ASSERT_TRUE(stay);
    reply->StartReading();
    EXPECT_EQ(reply->ReadStream->Code, 251);
    reader.Manager.Close();
  }
  TcpPair fresh;
  reader.Manager.Open(fresh.client);
  fresh.Send(third);
  std::unique_ptr<TZDBCommsRequest> reply;
  bool stay = false;
  reader.Manager.Receive(reply, stay);
  ASSERT_TRUE(stay);
  reply->StartReading();
  EXPECT_EQ(reply->ReadStream->Code, 210);
  EXPECT_EQ(BodyOf(*reply), Text(30));
}

TEST(CommsManager, FramesThatStopShortAreErrorsNeverFrames) {
  End writer;
  const Bytes good = FrameBytes(*writer.Write(251, Text(3000))->WriteStream);
  // The first two cases stop at byte 20, inside the header, and at byte 100, with 68 of the 3000
  // body bytes sent. The other two have complete headers that fail the size and the signature
  // check.
  struct Case {
    const char* what;
    Bytes sent;
    std::string error;
  } cases[] = {
      {"a header cut short", Bytes(good.begin(), good.begin() + 20), "The stream signature was not received"},
      {"a body cut short", Bytes(good.begin(), good.begin() + 100), "There was an error while receiving the stream"},
      {"a header promising 2 GB", Concat({kDefaultSignature, Le32(0x7FFFFFD8), Le32(40), Le32(0), Le32(0), Text(64)}),
       "The stream size received is invalid"},
      {"a foreign signature", Concat({Bytes(16, 0xAB), Le32(32), Le32(32), Le32(0), Le32(0)}),
       "The stream signature received is invalid"},
  };
  for (const Case& c : cases) {
    TcpPair pair;
    End reader;
    reader.Manager.Open(pair.client);
    reader.Manager.Timeout = 5;
    pair.Send(c.sent);
    // Closing the sending end turns the missing bytes into an end of stream. Without it the reader
    // would wait for its time-out and report no error.
    pair.server->Disconnect();
    std::unique_ptr<TZDBCommsRequest> reply;
    // Starts as true, so the false expected below must have been set by Receive.
    bool stay = true;
    reader.Manager.Receive(reply, stay);
    EXPECT_FALSE(stay) << c.what;
    EXPECT_EQ(reply, nullptr) << c.what << ": the request taken for it went back to the pool";
    EXPECT_EQ(reader.Manager.GetIdleRequests(), 1) << c.what;
    ASSERT_FALSE(reader.Manager.Errors.empty()) << c.what;
    EXPECT_EQ(reader.Manager.Errors.front(), c.error) << c.what;
  }
}

TEST(CommsManager, AnOwnerThatRaisesGetsItsErrorOutOfReceive) {
  TcpPair pair;
  End reader;
  reader.Manager.RaiseErrors = true;
  reader.Manager.Open(pair.client);
  reader.Manager.Timeout = 5;
  pair.Send(Concat({Bytes(16, 0xAB), Le32(32), Le32(32), Le32(0), Le32(0)}));
  std::unique_ptr<TZDBCommsRequest> reply;
  bool stay = true;
  // The exception starts in DoConnectionError and passes through Receive, which still has to give
  // its request back: the reply stays null and the pool counts one idle request, as when no
  // exception is raised.
  EXPECT_THROW(reader.Manager.Receive(reply, stay), EZDBRuntimeError);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(reader.Manager.GetIdleRequests(), 1);
}

TEST(CommsManager, ATimeOutAsksTheOwnerWhetherToWaitOn) {
  for (const bool stayOn : {false, true}) {
    TcpPair pair;
    End reader;
    reader.Manager.Open(pair.client);
    reader.Manager.Timeout = 0;  // every wait times out at once
    reader.Manager.StayOnTimeout = stayOn;
    std::unique_ptr<TZDBCommsRequest> reply;
    bool stay = true;
    reader.Manager.Receive(reply, stay);
    EXPECT_FALSE(stay);
    // Without StayOnTimeout the first answer ends the wait. With it DoTimeout agrees twice and
    // refuses the third time, so stay is false in both runs and the count is what differs.
    EXPECT_EQ(reader.Manager.Timeouts, stayOn ? 3 : 1);
    EXPECT_TRUE(reader.Manager.Errors.empty());
    EXPECT_EQ(reply, nullptr);
  }
}

// With a time-out of whole seconds the receive itself waits: a quiet peer makes it ask the owner, and
// a frame that comes after such a time-out is still read whole.
TEST(CommsManager, ATimedReceiveAsksTheOwnerAndThenReadsALateFrame) {
  End writer;
  const Bytes frame = FrameBytes(*writer.Write(251, Text(50))->WriteStream);
  for (const bool stayOn : {false, true}) {
    TcpPair pair;
    End reader;
    reader.Manager.Open(pair.client);
    reader.Manager.Timeout = 1;
    reader.Manager.StayOnTimeout = stayOn;
    std::thread peer([&] {
      // The frame comes 1.3 seconds after the start, between the first time-out at 1 second and a
      // second one at 2. Either way there is exactly one time-out; the owner's answer decides
      // whether Receive is still there for the frame.
      std::this_thread::sleep_for(std::chrono::milliseconds(1300));
      pair.Send(frame);
    });
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<TZDBCommsRequest> reply;
    bool stay = false;
    reader.Manager.Receive(reply, stay);
    const auto waited = std::chrono::steady_clock::now() - started;
    // The peer uses pair and frame by reference and still sends after a Receive that gave up, so
    // it must finish before either goes out of scope.
    peer.join();
    EXPECT_EQ(reader.Manager.Timeouts, 1) << stayOn;
    // 900 rather than 1000 leaves room for timer rounding while still showing that Receive waited.
    EXPECT_GE(waited, std::chrono::milliseconds(900)) << stayOn;
    EXPECT_TRUE(reader.Manager.Errors.empty()) << stayOn;
    EXPECT_EQ(stay, stayOn);
    if (stayOn) {
      ASSERT_NE(reply, nullptr);
      reply->StartReading();
      EXPECT_EQ(BodyOf(*reply), Text(50));
    } else {
      EXPECT_EQ(reply, nullptr);
      EXPECT_TRUE(pair.client.GetConnected()) << "a time-out is not a failure of the connection";
    }
  }
}

TEST(CommsManager, SendingOnAClosedConnectionIsAnError) {
  TcpPair pair;
  End writer;
  writer.Manager.Open(pair.client);
  pair.client.Disconnect();
  auto request = writer.Write(800, {});
  // RaiseErrors is off, so the failure comes back as one recorded message and Send returns
  // normally.
  writer.Manager.Send(*request);
  EXPECT_EQ(writer.Manager.Errors, std::vector<std::string>{"There was an error while sending the stream"});
  // A closed manager does nothing at all.
  writer.Manager.Close();
  writer.Manager.Send(*request);
  EXPECT_EQ(writer.Manager.Errors.size(), 1u);
}

// Held frames go nowhere until the next frame is sent, then travel in front of it in order; whoever
// reads them sees a whole frame behind each but the last. SendHeld sends them alone; closing drops them.
TEST(CommsManager, HeldFramesGoOutInFrontOfTheNextFrame) {
  TcpPair pair;
  End writer, reader;
  writer.Manager.Open(pair.client);
  reader.Manager.Open(*pair.server);
  reader.Manager.Timeout = 5;
  const std::vector<std::pair<int32_t, size_t>> frames = {{184, 4}, {252, 0}, {184, 100}, {251, 300}};
  EXPECT_FALSE(writer.Manager.HasHeld());
  // Holds all frames but the last. Each request is a temporary that is gone when the statement
  // ends, so Hold has to keep the frame's bytes and not refer to the request.
  for (size_t i = 0; i + 1 < frames.size(); ++i)
    writer.Manager.Hold(*writer.Write(frames[i].first, Text(frames[i].second)));
  EXPECT_TRUE(writer.Manager.HasHeld());
  EXPECT_FALSE(pair.server->WaitForData(100)) << "a held frame went out";
  writer.Manager.Send(*writer.Write(frames.back().first, Text(frames.back().second)));
  EXPECT_FALSE(writer.Manager.HasHeld());
  ASSERT_TRUE(pair.server->WaitForData(2000));
  // WaitForData returns as soon as something is there. The extra pause lets all four frames
  // arrive, so that HasFrameAhead is tested on its rule and not on the timing: true for the first
  // three, false for the last.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (size_t i = 0; i < frames.size(); ++i) {
    std::unique_ptr<TZDBCommsRequest> in;
    bool stay = false;
    reader.Manager.Receive(in, stay);
    ASSERT_TRUE(stay) << i;
    in->StartReading();
    EXPECT_EQ(in->ReadStream->Code, frames[i].first) << i;
    EXPECT_EQ(BodyOf(*in), Text(frames[i].second)) << i;
    EXPECT_EQ(reader.Manager.HasFrameAhead(), i + 1 < frames.size()) << i;
    reader.Manager.PutRequest(std::move(in));
  }

  writer.Manager.Hold(*writer.Write(183, Text(8)));
  writer.Manager.SendHeld();
  EXPECT_FALSE(writer.Manager.HasHeld());
  std::unique_ptr<TZDBCommsRequest> alone;
  bool stay = false;
  reader.Manager.Receive(alone, stay);
  ASSERT_TRUE(stay);
  alone->StartReading();
  EXPECT_EQ(alone->ReadStream->Code, 183);
  EXPECT_FALSE(reader.Manager.HasFrameAhead());

  writer.Manager.Hold(*writer.Write(184, Text(4)));
  writer.Manager.Close();
  EXPECT_FALSE(writer.Manager.HasHeld());
  // Closing the manager leaves the socket wrapper connected, so the same connection can be opened
  // again. Had the held frame survived, 184 would arrive in front of 210.
  writer.Manager.Open(pair.client);
  writer.Manager.Send(*writer.Write(210, Text(4)));
  std::unique_ptr<TZDBCommsRequest> next;
  reader.Manager.Receive(next, stay);
  ASSERT_TRUE(stay);
  next->StartReading();
  EXPECT_EQ(next->ReadStream->Code, 210) << "the frame held before the close went out";
  EXPECT_TRUE(writer.Manager.Errors.empty());
  EXPECT_TRUE(reader.Manager.Errors.empty());
}

// Only a whole frame behind the last one counts: a header alone, or a frame cut short, does not.
TEST(CommsManager, OnlyAWholeFrameCountsAsAhead) {
  End writer;
  const Bytes first = FrameBytes(*writer.Write(300, Text(10))->WriteStream);
  const Bytes second = FrameBytes(*writer.Write(303, Text(20))->WriteStream);
  // The second frame is 32 + 20 = 52 bytes, padded to 56, so "all but a byte" sends 55. A reader
  // that looked just at the header, or at the unaligned size, would count that one as whole.
  const struct Case {
    const char* What;
    size_t SecondBytes;
    bool Ahead;
  } cases[] = {{"nothing behind", 0, false},
               {"part of a header", 17, false},
               {"a header alone", 32, false},
               {"all but a byte", second.size() - 1, false},
               {"a whole frame", second.size(), true}};
  for (const Case& c : cases) {
    TcpPair pair;
    End reader;
    reader.Manager.Open(pair.client);
    reader.Manager.Timeout = 5;
    pair.Send(Concat({first, Bytes(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(c.SecondBytes))}));
    // Gives the bytes behind the first frame time to arrive, so a false answer means an incomplete
    // frame and not a late one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::unique_ptr<TZDBCommsRequest> in;
    bool stay = false;
    reader.Manager.Receive(in, stay);
    ASSERT_TRUE(stay) << c.What;
    EXPECT_EQ(reader.Manager.HasFrameAhead(), c.Ahead) << c.What;
  }
}

TEST(CommsManager, RequestsArePooledAndShrinkBackOnReuse) {
  End end;
  auto big = end.Write(251, Text(200000));
  // The address is kept as a plain pointer because ownership moves to the pool in the next step.
  // Getting the same address back shows that the request was reused and not made anew.
  TZDBCommsRequest* first = big.get();
  end.Manager.PutRequest(std::move(big));
  EXPECT_EQ(end.Manager.GetIdleRequests(), 1);
  end.Manager.Compression = 3;
  auto again = end.Manager.GetNewRequest();
  EXPECT_EQ(again.get(), first);
  // The request was last used at level 0; the pool gives it the manager's present level as it is
  // handed out.
  EXPECT_EQ(again->Compression, 3);
  again->StartWriting(800);
  // The 200000-byte body had grown the stream. StartWriting brings the capacity back to 8192, so
  // one large frame does not tie up memory in the pool, and leaves a size of 32, room for the
  // header alone.
  EXPECT_EQ(again->WriteStream->GetCapacity(), 8192);
  EXPECT_EQ(again->WriteStream->GetSize(), 32);
}

}  // namespace
