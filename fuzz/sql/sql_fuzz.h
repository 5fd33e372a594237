#pragma once
// What the SQL fuzz targets share: the options picked by a selector, the text of the input bytes, and
// what must hold of every tree the parser hands back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/sql/zdbsql_parser.h"

namespace sqlfuzz {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

// Bit N of the selector adds Options[N].
template <size_t N>
zdb::TZDBParseOptions OptionsFromSelector(uint32_t Selector, const zdb::TZDBParseOption (&Options)[N]) {
  zdb::TZDBParseOptions options;
  for (size_t bit = 0; bit < N && bit < 32; ++bit)
    if (Selector & (1u << bit)) options = options + Options[bit];
  return options;
}

// One character per byte (Latin-1), so that the dictionary's keywords stay whole.
inline zdb::String Latin1Text(const uint8_t* Data, size_t Size) {
  zdb::String text(Size, u'\0');
  for (size_t i = 0; i < Size; ++i) text[i] = static_cast<zdb::Char>(Data[i]);
  return text;
}

// Every node lies inside the text and every child points back at its parent.
inline void CheckTree(const zdb::TZDBExprToken* Node, int32_t Length) {
  if (Node == nullptr) return;
  Check(Node->Line >= 1 && Node->Col >= 1);
  Check(Node->ExprPos >= 1 && Node->ExprPos <= Length + 1);
  auto child = [&](const zdb::TZDBExprToken* c) {
    if (c == nullptr) return;
    Check(c->UpperToken == Node);
    CheckTree(c, Length);
  };
  child(Node->GetLeftToken());
  child(Node->GetRightToken());
  Check(Node->GetNumArguments() <= Node->GetArgumentTokensCapacity());
  for (int32_t i = 0; i < Node->GetNumArguments(); ++i) child(Node->GetArgument(i));
}

// The statement, block, control statement, statement list or routine entry that the selector names.
inline zdb::TZDBTokenPtr ParseEntry(zdb::TZDBExprParser& parser, uint8_t entry, zdb::TZDBParseOptions options) {
  using namespace zdb;
  switch (entry % 9) {
    case 4: return parser.ParseFunctionRoutine(options);
    case 5: return parser.ParseProcedureRoutine(options);
    case 6: return parser.ParseScriptRoutine(options);
    case 7: return parser.ParseJobRoutine(options);
    case 8: return parser.ParseTriggerRoutine(options);
    case 1: return parser.ParseNamedBlock(options);
    case 2: {
      // One procedural statement, as a block's statement loop reads it.
      const String label = parser.ParseLabel();
      TZDBTokenPtr statement = parser.IsKeyword(u"BEGIN") ? parser.ParseBlock(options + poRequireNamedBlock, label)
                                                           : parser.ParseControl(options, label);
      parser.CheckTreeHeight(statement.get());
      return statement;
    }
    case 3: {
      TZDBTokenPtr list = parser.ParseBlock(options - poRequireNamedBlock, String());
      parser.CheckTreeHeight(list.get());
      return list;
    }
    default: return parser.ParseStatement(options);
  }
}

}  // namespace sqlfuzz
