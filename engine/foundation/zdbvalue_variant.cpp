/*
 * Builds the text and byte variants by copying the caller's data into the one field that matches
 * the tag, leaving the other payload fields at their defaults.
 */
#include "engine/foundation/zdbvalue_variant.h"

namespace zdb {

// The bits are kept, so 2^64 - 1 is held as -1 and GetUInt64 casts it back.
TZDBVariant TZDBVariant::FromUInt64(uint64_t Value) { return Whole(vtUInt64, static_cast<int64_t>(Value)); }

TZDBVariant TZDBVariant::FromWideString(StringView Value) {
  TZDBVariant v(vtWideString);
  v.FText.assign(Value);
  return v;
}

TZDBVariant TZDBVariant::FromUnicodeString(StringView Value) {
  TZDBVariant v(vtUnicodeString);
  v.FText.assign(Value);
  return v;
}

TZDBVariant TZDBVariant::FromAnsiString(std::string_view Value) {
  TZDBVariant v(vtAnsiString);
  v.FAnsiText.assign(Value);
  return v;
}

TZDBVariant TZDBVariant::FromBytes(std::span<const uint8_t> Value) {
  TZDBVariant v(vtByteArray);
  v.FBytes.assign(Value.begin(), Value.end());
  return v;
}

}  // namespace zdb
