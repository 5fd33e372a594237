#pragma once
// What the builder's source files share: slot access that tolerates short or absent nodes, and a
// scope that restores one of the builder's flags.

#include <cstdint>

#include "engine/sql/zdbsql_token.h"

namespace zdb::builder {

inline const TZDBExprToken* Arg(const TZDBExprToken* node, int32_t index) {
  return node != nullptr && index >= 0 && index < node->GetNumArguments() ? node->GetArgument(index) : nullptr;
}

inline int32_t Count(const TZDBExprToken* clause) { return clause == nullptr ? 0 : clause->GetNumArguments(); }

// Restores a flag or level of the builder when a scope ends.
template <typename T>
class TValueScope {
 public:
  TValueScope(T& value, T newValue) : FValue(value), FSaved(value) { value = newValue; }
  ~TValueScope() { FValue = FSaved; }
  TValueScope(const TValueScope&) = delete;
  TValueScope& operator=(const TValueScope&) = delete;

 private:
  T& FValue;
  T FSaved;
};

}  // namespace zdb::builder
