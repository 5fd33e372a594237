/*
 * Keeps an ordered list of strings and converts it to and from comma text, line text, UTF-8
 * vectors and a memory stream. FCount has to equal the size of FStrings, since some loops run on
 * the one and some on the other; the changes made here move both together. Add, Delete, Clear and
 * Assign report through Changed, while Load fills the storage directly. Searching goes through
 * StringsEqual, so the comparison rule lives in one place.
 */
#include "engine/foundation/zdbstring_list.h"

#include <algorithm>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbstring.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

// Rounds the capacity up to whole blocks: with a block of 8, a need of 9 gives (9 + 7) / 8 * 8 =
// 16. The lower limit of 1 keeps the division valid when the block size is zero or negative.
void TZDBStringsList::Grow(int32_t needed) {
  if (needed <= FCapacity) return;
  const int32_t block = std::max(1, GetBlockSize());
  FCapacity = (needed + block - 1) / block * block;
  FStrings.reserve(static_cast<size_t>(FCapacity));
}

void TZDBStringsList::Add(const String& Value) {
  Grow(FCount + 1);
  FStrings.push_back(Value);
  ++FCount;
  Changed();
}

// Index is not checked; it must lie between 0 and FCount - 1, as the result of a successful
// IndexOf does.
void TZDBStringsList::Delete(int32_t Index) {
  FStrings.erase(FStrings.begin() + Index);
  --FCount;
  Changed();
}

// Removes the first match only; later duplicates stay.
bool TZDBStringsList::Remove(const String& Value) {
  const int32_t index = IndexOf(Value);
  if (index < 0) return false;
  Delete(index);
  return true;
}

int32_t TZDBStringsList::IndexOf(const String& Value) const {
  for (int32_t i = 0; i < FCount; ++i) {
    if (StringsEqual(FStrings[static_cast<size_t>(i)], Value)) return i;
  }
  return -1;
}

void TZDBStringsList::Clear() {
  ClearItems();
  Changed();
}

bool TZDBStringsList::StringsEqual(StringView S1, StringView S2) const { return TextEqualsIgnoreCase(S1, S2); }

// An item without quotes or list separators comes back unchanged, an empty one included. An
// embedded quote forces quoting because it has to be doubled.
String TZDBStringsList::QuoteItem(StringView Value) const {
  const bool needsQuotes = std::any_of(Value.begin(), Value.end(), [](Char c) {
    return c == u'"' || ListSeparatorChars->CharInSet(c);
  });
  if (!needsQuotes) return String(Value);
  return QuoteWithChar(Value, u'"');
}

String TZDBStringsList::ExtractName(StringView Value) const {
  const size_t at = Value.find(u'=');
  return at == StringView::npos ? String() : String(Value.substr(0, at));
}

// Splits at the first '=', as ExtractName does, so "a=b=c" has the name "a" and the value "b=c".
// Without '=' both are empty.
String TZDBStringsList::ExtractValue(StringView Value) const {
  const size_t at = Value.find(u'=');
  return at == StringView::npos ? String() : String(Value.substr(at + 1));
}

String TZDBStringsList::GetCommaText() const {
  String result;
  for (int32_t i = 0; i < FCount; ++i) {
    if (i > 0) result.push_back(u',');
    // Every item is quoted, even when it needs none, so commas inside items and empty items
    // survive SetCommaText.
    result.append(QuoteWithChar(FStrings[static_cast<size_t>(i)], u'"'));
  }
  return result;
}

// For the text "a""b","c" the first item is cut out as a""b and collapsed to a"b, and the second
// is c. Blanks are not trimmed. A comma at the very end adds no further empty item, and a quoted
// item without a closing quote runs to the end of the text.
void TZDBStringsList::SetCommaText(StringView Value) {
  ClearItems();
  size_t pos = 0;
  const size_t length = Value.size();
  while (pos < length) {
    StringView item;
    if (Value[pos] == u'"') {
      // Runs to the next quote that is not part of a doubled pair; the pairs are collapsed below.
      const size_t start = ++pos;
      while (pos < length) {
        if (Value[pos] == u'"') {
          if (pos + 1 < length && Value[pos + 1] == u'"') {
            pos += 2;
            continue;
          }
          break;
        }
        ++pos;
      }
      item = Value.substr(start, pos - start);
      if (pos < length) ++pos;                                   // the closing quote
      if (pos < length && Value[pos] == u',') ++pos;             // and the separator after it
    } else {
      const size_t start = pos;
      while (pos < length && Value[pos] != u',') ++pos;
      item = Value.substr(start, pos - start);
      if (pos < length) ++pos;
    }
    Add(UndoubleChar(u'"', item));
  }
}

String TZDBStringsList::GetText() const {
  String result;
  for (int32_t i = 0; i < FCount; ++i) {
    if (i > 0) result.append(u"\r\n");
    result.append(FStrings[static_cast<size_t>(i)]);
  }
  return result;
}

// Changed runs for the clearing, for each added item and once more at the end, so a handler can
// see the list partly filled.
void TZDBStringsList::Assign(const TZDBStringsList& Source) {
  if (&Source == this) {
    // Clearing first would lose every item.
    Changed();
    return;
  }
  Clear();
  Grow(Source.FCapacity);
  for (const String& item : Source.FStrings) Add(item);
  Changed();
}

void TZDBStringsList::Assign(const std::vector<std::string>& Source) {
  Clear();
  Grow(static_cast<int32_t>(Source.capacity()));
  for (const std::string& item : Source) Add(FromUtf8(item));
  Changed();
}

// Replaces whatever Dest held; the items keep their order.
void TZDBStringsList::AssignTo(std::vector<std::string>& Dest) const {
  Dest.clear();
  Dest.reserve(static_cast<size_t>(FCapacity));
  for (const String& item : FStrings) Dest.push_back(ToUtf8(item));
}

void TZDBStringsList::AssignTo(std::vector<String>& Dest) const {
  Dest.clear();
  Dest.reserve(static_cast<size_t>(FCapacity));
  for (const String& item : FStrings) Dest.push_back(item);
}

// The layout is the count followed by the items in order, and Load must read it back the same way.
void TZDBStringsList::Save(TZDBMemoryStream& Stream) const {
  Stream.WriteInteger(FCount);
  for (const String& item : FStrings) Stream.WriteString(item);
}

void TZDBStringsList::Load(TZDBMemoryStream& Stream) {
  ClearItems();
  // A negative count skips the loop and leaves the list empty.
  const int32_t count = Stream.ReadInteger();
  for (int32_t i = 0; i < count; ++i) {
    // Each item needs at least its 4-byte length: a count beyond that is damage, not data.
    if (Stream.GetAvailable() < 4) break;
    // Grows with the items really read instead of reserving for count up front, so a damaged count
    // cannot ask for a huge block of memory.
    Grow(FCount + 1);
    String item;
    Stream.ReadString(item);
    FStrings.push_back(std::move(item));
    ++FCount;
  }
}

}  // namespace zdb
