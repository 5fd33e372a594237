#pragma once
// Streams of the component library: the abstract stream that applications hand to the components
// (BLOB fields, store-file copies, dataset copies) and a memory stream. Positions and sizes are 64-bit;
// Seek origins are fixed: 0 from the beginning, 1 from the current position, 2 from the end.

#include <cstdint>
#include <vector>

#include "engine/foundation/zdbcommon_stream.h"

namespace zdb {

// The same origins as the engine's streams (soBeginning, soCurrent, soEnd).
using TSeekOrigin = TZDBSeekOrigin;

class TStream {
 public:
  virtual ~TStream() = default;
  // Bytes actually moved.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // The new position; an origin outside the three gives 0 and moves nothing.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual void SetSize(int64_t NewSize) = 0;

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Value) { Seek(Value, soBeginning); }
  int64_t GetSize();
  // Reads exactly Count bytes or raises "Stream read error".
  void ReadBuffer(void* Buffer, int64_t Count);
  // Writes exactly Count bytes or raises "Stream write error".
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes of Source from its position (Count 0: all of Source from its start).
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

class TMemoryStream : public TStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

  const std::vector<uint8_t>& GetBytes() const { return FBytes; }
  void Clear();

 private:
  std::vector<uint8_t> FBytes;
  int64_t FPosition = 0;
};

// An application stream seen through the engine's stream interface, so that store-file copies and the
// CRC work on any stream. The wrapped stream is not owned. Seek passes the whole 64-bit offset and
// gives the whole 64-bit position back, so streams beyond 4 GB are reached correctly.
class TZDBStreamWrapper : public TZDBStream {
 public:
  explicit TZDBStreamWrapper(TStream& SourceStream) : FStream(&SourceStream) {}

  int64_t GetPosition() const override { return FStream->GetPosition(); }
  void SetPosition(int64_t Value) override { FStream->SetPosition(Value); }
  int64_t GetSize() const override { return FStream->GetSize(); }
  void SetSize(int64_t Value) override { FStream->SetSize(Value); }
  // Any origin other than the three gives 0 and moves nothing.
  int64_t Seek(int64_t Offset, int32_t Origin) override;
  int32_t Read(TZDBBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const TZDBBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;

 private:
  TStream* FStream;
};

}  // namespace zdb
