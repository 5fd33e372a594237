#pragma once
// Debug information of one loaded module: its code segments named after the source unit that made
// them, its public symbols and its line-number table, and the look-ups that turn a code address into
// module, unit, procedure and line. The information is read from the module's debug files (linker map
// text, the packed form, the compact debug file, symbol files); a process-wide cache keeps one object
// per module and reloads it when the module file changes.
//
// Addresses are absolute addresses in this process once loaded (code base + offset). Information
// that is not bound to a loaded module has a code base of 0, so its addresses are offsets.
//
// Packed form (little-endian):
//   header: 14 bytes kPackedSignature | +14 32-bit payload length | +18 32-bit version (2 or 3)
//     version 3: +22 16-bit DOS date, +24 16-bit DOS time of the export, +26 32-bit CRC-32 of the
//                payload (the third word of the packed string), +30 32-bit flags (bit 0: minimal
//                information), payload from +34
//     version 2: payload from +22
//   payload: the packed string (qelzip.h) of the sections, enciphered with the older Blowfish byte
//   order (qelcrypt.h) under BuildDebugInfoKey(payload length); the whole is padded with zero bytes
//   to a multiple of 4.
//   sections (compact integer: one signed byte v, or 0x80 and a 32-bit value when v does not fit in
//   -127..127; short string: a length byte and that many UTF-8 bytes):
//     1 segments: 32-bit count; per code segment 32-bit start - code base, 32-bit length, then the
//       unit as a short string (minimal form: one byte, 1 when the unit has line numbers)
//     2 publics: 32-bit count; per code public its name as a short string (absent in the minimal
//       form), then its address: the first as 32-bit address - code base, later ones as compact
//       deltas from the previous public
//     3 lines: 32-bit count (0 in the minimal form); the first line and address - code base as 32-bit
//       values, then compact deltas of line and address
//     trailer: the entry point - code base, 32-bit
//   The minimal form names segment i "segment%i" and public i "public%i" when it is read.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "report/qelstrings.h"

namespace qel {

// A growable byte buffer with a position, for the packed form.
class TMiniStream {
 public:
  TMiniStream() = default;
  ~TMiniStream();
  TMiniStream(const TMiniStream&) = delete;
  TMiniStream& operator=(const TMiniStream&) = delete;

  // Capacity is the size rounded up to 8192 bytes; 0 frees the buffer. The position is pulled back
  // to the new size when it was beyond it.
  void SetSize(int32_t NewSize);
  int32_t Size() const { return FSize; }
  int32_t Position() const { return FPosition; }
  void SetPosition(int32_t NewPosition) { FPosition = NewPosition; }
  const uint8_t* Memory() const { return FMemory; }
  // Copies min(Count, Size - Position) bytes; 0 for a negative position or count; the (zero or
  // negative) remainder when nothing is left.
  int32_t Read(void* Buffer, int32_t Count);
  // 0 for a negative position or a count <= 0; otherwise grows the size as needed and returns Count.
  int32_t Write(const void* Buffer, int32_t Count);

 private:
  uint8_t* FMemory = nullptr;
  int32_t FSize = 0;
  int32_t FPosition = 0;
  int32_t FCapacity = 0;
};

struct TMfSegment {
  bool IsValid = false;
  bool Code = false;
  uintptr_t StartAddress = 0;
  uint32_t Length = 0;
  WStr Unit_;
  bool LineNumbers = false;  // minimal information: the unit had line numbers
};

struct TMfPublic {
  bool IsValid = false;
  bool Code = false;
  WStr Name;
  uintptr_t Address = 0;
};

struct TMfLine {
  int32_t Line = 0;
  uintptr_t Address = 0;
};

// The source-line record of the program-database enumeration (kept for its layout; no such library
// exists here).
struct TSrcCodeInfo {
  uint32_t SizeOfStruct = 0;
  uintptr_t Key = 0;
  uint64_t ModBase = 0;
  WStr Obj;
  WStr FileName;
  uint32_t LineNumber = 0;
  uint64_t Address = 0;
};

// 14 bytes that start every packed form.
inline constexpr char kPackedSignature[] = "QEL debug info";
inline constexpr size_t kPackedSignatureLength = 14;

// The key of the packed form's payload cipher for a payload of Length bytes. The packed form is
// scrambled, not secured: every reader derives the same key from the length.
AStr BuildDebugInfoKey(int32_t Length);

// Where the settings resource of a module comes from (a module's stored settings; the settings store
// installs this). The default hook has none for any module.
using TSettingsResourceHook = std::function<AStr(uintptr_t Module, const WStr& ModuleFileName)>;
void SetSettingsResourceHook(TSettingsResourceHook Hook);

class TMapFile {
 public:
  // Valid false: an empty object. A non-empty StreamBuf is a packed form read as it stands.
  // Otherwise the module's debug information is looked for (see qeldebug.cpp for the order).
  TMapFile(bool Valid, std::string_view StreamBuf, const WStr& ModuleFileName, uintptr_t HInstance, bool CodeOnly,
           bool OnlyAcceptQelFile);

  bool IsValid() const { return FValid; }
  const AStr& MinDebugInfo() const { return FMinDebugInfo; }
  uintptr_t EntryPoint() const { return FEntryPoint; }
  uintptr_t BaseOfCode() const { return FBaseOfCode; }
  uintptr_t TopOfCode() const { return FTopOfCode; }
  uintptr_t BaseOfData() const { return FBaseOfData; }
  uintptr_t HInstance() const { return FHInstance; }
  const WStr& ModuleFileName() const { return FModuleFileName; }
  const WStr& MapFileName() const { return FMapFileName; }
  int32_t SegmentCount() const { return static_cast<int32_t>(FSItems.size()); }
  int32_t PublicCount() const { return static_cast<int32_t>(FPItems.size()); }
  int32_t LineCount() const { return static_cast<int32_t>(FLItems.size()); }
  const TMfLine* LineAt(int32_t Index) const;

  TMfSegment FindSegment(bool Code, uintptr_t Address) const;
  TMfSegment FindSegment(int32_t Index) const;
  TMfPublic FindPublic(int32_t Index) const;
  TMfPublic FindPublic(uintptr_t Address) const;
  // The address of the first public of that kind named Name in a segment of unit Unit_; a unit
  // without "." is tried again with ".cpp", ".h" and ".c". 0 when absent.
  uintptr_t FindPublic(bool Code, const WStr& Unit_, const WStr& Name, bool CaseSensitive) const;
  // The line of the address: 0 when unknown, -1 when the table is empty but the address lies in a
  // code segment known to have line numbers. Next gets the address where the next line starts
  // (Address + 1 when no later entry is known); with an empty table it is left alone.
  int32_t FindLine(uintptr_t Address) const;
  int32_t FindLine(uintptr_t Address, uintptr_t& Next) const;
  uintptr_t FindAddress(const WStr& Segment, const WStr& Public_) const;
  // The packed form; empty when the object is not valid.
  AStr Export(bool NewFormat, bool MinDebugInfoOnly, bool HideUglyItems) const;

  // ---- used by the readers while the object is built ----
  void AddSegment(bool Code, bool AddBase, bool Sorted, bool MergeWithLast, WStr Unit, uint32_t Length,
                  uintptr_t Start);
  void AddPublic(bool Code, WStr Name, bool ExtendSegments, uintptr_t Address);
  void AddLine(int32_t Line, uintptr_t Address, bool MustBeAscending);
  void SortSegments();
  void SortPublics();
  void MergeSegments(bool Strict);
  // Stretches the last segment to the top of code when that is known.
  void StretchLastSegment();
  bool ImportPackedDebugInfo(std::string_view Data);
  void ResetLastAdded() { FSLastAdded[0] = FSLastAdded[1] = -1; }
  void SetCodeRange(uintptr_t Base, uintptr_t Top) { FBaseOfCode = Base; FTopOfCode = Top; }
  void SetDataRange(uintptr_t Base, uintptr_t Top) { FBaseOfData = Base; FTopOfData = Top; }
  void SetEntryPoint(uintptr_t Address) { FEntryPoint = Address; }
  bool CodeOnly() const { return FCodeOnly; }
  uintptr_t CorrectBase() const { return FCorrectBase; }

 private:
  int32_t SearchSegment(bool Code, uintptr_t Address) const;
  bool ReadSections(TMiniStream& Stream, bool Minimal);

  bool FCodeOnly = false;
  std::vector<TMfSegment> FSItems;
  std::vector<TMfPublic> FPItems;
  std::vector<TMfLine> FLItems;
  uintptr_t FEntryPoint = 0;
  uintptr_t FBaseOfData = 0;
  uintptr_t FTopOfData = 0;
  uintptr_t FHInstance = 0;
  bool FValid = false;
  uintptr_t FBaseOfCode = 0;
  uintptr_t FTopOfCode = 0;
  WStr FModuleFileName;
  WStr FMapFileName;
  AStr FMinDebugInfo;
  int32_t FSLastAdded[2] = {-1, -1};  // [data, code]
  TSrcCodeInfo FLastLineInfo;
  uintptr_t FCorrectBase = 0;
};

// ---- the module cache ----

// The debug information of the module that holds Address (0: the program itself). Never null: an
// empty, invalid object when nothing is known. Valid objects are shared with the cache; an object the
// cache replaced (its module file changed) lives on while a caller still holds it.
std::shared_ptr<const TMapFile> GetModuleMapFile(uintptr_t Address);
// Forgets every cached object (the program's end, and tests).
void ClearModuleMapCache();
int32_t ModuleMapCacheCount();

// Module file name, unit, line, public address and name of Address (CallerAddress when Address is 0).
// False when no debug information is known or both addresses are 0.
bool GetAddressDebugInfoEx(uintptr_t Address, WStr& ModuleName, WStr& UnitName, uintptr_t CallerAddress,
                           int32_t& Line, uintptr_t& PublicAddress, WStr& PublicName);
// The same for the caller's own call site when Address is 0.
bool GetAddressDebugInfo(uintptr_t Address, WStr& ModuleName, WStr& UnitName, int32_t& Line,
                         uintptr_t& PublicAddress, WStr& PublicName);

// "Unit.Public" when a public starts exactly at Address (the name alone without a unit); minimal
// information adds " (module file name)". Empty otherwise.
WStr ProcNameAtAddress(uintptr_t Address);
// Keeps the values while Line is not 0 and Lowest <= Address < End; otherwise looks the line up once
// (negative lines become 0), Lowest := Address, End := where the next line starts.
void LineNumberAtAddress(uintptr_t Address, int32_t& Line, uintptr_t& Lowest, uintptr_t& End);

// ---- the readers (qeldebug_readers.cpp) ----

// The whole file; false when it is missing or cannot be read completely.
bool LoadFileAsBytes(const WStr& FileName, AStr& Bytes);
// Tries the debug files beside the module: ".pdb", ".map", ".qel", ".jdbg" (only ".qel" with
// OnlyAcceptQelFile).
bool FindDebugInfoFile(TMapFile& MapFile, bool OnlyAcceptQelFile);
void ParseMapText(std::string_view Text, TMapFile& MapFile);
bool ReadJdbgFile(const WStr& FileName, TMapFile& MapFile);
bool ReadJdbgData(std::string_view Data, TMapFile& MapFile);
// Program databases need a library that exists only on another system: always false.
bool ReadPdbFile(const WStr& FileName, TMapFile& MapFile);
// Symbol-file information ("FB09", "FB0A") of the module: from its loaded image's debug directory,
// else from its ".tds" file (unless a ".map" beside it is of a later day), else from the module file.
bool ReadTdsDebugInfo(TMapFile& MapFile, bool NewerSignatureOnly);
bool ReadTdsData(std::string_view Data, TMapFile& MapFile, bool NewerSignatureOnly);

}  // namespace qel
