#pragma once
// Helpers of the value tests: contained values made from a short type spelling, and the outcome of an
// accessor as text ("C", "R" and "T" for the three value errors).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbvalue_contained.h"

namespace zdb::valuetest {

inline String U(const std::string& s) { return FromUtf8(s); }
inline std::string A(const String& s) { return ToUtf8(s); }

// "VarChar(10)", "Char(5)", "GUID", "VarByte(8)", "Byte(4)", "BLOB", "CLOB", "Boolean", "SmallInt",
// "Integer", "BigInt", "Float", "Decimal(2)", "Date", "Time", "Timestamp", "YM<qualifier>" (YM6),
// "DT<qualifier>" (DT248), "None".
inline void TypeValue(TZDBValue& v, const std::string& typeText) {
  auto arg = [&](int32_t fallback) {
    const size_t open = typeText.find('(');
    return open == std::string::npos ? fallback : std::stoi(typeText.substr(open + 1));
  };
  const std::string name = typeText.substr(0, typeText.find('('));
  if (name == "None") return;
  if (name == "VarChar" || name == "Char" || name == "GUID") {
    v.SetDataType(DataTypeCharacter);
    v.SetSubType(name == "VarChar" ? SubTypeVarying : name == "Char" ? SubTypeFixed : SubTypeGuid);
    if (name != "GUID") v.SetLength(arg(0));
  } else if (name == "VarByte" || name == "Byte") {
    v.SetDataType(DataTypeByte);
    v.SetSubType(name == "VarByte" ? SubTypeVarying : SubTypeFixed);
    v.SetLength(arg(0));
  } else if (name == "BLOB" || name == "CLOB") {
    v.SetDataType(DataTypeLargeObject);
    v.SetSubType(name == "BLOB" ? 0 : SubTypeClob);
  } else if (name.rfind("YM", 0) == 0) {
    v.SetDataType(DataTypeYearMonthInterval);
    v.SetSubType(std::stoi(name.substr(2)));
  } else if (name.rfind("DT", 0) == 0) {
    v.SetDataType(DataTypeDayTimeInterval);
    v.SetSubType(std::stoi(name.substr(2)));
  } else {
    static const std::pair<const char*, int32_t> kTypes[] = {
        {"Boolean", DataTypeBoolean}, {"SmallInt", DataTypeSmallInt}, {"Integer", DataTypeInteger},
        {"BigInt", DataTypeBigInt},   {"Float", DataTypeFloat},       {"Decimal", DataTypeDecimal},
        {"Date", DataTypeDate},       {"Time", DataTypeTime},         {"Timestamp", DataTypeTimestamp}};
    for (const auto& [typeName, code] : kTypes) {
      if (name == typeName) v.SetDataType(code);
    }
    ASSERT_NE(v.GetDataType(), DataTypeNone) << typeText;
    if (name == "Decimal") v.SetScale(arg(4));
  }
}

// A value that enforces its declared length, as parameter values do.
class TDefinedLengthValue : public TZDBContainedValue {
 public:
  explicit TDefinedLengthValue(int32_t characterSet) : TZDBContainedValue(characterSet, true) {}
  bool GetUseDefinedLength() const override { return true; }
};

inline std::unique_ptr<TZDBContainedValue> MakeValue(const std::string& typeText, int32_t charset = CharacterSetUnicode) {
  auto v = std::make_unique<TZDBContainedValue>(charset);
  TypeValue(*v, typeText);
  return v;
}

// Stores Text by the value's own text parser; "#n" stores the raw number n instead.
inline void Store(TZDBValue& v, const std::string& text) {
  if (!text.empty() && text[0] == '#') {
    const int64_t n = std::stoll(text.substr(1));
    v.SetNull(false);
    if (v.GetDataType() == DataTypeDayTimeInterval || v.GetDataType() == DataTypeBigInt ||
        v.GetDataType() == DataTypeTimestamp) {
      v.SetRawLargeInt(n);
    } else {
      v.SetRawInteger(static_cast<int32_t>(n));
    }
    return;
  }
  v.SetAsString(U(text));
}

// "C", "R" or "T" for a value error of that kind; "!<message>" for any other engine error.
inline std::string ErrorKind(const EZDBException& e) {
  const std::string m = e.what();
  if (e.GetErrorCode() == ZDB_ERROR_VALUE) {
    if (m.find("A conversion error occurred") != std::string::npos) return "C";
    if (m.find("out of the range of permissible values") != std::string::npos) return "R";
    if (m.find("would result in truncation") != std::string::npos) return "T";
  }
  return "!" + m;
}

inline std::string Outcome(const std::function<std::string()>& f) {
  try {
    return f();
  } catch (const EZDBException& e) {
    return ErrorKind(e);
  }
}

}  // namespace zdb::valuetest
