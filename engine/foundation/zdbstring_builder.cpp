#include "engine/foundation/zdbstring_builder.h"

#include <algorithm>
#include <cstring>

namespace zdb {

TZDBStringBuilder::TZDBStringBuilder(StringView Value) { Append(Value); }

void TZDBStringBuilder::Reallocate(int32_t capacity) {
  auto memory = std::make_unique_for_overwrite<Char[]>(static_cast<size_t>(capacity));
  const int32_t keep = std::min(capacity, FCapacity);
  if (keep > 0) std::memcpy(memory.get(), FMemory.get(), static_cast<size_t>(keep) * sizeof(Char));
  if (capacity > keep) std::fill(memory.get() + keep, memory.get() + capacity, Char{0});
  FMemory = std::move(memory);
  FCapacity = capacity;
}

void TZDBStringBuilder::SetCapacity(int32_t Value) {
  const int64_t step = std::max<int64_t>(32, FLength / 32);
  const int64_t rounded = Value <= 0 ? 0 : (int64_t{Value} + step - 1) / step * step;
  if (rounded <= 0) {
    // A negative request empties the builder as 0 does: a negative length would be meaningless.
    FMemory.reset();
    FCapacity = 0;
    FLength = 0;
  } else if (rounded > FCapacity) {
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

void TZDBStringBuilder::Append(StringView Value) {
  if (Value.empty()) return;
  const int32_t old = FLength;
  SetLength(old + static_cast<int32_t>(Value.size()));
  std::memcpy(FMemory.get() + old, Value.data(), Value.size() * sizeof(Char));
}

void TZDBStringBuilder::Append(Char Value) {
  const int32_t old = FLength;
  SetLength(old + 1);
  FMemory[static_cast<size_t>(old)] = Value;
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
  std::memmove(FMemory.get() + Position, FMemory.get() + Position + Count,
               static_cast<size_t>(FLength - Position - Count) * sizeof(Char));
  SetLength(FLength - Count);
}

}  // namespace zdb
