// Name binding of the validator: column references (procedural names first, then row columns, query
// scopes and the catalog), routine parameters, declared variables, arrays, cursors and statements,
// the labels of ITERATE, LEAVE and RETRY, collations, and catalog references.
//
// Procedural declarations are found through the blocks that enclose a reference: a block's argument
// 0 lists its DECLARE statements, whose argument 0 lists the declared items and argument 1 holds the
// declared data type.

#include "engine/foundation/zdbstring_compare.h"
#include "engine/sql/zdbsql_validate.h"
#include "engine/sql/zdbsql_validate_parts.h"
#include "engine/sql/zdbsql_walk.h"

namespace zdb {

namespace {

using validating::Arg;

// Resolves names in an expression tree to the tokens or catalog objects they stand for. Procedural
// names are looked up by walking outward through the enclosing blocks, so the nearest fitting
// declaration wins, and the match is kept in SourceToken. ValidateColumnRef sets the order of the
// steps: a name bound to a variable or parameter never reaches the row, query and catalog lookups.
// The type is copied after binding, and a COLLATE clause on the reference is applied after that,
// so that it overrides the declared collation.
bool SameName(const String& A, const String& B) { return TextEqualsIgnoreCase(A, B); }

// Calls Visit(item, declaration) for the declared items of the blocks around Token, innermost block
// first, until it returns true.
template <typename TVisit>
bool VisitDeclarations(const TZDBExprToken* Token, TVisit Visit) {
  // Asking again from the block just searched moves the walk outward until no block is left.
  // Stopping at the first true result is what lets an inner declaration hide an outer one of the
  // same name.
  for (TZDBExprToken* block = FindEnclosingBlock(Token); block != nullptr; block = FindEnclosingBlock(block)) {
    const TZDBExprToken* declarations = Arg(block, 0);
    for (int32_t d = 0; d < (declarations != nullptr ? declarations->GetNumArguments() : 0); ++d) {
      TZDBExprToken* declaration = declarations->GetArgument(d);
      const TZDBExprToken* items = Arg(declaration, 0);
      for (int32_t i = 0; i < (items != nullptr ? items->GetNumArguments() : 0); ++i) {
        TZDBExprToken* item = items->GetArgument(i);
        if (item != nullptr && Visit(item, declaration)) return true;
      }
    }
  }
  return false;
}

}  // namespace

// ---- Column references ----------------------------------------------------------------------------------

void TZDBExprValidater::ValidateColumnRef(TZDBExprToken* Token) {
  if (IsWildcard(Token)) {
    if (!Token->SourceName.empty()) BindColumnToQueryScope(Token);
    return;
  }
  // Qualified names are not tried as variables or parameters. Both binders get RaiseError false,
  // because a miss here only means that the name may still be a column.
  if (Token->SourceName.empty() && FindEnclosingBlock(Token) != nullptr) {
    if (BindVariable(Token, false)) {
      TakeBoundType(Token);
      // For an array element this is the index expression, held inside the clause in argument 0.
      ValidateExpr(Arg(Arg(Token, 0), 0));
      ResolveCollation(Token);
    } else if (BindParameter(Token, false)) {
      Token->TokenType = ttPARAMREF;
      TakeBoundType(Token);
      ResolveCollation(Token);
    }
  }
  if (Token->TokenType == ttCOLUMNREF) {
    // This call may turn the token into a ttROWCOLUMNREF, so TokenType is read again below. A row
    // column must come out with a source; a plain column without one is looked up in the query
    // scopes.
    if (FExpr != nullptr) FExpr->ResolveRowColumnRef(Token);
    if (Token->TokenType == ttROWCOLUMNREF && Token->SourceToken == nullptr)
      RaiseInvalid(Token, u"the column reference must be prefaced with a row identifier");
    if (Token->TokenType == ttCOLUMNREF && Token->SourceToken == nullptr) BindColumnToQueryScope(Token);
    BindCatalogReference(Token, Token->TokenType);
    ResolveCollation(Token);
    if (FExpr != nullptr) FExpr->ColumnFound(Token);
  }
  ApplyBooleanRewrite(Token);
}

void TZDBExprValidater::BindCatalogReference(TZDBExprToken* Token, TZDBTokenType Kind) {
  // An unqualified column that nothing has bound needs a default schema or table. The name fetched
  // is tested just for being empty and is not stored. With no default, the error lists what would
  // have fitted: the requested kind inside a query, an array, array element or variable outside
  // one.
  if (Token->TokenType == ttCOLUMNREF && Token->SourceName.empty() && Token->SourceToken == nullptr) {
    String name;
    if (FExpr != nullptr) FExpr->GetDefaultSchemaName(Token, name);
    if (name.empty() && FExpr != nullptr) FExpr->GetDefaultTableName(Token, name);
    if (name.empty()) {
      Token->TokenType = ttNONE;
      if (EnclosingQuery(Token) != nullptr) RaiseExpectedKinds(Token, {Kind});
      RaiseExpectedKinds(Token, {ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF});
    }
  }
  CheckKind(Token, {Kind});
  if (FExpr != nullptr) FExpr->ResolveReference(Token, Kind);
}

// Binds the collation names before copying, since the number copied is read from the collation
// token. The loop accepts a COLLATE clause in any argument, but the copy reads argument 1, the
// slot TakeBoundType tests too.
void TZDBExprValidater::ResolveCollation(TZDBExprToken* Token) {
  for (int32_t i = 0; i < Token->GetNumArguments(); ++i) {
    const TZDBExprToken* clause = Token->GetArgument(i);
    if (clause == nullptr || clause->TokenOperator != toCOLLATE) continue;
    for (int32_t c = 0; c < clause->GetNumArguments(); ++c) {
      TZDBExprToken* collation = clause->GetArgument(c);
      if (collation != nullptr && collation->TokenType == ttCOLLATIONREF)
        BindCatalogReference(collation, ttCOLLATIONREF);
    }
  }
  const TZDBExprToken* clause = Arg(Token, 1);
  if (clause != nullptr && clause->TokenOperator == toCOLLATE) {
    if (const TZDBExprToken* collation = Arg(clause, 0)) Token->Collation = collation->Collation;
  }
}

void TZDBExprValidater::OpenReferencedDatabase(TZDBExprToken* Token) {
  if (FExpr != nullptr) FExpr->OpenReferencedDatabase(Token);
}

TZDBTokenPtr TZDBExprValidater::GetFunctionParam(TZDBExprToken* Function, int32_t Index) {
  if (FExpr == nullptr || Function == nullptr) return nullptr;
  return FExpr->GetFunctionParam(Function->Name, Index);
}

// ---- Procedural references ----------------------------------------------------------------------------

void TZDBExprValidater::TakeBoundType(TZDBExprToken* Token) {
  const TZDBExprToken* source = Token->SourceToken;
  if (source == nullptr) return;
  const TZDBExprToken* declaration = source->UpperToken != nullptr ? source->UpperToken->UpperToken : nullptr;
  // A declared variable carries no type of its own: its declaration does (argument 1); a routine
  // parameter keeps its declared type as argument 0.
  if (source->GetDataType() == DataTypeNone) {
    // If a and b are declared together and have no type yet, both read it from argument 1 of their
    // shared declaration.
    const TZDBExprToken* type = nullptr;
    if (source->TokenType == ttPARAM)
      type = Arg(source, 0);
    else if (declaration != nullptr && declaration->TokenOperator == toDECLARE)
      type = Arg(declaration, 1);
    if (type != nullptr && type->TokenType == ttDATATYPE) source = type;
  }
  // AssignType may overwrite the collation, so the value is saved and put back when the reference
  // has its own COLLATE clause.
  const int32_t collation = Token->Collation;
  Token->AssignType(*source);
  if (Arg(Token, 1) != nullptr && Arg(Token, 1)->TokenOperator == toCOLLATE) Token->Collation = collation;
}

// Stores the match in SourceToken and leaves TokenType to the caller, unlike BindVariable.
// RaiseError separates a required lookup from a trial one, which reports a miss by returning
// false.
bool TZDBExprValidater::BindParameter(TZDBExprToken* Token, bool RaiseError) {
  const TZDBExprToken* params = Arg(FindEnclosingRoutine(Token), 0);
  for (int32_t i = 0; i < (params != nullptr ? params->GetNumArguments() : 0); ++i) {
    TZDBExprToken* param = params->GetArgument(i);
    if (param != nullptr && SameName(param->Name, Token->Name)) {
      Token->SourceToken = param;
      return true;
    }
  }
  if (RaiseError) RaiseInvalid(Token, u"the referenced parameter does not exist");
  return false;
}

bool TZDBExprValidater::BindVariable(TZDBExprToken* Token, bool RaiseError) {
  // An element reference keeps its index as argument 0 (a clause holding the index expression).
  const bool indexed = Arg(Token, 0) != nullptr;
  const bool found = VisitDeclarations(Token, [&](TZDBExprToken* item, TZDBExprToken*) {
    if (!SameName(item->Name, Token->Name)) return false;
    // The kind must fit as well as the name, and a misfit lets the search go on outward. With a
    // variable n in the inner block and an array n in the outer one, an indexed n binds to the
    // outer array and a plain n to the inner variable.
    if (item->TokenType == ttARRAY) {
      Token->TokenType = indexed ? ttARRAYELEMENTREF : ttARRAYREF;
    } else if (item->TokenType == ttVARIABLE && !indexed) {
      Token->TokenType = ttVARIABLEREF;
    } else {
      return false;
    }
    Token->SourceToken = item;
    return true;
  });
  if (!found && RaiseError) RaiseInvalid(Token, u"the referenced variable does not exist");
  return found;
}

void TZDBExprValidater::BindCursor(TZDBExprToken* Token) {
  const bool found = VisitDeclarations(Token, [&](TZDBExprToken* item, TZDBExprToken* declaration) {
    if (item != Arg(Arg(declaration, 0), 0) || item->TokenType != ttCURSOR || !SameName(item->Name, Token->Name))
      return false;
    Token->SourceToken = item;
    return true;
  });
  if (!found) RaiseInvalid(Token, u"the referenced cursor does not exist");
}

void TZDBExprValidater::BindStatement(TZDBExprToken* Token) {
  const bool found = VisitDeclarations(Token, [&](TZDBExprToken* item, TZDBExprToken*) {
    // A statement is declared on its own or as argument 1 of a cursor. The name compared is the
    // statement's, not the cursor's, and SourceToken becomes the statement in both cases.
    TZDBExprToken* statement = item->TokenType == ttCURSOR     ? Arg(item, 1)
                               : item->TokenType == ttSTATEMENT ? item
                                                                : nullptr;
    if (statement == nullptr || !SameName(statement->Name, Token->Name)) return false;
    Token->SourceToken = statement;
    return true;
  });
  if (!found) RaiseInvalid(Token, u"the referenced statement does not exist");
}

// RETRY goes to the outermost block whatever its label; ITERATE and LEAVE take the nearest fitting
// target. For LEAVE A in an IF branch within a loop labelled A, the branch block belongs to no
// loop and is passed; the next block is the loop's body, so SourceToken becomes the loop, not the
// block.
void TZDBExprValidater::BindLabel(TZDBExprToken* Control) {
  const TZDBTokenOperator op = Control->TokenOperator;
  const String& label = Control->Name;
  TZDBExprToken* outermost = nullptr;
  for (TZDBExprToken* block = FindEnclosingBlock(Control); block != nullptr; block = FindEnclosingBlock(block)) {
    outermost = block;
    if (op == toRETRY) continue;
    const bool unnamedBlock = block->TokenOperator != toNAMED;
    // An unnamed block, or one whose name is not the label, can still be the body of the loop that
    // is meant, so its parent is tested.
    if (unnamedBlock || (!label.empty() && !SameName(label, block->Name))) {
      TZDBExprToken* loop = block->UpperToken;
      if (loop != nullptr && loop->TokenType == ttCONTROL &&
          (loop->TokenOperator == toLOOP || loop->TokenOperator == toREPEAT || loop->TokenOperator == toWHILE) &&
          (label.empty() || SameName(label, loop->Name))) {
        Control->SourceToken = loop;
        return;
      }
      continue;
    }
    // Here the block is named and either matches the label or no label was given. LEAVE may end
    // such a block, but ITERATE needs a loop.
    if (op == toITERATE) RaiseInvalid(Control, u"ITERATE not allowed in non-looping statement block");
    Control->SourceToken = block;
    return;
  }
  if (op == toRETRY && outermost != nullptr) {
    Control->SourceToken = outermost;
    return;
  }
  RaiseInvalid(Control, label.empty() ? u"ITERATE or LEAVE not allowed outside of block"
                                      : u"the referenced label does not exist");
}

}  // namespace zdb
