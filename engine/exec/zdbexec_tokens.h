#pragma once

// The argument numbers of query and statement tokens that the execution managers read, and the small
// helpers they share to read them. Internal to engine/exec.

#include <cstdint>

#include "engine/sql/zdbsql_token.h"

namespace zdb::exec_tokens {

// Arguments of a query token.
inline constexpr int32_t ParamsClause = 0;
inline constexpr int32_t SetOperationClause = 1;
inline constexpr int32_t SelectClause = 2;
inline constexpr int32_t IntoClause = 5;
inline constexpr int32_t FromClause = 6;
inline constexpr int32_t WhereClause = 7;
inline constexpr int32_t GroupByClause = 8;
inline constexpr int32_t HavingClause = 9;
inline constexpr int32_t MergedQueryClause = 10;
inline constexpr int32_t OrderByClause = 11;
inline constexpr int32_t FirstOption = 12;

// Arguments of a table reference.
inline constexpr int32_t ConditionList = 1;
inline constexpr int32_t JoinList = 2;

// Arguments of an INSERT, UPDATE or DELETE statement (its parameters and WHERE stand where a query's do).
inline constexpr int32_t TargetColumns = 2;
inline constexpr int32_t ValueList = 3;
inline constexpr int32_t SourceQuery = 4;
inline constexpr int32_t TargetTableClause = 6;

// The argument, or nil when the token is missing or has no such argument.
inline TZDBExprToken* Argument(const TZDBExprToken* Token, int32_t Index) {
  return Token != nullptr && Index >= 0 && Index < Token->GetNumArguments() ? Token->GetArgument(Index) : nullptr;
}

inline TZDBExprToken* Argument(const TZDBExprToken& Token, int32_t Index) { return Argument(&Token, Index); }

inline int32_t Count(const TZDBExprToken* Token) { return Token != nullptr ? Token->GetNumArguments() : 0; }

// Whether the token is a statement parameter, or a reference to a parameter or a column, that has its
// value: evaluating such a token only gives it a value when it has none, so a prepared statement that
// evaluates its parameters and references at every execution need not evaluate these.
inline bool IsBoundReference(const TZDBExprToken& Token) {
  switch (Token.TokenType) {
    case ttDYNPARAM:
    case ttDYNPARAMREF:
    case ttCOLUMNREF:
      return Token.Value != nullptr;
    default:
      return false;
  }
}

// Runs Work; an error it raises is not lost when the clean-up after it raises too.
template <class TWork, class TCleanUp>
void WithCleanUp(TWork&& Work, TCleanUp&& CleanUp) {
  try {
    Work();
  } catch (...) {
    try {
      CleanUp();
    } catch (...) {
    }
    throw;
  }
  CleanUp();
}

}  // namespace zdb::exec_tokens
