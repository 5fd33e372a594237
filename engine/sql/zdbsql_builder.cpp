/*
 * Turns a parsed statement or expression tree back into SQL text that the parser can read again,
 * optionally with parameter values filled in and notes on the execution plan. BuildStatement picks
 * a writer by token type, the statement writers hand their parts to BuildQuery, WriteWhere and
 * BuildExpr, and BuildExpr recurses through the tree while Append collects the text. The shape of
 * the tree is kept by comparing binding levels, so parentheses are added where the text would
 * otherwise regroup. Children are found by fixed argument slots, where a null slot means the part
 * is absent. The flags for line breaks, plan and indentation are builder state shared by the
 * writers, and are changed through scope objects so that a setting covers just one subtree.
 */
#include "engine/sql/zdbsql_builder.h"

#include <utility>
#include <vector>

#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/foundation/zdbvalue.h"
#include "engine/sql/zdbsql_builder_parts.h"
#include "engine/sql/zdbsql_parser.h"
#include "engine/sql/zdbsql_walk.h"

namespace zdb {

namespace {

using builder::Arg;
using builder::Count;
using TFlagScope = builder::TValueScope<bool>;

// A parameter standing in a password slot of CREATE or ALTER USER or STORE.
bool IsPasswordSlot(const TZDBExprToken& token) {
  // Decided by position alone: the token is looked up by address among its parent's arguments, so
  // it has to be the very node that hangs in the tree, not a copy.
  const TZDBExprToken* parent = token.UpperToken;
  if (parent == nullptr || parent->TokenType != ttDYNSTATEMENT ||
      (parent->TokenOperator != toCREATE && parent->TokenOperator != toALTER))
    return false;
  // Stays -1 when the parent does not list the token, which matches none of the slots tested
  // below.
  int32_t index = -1;
  for (int32_t i = 0; i < parent->GetNumArguments(); ++i) {
    if (parent->GetArgument(i) == &token) index = i;
  }
  if (parent->TokenID == okUser) return index == 1;
  if (parent->TokenID == okStore) return index == 7 || index == 11;
  return false;
}

StringView BinaryWord(TZDBTokenOperator op) {
  switch (op) {
    case toADD: return u"+";
    case toAND: return u"AND";
    case toDIV: return u"/";
    case toEQ: return u"=";
    case toGE: return u">=";
    case toGT: return u">";
    case toLE: return u"<=";
    case toLT: return u"<";
    case toMOD: return u"MOD";
    case toMUL: return u"*";
    case toNE: return u"<>";
    case toOR: return u"OR";
    // WriteBinary writes an interval difference in a branch of its own, before it asks for a word
    // here.
    case toSUB:
    case toSUBINTERVAL: return u"-";
    default: return u"";
  }
}

// The negation is part of the words, and its place differs: NOT comes before BETWEEN, IN and LIKE,
// while the CONTAINS forms take DOES NOT. WritePredicate therefore adds no NOT itself.
StringView PredicateWords(TZDBTokenOperator op) {
  switch (op) {
    case toBETWEEN: return u"BETWEEN";
    case toCONTAINS: return u"CONTAINS";
    case toCONTAINSANY: return u"CONTAINS ANY";
    case toIN: return u"IN";
    case toISNOTNULL: return u"IS NOT NULL";
    case toISNULL: return u"IS NULL";
    case toLIKE: return u"LIKE";
    case toNOTBETWEEN: return u"NOT BETWEEN";
    case toNOTCONTAINS: return u"DOES NOT CONTAIN";
    case toNOTCONTAINSANY: return u"DOES NOT CONTAIN ANY";
    case toNOTIN: return u"NOT IN";
    case toNOTLIKE: return u"NOT LIKE";
    default: return u"";
  }
}

// Cases are needed just for operators whose SQL word differs from the operator's own name. The
// three TRIM operators share one word, and WriteFunction adds BOTH, LEADING or TRAILING inside the
// parentheses.
String FunctionWord(const TZDBExprToken& token) {
  switch (token.TokenOperator) {
    case toCOLCOUNT: return u"COLUMNCOUNT";
    case toCOLNAME: return u"COLUMNNAME";
    case toCURCOMPUTER: return u"CURRENT_COMPUTER";
    case toCURDATABASE: return u"CURRENT_DATABASE";
    case toCURDATE: return u"CURRENT_DATE";
    case toCURGUID: return u"CURRENT_GUID";
    case toCURTIME: return u"CURRENT_TIME";
    case toCURTIMESTAMP: return u"CURRENT_TIMESTAMP";
    case toCURUSER: return u"CURRENT_USER";
    case toCURVERSION: return u"CURRENT_VERSION";
    case toICASE: return u"CASE";
    case toIIF: return u"IF";
    case toINTRANS: return u"INTRANSACTION";
    case toREPEATSTR: return u"REPEAT";
    case toTRIMBOTH:
    case toTRIMLEADING:
    case toTRIMTRAILING: return u"TRIM";
    case toUDF: return token.Name;
    default:
      // A range test, here and in WriteFunction, so the extract operators must stay contiguous in
      // the enum, with toEXTRACT first and toEXTRACTYEAR last.
      if (token.TokenOperator >= toEXTRACT && token.TokenOperator <= toEXTRACTYEAR) return u"EXTRACT";
      // Skips the first two characters of the operator's name, the place of its "to" prefix. An
      // operator added without a case above is written by the rest of its name, so that rest must
      // be the word the grammar knows.
      return FromUtf8(TokenOperatorName(token.TokenOperator) + 2);
  }
}

StringView ExtractPart(TZDBTokenOperator op) {
  switch (op) {
    case toEXTRACTDAY: return u"DAY";
    case toEXTRACTDAYOFWEEK: return u"DAYOFWEEK";
    case toEXTRACTDAYOFYEAR: return u"DAYOFYEAR";
    case toEXTRACTHOUR: return u"HOUR";
    case toEXTRACTMINUTE: return u"MINUTE";
    case toEXTRACTMONTH: return u"MONTH";
    case toEXTRACTMSECOND: return u"MSECOND";
    case toEXTRACTSECOND: return u"SECOND";
    case toEXTRACTWEEK: return u"WEEK";
    case toEXTRACTYEAR: return u"YEAR";
    default: return u"";
  }
}

// Type words as the data-type grammar reads them back.
String TypeWord(int32_t dataType, int32_t subType) {
  // An unlisted data type gives an empty word. Lengths, precision and collation are not part of
  // the word; WriteDataType adds them from the token's arguments.
  switch (dataType) {
    case DataTypeCharacter:
      return subType == SubTypeFixed ? u"CHAR" : subType == SubTypeGuid ? u"GUID" : u"VARCHAR";
    case DataTypeByte: return subType == SubTypeFixed ? u"BYTE" : u"VARBYTE";
    case DataTypeLargeObject: return subType == SubTypeClob ? u"CLOB" : u"BLOB";
    case DataTypeBoolean: return u"BOOLEAN";
    case DataTypeSmallInt: return u"SMALLINT";
    case DataTypeInteger: return u"INTEGER";
    case DataTypeBigInt: return u"BIGINT";
    case DataTypeFloat: return u"FLOAT";
    case DataTypeDecimal: return u"DECIMAL";
    case DataTypeDate: return u"DATE";
    case DataTypeTime: return u"TIME";
    case DataTypeTimestamp: return u"TIMESTAMP";
    case DataTypeYearMonthInterval:
    case DataTypeDayTimeInterval: return u"INTERVAL " + IntervalQualifier(dataType, subType);
    default: return String();
  }
}

// How tightly a written node binds, by the grammar's levels: OR, AND, NOT, comparisons and
// predicates, + and -, * / MOD, a sign, and everything that encloses itself.
int32_t Binding(const TZDBExprToken* node) {
  // A missing node counts as self-enclosing, so BuildOperand puts no empty parentheses around it.
  if (node == nullptr) return 8;
  switch (node->TokenType) {
    case ttBINARY:
      switch (node->TokenOperator) {
        case toOR: return 1;
        case toAND: return 2;
        case toADD:
        case toSUB: return 5;
        case toMUL:
        case toDIV:
        case toMOD: return 6;
        // WriteBinary puts parentheses around an interval difference itself, hence the highest
        // level although it is a subtraction.
        case toSUBINTERVAL: return 8;
        // The remaining binary operators are the comparisons, which share level 4 with the
        // predicates below.
        default: return 4;
      }
    case ttUNARY: return node->TokenOperator == toNOT ? 3 : 7;
    case ttEXTBINARY: return 4;
    // A constant that starts with a minus binds like a signed value. Under another sign, which
    // asks for level 8, the constant -5 has level 7 and comes out as - (-5). The test looks at the
    // text only, so a character constant starting with a minus may gain harmless parentheses too.
    case ttCONST: return !node->TokenConstant.empty() && node->TokenConstant[0] == u'-' ? 7 : 8;
    default: return 8;
  }
}

// Asked where conditions are strung together with AND. An OR that carries its own Parentheses flag
// is left out because BuildExpr already encloses it, and wrapping it again would double them.
bool IsUnparenthesizedOr(const TZDBExprToken* node) {
  return node != nullptr && node->TokenType == ttBINARY && node->TokenOperator == toOR && !node->Parentheses;
}

// X'..': the scanner makes doubled apostrophes and doubled double quotes single inside it, so
// whatever text the constant holds is written with both doubled.
String ByteLiteral(StringView text) {
  // For example, the text a'b becomes X'a''b'.
  return u"X'" + ReplaceText(ReplaceText(text, u"'", u"''", false), u"\"", u"\"\"", false) + u"'";
}

}  // namespace

// ---- Pieces ------------------------------------------------------------------------------------------------

String TZDBExprBuilder::Literal(int32_t DataType, int32_t SubType, StringView Text) {
  // The data type decides the form: text is quoted, temporal values get their keyword in front,
  // and intervals also need the qualifier behind, since the quoted text does not say which fields
  // it holds. Types without a case, such as the numbers, are written as their bare text.
  switch (DataType) {
    case DataTypeCharacter:
      return QuoteWithChar(Text, u'\'');
    case DataTypeLargeObject:
      return SubType == SubTypeClob ? QuoteWithChar(Text, u'\'') : ByteLiteral(Text);
    case DataTypeByte:
      return ByteLiteral(Text);
    case DataTypeDate:
      return u"DATE " + QuoteWithChar(Text, u'\'');
    case DataTypeTime:
      return u"TIME " + QuoteWithChar(Text, u'\'');
    case DataTypeTimestamp:
      return u"TIMESTAMP " + QuoteWithChar(Text, u'\'');
    case DataTypeYearMonthInterval:
    case DataTypeDayTimeInterval:
      return u"INTERVAL " + QuoteWithChar(Text, u'\'') + u" " + IntervalQualifier(DataType, SubType);
    default:
      return String(Text);
  }
}

void TZDBExprBuilder::NewLine() {
  // Without line breaks a single space still separates the two pieces, so callers need not add one
  // of their own.
  Append(IncludeLineBreaks ? StringView(u"\r\n") : StringView(u" "));
  // One step more than the level: level 0 indents by three spaces, level 1 by six, and -1 by none.
  // BuildExpr sets -1 for nested queries so that they run on in the line.
  for (int32_t i = 0; IndentationLevel >= 0 && i <= IndentationLevel; ++i) Append(u"   ");
}

void TZDBExprBuilder::WriteName(const String& Name) {
  // Embedded quotes are doubled, so that a stored definition naming such an object reads back. The
  // scanner makes doubled apostrophes single inside quoted names as well, so those are doubled too.
  Append(QuoteIdentifier(ReplaceText(Name, u"'", u"''", false)));
}

void TZDBExprBuilder::WriteBareName(const String& Name) {
  // Cursors, statements, variables and parameters are written bare; a name that would not read back
  // as one identifier is quoted.
  if (IsPlainIdentifier(Name))
    Append(Name);
  else
    WriteName(Name);
}

// Each part is quoted on its own and the dots stay outside the quotes, because a quoted dot would
// become part of a name. The wildcard must stay unquoted, or it would read back as a column named
// *.
void TZDBExprBuilder::WriteQualifiedName(const TZDBExprToken& Token) {
  if (!Token.DatabaseName.empty()) {
    WriteName(Token.DatabaseName);
    Append(u".");
  }
  if (!Token.SourceName.empty()) {
    WriteName(Token.SourceName);
    Append(u".");
  }
  if (IsWildcard(&Token))
    Append(u"*");
  else
    WriteName(Token.Name);
}

void TZDBExprBuilder::WriteConstant(const TZDBExprToken& Token) {
  Append(Literal(Token.GetDataType(), Token.GetSubType(), Token.TokenConstant));
}

void TZDBExprBuilder::WriteParameter(const TZDBExprToken& Token) {
  // The placeholder also stands in when values are wanted but none is bound to this parameter.
  if (!IncludeParameterValues || Token.Value == nullptr) {
    Append(u"?");
    return;
  }
  // Must come before the null test and the literal below: the mask then replaces a password
  // whatever it holds, and the text does not even show whether it was null.
  if (IsPasswordSlot(Token)) {
    Append(PasswordMask);
    return;
  }
  if (Token.Value->GetNull()) {
    Append(u"NULL");
    return;
  }
  // The parameter's own type wins over that of its value, and type and subtype are taken from the
  // same source. A parameter typed as a date whose value is text is thus written as DATE '...',
  // which reads back with the type the statement expects.
  const bool typed = Token.GetDataType() != DataTypeNone;
  Append(Literal(typed ? Token.GetDataType() : Token.Value->GetDataType(),
                 typed ? Token.GetSubType() : Token.Value->GetSubType(), Token.Value->GetAsString()));
}

void TZDBExprBuilder::WriteTableRef(const TZDBExprToken& Token) {
  // The query of a derived table is argument 0. It goes straight to BuildQuery, so the shorter
  // TABLE form that BuildExpr may choose is not used here.
  if (Token.TokenOperator == toDERIVED) {
    Append(u"(");
    BuildQuery(Arg(&Token, 0), true);
    Append(u")");
  } else {
    WriteQualifiedName(Token);
  }
  if (!Token.CorrelationName.empty()) {
    Append(u" AS ");
    WriteName(Token.CorrelationName);
  }
}

// Slot 0 is an index expression, slot 1 a collation and slot 2 a sort direction, written in that
// order. Both of the first two may come wrapped in a clause node, whose first argument is then the
// expression to write.
void TZDBExprBuilder::WriteColumnSuffixes(const TZDBExprToken& Token) {
  if (const TZDBExprToken* index = Arg(&Token, 0)) {
    Append(u" [");
    BuildExpr(index->TokenType == ttCLAUSE ? Arg(index, 0) : index);
    Append(u"]");
  }
  if (const TZDBExprToken* collation = Arg(&Token, 1)) {
    Append(u" COLLATE ");
    BuildExpr(collation->TokenType == ttCLAUSE ? Arg(collation, 0) : collation);
  }
  if (const TZDBExprToken* direction = Arg(&Token, 2)) {
    if (direction->TokenOperator == toASC) Append(u" ASC");
    if (direction->TokenOperator == toDESC) Append(u" DESC");
  }
}

void TZDBExprBuilder::WriteColumnRef(const TZDBExprToken& Token) {
  WriteQualifiedName(Token);
  WriteColumnSuffixes(Token);
}

// The meaning of argument 1 depends on the type: the scale for decimals and floats, the collation
// for character types. The branches below must therefore not be merged.
void TZDBExprBuilder::WriteDataType(const TZDBExprToken& Token) {
  const int32_t dataType = Token.GetDataType();
  Append(TypeWord(dataType, Token.GetSubType()));
  // A CLOB counts as character for its collation only; its length is not written.
  const bool character = dataType == DataTypeCharacter || (dataType == DataTypeLargeObject && Token.GetSubType() == SubTypeClob);
  if (dataType == DataTypeCharacter || dataType == DataTypeByte) {
    // A GUID may carry a length argument, but its type word stands alone, so the length is
    // dropped.
    if (const TZDBExprToken* length = Arg(&Token, 0); length != nullptr && Token.GetSubType() != SubTypeGuid) {
      Append(u"(");
      BuildExpr(length);
      Append(u")");
    }
  } else if (dataType == DataTypeDecimal || dataType == DataTypeFloat) {
    if (const TZDBExprToken* precision = Arg(&Token, 0)) {
      Append(u"(");
      BuildExpr(precision);
      // Nested inside the precision because a scale cannot be written without one: precision 10
      // and scale 2 give (10, 2).
      if (const TZDBExprToken* scale = Arg(&Token, 1)) {
        Append(u", ");
        BuildExpr(scale);
      }
      Append(u")");
    }
  }
  if (character) {
    if (const TZDBExprToken* collation = Arg(&Token, 1)) {
      Append(u" COLLATE ");
      BuildExpr(collation);
    }
  }
}

// First lets a caller skip leading arguments, as IN does with its tested operand. A null argument
// writes nothing, yet its separator is still written.
void TZDBExprBuilder::WriteArguments(const TZDBExprToken& Token, int32_t First, StringView Separator) {
  for (int32_t i = First; i < Token.GetNumArguments(); ++i) {
    if (i > First) Append(Separator);
    BuildExpr(Token.GetArgument(i));
  }
}

// Used where one annotation covers a whole condition: switching the plan off for the subtree keeps
// the operands from adding notes of their own in the middle of it.
void TZDBExprBuilder::BuildExprWithoutPlan(const TZDBExprToken* Token) {
  TFlagScope plan(IncludePlan, false);
  BuildExpr(Token);
}

// Lowest is the loosest binding that may stand here without parentheses. A sum (level 5) under a
// multiplication (lowest 6) is wrapped, a product is not. Operands whose Parentheses flag is set
// are skipped, because BuildExpr encloses those itself.
void TZDBExprBuilder::BuildOperand(const TZDBExprToken* Operand, int32_t Lowest, bool WithPlan) {
  // A tree the parser did not read from text as it stands (the copied operand of a simple CASE, a
  // rewritten condition) may hold a looser operation under a tighter one: parentheses keep its shape.
  const bool wrap = Operand != nullptr && !Operand->Parentheses && Binding(Operand) < Lowest;
  if (wrap) Append(u"(");
  if (WithPlan)
    BuildExpr(Operand);
  else
    BuildExprWithoutPlan(Operand);
  if (wrap) Append(u")");
}

void TZDBExprBuilder::WriteBinary(const TZDBExprToken& Token) {
  const TZDBTokenOperator op = Token.TokenOperator;
  if (op == toSUBINTERVAL) {
    // The qualifier follows the parenthesised difference, which is how the grammar reads it.
    Append(u"(");
    // The left side may be another sum, the right side must bind tighter: a - (b - c) keeps its
    // parentheses, because b - c has level 5 and the right side asks for 6.
    BuildOperand(Token.GetLeftToken(), 5, true);
    Append(u" - ");
    BuildOperand(Token.GetRightToken(), 6, true);
    Append(u") ");
    Append(IntervalQualifier(Token.GetDataType(), Token.GetSubType()));
    return;
  }
  // Operations chain to the left; both sides of a comparison are sums.
  const int32_t level = Binding(&Token);
  // A comparison directly under a comparison is wrapped on either side, so (a = b) = c keeps its
  // shape. For the other operators the left side may have the same level, as a + b + c already
  // groups to the left.
  const int32_t leftLowest = level == 4 ? 5 : level;
  // One level higher than the operator itself, since text without parentheses would regroup to the
  // left: a / (b / c) has 6 on the right where 7 is asked for, and is wrapped.
  const int32_t rightLowest = level + 1;
  const bool andOr = op == toAND || op == toOR;
  if (IncludePlan && (andOr || IsComparisonOperator(op))) {
    // Plan notes stand on lines of their own, so breaks are forced here even when the caller
    // switched them off.
    TFlagScope lineBreaks(IncludeLineBreaks, true);
    // An AND or OR without a scan name of its own was not planned as one unit. Each side then
    // writes its own note, and blank lines set the operator apart from them.
    if (andOr && Token.OptimizeName.empty()) {
      BuildOperand(Token.GetLeftToken(), leftLowest, true);
      NewLine();
      NewLine();
      Append(BinaryWord(op));
      NewLine();
      NewLine();
      BuildOperand(Token.GetRightToken(), rightLowest, true);
      return;
    }
    // For an AND or OR planned as one unit the sides are written without notes, as the one that
    // follows covers both. A comparison leaves the plan on for its operands.
    BuildOperand(Token.GetLeftToken(), leftLowest, !andOr);
    Append(u" ");
    Append(BinaryWord(op));
    Append(u" ");
    BuildOperand(Token.GetRightToken(), rightLowest, !andOr);
    WriteAnnotation(Token);
    return;
  }
  BuildOperand(Token.GetLeftToken(), leftLowest, true);
  Append(u" ");
  Append(BinaryWord(op));
  Append(u" ");
  BuildOperand(Token.GetRightToken(), rightLowest, true);
}

void TZDBExprBuilder::WritePredicate(const TZDBExprToken& Token) {
  // Keeps the caller's setting, except that a plan forces line breaks, as in WriteBinary.
  TFlagScope lineBreaks(IncludeLineBreaks, IncludePlan || IncludeLineBreaks);
  const TZDBTokenOperator op = Token.TokenOperator;
  // Operands must be at least sums (level 5), so a comparison or a nested predicate used as an
  // operand gets parentheses.
  BuildOperand(Arg(&Token, 0), 5, true);
  Append(u" ");
  Append(PredicateWords(op));
  switch (op) {
    case toBETWEEN:
    case toNOTBETWEEN:
      Append(u" ");
      BuildOperand(Arg(&Token, 1), 5, true);
      // The upper bound. Level 5 matters here: a bound holding a bare AND would otherwise mix with
      // the AND that separates the two bounds.
      for (int32_t i = 2; i < Token.GetNumArguments(); ++i) {
        Append(u" AND ");
        BuildOperand(Token.GetArgument(i), 5, true);
      }
      break;
    case toIN:
    case toNOTIN:
      Append(u" (");
      // Starts at 1 because argument 0 is the tested operand, already written in front of the
      // keyword.
      WriteArguments(Token, 1, u", ");
      Append(u")");
      break;
    case toISNULL:
    case toISNOTNULL:
      break;
    case toLIKE:
    case toNOTLIKE:
      Append(u" ");
      BuildOperand(Arg(&Token, 1), 5, true);
      if (const TZDBExprToken* escape = Arg(&Token, 2)) {
        Append(u" ESCAPE ");
        // The escape asks for level 8, so anything but a self-enclosing item such as a plain
        // constant is wrapped.
        BuildOperand(escape, 8, true);
      }
      break;
    default:
      // Reached by the CONTAINS family, whose search argument is written without a check of its
      // binding.
      Append(u" ");
      BuildExpr(Arg(&Token, 1));
      break;
  }
  if (IncludePlan) WriteAnnotation(Token);
}

void TZDBExprBuilder::WriteCast(const TZDBExprToken& Token) {
  BuildExpr(Arg(&Token, 0));
  Append(u", ");
  if (const TZDBExprToken* type = Arg(&Token, 1)) WriteDataType(*type);
  // Slots 0 and 1 hold the operand and the target type, so the format clauses occupy slots 2 to 5.
  WriteFormatClauses(Token, 2);
}

// Reads four consecutive slots from First: date format, time format, decimal character and the
// pair of boolean literals. A null slot leaves its clause out, but the order is fixed, so a caller
// must pass the slot of the date format even when no date format is given.
void TZDBExprBuilder::WriteFormatClauses(const TZDBExprToken& Token, int32_t First) {
  if (const TZDBExprToken* date = Arg(&Token, First)) {
    Append(u" DATE FORMAT ");
    BuildExpr(date);
  }
  if (const TZDBExprToken* time = Arg(&Token, First + 1)) {
    Append(u" TIME FORMAT ");
    BuildExpr(time);
    // The AM and PM literals hang below the time format token, not in slots of their own, and are
    // written only as a pair.
    const TZDBExprToken* am = Arg(time, 0);
    const TZDBExprToken* pm = Arg(time, 1);
    if (am != nullptr && pm != nullptr) {
      Append(u" AM LITERAL ");
      BuildExpr(am);
      Append(u" PM LITERAL ");
      BuildExpr(pm);
    }
  }
  if (const TZDBExprToken* decimal = Arg(&Token, First + 2)) {
    Append(u" DECIMAL CHAR ");
    BuildExpr(decimal);
  }
  if (const TZDBExprToken* booleans = Arg(&Token, First + 3)) {
    Append(u" BOOLEAN TRUE LITERAL ");
    BuildExpr(Arg(booleans, 0));
    Append(u" FALSE LITERAL ");
    BuildExpr(Arg(booleans, 1));
  }
}

namespace {

// The operand of CASE x WHEN v: its comparisons may hold a value that binds looser than the comparison
// (CASE x WHEN a = b). Written as a searched CASE that value would need parentheses, which read back
// as a row value where row values are forced; the simple form needs none. Nil when not needed.
const TZDBExprToken* SimpleCaseOperand(const TZDBExprToken* Options) {
  // The simple form is possible only if each WHEN is an equality without parentheses and all of
  // them have the same left side. The first left side becomes the operand and the others are
  // compared with it; a single mismatch rules the form out.
  const TZDBExprToken* operand = nullptr;
  bool needed = false;
  for (int32_t i = 0; i < Count(Options); ++i) {
    const TZDBExprToken* option = Options->GetArgument(i);
    // ELSE has no comparison, so it neither supplies the operand nor rules the simple form out.
    if (option != nullptr && option->TokenOperator == toDEFAULT) continue;
    if (option == nullptr || option->TokenType != ttBINARY || option->TokenOperator != toEQ || option->Parentheses)
      return nullptr;
    const TZDBExprToken* left = option->GetLeftToken();
    const TZDBExprToken* right = option->GetRightToken();
    if (left == nullptr || right == nullptr) return nullptr;
    if (operand == nullptr)
      operand = left;
    else if (!SameTree(operand, left))
      return nullptr;
    // In CASE x WHEN a = b the option is x = (a = b): its right side has level 4, below the 5 a
    // comparison needs, and the simple form is chosen. With only plain values on the right the
    // searched form is kept, as it needs no parentheses.
    if (!right->Parentheses && Binding(right) < 5) needed = true;
  }
  return needed ? operand : nullptr;
}

}  // namespace

void TZDBExprBuilder::WriteCase(const TZDBExprToken& Token) {
  // Two parallel lists: the result at index i belongs to the option at index i, and ELSE takes its
  // result from the same position.
  const TZDBExprToken* options = Arg(&Token, 0);
  const TZDBExprToken* results = Arg(&Token, 1);
  const TZDBExprToken* operand = SimpleCaseOperand(options);
  if (operand != nullptr) BuildExpr(operand);
  NewLine();
  for (int32_t i = 0; i < Count(options); ++i) {
    const TZDBExprToken* option = options->GetArgument(i);
    if (option != nullptr && option->TokenOperator == toDEFAULT) {
      Append(u"ELSE");
    } else {
      Append(u"WHEN ");
      // In the simple form only the value is written, as the operand already stands after CASE.
      // Reading the option's right side needs no null test, because SimpleCaseOperand gives no
      // operand if an option is null.
      BuildExpr(operand != nullptr ? option->GetRightToken() : option);
      Append(u" THEN");
    }
    Append(u" ");
    BuildExpr(Arg(results, i));
    NewLine();
  }
  Append(u"END");
}

void TZDBExprBuilder::WriteFunction(const TZDBExprToken& Token) {
  const TZDBTokenOperator op = Token.TokenOperator;
  // The grammar reads a function call only after an unquoted identifier, so a function's name
  // (whatever its letters) is written as it stands.
  if (op == toUDF)
    Append(Token.Name);
  else
    Append(FunctionWord(Token));
  // CASE is closed by END instead of a parenthesis, so it leaves before the common call syntax
  // below.
  if (op == toICASE) {
    Append(u" ");
    WriteCase(Token);
    return;
  }
  // INTRANSACTION takes its parentheses only with an argument.
  if (op == toINTRANS && Token.GetNumArguments() == 0) return;
  if (op == toEXISTS) Append(u" ");
  Append(u"(");
  if (IsAggregateOperator(op)) {
    // For aggregates TokenID holds the modifiers: 1 is DISTINCT, 2 is ORDERED and 3 is both,
    // written in this order.
    if (Token.TokenID == 1 || Token.TokenID == 3) Append(u"DISTINCT ");
    if (Token.TokenID == 2 || Token.TokenID == 3) Append(u"ORDERED ");
    BuildExpr(Arg(&Token, 0));
    // LIST keeps its separator; the running arguments that evaluation adds to other aggregates are
    // not part of the text.
    if (op == toLIST && Arg(&Token, 1) != nullptr) {
      Append(u", ");
      BuildExpr(Arg(&Token, 1));
    }
  } else if (op == toCAST) {
    WriteCast(Token);
  } else if (op >= toEXTRACT && op <= toEXTRACTYEAR) {
    Append(ExtractPart(op));
    Append(u", ");
    BuildExpr(Arg(&Token, 0));
  } else if (op == toTRIMBOTH || op == toTRIMLEADING || op == toTRIMTRAILING) {
    // The side is written first, then the two arguments in their stored order.
    Append(op == toTRIMBOTH ? u"BOTH " : op == toTRIMLEADING ? u"LEADING " : u"TRAILING ");
    BuildExpr(Arg(&Token, 0));
    Append(u", ");
    BuildExpr(Arg(&Token, 1));
  } else {
    WriteArguments(Token, 0, u", ");
  }
  Append(u")");
}

// ---- Plan annotations ----------------------------------------------------------------------------------------

void TZDBExprBuilder::WriteHint(const TZDBExprToken& Token) {
  // A hint makes sense only for a row scan (OptimizeType 0) for which index columns were recorded.
  // OptimizeName fills the first %s and OptimizeHintName the second.
  if (Token.OptimizeType != 0 || Token.OptimizeHintName.empty()) return;
  NewLine();
  NewLine();
  Append(SubstituteArgs(u"Hint: Create index(es) (%s) on column(s) %s for possible better performance",
                        {Token.OptimizeName, Token.OptimizeHintName}));
}

void TZDBExprBuilder::WriteAnnotation(const TZDBExprToken& Token) {
  // Conditions that were not planned, or that touch no column, get no note at all, not even the
  // blank lines.
  if (Token.OptimizeName.empty() || !ContainsColumnRef(&Token)) return;
  TFlagScope lineBreaks(IncludeLineBreaks, true);
  String text;
  if (Token.PartialLength != 0)
    text = SubstituteArgs(u"Partial length match on %s char(s)", {IntToText(Token.PartialLength)}) + u" ";
  // Type 0 is a row scan and type 2 an index scan. Other types add no scan text, so at most the
  // partial length remark remains.
  const bool rowScan = Token.OptimizeType == 0;
  const bool indexScan = Token.OptimizeType == 2;
  if (IncludePlanCosts) {
    const String count = IntToText(Token.OptimizeCount);
    const String cost = FormatByteSize(Token.OptimizeCost);
    // A row scan with a non-zero LastOptimizeType had an index scan before, which was given up
    // because of its cost. It has to be tested before the plain row scan, whose condition is true
    // here as well.
    if (rowScan && Token.LastOptimizeType != 0)
      text += SubstituteArgs(u"Row scan with one or more index scans eliminated due to cost (%s): %s rows, %s estimated cost",
                             {Token.OptimizeName, count, cost});
    else if (rowScan)
      text += SubstituteArgs(u"Row scan (%s): %s rows, %s estimated cost", {Token.OptimizeName, count, cost});
    else if (indexScan)
      text += SubstituteArgs(u"Index scan (%s): %s keys, %s estimated cost", {Token.OptimizeName, count, cost});
  } else {
    if (rowScan && Token.LastOptimizeType != 0)
      text += SubstituteArgs(u"Row scan with one or more index scans eliminated due to cost (%s)", {Token.OptimizeName});
    else if (rowScan)
      text += SubstituteArgs(u"Row scan (%s)", {Token.OptimizeName});
    else if (indexScan)
      text += SubstituteArgs(u"Index scan (%s)", {Token.OptimizeName});
  }
  NewLine();
  NewLine();
  Append(text);
  const bool andOr = Token.TokenType == ttBINARY && (Token.TokenOperator == toAND || Token.TokenOperator == toOR);
  if (andOr) {
    const TZDBExprToken* left = Token.GetLeftToken();
    const TZDBExprToken* right = Token.GetRightToken();
    // For a combined AND or OR the hints come from the sides, and only when these differ in scan
    // type or name, the names compared without regard to case.
    if (left != nullptr && right != nullptr &&
        (left->OptimizeType != right->OptimizeType || !TextEqualsIgnoreCase(left->OptimizeName, right->OptimizeName))) {
      WriteHint(*left);
      WriteHint(*right);
    }
  } else {
    WriteHint(Token);
  }
}

// ---- Expressions ----------------------------------------------------------------------------------------------

namespace {

// A clause may be absent or present without content. Both count as empty; a clause with an
// operator but no arguments does not.
bool IsEmptyClause(const TZDBExprToken* Clause) {
  return Clause == nullptr || (Clause->TokenOperator == toNONE && Clause->GetNumArguments() == 0);
}

// SELECT ALL * FROM one table, nothing else: the shape that TABLE name reads into.
const TZDBExprToken* TableQueryItem(const TZDBExprToken& Query) {
  // Each test rules out something that TABLE name cannot express: a set operator in slot 1,
  // DISTINCT, more than one column, a hidden or renamed column, a qualified wildcard, or a second
  // table or join.
  if (!IsEmptyClause(Arg(&Query, 0)) || !IsEmptyClause(Arg(&Query, 1))) return nullptr;
  const TZDBExprToken* select = Arg(&Query, 2);
  if (select == nullptr || select->TokenOperator != toALL || Count(select) != 1) return nullptr;
  const TZDBExprToken* column = select->GetArgument(0);
  if (column == nullptr || column->Hidden || !column->CorrelationName.empty()) return nullptr;
  const TZDBExprToken* star = Arg(column, 0);
  if (!IsWildcard(star) || !star->SourceName.empty() || !star->DatabaseName.empty()) return nullptr;
  const TZDBExprToken* from = Arg(&Query, 6);
  if (Count(from) != 1) return nullptr;
  const TZDBExprToken* item = from->GetArgument(0);
  if (item == nullptr || Count(Arg(item, 2)) != 0) return nullptr;
  // Any other filled slot, such as WHERE, grouping, a following query, ordering or an option, also
  // needs the full SELECT. Slot 6 is FROM and has been checked above.
  for (int32_t slot = 3; slot < Query.GetNumArguments(); ++slot) {
    if (slot != 6 && Query.GetArgument(slot) != nullptr) return nullptr;
  }
  return item;
}

}  // namespace

void TZDBExprBuilder::BuildExpr(const TZDBExprToken* Token) {
  // Null writes nothing, which lets callers pass optional arguments without a test of their own.
  if (Token == nullptr) return;
  if (Token->TokenType == ttQUERY) {
    // Together with the true passed to BuildQuery this puts a nested query on one line: NewLine
    // then writes a single space and no indentation.
    builder::TValueScope<int32_t> indentation(IndentationLevel, -1);
    // A bare TABLE operand ends after its table; spelt SELECT * FROM it would take a following comma
    // into its FROM list and read back as another tree.
    if (Token->UpperToken != nullptr && !Token->Parentheses) {
      // Tried only for a query that has a parent and no parentheses. A query at the root, or one
      // enclosed by parentheses, cannot swallow a following comma and is spelt out.
      if (const TZDBExprToken* item = TableQueryItem(*Token)) {
        Append(u"TABLE ");
        WriteTableRef(*item);
        return;
      }
    }
    BuildQuery(Token, true);
    return;
  }
  // A query and a derived table enclose themselves; an interval difference writes its own.
  const bool parentheses = Token->Parentheses && Token->TokenType != ttTABLEREF && Token->TokenOperator != toSUBINTERVAL &&
                           Token->TokenType != ttDATATYPE;
  if (parentheses) Append(u"(");
  switch (Token->TokenType) {
    case ttCONST:
      WriteConstant(*Token);
      break;
    case ttDYNPARAMREF:
      WriteParameter(*Token);
      break;
    case ttDYNPARAM:
      break;
    case ttTABLEREF:
      WriteTableRef(*Token);
      break;
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF:
      WriteColumnRef(*Token);
      break;
    case ttARRAY:
      WriteBareName(Token->Name);
      Append(u" [");
      // The size is the number of elements the token holds, or its length when it holds none.
      Append(IntToText(Token->GetNumArguments() > 0 ? Token->GetNumArguments() : Token->GetLength()));
      Append(u"]");
      break;
    case ttARRAYREF:
    case ttPARAMREF:
    case ttVARIABLEREF:
      WriteBareName(Token->Name);
      // Slot 1 holds the collation here too, in the same position as for columns; the other slots
      // are not written.
      if (const TZDBExprToken* collation = Arg(Token, 1)) {
        Append(u" COLLATE ");
        BuildExpr(collation->TokenType == ttCLAUSE ? Arg(collation, 0) : collation);
      }
      break;
    case ttARRAYELEMENTREF:
      WriteBareName(Token->Name);
      Append(u" [");
      BuildExpr(Arg(Token, 0));
      Append(u"]");
      break;
    case ttCURSOR:
    case ttCURSORREF:
    case ttPROCREF:
    case ttSTATEMENT:
    case ttSTATEMENTREF:
    case ttPARAM:
    case ttVARIABLE:
      WriteBareName(Token->Name);
      break;
    case ttDATATYPE:
      WriteDataType(*Token);
      break;
    case ttSELECTCOLUMN:
      // A select column is written by its alias alone. Its expression is written where the select
      // list itself is built, in BuildQuery.
      WriteName(Token->CorrelationName);
      break;
    case ttSELECTCOLUMNREF:
      BuildExpr(Arg(Token, 0));
      break;
    case ttBINARY:
      WriteBinary(*Token);
      break;
    case ttUNARY:
      // The space after the minus keeps it apart from a following sign, since two adjacent minus
      // signs start a comment in SQL.
      Append(Token->TokenOperator == toNOT ? u"NOT " : u"- ");
      // NOT accepts level 4 and up, so NOT (a AND b) keeps its parentheses while NOT a = b needs
      // none. A sign accepts only level 8: - (a * b) is wrapped because the product has level 6.
      BuildOperand(Token->GetLeftToken(), Token->TokenOperator == toNOT ? 4 : 8, true);
      break;
    case ttROWVALUE:
      Append(u"(");
      WriteArguments(*Token, 0, u", ");
      Append(u")");
      break;
    case ttEXTBINARY:
      WritePredicate(*Token);
      break;
    case ttFUNCREF:
      WriteFunction(*Token);
      break;
    default:
      // Other token types are written as a quoted name, or as nothing when they have none. The
      // bare routine names that BuildStatement passes on end here.
      if (!Token->Name.empty()) WriteName(Token->Name);
      break;
  }
  if (parentheses) Append(u")");
}

// ---- Queries ---------------------------------------------------------------------------------------------------

void TZDBExprBuilder::WriteFromClause(const TZDBExprToken* From) {
  NewLine();
  Append(u"FROM");
  bool first = true;
  bool previousWroteJoins = false;
  for (int32_t i = 0; i < Count(From); ++i) {
    const TZDBExprToken* table = From->GetArgument(i);
    if (table == nullptr) continue;
    // A joined table is written after its JOIN keyword by the table that owns the join, so it must
    // not appear again in the comma list. Targets of cross joins do stay in that list.
    const bool joined = [&] {
      // Target of an inner or outer join of another FROM table.
      for (int32_t s = 0; s < Count(From); ++s) {
        const TZDBExprToken* joins = Arg(From->GetArgument(s), 2);
        for (int32_t j = 0; j < Count(joins); ++j) {
          const TZDBExprToken* join = joins->GetArgument(j);
          if (join != nullptr && join->TargetToken == table && join->TokenOperator != toCROSSJOIN) return true;
        }
      }
      return false;
    }();
    if (!joined) {
      if (!first) {
        Append(u",");
        // After a join the next table starts a new line; after a plain table it follows on the
        // same line.
        if (previousWroteJoins)
          NewLine();
        else
          Append(u" ");
      } else {
        Append(u" ");
      }
      first = false;
      WriteTableRef(*table);
    }
    const TZDBExprToken* joins = Arg(table, 2);
    bool hasJoins = false;
    for (int32_t j = 0; j < Count(joins); ++j) {
      const TZDBExprToken* join = joins->GetArgument(j);
      hasJoins = hasJoins || (join != nullptr && join->TokenOperator != toCROSSJOIN);
    }
    if (!hasJoins) {
      // A joined table without joins of its own wrote nothing in this pass, so the flag must go on
      // describing the table before it.
      if (!joined) previousWroteJoins = false;
      continue;
    }
    // A joined table that has joins continues the chain without repeating its name. With A joined
    // to B and B joined to C, A writes itself and the join to B, and the pass for B adds only the
    // join to C on a new line.
    if (joined)
      NewLine();
    else
      Append(u" ");
    bool firstJoin = true;
    for (int32_t j = 0; j < Count(joins); ++j) {
      const TZDBExprToken* join = joins->GetArgument(j);
      // A cross join has no text of its own: the comma between the tables already says it.
      if (join == nullptr || join->TokenOperator == toCROSSJOIN) continue;
      if (!firstJoin) NewLine();
      firstJoin = false;
      // Anything that is neither an inner nor a left join is written as a right join, as cross
      // joins were skipped above.
      Append(join->TokenOperator == toINNERJOIN       ? u"INNER JOIN "
             : join->TokenOperator == toLEFTOUTERJOIN ? u"LEFT OUTER JOIN "
                                                      : u"RIGHT OUTER JOIN ");
      if (join->TargetToken != nullptr) WriteTableRef(*join->TargetToken);
      Append(u" ON");
      for (int32_t c = 0; c < join->GetNumArguments(); ++c) {
        if (c > 0) Append(u" AND");
        Append(u" ");
        const TZDBExprToken* condition = join->GetArgument(c);
        // Several conditions are joined by AND, which binds closer than an OR written bare.
        const bool wrap = join->GetNumArguments() > 1 && IsUnparenthesizedOr(condition);
        if (wrap) Append(u"(");
        BuildExpr(condition);
        if (wrap) Append(u")");
      }
    }
    previousWroteJoins = true;
  }
}

void TZDBExprBuilder::WriteWhere(const TZDBExprToken* From, const TZDBExprToken* Where) {
  // Conditions are gathered from slot 1 of each FROM table and then from the WHERE clause, and
  // written as one list. Dropping the nulls first means that WHERE and AND appear only for
  // conditions that exist.
  std::vector<const TZDBExprToken*> conditions;
  for (int32_t i = 0; i < Count(From); ++i) {
    const TZDBExprToken* clause = Arg(From->GetArgument(i), 1);
    for (int32_t c = 0; c < Count(clause); ++c) {
      if (clause->GetArgument(c) != nullptr) conditions.push_back(clause->GetArgument(c));
    }
  }
  for (int32_t c = 0; c < Count(Where); ++c) {
    if (Where->GetArgument(c) != nullptr) conditions.push_back(Where->GetArgument(c));
  }
  for (size_t i = 0; i < conditions.size(); ++i) {
    if (i == 0) {
      NewLine();
      Append(u"WHERE ");
    } else {
      Append(u" AND ");
    }
    // A lone OR may stand bare. With a second condition, a = 1 OR b = 2 must become (a = 1 OR b =
    // 2) AND c = 3, or the AND would take only b = 2.
    const bool wrap = conditions.size() > 1 && IsUnparenthesizedOr(conditions[i]);
    if (wrap) Append(u"(");
    BuildExpr(conditions[i]);
    if (wrap) Append(u")");
  }
}

// Serves GROUP BY and ORDER BY. The items are wrappers with the column in slot 0, the collation in
// slot 1 and the direction in slot 2. An empty clause leaves out its keyword as well.
void TZDBExprBuilder::WriteColumnRefList(StringView Keyword, const TZDBExprToken* Clause) {
  if (Count(Clause) == 0) return;
  NewLine();
  Append(Keyword);
  Append(u" ");
  for (int32_t i = 0; i < Clause->GetNumArguments(); ++i) {
    if (i > 0) Append(u", ");
    const TZDBExprToken* item = Clause->GetArgument(i);
    BuildExpr(Arg(item, 0));
    if (const TZDBExprToken* collation = Arg(item, 1)) {
      Append(u" COLLATE ");
      BuildExpr(collation->TokenType == ttCLAUSE ? Arg(collation, 0) : collation);
    }
    if (const TZDBExprToken* direction = Arg(item, 2)) {
      // Without an explicit direction none is written, so the text does not claim one the tree did
      // not hold.
      if (direction->TokenOperator == toASC) Append(u" ASC");
      if (direction->TokenOperator == toDESC) Append(u" DESC");
    }
  }
}

void TZDBExprBuilder::WriteOption(const TZDBExprToken& Option) {
  NewLine();
  switch (Option.TokenOperator) {
    case toJOINOPTIMIZECOSTS:
      Append(u"JOINOPTIMIZECOSTS");
      break;
    case toNOJOINOPTIMIZE:
      Append(u"NOJOINOPTIMIZE");
      break;
    case toRANGE:
      Append(u"RANGE ");
      BuildExpr(Arg(&Option, 0));
      // The end of a range is optional; without it only the first value is written.
      if (const TZDBExprToken* end = Arg(&Option, 1)) {
        Append(u" TO ");
        BuildExpr(end);
      }
      break;
    default:
      break;
  }
}

void TZDBExprBuilder::BuildQuery(const TZDBExprToken* Token, bool NoLineBreaks) {
  if (Token == nullptr) return;
  // The set operator is stored with the query on its right, so it is written in front of that
  // query, and before the query's opening parenthesis.
  if (const TZDBExprToken* set = Arg(Token, 1); set != nullptr && set->TokenOperator != toNONE) {
    switch (set->TokenOperator) {
      case toEXCEPT: Append(u"EXCEPT"); break;
      case toEXCEPTALL: Append(u"EXCEPT ALL"); break;
      case toINTERSECT: Append(u"INTERSECT"); break;
      case toINTERSECTALL: Append(u"INTERSECT ALL"); break;
      case toUNION: Append(u"UNION"); break;
      case toUNIONALL: Append(u"UNION ALL"); break;
      default: break;
    }
    NewLine();
  }
  if (Token->Parentheses) Append(u"(");
  const bool subQuery = Token->TokenOperator == toCORRELATED || Token->TokenOperator == toUNCORRELATED;
  // Line breaks can only be switched off here, not on: a query nested in one written on a single
  // line stays on that line, even when NoLineBreaks is false. The setting holds until the end of
  // this query, including the queries chained to it.
  TFlagScope lineBreaks(IncludeLineBreaks, IncludeLineBreaks && !NoLineBreaks && !subQuery);

  const TZDBExprToken* select = Arg(Token, 2);
  // ALL is spelt out whenever DISTINCT is not set, so the text is the same whether or not the
  // source named it.
  Append(select != nullptr && select->TokenOperator == toDISTINCT ? u"SELECT DISTINCT" : u"SELECT ALL");
  bool firstColumn = true;
  for (int32_t i = 0; i < Count(select); ++i) {
    const TZDBExprToken* column = select->GetArgument(i);
    // Hidden columns are part of the tree but not of the text. firstColumn is used instead of the
    // index so that a hidden first column leaves no leading comma.
    if (column == nullptr || column->Hidden) continue;
    if (!firstColumn) Append(u",");
    firstColumn = false;
    NewLine();
    const TZDBExprToken* expression = Arg(column, 0);
    BuildExpr(expression);
    if (!column->CorrelationName.empty()) {
      // The grammar refuses AS after a wildcard but takes a bare alias there.
      const bool wildcard = IsWildcard(expression);
      Append(wildcard ? u" " : u" AS ");
      WriteName(column->CorrelationName);
    }
  }
  if (const TZDBExprToken* into = Arg(Token, 5)) {
    NewLine();
    Append(u"INTO");
    for (int32_t i = 0; i < into->GetNumArguments(); ++i) {
      if (i > 0) Append(u",");
      Append(u" ");
      BuildExpr(into->GetArgument(i));
    }
  }
  const TZDBExprToken* from = Arg(Token, 6);
  if (from != nullptr) WriteFromClause(from);
  WriteWhere(from, Arg(Token, 7));
  WriteColumnRefList(u"GROUP BY", Arg(Token, 8));
  if (const TZDBExprToken* having = Arg(Token, 9)) {
    NewLine();
    Append(u"HAVING ");
    BuildExpr(having);
  }
  // The next query of a set operation comes before ORDER BY, so that the ordering of this query
  // follows the whole chain. The recursion writes that query's operator first, giving for example
  // SELECT ..., UNION, SELECT ..., ORDER BY.
  if (const TZDBExprToken* next = Arg(Token, 10)) {
    NewLine();
    BuildQuery(next, false);
  }
  WriteColumnRefList(u"ORDER BY", Arg(Token, 11));
  // From slot 12 on, each argument is one option on a line of its own.
  for (int32_t i = 12; i < Token->GetNumArguments(); ++i) {
    if (const TZDBExprToken* option = Token->GetArgument(i)) WriteOption(*option);
  }
  if (Token->Parentheses) Append(u")");
}

// ---- Statements ----------------------------------------------------------------------------------------------

void TZDBExprBuilder::BuildInsert(const TZDBExprToken* Token) {
  // The body uses the numbering of a query where it can: slot 6 holds the table and slot 2 the
  // columns. Slot 3 holds the rows and slot 4 a source query.
  const TZDBExprToken* body = Arg(Token, 0);
  if (body == nullptr) return;
  NewLine();
  Append(u"INSERT INTO ");
  if (const TZDBExprToken* table = Arg(Arg(body, 6), 0)) WriteTableRef(*table);
  if (const TZDBExprToken* columns = Arg(body, 2); Count(columns) > 0) {
    NewLine();
    Append(u"(");
    WriteArguments(*columns, 0, u", ");
    Append(u")");
  }
  // A source query takes precedence over VALUES; the rows are not looked at when there is one.
  if (const TZDBExprToken* query = Arg(body, 4)) {
    NewLine();
    BuildQuery(query, false);
  } else {
    NewLine();
    Append(u"VALUES ");
    // Each row is a row value that writes its own parentheses, so two rows come out as VALUES (1,
    // 2), (3, 4).
    if (const TZDBExprToken* rows = Arg(body, 3)) WriteArguments(*rows, 0, u", ");
  }
}

void TZDBExprBuilder::BuildUpdate(const TZDBExprToken* Token) {
  const TZDBExprToken* body = Arg(Token, 0);
  if (body == nullptr) return;
  NewLine();
  Append(u"UPDATE ");
  if (const TZDBExprToken* table = Arg(Arg(body, 6), 0)) WriteTableRef(*table);
  NewLine();
  Append(u"SET ");
  // Targets and values are parallel lists in slots 2 and 3: the value at index i is assigned to
  // the target at index i, and the number of targets decides how many are written.
  const TZDBExprToken* targets = Arg(body, 2);
  const TZDBExprToken* values = Arg(body, 3);
  for (int32_t i = 0; i < Count(targets); ++i) {
    if (i > 0) {
      Append(u",");
      NewLine();
    }
    BuildExpr(targets->GetArgument(i));
    Append(u" = ");
    BuildExpr(Arg(values, i));
  }
  // Validation moves the target's own conditions from WHERE to the target table: both are written.
  WriteWhere(Arg(body, 6), Arg(body, 7));
}

void TZDBExprBuilder::BuildDelete(const TZDBExprToken* Token) {
  const TZDBExprToken* body = Arg(Token, 0);
  if (body == nullptr) return;
  NewLine();
  Append(u"DELETE FROM ");
  if (const TZDBExprToken* table = Arg(Arg(body, 6), 0)) WriteTableRef(*table);
  // Conditions kept with the table in FROM are written as well; passing only slot 7 could produce
  // a DELETE that removes more rows than the tree says.
  WriteWhere(Arg(body, 6), Arg(body, 7));
}

void TZDBExprBuilder::BuildStatement(const TZDBExprToken* Token) {
  if (Token == nullptr) return;
  switch (Token->TokenType) {
    case ttDYNSTATEMENT:
      switch (Token->TokenOperator) {
        case toINSERT: BuildInsert(Token); break;
        case toUPDATE: BuildUpdate(Token); break;
        case toDELETE: BuildDelete(Token); break;
        // INSERT, UPDATE and DELETE have writers of their own; the other dynamic statements are
        // treated as definitions.
        default: BuildDefinition(Token); break;
      }
      return;
    case ttBLOCK:
    case ttCONTROL:
      BuildControl(Token);
      return;
    case ttSCRIPT:
      BuildRoutine(Token);
      return;
    case ttFUNCTION:
    case ttPROCEDURE:
    case ttJOB:
    case ttTRIGGER:
      // A routine entry's tree; the bare name of such an object is an expression.
      if (Token->GetNumArguments() == 6) {
        BuildRoutine(Token);
        return;
      }
      break;
    default:
      break;
  }
  // A query passed in here is written by BuildExpr, and so as a nested one, on a single line and
  // without indentation; a caller that wants its clauses on separate lines has to use BuildQuery.
  BuildExpr(Token);
}

}  // namespace zdb
