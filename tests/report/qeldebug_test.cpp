/*
 * Tests how debug information is read, looked up, packed and cached. Most tests write map text, or
 * build binary symbol data byte by byte, let a TMapFile or a reader function load it, and then ask
 * for segments, publics and lines by address or index. The packed form is checked by exporting a
 * loaded map and reading it back into a second object. The last group goes through the module
 * cache, with the running program itself and with a PE image laid out in memory whose file is
 * rewritten. Lookups in unloaded modules use code base 0, so their addresses are plain offsets.
 */
#include "report/qeldebug.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "report/qeldebug_symbols.h"
#include "report/qeltools_pe.h"
#include "pe_image_layout.h"

namespace fs = std::filesystem;
using qel::AStr;
using qel::TMapFile;
using qel::WStr;

// Functions whose addresses the end-to-end tests look up in the program's own debug information.
namespace qeldebug_fixture {
// Returns the address just after the call in its caller. It must not be inlined, or level 0 would
// be the return address of some outer function instead.
__attribute__((noinline)) uintptr_t CallerAddress() {
  return reinterpret_cast<uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0)));
}
// Reports one address inside itself together with the source line it belongs to. The line is
// __LINE__ + 1, so the CallerAddress call has to stay directly below that statement.
__attribute__((noinline)) uintptr_t KnownCallSite(int& Line) {
  Line = __LINE__ + 1;
  const uintptr_t back = CallerAddress();
  asm volatile("" ::: "memory");
  // The return address is already past the call and may belong to the next line; one byte less
  // lies within the call instruction and so on the wanted line.
  return back - 1;
}
}  // namespace qeldebug_fixture

namespace {

// Owns a fresh folder under /tmp for one test and deletes it with all its content at the end of
// the scope. Files written to it must not be expected to outlive the object.
class TempFolder {
 public:
  TempFolder() {
    // A writable array, because mkdtemp replaces the X characters in place and returns a pointer
    // to this same buffer, which path_ then copies.
    char pattern[] = "/tmp/qeldebug-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() {
    // With an error code remove_all reports failure without a filesystem exception, which must not
    // leave a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string File(const std::string& Name) const { return (fs::path(path_) / Name).string(); }
  WStr WFile(const std::string& Name) const { return qel::Utf8ToWideStr(File(Name)); }
  void Write(const std::string& Name, std::string_view Bytes) const {
    // Binary mode keeps CR LF and packed bytes as given, and trunc lets a test replace an earlier
    // file of the same name.
    std::ofstream out(File(Name), std::ios::binary | std::ios::trunc);
    out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  }

 private:
  std::string path_;
};

// Map text lines joined with CR LF.
std::string MapText(std::initializer_list<const char*> Lines) {
  std::string text;
  for (const char* l : Lines) text += std::string(l) + "\r\n";
  return text;
}

// A map with three code units, a data segment, an out-of-sequence segment row and detail rows that
// refer to it, publics of every naming kind, a line block that goes back once, and an entry point.
const std::string kMap = MapText({
    " Start         Length     Name                   Class",
    " 0001:00401000 00001000H .text                   CODE",
    " 0002:00402000 00000200H .data                   DATA",
    " 0004:00403000 00000100H .bogus                  CODE",
    "",
    "Detailed map of segments",
    "",
    " 0001:00000000 00000100 C=CODE     S=.text    G=(none)   M=System           ALIGN=4",
    " 0001:00000100 00000200 C=CODE     S=.text    G=(none)   M=Main.pas         ALIGN=4",
    " 0001:00000300 00000100 C=CODE     S=.text    G=(none)   M=C:\\src\\util.cpp  ALIGN=4",
    " 0003:00000000 00000010 C=CODE     S=.bogus   G=(none)   M=Bogus            ALIGN=4",
    " 0002:00000000 00000080 C=DATA     S=.data    G=DGROUP   M=Main             ALIGN=4",
    "",
    "  Address         Publics by Value",
    "",
    " 0001:00000000       System.Halt",
    " 0001:00000010       System",
    " 0001:00000100       Main.TForm1.Button1Click",
    " 0001:00000180       @Other@Helper$qqrv",
    " 0001:00000300       util_main (util.cpp)",
    " 0002:00000004       Main.Counter",
    "",
    "Line numbers for Main(Main.pas) segment .text",
    "",
    "    10 0001:00000100    11 0001:00000110    12 0001:00000120    13 0001:00000130",
    "    14 0001:00000140    99 0001:00000135    15 0001:00000150",
    "",
    "Program entry point at 0001:00000100",
});

// A TMapFile read from map text beside a module that is not loaded (code base 0).
struct MapFixture {
  // Declared before Map, so the map object is destroyed first and the folder after it.
  TempFolder Folder;
  std::unique_ptr<TMapFile> Map;
  explicit MapFixture(const std::string& Text, bool CodeOnly = false) {
    // The map has to be on disk before the object is made, since the constructor looks for it
    // under the module's name. The module mod.exe itself is never written.
    Folder.Write("mod.map", Text);
    Map = std::make_unique<TMapFile>(true, std::string_view(), Folder.WFile("mod.exe"), 0, CodeOnly, false);
  }
};

// Collects unit name and start address of the code or the data segments in table order, so that
// one comparison checks count, order and content together.
std::vector<std::pair<WStr, uintptr_t>> Segments(const TMapFile& M, bool Code) {
  std::vector<std::pair<WStr, uintptr_t>> out;
  for (int32_t i = 0; i < M.SegmentCount(); ++i) {
    const qel::TMfSegment s = M.FindSegment(i);
    if (s.Code == Code) out.emplace_back(s.Unit_, s.StartAddress);
  }
  return out;
}

TEST(MiniStream, SizeReadAndWrite) {
  qel::TMiniStream s;
  EXPECT_EQ(s.Write("abc", 0), 0);
  EXPECT_EQ(s.Write("abcdef", 6), 6);
  EXPECT_EQ(s.Size(), 6);
  EXPECT_EQ(s.Position(), 6);
  char buf[8] = {};
  // Position and size are both 6 here, so the read returns 0 and not an error.
  EXPECT_EQ(s.Read(buf, 4), 0);  // nothing left
  s.SetPosition(2);
  // Ten bytes are asked for, but from position 2 only 6 - 2 = 4 remain.
  EXPECT_EQ(s.Read(buf, 10), 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  // At a negative position both reading and writing do nothing and return 0.
  s.SetPosition(-1);
  EXPECT_EQ(s.Read(buf, 1), 0);
  EXPECT_EQ(s.Write("x", 1), 0);
  s.SetPosition(9);
  // Size 6 less position 9 gives -3, so callers cannot take each nonzero result for a byte count.
  EXPECT_EQ(s.Read(buf, 1), -3);  // the negative remainder
  s.SetSize(3);                   // pulls the position back
  EXPECT_EQ(s.Position(), 3);
  s.SetPosition(10000);           // writing beyond the end grows the buffer
  EXPECT_EQ(s.Write("z", 1), 1);
  EXPECT_EQ(s.Size(), 10001);
  // The byte lands at the old position and the size becomes 10000 + 1; the next check shows that
  // the first bytes survive the growth.
  EXPECT_EQ(s.Memory()[10000], 'z');
  EXPECT_EQ(s.Memory()[1], 'b');
  s.SetSize(0);
  EXPECT_EQ(s.Memory(), nullptr);
}

TEST(MapFile, AnInvalidObjectAnswersNothing) {
  // With the first argument false the object stays invalid. Each lookup must then still be
  // callable and give its "not found" answer: 0, an empty string or a result with IsValid false.
  TMapFile m(false, std::string_view(), u"/nowhere/x.exe", 0, false, false);
  EXPECT_FALSE(m.IsValid());
  EXPECT_FALSE(m.FindSegment(true, 0x10).IsValid);
  EXPECT_FALSE(m.FindSegment(0).IsValid);
  EXPECT_FALSE(m.FindPublic(0).IsValid);
  // The uintptr_t type picks the search by address; a plain int, as in the line above, picks the
  // table entry with that index.
  EXPECT_FALSE(m.FindPublic(uintptr_t{0x10}).IsValid);
  EXPECT_EQ(m.FindPublic(true, u"System", u"Halt", false), 0u);
  EXPECT_EQ(m.FindLine(0x10), 0);
  EXPECT_EQ(m.FindAddress(u"System", u"Halt"), 0u);
  EXPECT_TRUE(m.Export(true, false, false).empty());
  // Missing debug files give an invalid object as well.
  TMapFile none(true, std::string_view(), u"/nowhere/x.exe", 0, false, false);
  EXPECT_FALSE(none.IsValid());
}

TEST(MapText, SegmentsPublicsLinesAndEntryPoint) {
  MapFixture f(kMap);
  const TMapFile& m = *f.Map;
  ASSERT_TRUE(m.IsValid());
  // ".pas" is dropped from unit names, paths are cut at "\", the row numbered 4 and the detail row
  // that names segment 3 are ignored; data follows code.
  EXPECT_EQ(Segments(m, true), (std::vector<std::pair<WStr, uintptr_t>>{{u"System", 0}, {u"Main", 0x100}, {u"util.cpp", 0x300}}));
  EXPECT_EQ(Segments(m, false), (std::vector<std::pair<WStr, uintptr_t>>{{u"Main", 0}}));
  // The entry point row is 0001:00000100, and segment 1 starts at code offset 0.
  EXPECT_EQ(m.EntryPoint(), 0x100u);

  struct Case {
    uintptr_t Address;
    const char16_t* Name;
    uintptr_t Start;
  } publics[] = {
      {0x0, u"Halt", 0x0},                          // the unit prefix is removed
      {0x12, u"initialization", 0x10},              // named like its unit
      {0x150, u"TForm1.Button1Click", 0x100},
      {0x1FF, u"Other.Helper", 0x180},              // another unit keeps its name in front
      {0x3F0, u"util_main", 0x300},                 // trailing "(...)" cut off
  };
  // An address belongs to the nearest public at or below it, so 0x150 finds the one that starts at
  // 0x100, and the result carries that start and not the address asked for.
  for (const Case& c : publics) {
    const qel::TMfPublic p = m.FindPublic(c.Address);
    EXPECT_TRUE(p.IsValid) << c.Address;
    EXPECT_EQ(p.Name, c.Name) << c.Address;
    EXPECT_EQ(p.Address, c.Start) << c.Address;
  }
  // FindAddress ignores case. The next line shows that the unit counts too: Button1Click is not to
  // be found in System.
  EXPECT_EQ(m.FindAddress(u"main", u"tform1.button1click"), 0x100u);
  EXPECT_EQ(m.FindAddress(u"System", u"Button1Click"), 0u);
  EXPECT_EQ(m.FindPublic(true, u"util", u"util_main", true), 0x300u);  // tried again as "util.cpp"
  EXPECT_EQ(m.FindPublic(true, u"util", u"UTIL_MAIN", true), 0u);
  // The last argument decides whether case matters: UTIL_MAIN fails with true and is found with
  // false.
  EXPECT_EQ(m.FindPublic(true, u"util", u"UTIL_MAIN", false), 0x300u);
  // The first argument false searches the data publics, whose addresses count from the start of
  // the data segment, hence 4 for 0002:00000004.
  EXPECT_EQ(m.FindPublic(false, u"Main", u"Counter", false), 0x4u);

  struct LineCase {
    uintptr_t Address;
    int32_t Line;
    uintptr_t Next;
  } lines[] = {
      {0x100, 10, 0x110}, {0x125, 12, 0x130},
      {0x138, 13, 0x140},  // the entry at 0x135 went back and was dropped
      {0x150, 15, 0x151},  // the last entry
      {0x50, 0, 0x51},     // before every entry
      {0x310, 0, 0x311},   // util.cpp has no lines, though Main's last entry lies below
  };
  for (const LineCase& c : lines) {
    uintptr_t next = 0;
    EXPECT_EQ(m.FindLine(c.Address, next), c.Line) << c.Address;
    EXPECT_EQ(next, c.Next) << c.Address;
  }
}

TEST(MapText, CodeOnlyLeavesDataOut) {
  MapFixture f(kMap, true);
  EXPECT_TRUE(Segments(*f.Map, false).empty());
  EXPECT_EQ(f.Map->FindPublic(false, u"Main", u"Counter", false), 0u);
  // Six publics are in the map; Main.Counter in segment 2 is the one left out.
  EXPECT_EQ(f.Map->PublicCount(), 5);
}

TEST(MapText, AMapWithoutSegmentListCountsAsFound) {
  // The public and line rows refer to segment 1, which no segment list has declared, so they are
  // dropped. The object is valid all the same because a map file was there.
  MapFixture f(MapText({"  Address         Publics by Value", "", " 0001:00000000       System.Halt", "",
                        "Line numbers for Main(Main.pas) segment .text", "", "    10 0001:00000100"}));
  EXPECT_TRUE(f.Map->IsValid());
  EXPECT_EQ(f.Map->SegmentCount(), 0);
  EXPECT_EQ(f.Map->PublicCount(), 0);
  EXPECT_EQ(f.Map->LineCount(), 0);
}

TEST(MapText, DamagedRowsAreSkipped) {
  // The replacement texts below must match the rows exactly, and the first one keeps the row's
  // length of 25 characters, so that only the digit is at fault.
  std::string text = kMap;
  // A bad hexadecimal digit in a public row, a line row that breaks in its second entry.
  text.replace(text.find(" 0001:00000100       Main"), 25, " 0001:0000010G       Main");
  text.replace(text.find("    14 0001:00000140"), 20, "    14 0001:00000140    15 0001-00000150");
  MapFixture f(text);
  ASSERT_TRUE(f.Map->IsValid());
  // With the row for 0x100 gone, the nearest public below 0x150 is the one at 0x10, whose name
  // equals its unit and so reads as initialization.
  EXPECT_EQ(f.Map->FindPublic(uintptr_t{0x150}).Name, u"initialization");
  // The entry ahead of the broken one in the same row is kept.
  EXPECT_EQ(f.Map->FindLine(0x140), 14);
}

TEST(MapFile, ALineTableOfOneEntryFindsIt) {
  MapFixture f(MapText({" Start         Length     Name                   Class",
                        " 0001:00401000 00001000H .text                   CODE", "", "Detailed map of segments", "",
                        " 0001:00000000 00000100 C=CODE     S=.text    G=(none)   M=Solo             ALIGN=4", "",
                        "Line numbers for Solo(Solo.pas) segment .text", "", "    42 0001:00000020"}));
  // With a single entry the search has no second one to narrow down to. The entry must answer for
  // itself and for what follows in its segment, but not for 0x10 before it.
  ASSERT_EQ(f.Map->LineCount(), 1);
  EXPECT_EQ(f.Map->FindLine(0x20), 42);
  EXPECT_EQ(f.Map->FindLine(0x80), 42);
  EXPECT_EQ(f.Map->FindLine(0x10), 0);
}

// The probing searches agree with a plain scan over many table sizes.
TEST(MapFile, SearchesAgreeWithAScan) {
  // Sizes at and beside powers of two, where a search that halves or guesses its range most easily
  // misses the first or last entry.
  for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 31, 100, 257}) {
    std::string text = MapText({" Start         Length     Name                   Class",
                                " 0001:00401000 00100000H .text                   CODE", "", "Detailed map of segments", ""});
    char row[160];
    for (int i = 0; i < count; ++i) {
      // Each segment is 0x10 long and they start 0x20 apart, so half of the address range lies in
      // gaps.
      std::snprintf(row, sizeof row, " 0001:%08X 00000010 C=CODE     S=.text    G=(none)   M=U%-14d ALIGN=4\r\n", i * 0x20, i);
      text += row;
    }
    text += "\r\nLine numbers for U(U.pas) segment .text\r\n\r\n";
    for (int i = 0; i < count; ++i) {
      std::snprintf(row, sizeof row, "%6d 0001:%08X\r\n", i + 1, i * 0x20 + 4);
      text += row;
    }
    MapFixture f(text);
    ASSERT_EQ(f.Map->SegmentCount(), count);
    // The range runs 0x10 beyond the last slot, so addresses after the whole table are tried as
    // well.
    for (uintptr_t a = 0; a < static_cast<uintptr_t>(count) * 0x20 + 0x10; a += 2) {
      const int i = static_cast<int>(a / 0x20);
      const bool inSegment = i < count && a % 0x20 < 0x10;
      EXPECT_EQ(f.Map->FindSegment(true, a).IsValid, inSegment) << count << " " << a;
      EXPECT_EQ(f.Map->FindLine(a), inSegment && a % 0x20 >= 4 ? i + 1 : 0) << count << " " << a;
    }
  }
}

// ---------------------------------------------------------------- packed form

void ExpectSameTables(const TMapFile& A, const TMapFile& B) {
  EXPECT_EQ(Segments(A, true), Segments(B, true));
  ASSERT_EQ(A.PublicCount(), B.PublicCount());
  for (int32_t i = 0; i < A.PublicCount(); ++i) {
    EXPECT_EQ(A.FindPublic(i).Name, B.FindPublic(i).Name);
    EXPECT_EQ(A.FindPublic(i).Address, B.FindPublic(i).Address);
  }
  ASSERT_EQ(A.LineCount(), B.LineCount());
  for (int32_t i = 0; i < A.LineCount(); ++i) {
    EXPECT_EQ(A.LineAt(i)->Line, B.LineAt(i)->Line);
    EXPECT_EQ(A.LineAt(i)->Address, B.LineAt(i)->Address);
  }
  EXPECT_EQ(A.EntryPoint(), B.EntryPoint());
}

TEST(PackedForm, RoundTripsInBothVersions) {
  // CodeOnly is set on both sides of the round trip, so the public counts can be equal.
  MapFixture f(kMap, true);
  for (bool v3 : {false, true}) {
    const AStr packed = f.Map->Export(v3, false, false);
    ASSERT_FALSE(packed.empty());
    EXPECT_EQ(packed.size() % 4, 0u);
    EXPECT_EQ(packed.compare(0, 14, "QEL debug info"), 0);
    // Byte 18 holds the format version, which follows the first argument of Export.
    EXPECT_EQ(static_cast<uint8_t>(packed[18]), v3 ? 3 : 2);
    // The packed bytes come in as the second argument here, so no file and no module name is
    // needed.
    TMapFile back(true, packed, WStr(), 0, true, false);
    ASSERT_TRUE(back.IsValid()) << v3;
    ExpectSameTables(*f.Map, back);
    EXPECT_EQ(back.FindLine(0x125), 12);
  }
}

TEST(PackedForm, LongDeltasAndNamesSurvive) {
  std::string text = MapText({" Start         Length     Name                   Class",
                              " 0001:00401000 10000000H .text                   CODE", "", "Detailed map of segments", "",
                              " 0001:00000000 08000000 C=CODE     S=.text    G=(none)   M=Big              ALIGN=4", "",
                              "  Address         Publics by Value", ""});
  // Longer than a one-byte length can express, so the name has to be cut and not wrap round to 300
  // - 256 = 44.
  const std::string longName(300, 'n');
  text += " 0001:00000000       " + longName + "\r\n";
  text += " 0001:00000070       \xC3\xA9t\xC3\xA9\r\n";
  // The step from 0x70 to 0x07000000 needs several bytes when addresses are stored as differences,
  // while the first step is small.
  text += " 0001:07000000       far\r\n\r\n";
  text += "Line numbers for Big(Big.pas) segment .text\r\n\r\n";
  // Line numbers fall from 1000 to 1 and rise to 5000, so the stored difference must be able to go
  // below zero; addresses still rise.
  text += "  1000 0001:00000000     1 0001:00000001  5000 0001:06000000\r\n";
  MapFixture f(text);
  TMapFile back(true, f.Map->Export(true, false, false), WStr(), 0, true, false);
  ASSERT_TRUE(back.IsValid());
  EXPECT_EQ(back.FindPublic(0).Name.size(), 255u);  // the length byte holds 255 at most
  // The two-byte UTF-8 letters of the map must return as single wide characters.
  EXPECT_EQ(back.FindPublic(1).Name, u"\u00e9t\u00e9");
  EXPECT_EQ(back.FindPublic(2).Address, 0x7000000u);
  EXPECT_EQ(back.FindLine(0x6000010), 5000);
  EXPECT_EQ(back.FindLine(0x1), 1);
}

TEST(PackedForm, MinimalInformationKeepsShapeNotNames) {
  MapFixture f(kMap, true);
  const AStr packed = f.Map->Export(true, true, false);
  TMapFile back(true, packed, WStr(), 0, true, false);
  ASSERT_TRUE(back.IsValid());
  EXPECT_EQ(Segments(back, true), (std::vector<std::pair<WStr, uintptr_t>>{{u"segment%0", 0}, {u"segment%1", 0x100}, {u"segment%2", 0x300}}));
  // Names are replaced by the index in the table: 0x105 belongs to the third public, the one at
  // 0x100, hence public%2.
  EXPECT_EQ(back.FindPublic(uintptr_t{0x105}).Name, u"public%2");
  EXPECT_EQ(back.LineCount(), 0);
  // Main had line numbers: its addresses answer -1; the others 0.
  EXPECT_EQ(back.FindLine(0x120), -1);
  EXPECT_EQ(back.FindLine(0x20), 0);
  EXPECT_EQ(back.FindLine(0x310), 0);
}

// With the third Export argument set, a public that has a line keeps its name and one without a
// line gives an empty string.
TEST(PackedForm, HiddenItemsLoseTheirNames) {
  MapFixture f(kMap, true);
  TMapFile back(true, f.Map->Export(true, false, true), WStr(), 0, true, false);
  EXPECT_EQ(back.FindPublic(uintptr_t{0x150}).Name, u"TForm1.Button1Click");  // has a line
  EXPECT_EQ(back.FindPublic(uintptr_t{0x0}).Name, u"");                       // has none
}

TEST(PackedForm, AnIdentityFromTheSettingsPicksTheMatchingFile) {
  MapFixture f(kMap, true);
  const AStr full = f.Map->Export(true, false, false);
  const AStr minimal = f.Map->Export(true, true, false);
  f.Folder.Write("mod.qel", full);
  // Builds the identity text from the total size and the two words at offsets 22 and 26. These
  // offsets are not aligned, so the words are copied out and not read through a pointer.
  auto identity = [](const AStr& D) {
    char text[40];
    uint32_t w22, w26;
    std::memcpy(&w22, D.data() + 22, 4);
    std::memcpy(&w26, D.data() + 26, 4);
    std::snprintf(text, sizeof text, "$%08x, $%08x, $%08x", static_cast<unsigned>(D.size()), w22, w26);
    return AStr(text);
  };
  // Three groups of 9 characters and two separators of 2 make 31, which is the 0x1F written as a
  // fixed length in the hook below.
  ASSERT_EQ(identity(full).size(), 31u);
  for (bool matching : {true, false}) {
    const AStr id = matching ? identity(full) : identity(minimal);
    // Returns the identity inside a longer block, with other bytes before and after, so the reader
    // has to find the entry by name and stop at its length. The explicit 18 (1 + 12 + 1 + 4) is
    // needed because the length field contains zero bytes that would end a plain literal.
    qel::SetSettingsResourceHook([id](uintptr_t, const WStr&) {
      return AStr("junk") + AStr("\x0C" "MinDebugInfo" "\x0C\x1F\x00\x00\x00", 18) + id + "more";
    });
    TMapFile m(true, minimal, f.Folder.WFile("mod.exe"), 0, true, false);
    ASSERT_TRUE(m.IsValid());
    // A full form read from the file clears the identity; a refused one leaves it set.
    EXPECT_EQ(m.MinDebugInfo(), matching ? AStr() : id);
    // The file beside the module is used only when its identity matches.
    EXPECT_EQ(m.FindPublic(uintptr_t{0x105}).Name, matching ? u"TForm1.Button1Click" : u"public%2") << matching;
  }
  // The hook is shared by the whole program; left in place it would hand this identity to later
  // tests.
  qel::SetSettingsResourceHook(nullptr);
}

TEST(PackedForm, DamageIsRefusedWithoutACrash) {
  MapFixture f(kMap, true);
  const AStr packed = f.Map->Export(true, false, false);
  // Cuts the data at each third length. Up to 34 bytes the object must be invalid; beyond that the
  // loop asks only that construction returns.
  for (size_t cut = 0; cut < packed.size(); cut += 3) {
    TMapFile m(true, std::string_view(packed).substr(0, cut), WStr(), 0, true, false);
    if (cut <= 34) {
      EXPECT_FALSE(m.IsValid()) << cut;
    }
  }
  for (size_t at = 0; at < packed.size(); ++at) {
    AStr bad = packed;
    // Flipping with a nonzero mask changes the byte whatever its value, which storing a constant
    // would not.
    bad[at] = static_cast<char>(bad[at] ^ 0x41);
    TMapFile m(true, bad, WStr(), 0, true, false);
    // A flipped byte in the header or payload must not yield a different table silently.
    if (m.IsValid() && at >= 34) ExpectSameTables(*f.Map, m);
  }
  AStr version = packed;
  version[18] = 4;
  EXPECT_FALSE(TMapFile(true, version, WStr(), 0, true, false).IsValid());
}

TEST(DebugInfoSymbols, NamesAndLinesForAnalysedCode) {
  MapFixture f(kMap, true);
  qel::TCodeModule module;
  module.Base = 0x00400000;
  module.Size = 0x10000;
  module.FileName = "C:\\app\\mod.exe";
  qel::TDebugInfoSymbols symbols;
  EXPECT_FALSE(symbols.HasLineNumbers());
  // The map counts from 0, so the second argument supplies the code start: 0x00401100 less
  // 0x00401000 is offset 0x100, the start of Button1Click.
  symbols.AddModule(module, 0x00401000, std::make_shared<TMapFile>(true, f.Map->Export(true, false, false), WStr(), 0, true, false));
  qel::TCodeModule found;
  // The module covers base up to, but not including, base plus size: 0x00400000 + 0x10000 =
  // 0x00410000 is already outside.
  EXPECT_TRUE(symbols.ModuleOfAddress(0x0040FFFF, found));
  EXPECT_FALSE(symbols.ModuleOfAddress(0x00410000, found));
  EXPECT_TRUE(symbols.HasLineNumbers());
  struct Case {
    qel::TCodeAddress Address;
    const char* Label;
    int32_t Line;
  } cases[] = {
      {0x00401100, "Main.TForm1.Button1Click", 10},
      {0x00401101, "", 10},
      {0x00401010, "System.initialization", 0},
      {0x00401125, "", 12},
      {0x00400800, "", 0},  // headers, before the code
  };
  // A label is given only at the exact start of a public, so 0x00401101 has none, while its line
  // still comes from the entry at 0x100.
  for (const Case& c : cases) {
    EXPECT_EQ(symbols.FunctionLabel(c.Address), c.Label) << c.Address;
    EXPECT_EQ(symbols.LineNumber(c.Address), c.Line) << c.Address;
  }
  // Minimal information names the module.
  qel::TDebugInfoSymbols minimal;
  minimal.AddModule(module, 0x00401000, std::make_shared<TMapFile>(true, f.Map->Export(true, true, false), WStr(), 0, true, false));
  EXPECT_EQ(minimal.FunctionLabel(0x00401100), "segment%1.public%2 (mod.exe)");
  EXPECT_EQ(minimal.LineNumber(0x00401120), 0);  // -1 (lines existed) is no line for a listing
}

// ---------------------------------------------------------------- compact debug file

// A valid, empty object for a reader to fill: an empty map beside a module that is not loaded.
std::unique_ptr<TMapFile> EmptyMap(bool CodeOnly = true) {
  TempFolder folder;
  folder.Write("empty.map", "");
  return std::make_unique<TMapFile>(true, std::string_view(), folder.WFile("empty.exe"), 0, CodeOnly, false);
}

// Overwrites four bytes that must already be there; it does not extend the string. The copy allows
// any offset, and the header below has its fields at odd ones.
void PutU32(AStr& D, size_t At, uint32_t V) { std::memcpy(&D[At], &V, 4); }
// Appends a number in groups of 7 bits, lowest first, with the top bit set while more follow:
// 0x100 becomes 80 02. The loop runs at least once, so 0 still takes one byte.
void AddNumber(AStr& D, uint32_t V) {
  do {
    uint8_t b = V & 0x7F;
    V >>= 7;
    if (V != 0) b |= 0x80;
    D += static_cast<char>(b);
  } while (V != 0);
}
// Packs a name into 6-bit codes, lowest bits first, closed by code 0. "Foo" has the codes 16, 51,
// 51 and 0, which fill exactly the three bytes D0 3C 03. A character outside digits and letters
// becomes 63, which reads back as an underscore.
AStr PackedName(const char* Name) {
  AStr out;
  uint32_t bits = 0;
  int have = 0;
  auto code = [](char c) -> uint32_t {
    if (c >= '0' && c <= '9') return 1 + (c - '0');
    if (c >= 'A' && c <= 'Z') return 11 + (c - 'A');
    if (c >= 'a' && c <= 'z') return 37 + (c - 'a');
    return 63;
  };
  // The end of the string is tested after its code was added, so the closing 0 is packed as well.
  for (const char* p = Name;; ++p) {
    bits |= (*p ? code(*p) : 0) << have;
    have += 6;
    while (have >= 8) {
      out += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      have -= 8;
    }
    if (*p == 0) break;
  }
  // Writes the bits left over when the codes do not fill whole bytes: "Main" has 5 codes, 30 bits,
  // so the fourth byte holds 6 of them.
  if (have > 0) out += static_cast<char>(bits & 0xFF);
  return out;
}

// Two units, two symbols (one with a second name) and two lines; a valid checksum when asked.
AStr JdbgFile(bool WithChecksum) {
  AStr words;  // the word table; a name's offset is its position + 1
  auto add = [&](const AStr& Bytes) {
    // Adding 1 keeps offset 0 free to mean that there is no name, as in the second name of Foo
    // below.
    const uint32_t offset = static_cast<uint32_t>(words.size()) + 1;
    words += Bytes;
    return offset;
  };
  // A leading 1 marks a name stored plainly, with each character XORed with 0xAA. None of these
  // characters is 0xAA, so the closing zero stays unique.
  AStr xored = "\x01";
  for (char c : std::string("C:\\src\\Main.pas")) xored += static_cast<char>(c ^ 0xAA);
  xored += '\0';
  const uint32_t mainPas = add(xored);
  const uint32_t utilC = add(PackedName("util_c"));
  const uint32_t foo = add(PackedName("Foo"));
  const uint32_t mainWord = add(PackedName("Main"));
  const uint32_t bar = add("\x02" + PackedName("Bar"));
  // The fixed header. Its table offsets are filled in one by one as each table begins, so the
  // order of the steps below sets the layout.
  AStr d(36, '\0');
  std::memcpy(&d[0], "JDBG", 4);
  d[4] = 1;
  // Closes a table with 0x7FFFFFFF, a value no entry here uses.
  auto endTable = [&] { AddNumber(d, 0x7FFFFFFF); };
  PutU32(d, 5, static_cast<uint32_t>(d.size()));
  endTable();
  PutU32(d, 9, static_cast<uint32_t>(d.size()));
  // Entries hold differences from the one before: units at 0 and 0x100, and the second name as its
  // distance from the first.
  AddNumber(d, 0), AddNumber(d, mainPas), AddNumber(d, 0x100), AddNumber(d, utilC - mainPas);
  endTable();
  PutU32(d, 13, static_cast<uint32_t>(d.size()));
  AddNumber(d, 0x10), AddNumber(d, foo), AddNumber(d, 0);
  // The second symbol is 0x10 further on, at 0x20, and its two names are the words Main and Bar.
  AddNumber(d, 0x10), AddNumber(d, mainWord - foo), AddNumber(d, bar);
  endTable();
  PutU32(d, 17, static_cast<uint32_t>(d.size()));
  AddNumber(d, 0x10), AddNumber(d, 12), AddNumber(d, 0x8), AddNumber(d, 1);
  endTable();
  PutU32(d, 21, static_cast<uint32_t>(d.size()));
  d += words;
  PutU32(d, 25, 0);
  // Rounds up to a multiple of 4 and adds one more word, so 85 bytes would become 92.
  d.resize((d.size() + 3) / 4 * 4 + 4, '\0');  // the last word is free for the checksum's balance
  if (WithChecksum) {
    const uint32_t stored = 0x12345678;
    // Has to be written before the loop, because the stored value and the flag after it are
    // themselves part of the sum.
    PutU32(d, 29, stored);
    d[33] = 1;
    uint32_t sum = 0;
    // The strict test leaves out the last word, which is the one computed afterwards.
    for (size_t p = 0; p + 4 < d.size(); p += 4) {
      uint32_t w;
      std::memcpy(&w, &d[p], 4);
      sum += w;
    }
    // ror(sum + last - stored, 8) == stored
    const uint32_t wanted = (stored << 8) | (stored >> 24);
    // Solves the equation for the last word. Rotating 0x12345678 left by 8 gives wanted =
    // 0x34567812; sum + last - stored then equals wanted, and turning that right by 8 gives the
    // stored value again.
    PutU32(d, d.size() - 4, wanted + stored - sum);
  }
  return d;
}

TEST(JdbgFile, UnitsSymbolsAndLines) {
  for (bool checksum : {false, true}) {
    auto map = EmptyMap();
    TMapFile& m = *map;
    ASSERT_TRUE(m.IsValid());
    ASSERT_TRUE(qel::ReadJdbgData(JdbgFile(checksum), m)) << checksum;
    EXPECT_EQ(m.SegmentCount(), 2);
    EXPECT_EQ(m.FindSegment(0).Unit_, u"Main");
    // Units are stored with a start only; the length of Main is the distance to the next unit at
    // 0x100.
    EXPECT_EQ(m.FindSegment(0).Length, 0x100u);
    EXPECT_EQ(m.FindSegment(1).Unit_, u"util_c");
    ASSERT_EQ(m.PublicCount(), 2);
    EXPECT_EQ(m.FindPublic(0).Name, u"Foo");
    EXPECT_EQ(m.FindPublic(0).Address, 0x10u);
    EXPECT_EQ(m.FindPublic(1).Name, u"@Bar");  // "Main." is its own unit's prefix
    EXPECT_EQ(m.FindPublic(1).Address, 0x20u);
    ASSERT_EQ(m.LineCount(), 2);
    EXPECT_EQ(m.LineAt(1)->Line, 13);
    EXPECT_EQ(m.LineAt(1)->Address, 0x18u);
  }
}

TEST(JdbgFile, RefusedFiles) {
  // Each case changes this accepted file in one respect. The short one keeps 32 bytes, still a
  // multiple of 4 but less than the 36-byte header; the checksum one alters the lowest byte of the
  // stored value.
  const AStr good = JdbgFile(true);
  struct Case {
    const char* Why;
    AStr Data;
  } cases[] = {
      {"size not a multiple of 4", good + "x"},
      {"too short", good.substr(0, 32)},
      {"signature", "XDBG" + good.substr(4)},
      {"version", good.substr(0, 4) + "\x02" + good.substr(5)},
      {"checksum", good.substr(0, 29) + "\x79" + good.substr(30)},
  };
  for (const Case& c : cases) {
    TMapFile m(false, std::string_view(), WStr(), 0, true, false);
    EXPECT_FALSE(qel::ReadJdbgData(c.Data, m)) << c.Why;
  }
  TempFolder folder;
  folder.Write("mod.jdbg", good + "abc");
  TMapFile m(true, std::string_view(), folder.WFile("mod.exe"), 0, true, false);
  EXPECT_FALSE(m.IsValid());
  // The same name with the accepted bytes loads, so the refusal above was due to the content and
  // not to the search for the file.
  folder.Write("mod.jdbg", good);
  EXPECT_TRUE(TMapFile(true, std::string_view(), folder.WFile("mod.exe"), 0, true, false).IsValid());
}

// ---------------------------------------------------------------- symbol files

AStr U16s(std::initializer_list<uint16_t> V) {
  AStr s;
  for (uint16_t x : V) s += AStr(reinterpret_cast<const char*>(&x), 2);
  return s;
}
AStr U32s(std::initializer_list<uint32_t> V) {
  AStr s;
  for (uint32_t x : V) s += AStr(reinterpret_cast<const char*>(&x), 4);
  return s;
}

// "FB0A" (or "FB09") data: names, one module with one code segment, one source file with two lines,
// one procedure and one data symbol.
AStr TdsData(const char* Signature) {
  const bool newer = std::strcmp(Signature, "FB0A") == 0;
  // A count, then for each name a length byte, the text and a zero. Names count from 1 in this
  // order, so a new name belongs at the end of the list.
  AStr names = U32s({4});
  for (const char* n : {"C:\\src\\Alpha.pas", "Alpha.Run", "Counter", "alpha.cpp"}) {
    names += static_cast<char>(std::strlen(n));
    names += n;
    names += '\0';
  }
  // One code segment, number 1, from offset 0 with length 0x100, belonging to the module with name
  // 1.
  AStr module = U32s({0}) + U16s({1, 0}) + U32s({1}) + AStr(16, '\0') + U16s({1, 1}) + U32s({0, 0x100});
  // Source module: file count, file offset; file record at 6: blocks, name, block offset; block at 16.
  AStr source = U16s({1}) + U32s({6}) + U16s({1}) + U32s({4, 16}) + U16s({1, 2}) + U32s({0x10, 0x20}) + U16s({7, 8});
  // The record length does not count its own two bytes: 2 + 24 + 4 + 8 + 4 + 2 = 44. A changed
  // field needs a changed length, or the next record is sought in the wrong place.
  AStr proc = U16s({44, static_cast<uint16_t>(newer ? 0x0205 : 0x0204)}) + AStr(24, '\0') + U32s({0x10}) + AStr(8, '\0') +
              U32s({2}) + AStr(2, '\0');
  AStr data = U16s({20, 0x0202}) + U32s({0x8}) + AStr(8, '\0') + U32s({3}) + AStr(2, '\0');
  AStr symbols = AStr(newer ? 32 : 4, '\0') + proc + data + U16s({0, 0});
  AStr d = AStr(Signature, 4) + U32s({8});
  const uint32_t directorySize = 16 + 4 * 12;
  // The first piece starts after 8 bytes of file header and the directory of 16 + 4 * 12 = 64
  // bytes, at 72.
  uint32_t at = 8 + directorySize;
  AStr entries;
  AStr body;
  for (auto [type, bytes] : std::initializer_list<std::pair<uint16_t, const AStr*>>{
           {0x130, &names}, {0x120, &module}, {0x127, &source}, {static_cast<uint16_t>(newer ? 0x129 : 0x125), &symbols}}) {
    // The offset is recorded before it moves on by the piece's size, in step with what is appended
    // to body.
    entries += U16s({type, 0}) + U32s({at, static_cast<uint32_t>(bytes->size())});
    body += *bytes;
    at += static_cast<uint32_t>(bytes->size());
  }
  d += U16s({16, 12}) + U32s({4, 0, 0}) + entries + body;
  return d;
}

TEST(TdsData, NamesModulesLinesAndSymbols) {
  // CodeOnly is false, because Counter is a data symbol and is expected below.
  auto map = EmptyMap(false);
  TMapFile& m = *map;
  ASSERT_TRUE(qel::ReadTdsData(TdsData("FB0A"), m, true));
  ASSERT_GE(m.SegmentCount(), 2);
  EXPECT_EQ(m.FindSegment(0).Unit_, u"Alpha");
  // The source file's first line is at 0x10, so the module's segment of 0x100 is cut there and the
  // rest goes to alpha.cpp.
  EXPECT_EQ(m.FindSegment(0).Length, 0x10u);
  EXPECT_EQ(m.FindSegment(1).Unit_, u"alpha.cpp");
  ASSERT_EQ(m.LineCount(), 2);
  EXPECT_EQ(m.LineAt(0)->Line, 7);
  EXPECT_EQ(m.LineAt(1)->Address, 0x20u);
  ASSERT_EQ(m.PublicCount(), 2);
  // Counter at 0x8 comes before the procedure at 0x10, although its record is the later one.
  EXPECT_EQ(m.FindPublic(0).Name, u"Counter");
  EXPECT_FALSE(m.FindPublic(0).Code);
  EXPECT_EQ(m.FindPublic(1).Name, u"Alpha.Run");
  EXPECT_TRUE(m.FindPublic(1).Code);

  auto oldMap = EmptyMap(false);
  TMapFile& old = *oldMap;
  EXPECT_FALSE(qel::ReadTdsData(TdsData("FB09"), old, true));  // newer signature only
  EXPECT_TRUE(qel::ReadTdsData(TdsData("FB09"), old, false));
  EXPECT_EQ(old.PublicCount(), 2);
  EXPECT_FALSE(qel::ReadTdsData("FB0B1234", old, false));
}

TEST(TdsData, DamageAddsLessButNeverReadsOutside) {
  const AStr good = TdsData("FB0A");
  // The results are not looked at, since a shortened file may still hold whole tables; the loops
  // demand only that each call returns.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    TMapFile m(false, std::string_view(), WStr(), 0, false, false);
    qel::ReadTdsData(good.substr(0, cut), m, false);
  }
  // Starts after the signature, so the changed byte reaches the directory and table code and is
  // not turned away at once.
  for (size_t at = 4; at < good.size(); ++at) {
    AStr bad = good;
    bad[at] = static_cast<char>(0xFF);
    TMapFile m(false, std::string_view(), WStr(), 0, false, false);
    qel::ReadTdsData(bad, m, false);
  }
}

// Sets access and modification time alike, counted back from now in days of 86400 seconds, so that
// file ages do not depend on how fast the test wrote them.
void SetFileDay(const std::string& Path, int DaysAgo) {
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= DaysAgo * 86400L;
  times[1] = times[0];
  utimes(Path.c_str(), times);
}

TEST(TdsData, ASymbolFileOlderThanTheMapIsSkipped) {
  TempFolder folder;
  folder.Write("mod.exe", "not an image");
  folder.Write("mod.tds", TdsData("FB0A"));
  folder.Write("mod.map", "\r\n");
  // At this point the map is taken and makes the object valid, though it holds only an empty line;
  // the reader is then called directly on it.
  TMapFile m(true, std::string_view(), folder.WFile("mod.exe"), 0, false, false);  // the map makes it valid
  SetFileDay(folder.File("mod.map"), 0);
  SetFileDay(folder.File("mod.tds"), 2);
  // Two days older than the map is too old; with both files of the same day the data is read.
  EXPECT_FALSE(qel::ReadTdsDebugInfo(m, false));
  SetFileDay(folder.File("mod.tds"), 0);
  EXPECT_TRUE(qel::ReadTdsDebugInfo(m, false));
  fs::remove(folder.File("mod.map"));
  SetFileDay(folder.File("mod.tds"), 5);
  // Without a map there is nothing to compare with, so even an age of 5 days does not matter.
  EXPECT_TRUE(qel::ReadTdsDebugInfo(m, false));
  // Without a symbol file the module file itself is read: not symbol data here.
  fs::remove(folder.File("mod.tds"));
  EXPECT_FALSE(qel::ReadTdsDebugInfo(m, false));
}

TEST(DebugFiles, SearchOrder) {
  MapFixture source(kMap, true);
  TempFolder folder;
  folder.Write("mod.qel", source.Map->Export(true, false, false));
  folder.Write("mod.jdbg", JdbgFile(false));
  // The packed form comes before the compact debug file.
  TMapFile fromQel(true, std::string_view(), folder.WFile("mod.exe"), 0, true, false);
  EXPECT_EQ(fromQel.FindPublic(uintptr_t{0x105}).Name, u"TForm1.Button1Click");
  // Only the packed form when asked so.
  fs::remove(folder.File("mod.qel"));
  EXPECT_FALSE(TMapFile(true, std::string_view(), folder.WFile("mod.exe"), 0, true, true).IsValid());
  EXPECT_TRUE(TMapFile(true, std::string_view(), folder.WFile("mod.exe"), 0, true, false).IsValid());
  // A map comes before both, whatever it holds.
  folder.Write("mod.map", "nothing useful\r\n");
  TMapFile fromMap(true, std::string_view(), folder.WFile("mod.exe"), 0, true, false);
  EXPECT_TRUE(fromMap.IsValid());
  EXPECT_EQ(fromMap.PublicCount(), 0);
  AStr bytes;
  EXPECT_FALSE(qel::LoadFileAsBytes(folder.WFile("none"), bytes));
  EXPECT_TRUE(qel::LoadFileAsBytes(folder.WFile("mod.map"), bytes));
  EXPECT_EQ(bytes, "nothing useful\r\n");
}

// ---------------------------------------------------------------- the module cache

TEST(ModuleCache, TheProgramNamesItsOwnFunctionsAndLines) {
  int line = 0;
  const uintptr_t site = qeldebug_fixture::KnownCallSite(line);
  WStr module, unit, name;
  int32_t found = 0;
  uintptr_t start = 0;
  ASSERT_TRUE(qel::GetAddressDebugInfoEx(site, module, unit, 0, found, start, name))
      << "the build step writes report_tests.qel beside the program";
  EXPECT_EQ(qel::FileNameOfPath(module), u"report_tests");
  EXPECT_EQ(unit, u"qeldebug_test.cpp");
  EXPECT_EQ(name, u"qeldebug_fixture.KnownCallSite");
  EXPECT_EQ(start, reinterpret_cast<uintptr_t>(&qeldebug_fixture::KnownCallSite));
  EXPECT_EQ(found, line);
  // The name is given only for the exact start address; one byte further the answer is empty.
  EXPECT_EQ(qel::ProcNameAtAddress(start), u"qeldebug_test.cpp.qeldebug_fixture.KnownCallSite");
  EXPECT_EQ(qel::ProcNameAtAddress(start + 1), u"");

  const auto map = qel::GetModuleMapFile(site);
  EXPECT_EQ(map.get(), qel::GetModuleMapFile(0).get());  // cached; 0 is the program
  EXPECT_EQ(map->FindPublic(true, u"qeldebug_test", u"qeldebug_fixture.KnownCallSite", true), start);

  int32_t hookLine = 0;
  uintptr_t lowest = 0, end = 0;
  qel::LineNumberAtAddress(site, hookLine, lowest, end);
  EXPECT_EQ(hookLine, line);
  // The range returned begins at the address asked about, not at the start of the line.
  EXPECT_EQ(lowest, site);
  EXPECT_GT(end, site);
  // A marker that a new lookup would overwrite. The address still lies between 1 and end, so the
  // call must return the remembered line and leave the range alone.
  lowest = 1;  // kept while the address stays in the range
  qel::LineNumberAtAddress(site, hookLine, lowest, end);
  EXPECT_EQ(lowest, 1u);
}

TEST(ModuleCache, AnUnknownAddressGivesAnEmptyObject) {
  const auto map = qel::GetModuleMapFile(1);
  // Callers get an invalid object and never have to test for a null pointer.
  ASSERT_NE(map, nullptr);
  EXPECT_FALSE(map->IsValid());
  WStr module, unit, name;
  int32_t line = 0;
  uintptr_t start = 0;
  EXPECT_FALSE(qel::GetAddressDebugInfoEx(0, module, unit, 0, line, start, name));
}

// A PE image laid out in memory from a copy of a fixture, registered under the copy's name, so that
// the module file can be rewritten.
class CopiedImage {
 public:
  explicit CopiedImage(const TempFolder& Folder) : path_(Folder.File("tiny64.dll")) {
    std::ifstream in((fs::path(QEL_TEST_SOURCE_DIR) / "pe" / "tiny64.dll").string(), std::ios::binary);
    file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The copy must exist before the image is registered under its path.
    Folder.Write("tiny64.dll", std::string(file_.begin(), file_.end()));
    const TestPeLayout layout = LayOutPeImage(file_);
    base_ = layout.Base;
    size_ = layout.Size;
    qel::RegisterPeImage(Base(), path_);
  }
  ~CopiedImage() {
    // The registration goes first, so that no lookup can be led to memory that is already
    // unmapped.
    qel::UnregisterPeImage(Base());
    munmap(base_, size_);
  }
  uintptr_t Base() const { return reinterpret_cast<uintptr_t>(base_); }
  // Writes the module file again (a rebuild).
  void Rebuild() const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(file_.data(), static_cast<std::streamsize>(file_.size()));
  }

 private:
  std::string path_;
  std::vector<char> file_;
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
};

// A map with one public at offset 0x10. Only its name differs between calls, which shows the tests
// which version of the map was loaded.
std::string OnePublicMap(const char* Name) {
  return MapText({" Start         Length     Name                   Class",
                  " 0001:00001000 00000200H .text                   CODE", "", "Detailed map of segments", "",
                  " 0001:00000000 00000200 C=CODE     S=.text    G=(none)   M=Tiny             ALIGN=4", "",
                  "  Address         Publics by Value", ""}) +
         " 0001:00000010       " + Name + "\r\n";
}

TEST(ModuleCache, ARebuiltModuleIsLoadedAgain) {
  TempFolder folder;
  CopiedImage image(folder);
  folder.Write("tiny64.map", OnePublicMap("First"));
  // An address in the process, unlike the offsets used for unloaded modules: code + 0x20 is offset
  // 0x20 of the section, covered by the public at 0x10.
  const uintptr_t code = image.Base() + 0x1000;
  const auto first = qel::GetModuleMapFile(code + 0x20);
  ASSERT_TRUE(first->IsValid());
  EXPECT_EQ(first->BaseOfCode(), code);  // the image's first code section
  EXPECT_EQ(first->FindPublic(code + 0x20).Name, u"First");
  EXPECT_EQ(first.get(), qel::GetModuleMapFile(code).get());

  // Changing the map alone does not cause a reload; the cache goes by the module file, as the next
  // two steps show.
  folder.Write("tiny64.map", OnePublicMap("Second"));
  EXPECT_EQ(qel::GetModuleMapFile(code)->FindPublic(code + 0x20).Name, u"First");  // module unchanged
  image.Rebuild();
  const auto second = qel::GetModuleMapFile(code + 0x20);
  EXPECT_EQ(second->FindPublic(code + 0x20).Name, u"Second");
  EXPECT_EQ(first->FindPublic(code + 0x20).Name, u"First");  // a holder keeps the replaced object
}

TEST(ModuleCache, SafeUnderSeveralThreads) {
  TempFolder folder;
  CopiedImage image(folder);
  folder.Write("tiny64.map", OnePublicMap("Same"));
  const uintptr_t code = image.Base() + 0x1000;
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        // The shared pointer keeps this map alive for the whole round, even when another thread
        // replaces the cache entry meanwhile.
        const auto map = qel::GetModuleMapFile(code + 0x30);
        if (!map->IsValid() || map->FindPublic(code + 0x30).Name != u"Same") ++wrong;
        WStr m, u, n;
        int32_t line;
        uintptr_t start;
        qel::GetAddressDebugInfoEx(code + 0x30, m, u, 0, line, start, n);
      }
    });
  for (int i = 0; i < 30; ++i) {
    // Truncates and refills the module file while six readers look it up. The map beside it is not
    // touched, so each answer must still be "Same".
    image.Rebuild();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  // The threads use image, stop and wrong by reference, so they must end before the result is read
  // and before the image is unmapped.
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Every rebuild replaced the entry instead of adding one.
  const int32_t before = qel::ModuleMapCacheCount();
  qel::GetModuleMapFile(code);
  EXPECT_EQ(qel::ModuleMapCacheCount(), before);
}

}  // namespace
