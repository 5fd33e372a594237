// CREATE, ALTER, DROP, RENAME, ENABLE, DISABLE and RESET of named objects.
//
// The statement token is a ttDYNSTATEMENT whose operator names the statement and whose TokenID holds
// the object kind (TZDBObjectKind); the executing layer dispatches on the pair, the validator and the
// builder read the arguments by position. Optional parts are read in one fixed order, each at most
// once: a part written out of order is left unread and the statement entry then fails at it.

#include "engine/sql/zdbsql_parser.h"

namespace zdb {

namespace {

// These lists are merely the text of error messages. What is accepted is decided in
// ParseObjectWord, so a change there has to be repeated here by hand.
constexpr StringView kCreateObjects =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, TEMPORARY, VIEW, INDEX, TEXT INDEX, "
    u"TRIGGER, FUNCTION, PROCEDURE, STORE";
// Serves both ALTER and DROP, as well as the fallback error in ParseObjectBody.
constexpr StringView kObjects =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, "
    u"PROCEDURE, STORE";
constexpr StringView kRenameObjects =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, "
    u"PROCEDURE, STORE, FILE";

// Ties the keyword of an object to the kind stored in the statement's TokenID and to the token
// type its name gets.
struct TObjectWord {
  StringView Word;
  int32_t Kind;
  TZDBTokenType NameType;
};

// Searched by word in ParseObjectWord and by kind in NameTypeOf. Objects named by two words, such
// as TEXT FILTER, cannot be matched by a single keyword and are handled in those two functions
// instead.
constexpr TObjectWord kObjectWords[] = {
    {u"DATABASE", okDatabase, ttDATABASE}, {u"USER", okUser, ttUSER},
    {u"ROLE", okRole, ttROLE},             {u"JOB", okJob, ttJOB},
    {u"MODULE", okModule, ttMODULE},       {u"MIGRATOR", okMigrator, ttMIGRATOR},
    {u"TABLE", okTable, ttTABLE},          {u"VIEW", okView, ttVIEW},
    {u"INDEX", okIndex, ttINDEX},          {u"TRIGGER", okTrigger, ttTRIGGER},
    {u"FUNCTION", okFunction, ttFUNCTION}, {u"PROCEDURE", okProcedure, ttPROCEDURE},
    {u"STORE", okStore, ttSTORE},
};

TZDBTokenType NameTypeOf(int32_t Kind) {
  switch (Kind) {
    case okTextFilter: return ttTEXTFILTER;
    // A text index has a kind of its own, but its name is an ordinary index name.
    case okTextIndex: return ttINDEX;
    case okWordGenerator: return ttWORDGEN;
    default:
      for (const TObjectWord& w : kObjectWords)
        if (w.Kind == Kind) return w.NameType;
      // Reached for a kind without an entry, such as okFile, which ParseRenameStatement deals with
      // before it asks for a name type.
      return ttNONE;
  }
}

}  // namespace

// Consumes the word or words that name the object and returns its kind, leaving the scanner on the
// name. Words selects which extras are allowed. Temporary is cleared first and becomes true only
// for CREATE TEMPORARY TABLE, so callers can pass it uninspected for the other statements.
int32_t TZDBExprParser::ParseObjectWord(TObjectWords Words, bool& Temporary) {
  Temporary = false;
  StringView expected = Words == TObjectWords::Create ? kCreateObjects
                        : Words == TObjectWords::Rename ? kRenameObjects
                                                        : kObjects;
  if (FToken != tkIdentifier) RaiseExpected(expected);
  if (Words == TObjectWords::Create && AcceptKeyword(u"TEMPORARY")) {
    SkipKeyword(u"TABLE");
    Temporary = true;
    return okTable;
  }
  if (AcceptKeyword(u"WORD")) {
    SkipKeyword(u"GENERATOR");
    return okWordGenerator;
  }
  if (AcceptKeyword(u"TEXT")) {
    // DROP and RENAME know no separate text index: it goes under plain INDEX there, so DROP TEXT
    // INDEX fails at INDEX. CREATE and ALTER need the distinction because the two kinds have
    // different bodies.
    if (Words == TObjectWords::Drop || Words == TObjectWords::Rename) {
      SkipKeyword(u"FILTER");
      return okTextFilter;
    }
    if (AcceptKeyword(u"INDEX")) return okTextIndex;
    if (AcceptKeyword(u"FILTER")) return okTextFilter;
    RaiseExpected(u"INDEX, FILTER");
  }
  // In the other statements FILE matches nothing in the table below and ends in the error.
  if (Words == TObjectWords::Rename && AcceptKeyword(u"FILE")) return okFile;
  for (const TObjectWord& w : kObjectWords) {
    if (AcceptKeyword(w.Word)) return w.Kind;
  }
  RaiseExpected(expected);
}

// Parses a name in the form its kind needs. A table goes through ParseTableNameClause with the
// schema qualifier switched off, the others through ParseObjectName. RENAME uses it for the old
// and the new name, so both follow the same rules.
TZDBTokenPtr TZDBExprParser::ParseKindName(int32_t Kind, TZDBParseOptions A) {
  if (Kind == okTable) return ParseTableNameClause(A - poAllowSchemaQualifier, String());
  return ParseObjectName(NameTypeOf(Kind));
}

// The token is made on the CREATE keyword, then the kind picks the branch of ParseObjectBody. The
// kind goes into the statement's TokenID, so whether a table is temporary has to travel as a
// separate parameter.
TZDBTokenPtr TZDBExprParser::ParseCreateStatement(TZDBParseOptions A) {
  TZDBTokenPtr statement = NewToken(ttDYNSTATEMENT, toCREATE);
  NextToken();
  bool temporary = false;
  const int32_t kind = ParseObjectWord(TObjectWords::Create, temporary);
  statement->TokenID = kind;
  ParseObjectBody(*statement, kind, A, true, temporary);
  return statement;
}

// Shares ParseObjectBody with CREATE, with Create false so that the parts fixed at creation are
// not asked for. The temporary variable just satisfies ParseObjectWord, which cannot set it for
// ALTER.
TZDBTokenPtr TZDBExprParser::ParseAlterStatement(TZDBParseOptions A) {
  TZDBTokenPtr statement = NewToken(ttDYNSTATEMENT, toALTER);
  NextToken();
  bool temporary = false;
  const int32_t kind = ParseObjectWord(TObjectWords::Alter, temporary);
  statement->TokenID = kind;
  ParseObjectBody(*statement, kind, A, false, false);
  return statement;
}

// Appends the arguments of one object to S. Since they are read by position, an absent optional
// part still adds a null, and a branch that differs between CREATE and ALTER must add the same
// number of arguments in both cases.
void TZDBExprParser::ParseObjectBody(TZDBExprToken& S, int32_t Kind, TZDBParseOptions A, bool Create,
                                     bool Temporary) {
  auto add = [&S](TZDBTokenPtr Node) { S.AddArgument(Node.release()); };
  // Returns null when the word is absent, which add then stores as an empty slot.
  auto prim = [this](StringView Word) -> TZDBTokenPtr { return AcceptKeyword(Word) ? ParsePrim() : nullptr; };
  switch (Kind) {
    case okDatabase: {
      add(ParseObjectName(ttDATABASE));
      if (AcceptKeyword(u"PATH")) {
        add(ParsePrim());
      } else {
        SkipKeyword(u"IN");
        SkipKeyword(u"MEMORY");
        // A null path stands for a database in memory. One of the two forms has to be written.
        add(nullptr);
      }
      // Three outcomes are kept apart: true for ENCRYPTED, false for UNENCRYPTED and null when
      // neither is written, so that the statement can tell "not stated" from a plain no.
      TZDBTokenPtr encrypted;
      if (AcceptKeyword(u"ENCRYPTED")) {
        SkipKeyword(u"CATALOG");
        encrypted = NewBoolConstant(true);
      } else if (AcceptKeyword(u"UNENCRYPTED")) {
        SkipKeyword(u"CATALOG");
        encrypted = NewBoolConstant(false);
      }
      add(std::move(encrypted));
      add(prim(u"DESCRIPTION"));
      add(prim(u"ATTRIBUTES"));
      return;
    }
    case okUser:
      add(ParseObjectName(ttUSER));
      // The password is required in ALTER USER as well, because this branch does not look at
      // Create.
      SkipKeyword(u"PASSWORD");
      add(ParsePrim());
      add(prim(u"DESCRIPTION"));
      add(prim(u"ATTRIBUTES"));
      return;
    case okRole:
      add(ParseObjectName(ttROLE));
      add(prim(u"DESCRIPTION"));
      add(prim(u"ATTRIBUTES"));
      return;
    case okModule:
      add(ParseObjectName(ttMODULE));
      SkipKeyword(u"PATH");
      add(ParsePrim());
      add(prim(u"DESCRIPTION"));
      return;
    case okWordGenerator:
    case okMigrator:
      add(ParseObjectName(NameTypeOf(Kind)));
      if (Create) {
        SkipKeyword(u"MODULE");
        add(ParseObjectName(ttMODULE));
      } else {
        // Keeps the description in third place. ALTER does not read MODULE, so writing it there
        // leaves it unread.
        add(nullptr);
      }
      add(prim(u"DESCRIPTION"));
      return;
    case okTextFilter:
      add(ParseObjectName(ttTEXTFILTER));
      if (Create) {
        SkipKeyword(u"TYPE");
        add(ParsePrim());
        SkipKeyword(u"MODULE");
        add(ParseObjectName(ttMODULE));
      } else {
        // Two empty slots for the type and the module, so the description is the fourth argument
        // in both statements.
        add(nullptr);
        add(nullptr);
      }
      add(prim(u"DESCRIPTION"));
      return;
    case okTable: {
      TZDBTokenPtr table = ParseTableNameClause(A - poAllowSchemaQualifier, String());
      // The mark goes on the name token, since the statement's own TokenID already holds okTable.
      // It has to be set before the token is moved into the statement.
      if (Temporary) table->TokenID = 1;
      add(std::move(table));
      if (Create)
        ParseCreateTableBody(S, A);
      else
        ParseAlterTableBody(S, A);
      ParseTableOptions(S);
      return;
    }
    case okView: {
      add(ParseObjectName(ttVIEW));
      SkipKeyword(u"AS");
      // The query of a view may use neither parameters nor a database qualifier, whatever the
      // surrounding statement allows.
      const TZDBParseOptions queryOptions = A - poAllowParameters - poAllowDatabaseQualifier;
      add(ParseCapturedText(S.TokenConstant, [this, queryOptions] { return ParseQuery(queryOptions); }));
      // As with the encryption of a database, null means that neither WITH nor WITHOUT was
      // written.
      TZDBTokenPtr check;
      if (AcceptKeyword(u"WITH")) {
        check = NewBoolConstant(true);
        SkipKeyword(u"CHECK");
        SkipKeyword(u"OPTION");
      } else if (AcceptKeyword(u"WITHOUT")) {
        check = NewBoolConstant(false);
        SkipKeyword(u"CHECK");
        SkipKeyword(u"OPTION");
      }
      add(std::move(check));
      add(prim(u"DESCRIPTION"));
      add(prim(u"VERSION"));
      add(prim(u"ATTRIBUTES"));
      return;
    }
    case okIndex:
    case okTextIndex: {
      add(ParseObjectName(ttINDEX));
      SkipKeyword(u"ON");
      add(ParseTableNameClause(A - poAllowSchemaQualifier, String()));
      // The columns are collected in one clause, so their number does not shift the arguments that
      // follow.
      TZDBTokenPtr columns = NewClause(toNONE);
      SkipChar(u'(');
      // A direction can be given for the columns of an ordinary index but not for that of a text
      // index.
      const TZDBParseOptions columnOptions = Kind == okIndex ? TZDBParseOptions{poAllowDirection} : TZDBParseOptions{};
      do {
        TZDBTokenPtr column = ParseObjectName(ttCOLUMN);
        // Reserves the first argument of the column before ParseIndexColumnOptions gets the token.
        column->AddArgument(nullptr);
        ParseIndexColumnOptions(*column, columnOptions);
        columns->AddArgument(column.release());
        // A text index holds one column.
      } while (Kind == okIndex && AcceptChar(u','));
      SkipChar(u')');
      add(std::move(columns));
      add(prim(u"DESCRIPTION"));
      // An ordinary index ends here with four arguments: name, table, columns and description. A
      // text index goes on to seven.
      if (Kind == okIndex) return;
      // One variable serves the three clauses below. This relies on a moved-from pointer being
      // null: when a clause is absent, add stores an empty slot and not the previous value.
      TZDBTokenPtr value;
      if (AcceptKeyword(u"INDEXED")) {
        SkipKeyword(u"WORD");
        SkipKeyword(u"LENGTH");
        value = ParsePrim();
      }
      add(std::move(value));
      if (AcceptKeyword(u"FILTER")) {
        SkipKeyword(u"TYPE");
        SkipKeyword(u"COLUMN");
        value = ParseObjectName(ttCOLUMN);
      }
      add(std::move(value));
      if (AcceptKeyword(u"WORD")) {
        SkipKeyword(u"GENERATOR");
        value = ParseObjectName(ttWORDGEN);
      }
      add(std::move(value));
      return;
    }
    case okStore:
      ParseStoreBody(S);
      return;
    case okJob:
      ParseJobBody(S, A);
      return;
    case okTrigger:
      ParseTriggerBody(S, A);
      return;
    case okFunction:
    case okProcedure:
      ParseRoutineBody(S, Kind, A);
      return;
    default:
      RaiseExpected(kObjects);
  }
}

// Both kinds of store fill the same seventeen positions, so the description is the sixteenth
// argument and the attributes the seventeenth whichever kind is written.
void TZDBExprParser::ParseStoreBody(TZDBExprToken& S) {
  auto add = [&S](TZDBTokenPtr Node) { S.AddArgument(Node.release()); };
  auto prim = [this](StringView Word) -> TZDBTokenPtr { return AcceptKeyword(Word) ? ParsePrim() : nullptr; };
  add(ParseObjectName(ttSTORE));
  SkipKeyword(u"AS");
  if (AcceptKeyword(u"LOCAL")) {
    SkipKeyword(u"PATH");
    add(ParsePrim());
    // Thirteen is the number of arguments the REMOTE branch adds after its empty path, from the
    // address to PING. A part added to or removed from that branch must change this number too.
    AddEmptySlots(S, 13);
  } else if (AcceptKeyword(u"REMOTE")) {
    add(nullptr);
    // The address and the host have separate slots, and exactly one of them is filled. The port
    // and the service below work the same way.
    if (AcceptKeyword(u"ADDRESS")) {
      add(ParsePrim());
      add(nullptr);
    } else if (AcceptKeyword(u"HOST")) {
      add(nullptr);
      add(ParsePrim());
    } else {
      RaiseExpected(u"ADDRESS, HOST");
    }
    if (AcceptKeyword(u"PORT")) {
      add(ParsePrim());
      add(nullptr);
    } else if (AcceptKeyword(u"SERVICE")) {
      add(nullptr);
      add(ParsePrim());
    } else {
      RaiseExpected(u"PORT, SERVICE");
    }
    SkipKeyword(u"USER");
    add(ParseObjectName(ttUSER));
    SkipKeyword(u"PASSWORD");
    add(ParsePrim());
    SkipKeyword(u"STORE");
    add(ParseObjectName(ttSTORE));
    add(prim(u"SIGNATURE"));
    TZDBTokenPtr password;
    if (AcceptKeyword(u"ENCRYPTED")) {
      // An empty clause serves as a flag: its presence says that ENCRYPTED was written, while null
      // says that it was not.
      add(NewClause(toNONE));
      if (AcceptKeyword(u"WITH")) {
        SkipKeyword(u"PASSWORD");
        password = ParsePrim();
      }
    } else {
      add(nullptr);
    }
    // The encryption password can also be given on its own or after a bare ENCRYPTED. If WITH
    // PASSWORD has supplied one already, the word is not consumed here, so a second password
    // cannot replace the first.
    if (password == nullptr && AcceptKeyword(u"ENCRYPTION")) {
      SkipKeyword(u"PASSWORD");
      password = ParsePrim();
    }
    add(std::move(password));
    add(prim(u"COMPRESSION"));
    add(prim(u"TIMEOUT"));
    add(prim(u"PING"));
  } else {
    RaiseExpected(u"LOCAL, REMOTE");
  }
  add(prim(u"DESCRIPTION"));
  add(prim(u"ATTRIBUTES"));
}

// The name comes first; what follows depends on the kind. Databases and stores get a slot for KEEP
// CONTENTS, indexes and triggers name their table, and the remaining kinds end after the name.
TZDBTokenPtr TZDBExprParser::ParseDropStatement(TZDBParseOptions A) {
  TZDBTokenPtr statement = NewToken(ttDYNSTATEMENT, toDROP);
  NextToken();
  bool temporary = false;
  const int32_t kind = ParseObjectWord(TObjectWords::Drop, temporary);
  statement->TokenID = kind;
  statement->AddArgument(ParseKindName(kind, A).release());
  if (kind == okDatabase || kind == okStore) {
    TZDBTokenPtr keep;
    // Tested before it is consumed, so that the clause is made on the word KEEP. The slot is added
    // even when the word is absent, and null then means that the contents are not kept.
    if (IsKeyword(u"KEEP")) {
      keep = NewClause(toNONE);
      NextToken();
      SkipKeyword(u"CONTENTS");
    }
    statement->AddArgument(keep.release());
  } else if (kind == okIndex || kind == okTrigger) {
    SkipKeyword(u"FROM");
    // The empty slot makes the table the third argument for a trigger, while for an index it is
    // the second. RENAME, ENABLE and DISABLE lay out triggers in the same way.
    if (kind == okTrigger) statement->AddArgument(nullptr);
    statement->AddArgument(ParseTableNameClause(A - poAllowSchemaQualifier, String()).release());
  }
  return statement;
}

TZDBTokenPtr TZDBExprParser::ParseRenameStatement(TZDBParseOptions A) {
  TZDBTokenPtr statement = NewToken(ttDYNSTATEMENT, toRENAME);
  NextToken();
  bool temporary = false;
  const int32_t kind = ParseObjectWord(TObjectWords::Rename, temporary);
  if (kind == okFile) {
    // Renaming a file is told apart by its operator and not by an object kind: TokenID is left
    // unset, and the arguments are the old name, the store and the new name.
    statement->TokenOperator = toRENAMEFILE;
    statement->AddArgument(ParseObjectName(ttFILE).release());
    SkipKeyword(u"IN");
    SkipKeyword(u"STORE");
    statement->AddArgument(ParseObjectName(ttSTORE).release());
    SkipKeyword(u"TO");
    statement->AddArgument(ParseObjectName(ttFILE).release());
    return statement;
  }
  statement->TokenID = kind;
  statement->AddArgument(ParseKindName(kind, A).release());
  if (kind == okIndex || kind == okTrigger) {
    SkipKeyword(u"ON");
    if (kind == okTrigger) statement->AddArgument(nullptr);
    statement->AddArgument(ParseTableNameClause(A - poAllowSchemaQualifier, String()).release());
  }
  // The new name is the last argument, but its position varies: second for most kinds, third for
  // an index and fourth for a trigger.
  SkipKeyword(u"TO");
  statement->AddArgument(ParseKindName(kind, A).release());
  return statement;
}

// Serves ENABLE and DISABLE, so the operator has to be taken from the keyword before NextToken
// passes it.
TZDBTokenPtr TZDBExprParser::ParseEnableStatement(TZDBParseOptions A) {
  TZDBTokenPtr statement = NewToken(ttDYNSTATEMENT, IsKeyword(u"ENABLE") ? toENABLE : toDISABLE);
  NextToken();
  if (IsKeyword(u"TRIGGER") || IsKeyword(u"TRIGGERS")) {
    statement->TokenID = okTrigger;
    const bool all = IsKeyword(u"TRIGGERS");
    NextToken();
    // A null name stands for all triggers of the table, just as a null name further down stands
    // for all jobs.
    statement->AddArgument(all ? nullptr : ParseObjectName(ttTRIGGER).release());
    statement->AddArgument(nullptr);
    SkipKeyword(u"ON");
    statement->AddArgument(ParseTableNameClause(A - poAllowSchemaQualifier, String()).release());
  } else if (AcceptKeyword(u"JOB")) {
    statement->TokenID = okJob;
    statement->AddArgument(ParseObjectName(ttJOB).release());
  } else if (AcceptKeyword(u"JOBS")) {
    statement->TokenID = okJob;
    statement->AddArgument(nullptr);
  } else {
    RaiseExpected(u"TRIGGER, TRIGGERS, JOB, JOBS");
  }
  return statement;
}

// The first word decides the kind. For the server statistics the one argument is a primary
// expression, for a job it is an object name. The options parameter is unnamed because nothing
// here needs it, yet the signature must fit TStatementRoutine.
TZDBTokenPtr TZDBExprParser::ParseResetStatement(TZDBParseOptions) {
  TZDBTokenPtr statement = NewToken(ttDYNSTATEMENT, toRESET);
  NextToken();
  if (AcceptKeyword(u"SERVER")) {
    SkipKeyword(u"SESSION");
    SkipKeyword(u"STATISTICS");
    statement->TokenID = okServerSessionStatistics;
    statement->AddArgument(ParsePrim().release());
  } else if (AcceptKeyword(u"JOB")) {
    statement->TokenID = okJob;
    statement->AddArgument(ParseObjectName(ttJOB).release());
  } else {
    RaiseExpected(u"SERVER SESSION STATISTICS, JOB");
  }
  return statement;
}

// Registers the routine for each statement operator. Where two operators share a routine, as
// ENABLE and DISABLE do, that routine has to find out for itself which keyword it was called on.
void TZDBExprParser::BindDefinitionRoutines() {
  struct TBinding {
    TZDBTokenOperator Operator;
    TStatementRoutine Routine;
  };
  using P = TZDBExprParser;
  static constexpr TBinding kBindings[] = {
      {toCREATE, &P::ParseCreateStatement},
      {toALTER, &P::ParseAlterStatement},
      {toDROP, &P::ParseDropStatement},
      {toRENAME, &P::ParseRenameStatement},  // RENAME FILE too
      {toENABLE, &P::ParseEnableStatement},
      {toDISABLE, &P::ParseEnableStatement},
      {toRESET, &P::ParseResetStatement},
      {toEMPTYTABLE, &P::ParseEmptyTableStatement},
      {toSETDYN, &P::ParseSetStatement},
      {toBACKUPDB, &P::ParseBackupStatement},
      {toRESTOREDB, &P::ParseRestoreStatement},
      {toCOMPAREDB, &P::ParseCompareStatement},
      {toMIGRATEDB, &P::ParseMigrateStatement},
      {toREPAIRTABLE, &P::ParseTableMaintenanceStatement},
      {toVERIFYTABLE, &P::ParseTableMaintenanceStatement},
      {toOPTIMIZETABLE, &P::ParseTableMaintenanceStatement},
      {toIMPORTTABLE, &P::ParseTransferStatement},
      {toEXPORTTABLE, &P::ParseTransferStatement},
      {toDISCONNECTSESSION, &P::ParseSessionStatement},
      {toREMOVESESSION, &P::ParseSessionStatement},
      {toGRANT, &P::ParseGrantStatement},
      {toREVOKE, &P::ParseGrantStatement},
      {toPUBLISH, &P::ParsePublishStatement},
      {toUNPUBLISH, &P::ParsePublishStatement},
      {toSAVEDBUPDATES, &P::ParseUpdatesStatement},
      {toLOADDBUPDATES, &P::ParseUpdatesStatement},
      {toCOPYFILE, &P::ParseCopyFileStatement},
      {toDELETEFILE, &P::ParseDeleteFileStatement},  // reached through DELETE when FILE follows
  };
  for (const TBinding& b : kBindings) SetStatementRoutine(b.Operator, b.Routine);
}

}  // namespace zdb
