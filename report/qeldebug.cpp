// The debug-information object, its look-ups, the packed form and the module cache.

#include "report/qeldebug.h"

#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/utf16.h"
#include "report/qelcrypt.h"
#include "report/qeldebug_symbols.h"
#include "report/qeltools.h"
#include "report/qeltools_pe.h"
#include "report/qeltools_saferead.h"
#include "report/qelzip.h"

namespace qel {

// ---------------------------------------------------------------- TMiniStream

namespace {
constexpr int32_t kStreamGranularity = 8192;
}

TMiniStream::~TMiniStream() {
  if (FCapacity != 0) std::free(FMemory);
}

// Changes the size and keeps the capacity at the next multiple of 8192, so many small writes cause
// few reallocations: size 1 takes 8192 bytes, size 8193 takes 16384. Shrinking gives memory back
// as well, and a position beyond the new end is pulled back to it. Newly gained bytes are not
// cleared.
void TMiniStream::SetSize(int32_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  FSize = NewSize;
  if (FPosition > NewSize) FPosition = NewSize;
  // Computed in 64 bits, since rounding up a size close to INT32_MAX would overflow 32 bits; the
  // result is then capped at INT32_MAX.
  const int64_t rounded = (static_cast<int64_t>(NewSize) + kStreamGranularity - 1) / kStreamGranularity * kStreamGranularity;
  const int32_t capacity = static_cast<int32_t>(std::min<int64_t>(rounded, INT32_MAX));
  if (capacity == FCapacity) return;
  if (capacity == 0) {
    std::free(FMemory);
    FMemory = nullptr;
  } else {
    auto* grown = static_cast<uint8_t*>(std::realloc(FMemory, static_cast<size_t>(capacity)));
    // There is no error path for lack of memory: the process ends here, so callers never see a
    // stream without its buffer.
    if (grown == nullptr) std::abort();
    FMemory = grown;
  }
  FCapacity = capacity;
}

// Copies at most what is left and returns that number. At the end the result is 0, and with a
// position past the end it is negative, so callers compare it with the count they asked for.
int32_t TMiniStream::Read(void* Buffer, int32_t Count) {
  if (FPosition < 0 || Count < 0) return 0;
  const int32_t left = FSize - FPosition;
  if (left <= 0) return left;
  const int32_t n = std::min(Count, left);
  if (n > 0) std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TMiniStream::Write(const void* Buffer, int32_t Count) {
  if (FPosition < 0 || Count <= 0) return 0;
  // The end is formed in 64 bits so that the limit test itself cannot overflow. A write that would
  // pass INT32_MAX stores nothing and returns 0.
  const int64_t end = static_cast<int64_t>(FPosition) + Count;
  if (end > INT32_MAX) return 0;
  // The size grows only when the write passes the end. Export relies on this when it goes back to
  // fill in a count in the middle of the stream.
  if (end > FSize) SetSize(static_cast<int32_t>(end));
  std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition += Count;
  return Count;
}

// ---------------------------------------------------------------- building the tables

namespace {

// Code before data, then by start, and among equal starts the longer first.
bool SegmentBefore(const TMfSegment& A, const TMfSegment& B) {
  if (A.Code != B.Code) return A.Code;
  if (A.StartAddress != B.StartAddress) return A.StartAddress < B.StartAddress;
  return A.Length > B.Length;
}

bool HasPascalExtension(const WStr& Unit) {
  if (Unit.size() < 4 || Unit[Unit.size() - 4] != u'.') return false;
  const WStr ext = LowerStrW(std::u16string_view(Unit).substr(Unit.size() - 3));
  return ext == u"pas" || ext == u"dpr";
}

uintptr_t SegmentEnd(const TMfSegment& S) { return S.StartAddress + S.Length; }

// The hook and its lock are function statics, so they are constructed on first use and are ready
// even when another file's static initialiser sets the hook.
TSettingsResourceHook& SettingsHook() {
  static TSettingsResourceHook hook;
  return hook;
}
std::mutex& SettingsHookLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void SetSettingsResourceHook(TSettingsResourceHook Hook) {
  std::lock_guard<std::mutex> guard(SettingsHookLock());
  SettingsHook() = std::move(Hook);
}

// Adds a segment, or widens the one last added through the merging path when the new part belongs
// to it. FSLastAdded holds one table index for code and one for data, so interleaved code and data
// parts each continue their own segment. Without MergeWithLast the segment is simply appended and
// these indices stay as they are.
void TMapFile::AddSegment(bool Code, bool AddBase, bool Sorted, bool MergeWithLast, WStr Unit, uint32_t Length,
                          uintptr_t Start) {
  if (FCodeOnly && !Code) return;
  if (HasPascalExtension(Unit)) Unit.resize(Unit.size() - 4);
  if (AddBase) Start += Code ? FBaseOfCode : FBaseOfData;
  TMfSegment seg;
  seg.IsValid = true;
  seg.Code = Code;
  seg.StartAddress = Start;
  seg.Length = Length;
  seg.Unit_ = std::move(Unit);
  int32_t& last = FSLastAdded[Code ? 1 : 0];
  if (!MergeWithLast) {
    FSItems.push_back(std::move(seg));
    return;
  }
  if (last >= 0 && last < static_cast<int32_t>(FSItems.size())) {
    TMfSegment& prev = FSItems[static_cast<size_t>(last)];
    // A gap of up to 2 bytes still counts as adjoining. With a segment at 1000h of length 10h, a
    // part of the same unit at 1012h with length 8 makes the length 1Ah.
    if (prev.Unit_ == seg.Unit_ && Start >= prev.StartAddress && Start <= SegmentEnd(prev) + 2) {
      // Never shrink: a part that lies inside the segment already keeps the segment's end.
      const uintptr_t end = std::max<uintptr_t>(SegmentEnd(prev), Start + Length);
      prev.Length = static_cast<uint32_t>(end - prev.StartAddress);
      return;
    }
  }
  size_t pos = FSItems.size();
  // The binary search for the place requires that the table is already in SegmentBefore order;
  // otherwise the new entry goes to the end.
  if (Sorted && !FSItems.empty())
    pos = static_cast<size_t>(std::upper_bound(FSItems.begin(), FSItems.end(), seg, SegmentBefore) - FSItems.begin());
  FSItems.insert(FSItems.begin() + static_cast<ptrdiff_t>(pos), std::move(seg));
  int32_t& other = FSLastAdded[Code ? 0 : 1];
  // The insertion moved the entries from pos onwards up by one, so the remembered index of the
  // other kind has to follow its segment.
  if (other >= static_cast<int32_t>(pos)) ++other;
  last = static_cast<int32_t>(pos);
}

// Records a public under a name relative to the unit whose segment holds its address, and can let
// the publics shape the segments when the source gives no lengths. The search for the holding
// segment needs the segment table in sorted order.
void TMapFile::AddPublic(bool Code, WStr Name, bool ExtendSegments, uintptr_t Address) {
  if (FCodeOnly && !Code) return;
  if (Name.size() > 5 && Name.compare(0, 3, u"@$x") == 0 && Name[4] == u'$') return;
  WStr unit;
  UnmangleName(Name, unit);
  if (Name.size() > 2 && Name.compare(0, 2, u"@@") == 0) Name.erase(0, 2);
  Address += Code ? FBaseOfCode : FBaseOfData;

  const int32_t holder = SearchSegment(Code, Address);
  if (holder >= 0) {
    const WStr& segUnit = FSItems[static_cast<size_t>(holder)].Unit_;
    // In a segment of unit Forms, the name Forms.TForm.Create becomes TForm.Create with the unit
    // Forms.
    if (unit.empty() && Name.size() > segUnit.size() && StartsWithTextW(segUnit, Name) && Name[segUnit.size()] == u'.') {
      unit = segUnit;
      Name.erase(0, segUnit.size() + 1);
    }
    if (Name == segUnit) Name = u"initialization";
    // The split into unit and name may fall at another dot than the segment's unit does. With the
    // segment Vcl.Forms, the unit Vcl and the name Forms.TForm.Create, the two are joined again
    // and cut after Vcl.Forms, leaving TForm.Create.
    if (!unit.empty() && !TextEqualsW(unit, segUnit)) {
      Name = unit + u"." + Name;
      unit = segUnit;
      if (Name.size() > segUnit.size() && StartsWithTextW(segUnit, Name) && Name[segUnit.size()] == u'.')
        Name.erase(0, segUnit.size() + 1);
    }
  }
  TMfPublic pub;
  pub.IsValid = true;
  pub.Code = Code;
  pub.Name = std::move(Name);
  pub.Address = Address;
  FPItems.push_back(std::move(pub));

  if (!ExtendSegments) return;
  const int32_t s = FSLastAdded[Code ? 1 : 0];
  if (s >= 0 && s < static_cast<int32_t>(FSItems.size())) {
    TMfSegment& seg = FSItems[static_cast<size_t>(s)];
    if (Address == seg.StartAddress) return;
    if (Address >= SegmentEnd(seg) && Address > seg.StartAddress) {
      // The segment is stretched to include the public's first byte, but not over a following
      // segment that starts before it. A segment at 1000h with a public at 1040h gets the length
      // 41h.
      uintptr_t end = Address + 1;
      const size_t next = static_cast<size_t>(s) + 1;
      if (next < FSItems.size() && FSItems[next].Code == Code && FSItems[next].StartAddress > seg.StartAddress &&
          FSItems[next].StartAddress < Address)
        end = FSItems[next].StartAddress;
      seg.Length = static_cast<uint32_t>(end - seg.StartAddress);
    }
  }
  // No segment held the address, and the last one added is absent or belongs to another unit, so a
  // new segment of 1 byte starts here. The base is already in Address, hence AddBase is false. The
  // call makes the new segment the last added one, so later publics can stretch it.
  if (holder < 0 && (s < 0 || s >= static_cast<int32_t>(FSItems.size()) ||
                     !TextEqualsW(FSItems[static_cast<size_t>(s)].Unit_, unit)))
    AddSegment(Code, false, true, true, unit, 1, Address);
}

void TMapFile::AddLine(int32_t Line, uintptr_t Address, bool MustBeAscending) {
  // Of several entries with the same address the first is kept, and an entry that steps backwards
  // is dropped.
  if (MustBeAscending && !FLItems.empty() && Address <= FLItems.back().Address) return;
  FLItems.push_back(TMfLine{Line, Address});
}

void TMapFile::SortSegments() { std::stable_sort(FSItems.begin(), FSItems.end(), SegmentBefore); }

void TMapFile::SortPublics() {
  std::stable_sort(FPItems.begin(), FPItems.end(),
                   [](const TMfPublic& A, const TMfPublic& B) { return A.Address < B.Address; });
}

// Compacts the sorted segment table in place: k is the last entry kept, n the one being examined.
// Overlaps are cut, and neighbours of the same unit are joined. Without Strict, gaps between
// segments of the same kind are closed as well; with Strict, a gap keeps both entries as they are.
// The table must be sorted first, because the lengths are computed as differences of neighbouring
// starts.
void TMapFile::MergeSegments(bool Strict) {
  if (FSItems.size() < 2) return;
  size_t k = 0;
  auto keep = [&](size_t N) {
    // When nothing has been dropped yet, the target is the entry itself, and moving it onto itself
    // is avoided.
    if (++k != N) FSItems[k] = std::move(FSItems[N]);
  };
  for (size_t n = 1; n < FSItems.size(); ++n) {
    TMfSegment& K = FSItems[k];
    TMfSegment& N = FSItems[n];
    // An empty segment gives way to its successor, and of several segments with one start the last
    // in table order stays.
    if (K.Length == 0 || K.StartAddress == N.StartAddress) {
      K = std::move(N);
    } else if (K.Code != N.Code || (Strict && SegmentEnd(K) < N.StartAddress)) {
      keep(n);
    } else {
      // Without Strict, a segment at 1000h of length 10h followed by one at 1020h of length 8 is
      // stretched to 20h. If both have the same unit they become one segment of length 28h.
      K.Length = static_cast<uint32_t>(N.StartAddress - K.StartAddress);
      if (TextEqualsW(K.Unit_, N.Unit_))
        K.Length += N.Length;
      else
        keep(n);
    }
  }
  FSItems.resize(k + 1);
  // The indices refer to places in the table before compaction, so they are cleared; the next
  // merging AddSegment then starts a new segment.
  FSLastAdded[0] = FSLastAdded[1] = -1;
}

void TMapFile::StretchLastSegment() {
  // Works on the last table entry and has an effect only if that is code; in a sorted table this
  // means that there are no data segments.
  if (FSItems.empty() || FTopOfCode == 0) return;
  TMfSegment& last = FSItems.back();
  if (last.Code && FTopOfCode > last.StartAddress) last.Length = static_cast<uint32_t>(FTopOfCode - last.StartAddress);
}

// ---------------------------------------------------------------- look-ups

namespace {

// The probing search shared by segments, publics and lines. Rel(index) < 0: the entry lies after the
// address; 0: it holds the address; > 0: it lies before.
template <typename Rel>
int32_t ProbeSearch(int32_t Count, bool OnlyWhileStepBelowCount, Rel Relation) {
  if (Count <= 0) return -1;
  // Starts in the middle and moves by a step that is halved, rounding up, until it is 1; one more
  // probe follows after that last move. With 10 entries the search for index 7 probes 5, 8, 6 and
  // 7. The table must be sorted, and an address in a gap ends with -1.
  int32_t index = Count / 2;
  int32_t step = (index + 2) / 2;
  // A single entry is probed as well: a table of one line would otherwise never be searched.
  if (OnlyWhileStepBelowCount && step >= Count && Count != 1) return -1;
  bool last = false;
  for (;;) {
    const int r = Relation(index);
    if (r == 0) return index;
    if (r < 0)
      index = std::max(0, index - step);
    else
      index = std::min(Count - 1, index + step);
    if (last) break;
    if (step == 1)
      last = true;
    else
      step = (step + 1) / 2;
    if (OnlyWhileStepBelowCount && step >= Count && Count != 1) break;
  }
  return -1;
}

}  // namespace

int32_t TMapFile::SearchSegment(bool Code, uintptr_t Address) const {
  return ProbeSearch(static_cast<int32_t>(FSItems.size()), false, [&](int32_t I) {
    const TMfSegment& s = FSItems[static_cast<size_t>(I)];
    // Data entries sort after code, so when code is wanted a data entry counts as lying after the
    // address. When data is wanted, a code entry falls through to the last return and counts as
    // lying before it.
    if ((Code && !s.Code) || (s.Code == Code && Address < s.StartAddress)) return -1;
    if (s.Code == Code && Address < SegmentEnd(s)) return 0;
    return 1;
  });
}

TMfSegment TMapFile::FindSegment(bool Code, uintptr_t Address) const {
  if (!FValid) return {};
  const int32_t i = SearchSegment(Code, Address);
  return i < 0 ? TMfSegment{} : FSItems[static_cast<size_t>(i)];
}

TMfSegment TMapFile::FindSegment(int32_t Index) const {
  if (!FValid || Index < 0 || Index >= static_cast<int32_t>(FSItems.size())) return {};
  return FSItems[static_cast<size_t>(Index)];
}

TMfPublic TMapFile::FindPublic(int32_t Index) const {
  if (!FValid || Index < 0 || Index >= static_cast<int32_t>(FPItems.size())) return {};
  return FPItems[static_cast<size_t>(Index)];
}

TMfPublic TMapFile::FindPublic(uintptr_t Address) const {
  if (!FValid) return {};
  const int32_t count = static_cast<int32_t>(FPItems.size());
  const int32_t i = ProbeSearch(count, false, [&](int32_t I) {
    const TMfPublic& p = FPItems[static_cast<size_t>(I)];
    if (Address < p.Address) return -1;
    // A public reaches up to the start of the next one: with publics at 1000h and 1040h, the
    // address 103Fh belongs to the first. Among publics with the same address the last is found,
    // since the earlier ones have an empty range.
    if (I + 1 < count) return Address < FPItems[static_cast<size_t>(I) + 1].Address ? 0 : 1;
    // The last public has no successor, so the top of the code limits it; when that is unknown (0)
    // it takes in every higher address.
    return (FTopOfCode == 0 || Address < FTopOfCode) ? 0 : 1;
  });
  return i < 0 ? TMfPublic{} : FPItems[static_cast<size_t>(i)];
}

uintptr_t TMapFile::FindPublic(bool Code, const WStr& Unit_, const WStr& Name, bool CaseSensitive) const {
  if (!FValid) return 0;
  // Walks the publics in table order and returns the first one with the right name whose address
  // lies in a segment of the wanted unit. Publics do not store their unit, so the segments have to
  // supply it.
  auto search = [&](const WStr& unit) -> uintptr_t {
    for (const TMfPublic& p : FPItems) {
      if (p.Code != Code) continue;
      if (CaseSensitive ? p.Name != Name : !TextEqualsW(p.Name, Name)) continue;
      for (const TMfSegment& s : FSItems)
        if (s.Code == Code && p.Address >= s.StartAddress && p.Address <= SegmentEnd(s) && TextEqualsW(s.Unit_, unit))
          return p.Address;
    }
    return 0;
  };
  if (const uintptr_t found = search(Unit_)) return found;
  // A unit given without a dot is tried again as a C or C++ source name: main also finds main.cpp,
  // main.h or main.c, in that order.
  if (Unit_.find(u'.') != WStr::npos) return 0;
  for (const char16_t* ext : {u".cpp", u".h", u".c"})
    if (const uintptr_t found = search(Unit_ + ext)) return found;
  return 0;
}

int32_t TMapFile::FindLine(uintptr_t Address) const {
  uintptr_t next = 0;
  return FindLine(Address, next);
}

// Returns the line, 0 when none is known, or -1 when the table has no lines but the segment is
// marked as having had them, as in the minimal form. Next receives the address where the following
// line entry starts, or Address + 1 when no line is found. The two early returns leave Next
// untouched, so callers set it beforehand.
int32_t TMapFile::FindLine(uintptr_t Address, uintptr_t& Next) const {
  if (!FValid) return 0;
  const int32_t seg = SearchSegment(true, Address);
  if (FLItems.empty()) return (seg >= 0 && FSItems[static_cast<size_t>(seg)].LineNumbers) ? -1 : 0;
  const int32_t count = static_cast<int32_t>(FLItems.size());
  const int32_t i = ProbeSearch(count, true, [&](int32_t I) {
    const TMfLine& l = FLItems[static_cast<size_t>(I)];
    if (Address < l.Address) return -1;
    if (I + 1 < count && Address >= FLItems[static_cast<size_t>(I) + 1].Address) return 1;
    return 0;
  });
  Next = Address + 1;
  if (i < 0 || seg < 0) return 0;
  const TMfLine& l = FLItems[static_cast<size_t>(i)];
  const TMfSegment& s = FSItems[static_cast<size_t>(seg)];
  // The nearest line entry below the address may belong to an earlier unit. Without this test,
  // code of a unit without line information would be reported with the last line of the unit
  // before it.
  if (l.Address < s.StartAddress || l.Address > SegmentEnd(s)) return 0;
  if (i + 1 < count) Next = FLItems[static_cast<size_t>(i) + 1].Address;
  return l.Line;
}

uintptr_t TMapFile::FindAddress(const WStr& Segment, const WStr& Public_) const {
  if (!FValid) return 0;
  for (const TMfPublic& p : FPItems) {
    if (!TextEqualsW(p.Name, Public_)) continue;
    for (const TMfSegment& s : FSItems)
      if (p.Address >= s.StartAddress && p.Address < SegmentEnd(s) && TextEqualsW(s.Unit_, Segment)) return p.Address;
  }
  return 0;
}

// The pointer leads into the table itself, so it is valid only as long as the map lives and its
// lines are not changed.
const TMfLine* TMapFile::LineAt(int32_t Index) const {
  if (Index < 0 || Index >= static_cast<int32_t>(FLItems.size())) return nullptr;
  return &FLItems[static_cast<size_t>(Index)];
}

// ---------------------------------------------------------------- packed form

AStr BuildDebugInfoKey(int32_t Length) {
  // A fixed word and the length, stirred so that neighbouring lengths give unrelated keys.
  static constexpr char kWord[] = "qelDbg";
  // Export and ImportPackedDebugInfo both build the key from the payload length stored in the
  // header. A change to this calculation makes packed data that already exists unreadable.
  uint32_t h = 0x811C9DC5u ^ static_cast<uint32_t>(Length);
  AStr key;
  for (int round = 0; round < 16; ++round) {
    h ^= static_cast<uint8_t>(kWord[round % 6]);
    h *= 0x01000193u;
    h ^= h >> 13;
    key += static_cast<char>('A' + h % 26);
  }
  return key;
}

namespace {

void WriteU32(TMiniStream& S, uint32_t V) {
  uint8_t b[4] = {static_cast<uint8_t>(V), static_cast<uint8_t>(V >> 8), static_cast<uint8_t>(V >> 16),
                  static_cast<uint8_t>(V >> 24)};
  S.Write(b, 4);
}
void WriteCompact(TMiniStream& S, int32_t V) {
  // One signed byte holds -127 to 127. The value -128 is excluded because its byte, 80h, is the
  // marker for a full 32-bit value: 5 is stored as 05, and 200 as 80 C8 00 00 00.
  if (V > 127 || V < -127) {
    const uint8_t marker = 0x80;
    S.Write(&marker, 1);
    WriteU32(S, static_cast<uint32_t>(V));
  } else {
    const int8_t b = static_cast<int8_t>(V);
    S.Write(&b, 1);
  }
}
void WriteShortString(TMiniStream& S, const WStr& Text) {
  AStr bytes = WideStrToUtf8(Text);
  if (bytes.size() > 255) {
    // Cut at a character boundary so that the stored text stays valid UTF-8.
    size_t cut = 255;
    while (cut > 0 && (static_cast<uint8_t>(bytes[cut]) & 0xC0) == 0x80) --cut;
    // If a three-byte character occupies the bytes 254 to 256, the byte at 255 is a continuation
    // byte, so the cut moves back to 254 and drops the character whole.
    bytes.resize(cut);
  }
  const uint8_t n = static_cast<uint8_t>(bytes.size());
  S.Write(&n, 1);
  S.Write(bytes.data(), n);
}
bool ReadU32(TMiniStream& S, uint32_t& V) {
  uint8_t b[4];
  if (S.Read(b, 4) != 4) return false;
  V = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
      (static_cast<uint32_t>(b[3]) << 24);
  return true;
}
bool ReadCompact(TMiniStream& S, int32_t& V) {
  int8_t b = 0;
  if (S.Read(&b, 1) != 1) return false;
  if (static_cast<uint8_t>(b) != 0x80) {
    V = b;
    return true;
  }
  uint32_t u = 0;
  if (!ReadU32(S, u)) return false;
  V = static_cast<int32_t>(u);
  return true;
}
bool ReadShortString(TMiniStream& S, WStr& Text) {
  uint8_t n = 0;
  if (S.Read(&n, 1) != 1) return false;
  // Checked before the text is read, so a length byte that promises more than the stream holds is
  // reported as failure rather than giving a partly filled name.
  if (S.Size() - S.Position() < n) return false;
  AStr bytes(n, '\0');
  S.Read(bytes.data(), n);
  Text = Utf8ToWideStr(bytes);
  return true;
}
// Reads little-endian without checking bounds; the caller must make sure that Offset + 4 bytes are
// there.
uint32_t GetU32(std::string_view D, size_t Offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(D[Offset + static_cast<size_t>(i)]);
  return v;
}
void PutU32(AStr& D, size_t Offset, uint32_t V) {
  for (int i = 0; i < 4; ++i) D[Offset + static_cast<size_t>(i)] = static_cast<char>(V >> (8 * i));
}
AStr Hex8(uint32_t V) {
  static constexpr char kDigits[] = "0123456789abcdef";
  AStr s = "$";
  for (int i = 7; i >= 0; --i) s += kDigits[(V >> (4 * i)) & 15];
  return s;
}
// Identifies a packed block by its size and the two header words at 22 and 26, so it needs a block
// with the 34-byte header. The text has 31 characters: three times $ with 8 digits, and two
// separators of 2. ImportPackedDebugInfo cuts exactly this length out of the settings.
AStr IdentityText(std::string_view Data) {
  return Hex8(static_cast<uint32_t>(Data.size())) + ", " + Hex8(GetU32(Data, 22)) + ", " + Hex8(GetU32(Data, 26));
}

}  // namespace

// Writes the code segments, the code publics, the lines and the entry point as offsets from the
// base of code, then packs, enciphers and prefixes them with a header. ReadSections reads the
// sections back in the same order, so a change here needs the matching change there. An invalid
// map, or a packed result shorter than 12 bytes, gives an empty string.
AStr TMapFile::Export(bool NewFormat, bool MinDebugInfoOnly, bool HideUglyItems) const {
  if (!FValid) return {};
  TMiniStream s;
  // Segments.
  WriteU32(s, 0);
  // Data segments are skipped, so the count is known only at the end; a zero holds its place at
  // the start and is overwritten afterwards.
  uint32_t written = 0;
  for (const TMfSegment& seg : FSItems) {
    if (!seg.Code) continue;
    WriteU32(s, static_cast<uint32_t>(seg.StartAddress - FBaseOfCode));
    WriteU32(s, seg.Length);
    if (MinDebugInfoOnly) {
      // In the minimal form one byte replaces the unit name and says whether the segment has
      // lines. The last byte of the segment is probed, because its nearest entry below is found
      // wherever in the segment the lines begin.
      const bool lines = seg.LineNumbers || (seg.Length > 0 && FindLine(seg.StartAddress + seg.Length - 1) > 0);
      const uint8_t b = lines ? 1 : 0;
      s.Write(&b, 1);
    } else {
      WriteShortString(s, seg.Unit_);
    }
    ++written;
  }
  int32_t end = s.Position();
  s.SetPosition(0);
  WriteU32(s, written);
  s.SetPosition(end);
  // Publics.
  const int32_t publicsAt = s.Position();
  WriteU32(s, 0);
  written = 0;
  uintptr_t previous = 0;
  for (const TMfPublic& p : FPItems) {
    if (!p.Code) continue;
    // With HideUglyItems, a public without a line keeps its entry but loses its name, so the
    // ranges of its neighbours do not grow over it.
    if (!MinDebugInfoOnly) WriteShortString(s, HideUglyItems && FindLine(p.Address) == 0 ? WStr() : p.Name);
    // The first address is stored whole and later ones as the distance from the one before, which
    // in sorted tables mostly fits in a single byte.
    if (written == 0)
      WriteU32(s, static_cast<uint32_t>(p.Address - FBaseOfCode));
    else
      WriteCompact(s, static_cast<int32_t>(p.Address - previous));
    previous = p.Address;
    ++written;
  }
  end = s.Position();
  s.SetPosition(publicsAt);
  WriteU32(s, written);
  s.SetPosition(end);
  // Lines.
  if (MinDebugInfoOnly || FLItems.empty()) {
    WriteU32(s, 0);
  } else {
    WriteU32(s, static_cast<uint32_t>(FLItems.size()));
    WriteU32(s, static_cast<uint32_t>(FLItems[0].Line));
    WriteU32(s, static_cast<uint32_t>(FLItems[0].Address - FBaseOfCode));
    for (size_t i = 1; i < FLItems.size(); ++i) {
      WriteCompact(s, static_cast<int32_t>(static_cast<uint32_t>(FLItems[i].Line) - static_cast<uint32_t>(FLItems[i - 1].Line)));
      WriteCompact(s, static_cast<int32_t>(FLItems[i].Address - FLItems[i - 1].Address));
    }
  }
  WriteU32(s, static_cast<uint32_t>(FEntryPoint - FBaseOfCode));

  AStr payload = PackString(std::string_view(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size())), false);
  if (payload.size() < 12) return {};
  // Taken before enciphering, so the header carries this word in readable form and a block can be
  // identified without its key.
  const uint32_t crc = GetU32(payload, 8);
  OldBlowfishEncrypt(payload, BuildDebugInfoKey(static_cast<int32_t>(payload.size())));

  AStr out(kPackedSignature, kPackedSignatureLength);
  // The header holds the payload length at 14 and the version at 18. The longer form adds the date
  // and time at 22, the identity word at 26 and the flags at 30.
  out.resize(NewFormat ? 34 : 22, '\0');
  PutU32(out, 14, static_cast<uint32_t>(payload.size()));
  PutU32(out, 18, NewFormat ? 3 : 2);
  if (NewFormat) {
    uint16_t dosTime = 0, dosDate = 0;
    DosTime(std::time(nullptr), dosTime, dosDate);
    out[22] = static_cast<char>(dosDate);
    out[23] = static_cast<char>(dosDate >> 8);
    out[24] = static_cast<char>(dosTime);
    out[25] = static_cast<char>(dosTime >> 8);
    PutU32(out, 26, crc);
    PutU32(out, 30, MinDebugInfoOnly ? 1 : 0);
  }
  out += payload;
  // Pads with zeros to a multiple of 4: a payload of 101 bytes behind a 34-byte header makes 135,
  // stored as 136. The importer is not misled by this, since it takes the payload length from the
  // header.
  out.resize((out.size() + 3) / 4 * 4, '\0');
  return out;
}

// Rebuilds the three tables from the unpacked stream. They are collected in local vectors and
// moved into the object after the last one has been read, so damaged input leaves the existing
// tables as they were.
bool TMapFile::ReadSections(TMiniStream& S, bool Minimal) {
  uint32_t count = 0;
  // Every entry takes at least one byte, so a count beyond the bytes left is damage.
  auto plausible = [&](uint32_t N) { return N <= static_cast<uint32_t>(S.Size() - S.Position()); };
  if (!ReadU32(S, count) || !plausible(count)) return false;
  std::vector<TMfSegment> segments;
  segments.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t start = 0, length = 0;
    TMfSegment seg;
    if (!ReadU32(S, start) || !ReadU32(S, length)) return false;
    if (Minimal) {
      uint8_t b = 0;
      if (S.Read(&b, 1) != 1) return false;
      seg.LineNumbers = b != 0;
      // The minimal form has no names, so each entry is named by its position among the exported
      // ones, counted from 0: segment%0, segment%1 and so on. The publics below follow the same
      // scheme.
      seg.Unit_ = u"segment%" + Utf8ToWideStr(std::to_string(i));
    } else if (!ReadShortString(S, seg.Unit_)) {
      return false;
    }
    seg.IsValid = true;
    seg.Code = true;
    seg.StartAddress = FBaseOfCode + start;
    seg.Length = length;
    segments.push_back(std::move(seg));
  }
  if (!ReadU32(S, count) || !plausible(count)) return false;
  std::vector<TMfPublic> publics;
  publics.reserve(count);
  // Every address of the packed form is the base of code plus a 32-bit offset; deltas wrap within
  // those 32 bits, so that no reading lands outside them.
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    TMfPublic p;
    if (Minimal)
      p.Name = u"public%" + Utf8ToWideStr(std::to_string(i));
    else if (!ReadShortString(S, p.Name))
      return false;
    if (i == 0) {
      if (!ReadU32(S, offset)) return false;
    } else {
      int32_t delta = 0;
      if (!ReadCompact(S, delta)) return false;
      offset += static_cast<uint32_t>(delta);
    }
    p.IsValid = true;
    p.Code = true;
    p.Address = FBaseOfCode + offset;
    publics.push_back(std::move(p));
  }
  if (!ReadU32(S, count) || !plausible(count)) return false;
  std::vector<TMfLine> lines;
  lines.reserve(count);
  if (count > 0) {
    uint32_t line = 0, lineOffset = 0;
    if (!ReadU32(S, line) || !ReadU32(S, lineOffset)) return false;
    TMfLine l{static_cast<int32_t>(line), FBaseOfCode + lineOffset};
    lines.push_back(l);
    for (uint32_t i = 1; i < count; ++i) {
      int32_t dl = 0, da = 0;
      if (!ReadCompact(S, dl) || !ReadCompact(S, da)) return false;
      // Added as unsigned numbers because a damaged delta could overflow, which is undefined for
      // signed integers.
      l.Line = static_cast<int32_t>(static_cast<uint32_t>(l.Line) + static_cast<uint32_t>(dl));
      lineOffset += static_cast<uint32_t>(da);
      l.Address = FBaseOfCode + lineOffset;
      lines.push_back(l);
    }
  }
  FSItems = std::move(segments);
  FPItems = std::move(publics);
  FLItems = std::move(lines);
  // The entry point is taken only if exactly 4 bytes remain; otherwise the sections are still
  // accepted and FEntryPoint keeps its value.
  if (S.Size() - S.Position() == 4) {
    uint32_t entry = 0;
    ReadU32(S, entry);
    FEntryPoint = FBaseOfCode + entry;
  }
  return true;
}

// Checks the header, looks for fuller information when the block is minimal, and otherwise
// deciphers and unpacks the block itself. The identity in FMinDebugInfo steers this: once it is
// set, a further import into the same object accepts only a version 3 block with that identity and
// does not consult the settings again.
bool TMapFile::ImportPackedDebugInfo(std::string_view Data) {
  if (Data.size() <= kPackedSignatureLength + 8) return false;
  if (Data.compare(0, kPackedSignatureLength, std::string_view(kPackedSignature, kPackedSignatureLength)) != 0) return false;
  const uint32_t version = GetU32(Data, 18);
  if (version != 2 && version != 3) return false;
  const size_t payloadAt = version == 3 ? 34 : 22;
  // Must precede the identity and flag reads below, which reach up to offset 34 without bounds
  // checks of their own.
  if (Data.size() < payloadAt) return false;
  if (!FMinDebugInfo.empty() && (version != 3 || IdentityText(Data) != FMinDebugInfo)) return false;

  const bool minimal = version == 3 && (GetU32(Data, 30) & 1) != 0;
  if (minimal) {
    AStr settings;
    {
      std::lock_guard<std::mutex> guard(SettingsHookLock());
      // The hook runs while the lock is held, so it must not call SetSettingsResourceHook; the
      // mutex is not recursive and the thread would wait for itself.
      if (SettingsHook()) settings = SettingsHook()(FHInstance, FModuleFileName);
    }
    static constexpr char kProperty[] = "\x0C" "MinDebugInfo" "\x0C\x1F\x00\x00\x00";
    const std::string_view property(kProperty, sizeof(kProperty) - 1);
    const size_t at = settings.find(property);
    if (FMinDebugInfo.empty() && at != AStr::npos && at + property.size() + 31 <= settings.size()) {
      // Stored before the file search, so that an import started by that search is compared with
      // this identity. If no matching file turns up, the minimal block is used after all.
      FMinDebugInfo = settings.substr(at + property.size(), 31);
      if (!FMapFileName.empty() && FindDebugInfoFile(*this, true)) return true;
    }
  } else {
    FMinDebugInfo.clear();
  }

  const uint32_t length = GetU32(Data, 14);
  // Subtracting from the size, which the check above keeps from going below zero, avoids the
  // overflow that payloadAt + length could have.
  if (length == 0 || length > Data.size() - payloadAt) return false;
  AStr payload(Data.substr(payloadAt, length));
  OldBlowfishDecrypt(payload, BuildDebugInfoKey(static_cast<int32_t>(length)));
  payload = UnpackString(payload);
  if (payload.empty() || payload.size() > INT32_MAX) return false;
  TMiniStream s;
  s.Write(payload.data(), static_cast<int32_t>(payload.size()));
  // Writing left the position at the end, so it has to go back before the sections can be read.
  s.SetPosition(0);
  return ReadSections(s, minimal);
}

// ---------------------------------------------------------------- construction

namespace {

// The code and data ranges of a loaded PE image (PE32 or PE32+), read without faulting.
bool PeModuleRanges(uintptr_t Module, uintptr_t& CodeBase, uintptr_t& CodeTop, uintptr_t& DataBase, uintptr_t& DataTop) {
  const uintptr_t nt = PeNtHeaders(Module);
  if (nt == 0) return false;
  uint16_t sections = 0, optSize = 0, magic = 0;
  if (!SafeReadValue(nt + 6, sections) || !SafeReadValue(nt + 20, optSize) || !SafeReadValue(nt + 24, magic)) return false;
  const uintptr_t opt = nt + 24;
  const uintptr_t table = opt + optSize;
  uint32_t sizeOfCode = 0, sizeInit = 0, sizeUninit = 0, baseOfCode = 0;
  if (!SafeReadValue(opt + 4, sizeOfCode) || !SafeReadValue(opt + 8, sizeInit) || !SafeReadValue(opt + 12, sizeUninit) ||
      !SafeReadValue(opt + 20, baseOfCode))
    return false;
  auto section = [&](uint32_t I, uint32_t& Va, uint32_t& Vs, uint32_t& Flags) {
    // Section headers are 40 bytes each and follow the optional header, whose size comes from the
    // file header because it differs between PE32 and PE32+.
    const uintptr_t s = table + 40u * I;
    return SafeReadValue(s + 8, Vs) && SafeReadValue(s + 12, Va) && SafeReadValue(s + 36, Flags);
  };
  uint32_t va = 0, vs = 0, flags = 0;
  // If the first section is code, it gives the range, extended to the end of the second section if
  // that is code too. Otherwise the sizes in the optional header are used.
  if (sections >= 1 && section(0, va, vs, flags) && (flags & 0x20)) {
    CodeBase = Module + va;
    CodeTop = CodeBase + vs;
    uint32_t va2 = 0, vs2 = 0, flags2 = 0;
    if (sections >= 2 && section(1, va2, vs2, flags2) && (flags2 & 0x20)) CodeTop = Module + va2 + vs2;
  } else {
    CodeBase = Module + baseOfCode;
    CodeTop = CodeBase + sizeOfCode;
  }
  // Only PE32 has the base of data in its optional header. For PE32+ the first section flagged as
  // holding data supplies it, or the top of the code if there is none.
  if (magic == 0x10B) {
    uint32_t baseOfData = 0;
    if (!SafeReadValue(opt + 24, baseOfData)) return false;
    DataBase = Module + baseOfData;
  } else {
    DataBase = CodeTop;
    for (uint32_t i = 0; i < sections; ++i)
      if (section(i, va, vs, flags) && (flags & 0xC0)) {
        DataBase = Module + va;
        break;
      }
  }
  DataTop = DataBase + sizeInit + sizeUninit;
  return true;
}

// The executable load segment of the ELF module whose lowest page is Module.
bool ElfModuleRanges(uintptr_t Module, uintptr_t& CodeBase, uintptr_t& CodeTop, uintptr_t& DataBase, uintptr_t& DataTop) {
  // The callback has no captures, so that it converts to the plain function pointer
  // dl_iterate_phdr takes; this structure carries the wanted module in and the ranges out.
  struct Search {
    uintptr_t Module;
    uintptr_t CodeBase = 0, CodeTop = 0, DataBase = 0, DataTop = 0;
    bool Found = false;
  } search{Module};
  dl_iterate_phdr(
      [](dl_phdr_info* Info, size_t, void* Data) {
        auto* s = static_cast<Search*>(Data);
        uintptr_t low = UINTPTR_MAX;
        for (int i = 0; i < Info->dlpi_phnum; ++i)
          if (Info->dlpi_phdr[i].p_type == PT_LOAD) low = std::min<uintptr_t>(low, Info->dlpi_addr + Info->dlpi_phdr[i].p_vaddr);
        // Both addresses are rounded down to a 4096-byte page, since the lowest segment need not
        // start on a page boundary. Returning 0 goes on to the next object, returning 1 ends the
        // walk.
        if (low == UINTPTR_MAX || (low & ~uintptr_t{4095}) != (s->Module & ~uintptr_t{4095})) return 0;
        for (int i = 0; i < Info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = Info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          const uintptr_t base = Info->dlpi_addr + ph.p_vaddr;
          // The first executable and the first writable segment count; a segment that is both is
          // taken as code. A module without a writable segment keeps a data range of 0 to 0 and is
          // still found.
          if ((ph.p_flags & PF_X) && s->CodeBase == 0) {
            s->CodeBase = base;
            s->CodeTop = base + ph.p_memsz;
          } else if ((ph.p_flags & PF_W) && s->DataBase == 0) {
            s->DataBase = base;
            s->DataTop = base + ph.p_memsz;
          }
        }
        s->Found = s->CodeBase != 0;
        return 1;
      },
      &search);
  if (!search.Found) return false;
  CodeBase = search.CodeBase;
  CodeTop = search.CodeTop;
  DataBase = search.DataBase;
  DataTop = search.DataTop;
  return true;
}

}  // namespace

// Loads the tables from a packed block if one is given, otherwise from what can be found for the
// module, and finally puts them in the order the searches need. The caller learns of failure
// through IsValid.
TMapFile::TMapFile(bool Valid, std::string_view StreamBuf, const WStr& ModuleFileName, uintptr_t HInstance, bool CodeOnly,
                   bool OnlyAcceptQelFile) {
  // Set before loading because the look-ups return nothing while it is false; it is replaced by
  // the real outcome once loading has finished.
  FValid = Valid;
  if (!Valid) return;
  if (!StreamBuf.empty()) {
    // The names let the import look for a matching file beside the module.
    FMapFileName = ModuleFileName;
    FModuleFileName = ModuleFileName;
    FHInstance = HInstance;
    FValid = ImportPackedDebugInfo(StreamBuf);
  } else {
    FCodeOnly = CodeOnly;
    FMapFileName = ModuleFileName;
    FHInstance = HInstance;
    uintptr_t codeBase = 0, codeTop = 0, dataBase = 0, dataTop = 0;
    // The ranges come before any reading, since the table functions add the base of code or data
    // to the addresses they are given.
    if (HInstance != 0 && PeModuleRanges(HInstance, codeBase, codeTop, dataBase, dataTop)) {
      SetCodeRange(codeBase, codeTop);
      SetDataRange(dataBase, dataTop);
      FModuleFileName = ModuleFileName;
      // The first source that succeeds ends the chain. OnlyAcceptQelFile leaves just the file
      // search in the middle.
      FValid = (!OnlyAcceptQelFile && ReadTdsDebugInfo(*this, true)) || FindDebugInfoFile(*this, OnlyAcceptQelFile) ||
               (!OnlyAcceptQelFile && ReadTdsDebugInfo(*this, false));
    } else {
      // The program's own modules are ELF objects: their load segments give the ranges.
      if (HInstance != 0 && ElfModuleRanges(HInstance, codeBase, codeTop, dataBase, dataTop)) {
        SetCodeRange(codeBase, codeTop);
        SetDataRange(dataBase, dataTop);
        FModuleFileName = ModuleFileName;
      }
      FValid = FindDebugInfoFile(*this, OnlyAcceptQelFile);
    }
  }
  if (!FValid) {
    FSItems.clear();
    FPItems.clear();
    FLItems.clear();
    return;
  }
  // Equal addresses keep their order from the source, which matters because the search finds the
  // last of them.
  std::stable_sort(FLItems.begin(), FLItems.end(), [](const TMfLine& A, const TMfLine& B) { return A.Address < B.Address; });
  // The searches need ordered tables, whatever order a damaged source gave.
  if (!std::is_sorted(FSItems.begin(), FSItems.end(), SegmentBefore)) SortSegments();
  if (!std::is_sorted(FPItems.begin(), FPItems.end(), [](const TMfPublic& A, const TMfPublic& B) { return A.Address < B.Address; }))
    SortPublics();
}

// ---------------------------------------------------------------- module cache

namespace {

// The shared pointer keeps a map alive for callers who still hold it after its entry has been
// replaced or the cache cleared.
struct TCacheEntry {
  uint32_t DosStamp = 0;
  uintptr_t Module = 0;
  std::shared_ptr<const TMapFile> Map;
};

struct TModuleCache {
  std::mutex Lock;
  std::vector<TCacheEntry> Entries;
};

TModuleCache& Cache() {
  static TModuleCache* cache = new TModuleCache();  // never destroyed: used up to the program's last moment
  return *cache;
}

// Yields a value that serves only for equality tests between cache entries; after the folding
// below it can no longer be read as a date.
bool FileDosStamp(const AStr& FileName, uint32_t& Stamp) {
  struct stat info {};
  if (stat(FileName.c_str(), &info) != 0) return false;
  uint16_t time = 0, date = 0;
  DosTime(info.st_mtim.tv_sec, time, date);
  Stamp = (static_cast<uint32_t>(date) << 16) | time;
  // DOS time has two-second steps; a rebuild within the same step still differs by its nanoseconds
  // and size, which are folded into the low bits that DOS time leaves unused.
  Stamp ^= static_cast<uint32_t>(info.st_mtim.tv_nsec) ^ static_cast<uint32_t>(info.st_size) << 1;
  return true;
}

// dl_iterate_phdr visits the main program first, so the walk stops at the first object that has a
// load segment.
uintptr_t ProgramModule() {
  uintptr_t found = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* Info, size_t, void* Data) {
        for (int i = 0; i < Info->dlpi_phnum; ++i)
          if (Info->dlpi_phdr[i].p_type == PT_LOAD) {
            *static_cast<uintptr_t*>(Data) = Info->dlpi_addr + Info->dlpi_phdr[i].p_vaddr;
            return 1;
          }
        return 0;
      },
      &found);
  return found;
}

std::shared_ptr<const TMapFile> EmptyMapFile() {
  return std::make_shared<const TMapFile>(false, std::string_view(), WStr(), 0, true, false);
}

}  // namespace

// Returns the map of the module holding the address, from the cache if the file name, stamp and
// load address all still match. Address 0 means the program itself. If the module cannot be
// determined or an exception occurs, the result is an invalid, empty map rather than a null
// pointer, so callers use it without a test.
std::shared_ptr<const TMapFile> GetModuleMapFile(uintptr_t Address) {
  try {
    if (Address == 0) Address = ProgramModule();
    TModule module = 0;
    AStr fileName;
    if (Address == 0 || !ModuleOfAddress(reinterpret_cast<const void*>(Address), module, fileName) || fileName.empty())
      return EmptyMapFile();
    const WStr wideName = Utf8ToWideStr(fileName);
    uint32_t stamp = 0;
    const bool stamped = FileDosStamp(fileName, stamp);

    TModuleCache& cache = Cache();
    // Held during loading too, so two threads asking for the same module do not both read its
    // debug information; requests for other modules wait meanwhile.
    std::lock_guard<std::mutex> guard(cache.Lock);
    for (size_t i = 0; i < cache.Entries.size(); ++i) {
      TCacheEntry& e = cache.Entries[i];
      if (!TextEqualsW(e.Map->MapFileName(), wideName)) continue;
      if (stamped && e.DosStamp == stamp && e.Module == module) return e.Map;
      // The file or its load address has changed, or the file could not be stamped. The last entry
      // fills the gap, as the order of the entries has no meaning.
      e = std::move(cache.Entries.back());
      cache.Entries.pop_back();
      break;
    }
    auto map = std::make_shared<const TMapFile>(true, std::string_view(), wideName, module, true, false);
    // A map without debug information, or of a file without a stamp, is not kept, so the next
    // request for that module loads it again.
    if (map->IsValid() && stamped) cache.Entries.push_back(TCacheEntry{stamp, module, map});
    return map;
  } catch (...) {
    return EmptyMapFile();
  }
}

void ClearModuleMapCache() {
  TModuleCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.Lock);
  cache.Entries.clear();
}

int32_t ModuleMapCacheCount() {
  TModuleCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.Lock);
  return static_cast<int32_t>(cache.Entries.size());
}

bool GetAddressDebugInfoEx(uintptr_t Address, WStr& ModuleName, WStr& UnitName, uintptr_t CallerAddress, int32_t& Line,
                           uintptr_t& PublicAddress, WStr& PublicName) {
  // An address of 0 stands for the caller's own place. If that is 0 as well, the function returns
  // before it sets any output; in the other case the outputs are set even when the result is
  // false.
  if (Address == 0) Address = CallerAddress;
  if (Address == 0) return false;
  const std::shared_ptr<const TMapFile> map = GetModuleMapFile(Address);
  ModuleName = map->ModuleFileName();
  UnitName = map->FindSegment(true, Address).Unit_;
  const TMfPublic pub = map->FindPublic(Address);
  PublicAddress = pub.Address;
  PublicName = pub.Name;
  // The -1 for lines that exist but are not stored becomes 0, so callers see a real line or 0.
  Line = std::max(0, map->FindLine(Address));
  return map->IsValid();
}

bool GetAddressDebugInfo(uintptr_t Address, WStr& ModuleName, WStr& UnitName, int32_t& Line, uintptr_t& PublicAddress,
                         WStr& PublicName) {
  // A return address points behind the call and may already belong to the next line; one less lies
  // inside the call instruction. It must be taken in this function, since a helper would see its
  // own caller instead.
  const uintptr_t caller = reinterpret_cast<uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0))) - 1;
  return GetAddressDebugInfoEx(Address, ModuleName, UnitName, caller, Line, PublicAddress, PublicName);
}

WStr ProcNameAtAddress(uintptr_t Address) {
  if (Address == 0) return {};
  const std::shared_ptr<const TMapFile> map = GetModuleMapFile(Address);
  return ProcNameInMap(*map, Address, map->ModuleFileName());
}

// The three outputs also serve as a cache the caller keeps between calls: an address within Lowest
// to End is answered without a search. A line of 0 is never reused, so the variables may start as
// zeros.
void LineNumberAtAddress(uintptr_t Address, int32_t& Line, uintptr_t& Lowest, uintptr_t& End) {
  if (Address == 0 || (Line != 0 && Lowest <= Address && Address < End)) return;
  const std::shared_ptr<const TMapFile> map = GetModuleMapFile(Address);
  uintptr_t next = Address + 1;
  Line = std::max(0, map->FindLine(Address, next));
  Lowest = Address;
  End = next;
}

}  // namespace qel
