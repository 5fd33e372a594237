// qelmapgen: writes the debug information of one of our ELF programs (64-bit, or 32-bit) as linker map
// text, so that the report library can name the program's own functions, units and lines. Run by the
// build right after the program is linked:
//
//   qelmapgen <program> <program>.map [<program>.qel]
//
// With a third argument the packed form is written there as well and the map text is left out (the
// packed form is smaller and loads faster).
//
// Sources: the program headers (the executable load segment is segment 0001 of the map), `nm -C` for
// the function symbols and `readelf --debug-dump=decodedline` for the DWARF line tables; both tools
// come from binutils. Units are the compilation units' source files ("qeldebug_test.cpp"); their
// code ranges are the line-table sequences. A line inside a unit's range that comes from another
// file (a header) is written as line 0, so that header code never borrows a wrong line of the unit.

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "report/qeldebug.h"

namespace {

struct CodeSegment {
  uint64_t VirtualAddress = 0;
  uint64_t Size = 0;
  uint64_t Entry = 0;
};

// The first executable load segment of a 64-bit or 32-bit ELF program (32-bit programs are the
// stack tracer's test children).
template <class Ehdr, class Phdr>
bool ReadCodeSegmentOf(std::ifstream& In, CodeSegment& Out) {
  Ehdr eh{};
  In.seekg(0);
  if (!In.read(reinterpret_cast<char*>(&eh), sizeof eh)) return false;
  Out.Entry = eh.e_entry;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Phdr ph{};
    In.seekg(static_cast<std::streamoff>(eh.e_phoff + static_cast<uint64_t>(i) * eh.e_phentsize));
    if (!In.read(reinterpret_cast<char*>(&ph), sizeof ph)) return false;
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
      Out.VirtualAddress = ph.p_vaddr;
      Out.Size = ph.p_memsz;
      return true;
    }
  }
  return false;
}

bool ReadCodeSegment(const std::string& Path, CodeSegment& Out) {
  std::ifstream in(Path, std::ios::binary);
  unsigned char ident[EI_NIDENT] = {};
  if (!in.read(reinterpret_cast<char*>(ident), sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return false;
  if (ident[EI_CLASS] == ELFCLASS64) return ReadCodeSegmentOf<Elf64_Ehdr, Elf64_Phdr>(in, Out);
  if (ident[EI_CLASS] == ELFCLASS32) return ReadCodeSegmentOf<Elf32_Ehdr, Elf32_Phdr>(in, Out);
  return false;
}

bool RunTool(const std::string& Command, std::vector<std::string>& Lines) {
  FILE* pipe = popen(Command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string line;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      Lines.push_back(std::move(line));
      line.clear();
    }
  }
  if (!line.empty()) Lines.push_back(std::move(line));
  return pclose(pipe) == 0;
}

std::string ShellQuoted(const std::string& S) {
  std::string q = "'";
  for (char c : S) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string BaseName(const std::string& Path) {
  const size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// A demangled name without its parameter list, qualifiers and return type; no blanks, so the map's
// "name after the last blank" rule reads it whole.
std::string ShortName(std::string Name) {
  size_t at = Name.find(" [clone ");
  if (at != std::string::npos) Name.resize(at);  // a cold or specialised part is named after its function
  while ((at = Name.find("(anonymous namespace)")) != std::string::npos) Name.replace(at, 21, "{anonymous}");
  // Trailing qualifiers, then the last balanced "(...)".
  for (;;) {
    bool cut = false;
    for (const char* q : {" const", " volatile", " &&", " &", " noexcept"}) {
      const size_t n = std::strlen(q);
      if (Name.size() > n && Name.compare(Name.size() - n, n, q) == 0) {
        Name.resize(Name.size() - n);
        cut = true;
      }
    }
    if (!cut) break;
  }
  if (!Name.empty() && Name.back() == ')') {
    int depth = 0;
    for (size_t i = Name.size(); i-- > 0;) {
      if (Name[i] == ')') ++depth;
      if (Name[i] == '(' && --depth == 0) {
        Name.resize(i);
        break;
      }
    }
  }
  // The return type of a template function: everything up to the last blank outside brackets,
  // unless that blank belongs to "operator new" and the like.
  int depth = 0;
  size_t lastBlank = std::string::npos;
  for (size_t i = 0; i < Name.size(); ++i) {
    const char c = Name[i];
    if (c == '<' || c == '(' || c == '[' || c == '{') ++depth;
    if (c == '>' || c == ')' || c == ']' || c == '}') --depth;
    if (c == ' ' && depth == 0 && !(i >= 8 && Name.compare(i - 8, 8, "operator") == 0)) lastBlank = i;
  }
  if (lastBlank != std::string::npos) Name.erase(0, lastBlank + 1);
  Name.erase(std::remove(Name.begin(), Name.end(), ' '), Name.end());
  return Name;
}

struct Row {
  uint64_t Address;
  int Line;  // -1: end of a sequence
  bool Primary;
};

struct Unit {
  std::string Name;
  std::vector<Row> Rows;
};

char Hex(unsigned V) { return "0123456789ABCDEF"[V & 15]; }
std::string Hex8(uint64_t V) {
  std::string s(8, '0');
  for (int i = 7; i >= 0; --i, V >>= 4) s[static_cast<size_t>(i)] = Hex(static_cast<unsigned>(V));
  return s;
}
std::string Pad(std::string S, size_t Width) {
  if (S.size() < Width) S.resize(Width, ' ');
  return S;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: qelmapgen <program> <map file> [<packed file>]\n";
    return 2;
  }
  const std::string program = argv[1], mapPath = argv[2];
  CodeSegment code;
  if (!ReadCodeSegment(program, code)) {
    std::cerr << "qelmapgen: " << program << " is no ELF program with a code segment\n";
    return 1;
  }
  const uint64_t codeLow = code.VirtualAddress, codeHigh = code.VirtualAddress + code.Size;
  if (code.Size > 0xFFFFFFFFu) {
    std::cerr << "qelmapgen: the code segment is larger than 4 GB\n";
    return 1;
  }

  // Units and line rows.
  std::vector<std::string> text;
  if (!RunTool("readelf --debug-dump=decodedline -W " + ShellQuoted(program) + " 2>/dev/null", text)) {
    std::cerr << "qelmapgen: readelf failed (Debian package binutils)\n";
    return 1;
  }
  std::vector<Unit> units;
  std::string currentFile;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string& line = text[i];
    if (line.empty() || line.rfind("File name", 0) == 0 || line.rfind("Contents of", 0) == 0) continue;
    if (line.back() == ':' && line.find(' ') == std::string::npos) {
      currentFile = BaseName(line.substr(0, line.size() - 1));
      continue;
    }
    if (line.rfind("CU: ", 0) == 0 && line.back() == ':') {
      units.push_back(Unit{BaseName(line.substr(4, line.size() - 5)), {}});
      currentFile = units.back().Name;
      continue;
    }
    if (units.empty()) continue;
    // "file  line  0xaddress  [view]  [x]"
    char file[1024], lineText[32], address[64];
    if (std::sscanf(line.c_str(), "%1023s %31s %63s", file, lineText, address) != 3 || std::strncmp(address, "0x", 2) != 0)
      continue;
    Row row;
    row.Address = std::strtoull(address + 2, nullptr, 16);
    row.Line = std::strcmp(lineText, "-") == 0 ? -1 : std::atoi(lineText);
    row.Primary = BaseName(file) == units.back().Name;
    if (row.Address < codeLow || row.Address > codeHigh) continue;
    units.back().Rows.push_back(row);
  }

  std::string map;
  map += " Start         Length     Name                   Class\r\n";
  map += " 0001:" + Hex8(codeLow) + " " + Hex8(code.Size) + "H " + Pad(".text", 23) + " CODE\r\n\r\n";
  map += "Detailed map of segments\r\n\r\n";
  std::string lineBlocks;
  for (const Unit& unit : units) {
    if (unit.Rows.empty() || unit.Name.find_first_of("=\\| ") != std::string::npos) continue;
    // Code ranges: from each sequence's first row to its end row, joined where they touch.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    uint64_t start = 0;
    bool open = false;
    for (const Row& r : unit.Rows) {
      if (!open) {
        start = r.Address;
        open = true;
      }
      if (r.Line < 0) {
        if (r.Address > start) ranges.emplace_back(start, r.Address);
        open = false;
      }
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<uint64_t, uint64_t>> joined;
    for (const auto& r : ranges) {
      if (!joined.empty() && r.first <= joined.back().second)
        joined.back().second = std::max(joined.back().second, r.second);
      else
        joined.push_back(r);
    }
    for (const auto& r : joined)
      map += " 0001:" + Hex8(r.first - codeLow) + " " + Hex8(r.second - r.first) + " C=CODE     S=.text    G=(none)   M=" +
             Pad(unit.Name, 24) + " ALIGN=1\r\n";
    // Lines: the last row at each address decides; a run of header rows is one line-0 entry.
    std::map<uint64_t, int> byAddress;
    for (const Row& r : unit.Rows)
      if (r.Line >= 0) byAddress[r.Address] = r.Primary ? r.Line : 0;
    std::vector<std::pair<uint64_t, int>> entries;
    for (const auto& [address, line] : byAddress)
      if (entries.empty() || entries.back().second != line) entries.emplace_back(address, line);
    if (entries.empty()) continue;
    std::string stem = unit.Name.substr(0, unit.Name.rfind('.'));
    lineBlocks += "Line numbers for " + stem + "(" + unit.Name + ") segment .text\r\n\r\n";
    for (size_t i = 0; i < entries.size(); ++i) {
      std::string number = std::to_string(entries[i].second);
      lineBlocks += std::string(number.size() < 6 ? 6 - number.size() : 0, ' ') + number + " 0001:" +
                    Hex8(entries[i].first - codeLow);
      lineBlocks += (i % 4 == 3 || i + 1 == entries.size()) ? "\r\n" : " ";
    }
    lineBlocks += "\r\n";
  }
  map += "\r\n";

  // Function symbols inside the code segment, one name per address.
  std::vector<std::string> symbols;
  if (!RunTool("nm -C --defined-only " + ShellQuoted(program) + " 2>/dev/null", symbols)) {
    std::cerr << "qelmapgen: nm failed (Debian package binutils)\n";
    return 1;
  }
  std::map<uint64_t, std::string> publics;
  for (const std::string& s : symbols) {
    // "address kind name"; the address has 16 digits in a 64-bit program, 8 in a 32-bit one.
    const size_t digits = s.find(' ');
    if ((digits != 16 && digits != 8) || s.size() < digits + 4 || s[digits + 2] != ' ') continue;
    const char kind = s[digits + 1];
    if (kind != 't' && kind != 'T' && kind != 'W' && kind != 'w' && kind != 'i') continue;
    const uint64_t address = std::strtoull(s.substr(0, digits).c_str(), nullptr, 16);
    if (address < codeLow || address >= codeHigh) continue;
    const std::string name = ShortName(s.substr(digits + 3));
    if (!name.empty()) publics.emplace(address, name);
  }
  map += "  Address         Publics by Value\r\n\r\n";
  for (const auto& [address, name] : publics) map += " 0001:" + Hex8(address - codeLow) + "       " + name + "\r\n";
  map += "\r\n";
  map += lineBlocks;
  if (code.Entry >= codeLow && code.Entry < codeHigh) map += "Program entry point at 0001:" + Hex8(code.Entry - codeLow) + "\r\n";

  {
    std::ofstream out(mapPath, std::ios::binary | std::ios::trunc);
    if (!out.write(map.data(), static_cast<std::streamsize>(map.size()))) {
      std::cerr << "qelmapgen: cannot write " << mapPath << "\n";
      return 1;
    }
  }
  if (argc == 4) {
    const qel::TMapFile parsed(true, std::string_view(), qel::Utf8ToWideStr(mapPath), 0, true, false);
    const std::string packed = parsed.Export(true, false, false);
    std::remove(mapPath.c_str());
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    if (packed.empty() || !out.write(packed.data(), static_cast<std::streamsize>(packed.size()))) {
      std::cerr << "qelmapgen: cannot write " << argv[3] << "\n";
      return 1;
    }
  }
  return 0;
}
