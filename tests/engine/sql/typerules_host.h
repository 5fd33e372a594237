/*
 * Tests build token trees through the helpers and pass the root to ValidateToken, which picks a
 * rule by token type and hands it this host. The rules come back to the same object for operands,
 * declarations and error reports. A failure leaves as an exception, so validation ends at the
 * first error. Tests fill the public fields before validating, and afterwards read the types left
 * on the tokens and the recorded rewrites. Tokens stay valid until the host is destroyed.
 */
#pragma once
// A small validator stand-in for the type-rule tests: it walks hand-built, already-typed trees
// (operators, predicates and function calls go through the rules, everything else counts as bound),
// raises every error form as a TTypeRuleError carrying the message the validator would build, and
// answers the catalog questions from a few fields.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/sql/zdbsql_typerules.h"

namespace zdbtest {

// Does not derive from std::exception, so a test has to catch this type by name.
struct TTypeRuleError {
  zdb::String Message;
  // Points into the host's pool, so it must not be followed once the host is gone.
  const zdb::TZDBExprToken* At;
  std::string Text() const { return zdb::ToUtf8(Message); }
};

// Owns every token it makes; trees are linked by hand and freed as a whole by the pool.
class TTypeRuleHost : public zdb::TZDBTypeRuleHost {
 public:
  // Deletes each token exactly once, however the trees are linked. This depends on linking a token
  // as an argument or operand not passing on its ownership.
  ~TTypeRuleHost() override {
    for (zdb::TZDBExprToken* t : FPool) delete t;
  }

  bool StandardNull = true;
  // Keyed by token address, not by name: two columns made with the same name are separate entries.
  std::set<const zdb::TZDBExprToken*> TextIndexed;
  // Texts of the tokens offered for the Boolean rewrite, in call order. The host only records the
  // offer and leaves the token as it was.
  std::vector<zdb::String> Rewritten;
  // Parameters of user-defined functions by name: each a typed token template.
  std::map<zdb::String, std::vector<const zdb::TZDBExprToken*>> FunctionParams;
  // A function missing here raises an error when it is bound, so a test needs an entry for each
  // catalog function it calls.
  std::map<zdb::String, const zdb::TZDBExprToken*> FunctionResults;

  // ---- Building -------------------------------------------------------------------------------
  zdb::TZDBExprToken* Make(zdb::TZDBTokenType Kind, const zdb::String& Text = u"") {
    // The returned pointer is borrowed; callers link it into trees but never delete it.
    auto* t = new zdb::TZDBExprToken();
    t->TokenType = Kind;
    // Both fields get the text, so messages and rules see the same value unless a test changes one
    // of them afterwards.
    t->Name = Text;
    t->TokenConstant = Text;
    FPool.push_back(t);
    return t;
  }
  zdb::TZDBExprToken* Typed(zdb::TZDBTokenType Kind, const zdb::String& Text, int32_t DataType, int32_t SubType = 0,
                            int32_t Length = 0, int32_t Scale = 0) {
    zdb::TZDBExprToken* t = Make(Kind, Text);
    t->SetDataType(DataType);
    t->SetSubType(SubType);
    t->SetLength(Length);
    t->SetScale(Scale);
    return t;
  }
  zdb::TZDBExprToken* Col(const zdb::String& Name, int32_t DataType, int32_t SubType = 0, int32_t Length = 0,
                          int32_t Scale = 0) {
    return Typed(zdb::ttCOLUMNREF, Name, DataType, SubType, Length, Scale);
  }
  zdb::TZDBExprToken* Const(const zdb::String& Text, int32_t DataType, int32_t SubType = 0, int32_t Length = 0,
                            int32_t Scale = 0) {
    return Typed(zdb::ttCONST, Text, DataType, SubType, Length, Scale);
  }
  // Leaves the data type unset, which together with the text sets it apart from typed constants.
  zdb::TZDBExprToken* Null() { return Make(zdb::ttCONST, u"NULL"); }
  // A "?" with its entry in a parameter list, as the validator creates them.
  zdb::TZDBExprToken* Param() {
    // Numbering starts at 1 in each host, so the first entry is Parameter1.
    zdb::TZDBExprToken* entry = Make(zdb::ttDYNPARAM, u"Parameter" + zdb::IntToText(++FParams));
    zdb::TZDBExprToken* ref = Make(zdb::ttDYNPARAMREF, u"?");
    // Gives a rule the way from the use in the expression to the list entry, so that it can put
    // the type on both.
    ref->SourceToken = entry;
    return ref;
  }
  zdb::TZDBExprToken* Bin(zdb::TZDBTokenOperator Op, zdb::TZDBExprToken* L, zdb::TZDBExprToken* R) {
    // The text is assembled from the operands, so neither may be null. The operator is not spelled
    // out: a and b give (a op b).
    zdb::TZDBExprToken* t = Make(zdb::ttBINARY, u"(" + Text(L) + u" op " + Text(R) + u")");
    t->TokenOperator = Op;
    t->SetLeftToken(L);
    t->SetRightToken(R);
    return t;
  }
  zdb::TZDBExprToken* Un(zdb::TZDBTokenOperator Op, zdb::TZDBExprToken* Operand) {
    zdb::TZDBExprToken* t = Make(zdb::ttUNARY, u"(op " + Text(Operand) + u")");
    t->TokenOperator = Op;
    t->SetLeftToken(Operand);
    return t;
  }
  // Arguments keep the order of the list, which matters because rules address them by index.
  zdb::TZDBExprToken* Node(zdb::TZDBTokenType Kind, zdb::TZDBTokenOperator Op,
                           std::initializer_list<zdb::TZDBExprToken*> Args, const zdb::String& Text = u"node") {
    zdb::TZDBExprToken* t = Make(Kind, Text);
    t->TokenOperator = Op;
    for (zdb::TZDBExprToken* a : Args) t->AddArgument(a);
    return t;
  }
  zdb::TZDBExprToken* Row(std::initializer_list<zdb::TZDBExprToken*> Members) {
    return Node(zdb::ttROWVALUE, zdb::toNONE, Members, u"row");
  }
  // For a user-defined function Text is also the lookup key, so it must match the name used in the
  // host's tables.
  zdb::TZDBExprToken* Func(zdb::TZDBTokenOperator Op, std::initializer_list<zdb::TZDBExprToken*> Args,
                           const zdb::String& Text = u"func") {
    return Node(zdb::ttFUNCREF, Op, Args, Text);
  }

  // Name comes first, so a text constant renamed with quotes is shown with them. The token must
  // not be null.
  static zdb::String Text(const zdb::TZDBExprToken* T) { return T->Name.empty() ? T->TokenConstant : T->Name; }

  // ---- The host ----------------------------------------------------------------------------------
  void ValidateToken(zdb::TZDBExprToken* Token) override {
    // Optional arguments may be null, as in a CAST without formats, and count as valid.
    if (Token == nullptr) return;
    switch (Token->TokenType) {
      case zdb::ttBINARY:
        zdb::ValidateBinaryOperator(*this, *Token);
        break;
      case zdb::ttUNARY:
        zdb::ValidateUnaryOperator(*this, *Token);
        break;
      case zdb::ttEXTBINARY:
        zdb::ValidatePredicate(*this, *Token);
        break;
      case zdb::ttROWVALUE:
        // A row has no rule of its own here; its members are validated from left to right.
        for (int32_t i = 0; i < Token->GetNumArguments(); ++i) ValidateToken(Token->GetArgument(i));
        break;
      case zdb::ttFUNCREF:
        // An operator without a rule, such as toCURDATE, is accepted with the type it already has.
        if (zdb::TZDBFunctionRule rule = zdb::FunctionRule(Token->TokenOperator)) rule(*this, *Token);
        break;
      default:
        break;
    }
  }
  [[noreturn]] void RaiseExpectedType(zdb::TZDBExprToken* Token, const zdb::TZDBTypeSets& Sets) override {
    throw TTypeRuleError{u"Expected " + zdb::DescribeTypeSets(Sets) + u" but instead found " + Text(Token), Token};
  }
  [[noreturn]] void RaiseExpectedThing(zdb::TZDBExprToken* Token, const zdb::String& Thing) override {
    throw TTypeRuleError{u"Expected " + Thing + u" but instead found " + Text(Token), Token};
  }
  [[noreturn]] void RaiseInvalid(zdb::TZDBExprToken* Token, const zdb::String& Reason) override {
    throw TTypeRuleError{u"Invalid expression " + Text(Token) + u" found, " + Reason, Token};
  }
  void CheckKind(zdb::TZDBExprToken* Token, std::initializer_list<zdb::TZDBTokenType> Kinds) override {
    for (zdb::TZDBTokenType k : Kinds) {
      if (Token->TokenType == k) return;
    }
    // The message does not list the allowed kinds, so a test can tell that a kind check failed and
    // on which token, but not what it would have accepted.
    throw TTypeRuleError{u"Expected kind but instead found " + Text(Token), Token};
  }
  bool GetStandardNullBehavior() const override { return StandardNull; }
  bool HasTextIndex(zdb::TZDBExprToken* Column) override { return TextIndexed.count(Column) != 0; }
  void ApplyBooleanRewrite(zdb::TZDBExprToken* Token) override { Rewritten.push_back(Text(Token)); }
  void BindCatalogReference(zdb::TZDBExprToken* Token, zdb::TZDBTokenType Kind) override {
    // Only function references are bound. Other kinds pass through without a change or an error.
    if (Kind == zdb::ttFUNCREF) {
      auto found = FunctionResults.find(Token->Name);
      if (found == FunctionResults.end()) throw TTypeRuleError{u"unknown function " + Token->Name, Token};
      // Copies the type of the declared result onto the call.
      Token->AssignType(*found->second);
    }
  }
  void OpenReferencedDatabase(zdb::TZDBExprToken* /*Token*/) override {}
  zdb::TZDBTokenPtr GetFunctionParam(zdb::TZDBExprToken* Function, int32_t Index) override {
    auto found = FunctionParams.find(Function->Name);
    // Null is the answer both for an unknown function and for an index past the last parameter.
    // With two parameters declared, index 2 gives null.
    if (found == FunctionParams.end() || Index >= static_cast<int32_t>(found->second.size())) return nullptr;
    // A new token on each call, owned by the caller and kept out of the pool, so that it is not
    // deleted twice.
    zdb::TZDBTokenPtr param(new zdb::TZDBExprToken());
    param->TokenType = zdb::ttPARAM;
    param->AssignType(*found->second[static_cast<size_t>(Index)]);
    return param;
  }

 private:
  std::vector<zdb::TZDBExprToken*> FPool;
  int32_t FParams = 0;
};

}  // namespace zdbtest
