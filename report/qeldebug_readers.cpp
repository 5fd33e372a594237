// The readers that fill a TMapFile from debug files: linker map text, the packed form in a file, the
// compact debug file and symbol files. Every reader checks each offset against the bytes it has, so
// damaged input adds nothing or less, never reads outside the data.

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/utf16.h"
#include "report/qeldebug.h"
#include "report/qeltools_pe.h"
#include "report/qeltools_saferead.h"

namespace qel {

namespace {

AStr NativePath(const WStr& FileName) { return WideStrToUtf8(FileName); }

// Follows symbolic links and accepts regular files only, so a directory that happens to be called
// "tool.map" does not count as a debug file.
bool FileExists(const WStr& FileName) {
  struct stat info {};
  return stat(NativePath(FileName).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The name without the extension of its last component.
WStr WithoutExtension(const WStr& FileName) {
  const size_t slash = FileName.find_last_of(u"/\\");
  const size_t dot = FileName.rfind(u'.');
  // A dot inside a directory name is not an extension: "/opt/v1.2/tool" comes back unchanged,
  // while "/opt/v1.2/tool.exe" becomes "/opt/v1.2/tool".
  if (dot == WStr::npos || (slash != WStr::npos && dot < slash)) return FileName;
  return FileName.substr(0, dot);
}

// Takes both kinds of slash, because unit names in debug data can carry paths of either style. A
// name that ends in a slash gives an empty string.
WStr WithoutPath(std::u16string_view Name) {
  const size_t slash = Name.find_last_of(u"/\\");
  return WStr(slash == std::u16string_view::npos ? Name : Name.substr(slash + 1));
}

// Characters From..To (1-based, inclusive) as a hexadecimal or decimal number; false for an empty
// field or any other character.
bool ParseNumber(std::string_view Line, size_t From, size_t To, bool Hex, uint32_t& Value) {
  // The column range must lie wholly inside the line, so a short row fails here instead of being
  // read past its end. Value is left untouched on each failure.
  if (From < 1 || To < From || To > Line.size()) return false;
  uint64_t v = 0;
  for (size_t i = From - 1; i < To; ++i) {
    const char c = Line[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (Hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (Hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * (Hex ? 16 : 10) + static_cast<uint64_t>(d);
    // Checked after each digit, so the 64-bit accumulator can't wrap however long the field is.
    if (v > UINT32_MAX) return false;
  }
  Value = static_cast<uint32_t>(v);
  return true;
}

// The character at 1-based position Pos, or 0 beyond the line.
char At(std::string_view Line, size_t Pos) { return Pos >= 1 && Pos <= Line.size() ? Line[Pos - 1] : '\0'; }

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

// Strips control characters as well as blanks. The cast to unsigned keeps bytes from 0x80 up,
// which belong to UTF-8 names, from comparing as negative and being cut off.
std::string_view TrimRight(std::string_view S) {
  while (!S.empty() && static_cast<uint8_t>(S.back()) <= ' ') S.remove_suffix(1);
  return S;
}

// The map's lines: CR LF separated (a bare LF is taken as well), leading blanks skipped.
std::vector<std::string_view> SplitLines(std::string_view Text) {
  // The lines are views into Text, which must outlive them. A line of blanks becomes empty and
  // therefore ends a map section just as a truly empty line does.
  std::vector<std::string_view> lines;
  size_t at = 0;
  // The comparison includes the end position, so a text that ends in a line feed yields one last
  // empty line, and an empty text yields a single empty line.
  while (at <= Text.size()) {
    size_t end = Text.find('\n', at);
    if (end == std::string_view::npos) end = Text.size();
    std::string_view line = Text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    lines.push_back(line);
    if (end == Text.size()) break;
    at = end + 1;
  }
  return lines;
}

// One row of the map's segment table. start is first the value printed in the map and is later
// made relative to the start of the code or of the data.
struct TSegment {
  int32_t seg = 0;
  uint32_t start = 0;
  uint32_t size = 0;
  AStr name;
  bool code = true;
};

}  // namespace

bool LoadFileAsBytes(const WStr& FileName, AStr& Bytes) {
  std::ifstream in(NativePath(FileName), std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  in.seekg(0, std::ios::beg);
  // The bytes are gathered in a local string and swapped in at the end, so the caller's Bytes
  // keeps its old content when the file can't be read in full. An empty file succeeds with an
  // empty string.
  AStr bytes(static_cast<size_t>(size), '\0');
  if (size > 0 && !in.read(bytes.data(), size)) return false;
  Bytes.swap(bytes);
  return true;
}

// ---------------------------------------------------------------- map text

void ParseMapText(std::string_view Text, TMapFile& MapFile) {
  // A heading line selects the section, and an empty line ends it. The segment table has to come
  // first: the later sections turn "segment:offset" pairs into offsets through rows, and a pair
  // whose segment is not there is dropped.
  const std::vector<std::string_view> lines = SplitLines(Text);
  std::vector<TSegment> rows;
  const uintptr_t codeBase = MapFile.BaseOfCode();
  size_t i = 0;
  auto skipEmpty = [&] {
    while (i < lines.size() && lines[i].empty()) ++i;
  };
  while (i < lines.size()) {
    const std::string_view line = lines[i++];
    if (line.find("Start         Length     Name                   Class") != std::string_view::npos) {
      std::vector<TSegment> found;
      for (; i < lines.size() && !lines[i].empty(); ++i) {
        const std::string_view row = lines[i];
        // Columns are 1-based and counted after the leading blanks are gone: number 1-4, colon 5,
        // start 6-13, blank 14, length 15-22, "H" 23. The minimum of 47 characters makes the
        // 23-character name field at column 25 complete.
        if (row.size() <= 46 || At(row, 5) != ':' || At(row, 14) != ' ' || At(row, 23) != 'H') continue;
        TSegment s;
        uint32_t number = 0;
        if (!ParseNumber(row, 1, 4, false, number) || !ParseNumber(row, 6, 13, true, s.start) ||
            !ParseNumber(row, 15, 22, true, s.size))
          continue;
        // Numbers must run 1, 2, 3 without a gap, because rows[number - 1] is how the other
        // sections find their segment.
        if (number != found.size() + 1) continue;
        s.seg = static_cast<int32_t>(number);
        s.name = TrimmedStrA(row.substr(24, 23));
        found.push_back(std::move(s));
      }
      rows.clear();
      if (!found.empty()) {
        // Starts become relative to the first code row, then to the first row whose name contains
        // "data"; from that row on everything counts as data. With starts 0x401000, 0x5A0000,
        // 0x5A2000 (".data") and 0x5A9000 the rows become code 0 and 0x19F000, data 0 and 0x7000.
        uint32_t base = found[0].start;
        bool data = false;
        for (TSegment& s : found) {
          // A start below the current base would wrap in the unsigned subtraction, so the table
          // ends here and this row and all later ones are left out.
          if (s.start < base) break;
          if (!data && FindTextNoCaseA("data", s.name) > 0) {
            data = true;
            base = s.start;
          }
          s.code = !data;
          s.start -= base;
          rows.push_back(std::move(s));
        }
      }
    } else if (line.find("Detailed map of segments") != std::string_view::npos) {
      skipEmpty();
      for (; i < lines.size() && !lines[i].empty(); ++i) {
        std::string_view row = lines[i];
        if (row.size() <= 72 || At(row, 5) != ':' || At(row, 14) != ' ' || At(row, 23) != ' ' || At(row, 24) != 'C' ||
            At(row, 25) != '=')
          continue;
        uint32_t number = 0, start = 0, length = 0;
        if (!ParseNumber(row, 1, 4, true, number) || !ParseNumber(row, 6, 13, true, start) ||
            !ParseNumber(row, 15, 22, true, length))
          continue;
        if (number < 1 || number > rows.size()) continue;
        // The last blank-separated field is dropped, then the unit is what follows the last "=",
        // "\" or "|". A row ending in "M=System ACBP=A9" gives "System", and
        // "M=C:\LIB\FOO.OBJ|Bar.pas ACBP=A9" gives "Bar.pas".
        row = TrimRight(row);
        const size_t lastBlank = row.find_last_of(' ');
        if (lastBlank != std::string_view::npos) row = TrimRight(row.substr(0, lastBlank));
        const size_t mark = row.find_last_of("=\\|");
        const std::string_view unit = mark == std::string_view::npos ? row : row.substr(mark + 1);
        const TSegment& s = rows[number - 1];
        // The address handed over is still an offset, with AddBase set. AddLine further down is
        // instead given an address that already includes the code base.
        MapFile.AddSegment(s.code, true, false, false, Utf8ToWideStr(unit), length, static_cast<uintptr_t>(start) + s.start);
      }
      // The publics section asks FindSegment for the unit at an address, so the segments are put
      // in order as soon as they are all in.
      MapFile.SortSegments();
    } else if (line.find("Publics by Value") != std::string_view::npos) {
      skipEmpty();
      for (; i < lines.size() && !lines[i].empty(); ++i) {
        std::string_view row = TrimRight(lines[i]);
        if (row.size() <= 13 || At(row, 5) != ':') continue;
        // A remark in parentheses after the name is cut off, since the name is taken from behind
        // the last blank. The position test keeps the cut from reaching into the address columns.
        if (row.back() == ')') {
          const size_t open = row.rfind('(');
          if (open != std::string_view::npos && open + 1 >= 14) row = TrimRight(row.substr(0, open));
        }
        const size_t blank = row.find_last_of(' ');
        if (blank == std::string_view::npos || blank + 1 < 13) continue;
        uint32_t number = 0, offset = 0;
        if (!ParseNumber(row, 1, 4, true, number) || !ParseNumber(row, 6, 13, true, offset)) continue;
        if (number < 1 || number > rows.size()) continue;
        const TSegment& s = rows[number - 1];
        WStr name = Utf8ToWideStr(row.substr(blank + 1));
        const uintptr_t address = static_cast<uintptr_t>(offset) + s.start;
        if (s.code) {
          const WStr unit = MapFile.FindSegment(true, codeBase + address).Unit_;
          // The unit is already known from the segment, so its prefix and the character after it
          // are removed: in unit "Forms", "Forms.TForm.Show" is stored as "TForm.Show". A name no
          // longer than the unit stays whole.
          if (!unit.empty() && unit.size() < name.size() && StartsWithTextW(unit, name)) name.erase(0, unit.size() + 1);
        }
        MapFile.AddPublic(s.code, std::move(name), false, address);
      }
    } else if (line.find("Line numbers for ") != std::string_view::npos) {
      // The search starts behind the 17 characters of the heading text. A heading without a
      // "(...)" part is passed over, and its rows then match no heading and are ignored.
      const size_t open = line.find('(', 17);
      if (open == std::string_view::npos || line.find(')', open) == std::string_view::npos) continue;
      skipEmpty();
      bool first = true;
      for (; i < lines.size() && !lines[i].empty(); ++i, first = false) {
        const std::string_view row = lines[i];
        size_t p = 0;
        for (;;) {
          while (p < row.size() && IsBlank(row[p])) ++p;
          if (p >= row.size()) break;
          const size_t colon = row.find(':', p);
          if (colon == std::string_view::npos || colon < 5 || row[colon - 5] != ' ') break;
          if (row.size() - colon - 1 < 8) break;
          uint32_t lineNo = 0, number = 0, offset = 0;
          if (colon - 5 < p || !ParseNumber(row, p + 1, colon - 5, false, lineNo) ||
              !ParseNumber(row, colon - 3, colon, true, number) || !ParseNumber(row, colon + 2, colon + 9, true, offset))
            break;
          // Lines in data segments are dropped. MustBeAscending is off for all entries of a
          // block's first row and on for the rows after it, so a new block may begin below the end
          // of the previous one.
          if (number >= 1 && number <= rows.size() && rows[number - 1].code)
            MapFile.AddLine(static_cast<int32_t>(lineNo), codeBase + offset + rows[number - 1].start, !first);
          p = colon + 9;
        }
      }
    } else if (line.find("Program entry point at ") != std::string_view::npos) {
      uint32_t offset = 0;
      // The offset starts at column 29, behind the 23-character heading, a four-digit segment and
      // the colon. It may be seven or eight digits long. The segment number is not read; the
      // offset is taken from the code base.
      if (line.size() >= 35 && At(line, 28) == ':' && ParseNumber(line, 29, std::min<size_t>(36, line.size()), true, offset))
        MapFile.SetEntryPoint(codeBase + offset);
    }
  }
}

// ---------------------------------------------------------------- compact debug file

namespace {

// A bounds-checked view of little-endian data that it does not own. PeFileDebugData further down
// uses it as well, just for U32.
class TJdbgReader {
 public:
  explicit TJdbgReader(std::string_view Data) : FData(Data) {}

  // Gives 0 when the four bytes are not all there, so callers must treat 0 as "absent" or check
  // the range themselves.
  uint32_t U32(size_t Offset) const {
    if (Offset + 4 > FData.size()) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(FData[Offset + static_cast<size_t>(i)]);
    return v;
  }
  // A compact unsigned number at Pos; false at the end of the data (which ends the table as well).
  bool Number(size_t& Pos, uint32_t& Value) const {
    // Seven bits per byte, lowest first, with the top bit meaning that more follows: 0xAC 0x02 is
    // 44 + (2 << 7) = 300. A fifth byte can push the value past 32 bits, and the excess is cut
    // off. A number still unfinished after five bytes is refused.
    uint64_t v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      if (Pos >= FData.size()) return false;
      const uint8_t b = static_cast<uint8_t>(FData[Pos++]);
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) {
        Value = static_cast<uint32_t>(v);
        return true;
      }
    }
    return false;
  }
  // The name at an offset of the word table.
  WStr Name(uint32_t WordTable, uint32_t Offset) const {
    // Offsets into the word table count from 1, so 0 is free to mean "no name".
    if (Offset == 0) return {};
    size_t p = static_cast<size_t>(WordTable) + Offset - 1;
    if (p >= FData.size()) return {};
    AStr text;
    const uint8_t kind = static_cast<uint8_t>(FData[p]);
    if (kind == 1) {
      for (++p; p < FData.size() && FData[p] != '\0'; ++p) {
        const uint8_t c = static_cast<uint8_t>(FData[p]);
        // Each byte is stored XORed with 0xAA, so 0xE9 reads as "C". A plain 0xAA would turn into
        // the terminating zero, which is why it is stored and read unchanged.
        text += static_cast<char>(c == 0xAA ? c : c ^ 0xAA);
      }
      return Utf8ToWideStr(text);
    }
    if (kind == 2) {
      text = "@";
      ++p;
    }
    // Other names are packed as 6-bit codes, lowest bits first, so four characters take three
    // bytes. 0x0B 0x03 0x00 gives code 11 ("A"), then the two left-over bits and the next byte
    // give 12 ("B"), then 0 ends the name. If the data runs out, the characters decoded so far are
    // returned.
    uint32_t bits = 0;
    int have = 0;
    // The limit bounds the length of a name whose end code is missing.
    for (int n = 0; n < 254; ++n) {
      while (have < 6) {
        if (p >= FData.size()) return Utf8ToWideStr(text);
        bits |= static_cast<uint32_t>(static_cast<uint8_t>(FData[p++])) << have;
        have += 8;
      }
      const uint32_t code = bits & 63;
      bits >>= 6;
      have -= 6;
      if (code == 0) break;
      if (code <= 10)
        text += static_cast<char>('0' + code - 1);
      else if (code <= 36)
        text += static_cast<char>('A' + code - 11);
      else if (code <= 62)
        text += static_cast<char>('a' + code - 37);
      else
        text += '_';
    }
    return Utf8ToWideStr(text);
  }

 private:
  std::string_view FData;
};

// An address delta of this value closes a table of the compact debug file; no further fields
// follow it.
constexpr uint32_t kTableEnd = 0x7FFFFFFF;

}  // namespace

bool ReadJdbgData(std::string_view Data, TMapFile& MapFile) {
  // All refusals happen before the first Add call, so a false result leaves MapFile as it was. The
  // size must be a multiple of 4 because the checksum adds whole 32-bit words.
  if (Data.size() < 35 || Data.size() % 4 != 0 || Data.compare(0, 4, "JDBG") != 0 || Data[4] != 1) return false;
  const TJdbgReader r(Data);
  if (Data[33] != 0) {
    uint32_t sum = 0;
    // The stored checksum sits at offset 29, across two words, so it enters the sum rotated left
    // by 8 bits: 0x11223344 adds 0x22334411. After subtracting it once, the test holds exactly
    // when the sum of all words with the checksum field taken as zero equals the stored value.
    for (size_t p = 0; p < Data.size(); p += 4) sum += r.U32(p);
    const uint32_t stored = r.U32(29);
    sum -= stored;
    if (((sum >> 8) | (sum << 24)) != stored) return false;
  }
  const uint32_t sourceTable = r.U32(9), symbolTable = r.U32(13), lineTable = r.U32(17), wordTable = r.U32(21);
  const uintptr_t codeBase = MapFile.BaseOfCode();

  // Fields are deltas added to running totals modulo 2^32, so a step backwards is stored as a
  // large number: 0xFFFFFFFE means -2. A table offset beyond the data makes the first Number call
  // fail, and the table counts as empty.
  size_t p = sourceTable;
  uint32_t address = 0, name = 0, second = 0, da = 0, dn = 0, ds = 0;
  while (r.Number(p, da) && da != kTableEnd && r.Number(p, dn)) {
    address += da;
    name += dn;
    // The table holds start addresses but no lengths, so each segment goes in with length 1.
    MapFile.AddSegment(true, true, false, false, WithoutPath(r.Name(wordTable, name)), 1, address);
  }
  // These steps come before the symbols are read, because the symbol loop looks up the unit of
  // each address in the segments.
  MapFile.SortSegments();
  MapFile.MergeSegments(false);
  MapFile.StretchLastSegment();

  p = symbolTable;
  address = name = second = 0;
  while (r.Number(p, da) && da != kTableEnd && r.Number(p, dn) && r.Number(p, ds)) {
    address += da;
    name += dn;
    second += ds;
    WStr text = r.Name(wordTable, name);
    // The second name is optional, and a running total of zero or below means there is none. With
    // both parts, "Forms.TForm" and "Show" join to "Forms.TForm.Show", and in unit "Forms" the
    // prefix is removed again, leaving "TForm.Show". The dot is compared too, so a unit "Form"
    // does not cut into "Forms".
    if (static_cast<int32_t>(second) > 0) {
      text += u"." + r.Name(wordTable, second);
      const WStr unit = MapFile.FindSegment(true, codeBase + address).Unit_;
      if (!unit.empty() && text.size() > unit.size() && StartsWithTextW(unit, text) && text[unit.size()] == u'.')
        text.erase(0, unit.size() + 1);
    }
    MapFile.AddPublic(true, std::move(text), false, address);
  }

  p = lineTable;
  address = 0;
  uint32_t line = 0;
  while (r.Number(p, da) && da != kTableEnd && r.Number(p, dn)) {
    address += da;
    line += dn;
    // Lines may run backwards between neighbouring addresses, as the delta can wrap, so no
    // ascending order is demanded here.
    MapFile.AddLine(static_cast<int32_t>(line), codeBase + address, false);
  }
  return true;
}

bool ReadJdbgFile(const WStr& FileName, TMapFile& MapFile) {
  AStr bytes;
  return LoadFileAsBytes(FileName, bytes) && ReadJdbgData(bytes, MapFile);
}

bool ReadPdbFile(const WStr&, TMapFile&) { return false; }

// ---------------------------------------------------------------- symbol files

namespace {

// Collects the subsections of a symbol file first and then reads them in passes by type, since
// modules, source lines and symbols all refer to names by index. Both the data and the TMapFile
// belong to the caller and must outlive the reader.
class TTdsReader {
 public:
  TTdsReader(std::string_view Data, TMapFile& Map) : D(Data), M(Map) {}

  bool Read(bool NewerOnly) {
    if (D.size() < 8) return false;
    const bool newer = D.compare(0, 4, "FB0A") == 0;
    if (!newer && (NewerOnly || D.compare(0, 4, "FB09") != 0)) return false;
    // Segments are added with MergeWithLast below, so the last-added indexes go back to -1 and
    // nothing added earlier is taken for the previous segment of this data.
    M.ResetLastAdded();
    struct Sub {
      uint16_t Type;
      uint32_t Offset, Size;
    };
    std::vector<Sub> subs;
    uint32_t dir = U32(4);
    // Directories form a chain through their next offset. The limit of 64 ends a chain that loops
    // back on itself.
    for (int guard = 0; dir != 0 && guard < 64; ++guard) {
      if (!Has(dir, 16)) break;
      const uint16_t headerSize = U16(dir), entrySize = U16(dir + 2);
      const uint32_t count = U32(dir + 4);
      const uint32_t next = U32(dir + 8);
      // An entry needs 12 bytes for type, offset and size; longer entries are stepped over by
      // their stated size. A count that could not fit in the data is refused before the loop.
      if (entrySize < 12 || count > D.size() / entrySize) break;
      for (uint32_t e = 0; e < count; ++e) {
        const size_t at = static_cast<size_t>(dir) + headerSize + static_cast<size_t>(e) * entrySize;
        if (!Has(at, 12)) break;
        const Sub s{U16(at), U32(at + 4), U32(at + 8)};
        // A subsection enters the list only when its whole range lies inside the data. The Read
        // methods below rely on this and check just against the subsection's own end.
        if (Has(s.Offset, s.Size)) subs.push_back(s);
      }
      if (next == dir) break;
      dir = next;
    }
    // Names come first wherever the directory lists them, because the later passes resolve their
    // indexes through FNames.
    for (const Sub& s : subs)
      if (s.Type == 0x130) ReadNames(s.Offset, s.Size);
    for (const Sub& s : subs)
      if (s.Type == 0x120) ReadModule(s.Offset, s.Size);
    for (const Sub& s : subs)
      if (s.Type == 0x127) ReadSourceModule(s.Offset, s.Size);
    // ReadSymbols adds its publics with ExtendSegments set, so segments are sorted and merged
    // before it runs and merged once more, without Strict, after it.
    M.SortSegments();
    M.MergeSegments(true);
    for (const Sub& s : subs) {
      // The two signatures keep their symbols in different subsection types, with a header of 32
      // bytes in the newer one and 4 bytes in the older one to skip.
      if (newer && s.Type == 0x129 && s.Size >= 32) ReadSymbols(s.Offset + 32, s.Offset + s.Size);
      if (!newer && s.Type == 0x125 && s.Size >= 4) ReadSymbols(s.Offset + 4, s.Offset + s.Size);
    }
    M.SortPublics();
    M.MergeSegments(false);
    return true;
  }

 private:
  // Written with a subtraction so that a huge At or Count taken from the file cannot wrap around
  // and pass the test.
  bool Has(size_t At, size_t Count) const { return At <= D.size() && Count <= D.size() - At; }
  uint16_t U16(size_t At) const {
    return Has(At, 2) ? static_cast<uint16_t>(static_cast<uint8_t>(D[At]) | (static_cast<uint8_t>(D[At + 1]) << 8)) : 0;
  }
  uint32_t U32(size_t At) const { return Has(At, 4) ? static_cast<uint32_t>(U16(At)) | (static_cast<uint32_t>(U16(At + 2)) << 16) : 0; }
  // Name indexes count from 1; 0 or an index beyond the table gives an empty name.
  WStr NameOf(uint32_t Index) const { return Index >= 1 && Index <= FNames.size() ? FNames[Index - 1] : WStr(); }

  void ReadNames(size_t At, size_t Size) {
    const size_t end = At + Size;
    const uint32_t count = U32(At);
    size_t p = At + 4;
    FNames.clear();
    for (uint32_t n = 0; n < count && p < end; ++n) {
      const uint8_t length = static_cast<uint8_t>(D[p]);
      // An entry is a length byte, the text and one closing byte, so a name of 5 bytes takes 7. A
      // cut-off entry ends the table: skipping it would shift the index of each name after it.
      if (p + 1 + length + 1 > end) break;
      FNames.push_back(Utf8ToWideStr(D.substr(p + 1, length)));
      p += 2u + length;
    }
  }
  void ReadModule(size_t At, size_t Size) {
    if (Size < 28) return;
    const uint16_t count = U16(At + 4);
    const WStr name = WithoutPath(NameOf(U32(At + 8)));
    // The segment records start behind a 28-byte header and take 12 bytes each, with flags at +2,
    // offset at +4 and size at +8. All go in as code under the module's one name; records with
    // zero size or zero flags are left out.
    for (uint32_t e = 0; e < count; ++e) {
      const size_t p = At + 28 + 12u * e;
      if (p + 12 > At + Size) break;
      const uint16_t flags = U16(p + 2);
      const uint32_t offset = U32(p + 4), size = U32(p + 8);
      if (size != 0 && flags != 0) M.AddSegment(true, true, false, true, name, size, offset);
    }
  }
  void ReadSourceModule(size_t At, size_t Size) {
    const size_t end = At + Size;
    const uint16_t files = U16(At);
    for (uint32_t f = 0; f < files; ++f) {
      const size_t slot = At + 2 + 4u * f;
      if (slot + 4 > end) break;
      // File and block offsets are both relative to the start of the subsection, not to the file
      // record or the data.
      const size_t record = At + U32(slot);
      if (record + 6 > end) continue;
      const uint16_t blocks = U16(record);
      const WStr name = WithoutPath(NameOf(U32(record + 2)));
      for (uint32_t b = 0; b < blocks; ++b) {
        const size_t bslot = record + 6 + 4u * b;
        if (bslot + 4 > end) break;
        const size_t block = At + U32(bslot);
        if (block + 4 > end) continue;
        const uint16_t pairs = U16(block + 2);
        const size_t offsets = block + 4, numbers = offsets + 4u * pairs;
        // A block stores all its offsets first, 4 bytes each, and then all its line numbers, 2
        // bytes each. An empty block is skipped, as low and high would keep their starting values
        // and give a meaningless range.
        if (numbers + 2u * pairs > end || pairs == 0) continue;
        uint32_t low = UINT32_MAX, high = 0;
        for (uint32_t k = 0; k < pairs; ++k) {
          const uint32_t offset = U32(offsets + 4u * k);
          M.AddLine(U16(numbers + 2u * k), M.BaseOfCode() + offset, false);
          low = std::min(low, offset);
          high = std::max(high, offset);
        }
        // The segment runs from the lowest to the highest line start: offsets 0x1000 to 0x1040
        // give start 0x1000 and length 0x41. Where the last line ends is not recorded, so just its
        // first byte is covered.
        if (!name.empty()) M.AddSegment(true, true, false, true, name, high - low + 1, low);
      }
    }
  }
  void ReadSymbols(size_t At, size_t End) {
    size_t p = At;
    while (p + 4 <= End) {
      const uint16_t length = U16(p), kind = U16(p + 2);
      // The length does not count its own two bytes, so the next record is at p + 2 + length. A
      // zero length or a record reaching past End stops the walk.
      if (length == 0 || p + 2 + length > End) break;
      bool code = true;
      uint32_t nameIndex = 0, address = 0;
      bool use = false;
      // Each kind keeps its name index and address at its own place, and the length test makes
      // sure both fields lie inside the record. Other kinds are stepped over.
      if ((kind == 0x0204 || kind == 0x0205) && length > 43) {
        nameIndex = U32(p + 40);
        address = U32(p + 28);
        use = true;
      } else if ((kind == 0x0201 || kind == 0x0202) && length >= 20) {
        nameIndex = U32(p + 16);
        address = U32(p + 4);
        code = false;
        use = true;
      } else if ((kind == 0x0020 && length > 25) || (kind == 0x0021 && length > 23)) {
        nameIndex = U32(p + 12);
        address = U32(p + 20);
        code = kind == 0x0020;
        use = true;
      }
      if (use && nameIndex >= 1 && nameIndex <= FNames.size()) M.AddPublic(code, FNames[nameIndex - 1], true, address);
      p += 2u + length;
    }
  }

  std::string_view D;
  TMapFile& M;
  std::vector<WStr> FNames;
};

// Whole days since 1970 in UTC, so files written on the same day compare as equal; -1 when the
// file can't be examined.
int64_t FileDay(const WStr& FileName) {
  struct stat info {};
  if (stat(NativePath(FileName).c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_mtim.tv_sec) / 86400;
}

// The debug data in a PE file's last section, when the debug directory points there.
std::string_view PeFileDebugData(std::string_view File) {
  const TJdbgReader r(File);
  if (File.size() < 64 || File.compare(0, 2, "MZ") != 0) return {};
  const uint32_t nt = r.U32(0x3C);
  if (nt > File.size() || File.size() - nt < 24 || File.compare(nt, 4, std::string_view("PE\0\0", 4)) != 0) return {};
  const uint32_t sections = r.U32(nt + 6) & 0xFFFF, optSize = r.U32(nt + 20) & 0xFFFF, magic = r.U32(nt + 24) & 0xFFFF;
  // The data directories start 112 bytes into the optional header of a 64-bit image (magic 0x20B)
  // and 96 bytes into that of a 32-bit one. Entry 6, at 8 bytes per entry, is the debug directory.
  // Fields outside the file read as 0 and end in the empty result below.
  const size_t dirs = nt + 24 + (magic == 0x20B ? 112 : 96);
  const uint32_t debugVa = r.U32(dirs + 6 * 8);
  if (sections == 0 || debugVa == 0) return {};
  const size_t last = nt + 24 + optSize + 40u * (sections - 1);
  if (last + 40 > File.size()) return {};
  const uint32_t va = r.U32(last + 12), rawSize = r.U32(last + 16), rawPtr = r.U32(last + 20);
  // The section counts as debug data only when the debug directory starts exactly where the
  // section does. The result is a view into File, so File must stay alive while it is used.
  if (va != debugVa || rawPtr > File.size() || rawSize > File.size() - rawPtr) return {};
  return File.substr(rawPtr, rawSize);
}

}  // namespace

bool ReadTdsData(std::string_view Data, TMapFile& MapFile, bool NewerSignatureOnly) {
  return TTdsReader(Data, MapFile).Read(NewerSignatureOnly);
}

bool ReadTdsDebugInfo(TMapFile& MapFile, bool NewerSignatureOnly) {
  // In the loaded image: the first debug directory entry's in-memory data.
  if (MapFile.HInstance() != 0) {
    const uintptr_t dir = PeDataDirectory(MapFile.HInstance(), 6);
    uint32_t dataAddress = 0, size = 0;
    // In a debug directory entry the data size is at +16 and its address relative to the image at
    // +20. At least 8 bytes are needed for the signature and the first directory offset, and the
    // upper limit bounds the allocation.
    if (dir != 0 && SafeReadValue(dir + 20, dataAddress) && dataAddress != 0 && SafeReadValue(dir + 16, size) && size >= 8 &&
        size < (1u << 30)) {
      AStr bytes(size, '\0');
      // Once the bytes are copied, the parser's answer is final, even when it is false. The files
      // on disk are tried only when the image has no such data or it can't be read.
      if (SafeRead(reinterpret_cast<const void*>(MapFile.HInstance() + dataAddress), bytes.data(), size))
        return ReadTdsData(bytes, MapFile, NewerSignatureOnly);
    }
  }
  const WStr base = WithoutExtension(MapFile.MapFileName());
  const WStr tds = base + u".tds";
  AStr bytes;
  if (FileExists(tds)) {
    const WStr map = base + u".map";
    // With the ".tds" last written on day 19000 and the ".map" on day 19001 the answer is false;
    // on the same day the ".tds" is read. An existing ".tds" also settles the matter, as the
    // module file is not tried after it.
    if (FileExists(map) && FileDay(map) > FileDay(tds)) return false;
    return LoadFileAsBytes(tds, bytes) && ReadTdsData(bytes, MapFile, NewerSignatureOnly);
  }
  if (MapFile.MapFileName().empty() || !LoadFileAsBytes(MapFile.MapFileName(), bytes)) return false;
  const std::string_view inFile = PeFileDebugData(bytes);
  // Without a matching debug section the whole file goes to the parser, whose signature test then
  // decides.
  return ReadTdsData(inFile.empty() ? std::string_view(bytes) : inFile, MapFile, NewerSignatureOnly);
}

// ---------------------------------------------------------------- the files beside the module

bool FindDebugInfoFile(TMapFile& MapFile, bool OnlyAcceptQelFile) {
  if (MapFile.MapFileName().empty()) return false;
  const WStr base = WithoutExtension(MapFile.MapFileName());
  AStr bytes;
  if (!OnlyAcceptQelFile) {
    if (FileExists(base + u".pdb") && ReadPdbFile(base + u".pdb", MapFile)) return true;
    // A readable ".map" ends the search even if nothing in it was recognised, so the ".qel" and
    // ".jdbg" files are not looked at then.
    if (LoadFileAsBytes(base + u".map", bytes)) {
      ParseMapText(bytes, MapFile);
      return true;
    }
  }
  // A ".qel" file that is missing or refused by the import does not end the search; the ".jdbg"
  // file is still tried unless only ".qel" is accepted.
  if (LoadFileAsBytes(base + u".qel", bytes) && MapFile.ImportPackedDebugInfo(bytes)) return true;
  if (OnlyAcceptQelFile) return false;
  return ReadJdbgFile(base + u".jdbg", MapFile);
}

}  // namespace qel
