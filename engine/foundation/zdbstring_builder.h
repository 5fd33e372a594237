#pragma once
// The engine's string builder: a growable buffer of UTF-16 code units. Every routine that assembles
// text appends to one and takes the result at the end.
//
// Growth: a requested capacity is rounded up to a multiple of max(32, Length / 32), so the step grows
// with the text and appends stay amortised; new capacity is zero-filled. Capacity only shrinks when
// ShrinkAllowed is set (or to release the buffer entirely with a capacity of 0).
//
// Positions are 0-based. Indexes are not checked: Chars needs 0 <= Index < Length, Insert
// 0 <= Position <= Length, Remove Position + Count <= Length. Not synchronised: one thread at a time.

#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/foundation/zdbbase.h"

namespace zdb {

class TZDBStringBuilder {
 public:
  explicit TZDBStringBuilder(StringView Value = StringView());
  virtual ~TZDBStringBuilder() = default;
  TZDBStringBuilder(const TZDBStringBuilder&) = delete;
  TZDBStringBuilder& operator=(const TZDBStringBuilder&) = delete;

  // Within the capacity and without shrinking, an append changes nothing but the length: that case
  // is inline, the rest goes through SetLength.
  void Append(StringView Value) {
    const int32_t length = FLength + static_cast<int32_t>(Value.size());
    if (length <= FCapacity && !FShrinkAllowed) {
      if (!Value.empty()) std::memcpy(FMemory.get() + FLength, Value.data(), Value.size() * sizeof(Char));
      FLength = length;
    } else {
      AppendGrowing(Value);
    }
  }
  void Append(Char Value) {
    if (FLength < FCapacity && !FShrinkAllowed) {
      FMemory[static_cast<size_t>(FLength++)] = Value;
    } else {
      AppendGrowing(StringView(&Value, 1));
    }
  }
  void Insert(int32_t Position, StringView Value);
  void Insert(int32_t Position, Char Value);
  void Remove(int32_t Position, int32_t Count);
  String ToString() const { return String(FMemory.get(), static_cast<size_t>(FLength)); }
  // The text in use, valid until the next change.
  StringView View() const { return StringView(FMemory.get(), static_cast<size_t>(FLength)); }

  int32_t GetCapacity() const { return FCapacity; }
  void SetCapacity(int32_t Value);
  int32_t GetLength() const { return FLength; }
  void SetLength(int32_t Value);
  bool GetShrinkAllowed() const { return FShrinkAllowed; }
  void SetShrinkAllowed(bool Value) { FShrinkAllowed = Value; }
  Char GetChars(int32_t Index) const { return FMemory[static_cast<size_t>(Index)]; }
  void SetChars(int32_t Index, Char Value) { FMemory[static_cast<size_t>(Index)] = Value; }

 private:
  void Reallocate(int32_t capacity);
  void AppendGrowing(StringView value);

  // The buffer lives in C heap memory so that growing can use realloc, which extends in place or
  // (for large blocks) remaps pages instead of copying them.
  struct FreeMemory {
    void operator()(Char* memory) const;
  };
  std::unique_ptr<Char[], FreeMemory> FMemory;
  int32_t FCapacity = 0;
  bool FShrinkAllowed = false;
  int32_t FLength = 0;
};

}  // namespace zdb
