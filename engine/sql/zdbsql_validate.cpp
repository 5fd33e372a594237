// The validator object: entry points, the expression walk, messages, dynamic parameters and the
// Boolean rewrite. Name binding of procedural references is in zdbsql_validate_bind.cpp, queries in
// zdbsql_validate_query.cpp.

#include "engine/sql/zdbsql_validate.h"
#include "engine/sql/zdbsql_validate_parts.h"

#include <vector>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/sql/zdbsql_typerules_sets.h"
#include "engine/sql/zdbsql_walk.h"

namespace zdb {

namespace {

// Puts the remembered expression back however the bracketed work ends.
class TRebindGuard {
 public:
  // Expr is a reference to the validator's member, while Last is a copy. The copy matters for
  // nesting: while A is validated, a nested Initialize(B) overwrites FLastExpr with A. B's guard
  // then goes back to A, and A's guard still holds the expression bound before A.
  TRebindGuard(TZDBCompiledExpr*& Expr, TZDBCompiledExpr* Last) : FExpr(Expr), FLast(Last) {}
  ~TRebindGuard() { FExpr = FLast; }
  TRebindGuard(const TRebindGuard&) = delete;
  TRebindGuard& operator=(const TRebindGuard&) = delete;

 private:
  TZDBCompiledExpr*& FExpr;
  TZDBCompiledExpr* FLast;
};

// Saves a field when constructed and writes the saved value back at the end of the scope, also
// when a validation error is thrown through it.
template <typename T>
class TRestore {
 public:
  explicit TRestore(T& Field) : FField(Field), FSaved(Field) {}
  ~TRestore() { FField = FSaved; }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

 private:
  T& FField;
  T FSaved;
};

// Describes the type a malformed constant should have had, for the error message. An interval
// reports its whole family instead of its own qualifier; other types are paired with subtype 0.
TZDBTypeSets OwnTypeSets(const TZDBExprToken& Token) {
  if (Token.GetDataType() == DataTypeYearMonthInterval) return typesets::kYM;
  if (Token.GetDataType() == DataTypeDayTimeInterval) return typesets::kDT;
  TZDBTypeSets sets;
  sets.DataTypes.Include(Token.GetDataType());
  sets.SubTypes.Include(0);
  return sets;
}

using validating::Arg;

}  // namespace

// ---- Construction and tables ----------------------------------------------------------------------

TZDBExprValidater::TZDBExprValidater(bool StandardNullBehavior) : FStandardNullBehavior(StandardNullBehavior) {
  // Both ends of the operator range are included, and subtracting toFIRSTFUNCTION makes that
  // operator slot 0. The setters and getters below use the same offset for their own ranges.
  for (int32_t op = toFIRSTFUNCTION; op <= toLASTFUNCTION; ++op)
    FFunctionsTable[static_cast<size_t>(op - toFIRSTFUNCTION)] = FunctionRule(static_cast<TZDBTokenOperator>(op));
  InstallStatementRules();
  InstallControlRules();
}

// Answers false when no expression is bound, since only the expression can know about indexes.
bool TZDBExprValidater::HasTextIndex(TZDBExprToken* ColumnRef) {
  return FExpr != nullptr && FExpr->ColumnHasTextIndex(ColumnRef);
}

// Replaces the rule the constructor installed. Tables are read at each dispatch, so the change
// applies from the next lookup on.
void TZDBExprValidater::SetFunctionEntry(TZDBTokenOperator Operator, TZDBFunctionRule Entry) {
  if (Operator >= toFIRSTFUNCTION && Operator <= toLASTFUNCTION)
    FFunctionsTable[static_cast<size_t>(Operator - toFIRSTFUNCTION)] = Entry;
}
void TZDBExprValidater::SetStatementEntry(TZDBTokenOperator Operator, TZDBValidateEntry Entry) {
  if (Operator >= toFIRSTSTATEMENT && Operator <= toLASTSTATEMENT)
    FStatementsTable[static_cast<size_t>(Operator - toFIRSTSTATEMENT)] = Entry;
}
void TZDBExprValidater::SetControlEntry(TZDBTokenOperator Operator, TZDBValidateEntry Entry) {
  if (Operator >= toFIRSTCONTROL && Operator <= toLASTCONTROL)
    FControlsTable[static_cast<size_t>(Operator - toFIRSTCONTROL)] = Entry;
}
TZDBFunctionRule TZDBExprValidater::GetFunctionEntry(TZDBTokenOperator Operator) const {
  // Null is a normal answer, for an operator out of range as well as for an empty slot, so callers
  // test the result before calling it.
  if (Operator < toFIRSTFUNCTION || Operator > toLASTFUNCTION) return nullptr;
  return FFunctionsTable[static_cast<size_t>(Operator - toFIRSTFUNCTION)];
}
TZDBValidateEntry TZDBExprValidater::GetStatementEntry(TZDBTokenOperator Operator) const {
  if (Operator < toFIRSTSTATEMENT || Operator > toLASTSTATEMENT) return nullptr;
  return FStatementsTable[static_cast<size_t>(Operator - toFIRSTSTATEMENT)];
}
TZDBValidateEntry TZDBExprValidater::GetControlEntry(TZDBTokenOperator Operator) const {
  if (Operator < toFIRSTCONTROL || Operator > toLASTCONTROL) return nullptr;
  return FControlsTable[static_cast<size_t>(Operator - toFIRSTCONTROL)];
}

// ---- Entry points -----------------------------------------------------------------------------------

void TZDBExprValidater::Initialize(TZDBCompiledExpr* Expr) {
  // Has to precede the assignment to FExpr, or the previous binding would be lost. The settings
  // below are reset on each call, so a caller wanting another parameter direction or the Boolean
  // rewrite sets it after Initialize.
  FLastExpr = FExpr;
  FExpr = Expr;
  ParamOperator = toINPUT;
  FParamNum = 1;
  TransformBooleans = false;
}

void TZDBExprValidater::Validate() {
  // Stands before the test for an empty tree so that the previous expression is bound again even
  // when there is nothing to validate.
  TRebindGuard rebind(FExpr, FLastExpr);
  TZDBExprToken* root = FExpr != nullptr ? FExpr->GetTokens() : nullptr;
  if (root == nullptr) return;
  switch (root->TokenType) {
    case ttDYNSTATEMENT:
      // A statement whose operator has no table entry passes without checks.
      if (TZDBValidateEntry entry = GetStatementEntry(root->TokenOperator)) entry(*this, *root);
      return;
    case ttFUNCTION:
    case ttJOB:
    case ttPROCEDURE:
    case ttSCRIPT:
    case ttTRIGGER:
      ValidateRoutine(root);
      return;
    case ttBLOCK:
      ValidateBlock(root);
      return;
    case ttCONTROL:
      ValidateControl(root);
      return;
    default:
      break;
  }
  // The walk must run first: it fixes the type of the root, which the assignment check then
  // compares with the required one.
  ValidateExpr(root);
  if (RequiredDataType != 0) CheckAssignmentType(*this, RequiredDataType, RequiredSubType, root);
}

// Validate has already gone back to the previous expression, so the one to unlock must be bound
// again with Initialize before this call. Otherwise the walk would run over the previous
// expression, or over nothing.
void TZDBExprValidater::Unlock() {
  TRebindGuard rebind(FExpr, FLastExpr);
  TZDBExprToken* root = FExpr != nullptr ? FExpr->GetTokens() : nullptr;
  if (root == nullptr) return;
  UnlockExpr(root);
}

// ---- Messages -----------------------------------------------------------------------------------------

String TZDBExprValidater::TokenText(TZDBExprToken* Token) {
  // Stays empty when no expression is bound, so messages can still be composed without one.
  String text;
  if (FExpr != nullptr && Token != nullptr) FExpr->Build(Token, false, text, false, false);
  return text;
}

// Every message helper of the validator ends here. A null token gives position 0, 0.
void TZDBExprValidater::RaiseAt(const TZDBExprToken* At, const String& Message) {
  const int32_t line = At != nullptr ? At->Line : 0;
  const int32_t column = At != nullptr ? At->Col : 0;
  if (FExpr != nullptr) FExpr->RaiseCompileError(Message, line, column);
  // Without a bound expression, or past a hook that returned, the error still ends validation.
  throw EZDBException(700, Message, line, column);
}

void TZDBExprValidater::RaiseExpectedThing(TZDBExprToken* Token, const String& Thing) {
  // The position and the text come from different tokens: the error points at the first-positioned
  // token of the expression, while the message quotes the expression as a whole.
  TZDBExprToken* at = FirstPositionToken(Token);
  String message = u"Expected ";
  message += Thing;
  message += u" but instead found ";
  message += TokenText(Token);
  RaiseAt(at, message);
}

void TZDBExprValidater::RaiseExpectedType(TZDBExprToken* Token, const TZDBTypeSets& Sets) {
  // The qualified name turns off virtual dispatch, so an override of RaiseExpectedThing in a
  // derived class does not change this message.
  TZDBExprValidater::RaiseExpectedThing(Token, DescribeTypeSets(Sets));
}

void TZDBExprValidater::RaiseExpectedKinds(TZDBExprToken* Token, std::initializer_list<TZDBTokenType> Kinds) {
  TZDBExprValidater::RaiseExpectedThing(Token, DescribeKinds(Kinds));
}

void TZDBExprValidater::RaiseInvalid(TZDBExprToken* Token, const String& Reason) {
  TZDBExprToken* at = FirstPositionToken(Token);
  String message = u"Invalid expression ";
  message += TokenText(Token);
  message += u" found, ";
  message += Reason;
  RaiseAt(at, message);
}

// Looks at the node's kind only, not at its type or binding. Token must not be null, and an empty
// list of kinds always raises.
void TZDBExprValidater::CheckKind(TZDBExprToken* Token, std::initializer_list<TZDBTokenType> Kinds) {
  for (TZDBTokenType kind : Kinds) {
    if (Token->TokenType == kind) return;
  }
  RaiseExpectedKinds(Token, Kinds);
}

StringView TZDBExprValidater::KindWord(TZDBTokenType Kind) {
  switch (Kind) {
    case ttARRAYREF: return u"array variable name";
    case ttARRAYELEMENTREF: return u"array variable element name";
    case ttBINARY: return u"binary operator";
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF: return u"column name";
    case ttCONST: return u"constant value";
    case ttCURSORREF: return u"cursor name";
    case ttEXTBINARY: return u"extended binary operator";
    case ttFUNCREF: return u"function name";
    case ttPARAMREF: return u"parameter name";
    case ttQUERY: return u"query";
    case ttROWVALUE: return u"row value";
    case ttSTATEMENTREF: return u"statement name";
    case ttTABLEREF: return u"table name";
    case ttUNARY: return u"unary operator";
    case ttVARIABLEREF: return u"variable name";
    default: return u"";
  }
}

String TZDBExprValidater::DescribeKinds(std::initializer_list<TZDBTokenType> Kinds) {
  std::vector<String> words;
  for (TZDBTokenType kind : Kinds) {
    const StringView word = KindWord(kind);
    // Kinds without a word are dropped from the message instead of leaving a gap: a column
    // reference and a clause together give "column name expression".
    if (!word.empty()) words.emplace_back(word);
  }
  return JoinDescriptionWords(words) + u" expression";
}

// ---- The expression walk ----------------------------------------------------------------------------

void TZDBExprValidater::ValidateExpr(TZDBExprToken* Token) {
  if (Token == nullptr) return;
  switch (Token->TokenType) {
    case ttBINARY:
      ValidateBinaryOperator(*this, *Token);
      break;
    case ttUNARY:
      ValidateUnaryOperator(*this, *Token);
      break;
    case ttEXTBINARY:
      ValidatePredicate(*this, *Token);
      break;
    case ttFUNCREF:
      // Without a rule the arguments are not walked from here. The expression is told about the
      // function afterwards, so it hears only of functions whose rule did not raise.
      if (TZDBFunctionRule rule = GetFunctionEntry(Token->TokenOperator)) rule(*this, *Token);
      if (FExpr != nullptr) FExpr->FunctionFound(Token);
      break;
    case ttCOLUMNREF:
      ValidateColumnRef(Token);
      break;
    case ttCONST:
      ValidateConstant(Token);
      break;
    case ttCURSORREF:
      BindCursor(Token);
      break;
    case ttDYNPARAMREF:
      ValidateDynParamRef(Token);
      break;
    case ttPARAMREF:
      BindParameter(Token, true);
      TakeBoundType(Token);
      break;
    case ttQUERY: {
      {
        // A query inside a condition must not have its own terms rewritten because the outer
        // condition asked for it. The inner braces end this guard before ApplyBooleanRewrite
        // below, which needs the outer setting back.
        TRestore<bool> transform(TransformBooleans);
        TransformBooleans = false;
        ValidateQuery(Token);
      }
      const TZDBExprToken* set = Arg(Token, 1);
      const bool single = (set == nullptr || set->TokenOperator == toNONE) && Arg(Token, 10) == nullptr;
      const TZDBExprToken* up = Token->UpperToken;
      // Only a sub-query standing for a value may become "(query) = TRUE". Under EXISTS, IN, NOT
      // IN or as a derived table it delivers rows, so it is left alone, as is one whose
      // grandparent is a CREATE or INSERT. ApplyBooleanRewrite still applies its own tests of type
      // and parent.
      if (single && up != nullptr && up->TokenOperator != toEXISTS && up->TokenOperator != toIN &&
          up->TokenOperator != toNOTIN && up->TokenOperator != toDERIVED && up->UpperToken != nullptr &&
          up->UpperToken->TokenOperator != toCREATE && up->UpperToken->TokenOperator != toINSERT)
        ApplyBooleanRewrite(Token);
      break;
    }
    case ttROWVALUE:
      for (int32_t i = 0; i < Token->GetNumArguments(); ++i) {
        TZDBExprToken* member = Token->GetArgument(i);
        ValidateExpr(member);
        // Comes after the member's validation because binding a name can change the kind of its
        // node, for example from variable to parameter.
        if (member != nullptr) CheckNotArrayRef(*this, member);
      }
      break;
    case ttSTATEMENTREF:
      BindStatement(Token);
      break;
    case ttARRAYREF:
    case ttVARIABLEREF:
      // A failed lookup is not yet an error here, because the name may still be a routine
      // parameter; ValidateProceduralRef settles that.
      BindVariable(Token, false);
      ValidateProceduralRef(Token);
      break;
    case ttARRAYELEMENTREF:
      // The expression nested in argument 0 is validated on its own, before the array name is
      // bound.
      ValidateExpr(Arg(Arg(Token, 0), 0));
      BindVariable(Token, false);
      ValidateProceduralRef(Token);
      break;
    default:
      break;
  }
}

// Second half of binding a procedural name. Variables were tried before, so a variable hides a
// parameter of the same name. If no parameter matches either, BindVariable runs again just to
// raise its error.
void TZDBExprValidater::ValidateProceduralRef(TZDBExprToken* Token) {
  if (Token->SourceToken == nullptr) {
    if (BindParameter(Token, false))
      Token->TokenType = ttPARAMREF;
    else
      BindVariable(Token, true);
  }
  // Needs SourceToken, so it follows both attempts at binding.
  TakeBoundType(Token);
}

// Parses date, time and interval literals only to see whether their text is well formed; the
// parsed value is dropped and the token keeps its text. Constants of other types return early
// unchecked.
void TZDBExprValidater::ValidateConstant(TZDBExprToken* Token) {
  const StringView text = Token->TokenConstant;
  bool valid = true;
  switch (Token->GetDataType()) {
    case DataTypeDate: {
      int32_t value = 0;
      valid = TryTextToDate(text, value);
      break;
    }
    case DataTypeTime: {
      int32_t value = 0;
      valid = TryTextToTime(text, value);
      break;
    }
    case DataTypeTimestamp: {
      int64_t value = 0;
      valid = TryTextToTimestamp(text, value);
      break;
    }
    case DataTypeYearMonthInterval: {
      int32_t value = 0;
      // The subtype goes along because the text is read according to the interval's qualifier.
      valid = TryTextToYearMonthInterval(text, Token->GetSubType(), value);
      break;
    }
    case DataTypeDayTimeInterval: {
      int64_t value = 0;
      valid = TryTextToDayTimeInterval(text, Token->GetSubType(), value);
      break;
    }
    default:
      return;
  }
  if (!valid) RaiseExpectedType(Token, OwnTypeSets(*Token));
}

// ---- Dynamic parameters -------------------------------------------------------------------------------

void TZDBExprValidater::ValidateDynParamRef(TZDBExprToken* Token) {
  TZDBExprToken* query = OutermostQuery(Token);
  // Outside a query there is no list to extend, so the token must have been bound beforehand.
  if (query == nullptr) {
    if (Token->SourceToken == nullptr) RaiseInvalid(Token, u"the referenced dynamic parameter does not exist");
    return;
  }
  if (query->GetNumArguments() == 0) query->SetNumArguments(1);
  TZDBExprToken* list = query->GetArgument(0);
  // The list is created at the first parameter, in argument 0, which was made sure to exist just
  // above.
  if (list == nullptr) {
    list = new TZDBExprToken();
    list->TokenType = ttCLAUSE;
    query->SetArgument(0, list);
    list->UpperToken = query;
  }
  // The list's Position serves as the insertion point and is limited to the range from 0 to the
  // argument count. With Position 2 and five entries the new one goes in at 2 and Position becomes
  // 3, so the next parameter follows it and the text order is kept.
  const int32_t position = list->Position < 0 ? 0 : std::min(list->Position, list->GetNumArguments());
  TZDBExprToken* entry = new TZDBExprToken();
  entry->TokenType = ttDYNPARAM;
  entry->TokenOperator = ParamOperator;
  // Numbering comes from FParamNum, not from the place in the list. It starts at 1 in Initialize
  // and runs on through the whole compilation.
  entry->Name = u"Parameter" + IntToText(FParamNum);
  entry->Position = position;
  entry->AssignPos(*Token);
  list->InsertArgument(position, entry);
  list->Position = position + 1;
  Token->SourceToken = entry;
  ++FParamNum;
}

// ---- The Boolean rewrite ------------------------------------------------------------------------------

void TZDBExprValidater::ApplyBooleanRewrite(TZDBExprToken* Token) {
  if (!TransformBooleans || Token == nullptr) return;
  const int32_t type = Token->GetDataType();
  // Integer terms qualify as well as Boolean ones; a term of another type is left for the caller's
  // checks.
  if (type != DataTypeBoolean && type != DataTypeSmallInt && type != DataTypeInteger && type != DataTypeBigInt)
    return;
  const TZDBExprToken* up = Token->UpperToken;
  // The term must stand as a condition, directly under AND, OR or NOT, or under a parent without
  // an operator. As the operand of a comparison or a member of a row value it is wanted for its
  // value.
  if (up != nullptr && (up->TokenType == ttROWVALUE || (up->TokenOperator != toNONE && up->TokenOperator != toAND &&
                                                        up->TokenOperator != toNOT && up->TokenOperator != toOR)))
    return;
  // The node object stays where it is (its parent and anything naming it keep their links); its
  // content moves into a copy that becomes its left operand.
  TZDBExprToken* copy = new TZDBExprToken();
  // The copy has to be taken before the node is cleared below, since it carries the original
  // content from here on.
  copy->Assign(*Token, true);
  TZDBExprToken* truth = new TZDBExprToken();
  truth->TokenType = ttCONST;
  truth->SetDataType(DataTypeBoolean);
  truth->TokenConstant = u"TRUE";
  truth->AssignPos(*Token);
  // Drops the old arguments first, or the clauses of a rewritten sub-query would remain in a node
  // that is now a binary operator.
  Token->SetNumArguments(0);
  Token->TokenType = ttBINARY;
  Token->TokenOperator = toEQ;
  Token->TokenConstant.clear();
  Token->Name.clear();
  Token->SourceName.clear();
  Token->DatabaseName.clear();
  Token->CorrelationName.clear();
  // The node is now an operator and must not look like a bound reference; the copy stands in for
  // what was bound.
  Token->SourceToken = nullptr;
  Token->TargetToken = nullptr;
  Token->Parentheses = false;
  Token->Collation = 0;
  Token->SetDataType(DataTypeBoolean);
  Token->SetLeftToken(copy);
  Token->SetRightToken(truth);
  // Anything inside that named the node as its source (select columns of a rewritten sub-query) now
  // belongs to the copy.
  RelinkTree(copy, Token, copy);
}

// ---- Unlocking ------------------------------------------------------------------------------------------

void TZDBExprValidater::UnlockExpr(TZDBExprToken* Token) {
  if (Token == nullptr) return;
  switch (Token->TokenType) {
    case ttBINARY:
    case ttUNARY:
      UnlockExpr(Token->GetLeftToken());
      UnlockExpr(Token->GetRightToken());
      return;
    case ttFUNCREF:
      for (int32_t i = 0; i < Token->GetNumArguments(); ++i) UnlockExpr(Token->GetArgument(i));
      // Arguments are unlocked before the function's own database is closed, and only toUDF calls
      // are reported to the expression.
      if (Token->TokenOperator == toUDF && FExpr != nullptr) FExpr->CloseReferencedDatabase(Token);
      return;
    case ttDYNSTATEMENT:
      UnlockStatement(Token);
      return;
    case ttFUNCTION:
    case ttJOB:
    case ttPROCEDURE:
    case ttSCRIPT:
    case ttTRIGGER:
      UnlockRoutine(Token);
      return;
    case ttBLOCK:
      UnlockBlock(Token);
      return;
    case ttCONTROL:
      UnlockControl(Token);
      return;
    case ttEXTBINARY:
    case ttROWVALUE:
    case ttSELECTCOLUMN:
      for (int32_t i = 0; i < Token->GetNumArguments(); ++i) UnlockExpr(Token->GetArgument(i));
      return;
    case ttQUERY: {
      // An absent clause is null, which the loop conditions below test along with the index.
      const TZDBExprToken* select = Arg(Token, 2);
      for (int32_t i = 0; select != nullptr && i < select->GetNumArguments(); ++i) UnlockExpr(select->GetArgument(i));
      const TZDBExprToken* from = Arg(Token, 6);
      for (int32_t i = 0; from != nullptr && i < from->GetNumArguments(); ++i) {
        TZDBExprToken* table = from->GetArgument(i);
        if (table == nullptr) continue;
        // Validation can move single-table conditions from WHERE onto their tables, so the tables'
        // own conditions and those of their joins are walked too. Function calls placed there
        // would otherwise keep their databases open.
        const TZDBExprToken* conditions = Arg(table, 1);
        for (int32_t c = 0; conditions != nullptr && c < conditions->GetNumArguments(); ++c)
          UnlockExpr(conditions->GetArgument(c));
        const TZDBExprToken* joins = Arg(table, 2);
        for (int32_t j = 0; joins != nullptr && j < joins->GetNumArguments(); ++j) {
          const TZDBExprToken* join = joins->GetArgument(j);
          for (int32_t c = 0; join != nullptr && c < join->GetNumArguments(); ++c) UnlockExpr(join->GetArgument(c));
        }
        // Whatever is nested in the table goes first, then the database of the table itself is
        // closed.
        UnlockExpr(Arg(table, 0));
        if (FExpr != nullptr) FExpr->CloseReferencedDatabase(table);
      }
      const TZDBExprToken* where = Arg(Token, 7);
      for (int32_t i = 0; where != nullptr && i < where->GetNumArguments(); ++i) UnlockExpr(where->GetArgument(i));
      // A query found here is unlocked in the same way, including its own argument 10, until a
      // null ends the chain.
      UnlockExpr(Arg(Token, 10));
      return;
    }
    default:
      return;
  }
}

}  // namespace zdb
