/*
 * Drives a memory file through an ordinary stream and compares what the caller sees with the
 * buffers underneath. The fixture creates one file before each test; the tests write, cut and
 * regrow it through the stream and ask the file object for its buffer counts. Gaps and regrown
 * parts must read as zeros, whatever the buffers held before. The last test plays random steps on
 * the file and on a plain string, whose sizes must agree after each step and whose bytes must
 * agree on each read.
 */
#include "engine/files/zdbfile_memory.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace zdb {
namespace {

class MemoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override { stream_ = manager_.CreateFile(u"/mem/t.dat", false, false, false); }
  TZDBMemoryFile& File() { return static_cast<TZDBMemoryFile&>(stream_->GetFileObject()); }

  TZDBMemoryFileManager manager_{nullptr};
  // Declared after manager_ and so destroyed before it. File() goes through this stream and must
  // not be called while it is null.
  std::unique_ptr<TZDBFileStream> stream_;
};

TEST_F(MemoryFileTest, BuffersFollowTheWrites) {
  const std::string ten = "0123456789";
  stream_->SetPosition(20000);
  ASSERT_EQ(stream_->Write(ten.data(), 10), 10);
  EXPECT_EQ(stream_->GetSize(), 20010);
  EXPECT_EQ(File().GetNumBuffers(), 2);
  // Two buffers make 32768 bytes, 16384 each, so the write at 20000 falls in the second and the
  // first exists just to cover the gap.
  EXPECT_EQ(File().GetTotalBufferSize(), 32768);

  char out[100];
  stream_->SetPosition(20005);
  EXPECT_EQ(stream_->Read(out, 100), 5);
  EXPECT_EQ(std::string(out, 5), "56789");
  // The gap before the write reads as zeros.
  stream_->SetPosition(19998);
  ASSERT_EQ(stream_->Read(out, 3), 3);
  // The literal is split because "\0\00" would read the last 0 as part of the octal escape. The
  // length is given because a plain C string would end at the first zero.
  EXPECT_EQ(std::string(out, 3), std::string("\0\0" "0", 3));

  // Shrinking keeps the chain; creating anew releases it.
  stream_->SetSize(0);
  EXPECT_EQ(File().GetNumBuffers(), 2);
  stream_.reset();
  stream_ = manager_.CreateFile(u"/mem/t.dat", false, false, false);
  EXPECT_EQ(File().GetNumBuffers(), 0);
  EXPECT_EQ(File().GetTotalBufferSize(), 0);
  EXPECT_EQ(stream_->GetSize(), 0);
}

TEST_F(MemoryFileTest, PositionsOutsideTheFile) {
  stream_->Write("abc", 3);
  char c = 0;
  // A position before the start is accepted and reported as it is; the read there gets nothing.
  EXPECT_EQ(stream_->Seek(-5, soBeginning), -5);
  EXPECT_EQ(stream_->Read(&c, 1), 0);
  // A write there is refused and changes nothing.
  EXPECT_EQ(stream_->Write("x", 1), -1);
  EXPECT_EQ(stream_->GetSize(), 3);
  EXPECT_EQ(stream_->Seek(-1, soEnd), 2);
  EXPECT_EQ(stream_->Read(&c, 1), 1);
  EXPECT_EQ(c, 'c');
  EXPECT_EQ(stream_->Read(&c, 1), 0);
  // An empty write far past the end does not grow the file.
  stream_->SetPosition(100000);
  EXPECT_EQ(stream_->Write("", 0), 0);
  EXPECT_EQ(stream_->GetSize(), 3);
  EXPECT_EQ(File().GetNumBuffers(), 1);
}

TEST_F(MemoryFileTest, BytesCutOffReadAsZerosWhenTheFileGrowsAgain) {
  const std::string old(100, 'X');
  stream_->Write(old.data(), 100);
  stream_->SetSize(10);
  stream_->SetPosition(50);
  stream_->Write("y", 1);
  stream_->SetPosition(0);
  char out[51];
  ASSERT_EQ(stream_->Read(out, 51), 51);
  EXPECT_EQ(std::string(out, 51), std::string(10, 'X') + std::string(40, '\0') + "y");

  stream_->SetSize(5);
  // This cut also dropped the "y" at 50, so the bytes from 5 to 50 are 46 zeros, with neither "X"
  // nor "y" coming back.
  stream_->SetSize(60);
  stream_->SetPosition(0);
  ASSERT_EQ(stream_->Read(out, 51), 51);
  EXPECT_EQ(std::string(out, 51), std::string(5, 'X') + std::string(46, '\0'));
}

TEST_F(MemoryFileTest, TimesAreZero) {
  EXPECT_EQ(stream_->GetCreated(), 0);
  EXPECT_EQ(stream_->GetModified(), 0);
  EXPECT_EQ(manager_.FileModification(u"/mem/t.dat", false), 0);
}

TEST_F(MemoryFileTest, ByteArrayFormsCheckTheirRange) {
  TZDBBytes bytes = {1, 2, 3, 4};
  EXPECT_EQ(stream_->Write(bytes, 1, 3), 3);
  stream_->SetPosition(0);
  TZDBBytes into(6, 0);
  EXPECT_EQ(stream_->Read(into, 2, 3), 3);
  EXPECT_EQ(into, (TZDBBytes{0, 0, 2, 3, 4, 0}));
  // The arguments are the index in the array and the count: 4 + 3 passes the 6 bytes of into, and
  // 2 + 3 the 4 of bytes.
  EXPECT_THROW(stream_->Read(into, 4, 3), std::out_of_range);
  EXPECT_THROW(stream_->Write(bytes, 2, 3), std::out_of_range);
  EXPECT_THROW(stream_->Write(bytes, -1, 1), std::out_of_range);
}

// Random writes, size changes and reads against a plain byte string.
TEST_F(MemoryFileTest, AgreesWithASimpleModel) {
  std::string model;
  std::mt19937 random(7);
  auto pick = [&](int limit) { return static_cast<int>(random() % static_cast<unsigned>(limit)); };
  for (int step = 0; step < 2000; ++step) {
    // Values 2 and 3 both fall to default, so about half the steps are reads.
    switch (pick(4)) {
      case 0: {
        const int at = pick(70000);
        std::string data(static_cast<size_t>(pick(40000)), '\0');
        for (char& c : data) c = static_cast<char>('a' + pick(26));
        stream_->SetPosition(at);
        ASSERT_EQ(stream_->Write(data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
        if (!data.empty()) {
          if (model.size() < at + data.size()) model.resize(at + data.size(), '\0');
          model.replace(static_cast<size_t>(at), data.size(), data);
        }
        break;
      }
      case 1: {
        const int size = pick(80000);
        stream_->SetSize(size);
        model.resize(static_cast<size_t>(size), '\0');
        break;
      }
      default: {
        const int at = pick(90000);
        const int count = pick(50000);
        std::string out(static_cast<size_t>(count), '\0');
        stream_->SetPosition(at);
        const int32_t got = stream_->Read(out.data(), count);
        // A read is cut short at the end of the file, and one starting at or past it gets 0.
        const int expected = at >= static_cast<int>(model.size()) ? 0 : std::min<int>(count, static_cast<int>(model.size()) - at);
        ASSERT_EQ(got, expected) << "step " << step;
        if (got > 0) {
          ASSERT_EQ(out.substr(0, static_cast<size_t>(got)), model.substr(static_cast<size_t>(at), static_cast<size_t>(got)))
              << "step " << step;
        }
      }
    }
    ASSERT_EQ(stream_->GetSize(), static_cast<int64_t>(model.size()));
    ASSERT_GE(File().GetTotalBufferSize(), File().GetFileSize());
    ASSERT_EQ(File().GetTotalBufferSize() % TZDBMemoryFile::BufferSize, 0);
  }
}

}  // namespace
}  // namespace zdb
