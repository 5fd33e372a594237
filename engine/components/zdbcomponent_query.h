#pragma once
// The query component's handling of SQL text: what it sends to the engine, the parameters it finds in
// the text, the kind of statement the text holds and how long an execution took.
//
// Named parameters (":name" or ":"quoted name"") become positional "?" before the engine sees the text;
// string literals, quoted identifiers and comments are copied as they stand, and a colon without a
// name stays a colon.

#include <cstdint>

#include "engine/components/zdbdata_params.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbstring_scan.h"

namespace zdb {

// The text of SQL with every named parameter replaced by "?". With Params, each reference (in text
// order, a name used twice counted twice) adds an input parameter of that name to Params.
String ScanQueryText(StringView SQL, TParams* Params);

// Each parameter of Params that Source has by name (ignoring case) takes over Source's item: kind,
// type, size and value.
void AssignParamValues(TParams& Params, const TParams& Source);

// The kind of statement SQL holds. Scripts and CALL statements give the engine's codes beyond the
// enumeration (StatementCodeScript, StatementCodeCall), passed on as they are.
TZDBSQLStatementType QueryStatementType(StringView SQL);

// An engine's elapsed time (milliseconds, unsigned) in seconds.
inline double ElapsedSeconds(uint32_t Milliseconds) { return static_cast<double>(Milliseconds) / 1000.0; }

}  // namespace zdb
