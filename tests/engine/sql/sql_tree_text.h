#pragma once
// A compact one-line text of a token tree for the grammar cases:
//   constants       int:1  bigint:-2147483648  float:1.0  char(5):'it''s'  byte(1):X'ABC'  bool:TRUE  NULL
//                   date:'2024-01-31'  interval(DAY TO SECOND):'1 2:03:04'
//   names           a  t.a  "my col"  *  ?  and, with suffixes, (col a [index] COLLATE:x ASC)
//   operators       (+ a b)  (= a 1)  (AND x y)  (NOT x)  (NEG x)  (SUBINTERVAL:DAY TO SECOND a b)
//   predicates      (BETWEEN a 1 2)  (NOTLIKE a 'x%' '\')  (IN a 1 2)  (ISNULL a NULL)
//   others          (ROW a b)  (UDF:f a b)  (ABS x)  (type VarChar int:20 _)  cursor:c  statement:s
//                   collation:x, a constant with arguments as (char(2):'hh' _ _), and
//                   (ttKIND:toOP name args...) for anything else
// An empty argument slot prints as _.

#include <string>

#include "engine/foundation/zdbtypes.h"
#include "engine/sql/zdbsql_token.h"

namespace zdbtest {

inline std::string SqlOperatorWord(zdb::TZDBTokenOperator op) {
  using namespace zdb;
  switch (op) {
    case toADD: return "+";
    case toSUB: return "-";
    case toMUL: return "*";
    case toDIV: return "/";
    case toEQ: return "=";
    case toNE: return "<>";
    case toLT: return "<";
    case toLE: return "<=";
    case toGT: return ">";
    case toGE: return ">=";
    case toNEGATE: return "NEG";
    default: return std::string(TokenOperatorName(op)).substr(2);
  }
}

inline bool IsPlainName(const std::string& name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

inline std::string NameText(const zdb::String& name) {
  const std::string utf8 = zdb::ToUtf8(name);
  if (utf8 == "*" || IsPlainName(utf8)) return utf8;
  std::string quoted = "\"";
  for (char c : utf8) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

inline std::string QuotedText(const zdb::String& text) {
  std::string quoted = "'";
  for (char c : zdb::ToUtf8(text)) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

inline std::string ConstantText(const zdb::TZDBExprToken& node) {
  using namespace zdb;
  const std::string text = ToUtf8(node.TokenConstant);
  const std::string length = "(" + std::to_string(node.GetLength()) + ")";
  switch (node.GetDataType()) {
    case DataTypeNone: return text;
    case DataTypeCharacter: return "char" + length + ":" + QuotedText(node.TokenConstant);
    case DataTypeByte: return "byte" + length + ":X'" + text + "'";
    case DataTypeBoolean: return "bool:" + text;
    case DataTypeInteger: return "int:" + text;
    case DataTypeBigInt: return "bigint:" + text;
    case DataTypeFloat: return "float:" + text;
    case DataTypeDate: return "date:" + QuotedText(node.TokenConstant);
    case DataTypeTime: return "time:" + QuotedText(node.TokenConstant);
    case DataTypeTimestamp: return "timestamp:" + QuotedText(node.TokenConstant);
    case DataTypeYearMonthInterval:
    case DataTypeDayTimeInterval:
      return "interval(" + ToUtf8(IntervalQualifier(node.GetDataType(), node.GetSubType())) +
             "):" + QuotedText(node.TokenConstant);
    default: return "type" + std::to_string(node.GetDataType()) + ":" + text;
  }
}

inline std::string TreeText(const zdb::TZDBExprToken* node);

inline std::string ArgumentsText(const zdb::TZDBExprToken& node) {
  std::string text;
  for (int32_t i = 0; i < node.GetNumArguments(); ++i) text += " " + TreeText(node.GetArgument(i));
  return text;
}

inline std::string TreeText(const zdb::TZDBExprToken* node) {
  using namespace zdb;
  if (node == nullptr) return "_";
  switch (node->TokenType) {
    case ttCONST:
      if (node->GetNumArguments() > 0) return "(" + ConstantText(*node) + ArgumentsText(*node) + ")";
      return ConstantText(*node);
    case ttCURSORREF:
      return "cursor:" + NameText(node->Name);
    case ttSTATEMENTREF:
      return "statement:" + NameText(node->Name);
    case ttCOLLATIONREF:
      return "collation:" + NameText(node->Name);
    case ttDATATYPE:
      return "(type " + ToUtf8(DataTypeName(node->GetDataType(), node->GetSubType())) + ArgumentsText(*node) + ")";
    case ttDYNPARAMREF:
      return "?";
    case ttCOLUMNREF: {
      std::string name = NameText(node->Name);
      if (!node->SourceName.empty()) name = NameText(node->SourceName) + "." + name;
      bool plain = true;
      for (int32_t i = 0; i < node->GetNumArguments(); ++i) plain = plain && node->GetArgument(i) == nullptr;
      if (plain) return name;
      std::string text = "(col " + name;
      if (const TZDBExprToken* index = node->GetNumArguments() > 0 ? node->GetArgument(0) : nullptr)
        text += " [" + TreeText(index->GetNumArguments() > 0 ? index->GetArgument(0) : nullptr) + "]";
      if (const TZDBExprToken* collate = node->GetNumArguments() > 1 ? node->GetArgument(1) : nullptr)
        text += " COLLATE:" +
                NameText(collate->GetNumArguments() > 0 && collate->GetArgument(0) ? collate->GetArgument(0)->Name
                                                                                     : String());
      if (const TZDBExprToken* direction = node->GetNumArguments() > 2 ? node->GetArgument(2) : nullptr)
        text += " " + SqlOperatorWord(direction->TokenOperator);
      return text + ")";
    }
    case ttBINARY:
    case ttUNARY: {
      std::string op = SqlOperatorWord(node->TokenOperator);
      if (node->TokenOperator == toSUBINTERVAL)
        op += ":" + ToUtf8(IntervalQualifier(node->GetDataType(), node->GetSubType()));
      std::string text = "(" + op + " " + TreeText(node->GetLeftToken());
      if (node->TokenType == ttBINARY) text += " " + TreeText(node->GetRightToken());
      return text + ")";
    }
    case ttEXTBINARY:
      return "(" + SqlOperatorWord(node->TokenOperator) + ArgumentsText(*node) + ")";
    case ttROWVALUE:
      return "(ROW" + ArgumentsText(*node) + ")";
    case ttFUNCREF:
      if (node->TokenOperator == toUDF) return "(UDF:" + NameText(node->Name) + ArgumentsText(*node) + ")";
      return "(" + SqlOperatorWord(node->TokenOperator) + ArgumentsText(*node) + ")";
    default: {
      std::string text = "(" + std::string(TokenTypeName(node->TokenType)) + ":" +
                         TokenOperatorName(node->TokenOperator);
      if (!node->Name.empty()) text += " " + NameText(node->Name);
      if (node->GetLeftToken() != nullptr) text += " L=" + TreeText(node->GetLeftToken());
      if (node->GetRightToken() != nullptr) text += " R=" + TreeText(node->GetRightToken());
      return text + ArgumentsText(*node) + ")";
    }
  }
}

}  // namespace zdbtest
