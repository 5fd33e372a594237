#pragma once
// Parameter values and parameter lists: what statements, procedures, scripts, external module calls
// and migrators exchange, on the client, on the server and in between.
//
// A parameter is a contained value that also has a name and a direction, always enforces its declared
// length, names itself in its value errors and can write itself together with its type, so that the
// receiver rebuilds it. Two stream forms exist (little-endian, memory-stream primitives):
//
// Full form of one parameter (Save / Load with type information; a request carries it for every
// parameter, inside the list form of zdbvalue_list.h: a 4-byte count, then one full form each):
//
//   field       bytes         content
//   ----------  ------------  ------------------------------------------------------------------------
//   ParamType   4             direction (fixed values): 0 unknown, 1 IN, 2 OUT, 3 INOUT, 4 RETURNS
//   Name        4 + n units   counted string: UTF-16LE code units in a Unicode stream, bytes of the
//                             system's ANSI code page in an ANSI stream
//   DataType    4             data-type code (zdbtypes.h)
//   SubType     4
//   Length      4             declared length
//   Scale       4
//   Collation   4
//   value       1 + content   the value's stream form (zdbvalue_stream.cpp)
//
// Worked example: an IN Integer parameter "A" holding 5, in a Unicode stream:
//   01 00 00 00 | 01 00 00 00 41 00 | 06 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 |
//   00 00 00 00 | 00 | 05 00 00 00
//
// Output form of a list (the reply): for each parameter in list order whose direction is OUT, INOUT or
// RETURNS, its value form alone; no count, nothing for input parameters. The receiver is the list that
// sent the full form, so both lists have the same parameters with the same directions in one order.
//
// Loading with type information applies direction and name, then data type, sub-type, length, scale
// and collation, and only then the value: the declared length and its truncation rule are in force
// while the content is read.
//
// Threads: a parameter list belongs to one statement, procedure, script or call and one thread at a
// time; no locks.

#include <cstdint>
#include <memory>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/foundation/zdbvalue_list.h"

namespace zdb {

// Parameter directions; the values are fixed (stream forms and module interfaces carry them).
inline constexpr int32_t ParamTypeUnknown = 0;
inline constexpr int32_t ParamTypeInput = 1;
inline constexpr int32_t ParamTypeOutput = 2;
inline constexpr int32_t ParamTypeInputOutput = 3;
inline constexpr int32_t ParamTypeResult = 4;

class TZDBParamValue : public TZDBContainedValue {
 public:
  explicit TZDBParamValue(int32_t CharacterSetToUse) : TZDBContainedValue(CharacterSetToUse, true) {}

  int32_t GetParamType() const { return FParamType; }
  void SetParamType(int32_t Value) { FParamType = Value; }
  const String& GetName() const { return FName; }
  void SetName(StringView Value) { FName = Value; }
  // OUT, INOUT or RETURNS: the parameter comes back with the reply.
  bool IsOutput() const {
    return FParamType == ParamTypeOutput || FParamType == ParamTypeInputOutput || FParamType == ParamTypeResult;
  }

  // 0..2: code 1011, "An error occurred with the parameter <Name> (<detail>)"; with WithValue the
  // detail names Text, the value that was offered.
  [[noreturn]] void RaiseTruncationError(StringView Text, bool WithValue) const override;
  [[noreturn]] void RaiseRangeError(StringView Text, bool WithValue) const override;
  [[noreturn]] void RaiseConversionError(StringView Text, bool WithValue) const override;

  // 44, 45: the full form.
  void Save(TZDBMemoryStream& Stream) const override { Save(Stream, true); }
  void Load(TZDBMemoryStream& Stream) override { Load(Stream, true); }
  // 48: a parameter always enforces its declared length.
  bool GetUseDefinedLength() const override { return true; }
  // 49, 50: the full form, or without type information only the value's form (into the parameter's
  // existing type).
  virtual void Save(TZDBMemoryStream& Stream, bool SaveTypeInfo) const;
  virtual void Load(TZDBMemoryStream& Stream, bool LoadTypeInfo);

 private:
  int32_t FParamType = ParamTypeUnknown;
  String FName;
};

// The parameters of one statement, procedure, script or call; owns its parameters.
class TZDBParamValues : public TZDBValues {
 public:
  explicit TZDBParamValues(int32_t CharacterSetToUse) : TZDBValues(CharacterSetToUse, true) {}

  // 0: a new parameter with the list's character set.
  std::unique_ptr<TZDBValue> CreateValue(int32_t Index) override;

  // The parameter at Index; null when the value there is not a parameter.
  TZDBParamValue* GetParam(int32_t Index) const { return dynamic_cast<TZDBParamValue*>(GetItem(Index)); }
  // The first parameter in list order whose name equals ParamName ignoring case and trailing blanks;
  // RaiseNotFoundError when there is none.
  TZDBParamValue& FindByName(StringView ParamName) const;
  // A new parameter appended to the list, for the caller to give name, direction and type.
  TZDBParamValue& CreateNew();
  // An owning list frees all its parameters (last first) and becomes empty; a list of references
  // keeps them.
  void RemoveAll();

  // 13: code 401, "The parameter <ParamName> does not exist".
  [[noreturn]] virtual void RaiseNotFoundError(StringView ParamName) const;
  // 14, 15: the output form.
  virtual void SaveOutputParams(TZDBMemoryStream& Stream) const;
  virtual void LoadOutputParams(TZDBMemoryStream& Stream);

 protected:
  TZDBParamValues(int32_t CharacterSetToUse, bool OwnsValues) : TZDBValues(CharacterSetToUse, OwnsValues) {}
  // Direction, name length and the five type fields (4 bytes each) and the NULL flag.
  int32_t GetMinimumValueStreamSize() const override { return 7 * 4 + 1; }
};

// Parameters owned by another list, pointed at from this one.
class TZDBReferencedParamValues : public TZDBParamValues {
 public:
  explicit TZDBReferencedParamValues(int32_t CharacterSetToUse) : TZDBParamValues(CharacterSetToUse, false) {}

  bool GetDefaultOwnsValues() const override { return false; }
};

}  // namespace zdb
