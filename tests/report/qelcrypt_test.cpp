/*
 * Checks the Blowfish and Base64 routines against fixed answers, against each other and against
 * OpenSSL. The cipher works in place, so the Ecb helper runs it on a copy with vector 0, and other
 * tests build expected values from that: the older variant from reversed blocks, the counter mode
 * by enciphering the counter blocks by hand. Pad removal is tried in both modes. Texts are
 * std::string objects that carry their length, since keys, blocks and random data may contain zero
 * bytes.
 */
#include "report/qelcrypt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>

namespace {

// Turns each pair of digits into one byte, so "4EF9" gives two bytes. An odd last digit is dropped
// by the i + 1 test, and an empty string gives an empty result.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Vector 0 chooses plain block mode; another value would switch to the counter key stream. The
// data comes by value because the cipher overwrites its buffer and the tests still need their
// input.
std::string Ecb(std::string data, const std::string& key, bool encipher, bool older = false) {
  qel::BlowfishCrypt(data.data(), static_cast<int32_t>(data.size()), encipher, older, 0, key);
  return data;
}

TEST(QelBlowfish, PublishedVectors) {
  struct Case {
    const char *key, *plain, *cipher;
  };
  const Case cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Ecb(FromHex(c.plain), FromHex(c.key), true), FromHex(c.cipher));
    EXPECT_EQ(Ecb(FromHex(c.cipher), FromHex(c.key), false), FromHex(c.plain));
  }
}

TEST(QelBlowfish, OlderVariantIsTheReversedStandardBlock) {
  const std::string key = "report password";
  const std::string block = "ABCDEFGH";
  std::string reversed(block.rbegin(), block.rend());
  std::string standard = Ecb(reversed, key, true);
  std::reverse(standard.begin(), standard.end());
  EXPECT_EQ(Ecb(block, key, true, true), standard);

  std::string data = "0123456789abcdefXYZ";  // two blocks and three trailing bytes
  qel::OldBlowfishEncrypt(data, key);
  EXPECT_EQ(data.substr(16), "XYZ");
  EXPECT_NE(data.substr(0, 16), "0123456789abcdef");
  qel::OldBlowfishDecrypt(data, key);
  EXPECT_EQ(data, "0123456789abcdefXYZ");
}

TEST(QelBlowfish, CounterModeKeyStreamAndInverse) {
  const std::string key = "k";
  // Vector bytes, little-endian: 00 .. 00 FF. Incremented as a big-endian number: block 1 uses
  // 00 .. 01 00 (carry into byte 6), block 2 uses 00 .. 01 01.
  const uint64_t vector = 0xFF00000000000000ull;
  const std::string plain = "first 8!second 8tail";
  std::string data = plain;
  qel::BlowfishCrypt(data.data(), static_cast<int32_t>(data.size()), true, false, vector, key);
  const std::string k1 = Ecb(FromHex("0000000000000100"), key, true);
  const std::string k2 = Ecb(FromHex("0000000000000101"), key, true);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(data[i], static_cast<char>(plain[i] ^ k1[i]));
    EXPECT_EQ(data[8 + i], static_cast<char>(plain[8 + i] ^ k2[i]));
  }
  EXPECT_EQ(data.substr(16), "tail");
  // The key stream is only XORed onto the data, so the same call with encipher still true restores
  // the text.
  qel::BlowfishCrypt(data.data(), static_cast<int32_t>(data.size()), true, true, vector, key);
  EXPECT_EQ(data, plain) << "twice is the identity (the older flag does not matter with a vector)";

  std::string twelve = "abcdefghijkl";
  qel::BlowfishCrypt(twelve.data(), 12, true, false, 5, key);
  EXPECT_EQ(twelve.substr(8), "ijkl");
  EXPECT_NE(twelve.substr(0, 8), "abcdefgh");
}

TEST(QelBlowfish, DecryptStrRemovesOnlyAValidPad) {
  const std::string key = "pad key";
  struct Case {
    std::string plain, want;
  };
  // The last byte n counts as a pad when it is 1 to 8 and the last n bytes all equal n. So 02 03
  // stays, because the bytes before the 03 differ from it, while eight bytes of 08 leave nothing.
  // The explicit length 8 keeps the case that ends in a zero byte whole.
  const Case cases[] = {
      {std::string("abcde\x03\x03\x03", 8), "abcde"},
      {std::string("abcdef\x02\x03", 8), std::string("abcdef\x02\x03", 8)},
      {std::string("abcdefg\x01", 8), "abcdefg"},
      {std::string("abcdefg\x09", 8), std::string("abcdefg\x09", 8)},
      {std::string("abcdefg\x00", 8), std::string("abcdefg\x00", 8)},
      {std::string(8, '\x08'), ""},
  };
  for (uint64_t vector : {uint64_t{0}, uint64_t{0x1122334455667788}}) {
    for (const Case& c : cases) {
      std::string data = c.plain;
      // Encipher the way the other end does: ECB forwards, or the counter key stream.
      qel::BlowfishCrypt(data.data(), 8, true, false, vector, key);
      qel::BlowfishDecryptStr(data, key, vector);
      EXPECT_EQ(data, c.want);
    }
  }
  std::string empty;
  qel::BlowfishDecryptStr(empty, key, 0);
  EXPECT_EQ(empty, "");
  std::string unchanged = "12345678";
  qel::BlowfishCrypt(unchanged.data(), 8, true, false, 0, "");
  EXPECT_EQ(unchanged, "12345678") << "no password, no change";
}

TEST(QelBase64, EncodeAndDecode) {
  struct Case {
    const char *plain, *coded;
  };
  const Case cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="}};
  for (const Case& c : cases) {
    EXPECT_EQ(qel::Base64EncodeStr(c.plain), c.coded);
    EXPECT_EQ(qel::Base64DecodeStr(c.coded), c.plain);
  }
  EXPECT_EQ(qel::Base64DecodeStr("YWJjZ"), "") << "5 characters";
  EXPECT_EQ(qel::Base64DecodeStr("YWJ"), "");
  EXPECT_EQ(qel::Base64DecodeStr("////"), "\xFF\xFF\xFF");
  // Eight characters stand for 6 bytes, and 6 less 2 is 4.
  EXPECT_EQ(qel::Base64DecodeStr("YQ==YWJj").size(), 4u) << "an early stop shortens by 2";

  // Random bytes against OpenSSL, both ways.
  std::mt19937 rng(9);
  // Lengths 0 to 69 meet each remainder of 3, hence none, one and two padding characters.
  for (int n = 0; n < 70; ++n) {
    std::string data(static_cast<size_t>(n), '\0');
    for (char& c : data) c = static_cast<char>(rng());
    // Four characters for each begun group of 3 bytes, plus one for the zero that EVP_EncodeBlock
    // writes but does not count: n = 4 needs 8 + 1. The resize below drops it.
    std::string theirs(static_cast<size_t>(4 * ((n + 2) / 3) + 1), '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(theirs.data()),
                                    reinterpret_cast<const unsigned char*>(data.data()), n);
    theirs.resize(static_cast<size_t>(len));
    EXPECT_EQ(qel::Base64EncodeStr(data), theirs);
    EXPECT_EQ(qel::Base64DecodeStr(theirs), data);
  }
  EXPECT_EQ(qel::ByteSwap32(0x11223344u), 0x44332211u);
}

}  // namespace
