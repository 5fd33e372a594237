#pragma once
// The engine's light string list: items with comma text, name=value access, a stream form and copies
// to and from the host's string lists (std::vector of UTF-8 text, or of UTF-16 text).
//
// Items compare by StringsEqual: case-insensitive under the engine's Latin-1 rule and blind to
// trailing blanks. Every change calls Changed, except the clearing done by writing CommaText and by
// Load. Indexes are not checked: Delete and the indexed reads need 0 <= Index < Count.
// Not synchronised: one thread at a time.
//
// Stream form (Save/Load; integers little-endian): Count as a 4-byte signed integer, then each item as
// the stream's string form (a 4-byte count of UTF-16 code units, then the units). Example: the items
// "ab" and "" are 02 00 00 00 | 02 00 00 00 61 00 62 00 | 00 00 00 00.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/zdbbase.h"

namespace zdb {

class TZDBMemoryStream;

using TZDBStringsArray = std::vector<String>;

class TZDBStringsList {
 public:
  TZDBStringsList() = default;
  virtual ~TZDBStringsList() = default;

  int32_t GetCount() const { return FCount; }
  const String& GetStrings(int32_t Index) const { return FStrings[static_cast<size_t>(Index)]; }
  const TZDBStringsArray& GetStrings() const { return FStrings; }
  int32_t GetCapacity() const { return FCapacity; }

  void Add(const String& Value);
  void Delete(int32_t Index);
  bool Remove(const String& Value);
  int32_t IndexOf(const String& Value) const;
  void Clear();

  String GetName(int32_t Index) const { return ExtractName(GetStrings(Index)); }
  String GetValue(int32_t Index) const { return ExtractValue(GetStrings(Index)); }

  // Every item in double quotes (inner double quotes doubled), separated by ','.
  String GetCommaText() const;
  // Replaces the items with those of a comma text: quoted items may hold ',' and doubled quotes,
  // unquoted ones run to the next ','.
  void SetCommaText(StringView Value);
  // The items joined with CR LF (none after the last).
  String GetText() const;

  void Assign(const TZDBStringsList& Source);
  void Assign(const std::vector<std::string>& Source);
  void AssignTo(std::vector<std::string>& Dest) const;
  void AssignTo(std::vector<String>& Dest) const;

  // Stream form, see the top of this file (in an ANSI stream the units are code-page bytes). Load
  // replaces the items without calling Changed and never takes more items than the stream can still
  // hold, so a damaged count cannot make it allocate without bound.
  void Save(TZDBMemoryStream& Stream) const;
  void Load(TZDBMemoryStream& Stream);

  virtual int32_t GetBlockSize() const { return 16; }
  virtual bool StringsEqual(StringView S1, StringView S2) const;
  virtual String QuoteItem(StringView Value) const;
  virtual String ExtractName(StringView Value) const;
  virtual String ExtractValue(StringView Value) const;

 protected:
  virtual void Changed() {}

 private:
  void Grow(int32_t needed);
  void ClearItems() {
    FStrings.clear();
    FCount = 0;
  }

  TZDBStringsArray FStrings;
  int32_t FCapacity = 0;
  int32_t FCount = 0;
};

}  // namespace zdb
