// The type rules of operators, predicates, assignments and multi-branch results, on hand-built typed
// trees. The acceptance tables are data: for each left operand (or target) the accepted right operands
// (or values), checked against every type of the sample below, cell by cell.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/sql/typerules_host.h"

namespace {

using namespace zdb;
using zdbtest::TTypeRuleError;
using zdbtest::TTypeRuleHost;

// ---- The sample of types ------------------------------------------------------------------------------

struct TSampleType {
  // Name is the key that ties a sample to the word tables, so it must be unique and contain no
  // spaces. Some tests reuse the struct with Name as the text of a column or constant, such as
  // "DateCol".
  const char* Name;
  int32_t DataType;
  // For the intervals (types 13 and 14) this is a set of field bits, so a multi-field interval is
  // the sum of its parts. For example dh is 192 = 128 (d) + 64 (h), and dms is 248 = 128 + 64 + 32
  // + 16 + 8.
  int32_t SubType;
};

// The operator tables run over the full square of this list, 35 x 35 = 1225 pairs per operator. A
// type added here is therefore expected to be refused everywhere until the tables or kGroups name
// it, and the assignment test needs a target row for it.
const TSampleType kTypes[] = {
    {"vc", 1, 0},     {"ch", 1, 130},   {"guid", 1, 140}, {"vb", 2, 0},     {"by", 2, 130},   {"bguid", 2, 140},
    {"clob", 3, 150}, {"blob", 3, 0},   {"bool", 4, 0},   {"si", 5, 0},     {"int", 6, 0},    {"bi", 7, 0},
    {"flt", 8, 0},    {"dec", 9, 0},    {"date", 10, 0},  {"time", 11, 0},  {"ts", 12, 0},    {"yy", 13, 4},
    {"mm", 13, 2},    {"y2m", 13, 6},   {"d", 14, 128},   {"h", 14, 64},    {"mi", 14, 32},   {"s", 14, 16},
    {"ms", 14, 8},    {"dh", 14, 192},  {"dmi", 14, 224}, {"ds", 14, 240},  {"dms", 14, 248}, {"hmi", 14, 96},
    {"hs", 14, 112},  {"hms", 14, 120}, {"mis", 14, 48},  {"mims", 14, 56}, {"sms", 14, 24},
};

// Several groups must stay in step when an interval is added. DAYDT and TIMEDT split DT into the
// intervals with and without a day field, and SINGLE is yy and mm plus the members of SDT.
const std::map<std::string, std::string> kGroups = {
    {"CHAR", "vc ch guid"},
    {"BYTE", "vb by bguid"},
    {"INT", "si int bi"},
    {"NUM", "si int bi flt dec"},
    {"YM", "yy mm y2m"},
    {"DT", "d h mi s ms dh dmi ds dms hmi hs hms mis mims sms"},
    {"SINGLE", "yy mm d h mi s ms"},
    {"SDT", "d h mi s ms"},
    {"DAYDT", "d dh dmi ds dms"},
    {"TIMEDT", "h mi s ms hmi hs hms mis mims sms"},
    {"ALL", ""},
};

// Turns a space-separated list of words into a set of sample names. Duplicates collapse, so groups
// may overlap, and an empty string gives an empty set. A word that is no group is kept as it
// stands without a check against kTypes, so it must be spelled exactly like a Name there.
std::set<std::string> Expand(const std::string& TypeWords) {
  std::set<std::string> result;
  std::istringstream in(TypeWords);
  std::string word;
  while (in >> word) {
    // ALL has to be tested before the group lookup, because its entry in kGroups is empty and
    // would expand to nothing.
    if (word == "ALL") {
      for (const auto& t : kTypes) result.insert(t.Name);
    } else if (auto g = kGroups.find(word); g != kGroups.end()) {
      // The recursion lets a group be defined through other groups. A group must not reach itself,
      // or the expansion would never end.
      const auto inner = Expand(g->second);
      result.insert(inner.begin(), inner.end());
    } else {
      result.insert(word);
    }
  }
  return result;
}

// Left operand (or target) type words -> accepted right operands (or values). A left operand missing from
// the table is refused itself.
using TAcceptTable = std::vector<std::pair<std::string, std::string>>;

// Gives each left operand its own set of accepted right operands, so that a table row may cover
// many types at once. The row "flt dec" -> "NUM" becomes two entries, flt and dec, each with {si,
// int, bi, flt, dec}.
std::map<std::string, std::set<std::string>> ExpandTable(const TAcceptTable& table) {
  std::map<std::string, std::set<std::string>> result;
  for (const auto& [lefts, rights] : table) {
    // The set is assigned, not merged: when two rows name the same left type, the later row
    // replaces the earlier one. Rows for one type must therefore be complete in themselves.
    for (const std::string& l : Expand(lefts)) result[l] = Expand(rights);
  }
  return result;
}

// Builds a column of the sample type, named by its side so that error texts tell the operands
// apart. Types 1 and 2, characters and bytes, get length 10 and the others length 0.
zdb::TZDBExprToken* Sample(TTypeRuleHost& host, const TSampleType& t, const char16_t* side) {
  return host.Col(side, t.DataType, t.SubType, t.DataType <= 2 ? 10 : 0);
}

// Runs every left x right pair of the sample through the operator and compares with the table.
void CheckOperatorTable(TZDBTokenOperator op, const TAcceptTable& table) {
  const auto accepted = ExpandTable(table);
  for (const auto& lt : kTypes) {
    for (const auto& rt : kTypes) {
      // Each pair gets its own host and tokens, because validation writes types into the tree and
      // one pair must not influence the next.
      TTypeRuleHost host;
      TZDBExprToken* l = Sample(host, lt, u"L");
      TZDBExprToken* r = Sample(host, rt, u"R");
      const auto row = accepted.find(lt.Name);
      // A missing row and a present row that lacks the right type both mean refusal, but they
      // blame different operands, so the two situations are kept apart for the check of e.At
      // below.
      const bool leftOk = row != accepted.end();
      const bool expected = leftOk && row->second.count(rt.Name) != 0;
      SCOPED_TRACE(std::string(TokenOperatorName(op)) + " " + lt.Name + " " + rt.Name);
      try {
        // The call either returns, which must match an accepted cell, or throws. Both outcomes are
        // compared with the table, so a rule that is too loose fails just like one that is too
        // strict.
        host.ValidateToken(host.Bin(op, l, r));
        EXPECT_TRUE(expected) << "accepted";
      } catch (const TTypeRuleError& e) {
        EXPECT_FALSE(expected) << e.Text();
        // The error names the operand that failed: the left one when it is refused itself.
        EXPECT_EQ(e.At, leftOk ? r : l) << e.Text();
      }
    }
  }
}

// ---- Operand acceptance --------------------------------------------------------------------------------

TEST(TypeRulesOperands, Comparisons) {
  // Integers compare with single-field intervals such as yy or ms, but not with multi-field ones,
  // which match only their own kind. The table is not symmetric for dates: ts = date is accepted
  // while date = ts is refused.
  const TAcceptTable equality = {
      {"CHAR", "CHAR clob"},  {"BYTE", "BYTE blob"},  {"clob", "clob CHAR"},  {"blob", "BYTE blob"},
      {"bool", "bool INT"},   {"INT", "bool NUM SINGLE"}, {"flt dec", "NUM"}, {"date", "date"},
      {"time", "time"},       {"ts", "date ts"},      {"yy", "INT yy"},       {"mm", "INT mm"},
      {"y2m", "y2m"},         {"d", "INT d"},         {"h", "INT h"},         {"mi", "INT mi"},
      {"s", "INT s"},         {"ms", "INT ms"},       {"dh", "dh"},           {"dmi", "dmi"},
      {"ds", "ds"},           {"dms", "dms"},         {"hmi", "hmi"},         {"hs", "hs"},
      {"hms", "hms"},         {"mis", "mis"},         {"mims", "mims"},       {"sms", "sms"},
  };
  // Equality and inequality share one table, so a rule changed for one of them has to change for
  // the other.
  for (TZDBTokenOperator op : {toEQ, toNE}) CheckOperatorTable(op, equality);

  // Ordering: no Boolean on the left, and a Date may be ordered against a Timestamp.
  TAcceptTable ordering;
  // The rows are picked out by their whole left-hand text, so "bool" and "date" must keep rows of
  // their own in the equality table. Merged into a row like "date ts" they would no longer be
  // recognised here.
  for (const auto& row : equality) {
    // Only the row with the Boolean on the left goes away. The INT row still lists bool, so int <
    // bool stays accepted while bool < int is refused.
    if (row.first == "bool") continue;
    ordering.push_back(row.first == "date" ? std::make_pair(std::string("date"), std::string("date ts")) : row);
  }
  for (TZDBTokenOperator op : {toGE, toGT, toLE, toLT}) CheckOperatorTable(op, ordering);
}

TEST(TypeRulesOperands, AndOr) {
  // No integer stands in for a Boolean here, unlike in comparisons, where bool = int is accepted.
  for (TZDBTokenOperator op : {toAND, toOR}) CheckOperatorTable(op, {{"bool", "bool"}});
}

TEST(TypeRulesOperands, Addition) {
  // This table reads the same from both sides: for every accepted pair the swapped pair is
  // accepted too, such as date + h and h + date. A change to one row needs its mirror in the row
  // of the other operand.
  CheckOperatorTable(toADD, {
                                {"CHAR", "CHAR clob"},
                                {"BYTE", "BYTE blob"},
                                {"clob", "clob CHAR"},
                                {"blob", "blob BYTE"},
                                {"INT", "NUM SINGLE"},
                                {"flt dec", "NUM"},
                                {"date ts", "YM DT"},
                                {"time", "TIMEDT"},
                                // A year-month interval plus a Time is computed by nothing: refused.
                                {"yy mm", "INT date ts YM"},
                                {"y2m", "date ts YM"},
                                // Only an interval without a day field goes with a Time.
                                {"d", "INT date ts DT"},
                                {"h mi s ms", "INT date time ts DT"},
                                {"dh dmi ds dms", "date ts DT"},
                                {"hmi hs hms mis mims sms", "date time ts DT"},
                            });
}

TEST(TypeRulesOperands, Subtraction) {
  // Order matters here, unlike in addition. An interval may be taken from a date, but not a date
  // from an interval. In the same way yy - int is accepted and int - yy is refused, and ts - date
  // is accepted while date - ts is refused.
  CheckOperatorTable(toSUB, {
                                {"NUM", "NUM"},
                                {"date", "date YM DT"},
                                {"time", "time TIMEDT"},
                                {"ts", "date ts YM DT"},
                                {"yy mm", "INT YM"},
                                {"y2m", "YM"},
                                {"SDT", "INT DT"},
                                {"dh dmi ds dms hmi hs hms mis mims sms", "DT"},
                            });
}

TEST(TypeRulesOperands, MultiplicationDivisionRemainder) {
  // An interval times or divided by an interval is computed by nothing: only integers go with an
  // interval on the left. The remainder of two intervals of one kind is computed on their counts.
  CheckOperatorTable(toMUL, {{"INT", "NUM SINGLE"}, {"flt dec", "NUM"}, {"yy mm", "INT"}, {"SDT", "INT"}});
  // Division drops the SINGLE group that multiplication allows after an integer: int * yy has a
  // meaning, int / yy is refused.
  CheckOperatorTable(toDIV, {{"INT", "NUM"}, {"flt dec", "NUM"}, {"yy mm", "INT"}, {"SDT", "INT"}});
  // Float and Decimal have no row at all, so they are refused on the left as well as on the right.
  // The two interval families do not mix either: yy goes with mm, and d goes with h, but yy does
  // not go with d.
  CheckOperatorTable(toMOD, {{"INT", "INT"}, {"yy mm", "INT yy mm"}, {"SDT", "INT SDT"}});
}

TEST(TypeRulesOperands, UnaryOperators) {
  // Negation covers the numbers and all the intervals, multi-field ones included. Characters,
  // bytes, large objects, Booleans, dates, times and timestamps are refused.
  const auto negatable = Expand("NUM YM DT");
  for (const auto& t : kTypes) {
    for (TZDBTokenOperator op : {toNEGATE, toNOT}) {
      TTypeRuleHost host;
      TZDBExprToken* operand = Sample(host, t, u"x");
      const bool expected = op == toNOT ? std::string(t.Name) == "bool" : negatable.count(t.Name) != 0;
      SCOPED_TRACE(std::string(TokenOperatorName(op)) + " " + t.Name);
      try {
        TZDBExprToken* node = host.Un(op, operand);
        host.ValidateToken(node);
        EXPECT_TRUE(expected);
        // Negation hands on the operand's type and sub-type unchanged, so a negated SmallInt stays
        // a SmallInt, although adding two SmallInts gives an Integer. NOT gives a plain Boolean.
        EXPECT_EQ(node->GetDataType(), op == toNOT ? DataTypeBoolean : t.DataType);
        EXPECT_EQ(node->GetSubType(), op == toNOT ? 0 : t.SubType);
      } catch (const TTypeRuleError& e) {
        EXPECT_FALSE(expected) << e.Text();
        EXPECT_EQ(e.At, operand);
      }
    }
  }
}

// Here the wanted interval is an input: it is set on the node beforehand, and the operands are
// judged against it. The same pair can pass or fail by qualifier, as time - time passes for hours
// (64) but fails for days (128), since a time has no day field.
TEST(TypeRulesOperands, SubIntervalByTheNodesQualifier) {
  struct Case {
    int32_t NodeDataType, NodeSubType;
    const char* Left;
    const char* Right;
    bool Accepted;
  };
  // Left and right play different roles: a Timestamp on the left accepts a Date, a Time or a
  // Timestamp in these cases, while a Date on the left refuses a Timestamp or a Time on the right.
  const Case cases[] = {
      {14, 128, "date", "date", true},  {14, 128, "ts", "date", true},   {14, 128, "ts", "ts", true},
      {14, 128, "date", "ts", false},   {14, 128, "time", "time", false}, {13, 6, "date", "date", true},
      {13, 4, "ts", "ts", true},        {13, 2, "time", "time", false},   {14, 64, "time", "time", true},
      {14, 120, "ts", "time", true},    {14, 64, "date", "time", false},  {14, 96, "time", "ts", false},
      {14, 248, "ts", "date", true},    {14, 64, "int", "int", false},
  };
  std::map<std::string, TSampleType> byName;
  // The map is read with operator[], which would insert a zeroed type for an unknown name. The
  // names in the cases must therefore be spelled as in kTypes.
  for (const auto& t : kTypes) byName[t.Name] = t;
  for (const Case& c : cases) {
    TTypeRuleHost host;
    TZDBExprToken* node = host.Bin(toSUBINTERVAL, Sample(host, byName[c.Left], u"L"), Sample(host, byName[c.Right], u"R"));
    // The type must be on the node before ValidateToken runs, because the check reads the
    // qualifier from there and does not derive it from the operands.
    node->SetDataType(c.NodeDataType);
    node->SetSubType(c.NodeSubType);
    SCOPED_TRACE(std::string(c.Left) + " - " + c.Right + " qualifier " + std::to_string(c.NodeSubType));
    try {
      host.ValidateToken(node);
      EXPECT_TRUE(c.Accepted);
      EXPECT_EQ(node->GetDataType(), c.NodeDataType) << "the parser's type stays";
      EXPECT_EQ(node->GetSubType(), c.NodeSubType);
    } catch (const TTypeRuleError& e) {
      EXPECT_FALSE(c.Accepted) << e.Text();
    }
  }
}

// ---- Results --------------------------------------------------------------------------------------------

TEST(TypeRulesResults, DataTypeAndSubType) {
  struct Case {
    TZDBTokenOperator Op;
    const char* Left;
    const char* Right;
    int32_t DataType, SubType;
  };
  // Interval results come from the field bits. For d + mi the bits 128 and 32 leave a gap, so the
  // hour is filled in: 128 + 64 + 32 = 224. Likewise h - ms gives 64 + 32 + 16 + 8 = 120. Adding a
  // field smaller than a day to a Date gives a Timestamp (12), while date + d stays a Date (10).
  const Case cases[] = {
      // Concatenation.
      {toADD, "vc", "vc", 1, 0}, {toADD, "ch", "ch", 1, 130}, {toADD, "ch", "vc", 1, 0}, {toADD, "vc", "clob", 3, 150},
      {toADD, "by", "by", 2, 130}, {toADD, "vb", "blob", 3, 0}, {toADD, "clob", "ch", 3, 150}, {toADD, "blob", "by", 3, 0},
      // Numbers, for +, - and * alike.
      {toADD, "si", "si", 6, 0}, {toSUB, "si", "int", 6, 0}, {toMUL, "int", "bi", 7, 0}, {toADD, "bi", "si", 7, 0},
      {toADD, "si", "flt", 8, 0}, {toSUB, "bi", "dec", 9, 0}, {toMUL, "dec", "int", 9, 0}, {toADD, "dec", "flt", 8, 0},
      {toMUL, "flt", "dec", 8, 0}, {toSUB, "dec", "dec", 9, 0},
      // Date and time arithmetic.
      {toADD, "int", "yy", 13, 4}, {toADD, "si", "h", 14, 64}, {toADD, "date", "yy", 10, 0}, {toADD, "date", "d", 10, 0},
      {toADD, "date", "h", 12, 0}, {toADD, "date", "dh", 12, 0}, {toADD, "time", "hms", 11, 0}, {toADD, "ts", "y2m", 12, 0},
      {toADD, "ts", "dms", 12, 0}, {toADD, "yy", "mm", 13, 6}, {toADD, "yy", "int", 13, 4}, {toADD, "yy", "date", 10, 0},
      {toADD, "mm", "ts", 12, 0}, {toADD, "d", "h", 14, 192}, {toADD, "d", "int", 14, 128}, {toADD, "d", "date", 10, 0},
      {toADD, "h", "date", 12, 0}, {toADD, "h", "time", 11, 0}, {toADD, "dh", "ts", 12, 0},
      // Two separate day-time fields span the fields between them.
      {toADD, "d", "mi", 14, 224}, {toSUB, "h", "ms", 14, 120}, {toADD, "s", "dh", 14, 240},
      {toSUB, "date", "date", 14, 128}, {toSUB, "date", "yy", 10, 0}, {toSUB, "date", "d", 10, 0},
      {toSUB, "date", "h", 12, 0}, {toSUB, "time", "time", 14, 120}, {toSUB, "time", "mi", 11, 0},
      {toSUB, "ts", "date", 14, 248}, {toSUB, "ts", "ts", 14, 248}, {toSUB, "ts", "y2m", 12, 0},
      {toSUB, "yy", "int", 13, 4}, {toSUB, "y2m", "mm", 13, 6}, {toSUB, "dh", "h", 14, 192}, {toSUB, "ms", "bi", 14, 8},
      // Products, quotients, remainders.
      {toMUL, "si", "si", 6, 0}, {toMUL, "int", "yy", 13, 4}, {toMUL, "si", "d", 14, 128}, {toMUL, "yy", "int", 13, 4},
      {toMUL, "ms", "bi", 14, 8}, {toDIV, "int", "int", 8, 0}, {toDIV, "si", "bi", 8, 0}, {toDIV, "int", "flt", 8, 0},
      {toDIV, "int", "dec", 9, 0}, {toDIV, "flt", "int", 8, 0}, {toDIV, "dec", "int", 9, 0}, {toDIV, "dec", "dec", 9, 0},
      {toDIV, "dec", "flt", 8, 0}, {toDIV, "yy", "int", 13, 4}, {toDIV, "h", "si", 14, 64}, {toMOD, "si", "si", 6, 0},
      {toMOD, "int", "bi", 7, 0}, {toMOD, "bi", "si", 7, 0}, {toMOD, "yy", "int", 13, 4}, {toMOD, "d", "int", 14, 128},
      {toMOD, "mm", "yy", 13, 6}, {toMOD, "h", "mi", 14, 96},
      // Conditions.
      {toAND, "bool", "bool", 4, 0}, {toEQ, "vc", "vc", 4, 0}, {toLT, "date", "ts", 4, 0}, {toNE, "int", "h", 4, 0},
  };
  std::map<std::string, TSampleType> byName;
  for (const auto& t : kTypes) byName[t.Name] = t;
  for (const Case& c : cases) {
    TTypeRuleHost host;
    TZDBExprToken* node = host.Bin(c.Op, Sample(host, byName[c.Left], u"L"), Sample(host, byName[c.Right], u"R"));
    SCOPED_TRACE(std::string(TokenOperatorName(c.Op)) + " " + c.Left + " " + c.Right);
    try {
      // These pairs are meant to be accepted, so an exception is a failure in itself. The loop
      // then moves on, because a node that was refused has no result type worth comparing.
      host.ValidateToken(node);
    } catch (const TTypeRuleError& e) {
      ADD_FAILURE() << e.Text();
      continue;
    }
    EXPECT_EQ(node->GetDataType(), c.DataType);
    EXPECT_EQ(node->GetSubType(), c.SubType);
  }
}

// Checks the attributes beside the type. Lengths add up only for concatenation, as in 3 + 4 = 7.
// The scale is the larger of the two for a Decimal result, so 1 and 3 give 3, and it is 0 for a
// Float result even when an operand has scale 4.
TEST(TypeRulesResults, LengthScaleAndCollation) {
  struct Case {
    TZDBTokenOperator Op;
    int32_t LType, LSub, LLength, LScale, LCollation;
    int32_t RType, RSub, RLength, RScale;
    int32_t Length, Scale, Collation;
  };
  const Case cases[] = {
      {toADD, 1, 130, 3, 0, 7, 1, 0, 4, 0, 7, 0, 7},     // concatenation: sum, left collation
      {toADD, 2, 0, 2, 0, 0, 2, 0, 5, 0, 7, 0, 0},       // bytes concatenated are sized like characters
      {toADD, 9, 0, 0, 2, 0, 6, 0, 0, 0, 0, 2, 0},       // Decimal + Integer keeps the Decimal's scale
      {toMUL, 9, 0, 0, 1, 0, 9, 0, 0, 3, 0, 3, 0},       // the larger scale
      {toSUB, 9, 0, 0, 4, 0, 8, 0, 0, 0, 0, 0, 0},       // a Float result has no scale
      {toADD, 6, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TTypeRuleHost host;
    TZDBExprToken* l = host.Col(u"L", c.LType, c.LSub, c.LLength, c.LScale);
    l->Collation = c.LCollation;
    TZDBExprToken* r = host.Col(u"R", c.RType, c.RSub, c.RLength, c.RScale);
    // No case expects 99, so a result that took its collation from the right operand would show up
    // at once.
    r->Collation = 99;
    TZDBExprToken* node = host.Bin(c.Op, l, r);
    host.ValidateToken(node);
    SCOPED_TRACE(std::string(TokenOperatorName(c.Op)) + " " + std::to_string(c.LType) + " " + std::to_string(c.RType));
    EXPECT_EQ(node->GetLength(), c.Length);
    EXPECT_EQ(node->GetScale(), c.Scale);
    EXPECT_EQ(node->Collation, c.Collation);
  }
}

// ---- Messages ------------------------------------------------------------------------------------------------

TEST(TypeRulesMessages, Descriptions) {
  struct Case {
    TZDBTypeSets Sets;
    const char* Text;
  };
  // Every data type is combined with every sub-type of its case, and only the pairs that have a
  // word are listed. {2, 3} with {0, 150} gives VarByte (2/0), CLOB (3/150) and BLOB (3/0), and
  // nothing for 2/150. The order of the words does not follow the order of the codes: {12, 10}
  // still gives Date before Timestamp. Words are not merged, hence "GUID or GUID".
  const Case cases[] = {
      {{{5, 6, 7}, {0}}, "SmallInt, Integer, or BigInt expression"},
      {{{6, 7}, {0}}, "Integer or BigInt expression"},
      {{{4}, {0}}, "Boolean expression"},
      {{{1}, {0, 130, 140}}, "Char, GUID, or VarChar expression"},
      {{{0, 1}, {0, 130, 140}}, "NULL, Char, GUID, or VarChar expression"},
      {{{2, 3}, {0, 150}}, "VarByte, CLOB, or BLOB expression"},
      {{{13, 14}, {2, 6, 128, 24, 8}}, "Interval Year To Month, Interval Month, Interval Day, Interval Second To "
                                       "MSecond, or Interval MSecond expression"},
      {{{12, 10}, {0}}, "Date or Timestamp expression"},
      {{{1, 2}, {140}}, "GUID or GUID expression"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToUtf8(DescribeTypeSets(c.Sets)), c.Text);
  // Two words are joined by "or" alone. The comma before "or" appears from three words on, as the
  // longer texts above show.
  EXPECT_EQ(ToUtf8(JoinDescriptionWords({u"column name", u"variable name"})), "column name or variable name");
}

TEST(TypeRulesMessages, TypeSetsAreExact) {
  // Data type and sub-type are looked up separately, each in its own set, and both must be found.
  const TZDBTypeSets sets{{1}, {0, 130}};
  EXPECT_TRUE(sets.Matches(1, 130));
  EXPECT_FALSE(sets.Matches(1, 140)) << "the sub-type must be a member too";
  EXPECT_FALSE(sets.Matches(2, 0));
  // 1 + 256 is 257, whose low eight bits are 1. A lookup that cut the code down to one byte would
  // wrongly accept it.
  EXPECT_FALSE(sets.Matches(1 + 256, 0)) << "codes beyond 255 never match";
  EXPECT_FALSE(sets.Matches(-1, 0));
  EXPECT_FALSE((TZDBTypeSets{{255}, {255}}).Matches(255, 256));
  // 255 is the highest code that can be a member, so this pins the upper edge from the inside
  // while the line above pins it from the outside.
  EXPECT_TRUE((TZDBTypeSets{{255}, {255}}).Matches(255, 255));
}

TEST(TypeRulesMessages, ComparisonErrorsNameTheFailingOperand) {
  struct Case {
    TZDBTokenOperator Op;
    TSampleType Left, Right;
    const char* Error;  // empty: accepted
  };
  // The expected words depend on what was found. Compared with a character value, an Integer is
  // answered with the Char kinds, but a Blob is answered with CLOB alone, the one large object
  // that would have fitted. The Date and Timestamp cases show that the same pair can fail for =
  // and pass for <.
  const Case cases[] = {
      {toEQ, {"'a'", 1, 0}, {"1", 6, 0}, "Expected Char, GUID, or VarChar expression but instead found 1"},
      {toEQ, {"DateCol", 10, 0}, {"TsCol", 12, 0}, "Expected Date expression but instead found TsCol"},
      {toEQ, {"TsCol", 12, 0}, {"DateCol", 10, 0}, ""},
      {toLT, {"DateCol", 10, 0}, {"TsCol", 12, 0}, ""},
      {toEQ, {"BoolCol", 4, 0}, {"1", 6, 0}, ""},
      {toLT, {"BoolCol", 4, 0}, {"TRUE", 4, 0}, "but instead found BoolCol"},
      {toEQ, {"'a'", 1, 0}, {"BlobCol", 3, 0}, "Expected CLOB expression but instead found BlobCol"},
  };
  for (const Case& c : cases) {
    TTypeRuleHost host;
    TZDBExprToken* node = host.Bin(c.Op, host.Col(FromUtf8(c.Left.Name), c.Left.DataType, c.Left.SubType),
                                   host.Col(FromUtf8(c.Right.Name), c.Right.DataType, c.Right.SubType));
    SCOPED_TRACE(std::string(c.Left.Name) + " " + c.Right.Name);
    try {
      host.ValidateToken(node);
      EXPECT_STREQ(c.Error, "");
    } catch (const TTypeRuleError& e) {
      // This guard is needed because an empty string is found in any text: without it, a case that
      // should be accepted but throws would slip through the substring check below.
      EXPECT_NE(std::string(c.Error), "");
      EXPECT_NE(e.Text().find(c.Error), std::string::npos) << e.Text();
    }
  }
}

// ---- NULL constants, parameters, row values --------------------------------------------------------

TEST(TypeRulesOperands, NullConstantsByNullMode) {
  {
    TTypeRuleHost host;
    // In this mode the NULL borrows the type of the other operand for the length of the check and
    // gives it back afterwards. That is why the node ends up as an Integer while the NULL has type
    // 0 again.
    host.StandardNull = false;
    TZDBExprToken* null = host.Null();
    TZDBExprToken* node = host.Bin(toADD, host.Const(u"1", DataTypeInteger), null);
    host.ValidateToken(node);
    EXPECT_EQ(node->GetDataType(), DataTypeInteger) << "typed while the NULL stood for an Integer";
    EXPECT_EQ(null->GetDataType(), 0) << "untyped again";
    EXPECT_TRUE(null->GetNullConstant());
  }
  {
    // Also when the check fails, the NULL is untyped again.
    TTypeRuleHost host;
    host.StandardNull = false;
    TZDBExprToken* null = host.Null();
    // Borrowing Boolean does not help here, since addition has no row for it. The refusal leaves
    // by an exception, so the type has to be taken back on that path as well.
    EXPECT_THROW(host.ValidateToken(host.Bin(toADD, null, host.Const(u"TRUE", DataTypeBoolean))), TTypeRuleError);
    EXPECT_EQ(null->GetDataType(), 0);
    // With a NULL on both sides neither operand has a type to lend, so even a comparison is
    // refused.
    EXPECT_THROW(host.ValidateToken(host.Bin(toEQ, host.Null(), host.Null())), TTypeRuleError);
  }
  {
    // StandardNull is left at its default here. The same expression that passed above is now
    // refused, and the error points at the NULL and not at the sum.
    TTypeRuleHost host;
    TZDBExprToken* null = host.Null();
    try {
      host.ValidateToken(host.Bin(toADD, host.Const(u"1", DataTypeInteger), null));
      ADD_FAILURE() << "a NULL constant must pass the checks itself with standard null behaviour";
    } catch (const TTypeRuleError& e) {
      EXPECT_EQ(e.At, null);
      EXPECT_NE(e.Text().find("but instead found NULL"), std::string::npos);
    }
  }
}

TEST(TypeRulesOperands, DynamicParameters) {
  {
    TTypeRuleHost host;
    // Two parameters cannot type each other. The left one is kept in a variable because the error
    // has to name it and not the one on the right.
    TZDBExprToken* first = host.Param();
    try {
      host.ValidateToken(host.Bin(toADD, first, host.Param()));
      ADD_FAILURE();
    } catch (const TTypeRuleError& e) {
      EXPECT_EQ(e.At, first);
      EXPECT_EQ(e.Text(), "Invalid expression ? found, dynamic parameter type cannot be inferred");
    }
  }
  struct Case {
    TZDBTokenOperator Op;
    bool ParamLeft;
    int32_t DataType, SubType, Length;
    int32_t ParamLength;  // what the parameter ends with
  };
  // The parameter takes type and sub-type from the other operand, whichever side it stands on.
  // Length follows only for the fixed sub-type: against a Char column of length 5, sub-type 130
  // gives the parameter length 5 and sub-type 0 gives it length 0.
  const Case cases[] = {
      {toADD, false, DataTypeSmallInt, 0, 0, 0},  {toMUL, true, DataTypeDecimal, 0, 0, 0},
      {toEQ, true, DataTypeCharacter, 0, 5, 0},    // a varying Char parameter takes length 0
      {toEQ, false, DataTypeCharacter, 130, 5, 5}, {toAND, false, DataTypeBoolean, 0, 0, 0},
      {toMOD, true, DataTypeInteger, 0, 0, 0},     {toLT, false, DataTypeDate, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TTypeRuleHost host;
    TZDBExprToken* param = host.Param();
    TZDBExprToken* other = host.Col(u"Qty", c.DataType, c.SubType, c.Length);
    host.ValidateToken(c.ParamLeft ? host.Bin(c.Op, param, other) : host.Bin(c.Op, other, param));
    SCOPED_TRACE(TokenOperatorName(c.Op));
    // The type must reach both the parameter token and the token behind it in SourceToken. A
    // change that sets only one of them leaves the two disagreeing.
    for (const TZDBExprToken* t : {param, param->SourceToken}) {
      EXPECT_EQ(t->GetDataType(), c.DataType);
      EXPECT_EQ(t->GetSubType(), c.SubType);
      EXPECT_EQ(t->GetLength(), c.ParamLength);
    }
  }
  {
    TTypeRuleHost host;
    // Negation fits many types and so cannot choose one for a lone parameter. NOT takes nothing
    // but a Boolean, which settles the type.
    EXPECT_THROW(host.ValidateToken(host.Un(toNEGATE, host.Param())), TTypeRuleError);
    TZDBExprToken* param = host.Param();
    host.ValidateToken(host.Un(toNOT, param));
    EXPECT_EQ(param->GetDataType(), DataTypeBoolean);
    EXPECT_EQ(param->SourceToken->GetDataType(), DataTypeBoolean);
  }
}

// Rows compare only with rows of the same size, and the members are then checked pair by pair with
// the rules for single values. Whichever side holds the scalar, the error names the scalar and not
// the row.
TEST(TypeRulesOperands, RowValues) {
  struct Case {
    const char* Name;
    const char* Error;  // substring; empty: accepted
  };
  const Case cases[] = {
      {"row = scalar", "Expected row value but instead found 3"},
      {"scalar = row", "Expected row value but instead found 3"},
      {"member count", "invalid number of row value members specified"},
      {"members typed pairwise", ""},
      {"member mismatch", "Expected Boolean, SmallInt, Integer, BigInt, Float, Decimal, Interval Year"},
      {"row in arithmetic", "row values not allowed"},
      {"query of two columns", "Expected row value but instead found 3"},
      {"query of one column", ""},
  };
  for (const Case& c : cases) {
    TTypeRuleHost host;
    const std::string name = c.Name;
    auto i = [&](const char16_t* t) { return host.Const(t, DataTypeInteger); };
    // Builds a query whose select list has the given number of visible columns plus one hidden
    // one. The hidden column must not count: query(1) still passes as a single value although its
    // list holds two entries, while query(2) is treated as a row.
    auto query = [&](int columns) {
      TZDBExprToken* list = host.Make(ttCLAUSE);
      for (int k = 0; k < columns; ++k) list->AddArgument(host.Typed(ttSELECTCOLUMN, u"c", DataTypeInteger));
      TZDBExprToken* hidden = host.Typed(ttSELECTCOLUMN, u"h", DataTypeInteger);
      hidden->Hidden = true;
      list->AddArgument(hidden);
      TZDBExprToken* q = host.Make(ttQUERY, u"query");
      // The query itself carries the type of its single value, and this is what lets the
      // one-column query be compared with the constant 3.
      q->SetDataType(DataTypeInteger);
      q->SetNumArguments(13);
      q->SetArgument(2, list);
      return q;
    };
    // The node is chosen by the name of the case, so each name in the table needs its own line
    // below. Without one, node would stay null and be handed to ValidateToken.
    TZDBExprToken* node = nullptr;
    TZDBExprToken* param = host.Param();
    if (name == "row = scalar") node = host.Bin(toEQ, host.Row({i(u"1"), i(u"2")}), i(u"3"));
    if (name == "scalar = row") node = host.Bin(toEQ, i(u"3"), host.Row({i(u"1"), i(u"2")}));
    if (name == "member count") node = host.Bin(toEQ, host.Row({i(u"1"), i(u"2")}), host.Row({i(u"1"), i(u"2"), i(u"3")}));
    if (name == "members typed pairwise")
      node = host.Bin(toEQ, host.Row({i(u"1"), host.Const(u"'x'", DataTypeCharacter)}), host.Row({i(u"2"), param}));
    if (name == "member mismatch")
      node = host.Bin(toEQ, host.Row({i(u"1"), host.Const(u"'x'", DataTypeCharacter)}),
                      host.Row({host.Const(u"'y'", DataTypeCharacter), i(u"2")}));
    if (name == "row in arithmetic") node = host.Bin(toADD, i(u"1"), host.Row({i(u"1"), i(u"2")}));
    if (name == "query of two columns") node = host.Bin(toEQ, i(u"3"), query(2));
    if (name == "query of one column") node = host.Bin(toEQ, i(u"3"), query(1));
    SCOPED_TRACE(name);
    try {
      host.ValidateToken(node);
      EXPECT_STREQ(c.Error, "");
      EXPECT_EQ(node->GetDataType(), DataTypeBoolean);
    } catch (const TTypeRuleError& e) {
      EXPECT_NE(std::string(c.Error), "");
      EXPECT_NE(e.Text().find(c.Error), std::string::npos) << e.Text();
    }
    if (name == "members typed pairwise") {
      // The parameter is the second member and therefore takes its type from 'x', not from the
      // Integer in front of it.
      EXPECT_EQ(param->GetDataType(), DataTypeCharacter);
    }
  }
}

// ---- Predicates ---------------------------------------------------------------------------------------

TEST(TypeRulesPredicates, LikeContainsInBetween) {
  struct Case {
    const char* Name;
    const char* Error;  // substring; empty: accepted
  };
  // BETWEEN sides with equality on dates, not with ordering: a Date tested against a Timestamp
  // bound is refused although date < ts is accepted, while a Timestamp tested against a Date bound
  // passes. For IS NULL, a row is a legal operand but an array reference is not.
  const Case cases[] = {
      {"like", ""},
      {"like escape two characters", "Invalid expression 'ab' found, only a single character allowed"},
      {"like escape not constant", "Expected kind"},
      {"like number", "Expected CLOB expression but instead found BlobCol"},
      {"like integer pattern", "Expected Char, GUID, or VarChar expression but instead found 5"},
      {"like two parameters", "dynamic parameter type cannot be inferred"},
      {"like tested parameter", ""},
      {"like pattern parameter", ""},
      {"in", ""},
      {"in mismatch", "Expected Boolean, SmallInt, Integer, BigInt, Float, Decimal, Interval Year"},
      {"in only parameters", "dynamic parameter type cannot be inferred"},
      {"in parameters on both sides", ""},
      {"between parameters", ""},
      {"in query of two columns", "Expected row value"},
      {"in array", "array references not allowed"},
      {"between date timestamp", "Expected Date expression but instead found TsCol"},
      {"between timestamp date", ""},
      {"contains", ""},
      {"contains no index", "CONTAINS or DOES NOT CONTAIN can only be used with a text-indexed column"},
      {"contains not column", "Expected kind"},
      {"contains number", "Expected Char, GUID, or VarChar expression but instead found 5"},
      {"is null array", "array references not allowed"},
      {"is null row", ""},
  };
  for (const Case& c : cases) {
    TTypeRuleHost host;
    const std::string name = c.Name;
    // Fixed sub-type and length 20 are chosen so that the checks at the end can tell a parameter
    // that copied this column from one that became a plain varying string of length 0.
    TZDBExprToken* text = host.Col(u"Name", DataTypeCharacter, SubTypeFixed, 20);
    TZDBExprToken* param = host.Param();
    TZDBExprToken* param2 = host.Param();
    auto str = [&](const char16_t* t) { return host.Const(t, DataTypeCharacter, 0, 2); };
    auto num = [&](const char16_t* t) { return host.Const(t, DataTypeInteger); };
    TZDBExprToken* node = nullptr;
    // The first argument is the tested value. After it come the pattern and the optional escape
    // for LIKE, the list values for IN, or the lower and upper bound for BETWEEN.
    auto pred = [&](TZDBTokenOperator op, std::initializer_list<TZDBExprToken*> args) {
      return host.Node(ttEXTBINARY, op, args, u"pred");
    };
    if (name == "like") {
      TZDBExprToken* escape = str(u"'!'");
      // TokenConstant holds the value without its quotes, while the token text keeps them. The
      // one-character rule applies to the value, as '!' is three characters long in the text.
      escape->TokenConstant = u"!";
      node = pred(toLIKE, {text, str(u"'a%'"), escape});
    }
    if (name == "like escape two characters") {
      TZDBExprToken* escape = str(u"'ab'");
      escape->TokenConstant = u"ab";
      node = pred(toNOTLIKE, {text, str(u"'a%'"), escape});
    }
    if (name == "like escape not constant") node = pred(toLIKE, {text, str(u"'a%'"), host.Col(u"E", DataTypeCharacter)});
    if (name == "like number") node = pred(toLIKE, {host.Col(u"BlobCol", DataTypeLargeObject), str(u"'a%'")});
    if (name == "like integer pattern") node = pred(toLIKE, {text, num(u"5")});
    if (name == "like two parameters") node = pred(toLIKE, {param, param2});
    if (name == "like tested parameter") node = pred(toLIKE, {param, str(u"'a%'")});
    if (name == "like pattern parameter") node = pred(toLIKE, {text, param});
    // The list mixes Integer and Float on purpose, to show below that the parameter follows the
    // tested SmallInt column and not its neighbours.
    if (name == "in") node = pred(toIN, {host.Col(u"Qty", DataTypeSmallInt), num(u"1"), host.Const(u"2.5", DataTypeFloat), param});
    if (name == "in mismatch") node = pred(toNOTIN, {num(u"1"), num(u"2"), str(u"'a'")});
    if (name == "in only parameters") node = pred(toIN, {param, param2});
    if (name == "in parameters on both sides") node = pred(toIN, {param, num(u"1"), param2});
    // Both the tested value and the lower bound are untyped here, so the Integer upper bound has
    // to supply the type for the two of them.
    if (name == "between parameters") node = pred(toBETWEEN, {param, param2, num(u"1")});
    if (name == "in query of two columns") {
      TZDBExprToken* list = host.Make(ttCLAUSE);
      list->AddArgument(host.Typed(ttSELECTCOLUMN, u"a", DataTypeInteger));
      list->AddArgument(host.Typed(ttSELECTCOLUMN, u"b", DataTypeInteger));
      TZDBExprToken* q = host.Make(ttQUERY, u"query");
      q->SetNumArguments(13);
      q->SetArgument(2, list);
      node = pred(toIN, {num(u"1"), q});
    }
    if (name == "in array") node = pred(toIN, {num(u"1"), host.Typed(ttARRAYREF, u"arr", DataTypeInteger)});
    if (name == "between date timestamp")
      node = pred(toBETWEEN, {host.Col(u"DateCol", DataTypeDate), host.Col(u"D2", DataTypeDate), host.Col(u"TsCol", DataTypeTimestamp)});
    if (name == "between timestamp date")
      node = pred(toNOTBETWEEN, {host.Col(u"TsCol", DataTypeTimestamp), host.Col(u"DateCol", DataTypeDate), param});
    if (name == "contains" || name == "contains no index") {
      // The host decides by this set whether a column has a text index. The "no index" case runs
      // the same predicate and leaves the column out of the set.
      if (name == "contains") host.TextIndexed.insert(text);
      node = pred(toCONTAINS, {text, param});
    }
    if (name == "contains not column") node = pred(toCONTAINSANY, {str(u"'x'"), str(u"'y'")});
    if (name == "contains number") {
      host.TextIndexed.insert(text);
      node = pred(toNOTCONTAINS, {text, num(u"5")});
    }
    if (name == "is null array") node = pred(toISNULL, {host.Typed(ttARRAYREF, u"arr", DataTypeInteger)});
    if (name == "is null row") node = pred(toISNOTNULL, {host.Row({num(u"1"), num(u"2")})});
    SCOPED_TRACE(name);
    try {
      host.ValidateToken(node);
      EXPECT_STREQ(c.Error, "");
      EXPECT_EQ(node->GetDataType(), DataTypeBoolean);
    } catch (const TTypeRuleError& e) {
      EXPECT_NE(std::string(c.Error), "");
      EXPECT_NE(e.Text().find(c.Error), std::string::npos) << e.Text();
      // The checks below describe parameters after a successful validation, so a refused case must
      // not reach them.
      continue;
    }
    // What the parameters became.
    if (name == "like tested parameter" || name == "contains") {
      // A tested LIKE parameter and a CONTAINS parameter become varying strings without a length,
      // even though the pattern has length 2 and the column length 20. A LIKE pattern parameter,
      // in contrast, copies the sub-type and length of the tested column.
      EXPECT_EQ(param->GetDataType(), DataTypeCharacter);
      EXPECT_EQ(param->GetSubType(), SubTypeVarying);
      EXPECT_EQ(param->GetLength(), 0);
    }
    if (name == "like pattern parameter") {
      EXPECT_EQ(param->GetSubType(), SubTypeFixed);
      EXPECT_EQ(param->GetLength(), 20);
    }
    if (name == "in") {
      EXPECT_EQ(param->GetDataType(), DataTypeSmallInt);
    }
    if (name == "in parameters on both sides" || name == "between parameters") {
      EXPECT_EQ(param->GetDataType(), DataTypeInteger);
      EXPECT_EQ(param2->GetDataType(), DataTypeInteger);
    }
    if (name == "between timestamp date") {
      EXPECT_EQ(param->GetDataType(), DataTypeTimestamp);
    }
  }
}

// ---- Assignments --------------------------------------------------------------------------------------

TEST(TypeRulesAssignments, TargetsAcceptTheirValues) {
  // A target of several day-time fields takes the intervals that start with the same field: hms
  // accepts h, hmi, hs and hms, but not mi. Single-field targets take their own kind and integers.
  // A y2m target is wider here than in comparisons and accepts yy and mm too.
  const auto accepted = ExpandTable({
      {"CHAR", "CHAR clob"},
      {"BYTE", "BYTE blob"},
      {"clob", "clob CHAR"},
      {"blob", "blob BYTE"},
      {"bool", "bool INT"},
      {"INT", "NUM SINGLE"},
      {"flt dec", "NUM"},
      {"date", "date"},
      {"time", "time"},
      {"ts", "date ts"},
      {"yy", "INT yy"},
      {"mm", "INT mm"},
      {"y2m", "YM"},
      {"d", "INT d"},
      {"h", "INT h"},
      {"mi", "INT mi"},
      {"s", "INT s"},
      {"ms", "INT ms"},
      {"DAYDT", "DAYDT"},
      {"hmi hs hms", "h hmi hs hms"},
      {"mis mims", "mi mis mims"},
      {"sms", "s sms"},
  });
  // The single-field targets were listed with their own rows; DAYDT above also named Day itself.
  for (const auto& tt : kTypes) {
    const std::set<std::string> values =
        std::string(tt.Name) == "d" ? Expand("INT d") : accepted.at(tt.Name);
    for (const auto& vt : kTypes) {
      TTypeRuleHost host;
      TZDBExprToken* target = Sample(host, tt, u"T");
      TZDBExprToken* value = Sample(host, vt, u"V");
      SCOPED_TRACE(std::string(tt.Name) + " := " + vt.Name);
      const bool expected = values.count(vt.Name) != 0;
      try {
        CheckAssignment(host, target, value);
        EXPECT_TRUE(expected);
      } catch (const TTypeRuleError& e) {
        EXPECT_FALSE(expected) << e.Text();
        // The target is never to blame in this loop, since every sample type can be assigned to.
        // Refusals have to point at the value.
        EXPECT_EQ(e.At, value);
      }
    }
    TTypeRuleHost host;
    EXPECT_NO_THROW(CheckAssignment(host, Sample(host, tt, u"T"), host.Null())) << "NULL fits every target";
  }
  // A target without a type accepts nothing, not even NULL.
  TTypeRuleHost host;
  // This is the reverse of the check above: NULL is accepted as a value because the target has a
  // type, and with a target of type 0 there is nothing for it to fit.
  EXPECT_THROW(CheckAssignment(host, host.Null(), host.Null()), TTypeRuleError);
}

TEST(TypeRulesAssignments, MessagesParametersAndRows) {
  TTypeRuleHost host;
  try {
    CheckAssignment(host, host.Col(u"Name", DataTypeCharacter, SubTypeFixed, 10), host.Const(u"1", DataTypeInteger));
    ADD_FAILURE();
  } catch (const TTypeRuleError& e) {
    // The list starts with NULL, unlike the one for operators, because an assignment takes a NULL
    // constant whatever the null mode of the host.
    EXPECT_EQ(e.Text(), "Expected NULL, Char, GUID, or VarChar expression but instead found 1");
  }
  // An interval of minutes does not fit an hour-to-second target; one of hours does.
  TZDBExprToken* hourToSecond = host.Col(u"T", DataTypeDayTimeInterval, IntervalHour | IntervalMinute | IntervalSecond);
  EXPECT_THROW(CheckAssignment(host, hourToSecond, host.Const(u"INTERVAL '5' MINUTE", 14, IntervalMinute)),
               TTypeRuleError);
  EXPECT_NO_THROW(CheckAssignment(host, hourToSecond, host.Const(u"INTERVAL '5' HOUR", 14, IntervalHour)));

  TZDBExprToken* param = host.Param();
  // A parameter used as a value takes the target's type, here Decimal, and its scale of 2 is
  // expected on the source token as well.
  CheckAssignment(host, host.Col(u"Price", DataTypeDecimal, 0, 0, 2), param);
  EXPECT_EQ(param->GetDataType(), DataTypeDecimal);
  EXPECT_EQ(param->SourceToken->GetScale(), 2);

  // One token serves several rows below. That works because it already has a type and the checks
  // have no need to give it another.
  TZDBExprToken* i = host.Const(u"1", DataTypeInteger);
  EXPECT_THROW(CheckAssignment(host, host.Row({i, i}), i), TTypeRuleError);
  try {
    CheckAssignment(host, i, host.Row({i, i}));
    ADD_FAILURE();
  } catch (const TTypeRuleError& e) {
    EXPECT_EQ(e.Text(), "Expected expression but instead found row");
  }
  EXPECT_THROW(CheckAssignment(host, host.Row({i, i}), host.Row({i})), TTypeRuleError);
  TZDBExprToken* p2 = host.Param();
  // Row targets and values are matched by position, so the parameter takes Date from the second
  // target and not Integer from the first.
  CheckAssignment(host, host.Row({i, host.Col(u"D", DataTypeDate)}), host.Row({i, p2}));
  EXPECT_EQ(p2->GetDataType(), DataTypeDate);

  TZDBExprToken* required = host.Col(u"Expr", DataTypeBigInt);
  // This variant takes the target as bare codes instead of a token. A BigInt value passes for an
  // Integer target: assignment checks the kind of number, not whether the value fits its range.
  EXPECT_NO_THROW(CheckAssignmentType(host, DataTypeInteger, 0, required));
  EXPECT_THROW(CheckAssignmentType(host, DataTypeInteger, 0, host.Col(u"C", DataTypeCharacter)), TTypeRuleError);
}

// ---- Multi-branch results -------------------------------------------------------------------------------

TEST(TypeRulesUnify, SourceCheckAndWidening) {
  struct Branch {
    int32_t DataType, SubType, Length, Scale;
  };
  // The negative codes are markers of this test and not data types. The loop below turns -1 into a
  // NULL constant and -2 into a dynamic parameter.
  constexpr Branch kNullBranch{-1, 0, 0, 0};
  constexpr Branch kParamBranch{-2, 0, 0, 0};
  struct Case {
    std::vector<Branch> Branches;
    int32_t DataType, SubType, Length, Scale;
    const char* Error;
  };
  // NULLs and parameters are passed over when the source branch is looked for, so the first typed
  // branch sets the type and the later ones may widen it. Decimal(2), Integer, Decimal(4) ends as
  // a Decimal of scale 4. Fixed 10 with varying 5 ends as varying 10, the longer length with the
  // looser sub-type, whichever comes first. A Date does not widen to a Timestamp: that pair is
  // refused.
  const Case cases[] = {
      {{{1, 130, 10, 0}, {1, 0, 5, 0}}, 1, 0, 10, 0, ""},
      {{{1, 0, 5, 0}, {1, 130, 10, 0}}, 1, 0, 10, 0, ""},
      {{{1, 130, 3, 0}, {1, 130, 8, 0}}, 1, 130, 8, 0, ""},
      {{{1, 0, 5, 0}, {3, 150, 0, 0}}, 3, 150, 0, 0, ""},
      {{{2, 130, 4, 0}, {3, 0, 0, 0}}, 3, 0, 0, 0, ""},
      {{{5, 0, 0, 0}, {8, 0, 0, 0}}, 8, 0, 0, 0, ""},  // COALESCE(SmallIntCol, 1.5) is a Float
      {{{5, 0, 0, 0}, {6, 0, 0, 0}, {7, 0, 0, 0}}, 7, 0, 0, 0, ""},
      {{{9, 0, 0, 2}, {6, 0, 0, 0}, {9, 0, 0, 4}}, 9, 0, 0, 4, ""},
      {{{8, 0, 0, 0}, {9, 0, 0, 3}}, 8, 0, 0, 0, ""},
      {{{6, 0, 0, 0}, {9, 0, 0, 3}}, 9, 0, 0, 3, ""},
      {{kNullBranch, {6, 0, 0, 0}}, 6, 0, 0, 0, ""},
      {{kParamBranch, {10, 0, 0, 0}}, 10, 0, 0, 0, ""},
      {{{6, 0, 0, 0}, {13, 4, 0, 0}}, 6, 0, 0, 0, ""},  // assignable, but no widening
      {{kNullBranch, kNullBranch}, 0, 0, 0, 0, "at least one of the result expressions must be non-NULL"},
      {{kParamBranch, kParamBranch}, 0, 0, 0, 0, "dynamic parameter type cannot be inferred"},
      {{kNullBranch, kParamBranch}, 0, 0, 0, 0, "Invalid expression ? found, dynamic parameter type cannot be inferred"},
      {{{6, 0, 0, 0}, {1, 0, 1, 0}}, 0, 0, 0, 0, "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal"},
      {{{10, 0, 0, 0}, {12, 0, 0, 0}}, 0, 0, 0, 0, "Expected NULL or Date expression but instead found b"},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    TTypeRuleHost host;
    TZDBExprTokens branches;
    for (const Branch& b : c.Branches) {
      if (b.DataType == -1)
        branches.push_back(host.Null());
      else if (b.DataType == -2)
        branches.push_back(host.Param());
      else
        branches.push_back(host.Col(u"b", b.DataType, b.SubType, b.Length, b.Scale));
    }
    // The node is created without arguments because UnifyBranches gets the branches separately and
    // uses the node to receive the result.
    TZDBExprToken* node = host.Func(toCOALESCE, {});
    SCOPED_TRACE("case " + std::to_string(n));
    try {
      UnifyBranches(host, *node, branches);
      EXPECT_STREQ(c.Error, "");
    } catch (const TTypeRuleError& e) {
      EXPECT_NE(std::string(c.Error), "");
      EXPECT_NE(e.Text().find(c.Error), std::string::npos) << e.Text();
      // After a refusal the node has no agreed type, so the result checks apply only to accepted
      // cases.
      continue;
    }
    EXPECT_EQ(node->GetDataType(), c.DataType);
    EXPECT_EQ(node->GetSubType(), c.SubType);
    EXPECT_EQ(node->GetLength(), c.Length);
    EXPECT_EQ(node->GetScale(), c.Scale);
    for (TZDBExprToken* b : branches) {
      // Only parameters are looked at, because a NULL branch is not expected to carry the result
      // type and a typed column keeps its own.
      if (IsDynParam(b)) {
        EXPECT_EQ(b->GetDataType(), c.DataType) << "a parameter branch takes the source's type";
      }
    }
  }
}

}  // namespace
