// The decoder beside the system's binutils disassembler (Intel syntax), instruction by instruction:
// 32-bit code that gcc -m32 compiles from a small C corpus at several option sets, an instruction list
// that nasm assembles, and random bytes from a fixed seed. At every instruction start of the other
// tool, our decode of the same bytes must agree in validity, length and mnemonic, or the disagreement
// must be one that the rules block of qeldisasm_differences.md allows (each rule names the row of that
// table that explains it).
//
// The tools run at test time in a temporary folder; a missing tool fails the test and says which
// package brings it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "report/qeldisasm.h"
#include "tests/report/qel_tool_run.h"

namespace {

namespace fs = std::filesystem;
using qeltest::HaveTool;
using qeltest::Quote;
using qeltest::ReadFile;
using qeltest::RunTool;
using qeltest::TTempFolder;
using qel::TBufferCodeReader;
using qel::TCodeAddress;
using qel::TInstructionInfo;

const fs::path kTestFolder = fs::path(QEL_TEST_SOURCE_DIR);
constexpr TCodeAddress kBase = 0x00401000;

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// One instruction as the other tool shows it.
struct TReference {
  uint32_t Offset = 0;
  uint32_t Length = 0;
  bool Valid = false;
  std::string Mnemonic;  // spelled as our decoder spells the same instruction
  std::string Text;
};

// The other tool's spellings of an instruction that are the same instruction under our name.
std::string OurSpelling(std::string mnemonic, const std::string& operands) {
  static const std::map<std::string, std::string> kCondition = {
      {"ae", "nb"}, {"e", "z"},   {"ne", "nz"}, {"nae", "b"}, {"c", "b"},   {"nc", "nb"}, {"na", "be"},
      {"nbe", "a"}, {"pe", "p"},  {"po", "np"}, {"nge", "l"}, {"nl", "ge"}, {"ng", "le"}, {"nle", "g"}};
  for (const char* family : {"set", "cmov", "j"}) {
    const std::string prefix = family;
    if (mnemonic.rfind(prefix, 0) != 0) continue;
    const auto it = kCondition.find(mnemonic.substr(prefix.size()));
    if (it != kCondition.end()) return prefix + it->second;
  }
  // String instructions name their operand size in the operands.
  for (const char* string : {"movs", "cmps", "stos", "lods", "scas", "ins", "outs"}) {
    if (mnemonic != string) continue;
    if (operands.find("BYTE") != std::string::npos) return mnemonic + "b";
    if (operands.find("WORD") != std::string::npos && operands.find("DWORD") == std::string::npos)
      return mnemonic + "w";
    return mnemonic + "d";
  }
  static const std::map<std::string, std::string> kSame = {
      {"pusha", "pushad"}, {"popa", "popad"}, {"pushf", "pushfd"}, {"popf", "popfd"},
      {"pushaw", "pusha"}, {"popaw", "popa"}, {"pushfw", "pushf"}, {"popfw", "popf"},
      {"iretd", "iret"},   {"pause", "nop"}};
  const auto it = kSame.find(mnemonic);
  if (it != kSame.end()) return it->second;
  if (mnemonic == "xchg" && operands == "ax,ax") return "nop";
  return mnemonic;
}

// Parses `objdump -D` output of a raw binary: one line per instruction (wide enough for 15 bytes).
std::vector<TReference> ParseReference(const std::string& output) {
  static const std::set<std::string> kPrefixWords = {"lock",   "rep",    "repz",   "repnz",    "repe",
                                                     "repne",  "bnd",    "notrack", "data16",  "addr16",
                                                     "data32", "addr32", "cs",     "ds",       "es",
                                                     "ss",     "fs",     "gs",     "xacquire", "xrelease"};
  std::vector<TReference> result;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(":\t");
    if (colon == std::string::npos) continue;
    const std::string address = Trim(line.substr(0, colon));
    if (address.empty() || address.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    const size_t tab = line.find('\t', colon + 2);
    TReference r;
    r.Offset = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
    r.Length = static_cast<uint32_t>(Words(line.substr(colon + 2, tab == std::string::npos ? std::string::npos
                                                                                         : tab - colon - 2))
                                         .size());
    r.Text = tab == std::string::npos ? "" : Trim(line.substr(tab + 1));
    std::vector<std::string> words = Words(r.Text);
    r.Valid = !words.empty() && r.Text.find("(bad)") == std::string::npos && words[0] != ".byte";
    size_t first = 0;
    while (first + 1 < words.size() && kPrefixWords.count(words[first])) ++first;
    if (r.Valid && kPrefixWords.count(words[first])) r.Valid = false;  // a prefix with nothing behind it
    if (r.Valid) {
      std::string operands;
      for (size_t i = first + 1; i < words.size(); ++i) operands += (i > first + 1 ? " " : "") + words[i];
      // Remarks in parentheses ("frstpm(287 only)") are not part of the name.
      r.Mnemonic = OurSpelling(words[first].substr(0, words[first].find('(')), operands);
    }
    result.push_back(r);
  }
  return result;
}

// Our decode at one offset.
struct TOurs {
  bool Valid = false;
  uint32_t Length = 0;
  std::string Mnemonic;
  std::string Text;
};

TOurs DecodeAt(const std::vector<uint8_t>& code, uint32_t offset) {
  TBufferCodeReader reader(kBase, code.data(), static_cast<uint32_t>(code.size()));
  TInstructionInfo info;
  TOurs ours;
  ours.Text = qel::DisassembleInstruction(reader, nullptr, kBase + offset, nullptr, info, false);
  ours.Valid = info.IsValid;
  ours.Length = info.Next - info.This;
  if (ours.Valid) {
    std::vector<std::string> words = Words(ours.Text.size() > 11 ? ours.Text.substr(11) : "");
    size_t first = 0;
    while (first + 1 < words.size() && (words[first] == "lock" || words[first] == "rep" || words[first] == "repne"))
      ++first;
    if (!words.empty()) ours.Mnemonic = words[first];
  }
  return ours;
}

// An allowed disagreement, read from the rules block of the differences table:
//   kind row | pattern | reference name | our name
// kind: "name" (both valid, same length, other mnemonic), "length" (both valid, other length),
// "valid" (only ours valid), "invalid" (only the reference valid). Names are alternatives separated
// by commas, or "*" for any. The pattern is matched against the bytes behind the legacy prefixes:
// "XX" or "XX-YY" is one byte; "/a" or "/a-b" is a ModRM byte with its reg field in the range,
// followed by "r" for the register form only or "m" for the memory form only; "F3:" (or "F2:",
// "66:") first requires that prefix; "P=n" requires exactly n prefixes; "*" alone matches any bytes.
struct TRule {
  int Row = 0;
  std::string Kind, Pattern, Reference, Ours, Line;
};

bool NameMatches(const std::string& alternatives, const std::string& name) {
  if (alternatives == "*") return true;
  std::istringstream in(alternatives);
  std::string one;
  while (std::getline(in, one, ',')) {
    if (Trim(one) == name) return true;
  }
  return false;
}

bool IsLegacyPrefix(uint8_t b) {
  return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65 || b == 0x66 || b == 0x67 ||
         b == 0xF0 || b == 0xF2 || b == 0xF3;
}

bool PatternMatches(const std::string& pattern, const uint8_t* bytes, size_t size) {
  std::set<uint8_t> prefixes;
  size_t at = 0;
  while (at < size && at < 14 && IsLegacyPrefix(bytes[at])) prefixes.insert(bytes[at++]);
  for (const std::string& token : Words(pattern)) {
    if (token == "*") return true;
    if (token.rfind("P=", 0) == 0) {
      if (at != std::stoul(token.substr(2))) return false;
      continue;
    }
    if (token.size() == 3 && token[2] == ':') {
      if (!prefixes.count(static_cast<uint8_t>(std::stoul(token.substr(0, 2), nullptr, 16)))) return false;
      continue;
    }
    if (at >= size) return false;
    const uint8_t b = bytes[at++];
    if (token[0] == '/') {
      std::string range = token.substr(1);
      char form = 0;
      if (range.back() == 'r' || range.back() == 'm') {
        form = range.back();
        range.pop_back();
      }
      const size_t dash = range.find('-');
      const unsigned low = std::stoul(range.substr(0, dash));
      const unsigned high = dash == std::string::npos ? low : std::stoul(range.substr(dash + 1));
      const unsigned reg = (b >> 3) & 7;
      if (reg < low || reg > high) return false;
      if (form == 'r' && (b >> 6) != 3) return false;
      if (form == 'm' && (b >> 6) == 3) return false;
      continue;
    }
    const size_t dash = token.find('-');
    const unsigned low = std::stoul(token.substr(0, dash), nullptr, 16);
    const unsigned high = dash == std::string::npos ? low : std::stoul(token.substr(dash + 1), nullptr, 16);
    if (b < low || b > high) return false;
  }
  return true;
}

struct TDifferences {
  std::set<int> TableRows;
  std::vector<TRule> Rules;
};

// Reads the table's row numbers and the rules block; a rule naming a row that is not in the table, or
// a row without a rule, is an error of the file.
TDifferences ReadDifferences() {
  TDifferences d;
  std::istringstream in(ReadFile(kTestFolder / "qeldisasm_differences.md"));
  std::string line;
  bool inRules = false;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) {
      inRules = !inRules && line == "```rules";
      continue;
    }
    if (inRules) {
      if (Trim(line).empty() || line[0] == '#') continue;
      std::vector<std::string> fields;
      std::istringstream parts(line);
      std::string field;
      while (std::getline(parts, field, '|')) fields.push_back(Trim(field));
      EXPECT_EQ(fields.size(), 4u) << line;
      if (fields.size() != 4) continue;
      const std::vector<std::string> head = Words(fields[0]);
      EXPECT_EQ(head.size(), 2u) << line;
      if (head.size() != 2) continue;
      TRule rule{std::stoi(head[1]), head[0], fields[1], fields[2], fields[3], line};
      EXPECT_TRUE(rule.Kind == "name" || rule.Kind == "length" || rule.Kind == "valid" || rule.Kind == "invalid")
          << line;
      d.Rules.push_back(rule);
    } else if (line.rfind("| ", 0) == 0 && line.size() > 2 && std::isdigit(static_cast<unsigned char>(line[2]))) {
      d.TableRows.insert(std::stoi(line.substr(2)));
    }
  }
  return d;
}

struct TDisagreement {
  std::string Kind, Reference, Ours;
  bool operator<(const TDisagreement& o) const {
    return std::tie(Kind, Reference, Ours) < std::tie(o.Kind, o.Reference, o.Ours);
  }
};

struct TComparison {
  size_t Compared = 0;
  size_t Allowed = 0;
  std::map<TDisagreement, std::pair<size_t, std::string>> Unexplained;  // count, first example
};

std::string HexBytes(const uint8_t* bytes, size_t size) {
  std::string text;
  char buf[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    text += (i ? " " : "") + std::string(buf);
  }
  return text;
}

// Compares at every reference instruction that starts before Limit (bytes behind it are padding).
void Compare(const std::vector<uint8_t>& code, const std::vector<TReference>& reference, uint32_t limit,
             const std::vector<TRule>& rules, TComparison& result) {
  for (const TReference& r : reference) {
    if (r.Offset >= limit) continue;
    const TOurs ours = DecodeAt(code, r.Offset);
    ++result.Compared;
    TDisagreement d;
    if (!r.Valid && !ours.Valid) continue;
    if (!r.Valid) {
      d = {"valid", "-", ours.Mnemonic};
    } else if (!ours.Valid) {
      d = {"invalid", r.Mnemonic, "-"};
    } else if (r.Length != ours.Length) {
      d = {"length", r.Mnemonic, ours.Mnemonic};
    } else if (r.Mnemonic != ours.Mnemonic) {
      d = {"name", r.Mnemonic, ours.Mnemonic};
    } else {
      continue;
    }
    const uint8_t* bytes = code.data() + r.Offset;
    const size_t size = std::min<size_t>(15, code.size() - r.Offset);
    bool allowed = false;
    for (const TRule& rule : rules) {
      if (rule.Kind == d.Kind && NameMatches(rule.Reference, d.Reference) && NameMatches(rule.Ours, d.Ours) &&
          PatternMatches(rule.Pattern, bytes, size)) {
        allowed = true;
        break;
      }
    }
    if (allowed) {
      ++result.Allowed;
      continue;
    }
    auto& entry = result.Unexplained[d];
    if (entry.first++ == 0)
      entry.second = HexBytes(bytes, std::max(r.Length, ours.Length)) + "  reference: " + r.Text + "  ours: " +
                     (ours.Valid ? ours.Text.substr(11) : "invalid");
  }
}

// The other tool on a raw 32-bit binary.
std::vector<TReference> Disassemble(const fs::path& binary, const fs::path& folder) {
  const fs::path listing = folder / (binary.filename().string() + ".lst");
  const int status = RunTool("objdump -D -b binary -m i386 -M intel --insn-width=16 " + Quote(binary.string()), listing);
  EXPECT_EQ(status, 0) << ReadFile(listing);
  return ParseReference(ReadFile(listing));
}

std::vector<uint8_t> Bytes(const fs::path& path) {
  const std::string data = ReadFile(path);
  return std::vector<uint8_t>(data.begin(), data.end());
}

std::string Report(const TComparison& c) {
  std::ostringstream out;
  out << c.Compared << " instructions compared, " << c.Allowed << " allowed differences, "
      << c.Unexplained.size() << " kinds of unexplained differences:\n";
  for (const auto& [d, entry] : c.Unexplained)
    out << "  " << d.Kind << " | " << d.Reference << " | " << d.Ours << "  x" << entry.first << "  e.g. "
        << entry.second << "\n";
  return out.str();
}

class DisasmReference : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [tool, package] : {std::pair{"objdump", "binutils"}, std::pair{"objcopy", "binutils"},
                                        std::pair{"gcc", "gcc-multilib"}, std::pair{"nasm", "nasm"}}) {
      if (!HaveTool(tool))
        FAIL() << tool << " is not installed: the comparison needs it (Debian package " << package
               << ", installed by scripts/setup-debian.sh)";
    }
    ASSERT_FALSE(Folder.Path().empty()) << "no temporary folder";
    Differences = ReadDifferences();
    ASSERT_FALSE(Differences.Rules.empty()) << "no rules block in qeldisasm_differences.md";
  }

  TTempFolder Folder{"qeldisasm_ref"};
  TDifferences Differences;
};

// Every row of the table has a rule, and every rule explains a row of the table.
TEST_F(DisasmReference, TableAndRulesAgree) {
  std::set<int> ruled;
  for (const TRule& rule : Differences.Rules) {
    ruled.insert(rule.Row);
    EXPECT_TRUE(Differences.TableRows.count(rule.Row)) << "rule for a row not in the table: " << rule.Line;
  }
  for (int row : Differences.TableRows) EXPECT_TRUE(ruled.count(row)) << "table row " << row << " has no rule";
}

// The rule patterns themselves, so that a rule cannot silently match everything or nothing.
TEST_F(DisasmReference, PatternSyntax) {
  struct {
    const char* pattern;
    std::vector<uint8_t> bytes;
    bool matches;
  } cases[] = {
      {"F1", {0xF1}, true},
      {"F1", {0x2E, 0xF1}, true},
      {"F1", {0xF0}, false},
      {"CA-CB", {0xCB}, true},
      {"CA-CB", {0xCC}, false},
      {"8F /1-7", {0x8F, 0x08}, true},
      {"8F /1-7", {0x8F, 0x00}, false},
      {"0F 01 /4r", {0x0F, 0x01, 0xE0}, true},
      {"0F 01 /4r", {0x0F, 0x01, 0x20}, false},
      {"0F C7 /0-7m", {0x0F, 0xC7, 0x08}, true},
      {"0F C7 /0-7m", {0x0F, 0xC7, 0xC8}, false},
      {"F3: 0F BC", {0xF3, 0x0F, 0xBC, 0xC1}, true},
      {"F3: 0F BC", {0x0F, 0xBC, 0xC1}, false},
      {"FF 15", {0xFF, 0x15, 0, 0, 0, 0}, true},
      {"FF 15", {0xFF}, false},
      {"P=2 90", {0x66, 0x2E, 0x90}, true},
      {"P=2 90", {0x66, 0x90}, false},
      {"*", {0x90}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PatternMatches(c.pattern, c.bytes.data(), c.bytes.size()), c.matches) << c.pattern;
}

TEST_F(DisasmReference, CompiledC) {
  struct {
    const char* name;
    const char* options;
  } optionSets[] = {
      {"O0", "-O0"},
      {"O2", "-O2"},
      {"Os", "-Os -fno-pie"},
      {"O3sse", "-O3 -msse3 -mfpmath=sse -march=pentium4"},
      {"O2pic", "-O2 -fpic -fomit-frame-pointer -march=i686"},
  };
  TComparison result;
  for (const auto& set : optionSets) {
    SCOPED_TRACE(set.name);
    const fs::path object = Folder.Path() / (std::string(set.name) + ".o");
    const fs::path binary = Folder.Path() / (std::string(set.name) + ".bin");
    const fs::path log = Folder.Path() / "tool.log";
    ASSERT_EQ(RunTool("gcc -m32 -c " + std::string(set.options) + " -o " + Quote(object.string()) + " " +
                      Quote((kTestFolder / "qeldisasm_corpus.c").string()),
                  log),
              0)
        << "gcc -m32 failed (the 32-bit multilib comes with gcc-multilib):\n"
        << ReadFile(log);
    ASSERT_EQ(RunTool("objcopy -O binary -j .text " + Quote(object.string()) + " " + Quote(binary.string()), log), 0)
        << ReadFile(log);
    const std::vector<uint8_t> code = Bytes(binary);
    ASSERT_GT(code.size(), 256u);
    Compare(code, Disassemble(binary, Folder.Path()), static_cast<uint32_t>(code.size()), Differences.Rules, result);
  }
  EXPECT_GT(result.Compared, 2000u);
  EXPECT_TRUE(result.Unexplained.empty()) << Report(result);
}

TEST_F(DisasmReference, AssembledInstructionList) {
  const fs::path binary = Folder.Path() / "list.bin";
  const fs::path log = Folder.Path() / "tool.log";
  ASSERT_EQ(RunTool("nasm -f bin -o " + Quote(binary.string()) + " " + Quote((kTestFolder / "qeldisasm_list.asm").string()),
                log),
            0)
      << ReadFile(log);
  const std::vector<uint8_t> code = Bytes(binary);
  TComparison result;
  Compare(code, Disassemble(binary, Folder.Path()), static_cast<uint32_t>(code.size()), Differences.Rules, result);
  EXPECT_GT(result.Compared, 550u);
  EXPECT_TRUE(result.Unexplained.empty()) << Report(result);
}

// Random bytes, and random bytes rich in the two-byte escape so that its map is reached as often as the
// one-byte map. Padding behind them keeps the other tool from stopping early at the end.
TEST_F(DisasmReference, RandomBytes) {
  std::mt19937 random(20261212);
  TComparison result;
  for (const int escapeShare : {0, 3}) {
    SCOPED_TRACE(escapeShare);
    constexpr uint32_t kSize = 16 * 1024;
    std::vector<uint8_t> code(kSize + 16, 0x90);
    for (uint32_t i = 0; i < kSize; ++i) {
      const uint32_t r = random();
      code[i] = (escapeShare && (r >> 24) % 10 < static_cast<uint32_t>(escapeShare)) ? 0x0F : static_cast<uint8_t>(r);
    }
    const fs::path binary = Folder.Path() / ("random" + std::to_string(escapeShare) + ".bin");
    std::ofstream(binary, std::ios::binary).write(reinterpret_cast<const char*>(code.data()), code.size());
    Compare(code, Disassemble(binary, Folder.Path()), kSize, Differences.Rules, result);
  }
  EXPECT_GT(result.Compared, 10000u);
  EXPECT_TRUE(result.Unexplained.empty()) << Report(result);
}

}  // namespace
