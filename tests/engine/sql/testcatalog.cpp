/*
 * Answers the name, type and routine questions of a compile from tables, functions, procedures and
 * collations held in memory, so that validation can be tested without a database. The catalog part
 * finds entries by name without regard to case. The expression part parses its text with its own
 * or a supplied parser, then passes itself to a validater, and its hooks resolve, expand and type
 * the tokens of the tree in place. The hooks lean on fixed argument slots: in a query, slot 2 is
 * the select list and slot 6 the FROM list, and slot 0 of a table reference is its derived query.
 */
#include "tests/engine/sql/testcatalog.h"

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/sql/zdbsql_builder.h"
#include "engine/sql/zdbsql_parser.h"
#include "engine/sql/zdbsql_walk.h"

namespace zdbtest {

using namespace zdb;

namespace {

// Gives null for a null token and for an index out of range, just as for an empty slot, so nested
// calls such as Arg(Arg(source, 0), 2) need one null check at the end.
TZDBExprToken* Arg(const TZDBExprToken* Token, int32_t Index) {
  return Token != nullptr && Index >= 0 && Index < Token->GetNumArguments() ? Token->GetArgument(Index) : nullptr;
}

// Copies the five type attributes and nothing else; name, position and source of the token stay as
// they were.
void GiveType(TZDBExprToken& Token, const TTestColumn& Column) {
  Token.SetDataType(Column.DataType);
  Token.SetSubType(Column.SubType);
  Token.SetLength(Column.Length);
  Token.SetScale(Column.Scale);
  Token.Collation = Column.Collation;
}

// Makes a new token on each call, owned by the caller. A null routine is accepted so that the
// result of a failed lookup can be passed straight in, and an index past the list gives null: for
// Twice, index 0 yields X and index 1 yields null.
TZDBTokenPtr ParamToken(const TTestRoutine* Routine, int32_t Index) {
  if (Routine == nullptr || Index < 0 || Index >= static_cast<int32_t>(Routine->Params.size())) return nullptr;
  TZDBTokenPtr token(new TZDBExprToken());
  token->TokenType = ttPARAM;
  token->Name = Routine->Params[static_cast<size_t>(Index)].Name;
  GiveType(*token, Routine->Params[static_cast<size_t>(Index)]);
  return token;
}

std::string Utf8(const String& Text) { return ToUtf8(Text); }

}  // namespace

// ---- The data ----------------------------------------------------------------------------------------

const TTestTable* TTestCatalog::FindTable(const String& Name) const {
  // The first match wins, and the result points into Tables, so it must not be kept across changes
  // to that list.
  for (const TTestTable& table : Tables) {
    if (TextEqualsIgnoreCase(table.Name, Name)) return &table;
  }
  return nullptr;
}

const TTestRoutine* TTestCatalog::FindFunction(const String& Name) const {
  for (const TTestRoutine& f : Functions) {
    if (TextEqualsIgnoreCase(f.Name, Name)) return &f;
  }
  return nullptr;
}

const TTestRoutine* TTestCatalog::FindProcedure(const String& Name) const {
  for (const TTestRoutine& p : Procedures) {
    if (TextEqualsIgnoreCase(p.Name, Name)) return &p;
  }
  return nullptr;
}

// The column initialisers run name, data type, subtype, length, scale, so Price is a decimal of
// length 10 and scale 2. Id occurs in t, u and v, and Qty in both t and u, which lets a test join
// tables whose unqualified names clash.
TTestCatalog TTestCatalog::Standard() {
  TTestCatalog catalog;
  catalog.Tables.push_back({u"t",
                            {{u"Qty", DataTypeInteger},
                             {u"Price", DataTypeDecimal, 0, 10, 2},
                             {u"Name", DataTypeCharacter, SubTypeVarying, 30},
                             {u"Code", DataTypeCharacter, SubTypeFixed, 4},
                             {u"Flag", DataTypeBoolean},
                             {u"Small", DataTypeSmallInt},
                             {u"Big", DataTypeBigInt},
                             {u"Ratio", DataTypeFloat},
                             {u"Born", DataTypeDate},
                             {u"At", DataTypeTime},
                             {u"Stamp", DataTypeTimestamp},
                             {u"Notes", DataTypeLargeObject, SubTypeClob},
                             {u"Data", DataTypeLargeObject, SubTypeVarying},
                             {u"Months", DataTypeYearMonthInterval, IntervalYearToMonth},
                             {u"Span", DataTypeDayTimeInterval, IntervalDay | IntervalHour | IntervalMinute | IntervalSecond},
                             {u"Id", DataTypeCharacter, SubTypeGuid, GuidCharLength},
                             {u"Bytes", DataTypeByte, SubTypeVarying, 8}}});
  // Picks Name by its position in the list above; a column inserted before it would move the text
  // index to another column.
  catalog.Tables[0].Columns[2].TextIndex = true;
  catalog.Tables.push_back({u"u", {{u"Id", DataTypeInteger}, {u"Qty", DataTypeInteger}, {u"Label", DataTypeCharacter, 0, 20}}});
  catalog.Tables.push_back({u"v", {{u"Id", DataTypeInteger}, {u"Note", DataTypeCharacter, 0, 10}}});
  catalog.Functions.push_back({u"Twice", {{u"X", DataTypeInteger}}, {u"Result", DataTypeInteger}});
  catalog.Functions.push_back({u"Greeting", {}, {u"Result", DataTypeCharacter, 0, 20}});
  catalog.Procedures.push_back({u"Touch", {{u"A", DataTypeInteger}, {u"B", DataTypeCharacter, 0, 5}}, {}});
  catalog.Collations[u"ANSI"] = 0;
  catalog.Collations[u"ANSI_CI"] = 1 << 20;
  return catalog;
}

// ---- The expression ------------------------------------------------------------------------------------

TTestCatalogExpr::TTestCatalogExpr(const TTestCatalog& Catalog, TZDBExprValidater& Validater, TKind Kind,
                                   TZDBParseOptions Options)
    : FCatalog(Catalog), FValidater(Validater), FKind(Kind), FOptions(Options) {}

// Calls is emptied first, so after a recompile it holds the latest run only.
TZDBTokenPtr TTestCatalogExpr::Parse() {
  Calls.clear();
  // Declared outside the condition because the reference below must stay valid until the parse has
  // returned.
  std::unique_ptr<TZDBExprParser> own;
  if (Parser == nullptr) own = std::make_unique<TZDBExprParser>();
  TZDBExprParser& parser = Parser != nullptr ? *Parser : *own;
  parser.Initialize(this);
  // A ParseWith callback takes precedence over the kind, and gets a parser already initialised
  // with this expression.
  if (ParseWith) return ParseWith(parser);
  if (FKind == TKind::Block) return parser.ParseNamedBlock(FOptions);
  if (FKind == TKind::Function) return parser.ParseFunctionRoutine(FOptions);
  return FKind == TKind::Statement ? parser.ParseStatement(FOptions) : parser.ParseExpr(FOptions);
}

void TTestCatalogExpr::Validate() {
  FValidater.Initialize(this);
  FValidater.RequiredDataType = RequiredDataType;
  FValidater.RequiredSubType = RequiredSubType;
  FValidater.TransformBooleans = TransformBooleans;
  try {
    FValidater.Validate();
  } catch (...) {
    // The validater comes from outside and can serve further expressions after a failed one, so it
    // is initialised again and unlocked before the same exception goes on to the caller.
    FValidater.Initialize(this);
    FValidater.Unlock();
    throw;
  }
}

// The flags are ignored: the text is always that of a whole statement, whatever the caller asked
// for.
void TTestCatalogExpr::Build(TZDBExprToken* Token, bool, String& Text, bool, bool) {
  TZDBExprBuilder builder;
  builder.BuildStatement(Token);
  Text = builder.GetExpressionLiteral();
}

// Gives the root only for the CREATE or ALTER form of the statement with this id, otherwise null.
// The other hooks use that null to tell that they are not inside a trigger definition.
TZDBExprToken* TTestCatalogExpr::TriggerStatement() {
  TZDBExprToken* root = GetTokens();
  if (root == nullptr || root->TokenType != ttDYNSTATEMENT || root->TokenID != 12) return nullptr;
  if (root->TokenOperator != toCREATE && root->TokenOperator != toALTER) return nullptr;
  return root;
}

void TTestCatalogExpr::ResolveRowColumnRef(TZDBExprToken* Token) {
  TZDBExprToken* statement = TriggerStatement();
  if (statement == nullptr) return;
  // Set before the rows are looked up, so the token counts as a row column even when no source can
  // be bound to it.
  Token->TokenType = ttROWCOLUMNREF;
  TZDBExprToken* trigger = Arg(statement, 0);
  TZDBExprToken* rows = Arg(trigger, 1);
  if (rows == nullptr) return;
  const TZDBTokenOperator event = trigger->TokenOperator;
  // An insert has no old row and a delete no new one, so OldRow in an insert trigger gets no
  // source here. In an update trigger both flags are false and both names bind.
  const bool insert = event == toBEFOREINSERT || event == toAFTERINSERT || event == toERRORINSERT;
  const bool remove = event == toBEFOREDELETE || event == toAFTERDELETE || event == toERRORDELETE;
  if (TextEqualsIgnoreCase(Token->SourceName, u"OldRow") && !insert)
    Token->SourceToken = Arg(rows, 0);
  else if (TextEqualsIgnoreCase(Token->SourceName, u"NewRow") && !remove)
    Token->SourceToken = Arg(rows, 1);
}

void TTestCatalogExpr::GetDefaultTableName(TZDBExprToken* Token, String& Name) {
  // Tested first, so within a trigger definition even a column inside a query gets the trigger's
  // table. The local holds the whole statement, whose slot 2 is the table that ResolveReference
  // also reads for row columns.
  if (TZDBExprToken* trigger = TriggerStatement()) {
    const TZDBExprToken* table = Arg(trigger, 2);
    Name = table != nullptr ? table->Name : String();
    return;
  }
  // DefaultTable serves only tokens outside a query; within one, the base class decides.
  if (!DefaultTable.empty() && EnclosingQuery(Token) == nullptr) {
    Name = DefaultTable;
    return;
  }
  TZDBCompiledExpr::GetDefaultTableName(Token, Name);
}

// Replaces the wildcard at Position with one select column for each source column, and leaves
// Position just after the last one. For v at Position 0, Id goes to slot 0, Note to slot 1, and
// Position ends at 2. The query must have a select list.
void TTestCatalogExpr::ExpandSelectColumns(TZDBExprToken* Query, TZDBExprToken* Table, int32_t& Position,
                                           TZDBExprToken* SelectColumn) {
  TZDBExprToken* select = Arg(Query, 2);
  select->DeleteArgument(Position);
  // The wildcard's tree is gone from here on, so the caller must not touch SelectColumn after the
  // call.
  FreeTokenTree(SelectColumn);
  const TZDBExprToken* from = Arg(Query, 6);
  for (int32_t i = 0; i < (from != nullptr ? from->GetNumArguments() : 0); ++i) {
    TZDBExprToken* source = from->GetArgument(i);
    // A null Table stands for a bare wildcard and takes every source in FROM order; otherwise only
    // the qualified one is expanded.
    if (Table != nullptr && source != Table) continue;
    std::vector<TTestColumn> columns;
    // A derived table exposes the select list of its own query, under correlation names and
    // without the hidden columns.
    if (const TZDBExprToken* derived = Arg(source, 0)) {
      const TZDBExprToken* list = Arg(derived, 2);
      for (int32_t c = 0; c < (list != nullptr ? list->GetNumArguments() : 0); ++c) {
        const TZDBExprToken* column = list->GetArgument(c);
        if (column->Hidden) continue;
        columns.push_back({column->CorrelationName, column->GetDataType(), column->GetSubType(), column->GetLength(),
                           column->GetScale(), column->Collation});
      }
    } else if (const TTestTable* table = FCatalog.FindTable(source->Name)) {
      columns = table->Columns;
    }
    for (const TTestColumn& c : columns) {
      TZDBExprToken* column = new TZDBExprToken();
      column->TokenType = ttSELECTCOLUMN;
      TZDBExprToken* ref = new TZDBExprToken();
      ref->TokenType = ttCOLUMNREF;
      ref->Name = c.Name;
      // Binding the source here keeps equal names apart, such as the Id of t and the Id of u.
      ref->SourceToken = source;
      // Makes two empty slots, the places where a column reference carries its index and its
      // collation.
      ref->SetNumArguments(2);
      GiveType(*ref, c);
      column->AddArgument(ref);
      column->AssignType(*ref);
      select->InsertArgument(Position, column);
      column->Position = Position;
      ++Position;
    }
  }
}

// Adds names only, without type or source, unlike ExpandSelectColumns. An unknown table leaves the
// list as it was.
void TTestCatalogExpr::ExpandTableColumns(TZDBExprToken* Table, TZDBExprToken* ColumnList) {
  const TTestTable* table = FCatalog.FindTable(Table->Name);
  if (table == nullptr) return;
  for (const TTestColumn& c : table->Columns) {
    TZDBExprToken* ref = new TZDBExprToken();
    ref->TokenType = ttCOLUMNREF;
    ref->Name = c.Name;
    ref->SetNumArguments(2);
    ColumnList->AddArgument(ref);
  }
}

void TTestCatalogExpr::OpenReferencedDatabase(TZDBExprToken* Token) { if (RecordCalls) Record("Open " + Utf8(Token->Name)); }

void TTestCatalogExpr::CloseReferencedDatabase(TZDBExprToken* Token) {
  if (RecordCalls) Record("Close " + Utf8(Token->Name));
}

TZDBTokenPtr TTestCatalogExpr::GetFunctionParam(const String& FunctionName, int32_t Index) {
  return ParamToken(FCatalog.FindFunction(FunctionName), Index);
}

TZDBTokenPtr TTestCatalogExpr::GetProcedureParam(const String& ProcedureName, int32_t Index) {
  return ParamToken(FCatalog.FindProcedure(ProcedureName), Index);
}

// A derived table gives null, since its columns are not in the catalog. A column not bound to a
// table reference falls back to the default table name.
const TTestTable* TTestCatalogExpr::TableOf(TZDBExprToken* Column) {
  const TZDBExprToken* source = Column->SourceToken;
  if (source != nullptr && source->TokenType == ttTABLEREF) return Arg(source, 0) != nullptr ? nullptr : FCatalog.FindTable(source->Name);
  String name;
  GetDefaultTableName(Column, name);
  return FCatalog.FindTable(name);
}

// Null can mean a derived table, an unknown table or an unknown column; callers cannot tell which.
const TTestColumn* TTestCatalogExpr::CatalogColumn(TZDBExprToken* Column) {
  const TTestTable* table = TableOf(Column);
  if (table == nullptr) return nullptr;
  for (const TTestColumn& c : table->Columns) {
    if (TextEqualsIgnoreCase(c.Name, Column->Name)) return &c;
  }
  return nullptr;
}

// A derived table answers to its visible correlation names only: with Qty AS q in its select list
// it has q, but not Qty.
bool TTestCatalogExpr::TableHasColumn(TZDBExprToken* Table, TZDBExprToken* Column) {
  if (const TZDBExprToken* derived = Arg(Table, 0)) {
    const TZDBExprToken* list = Arg(derived, 2);
    for (int32_t i = 0; i < (list != nullptr ? list->GetNumArguments() : 0); ++i) {
      if (!list->GetArgument(i)->Hidden && TextEqualsIgnoreCase(list->GetArgument(i)->CorrelationName, Column->Name))
        return true;
    }
    return false;
  }
  const TTestTable* table = FCatalog.FindTable(Table->Name);
  if (table == nullptr) return false;
  for (const TTestColumn& c : table->Columns) {
    if (TextEqualsIgnoreCase(c.Name, Column->Name)) return true;
  }
  return false;
}

// Option, not the token's own type, selects the kind of lookup. On success the token receives its
// type or collation where the kind has one.
void TTestCatalogExpr::ResolveReference(TZDBExprToken* Token, int32_t Option) {
  // The cases below use their lookup result right after this call, so they rely on the raise not
  // returning.
  auto missing = [&](StringView kind) {
    RaiseCompileError(u"The " + String(kind) + u" " + Token->Name + u" does not exist", Token->Line, Token->Col);
  };
  switch (Option) {
    case ttTABLEREF:
      // A derived table has no catalog entry to find, so it passes unchecked.
      if (Arg(Token, 0) == nullptr && FCatalog.FindTable(Token->Name) == nullptr) missing(u"table");
      return;
    case ttCOLUMNREF: {
      TZDBExprToken* source = Token->SourceToken;
      if (source != nullptr && source->TokenType == ttTABLEREF && Arg(source, 0) != nullptr) {
        const TZDBExprToken* list = Arg(Arg(source, 0), 2);
        for (int32_t i = 0; i < (list != nullptr ? list->GetNumArguments() : 0); ++i) {
          TZDBExprToken* column = list->GetArgument(i);
          if (!column->Hidden && TextEqualsIgnoreCase(column->CorrelationName, Token->Name)) {
            Token->AssignType(*column);
            // The index counts hidden columns too, so it is the true slot in the derived select
            // list: a visible column after one hidden column gets 1.
            Token->Position = i;
            return;
          }
        }
        missing(u"column");
      }
      const TTestColumn* column = CatalogColumn(Token);
      if (column == nullptr) missing(u"column");
      GiveType(*Token, *column);
      return;
    }
    case ttFUNCREF: {
      const TTestRoutine* function = FCatalog.FindFunction(Token->Name);
      if (function == nullptr) missing(u"function");
      GiveType(*Token, function->Result);
      return;
    }
    case ttROWCOLUMNREF: {
      TZDBExprToken* statement = TriggerStatement();
      // Old and new rows have the same columns, so the type comes from the trigger's table
      // whichever row is named.
      const TTestTable* table = statement != nullptr && Arg(statement, 2) != nullptr ? FCatalog.FindTable(Arg(statement, 2)->Name) : nullptr;
      for (size_t i = 0; table != nullptr && i < table->Columns.size(); ++i) {
        if (TextEqualsIgnoreCase(table->Columns[i].Name, Token->Name)) {
          GiveType(*Token, table->Columns[i]);
          return;
        }
      }
      missing(u"column");
      return;
    }
    case ttPROCREF:
      if (FCatalog.FindProcedure(Token->Name) == nullptr) missing(u"procedure");
      return;
    case ttCOLLATIONREF: {
      // Scanned rather than looked up by key, because the match must ignore case.
      for (const auto& [name, code] : FCatalog.Collations) {
        if (TextEqualsIgnoreCase(name, Token->Name)) {
          Token->Collation = code;
          return;
        }
      }
      missing(u"collation");
    }
    default:
      return;
  }
}

// False for a column of a derived table as well, even if it stems from an indexed one.
bool TTestCatalogExpr::ColumnHasTextIndex(TZDBExprToken* Column) {
  const TTestColumn* column = CatalogColumn(Column);
  return column != nullptr && column->TextIndex;
}

void TTestCatalogExpr::TableFound(TZDBExprToken* Token) { if (RecordCalls) Record("TableFound " + Utf8(Token->Name)); }

void TTestCatalogExpr::ColumnFound(TZDBExprToken* Token) {
  const TZDBExprToken* source = Token->SourceToken;
  // Records the table's name, not its alias: Qty of t AS x gives "ColumnFound t.Qty", and a column
  // without a source gives the bare name.
  if (RecordCalls) Record("ColumnFound " + (source != nullptr ? Utf8(source->Name) + "." : std::string()) + Utf8(Token->Name));
}

void TTestCatalogExpr::FunctionFound(TZDBExprToken* Token) {
  // Records the operator's name, so user-defined functions with the same operator look alike in
  // the record.
  if (RecordCalls) Record("FunctionFound " + std::string(TokenOperatorName(Token->TokenOperator)));
}

void TTestCatalogExpr::ProcedureFound(TZDBExprToken* Token) { if (RecordCalls) Record("ProcedureFound " + Utf8(Token->Name)); }

// ---- Helpers --------------------------------------------------------------------------------------------

TZDBParseOptions StatementOptions() {
  return {poAllowQueries,       poAllowParameters, poAllowTableQualifier, poAllowAllColumns, poAllowAggregates,
          poAllowRowValues,     poAllowContains,   poAllowQueryParameters};
}

TZDBParseOptions ExpressionOptions() {
  // Unlike a statement, a lone expression gets no parameters, wildcard columns or aggregates.
  return {poAllowQueries, poAllowTableQualifier, poAllowRowValues, poAllowContains};
}

// Strips the outer wording from an engine error and keeps what stands between the first " (" and a
// closing parenthesis at the very end: "Error (bad name)" gives "bad name". Text of another shape
// is returned whole, and other exceptions give their what().
std::string CompileMessage(const std::exception& Error) {
  const auto* error = dynamic_cast<const EZDBException*>(&Error);
  if (error == nullptr) return Error.what();
  const std::string text = ToUtf8(error->GetErrorMsg());
  const size_t open = text.find(" (");
  if (open == std::string::npos || text.empty() || text.back() != ')') return text;
  // The 3 covers the space and both parentheses. The last character is a parenthesis beyond the
  // opening pair, so the count cannot fall below zero.
  return text.substr(open + 2, text.size() - open - 3);
}

}  // namespace zdbtest
