#pragma once
// Slot access the validator's units share: a missing token or slot reads as nil and as no arguments.

#include <cstdint>

#include "engine/sql/zdbsql_token.h"

namespace zdb::validating {

inline TZDBExprToken* Arg(const TZDBExprToken* Token, int32_t Index) {
  return Token != nullptr && Index >= 0 && Index < Token->GetNumArguments() ? Token->GetArgument(Index) : nullptr;
}

inline int32_t Count(const TZDBExprToken* Token) { return Token != nullptr ? Token->GetNumArguments() : 0; }

}  // namespace zdb::validating
