// The token tree: node attributes, argument slots, copies and comparisons of whole trees, the
// operator rewrites and the holder of one tree.

#include <gtest/gtest.h>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/sql/zdbsql_compiled.h"
#include "engine/sql/zdbsql_parser.h"
#include "engine/sql/zdbsql_token.h"
#include "tests/engine/sql/sql_tree_text.h"

namespace {

using namespace zdb;

// Checks how expression tree nodes keep their attributes, argument slots and parent links, how
// whole trees are cloned, compared and relinked, and how comparisons and NOT are rewritten. Trees
// are either put together by hand from small factories or parsed from text, and many results are
// compared in a compact prefix notation. Ownership runs through all of it: a TZDBTokenPtr owns a
// root, release() hands a node over to its new parent, and a node taken out of its slot has to be
// wrapped or freed by the test. Parent links are verified separately by a recursive walk, since
// the printed text does not show them.
TZDBTokenPtr Node(TZDBTokenType type, TZDBTokenOperator op = toNONE, const String& name = u"") {
  TZDBTokenPtr node(new TZDBExprToken());
  node->TokenType = type;
  node->TokenOperator = op;
  node->Name = name;
  return node;
}

// The text is stored as given and not checked against the data type, so a test may use a letter as
// the text of an Integer constant merely to tell nodes apart.
TZDBTokenPtr Constant(const String& text, int32_t dataType = DataTypeInteger) {
  TZDBTokenPtr node = Node(ttCONST);
  node->SetDataType(dataType);
  node->TokenConstant = text;
  return node;
}

// Expression and parser are locals that are gone when the tree is returned, so callers may rely
// only on what the nodes themselves hold.
TZDBTokenPtr Parse(const String& text, TZDBParseOptions options = {}) {
  TZDBCompiledExpr expr;
  expr.SetExpression(text);
  TZDBExprParser parser;
  parser.Initialize(&expr);
  return parser.ParseExpr(options);
}

// Every child names its parent: what the writers and the parser promise.
void ExpectParentsLinked(const TZDBExprToken* node) {
  if (node == nullptr) return;
  // Empty slots are legal and are skipped. The parent of the starting node is not checked, so the
  // walk also works on a subtree.
  auto check = [node](const TZDBExprToken* child) {
    if (child == nullptr) return;
    EXPECT_EQ(child->UpperToken, node);
    ExpectParentsLinked(child);
  };
  check(node->GetLeftToken());
  check(node->GetRightToken());
  for (int32_t i = 0; i < node->GetNumArguments(); ++i) check(node->GetArgument(i));
}

TEST(TokenEnumerations, RangesAndNames) {
  // The counts are pinned on purpose: adding or removing an enumerator fails here and draws
  // attention to the name tables and to ranges such as the predicate operators.
  EXPECT_EQ(ZDB_SQL_TOKEN_TYPE_COUNT, 61);
  EXPECT_EQ(ZDB_SQL_OPERATOR_COUNT, 257);
  EXPECT_STREQ(TokenTypeName(ttWORDGEN), "ttWORDGEN");
  EXPECT_STREQ(TokenOperatorName(toSUBINTERVAL), "toSUBINTERVAL");
  EXPECT_EQ(toSUBINTERVAL, 16);
  // With 257 operators, 257 is the first ordinal past the end; the lookup answers with an empty
  // name instead of reading beyond its table.
  EXPECT_STREQ(TokenOperatorName(static_cast<TZDBTokenOperator>(257)), "");
  EXPECT_TRUE(IsPredicateOperator(toBETWEEN));
  EXPECT_TRUE(IsPredicateOperator(toNOTLIKE));
  EXPECT_FALSE(IsPredicateOperator(toUPPER));
  EXPECT_FALSE(IsPredicateOperator(toALL));
  TZDBParseOptions options{poAllowAggregates, poConvertDynamic};
  // These two options occupy the lowest and the highest of 32 bits, so the set has to be handled
  // as an unsigned value.
  EXPECT_EQ(options.Bits(), 0x80000001u);
  EXPECT_FALSE((options - poConvertDynamic).Has(poConvertDynamic));
  EXPECT_TRUE((options + poAllowRowValues).Has(poAllowRowValues));
}

TEST(TokenNode, CreatedEmptyWithPositionMinusOne) {
  TZDBExprToken node;
  EXPECT_EQ(node.Position, -1);
  EXPECT_EQ(node.TokenType, ttNONE);
  EXPECT_EQ(node.GetDataType(), 0);
  EXPECT_EQ(node.GetNumArguments(), 0);
  EXPECT_EQ(node.GetArgumentTokensCapacity(), 0);
  EXPECT_EQ(node.GetAssignedToken(), nullptr);
}

TEST(TokenNode, TypeWritersKeepAttributesConsistent) {
  TZDBExprToken node;
  node.SetDataType(DataTypeDecimal);
  node.SetScale(2);
  EXPECT_EQ(node.GetScale(), 2);
  node.SetDataType(DataTypeInteger);  // an Integer has no scale
  EXPECT_EQ(node.GetScale(), 0);
  // The setter looks at the current data type and ignores a scale the type cannot have. The type
  // therefore has to be set before the scale.
  node.SetScale(3);
  EXPECT_EQ(node.GetScale(), 0);

  node.SetDataType(DataTypeCharacter);
  // Comparison flags share this integer with the number in its low bits: bit 20 is ignore case,
  // and bits 21 and 23, used further down, are ignore accent and ignore width.
  node.Collation = 1033 | (1 << 20);
  EXPECT_TRUE(node.GetIgnoreCase());
  node.SetLength(40);
  // The GUID subtype dictates the length, so the 40 set just before is overwritten.
  node.SetSubType(SubTypeGuid);
  EXPECT_EQ(node.GetLength(), GuidCharLength);
  node.SetDataType(DataTypeBoolean);  // a Boolean has no collation
  EXPECT_EQ(node.Collation, 0);
  EXPECT_EQ(node.GetSubType(), 0);

  node.SetDataType(DataTypeDayTimeInterval);
  node.SetSubType(IntervalDay | IntervalHour);
  EXPECT_EQ(node.GetSubType(), 192);
  // Day and minute without the hour between them are rejected as a whole: the earlier 192 stays,
  // it is neither cleared nor partly changed.
  node.SetSubType(IntervalDay | IntervalMinute);  // not a qualifier: ignored
  EXPECT_EQ(node.GetSubType(), 192);

  node.SetIgnoreAccent(true);
  node.SetIgnoreWidth(true);
  // The Boolean type above reset the collation to 0, so exactly the two new bits are expected.
  // Clearing one flag afterwards must leave the other in place.
  EXPECT_EQ(node.Collation, (1 << 21) | (1 << 23));
  node.SetIgnoreAccent(false);
  EXPECT_FALSE(node.GetIgnoreAccent());
  EXPECT_TRUE(node.GetIgnoreWidth());
}

TEST(TokenNode, AssignTypeGivesParametersOpenLength) {
  TZDBExprToken source;
  source.SetDataType(DataTypeCharacter);
  source.SetLength(30);
  TZDBExprToken param;
  param.TokenType = ttDYNPARAM;
  // The kind of the receiving node decides about the length, so TokenType must be set before
  // AssignType. From the same varying text of length 30 a parameter gets 0 and a column reference
  // gets 30.
  param.AssignType(source);
  EXPECT_EQ(param.GetDataType(), DataTypeCharacter);
  EXPECT_EQ(param.GetLength(), 0);
  TZDBExprToken column;
  column.TokenType = ttCOLUMNREF;
  column.AssignType(source);
  EXPECT_EQ(column.GetLength(), 30);

  source.SetSubType(SubTypeFixed);
  param.AssignType(source);  // a fixed CHAR keeps its length even for a parameter
  EXPECT_EQ(param.GetLength(), 30);
  param.AdjustCharType();
  EXPECT_EQ(param.GetSubType(), SubTypeVarying);
}

TEST(TokenNode, NullConstant) {
  // Three things must hold together: the node is a constant, it has no data type, and its text is
  // NULL in any letter case. The lines below break them one at a time.
  EXPECT_TRUE(Constant(u"null", DataTypeNone)->GetNullConstant());
  EXPECT_FALSE(Constant(u"NULL", DataTypeCharacter)->GetNullConstant());
  EXPECT_FALSE(Constant(u"-NULL", DataTypeNone)->GetNullConstant());
  TZDBTokenPtr column = Node(ttCOLUMNREF);
  column->TokenConstant = u"NULL";
  EXPECT_FALSE(column->GetNullConstant());
}

TEST(TokenNode, ArgumentSlotsGrowByEightAndKeepRemovedNodesAlive) {
  TZDBTokenPtr list = Node(ttCLAUSE);
  // Raw pointers are kept beside the list so that nodes can still be identified, and freed, after
  // the list has let go of them.
  TZDBExprToken* items[9];
  for (int i = 0; i < 9; ++i) {
    items[i] = Constant(String(1, static_cast<Char>(u'a' + i))).release();
    list->AddArgument(items[i]);
    EXPECT_EQ(items[i]->UpperToken, list.get());
  }
  EXPECT_EQ(list->GetNumArguments(), 9);
  // Eight slots are full when the ninth node arrives, so the array grows by another eight to 16.
  EXPECT_EQ(list->GetArgumentTokensCapacity(), 16);

  list->DeleteArgument(8);  // the last one: a nil slot stays behind the count
  EXPECT_EQ(list->GetNumArguments(), 8);
  EXPECT_EQ(list->GetArgumentTokens()[8], nullptr);
  EXPECT_EQ(items[8]->TokenConstant, u"i");  // still alive, now ours to free
  TZDBTokenPtr removed(items[8]);

  // Removing the first argument closes the gap: items 1 to 7 now sit in slots 0 to 6, and item 0
  // belongs to the test.
  list->DeleteArgument(0);
  EXPECT_EQ(list->GetArgument(0), items[1]);
  EXPECT_EQ(list->GetArgument(6), items[7]);
  TZDBTokenPtr first(items[0]);

  // Inserting a null still takes up a slot and counts as an argument. Item 3 moves from slot 2 to
  // slot 3, and item 7 ends up in slot 7.
  list->InsertArgument(2, nullptr);
  EXPECT_EQ(list->GetNumArguments(), 8);
  EXPECT_EQ(list->GetArgument(1), items[2]);
  EXPECT_EQ(list->GetArgument(2), nullptr);
  EXPECT_EQ(list->GetArgument(3), items[3]);

  // SetArgument does not free the node it overwrites. The old pointer has to be fetched first and
  // wrapped afterwards, or item 7 would leak.
  TZDBExprToken* replaced = list->GetArgument(7);
  list->SetArgument(7, first.release());
  EXPECT_EQ(list->GetArgument(7)->UpperToken, list.get());
  TZDBTokenPtr keep(replaced);
  EXPECT_EQ(list->GetArgumentTokensCapacity(), 16);  // never shrinks
}

TEST(TokenNode, AssignWithAndWithoutReferences) {
  TZDBTokenPtr source = Parse(u"f(1, 2) + 3");
  TZDBExprToken* call = source->GetLeftToken();
  call->Position = 4;
  call->CorrelationName = u"c";

  TZDBTokenPtr shallow(new TZDBExprToken());
  // Without references the copy gets the attributes and the number of arguments, but its slots are
  // empty, so destroying it cannot free nodes of the source.
  shallow->Assign(*call, false);
  EXPECT_EQ(shallow->Name, u"f");
  EXPECT_EQ(shallow->Position, 4);
  EXPECT_EQ(shallow->UpperToken, source.get());  // references are copied as they are
  EXPECT_EQ(shallow->GetNumArguments(), 2);
  EXPECT_EQ(shallow->GetArgument(0), nullptr);
  EXPECT_EQ(shallow->GetAssignedToken(), call);

  // With references the new node takes the very children, which now name it as parent.
  TZDBExprToken* taker = new TZDBExprToken();
  // For a moment source and taker both point at the same children. Destroying both in that state
  // would free the children twice, which is why the links of the source are cut before anything is
  // freed.
  taker->Assign(*source, true);
  EXPECT_EQ(taker->GetLeftToken(), call);
  EXPECT_EQ(call->UpperToken, taker);
  EXPECT_EQ(taker->GetRightToken()->UpperToken, taker);
  // The children now belong to the taker: free it alone and let the source forget them.
  source->SetLeftToken(nullptr);
  source->SetRightToken(nullptr);
  // The pointer is passed by reference and is null afterwards.
  FreeTokenTree(taker);
  EXPECT_EQ(taker, nullptr);
}

TEST(TokenNode, CompareIgnoresCaseOfNamesAndConstants) {
  EXPECT_TRUE(Constant(u"abc", DataTypeCharacter)->Compare(*Constant(u"ABC", DataTypeCharacter), true));
  EXPECT_FALSE(Constant(u"abc", DataTypeCharacter)->Compare(*Constant(u"abd", DataTypeCharacter), true));
  // The second argument decides whether constant texts take part: with false, "abc" and "abd"
  // count as equal.
  EXPECT_TRUE(Constant(u"abc", DataTypeCharacter)->Compare(*Constant(u"abd", DataTypeCharacter), false));
  EXPECT_FALSE(Constant(u"1", DataTypeInteger)->Compare(*Constant(u"1", DataTypeBigInt), true));
  TZDBTokenPtr a = Node(ttCOLUMNREF, toNONE, u"Name");
  TZDBTokenPtr b = Node(ttCOLUMNREF, toNONE, u"NAME");
  a->SourceName = u"t";
  b->SourceName = u"T";
  EXPECT_TRUE(a->Compare(*b, true));
  b->CorrelationName = u"x";
  EXPECT_FALSE(a->Compare(*b, true));
  // The correlation name is cleared again so that the partial length is the only difference left
  // to detect.
  b->CorrelationName.clear();
  b->PartialLength = 3;
  EXPECT_FALSE(a->Compare(*b, true));
}

TEST(TokenTree, NilTrees) {
  // A named variable is needed because FreeTokenTree resets the pointer it is given, and a literal
  // nullptr could not be bound there.
  TZDBExprToken* nothing = nullptr;
  FreeTokenTree(nothing);
  EXPECT_EQ(CloneTree(nullptr), nullptr);
  EXPECT_EQ(CopyTree(nullptr), nullptr);
  EXPECT_TRUE(SameTree(nullptr, nullptr));
  TZDBTokenPtr one = Constant(u"1");
  EXPECT_FALSE(SameTree(one.get(), nullptr));
  EXPECT_FALSE(SameTree(nullptr, one.get()));
  EXPECT_EQ(TreeHeight(nullptr), 0);
}

TEST(TokenTree, CloneIsSameTreeWithItsOwnNodes) {
  const String texts[] = {u"a + b * 3 = 'x' AND c IN (1, 2) OR NOT d LIKE 'y%' ESCAPE '!'",
                          u"(d1 - d2) DAY TO SECOND", u"f(a[1] COLLATE x, -b, ?) IS NOT NULL"};
  for (const String& text : texts) {
    // The last text contains a "?" and needs the option; the other two parse under it just as
    // well.
    TZDBTokenPtr tree = Parse(text, TZDBParseOptions{poAllowParameters});
    TZDBTokenPtr copy(CloneTree(tree.get()));
    EXPECT_TRUE(SameTree(tree.get(), copy.get())) << ToUtf8(text);
    EXPECT_EQ(zdbtest::TreeText(tree.get()), zdbtest::TreeText(copy.get()));
    EXPECT_NE(copy.get(), tree.get());
    // A cloned node remembers the node it was copied from, which gives a way from the original to
    // its copy.
    EXPECT_EQ(copy->GetAssignedToken(), tree.get());
    ExpectParentsLinked(copy.get());
    EXPECT_EQ(copy->GetMemorySize(), tree->GetMemorySize());
  }
}

TEST(TokenTree, SameTreeComparesEmptySlotsByPosition) {
  TZDBTokenPtr a = Node(ttCLAUSE);
  TZDBTokenPtr b = Node(ttCLAUSE);
  a->AddArgument(Constant(u"1").release());
  a->AddArgument(nullptr);
  b->AddArgument(nullptr);
  b->AddArgument(Constant(u"1").release());
  EXPECT_FALSE(SameTree(a.get(), b.get()));
  // For one step both slots hold the same node. Slot 1 has to be emptied next, or the node would
  // be freed twice; the result is a node followed by an empty slot, as in the first list.
  b->SetArgument(0, b->GetArgument(1));
  b->SetArgument(1, nullptr);
  EXPECT_TRUE(SameTree(a.get(), b.get()));
  b->AddArgument(nullptr);  // a third, empty slot: the counts differ
  EXPECT_FALSE(SameTree(a.get(), b.get()));
  // A difference deep down counts.
  TZDBTokenPtr x = Parse(u"a + (b * 2)");
  TZDBTokenPtr y = Parse(u"a + (b * 3)");
  EXPECT_FALSE(SameTree(x.get(), y.get()));
}

TEST(TokenTree, RelinkTreeMovesReferencesToTheCopy) {
  // A query whose column reference points at its select column: the copy must point at the copy.
  TZDBTokenPtr query = Node(ttQUERY);
  TZDBTokenPtr column = Node(ttSELECTCOLUMN, toNONE, u"c");
  TZDBTokenPtr reference = Node(ttCOLUMNREF, toNONE, u"c");
  TZDBTokenPtr outside = Node(ttCOLUMNREF, toNONE, u"other");
  // This is a plain reference, not ownership: the column itself is owned by the query through an
  // argument slot. Such links are what a clone has to redirect.
  reference->SourceToken = column.get();
  outside->TargetToken = column.get();
  // The raw pointer is saved because release() empties the owner in the next step, while the
  // checks below still need the address.
  TZDBExprToken* columnRaw = column.get();
  query->AddArgument(column.release());
  query->AddArgument(reference.release());

  TZDBTokenPtr copy(CloneTree(query.get()));
  EXPECT_EQ(copy->GetArgument(1)->SourceToken, copy->GetArgument(0));
  EXPECT_EQ(query->GetArgument(1)->SourceToken, columnRaw);  // the source stays as it was

  // With Old and New every source and target reference is moved.
  TZDBTokenPtr holder = Node(ttCLAUSE);
  holder->AddArgument(outside.release());
  // Here the old and the new node are named by the caller, so a tree that was never part of the
  // clone can be redirected as well.
  RelinkTree(holder.get(), columnRaw, copy->GetArgument(0));
  EXPECT_EQ(holder->GetArgument(0)->TargetToken, copy->GetArgument(0));

  // A select column cloned alone has no query inside the copy: nothing outside it is touched.
  TZDBTokenPtr lone(CloneTree(query->GetArgument(0)));
  EXPECT_EQ(query->GetArgument(1)->SourceToken, columnRaw);
}

TEST(TokenTree, MemorySizeCountsTextsSlotsSubtreesAndContainedValues) {
  TZDBTokenPtr node = Node(ttCOLUMNREF, toNONE, u"abcd");
  const int64_t base = node->GetMemorySize();
  // The name has four UTF-16 characters of two bytes each, which gives the 8 on top of the bare
  // node.
  EXPECT_EQ(base, static_cast<int64_t>(sizeof(TZDBExprToken)) + 8);
  node->AddArgument(nullptr);
  // The slot array is charged as soon as it exists, even though its single argument is null.
  EXPECT_EQ(node->GetMemorySize(), base + 4 * 8);
  node->SetArgument(0, Constant(u"").release());
  EXPECT_EQ(node->GetMemorySize(), base + 4 * 8 + static_cast<int64_t>(sizeof(TZDBExprToken)));
  // Only growth is checked, because the exact size of a contained value is its own affair.
  node->Value = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
  EXPECT_GT(node->GetMemorySize(), base + 4 * 8 + static_cast<int64_t>(sizeof(TZDBExprToken)));
}

TEST(TokenRewrites, OperatorTables) {
  struct Row {
    TZDBTokenOperator op, mirrored, negated;
  };
  // Mirrored is the operator after swapping the operands (a < b becomes b > a); negated is its
  // logical opposite (a < b becomes a >= b). AND and OR turn into each other under negation, and
  // an operator with neither form, such as toADD, comes back unchanged.
  const Row rows[] = {{toEQ, toEQ, toNE}, {toNE, toNE, toEQ}, {toLT, toGT, toGE}, {toLE, toGE, toGT},
                      {toGT, toLT, toLE}, {toGE, toLE, toLT}, {toAND, toAND, toOR}, {toOR, toOR, toAND},
                      {toADD, toADD, toADD}};
  for (const Row& r : rows) {
    EXPECT_EQ(MirrorComparison(r.op), r.mirrored) << TokenOperatorName(r.op);
    EXPECT_EQ(NegateOperator(r.op), r.negated) << TokenOperatorName(r.op);
    EXPECT_EQ(NegateOperator(NegateOperator(r.op)), r.op);
  }
  const TZDBTokenOperator predicates[][2] = {{toBETWEEN, toNOTBETWEEN},     {toCONTAINS, toNOTCONTAINS},
                                             {toCONTAINSANY, toNOTCONTAINSANY}, {toIN, toNOTIN},
                                             {toLIKE, toNOTLIKE},             {toISNULL, toISNOTNULL}};
  for (const auto& pair : predicates) {
    EXPECT_EQ(NegatePredicate(pair[0]), pair[1]);
    EXPECT_EQ(NegatePredicate(pair[1]), pair[0]);
  }
  // Plain comparisons are not handled by this function; NegateOperator covers them, and here they
  // pass through unchanged.
  EXPECT_EQ(NegatePredicate(toEQ), toEQ);
}

TEST(TokenRewrites, ReverseComparisonsThroughAndOrAndNot) {
  TZDBTokenPtr tree = Parse(u"5 < a AND NOT (b >= 2 OR 3 = c)");
  // Each comparison is turned around, wherever its constant stands: 5 < a becomes a > 5, but b >=
  // 2 becomes 2 <= b. The AND, OR and NOT above them are only passed through and keep their
  // operand order.
  tree->ReverseComparisons();
  EXPECT_EQ(zdbtest::TreeText(tree.get()), "(AND (> a int:5) (NOT (OR (<= int:2 b) (= c int:3))))");
  ExpectParentsLinked(tree.get());
}

TEST(TokenRewrites, ExchangeTokensSwapsPlacesInTheirParents) {
  TZDBTokenPtr tree = Parse(u"(a - b) * (c + d)");
  TZDBExprToken* a = tree->GetLeftToken()->GetLeftToken();
  TZDBExprToken* d = tree->GetRightToken()->GetRightToken();
  // The two nodes sit under different parents and on different sides, so a left link and a right
  // link change along with both parent links.
  ExchangeTokens(a, d);
  EXPECT_EQ(zdbtest::TreeText(tree.get()), "(* (- d b) (+ c a))");
  ExpectParentsLinked(tree.get());
}

TEST(TokenRewrites, PushNot) {
  struct Case {
    const char16_t* text;
    const char* pushed;
  };
  // The third case shows the whole descent: the AND becomes OR, a < 1 becomes a >= 1, the inner OR
  // becomes AND, and IS NULL and IN turn into their negated operators. In the fourth, only the
  // part under the NOT changes.
  const Case cases[] = {
      {u"NOT (a = 1 OR b LIKE 'x%')", "(AND (<> a int:1) (NOTLIKE b char(2):'x%'))"},
      {u"NOT (NOT a = 1)", "(= a int:1)"},
      {u"NOT (a < 1 AND (b IS NULL OR c IN (1)))", "(OR (>= a int:1) (AND (ISNOTNULL b NULL) (NOTIN c int:1)))"},
      {u"a BETWEEN 1 AND 2 AND NOT b > 2", "(AND (BETWEEN a int:1 int:2) (<= b int:2))"},
      {u"NOT f(x)", "(UDF:f x)"},
  };
  for (const Case& c : cases) {
    TZDBTokenPtr tree = Parse(c.text);
    // The parent is read before release() gives the tree away, because the root may be replaced
    // during the rewrite.
    TZDBExprToken* upper = tree->UpperToken;
    // PushNot takes over the tree and returns the root to own from here on. That can be another
    // node: for NOT (NOT a = 1) it is the former inner comparison.
    TZDBTokenPtr pushed(PushNot(tree.release(), false));
    EXPECT_EQ(zdbtest::TreeText(pushed.get()), c.pushed) << ToUtf8(c.text);
    EXPECT_EQ(pushed->UpperToken, upper);
    ExpectParentsLinked(pushed.get());
  }
  // Under a parent, the replacement takes the NOT node's parent.
  TZDBTokenPtr tree = Parse(u"x AND NOT (NOT y = 1)");
  // The returned node has to be stored back into the slot it came from, since the node that was
  // there may have been replaced.
  tree->SetRightToken(PushNot(tree->GetRightToken(), false));
  EXPECT_EQ(zdbtest::TreeText(tree.get()), "(AND x (= y int:1))");
  ExpectParentsLinked(tree.get());
}

TEST(ExprHolder, OwnsAClone) {
  TZDBTokenPtr tree = Parse(u"a + 1");
  TZDBExpr expr;
  EXPECT_EQ(expr.GetTypeName(), u"expression");
  // The holder stores a clone, so the test keeps its own tree and the two are destroyed
  // independently.
  expr.SetTokens(tree.get());
  ASSERT_NE(expr.GetTokens(), nullptr);
  EXPECT_NE(expr.GetTokens(), tree.get());
  EXPECT_TRUE(SameTree(expr.GetTokens(), tree.get()));
  // The holder adds its own size to that of the tree, hence greater and not equal.
  EXPECT_GT(expr.GetMemorySize(), tree->GetMemorySize());

  TZDBExpr other;
  other.Assign(expr, false);  // without references nothing is taken
  EXPECT_EQ(other.GetTokens(), nullptr);
  EXPECT_FALSE(other.Compare(expr));
  other.Assign(expr, true);
  EXPECT_TRUE(other.Compare(expr));
  // Equal content but different nodes: Assign clones as well, so clearing one holder cannot pull
  // the tree away from the other.
  EXPECT_NE(other.GetTokens(), expr.GetTokens());
  expr.Clear();
  EXPECT_EQ(expr.GetTokens(), nullptr);
}

TEST(ExprHolder, CompileErrorText) {
  TZDBCompiledExpr expr;
  try {
    // The detail is placed inside the parentheses of the message, so its own ")" is followed by a
    // second one in the expected text.
    expr.RaiseCompileError(u"Missing )", 3, 5);
    FAIL();
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 700);
    EXPECT_EQ(e.GetErrorMsg(), u"An error was found in the expression at line 3 and column 5 (Missing ))");
    EXPECT_EQ(e.GetErrorLine(), 3);
    EXPECT_EQ(e.GetErrorColumn(), 5);
    EXPECT_STREQ(e.what(), "ZenvolyDB Error #700 An error was found in the expression at line 3 and column 5 (Missing ))");
  }
  expr.StartLine = 10;
  try {
    expr.RaiseCompileError(u"x", 3, 5);
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorLine(), 10);
    EXPECT_EQ(e.GetErrorColumn(), 5);
    EXPECT_EQ(e.GetErrorMsg(), u"An error was found in the expression at line 10 and column 5 (x)");
  }
}

}  // namespace
