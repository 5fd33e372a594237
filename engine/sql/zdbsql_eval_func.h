#pragma once
// The built-in function entries of the expression evaluator: numeric, text, date and time, CAST with
// formats, conditionals, the final steps of AVG, STDDEV and RUNSUM, the clock, GUID and random entries,
// and the context entries that forward to the evaluator's hooks.
//
// An entry takes the evaluator and the function token; it evaluates the arguments it needs through the
// evaluator, applies the evaluator's NULL mode and stores its result in the token's value through the
// typed writer of the value (which converts to the type the validator gave the token and raises the
// value error 1011 when the result does not fit).
//
// The entries are split by family over zdbsql_eval_func_*.cpp; BuiltInFunctionHandler gives the table.
//
// Threads: an entry runs on the thread that evaluates the tree; the sources below are called from it.

#include <cstdint>

#include "engine/foundation/zdbbase.h"
#include "engine/sql/zdbsql_token.h"

namespace zdb {

class TZDBExprEvaluator;

// Where the clock, GUID and random entries take what they cannot compute. The base class answers from
// the system: the machine's clock, a new random GUID and the process's pseudo-random generator. Tests
// derive and answer fixed values.
class TZDBEvalSources {
 public:
  virtual ~TZDBEvalSources() = default;
  // The current engine timestamp (milliseconds, day number x 86400000 + time), local or UTC.
  virtual int64_t CurrentTimestamp(bool UTC);
  // A new GUID as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
  virtual String NewGuid();
  // A number in [0, 1).
  virtual double RandomFloat();
  // A whole number in [0, Range); Range is above 0.
  virtual int32_t RandomInteger(int32_t Range);
};

// The shared system sources (stateless; safe from any thread).
TZDBEvalSources& SystemEvalSources();

using TZDBFunctionHandler = void (*)(TZDBExprEvaluator& Evaluator, TZDBExprToken& Token);

// The entry of a function operator (toABORTED .. toUPPER); nil for toCASEOPTION, toCASERESULT, toEXTRACT
// and toTRIM, which never reach the evaluator as function tokens, and for operators outside the range.
TZDBFunctionHandler BuiltInFunctionHandler(TZDBTokenOperator Op);

}  // namespace zdb
