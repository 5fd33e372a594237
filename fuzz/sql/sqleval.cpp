// Parses arbitrary text as an expression over table t, validates it against the validator tests'
// catalog and evaluates it against a fixed row, with standard NULL behaviour or not (first byte).
// Beyond not crashing: a compile failure is error 700 and an evaluation failure an engine error; a tree
// evaluated again, and again after Reset, gives the same result (the clock, GUID and random sources are
// fixed, so every function is repeatable); a row value is NULL only when every part is. Float overflow
// and invalid operations are the host's floating-point error (EZDBRuntimeError).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/sql/zdbsql_eval.h"
#include "sql_fuzz.h"
// The catalog and the evaluator fixture of the tests, compiled into this target.
#include "tests/engine/sql/eval_fixture.h"
#include "tests/engine/sql/testcatalog.h"

namespace {

using namespace zdb;
using sqlfuzz::Check;

void FillRow(zdbtest::TTestRow& Row) {
  Row.Set(u"Qty", u"7");
  Row.Set(u"Price", u"12.5");
  Row.Set(u"Name", u"abc");
  Row.Set(u"Code", u"ab");
  Row.Set(u"Flag", u"TRUE");
  Row.Set(u"Small", u"-3");
  Row.Set(u"Big", u"9000000000");
  Row.Set(u"Ratio", u"0.25");
  Row.Set(u"Born", u"2016-01-31");
  Row.Set(u"At", u"10:30:00");
  Row.Set(u"Stamp", u"2016-01-31 23:59:59");
  // Notes, Data, Months, Span, Id and Bytes stay NULL.
}

// The result as text, or "error <code>".
std::string Outcome(zdbtest::TEvalFixture& Fixture) {
  try {
    return zdbtest::ValueText(Fixture.Evaluate());
  } catch (const EZDBException& e) {
    return "error " + std::to_string(e.GetErrorCode());
  } catch (const EZDBRuntimeError& e) {
    // The host's floating-point errors of Float arithmetic and functions.
    return std::string("error ") + e.what();
  }
}

void CheckRowValues(const TZDBExprToken* Node) {
  if (Node == nullptr) return;
  if (Node->TokenType == ttROWVALUE && Node->Value) {
    bool allNull = true;
    for (int32_t i = 0; i < Node->GetNumArguments(); ++i) {
      const TZDBExprToken* part = Node->GetArgument(i);
      if (part != nullptr && part->Value && !part->Value->GetNull()) allNull = false;
    }
    Check(Node->Value->GetNull() == allNull);
  }
  CheckRowValues(Node->GetLeftToken());
  CheckRowValues(Node->GetRightToken());
  for (int32_t i = 0; i < Node->GetNumArguments(); ++i) CheckRowValues(Node->GetArgument(i));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zdbtest::TEvalFixture f((data[0] & 1) != 0);
  f.Evaluator.Sources.Clock = [](bool) { return int64_t{736000} * 86400000 + 3600000; };
  f.Evaluator.Sources.Guid = [] { return String(u"{01234567-89AB-CDEF-0123-456789ABCDEF}"); };
  f.Evaluator.Sources.Random = [] { return uint64_t{0x9E3779B97F4A7C15}; };
  FillRow(f.Row);
  TZDBExprToken* root = nullptr;
  try {
    root = &f.Compile(sqlfuzz::Latin1Text(data + 1, size - 1));
  } catch (const EZDBException& e) {
    Check(e.GetErrorCode() == ZDB_ERROR_COMPILE);
    return 0;
  }
  const std::string first = Outcome(f);
  if (first.rfind("error ", 0) != 0) CheckRowValues(root);
  Check(Outcome(f) == first);
  f.Evaluator.Reset(root);
  Check(root->Value == nullptr);
  Check(Outcome(f) == first);
  return 0;
}
