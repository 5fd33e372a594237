#include "engine/components/zdbcomponent_query.h"

namespace zdb {

String ScanQueryText(StringView SQL, TParams* Params) {
  int32_t position = 1;
  if (Params == nullptr) return ScanSQLText(SQL, position, TZDBSQLParamCallback(), false, u';', false, false);
  TZDBSQLParamCallback addParam = [Params](const String& ParamName, int32_t /*ParamType*/) {
    Params->CreateParam(ftUnknown, ParamName, ptInput);
  };
  return ScanSQLText(SQL, position, addParam, false, u';', false, false);
}

void AssignParamValues(TParams& Params, const TParams& Source) {
  for (int32_t i = 0; i < Params.GetCount(); ++i) {
    TParam& param = Params[i];
    if (const TParam* from = Source.FindParam(param.GetName())) param.Assign(*from);
  }
}

TZDBSQLStatementType QueryStatementType(StringView SQL) {
  return static_cast<TZDBSQLStatementType>(ClassifyStatement(SQL));
}

}  // namespace zdb
