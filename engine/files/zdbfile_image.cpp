#include "engine/files/zdbfile_image.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace zdb {

namespace {

// What an image growing past KeptMinimum takes: the most a deferred temporary file holds in memory
// before it moves to disk, so that such an image never grows again.
constexpr size_t LargeCapacity = size_t{8} << 20;

struct TKept {
  uint8_t* Data;
  size_t Capacity;
};

// The memory of released large images. Guarded by its mutex; never destroyed, so that an image
// released during the process's exit still finds it.
class TImageStore {
 public:
  // Memory of at least Needed bytes, the largest kept (so that the image need not grow again), or
  // {nullptr, 0} when none is large enough.
  TKept Take(size_t Needed) {
    std::lock_guard<std::mutex> lock(FMutex);
    size_t best = FKept.size();
    for (size_t i = 0; i < FKept.size(); ++i) {
      if (FKept[i].Capacity >= Needed && (best == FKept.size() || FKept[i].Capacity > FKept[best].Capacity)) best = i;
    }
    if (best == FKept.size()) return {nullptr, 0};
    const TKept taken = FKept[best];
    FKept.erase(FKept.begin() + static_cast<std::ptrdiff_t>(best));
    FBytes -= taken.Capacity;
    return taken;
  }

  // Keeps the memory if there is room, else frees it.
  void Give(uint8_t* Data, size_t Capacity) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FBytes + Capacity <= TZDBFileImage::KeptBytes) {
        try {
          FKept.push_back({Data, Capacity});
          FBytes += Capacity;
          return;
        } catch (const std::bad_alloc&) {
          // Freed below.
        }
      }
    }
    delete[] Data;
  }

  size_t Bytes() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FBytes;
  }

 private:
  std::mutex FMutex;
  std::vector<TKept> FKept;
  size_t FBytes = 0;
};

TImageStore& Store() {
  static TImageStore* const store = new TImageStore();
  return *store;
}

// Gives memory of an image back: large memory to the store, the rest to the heap.
void GiveBack(uint8_t* Data, size_t Capacity) {
  if (Data == nullptr) return;
  if (Capacity >= TZDBFileImage::KeptMinimum) {
    Store().Give(Data, Capacity);
  } else {
    delete[] Data;
  }
}

}  // namespace

void TZDBFileImage::Reserve(size_t Needed) {
  if (Needed <= FCapacity) return;
  // Doubling keeps the copies of a growing image to about its final size. An empty image takes just
  // what its first write needs: most images of a query's result files only ever hold their header, a
  // hundred bytes or so, and a page of memory for it is a slow trip to the heap and back. Past
  // KeptMinimum an image takes LargeCapacity at once: the system gives that memory a page at a time
  // as it is first written, so the rest costs nothing until used, where each doubling wrote the
  // whole image again into fresh memory (a result of a few megabytes took twice its size of fresh
  // pages, and the copies).
  size_t target = FCapacity == 0 ? Needed : std::max({Needed, FCapacity * 2, size_t{4096}});
  if (target >= KeptMinimum) target = std::max(target, LargeCapacity);
  uint8_t* data = nullptr;
  size_t capacity = 0;
  if (target >= KeptMinimum) {
    const TKept kept = Store().Take(Needed);
    data = kept.Data;
    capacity = kept.Capacity;
  }
  if (data == nullptr) {
    data = new uint8_t[target];
    capacity = target;
  }
  if (FSize > 0) std::memcpy(data, FData, FSize);
  GiveBack(FData, FCapacity);
  FData = data;
  FCapacity = capacity;
}

void TZDBFileImage::Resize(size_t Size) {
  if (Size > FSize) {
    Reserve(Size);
    std::memset(FData + FSize, 0, Size - FSize);
  }
  FSize = Size;
}

void TZDBFileImage::Write(size_t Offset, const void* Buffer, size_t Count) {
  if (Count == 0) return;
  const size_t end = Offset + Count;
  if (end > FSize) {
    Reserve(end);
    if (Offset > FSize) std::memset(FData + FSize, 0, Offset - FSize);
    FSize = end;
  }
  std::memcpy(FData + Offset, Buffer, Count);
}

void TZDBFileImage::Release() {
  uint8_t* data = std::exchange(FData, nullptr);
  const size_t capacity = std::exchange(FCapacity, 0);
  FSize = 0;
  GiveBack(data, capacity);
}

size_t TZDBFileImage::GetKeptBytes() { return Store().Bytes(); }

}  // namespace zdb
