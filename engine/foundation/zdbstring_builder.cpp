/*
 * Grows, shrinks and edits one heap buffer of UTF-16 units. Edits that change the length go
 * through SetLength, which lets SetCapacity decide on a reallocation before it stores the new
 * length. A reallocation can move the buffer, so the edits take their pointers from FMemory again
 * afterwards. Length 0 releases the buffer, even when shrinking is not allowed.
 */
#include "engine/foundation/zdbstring_builder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zdb {

TZDBStringBuilder::TZDBStringBuilder(StringView Value) { Append(Value); }

void TZDBStringBuilder::FreeMemory::operator()(Char* memory) const { std::free(memory); }

void TZDBStringBuilder::Reallocate(int32_t capacity) {
  void* memory = std::realloc(FMemory.get(), static_cast<size_t>(capacity) * sizeof(Char));
  if (memory == nullptr) throw std::bad_alloc();
  // A successful realloc has already disposed of the old block, so the pointer is released without
  // a free. On failure the exception leaves before this, with the old text still owned and intact.
  FMemory.release();
  FMemory.reset(static_cast<Char*>(memory));
  if (capacity > FCapacity) std::fill(FMemory.get() + FCapacity, FMemory.get() + capacity, Char{0});
  FCapacity = capacity;
}

void TZDBStringBuilder::SetCapacity(int32_t Value) {
  const int64_t step = std::max<int64_t>(32, FLength / 32);
  // With Length 3200 the step is 100, so a request for 3201 gives 3300; an empty builder asked for
  // 1 gets 32.
  const int64_t rounded = Value <= 0 ? 0 : (int64_t{Value} + step - 1) / step * step;
  if (rounded <= 0) {
    // A negative request empties the builder as 0 does: a negative length would be meaningless.
    FMemory.reset();
    FCapacity = 0;
    FLength = 0;
  } else if (Value > FCapacity) {
    // Grow only when the request does not fit. Testing the rounded value instead would reallocate
    // whenever the step (which follows Length) changes, about every 32 appended units: quadratic.
    Reallocate(static_cast<int32_t>(std::min<int64_t>(rounded, INT32_MAX)));
  } else if (rounded < FCapacity && FShrinkAllowed) {
    Reallocate(static_cast<int32_t>(rounded));
    if (Value < FLength) FLength = Value;
  }
}

void TZDBStringBuilder::SetLength(int32_t Value) {
  if (Value == FLength) return;
  SetCapacity(Value);
  FLength = std::max(Value, 0);
}

void TZDBStringBuilder::AppendGrowing(StringView value) {
  if (value.empty()) return;
  const int32_t old = FLength;
  SetLength(old + static_cast<int32_t>(value.size()));
  std::memcpy(FMemory.get() + old, value.data(), value.size() * sizeof(Char));
}

void TZDBStringBuilder::Insert(int32_t Position, StringView Value) {
  if (Value.empty()) return;
  const int32_t n = static_cast<int32_t>(Value.size());
  const int32_t old = FLength;
  SetLength(old + n);
  std::memmove(FMemory.get() + Position + n, FMemory.get() + Position,
               static_cast<size_t>(old - Position) * sizeof(Char));
  std::memcpy(FMemory.get() + Position, Value.data(), Value.size() * sizeof(Char));
}

void TZDBStringBuilder::Insert(int32_t Position, Char Value) { Insert(Position, StringView(&Value, 1)); }

void TZDBStringBuilder::Remove(int32_t Position, int32_t Count) {
  if (Count <= 0) return;
  // The tail moves down before SetLength, which may shrink or release the buffer.
  std::memmove(FMemory.get() + Position, FMemory.get() + Position + Count,
               static_cast<size_t>(FLength - Position - Count) * sizeof(Char));
  SetLength(FLength - Count);
}

}  // namespace zdb
