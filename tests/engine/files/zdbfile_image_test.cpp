#include "engine/files/zdbfile_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zdb {
namespace {

// The image's bytes as a vector, for comparison with a model.
std::vector<uint8_t> Bytes(const TZDBFileImage& Image) {
  return Image.empty() ? std::vector<uint8_t>() : std::vector<uint8_t>(Image.data(), Image.data() + Image.size());
}

// Writes at Offset into a model file: what lies between the end and Offset reads as zeros.
void ModelWrite(std::vector<uint8_t>& Model, size_t Offset, const std::vector<uint8_t>& Data) {
  if (Offset + Data.size() > Model.size()) Model.resize(Offset + Data.size(), 0);
  std::memcpy(Model.data() + Offset, Data.data(), Data.size());
}

// Fills the store with memory whose every byte is Fill: a later image that takes it must never show it.
void LeaveDirtyMemory(uint8_t Fill) {
  std::vector<TZDBFileImage> images(4);
  for (TZDBFileImage& image : images) {
    const std::vector<uint8_t> dirty(3 * TZDBFileImage::KeptMinimum, Fill);
    image.Write(0, dirty.data(), dirty.size());
    image.Resize(1);
  }
}

// Each step grows, cuts or writes; after each the image holds exactly what a file would: the bytes
// written, and zeros wherever the file grew without a write. Runs on fresh and on recycled memory,
// whose earlier bytes (0xEE) must not come through the gaps.
TEST(FileImageTest, BytesMatchAFileModelOnFreshAndRecycledMemory) {
  const size_t big = TZDBFileImage::KeptMinimum;
  struct TStep {
    const char* What;
    bool IsResize;
    size_t Offset;  // the write's offset, or the new size
    size_t Count;   // bytes written
  };
  const TStep steps[] = {
      {"a first write at 0", false, 0, 100},
      {"a write with a gap", false, 1000, 50},
      {"an overwrite inside", false, 20, 30},
      {"a size grown", true, 5000, 0},
      {"a size cut", true, 10, 0},
      {"a write past the cut leaves zeros behind", false, 4000, 10},
      {"a growth past the kept minimum", false, big + 123, 4096},
      {"a size grown far", true, 3 * big, 0},
      {"a cut and a regrowth read zeros", true, 5, 0},
      {"regrown", true, 2 * big, 0},
      {"a write across the end", false, 2 * big - 10, 100},
      {"an empty write changes nothing", false, 5 * big, 0},
  };
  for (bool recycled : {false, true}) {
    SCOPED_TRACE(recycled ? "recycled memory" : "fresh memory");
    if (recycled) LeaveDirtyMemory(0xEE);
    TZDBFileImage image;
    std::vector<uint8_t> model;
    uint8_t fill = 1;
    for (const TStep& step : steps) {
      SCOPED_TRACE(step.What);
      if (step.IsResize) {
        image.Resize(step.Offset);
        model.resize(step.Offset, 0);
      } else {
        const std::vector<uint8_t> data(step.Count, fill++);
        image.Write(step.Offset, data.data(), data.size());
        if (step.Count > 0) ModelWrite(model, step.Offset, data);
      }
      ASSERT_EQ(image.size(), model.size());
      ASSERT_TRUE(Bytes(image) == model);
    }
    image.Clear();
    EXPECT_TRUE(image.empty());
    image.Resize(64);
    EXPECT_EQ(Bytes(image), std::vector<uint8_t>(64, 0)) << "a cleared image regrows with zeros";
  }
}

// Random writes and sizes against the model, over recycled memory.
TEST(FileImageTest, RandomWritesAndSizesMatchTheModel) {
  std::mt19937 random(12345);
  LeaveDirtyMemory(0x5A);
  TZDBFileImage image;
  std::vector<uint8_t> model;
  const size_t range = 3 * TZDBFileImage::KeptMinimum;
  for (int i = 0; i < 300; ++i) {
    const size_t at = random() % range;
    if (random() % 4 == 0) {
      image.Resize(at);
      model.resize(at, 0);
    } else {
      std::vector<uint8_t> data(random() % 70000);
      for (uint8_t& b : data) b = static_cast<uint8_t>(random() | 1);
      image.Write(at, data.data(), data.size());
      if (!data.empty()) ModelWrite(model, at, data);
    }
    ASSERT_EQ(image.size(), model.size()) << "step " << i;
  }
  EXPECT_TRUE(Bytes(image) == model);
}

// Released large memory is kept for the next image, never more than the bound; small memory is not
// kept.
TEST(FileImageTest, TheStoreKeepsLargeMemoryWithinItsBound) {
  {
    std::vector<TZDBFileImage> images(2 * TZDBFileImage::KeptBytes / TZDBFileImage::KeptMinimum);
    for (TZDBFileImage& image : images) image.Resize(TZDBFileImage::KeptMinimum);
  }
  EXPECT_LE(TZDBFileImage::GetKeptBytes(), TZDBFileImage::KeptBytes);
  EXPECT_GE(TZDBFileImage::GetKeptBytes(), TZDBFileImage::KeptBytes - 2 * TZDBFileImage::KeptMinimum);

  const size_t before = TZDBFileImage::GetKeptBytes();
  {
    TZDBFileImage small;
    small.Resize(1000);
  }
  EXPECT_EQ(TZDBFileImage::GetKeptBytes(), before) << "small memory goes back to the heap";

  // An image growing past the minimum takes kept memory instead of new memory (every block kept
  // here holds at least the minimum).
  TZDBFileImage image;
  image.Resize(TZDBFileImage::KeptMinimum);
  EXPECT_LT(TZDBFileImage::GetKeptBytes(), before);
  EXPECT_GE(image.capacity(), TZDBFileImage::KeptMinimum);
  image.Release();
  EXPECT_EQ(image.size(), 0u);
  EXPECT_EQ(image.capacity(), 0u);
  EXPECT_EQ(TZDBFileImage::GetKeptBytes(), before);
}

// An image that grows past the minimum takes room for a whole deferred file at once: it grows on to
// several times the minimum, write by write, without its bytes moving (each move wrote them all
// again into fresh memory), and holds what was written.
TEST(FileImageTest, AnImagePastTheMinimumGrowsWithoutMovingItsBytes) {
  TZDBFileImage image;
  std::vector<uint8_t> model;
  const std::vector<uint8_t> first(TZDBFileImage::KeptMinimum + 1, 7);
  image.Write(0, first.data(), first.size());
  ModelWrite(model, 0, first);
  const uint8_t* const at = image.data();
  const std::vector<uint8_t> piece(65536, 9);
  while (model.size() < 4 * TZDBFileImage::KeptMinimum) {
    image.Write(model.size(), piece.data(), piece.size());
    ModelWrite(model, model.size(), piece);
    ASSERT_EQ(image.data(), at) << "moved at " << model.size() << " bytes";
  }
  EXPECT_TRUE(Bytes(image) == model);
}

}  // namespace
}  // namespace zdb
