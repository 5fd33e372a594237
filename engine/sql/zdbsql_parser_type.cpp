// Data types and the format clauses of conversions.
//
// A data-type node keeps the first word as written in TokenConstant, the type and sub-type in its
// attributes, and its written parts as arguments: the length of a character or byte type (a CHAR or
// BYTE without one gets the constant 1), precision and scale of DECIMAL and FLOAT, and the collation
// of a character type. Lengths, precisions and scales are primaries.

#include "engine/sql/zdbsql_parser.h"

namespace zdb {

// COLLATE has been consumed by the caller. The name is stored without being looked up.
TZDBTokenPtr TZDBExprParser::ParseCollationName() {
  if (!IsNameToken()) RaiseExpected(u"collation name");
  TZDBTokenPtr collation = NewToken(ttCOLLATIONREF, toNONE);
  collation->Name = GetTokenValue();
  NextToken();
  return collation;
}

// Consumes the type words, sets type and sub-type on Node, then appends the written parts. It
// returns false only for an Optional type whose first word is unknown; Node is then unchanged and
// no token is consumed.
bool TZDBExprParser::ParseDataType(TZDBExprToken& Node, TZDBParseOptions Flags, bool LengthRequired, bool Optional) {
  const TZDBParseOptions partFlags = Flags - poAllowAllColumns;
  // Gives null without COLLATE, which the callers still add, so the collation slot exists either
  // way.
  auto collation = [this]() -> TZDBExprToken* {
    return AcceptKeyword(u"COLLATE") ? ParseCollationName().release() : nullptr;
  };
  // Tells which parts may follow the words. Length and FixedLength differ when no parenthesis
  // follows: the first leaves the length empty or insists on it, the second takes 1. Precision and
  // Float differ there too: two empty slots against no arguments.
  enum class TParts { None, Length, FixedLength, Precision, Float, Collated, Interval };
  struct TTypeWord {
    StringView Word;
    StringView Second;  // a required second word, or empty
    int32_t DataType;
    int32_t SubType;
    TParts Parts;
  };
  // Two-word forms come before their one-word prefixes.
  static constexpr TTypeWord kWords[] = {
      {u"BOOLEAN", u"", DataTypeBoolean, 0, TParts::None},
      {u"BOOL", u"", DataTypeBoolean, 0, TParts::None},
      {u"SMALLINT", u"", DataTypeSmallInt, 0, TParts::None},
      {u"INTEGER", u"", DataTypeInteger, 0, TParts::None},
      {u"INT", u"", DataTypeInteger, 0, TParts::None},
      {u"BIGINT", u"", DataTypeBigInt, 0, TParts::None},
      {u"DECIMAL", u"", DataTypeDecimal, 0, TParts::Precision},
      {u"NUMERIC", u"", DataTypeDecimal, 0, TParts::Precision},
      {u"FLOAT", u"", DataTypeFloat, 0, TParts::Float},
      {u"DOUBLE", u"PRECISION", DataTypeFloat, 0, TParts::None},
      {u"VARCHAR", u"", DataTypeCharacter, SubTypeVarying, TParts::Length},
      {u"CLOB", u"", DataTypeLargeObject, SubTypeClob, TParts::Collated},
      {u"GUID", u"", DataTypeCharacter, SubTypeGuid, TParts::Collated},
      {u"VARBYTE", u"", DataTypeByte, SubTypeVarying, TParts::Length},
      {u"BLOB", u"", DataTypeLargeObject, SubTypeVarying, TParts::None},
      {u"BINARY", u"LARGE", DataTypeLargeObject, SubTypeVarying, TParts::None},
      {u"DATE", u"", DataTypeDate, 0, TParts::None},
      {u"TIME", u"", DataTypeTime, 0, TParts::None},
      {u"TIMESTAMP", u"", DataTypeTimestamp, 0, TParts::None},
      {u"INTERVAL", u"", 0, 0, TParts::Interval},
  };
  // These words are kept out of the table because an optional second word changes their type or
  // sub-type.
  const bool character = IsKeyword(u"CHARACTER") || IsKeyword(u"CHAR");
  const bool byte = IsKeyword(u"BYTE");
  const TTypeWord* found = nullptr;
  if (!character && !byte) {
    for (const TTypeWord& w : kWords) {
      if (IsKeyword(w.Word)) {
        found = &w;
        break;
      }
    }
    if (found == nullptr) {
      if (Optional) return false;
      RaiseExpected(u"data type");
    }
  }
  // The text must be taken before NextToken moves on. CHARACTER VARYING keeps CHARACTER here, and
  // the sub-type tells the forms apart.
  Node.TokenConstant = String(GetTokenText());
  NextToken();

  int32_t dataType = 0;
  int32_t subType = 0;
  TParts parts = TParts::None;
  if (character) {
    // CHARACTER, CHARACTER VARYING, CHARACTER LARGE OBJECT (and the CHAR forms)
    dataType = DataTypeCharacter;
    subType = SubTypeFixed;
    parts = TParts::FixedLength;
    if (AcceptKeyword(u"VARYING")) {
      subType = SubTypeVarying;
      parts = TParts::Length;
    } else if (AcceptKeyword(u"LARGE")) {
      SkipKeyword(u"OBJECT");
      dataType = DataTypeLargeObject;
      subType = SubTypeClob;
      parts = TParts::Collated;
    }
  } else if (byte) {
    dataType = DataTypeByte;
    subType = SubTypeFixed;
    parts = TParts::FixedLength;
    if (AcceptKeyword(u"VARYING")) {
      subType = SubTypeVarying;
      parts = TParts::Length;
    }
  } else {
    dataType = found->DataType;
    subType = found->SubType;
    parts = found->Parts;
    // The second word is no longer optional once the first has matched: DOUBLE needs PRECISION,
    // and BINARY needs LARGE and then OBJECT.
    if (!found->Second.empty()) SkipKeyword(found->Second);
    if (found->Second == u"LARGE") SkipKeyword(u"OBJECT");
  }

  // The table holds zeros for INTERVAL. The qualifier supplies the real type and sub-type, so it
  // has to be read before the node's attributes are set.
  if (parts == TParts::Interval) {
    if (!ParseIntervalQualifier(dataType, subType)) RaiseExpected(u"YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND");
  }
  // The data type goes first, because SetSubType works from the type the node has at that moment.
  Node.SetDataType(dataType);
  Node.SetSubType(subType);

  switch (parts) {
    case TParts::Length:
    case TParts::FixedLength: {
      TZDBTokenPtr length;
      // An opening parenthesis is read in any case. Without one, VARCHAR fails if LengthRequired
      // is set and otherwise gets an empty length, while CHAR and BYTE go on to the constant 1.
      if (FToken == u'(' || (LengthRequired && parts == TParts::Length)) {
        SkipChar(u'(');
        length = ParsePrimary(partFlags);
        SkipChar(u')');
        Node.Parentheses = true;
      } else if (parts == TParts::FixedLength) {
        length = NewConstant(DataTypeInteger, u"1");
      }
      Node.AddArgument(length.release());
      // Byte types have no collation, so they end with one argument and character types with two.
      if (dataType == DataTypeCharacter) Node.AddArgument(collation());
      break;
    }
    case TParts::Collated:
      // CLOB and GUID take no length, but the empty slot keeps the collation at argument 1, where
      // the other character types have it.
      Node.AddArgument(nullptr);
      Node.AddArgument(collation());
      break;
    case TParts::Precision:
    case TParts::Float:
      if (AcceptChar(u'(')) {
        Node.Parentheses = true;
        Node.AddArgument(ParsePrimary(partFlags).release());
        // The number of arguments varies: DECIMAL(10,2) has two, DECIMAL(10) one, plain DECIMAL
        // two empty ones and plain FLOAT none. A reader has to check the count before it asks for
        // the scale.
        if (AcceptChar(u',')) Node.AddArgument(ParsePrimary(partFlags).release());
        SkipChar(u')');
      } else if (parts == TParts::Precision) {
        Node.AddArgument(nullptr);
        Node.AddArgument(nullptr);
      }
      break;
    default:
      break;
  }
  return true;
}

// Appends four arguments to Node: date format, time format, decimal character and Boolean
// literals. The clauses are optional but must be written in this order, and a missing one leaves
// null in its place.
void TZDBExprParser::ParseFormatClauses(TZDBExprToken& Node) {
  const TZDBParseOptions noOptions;
  // DATE FORMAT x
  TZDBTokenPtr dateFormat;
  if (AcceptKeyword(u"DATE")) {
    SkipKeyword(u"FORMAT");
    dateFormat = ParsePrimary(noOptions);
  }
  Node.AddArgument(dateFormat.release());
  // TIME FORMAT x [AM LITERAL a PM LITERAL p]
  TZDBTokenPtr timeFormat;
  if (AcceptKeyword(u"TIME")) {
    SkipKeyword(u"FORMAT");
    timeFormat = ParsePrimary(noOptions);
    if (AcceptKeyword(u"AM")) {
      SkipKeyword(u"LITERAL");
      // The AM and PM literals become arguments of the time format's own node, not of Node, so the
      // count of four holds. AM cannot be written without PM.
      timeFormat->AddArgument(ParsePrimary(noOptions).release());
      SkipKeyword(u"PM");
      SkipKeyword(u"LITERAL");
      timeFormat->AddArgument(ParsePrimary(noOptions).release());
    } else {
      // Without the literals the format node still gets two slots, both empty, so a reader finds
      // the same shape.
      timeFormat->SetNumArguments(2);
    }
  }
  Node.AddArgument(timeFormat.release());
  // DECIMAL CHAR x
  TZDBTokenPtr decimalChar;
  if (AcceptKeyword(u"DECIMAL")) {
    SkipKeyword(u"CHAR");
    decimalChar = ParsePrimary(noOptions);
  }
  Node.AddArgument(decimalChar.release());
  // BOOLEAN TRUE LITERAL t FALSE LITERAL f
  TZDBTokenPtr booleans;
  if (IsKeyword(u"BOOLEAN")) {
    // Once BOOLEAN is written both literals are required, so the clause has TRUE's text at 0 and
    // FALSE's at 1.
    booleans = NewToken(ttCLAUSE, toNONE);
    NextToken();
    SkipKeyword(u"TRUE");
    SkipKeyword(u"LITERAL");
    booleans->AddArgument(ParsePrimary(noOptions).release());
    SkipKeyword(u"FALSE");
    SkipKeyword(u"LITERAL");
    booleans->AddArgument(ParsePrimary(noOptions).release());
  }
  Node.AddArgument(booleans.release());
}

}  // namespace zdb
