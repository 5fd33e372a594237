#pragma once
// A compact one-line text of a token tree for the grammar cases:
//   constants       int:1  bigint:-2147483648  float:1.0  char(5):'it''s'  byte(1):X'ABC'  bool:TRUE  NULL
//                   date:'2024-01-31'  interval(DAY TO SECOND):'1 2:03:04'
//   names           a  t.a  "my col"  *  ?  and, with suffixes, (col a [index] COLLATE:x ASC)
//   operators       (+ a b)  (= a 1)  (AND x y)  (NOT x)  (NEG x)  (SUBINTERVAL:DAY TO SECOND a b)
//   predicates      (BETWEEN a 1 2)  (NOTLIKE a 'x%' '\')  (IN a 1 2)  (ISNULL a NULL)
//   others          (ROW a b)  (UDF:f a b)  (ABS x)  (type VarChar int:20 _)  cursor:c  statement:s
//                   collation:x, a constant with arguments as (char(2):'hh' _ _), and
//                   (ttKIND:toOP name id:N {source text} args...) for anything else, the id and the
//                   text only when set, its line breaks as \r and \n; (ttTABLE db:d schema:s name id:N args...) for a table name
//   queries         (query select:ALL (col a AS x) from:((table t AS u (INNERJOIN:v cond))) where:(...)
//                   group:((ref a _)) having:... then:(query set:UNION ...) order:((ref a _ DESC)) option:...)
//                   with (derived AS d (query ...)) for a derived table and db: and schema: qualifiers;
//                   a statement's query-shaped token shows columns:(...) values:(...) source:(query ...)
// An empty argument slot prints as _.

#include <algorithm>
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
  if (IsPlainName(utf8)) return utf8;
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
    case ttQUERY: {
      // Slots by name; the empty clause of slot 0 and empty slots are left out.
      static const char* const kSlots[] = {"", "set", "select", "values", "source", "into", "from",
                                           "where", "group", "having", "then", "order"};
      std::string text = "(query";
      for (int32_t i = 0; i < node->GetNumArguments(); ++i) {
        const TZDBExprToken* slot = node->GetArgument(i);
        if (slot == nullptr || i == 0) continue;
        if (i == 1) {
          if (slot->TokenOperator != toNONE) text += " set:" + SqlOperatorWord(slot->TokenOperator);
          continue;
        }
        if (i == 2 && slot->TokenOperator == toNONE) {
          // The column list of INSERT or UPDATE.
          text += " columns:(" + ArgumentsText(*slot).substr(std::min<size_t>(1, ArgumentsText(*slot).size())) + ")";
          continue;
        }
        if (i == 2) {
          text += " select:" + SqlOperatorWord(slot->TokenOperator) + ArgumentsText(*slot);
          continue;
        }
        const bool list = i == 3 || i == 5 || i == 6 || i == 7 || i == 8 || i == 11;
        text += " " + std::string(i < 12 ? kSlots[i] : "option") + ":" +
                (list ? "(" + ArgumentsText(*slot).substr(std::min<size_t>(1, ArgumentsText(*slot).size())) + ")"
                      : TreeText(slot));
      }
      return text + ")";
    }
    case ttSELECTCOLUMN: {
      std::string text = "(col " + TreeText(node->GetNumArguments() > 0 ? node->GetArgument(0) : nullptr);
      if (!node->CorrelationName.empty()) text += " AS " + NameText(node->CorrelationName);
      return text + ")";
    }
    case ttSELECTCOLUMNREF:
      return "(ref" + ArgumentsText(*node) + ")";
    case ttTABLEREF: {
      std::string text = node->TokenOperator == toDERIVED ? "(derived" : "(table ";
      if (node->TokenOperator != toDERIVED) {
        if (!node->DatabaseName.empty()) text += "db:" + NameText(node->DatabaseName) + " ";
        if (!node->SourceName.empty()) text += "schema:" + NameText(node->SourceName) + " ";
        text += NameText(node->Name);
      }
      if (!node->CorrelationName.empty()) text += " AS " + NameText(node->CorrelationName);
      if (node->GetNumArguments() > 0 && node->GetArgument(0) != nullptr) text += " " + TreeText(node->GetArgument(0));
      if (node->GetNumArguments() > 2 && node->GetArgument(2) != nullptr) text += ArgumentsText(*node->GetArgument(2));
      return text + ")";
    }
    case ttJOIN: {
      const TZDBExprToken* target = node->TargetToken;
      std::string name = target == nullptr ? "?" : NameText(target->CorrelationName.empty() ? target->Name
                                                                                            : target->CorrelationName);
      return "(" + SqlOperatorWord(node->TokenOperator) + ":" + name + ArgumentsText(*node) + ")";
    }
    case ttDATATYPE:
      return "(type " + ToUtf8(DataTypeName(node->GetDataType(), node->GetSubType())) + ArgumentsText(*node) + ")";
    case ttDYNPARAMREF:
      return "?";
    case ttCOLUMNREF: {
      // The wildcard bare, a column named "*" quoted.
      std::string name = IsWildcard(node) ? std::string("*") : NameText(node->Name);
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
    case ttTABLE: {
      std::string text = "(ttTABLE";
      if (!node->DatabaseName.empty()) text += " db:" + NameText(node->DatabaseName);
      if (!node->SourceName.empty()) text += " schema:" + NameText(node->SourceName);
      text += " " + NameText(node->Name);
      if (node->TokenID != 0) text += " id:" + std::to_string(node->TokenID);
      return text + ArgumentsText(*node) + ")";
    }
    default: {
      std::string text = "(" + std::string(TokenTypeName(node->TokenType)) + ":" +
                         TokenOperatorName(node->TokenOperator);
      if (!node->Name.empty()) text += " " + NameText(node->Name);
      if (node->TokenID != 0) text += " id:" + std::to_string(node->TokenID);
      if (!node->TokenConstant.empty()) {
        // Line breaks as the case files write them.
        text += " {";
        for (char c : zdb::ToUtf8(node->TokenConstant))
          text += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
        text += "}";
      }
      if (node->GetLeftToken() != nullptr) text += " L=" + TreeText(node->GetLeftToken());
      if (node->GetRightToken() != nullptr) text += " R=" + TreeText(node->GetRightToken());
      return text + ArgumentsText(*node) + ")";
    }
  }
}

}  // namespace zdbtest
