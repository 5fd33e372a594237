/*
 * Checks an MD5 digest class and a Blowfish cipher in CBC mode against published vectors and
 * against their own alternative entry points. The digest tests feed the same input whole, in
 * pieces, as text and as bytes, and pass the 16 raw bytes through a memory stream. The cipher
 * works in place and carries its chain from call to call, so the tests call Reset wherever a new
 * message or a decryption has to start from the initial vector again. The hex helpers turn the
 * vectors into bytes and results back into comparable text.
 */
#include "engine/foundation/zdbcommon_digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"

namespace zdb {
namespace {

// Reads two digits per byte, so "0123456789" gives five bytes. An odd last digit is dropped
// without an error, and std::stoi throws if a pair does not start with a hex digit.
TZDBBytes Hex(const char* text) {
  TZDBBytes bytes;
  for (size_t i = 0; text[i] && text[i + 1]; i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
  return bytes;
}

// Writes the high nibble first and in upper case, so byte D4 becomes "D4". The expected strings
// must be upper case too, because they are compared as text.
std::string ToHex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text.push_back(digits[p[i] >> 4]);
    text.push_back(digits[p[i] & 15]);
  }
  return text;
}

// ---------------- MD5 ----------------

TEST(DigestTest, Rfc1321Suite) {
  struct Case {
    const char* input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  // One object serves all cases, so state left over from one input would show up as a wrong digest
  // for the next.
  TZDBDigest digest;
  for (const Case& c : cases) {
    digest.SetAsAnsiString(c.input);
    EXPECT_EQ(digest.GetAsAnsiString(), c.digest) << c.input;
  }
}

// Lengths on both sides of the padding boundaries (56 and 64 bytes) and a long input.
TEST(DigestTest, PaddingBoundaries) {
  struct Case {
    size_t length;
    const char* digest;
  };
  // MD5 appends one 80 byte and an 8-byte length. 55 + 9 = 64 just fills one block, while 56
  // spills into a second; likewise 119 + 9 = 128 fills two blocks and 120 needs a third.
  const Case cases[] = {
      {55, "EF1772B6DFF9A122358552954AD0DF65"},  {56, "3B0C8AC703F828B04C6C197006D17218"},
      {57, "652B906D60AF96844EBD21B674F35E93"},  {63, "B06521F39153D618550606BE297466D5"},
      {64, "014842D480B571495A4A0363793F7367"},  {65, "C743A45E0D2E6A95CB859ADAE0248435"},
      {119, "8A7BD0732ED6A28CE75F6DABC90E1613"}, {120, "5F61C0CCAD4CAC44C75FF505E1F1E537"},
      {1000000, "7707D6AE4E027C70EEA2A935C2296F21"},
  };
  TZDBDigest digest;
  for (const Case& c : cases) {
    digest.SetAsBytes(TZDBBytes(c.length, 'a'));
    EXPECT_EQ(digest.GetAsAnsiString(), c.digest) << c.length;
    // The same input fed in uneven pieces.
    std::string input(c.length, 'a');
    // The object still holds the finished digest from SetAsBytes, so the piecewise run has to
    // start over here and must be finalized before the result is read.
    digest.Initialize();
    // 37 does not divide 64, so pieces straddle block boundaries and test the buffering of partial
    // blocks. The last piece is cut to what remains: 55 bytes go in as 37 and 18.
    for (size_t i = 0; i < input.size(); i += 37) digest.Update(input.data() + i, std::min<size_t>(37, input.size() - i));
    digest.Finalize();
    EXPECT_EQ(digest.GetAsAnsiString(), c.digest) << c.length << " in pieces";
  }
}

TEST(DigestTest, TextIsHashedAsUtf16LittleEndian) {
  TZDBDigest digest;
  digest.SetAsString(u"abc");
  EXPECT_EQ(digest.GetAsString(), u"CE1473CF80C6B3FDA8E3DFC006ADC315");
  TZDBDigest unicode;
  unicode.SetAsUnicodeString(u"abc");
  EXPECT_TRUE(unicode.Compare(digest));
  TZDBDigest ansi;
  ansi.SetAsAnsiString("abc");
  // The ANSI text hashes three bytes, 61 62 63, and the UTF-16 text six, so equal-looking strings
  // give different digests.
  EXPECT_FALSE(ansi.Compare(digest));
  // A code unit above 0xFF hashes its high byte second.
  digest.SetAsString(u"Z\u00FCrich \u20AC");
  // The euro sign U+20AC goes in as AC 20, and the letter U+00FC as FC 00.
  EXPECT_EQ(digest.GetAsString(), u"17A6198B97E505510799DE12DC890D78");
  // The six bytes 61 00 62 00 63 00 as bytes give the same digest as the text.
  TZDBDigest bytes;
  bytes.SetAsBytes(TZDBBytes{0x61, 0, 0x62, 0, 0x63, 0});
  // Comparing with a temporary built from the other digest also covers copy construction.
  EXPECT_TRUE(bytes.Compare(TZDBDigest(unicode)));
}

TEST(DigestTest, EveryAssignmentHashesOnlyItsInput) {
  TZDBDigest digest;
  // A new object reads as sixteen zero bytes, which differs from the digest of empty input,
  // D41D8CD9 and so on.
  EXPECT_EQ(digest.GetAsBytes(), TZDBBytes(16, 0));
  digest.SetAsAnsiString("message ");
  digest.SetAsAnsiString("abc");
  // This is the digest of "abc" alone; had the first assignment left its state behind, the result
  // would be that of "message abc".
  EXPECT_EQ(digest.GetAsAnsiString(), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(DigestTest, SaveLoadAssignCompare) {
  TZDBDigest digest;
  digest.SetAsAnsiString("abc");
  TZDBMemoryStream stream(TZDBMemoryStream::CharacterSetUnicode);
  digest.Save(stream);
  ASSERT_EQ(stream.GetSize(), 16);  // raw bytes, no prefix
  EXPECT_EQ(ToHex(stream.GetMemory(), 16), "900150983CD24FB0D6963F7D28E17F72");

  TZDBDigest loaded;
  // Saving leaves the position behind the 16 bytes, so it must go back to the start before
  // loading.
  stream.SetPosition(0);
  loaded.Load(stream);
  EXPECT_TRUE(loaded.Compare(digest));

  TZDBDigest assigned;
  assigned.Assign(digest);
  EXPECT_TRUE(assigned.Compare(digest));
  assigned.SetAsAnsiString("abd");
  EXPECT_FALSE(assigned.Compare(digest));
}

TEST(DigestTest, ShortLoadKeepsUnreadBytes) {
  TZDBDigest digest;
  digest.SetAsAnsiString("abc");  // 90 01 50 98 3C D2 4F B0 ...
  TZDBMemoryStream stream(TZDBMemoryStream::CharacterSetUnicode);
  // The value is stored low byte first, as AA BB CC DD. These four bytes replace the front of the
  // digest, and the other twelve stay as they were, with no exception for the short stream.
  stream.WriteLongWord(0xDDCCBBAA);
  stream.SetPosition(0);
  digest.Load(stream);
  EXPECT_EQ(digest.GetAsAnsiString(), "AABBCCDD3CD24FB0D6963F7D28E17F72");
}

// ---------------- Blowfish ----------------

// Eric Young's published ECB vectors: key, plaintext, ciphertext (8-byte keys).
const char* const kEcbVectors[][3] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

// With a zero vector the first CBC block is plain Blowfish, so the ECB vectors apply to it.
TEST(BlowfishTest, FirstBlockWithZeroVectorMatchesPublishedVectors) {
  for (const auto& v : kEcbVectors) {
    SCOPED_TRACE(v[0]);
    TZDBBytes key = Hex(v[0]);
    TZDBBytes block = Hex(v[1]);
    TZDBBlowfish cipher;
    cipher.Init(key.data(), 8, nullptr);
    cipher.Encrypt(block, 0);
    EXPECT_EQ(ToHex(block.data(), 8), v[2]);
    // Encryption moved the chain on to the ciphertext block. Without this Reset, decryption would
    // combine its output with that block instead of the zero vector and miss the plaintext.
    cipher.Reset();
    cipher.Decrypt(block, 0);
    EXPECT_EQ(ToHex(block.data(), 8), v[1]);
  }
}

// Eric Young's CBC vector: 16-byte key, a vector, four blocks.
TEST(BlowfishTest, PublishedCbcVector) {
  TZDBBytes key = Hex("0123456789ABCDEFF0E1D2C3B4A59687");
  TZDBBytes iv = Hex("FEDCBA9876543210");
  // The text has 28 characters and the rest of the array is zero-filled, which makes up the fourth
  // block. In the final comparison the three written zeros plus the literal's terminator stand for
  // those four bytes.
  uint8_t data[32] = "7654321 Now is the time for ";
  TZDBBlowfish cipher;
  cipher.Init(key.data(), 16, iv.data());
  // The blocks must go in ascending order, since each is chained to the ciphertext before it.
  // Encrypting by single calls and decrypting with one bulk call also shows that both interfaces
  // use the same chain.
  for (int offset = 0; offset < 32; offset += 8) cipher.Encrypt(data, offset);
  EXPECT_EQ(ToHex(data, 32), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
  cipher.Reset();
  cipher.DecryptBlocks(data, 4);
  EXPECT_EQ(std::memcmp(data, "7654321 Now is the time for \0\0\0", 32), 0);
}

TEST(BlowfishTest, ResetRestartsTheChain) {
  TZDBBytes key = Hex("00112233445566778899AABBCCDDEEFF");
  TZDBBlowfish cipher;
  cipher.Init(key.data(), 16, nullptr);
  const TZDBBytes plain = Hex("000102030405060708090A0B0C0D0E0F");

  TZDBBytes first = plain;
  cipher.EncryptBlocks(first.data(), 2);
  cipher.Reset();
  TZDBBytes again = plain;
  cipher.EncryptBlocks(again.data(), 2);
  EXPECT_EQ(again, first);
  TZDBBytes chained = plain;  // no Reset: the chain goes on from the last block
  // The first block is now mixed with the last ciphertext block of the previous run rather than
  // with the zero vector, so even identical plaintext encrypts differently.
  cipher.EncryptBlocks(chained.data(), 2);
  EXPECT_NE(chained, first);

  // Two blocks deciphered one per call with a Reset between: the first is right, the second is not.
  cipher.Reset();
  TZDBBytes split = first;
  cipher.Decrypt(split, 0);
  cipher.Reset();
  // In CBC the second block must be combined with the first ciphertext block. After the Reset it
  // meets the zero vector instead, so the output is the plaintext still XORed with the first eight
  // bytes of the ciphertext.
  cipher.Decrypt(split, 8);
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 8, split.begin()));
  EXPECT_FALSE(std::equal(plain.begin() + 8, plain.end(), split.begin() + 8));
  // In one chain both are right.
  cipher.Reset();
  TZDBBytes whole = first;
  cipher.Decrypt(whole, 0);
  cipher.Decrypt(whole, 8);
  EXPECT_EQ(whole, plain);
}

TEST(BlowfishTest, KeyWrapsCyclically) {
  // A key repeated to fill 72 bytes keys the cipher exactly like the key itself.
  TZDBBytes key = Hex("0123456789");
  TZDBBytes longKey;
  while (longKey.size() < 72) longKey.insert(longKey.end(), key.begin(), key.end());
  // The loop adds five bytes at a time and stops at 75, so the excess is cut to 72, the length of
  // Blowfish's eighteen 4-byte subkeys. The key therefore ends in the middle of a repetition, just
  // as cyclic reading would.
  longKey.resize(72);
  TZDBBlowfish a, b;
  a.Init(key.data(), 5, nullptr);
  b.Init(longKey.data(), 72, nullptr);
  TZDBBytes x = Hex("FEDCBA9876543210"), y = x;
  a.Encrypt(x, 0);
  b.Encrypt(y, 0);
  EXPECT_EQ(x, y);
}

TEST(BlowfishTest, MisuseIsRefused) {
  TZDBBlowfish cipher;
  uint8_t key[1] = {0};
  EXPECT_THROW(cipher.Init(key, 0, nullptr), EZDBRuntimeError);
  // One byte is the shortest key accepted, and a failed Init does not prevent a later valid one.
  cipher.Init(key, 1, nullptr);
  TZDBBytes shortBlock(12);
  // A block needs eight bytes from its offset: 5 + 8 = 13 exceeds the 12 available, while offset 4
  // ends exactly at 12 and is allowed. Offsets need not be multiples of eight.
  EXPECT_THROW(cipher.Encrypt(shortBlock, 5), EZDBRuntimeError);
  EXPECT_THROW(cipher.Decrypt(shortBlock, -1), EZDBRuntimeError);
  EXPECT_NO_THROW(cipher.Encrypt(shortBlock, 4));
}

}  // namespace
}  // namespace zdb
