/*
 * Checks the SHA-256 code in three ways: against published digests, against itself when the same
 * bytes arrive in pieces, and through a file on disk. The one-call function serves as the
 * reference for the other two, so a fault in the known vectors should be looked at first.
 */
#include "installer/sha256.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace {

using installer::Sha256Hex;
using installer::TSha256;

TEST(Sha256, KnownVectors) {
  // The inputs are 0, 3, 56, 112 and 1000000 bytes long; the 56 bytes already need a second block
  // for their padding.
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sha256Hex(c.input), c.digest) << c.input.size() << " bytes";
}

// The padding crosses a block at 56 bytes: every length around the block edges, fed whole and in
// pieces of every size, gives one digest.
TEST(Sha256, PiecesAndBlockEdgesAgree) {
  std::string data;
  // The step 7 is odd, so the 200 byte values are all different and a swapped or repeated piece
  // changes the digest.
  for (int i = 0; i < 200; ++i) data += static_cast<char>(i * 7 + 3);
  // Padding takes at least 9 bytes: 55 + 9 fills one block of 64 exactly, 56 needs a second.
  for (size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 200u}) {
    const std::string whole = Sha256Hex(std::string_view(data).substr(0, length));
    for (size_t piece : {1u, 3u, 63u, 64u, 65u}) {
      TSha256 sha;
      for (size_t at = 0; at < length; at += piece) sha.Update(std::string_view(data).substr(at, std::min(piece, length - at)));
      const auto digest = sha.Final();
      static constexpr char kDigits[] = "0123456789abcdef";
      std::string hex;
      for (uint8_t b : digest) hex += std::string{kDigits[b >> 4], kDigits[b & 15]};
      EXPECT_EQ(hex, whole) << length << " in pieces of " << piece;
    }
  }
  EXPECT_NE(Sha256Hex(data.substr(0, 56)), Sha256Hex(data.substr(0, 55) + '\0'));
}

TEST(Sha256, FileDigest) {
  char name[] = "/tmp/sha256_test.XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string content(200000, 'a');
  // The temporary stream closes at the end of the statement, so the content is on disk before it
  // is read.
  std::ofstream(name, std::ios::binary) << content;
  EXPECT_EQ(installer::Sha256FileHex(name), Sha256Hex(content));
  std::remove(name);
  EXPECT_EQ(installer::Sha256FileHex(name), "");
}

}  // namespace
