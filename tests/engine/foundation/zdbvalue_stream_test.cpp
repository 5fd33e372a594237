// The stream form and the record-buffer forms of typed values, and the BCD record of the host form.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <cstring>
#include <vector>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbvalue_bcd.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "zdbvalue_test_util.h"

namespace zdb {
namespace {

using namespace valuetest;

// Copies from the start of the stream's memory over its whole size, whatever the current position
// is, so it can follow a write without a rewind.
std::vector<uint8_t> Bytes(const TZDBMemoryStream& s) {
  return std::vector<uint8_t>(s.GetMemory(), s.GetMemory() + s.GetSize());
}

// The stream's character set is independent of the value's own: text is converted to the stream's
// set as it is written. Each call uses a new stream, so the result is the form of this one value.
std::vector<uint8_t> Saved(const TZDBValue& v, int32_t streamCharset = CharacterSetUnicode) {
  TZDBMemoryStream s(streamCharset);
  v.Save(s);
  return Bytes(s);
}

using B = std::vector<uint8_t>;

TEST(ValueStream, SavedBytes) {
  auto integer = MakeValue("Integer");
  // A NULL value is the single byte 1 with no content after it. Other values start with a 0 byte,
  // followed by the content with its numbers in little-endian order.
  EXPECT_EQ(Saved(*integer), B({0x01}));
  integer->SetAsInteger(1);
  EXPECT_EQ(Saved(*integer), B({0x00, 0x01, 0x00, 0x00, 0x00}));

  auto text = MakeValue("VarChar(10)");
  text->SetAsString(u"ab");
  // The count in front of VarChar and Char text is in characters, not bytes: "ab" has count 2 both
  // here, with four content bytes, and in the ANSI stream below, with two.
  EXPECT_EQ(Saved(*text), B({0x00, 0x02, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62, 0x00}));
  EXPECT_EQ(Saved(*text, CharacterSetAnsi), B({0x00, 0x02, 0x00, 0x00, 0x00, 0x61, 0x62}));
  auto fixed = MakeValue("Char(3)", CharacterSetAnsi);
  fixed->SetAsString(u"\u00E9");
  // Char content is saved with its padding, so one letter in a Char(3) gives count 3 and two
  // blanks. The next check widens the same ANSI value to two bytes per character and keeps the
  // count.
  EXPECT_EQ(Saved(*fixed, CharacterSetAnsi), B({0x00, 0x03, 0x00, 0x00, 0x00, 0xE9, 0x20, 0x20}));
  EXPECT_EQ(Saved(*fixed, CharacterSetUnicode),
            B({0x00, 0x03, 0x00, 0x00, 0x00, 0xE9, 0x00, 0x20, 0x00, 0x20, 0x00}));

  auto blob = MakeValue("BLOB");
  blob->SetAsBytes(TZDBBytes{});
  EXPECT_EQ(Saved(*blob), B({0x00, 0x00, 0x00, 0x00, 0x00}));
  auto clob = MakeValue("CLOB");
  clob->SetAsString(u"hi");
  // A large object counts bytes, unlike VarChar: the two characters of "hi" give count 4.
  EXPECT_EQ(Saved(*clob), B({0x00, 0x04, 0x00, 0x00, 0x00, 'h', 0x00, 'i', 0x00}));

  auto boolean = MakeValue("Boolean");
  boolean->SetAsBoolean(true);
  EXPECT_EQ(Saved(*boolean), B({0x00, 0x01}));
  auto decimal = MakeValue("Decimal(2)");
  decimal->SetAsString(u"-1.5");
  // A Decimal is saved as an integer of ten-thousandths whatever its declared scale, so -1.5 at
  // scale 2 is still -15000.
  EXPECT_EQ(Saved(*decimal), B({0x00, 0x68, 0xC5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));  // -15000
  auto bytes = MakeValue("Byte(2)");
  bytes->SetAsString(u"0A0B");
  EXPECT_EQ(Saved(*bytes), B({0x00, 0x02, 0x00, 0x00, 0x00, 0x0A, 0x0B}));
}

TEST(ValueStream, EveryTypeRoundTrips) {
  // The cases run under the four pairings of value and stream character set, so their text must
  // exist in the ANSI code page. SmallInt, BigInt and Decimal use their lowest values, where a
  // sign or width mistake would show.
  const std::pair<const char*, const char*> cases[] = {
      {"VarChar(10)", "x\u00E9y"}, {"Char(4)", "ab"},     {"GUID", "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
      {"VarByte(4)", "00FF"},       {"Byte(3)", "010203"}, {"BLOB", "DEADBEEF"},
      {"CLOB", "long text"},        {"Boolean", "TRUE"},   {"SmallInt", "-32768"},
      {"Integer", "-7"},            {"BigInt", "-9223372036854775808"}, {"Float", "1.5E-300"},
      {"Decimal(4)", "-922337203685477.5808"}, {"Date", "9999-12-31"}, {"Time", "23:59:59.999"},
      {"Timestamp", "0001-01-01 00:00:00.001"}, {"YM6", "-1-02"}, {"DT248", "-3 4:05:06.007"}};
  for (int32_t valueCharset : {CharacterSetAnsi, CharacterSetUnicode}) {
    for (int32_t streamCharset : {CharacterSetAnsi, CharacterSetUnicode}) {
      for (const auto& [type, content] : cases) {
        auto source = MakeValue(type, valueCharset);
        source->SetAsString(U(content));
        TZDBMemoryStream s(streamCharset);
        source->Save(s);
        auto nullValue = MakeValue(type, valueCharset);
        // A NULL of the same type follows in the same stream. The second Load starts where the
        // first stopped, so a first Load that took too few or too many bytes would misread this
        // flag or miss the end position checked below.
        nullValue->Save(s);
        s.SetPosition(0);
        auto target = MakeValue(type, valueCharset);
        target->SetNull(false);
        target->Load(s);
        // Compared with the source's text and not with the literal, because storing can change the
        // text: Char(4) pads "ab" to four characters.
        EXPECT_EQ(A(target->GetAsString()), A(source->GetAsString())) << type;
        EXPECT_EQ(target->Compare(*source), 0) << type;
        target->Load(s);
        EXPECT_TRUE(target->GetNull()) << type;
        EXPECT_EQ(s.GetPosition(), s.GetSize()) << type;
      }
    }
  }
}

TEST(ValueStream, LoadOfAnEmptyBlobGivesAnEmptyValueThatIsNotNull) {
  TZDBMemoryStream s(CharacterSetUnicode);
  const uint8_t form[] = {0x00, 0x00, 0x00, 0x00, 0x00};
  s.Write(form, 5);
  s.SetPosition(0);
  auto blob = MakeValue("BLOB");
  // The old content matters here: a Load that did nothing for a count of 0 would leave these two
  // bytes in place.
  blob->SetAsString(u"0102");
  blob->Load(s);
  EXPECT_FALSE(blob->GetNull());
  EXPECT_EQ(blob->GetLength(), 0);
}

TEST(ValueStream, CountsBeyondTheStreamTakeWhatIsThere) {
  // A damaged or hostile stream: the counts promise far more than follows.
  for (const char* type : {"VarChar(10)", "VarByte(10)", "BLOB"}) {
    TZDBMemoryStream s(CharacterSetUnicode);
    // The count reads as 0x7FFFFFFF, or 2147483647, with only four bytes behind it. For VarChar it
    // counts characters, so the length in bytes would be twice that and no longer fit in 32 signed
    // bits.
    const uint8_t form[] = {0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x61, 0x00, 0x62, 0x00};
    s.Write(form, sizeof(form));
    s.SetPosition(0);
    auto v = MakeValue(type);
    v->Load(s);
    EXPECT_FALSE(v->GetNull()) << type;
    EXPECT_EQ(v->GetAsBytes(), TZDBBytes({0x61, 0x00, 0x62, 0x00})) << type;
    EXPECT_EQ(s.GetPosition(), s.GetSize()) << type;
  }
}

TEST(ValueStream, LoadKeepsTheStoragesTruncationRule) {
  // This kind of value raises on over-long text, while those from MakeValue keep it. "abc" is
  // saved whole by the VarChar(10), and loading it into two characters must give the same
  // truncation error as a setter would.
  TDefinedLengthValue param(CharacterSetUnicode);
  TypeValue(param, "VarChar(2)");
  auto longer = MakeValue("VarChar(10)");
  longer->SetAsString(u"abc");
  TZDBMemoryStream s(CharacterSetUnicode);
  longer->Save(s);
  s.SetPosition(0);
  EXPECT_EQ(Outcome([&] { param.Load(s); return std::string(); }), "T");
}

TEST(ValueStream, LoadRoundsADecimalToItsScale) {
  // The form carries the scaled integer of the writer; the reader stores it at its own scale,
  // rounding half away from zero.
  const std::pair<int64_t, const char*> cases[] = {
      {12350, "1.24"}, {-12350, "-1.24"}, {12349, "1.23"}, {-5, "0"}, {50, "0.01"}};
  for (const auto& [raw, expected] : cases) {
    TZDBMemoryStream s(CharacterSetUnicode);
    // Builds by hand the form a Decimal writer produces: the NULL flag, then the raw integer. Raw
    // 12350 is 1.2350 and becomes 1.24 at scale 2, while raw -5 is -0.0005 and becomes 0.
    s.WriteBoolean(false);
    s.WriteCurrency(Currency::FromRaw(raw));
    s.SetPosition(0);
    auto v = MakeValue("Decimal(2)");
    v->Load(s);
    EXPECT_EQ(A(v->GetAsString()), expected) << raw;
  }
}

// The largest Decimal rounded to fewer places leaves the range: every way in gives the value range
// error (1011), never a run-time error, and leaves the value as it was.
TEST(ValueStream, DecimalRoundingBeyondTheRangeIsARangeError) {
  const int64_t largest = std::numeric_limits<int64_t>::max();  // 922337203685477.5807
  // Scale 2 is left out because it rounds .5807 down to .58, which fits. The others round up past
  // the limit: to ...478 at scale 0, to .6 at scale 1 and to .581 at scale 3.
  for (const int32_t scale : {0, 1, 3}) {
    const std::string type = "Decimal(" + std::to_string(scale) + ")";
    TZDBMemoryStream s(CharacterSetUnicode);
    s.WriteBoolean(false);
    s.WriteCurrency(Currency::FromRaw(largest));
    uint8_t raw[8];
    std::memcpy(raw, &largest, 8);
    const std::vector<std::pair<const char*, std::function<void(TZDBValue&)>>> ways = {
        {"text", [](TZDBValue& v) { v.SetAsString(u"922337203685477.5807"); }},
        {"currency", [&](TZDBValue& v) { v.SetAsCurrency(Currency::FromRaw(largest)); }},
        {"negative", [&](TZDBValue& v) { v.SetAsCurrency(Currency::FromRaw(-largest - 1)); }},
        {"Load", [&](TZDBValue& v) { s.SetPosition(0); v.Load(s); }},
        {"LoadRaw", [&](TZDBValue& v) { v.LoadRaw(raw, false); }},
        {"Assign", [&](TZDBValue& v) {
           auto from = MakeValue("Decimal(4)");
           // Scale 4 holds the largest raw number without rounding, so the error can only come
           // from the Assign that follows.
           from->SetAsCurrency(Currency::FromRaw(largest));
           v.Assign(*from);
         }},
    };
    for (const auto& [way, store] : ways) {
      auto v = MakeValue(type);
      // A known value to find again afterwards: a store that changed the content before checking
      // the range would lose the 7.
      v->SetAsInteger(7);
      try {
        store(*v);
        ADD_FAILURE() << type << " " << way << ": no error";
      } catch (const EZDBException& e) {
        EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_VALUE) << type << " " << way;
      }
      EXPECT_EQ(A(v->GetAsString()), "7") << type << " " << way;
    }
  }
  // Within the range the same value rounds as usual.
  auto v = MakeValue("Decimal(3)");
  v->SetAsString(u"922337203685477.5804");
  EXPECT_EQ(A(v->GetAsString()), "922337203685477.58");
}

// ---- record-buffer forms -----------------------------------------------------------------------------

constexpr uint8_t kGuard = 0xAA;

// A slot of Size bytes followed by guard bytes that no form may touch.
struct Slot {
  // The buffer is 16 bytes longer than the slot and starts out filled with the guard value, so a
  // byte that was not written can be recognised inside the slot as well as behind it.
  explicit Slot(size_t size) : size(size), bytes(size + 16, kGuard) {}
  bool GuardIntact() const {
    for (size_t i = size; i < bytes.size(); ++i) {
      if (bytes[i] != kGuard) return false;
    }
    return true;
  }
  B Used(size_t n) const { return B(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n)); }
  size_t size;
  std::vector<uint8_t> bytes;
};

TEST(ValueRecord, EngineAndHostForms) {
  struct Case {
    const char* type;
    const char* content;
    bool host;
    B expected;
  };
  // Dates count days with 0001-01-01 as day 1, so 0001-01-02 is 2. A timestamp is in milliseconds
  // on the same count: one day and 1 ms give 86400001, an integer in the engine form and a double
  // in the host form. Decimal 1.5 is 15000, or 0x3A98.
  const Case cases[] = {
      {"Boolean", "TRUE", false, {0x01}},
      {"Boolean", "TRUE", true, {0xFF, 0xFF}},
      {"Boolean", "FALSE", true, {0x00, 0x00}},
      {"SmallInt", "-2", false, {0xFE, 0xFF}},
      {"Date", "0001-01-02", true, {0x02, 0x00, 0x00, 0x00}},
      {"BigInt", "1", true, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"Float", "1", false, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"Decimal(2)", "1.5", false, {0x98, 0x3A, 0, 0, 0, 0, 0, 0}},
      {"Timestamp", "0001-01-01 00:00:00.001", false, {0x01, 0x5C, 0x26, 0x05, 0, 0, 0, 0}},
      {"Timestamp", "0001-01-01 00:00:00.001", true, {0, 0, 0, 0x04, 0x70, 0x99, 0x94, 0x41}},  // 86400001.0
      {"VarChar(5)", "ab", false, {'a', 0, 'b', 0, 0, 0}},
      {"Char(3)", "ab", true, {'a', 0, 'b', 0, ' ', 0, 0, 0}},
      {"VarByte(4)", "0102", false, {0x02, 0x00, 0x01, 0x02}},
      {"Byte(3)", "0102", false, {0x01, 0x02, 0x00}},
  };
  for (const Case& c : cases) {
    auto v = MakeValue(c.type);
    v->SetAsString(U(c.content));
    // The slot is as long as the expected bytes, not the declared length. For "ab" in a VarChar(5)
    // the guard starts right behind the terminator, so this also shows that the unused tail is not
    // written.
    Slot slot(c.expected.size());
    EXPECT_TRUE(v->SaveRaw(slot.bytes.data(), c.host)) << c.type;
    EXPECT_EQ(slot.Used(c.expected.size()), c.expected) << c.type;
    EXPECT_TRUE(slot.GuardIntact()) << c.type;
    auto back = MakeValue(c.type);
    back->LoadRaw(slot.bytes.data(), c.host);
    EXPECT_FALSE(back->GetNull());
    EXPECT_EQ(A(back->GetAsString()), A(v->GetAsString())) << c.type;
  }
  auto ansi = MakeValue("VarChar(3)", CharacterSetAnsi);
  ansi->SetAsString(u"x\u00E9");
  Slot slot(3);
  ansi->SaveRaw(slot.bytes.data(), false);
  EXPECT_EQ(slot.Used(3), B({'x', 0xE9, 0}));
}

TEST(ValueRecord, NullAndMissingBuffers) {
  auto v = MakeValue("Integer");
  Slot slot(4);
  EXPECT_FALSE(v->SaveRaw(slot.bytes.data(), false));
  EXPECT_EQ(slot.Used(4), B({kGuard, kGuard, kGuard, kGuard}));
  v->SetAsInteger(3);
  // The result tells whether the value is not NULL, not whether bytes were written: it is true
  // here without a buffer, and true for the BLOB below, which leaves the slot alone.
  EXPECT_TRUE(v->SaveRaw(nullptr, false));
  // Loading from no buffer makes the value NULL and also drops its content, so the 3 reads as 0
  // afterwards.
  v->LoadRaw(nullptr, false);
  EXPECT_TRUE(v->GetNull());
  EXPECT_EQ(v->GetAsInteger(), 0);
  auto blob = MakeValue("BLOB");
  blob->SetAsString(u"01");
  EXPECT_TRUE(blob->SaveRaw(slot.bytes.data(), false));  // large objects travel apart
  EXPECT_EQ(slot.Used(4), B({kGuard, kGuard, kGuard, kGuard}));
}

TEST(ValueRecord, DecimalTravelsAsABcdRecordInTheHostForm) {
  auto v = MakeValue("Decimal(2)");
  v->SetAsString(u"-12.5");
  Slot slot(sizeof(TZDBBcd));
  v->SaveRaw(slot.bytes.data(), true);
  EXPECT_TRUE(slot.GuardIntact());
  // Byte 0 is the precision. Byte 1 holds the sign bit 0x80 and the number of places, 2. The 32
  // digits fill 16 bytes, two to a byte and right-aligned, so the digits 1250 end up in the last
  // two.
  EXPECT_EQ(slot.bytes[0], 32);
  EXPECT_EQ(slot.bytes[1], 0x82);
  EXPECT_EQ(slot.bytes[2 + 14], 0x12);
  EXPECT_EQ(slot.bytes[2 + 15], 0x50);
  auto back = MakeValue("Decimal(2)");
  back->LoadRaw(slot.bytes.data(), true);
  EXPECT_EQ(back->GetAsString(), u"-12.5");
  slot.bytes[2] = 0xA0;  // not a digit
  EXPECT_EQ(Outcome([&] { back->LoadRaw(slot.bytes.data(), true); return std::string(); }), "C");
  // The failed load must leave the earlier value whole, so the digits have to be checked before
  // anything is stored.
  EXPECT_EQ(back->GetAsString(), u"-12.5");
}

TEST(ValueRecord, SlotsAreNeverOverrun) {
  // A value that keeps over-long content (no defined length, or truncation errors off) is cut to its
  // declared length in the slot: characters plus terminator, or count plus bytes.
  auto text = MakeValue("VarChar(3)");
  text->SetAsString(u"abcdef");
  ASSERT_EQ(text->GetAsString(), u"abcdef");
  // Three characters and a terminator at two bytes each.
  Slot textSlot(8);
  text->SaveRaw(textSlot.bytes.data(), false);
  EXPECT_EQ(textSlot.Used(8), B({'a', 0, 'b', 0, 'c', 0, 0, 0}));
  EXPECT_TRUE(textSlot.GuardIntact());

  TDefinedLengthValue bytes(CharacterSetUnicode);
  TypeValue(bytes, "VarByte(2)");
  bytes.SetRaiseTruncationErrors(false);
  bytes.SetAsString(u"010203");
  ASSERT_EQ(bytes.GetAsString(), u"010203");  // the whole content stays in the value
  Slot byteSlot(4);
  bytes.SaveRaw(byteSlot.bytes.data(), false);
  // The count is cut together with the content: it says 2, not the 3 bytes the value holds, so a
  // reader stays within the slot.
  EXPECT_EQ(byteSlot.Used(4), B({0x02, 0x00, 0x01, 0x02}));
  EXPECT_TRUE(byteSlot.GuardIntact());

  // Reading: a count beyond the declared length, and text without its terminator, stop at the slot.
  auto target = MakeValue("VarByte(2)");
  // The count reads as 65535, but the declared length of 2 limits the read to 05 06.
  const uint8_t hostile[] = {0xFF, 0xFF, 0x05, 0x06, kGuard, kGuard};
  target->LoadRaw(hostile, false);
  EXPECT_EQ(target->GetAsString(), u"0506");
  auto chars = MakeValue("VarChar(2)");
  const uint8_t unterminated[] = {'x', 0, 'y', 0, 'z', 0, 'w', 0};
  chars->LoadRaw(unterminated, false);
  EXPECT_EQ(chars->GetAsString(), u"xy");
  auto ansi = MakeValue("Char(2)", CharacterSetAnsi);
  const char ansiText[] = {'p', 'q', 'r', 's'};
  ansi->LoadRaw(ansiText, false);
  EXPECT_EQ(ansi->GetAsString(), u"pq");
}

TEST(ValueRecord, AnEmptyVarByteClearsItsSlot) {
  // Rows reuse their buffers: the slot of an empty value must not show the previous row's bytes.
  auto v = MakeValue("VarByte(4)");
  Slot slot(6);
  v->SetAsString(u"0A0B0C");
  v->SaveRaw(slot.bytes.data(), false);
  // The slot now holds count 3 and its bytes. Saving the empty value has to write a count of 0
  // over them, or the load below would return the old three bytes.
  v->SetAsBytes(TZDBBytes{});
  v->SaveRaw(slot.bytes.data(), false);
  auto back = MakeValue("VarByte(4)");
  back->LoadRaw(slot.bytes.data(), false);
  EXPECT_FALSE(back->GetNull());
  EXPECT_EQ(back->GetLength(), 0);
}

// ---- BCD record --------------------------------------------------------------------------------------

TEST(ValueBcd, ConversionsBothWays) {
  // raw and back are in ten-thousandths, and decimals is the number of places kept in the record.
  // 21250 is 2.1250, which rounds half away from zero to 2.13 and returns as 21300. With four
  // places nothing is rounded, so both ends of the range survive.
  const struct {
    int64_t raw;
    int32_t decimals;
    int64_t back;
  } cases[] = {
      {125000, 2, 125000},    {-125000, 2, -125000},  {21250, 2, 21300},  {-21250, 2, -21300},
      {12345, 4, 12345},      {12345, 0, 10000},      {0, 3, 0},
      {INT64_MAX, 4, INT64_MAX}, {INT64_MIN, 4, INT64_MIN},
  };
  for (const auto& c : cases) {
    TZDBBcd bcd;
    ASSERT_TRUE(CurrToBcd(Currency::FromRaw(c.raw), bcd, 32, c.decimals)) << c.raw;
    // The low six bits hold the number of places; the two bits above them are the special mark
    // 0x40 and the sign 0x80.
    EXPECT_EQ(bcd.SignSpecialPlaces & 0x3F, c.decimals);
    Currency back;
    ASSERT_TRUE(BcdToCurr(bcd, back)) << c.raw;
    EXPECT_EQ(back.Raw, c.back) << c.raw;
  }
}

TEST(ValueBcd, RefusesWhatItCannotHold) {
  TZDBBcd bcd;
  EXPECT_FALSE(CurrToBcd(Currency::FromRaw(1000000), bcd, 2, 0));  // 100 needs three digits
  // Currency has four decimal places, so a request for five is refused.
  EXPECT_FALSE(CurrToBcd(Currency::FromRaw(1), bcd, 32, 5));
  EXPECT_FALSE(CurrToBcd(Currency::FromRaw(1), bcd, 0, 0));
  Currency c;
  TZDBBcd big;
  big.Precision = 20;
  // Digits fill the record from the left, two to a byte, and the precision says how many of them
  // count.
  big.Fraction[0] = 0x99;  // 99 followed by 18 zeros: beyond the Currency range
  EXPECT_FALSE(BcdToCurr(big, c));
  TZDBBcd places;
  places.Precision = 6;
  places.SignSpecialPlaces = 6;  // 0.123456 -> 0.1235
  places.Fraction[0] = 0x12;
  places.Fraction[1] = 0x34;
  places.Fraction[2] = 0x56;
  ASSERT_TRUE(BcdToCurr(places, c));
  // 0.123456 is 1234.56 ten-thousandths, which rounds to 1235.
  EXPECT_EQ(c.Raw, 1235);
  places.SignSpecialPlaces = 0x40;  // special
  EXPECT_FALSE(BcdToCurr(places, c));
  places.SignSpecialPlaces = 7;  // more places than digits
  EXPECT_FALSE(BcdToCurr(places, c));
}

}  // namespace
}  // namespace zdb
