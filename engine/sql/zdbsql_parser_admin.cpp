// Administration statements: roles and privileges, backup and restore, publishing and published
// updates, database comparison and migration, table maintenance, import and export, the session's
// store settings, file commands on stores and server-session control.
//
// Each is a ttDYNSTATEMENT whose operator names it and whose parts sit at fixed argument positions,
// an absent optional part leaving an empty slot. Optional clauses are read in one fixed order, each at
// most once: a clause written out of order is left unread and the statement entry then fails at it.

#include "engine/sql/zdbsql_parser.h"

namespace zdb {

namespace {

using TSlot = TZDBExprToken*;

}  // namespace

// Builds a constant token holding the text TRUE. ParseCatalogFlags puts it in a slot to record
// that a clause was written, whereas ParseMarker uses an empty clause token for the same purpose.
// Code reading the slots can test either kind for presence, but only this one carries a value.
TZDBTokenPtr TZDBExprParser::NewTrueFlag() {
  TZDBTokenPtr flag = NewToken(ttCONST, toNONE);
  flag->TokenConstant = u"TRUE";
  return flag;
}

// Returns null without consuming anything when the first word doesn't match, so a call can go
// straight into AddArgument and leave an empty slot. Once the first word matches there is no way
// back: with IF, NOT, EMPTY, an input of IF alone is an error at NOT. Words must hold at least one
// entry, because the first is dereferenced unchecked.
TZDBTokenPtr TZDBExprParser::ParseMarker(std::initializer_list<StringView> Words) {
  // The first word decides; the rest are required after it.
  auto word = Words.begin();
  if (!IsKeyword(*word)) return nullptr;
  TZDBTokenPtr marker = NewClause(toNONE);
  NextToken();
  for (++word; word != Words.end(); ++word) SkipKeyword(*word);
  return marker;
}

// Null means no TABLES clause was written, which callers keep distinct from a list. Database is
// only borrowed for its name, which is handed to the table name parser for each entry; a null
// Database gives an empty name.
TZDBTokenPtr TZDBExprParser::ParseTablesList(const TZDBExprToken* Database) {
  if (!IsKeyword(u"TABLES")) return nullptr;
  TZDBTokenPtr tables = NewClause(toNONE);
  NextToken();
  const String database = Database != nullptr ? Database->Name : String();
  do {
    tables->AddArgument(ParseTableNameClause(TZDBParseOptions{}, database).release());
  } while (AcceptChar(u','));
  return tables;
}

// Reads name = value pairs into items whose left token is the ttPARAM name and whose right token
// is the value. Without USING the result is an empty list, not null, so the slot it fills is
// present either way. For example, USING A = 1, B = 2 gives a list of two items.
TZDBTokenPtr TZDBExprParser::ParseAssignmentList() {
  TZDBTokenPtr list = NewClause(toNONE);
  if (!AcceptKeyword(u"USING")) return list;
  do {
    TZDBTokenPtr item = NewClause(toNONE);
    item->SetLeftToken(ParseObjectName(ttPARAM).release());
    SkipChar(u'=');
    item->SetRightToken(ParsePrim().release());
    list->AddArgument(item.release());
  } while (AcceptChar(u','));
  return list;
}

// Both the preposition and STORE are required here, so a caller for which the store is optional
// has to test for the preposition first, as ParseCopyFileStatement does.
TZDBTokenPtr TZDBExprParser::ParseStoreReference(StringView Preposition) {
  SkipKeyword(Preposition);
  SkipKeyword(u"STORE");
  return ParseObjectName(ttSTORE);
}

TZDBTokenPtr TZDBExprParser::ParseEmptyTableStatement(TZDBParseOptions A) {
  TZDBTokenPtr s = NewToken(ttDYNSTATEMENT, toEMPTYTABLE);
  NextToken();
  SkipKeyword(u"TABLE");
  s->AddArgument(ParseTableNameClause(A, String()).release());
  s->AddArgument(ParseMarker({u"IGNORE", u"CONSTRAINTS"}).release());
  return s;
}

// The operator starts as toNONE and is set once the word after SET is known. That word also fixes
// the argument layout: one store name, a migrator name with its assignment list, or one collation.
TZDBTokenPtr TZDBExprParser::ParseSetStatement(TZDBParseOptions) {
  TZDBTokenPtr s = NewToken(ttDYNSTATEMENT, toNONE);
  NextToken();
  struct TStoreSetting {
    StringView Word;
    TZDBTokenOperator Operator;
  };
  static constexpr TStoreSetting kStores[] = {
      {u"BACKUPS", toBACKUPSSTORE}, {u"FILES", toFILESSTORE}, {u"UPDATES", toUPDATESSTORE}};
  for (const TStoreSetting& setting : kStores) {
    if (!AcceptKeyword(setting.Word)) continue;
    s->TokenOperator = setting.Operator;
    SkipKeyword(u"STORE");
    SkipKeyword(u"TO");
    s->AddArgument(ParseObjectName(ttSTORE).release());
    return s;
  }
  if (AcceptKeyword(u"MIGRATOR")) {
    s->TokenOperator = toSETMIGRATOR;
    SkipKeyword(u"TO");
    s->AddArgument(ParseObjectName(ttMIGRATOR).release());
    // Added even when USING is absent, as an empty list, so this form has two arguments in both
    // cases.
    s->AddArgument(ParseAssignmentList().release());
    return s;
  }
  if (AcceptKeyword(u"INFORMATION")) {
    s->TokenOperator = toINFOCOLLATE;
    SkipKeyword(u"COLLATE");
    SkipKeyword(u"TO");
    // With no name after TO the slot is left empty and the statement is still accepted; the parser
    // raises no error of its own here.
    s->AddArgument(IsNameToken() ? ParseCollationName().release() : nullptr);
    return s;
  }
  RaiseExpected(u"BACKUPS, FILES, UPDATES");
}

TZDBTokenPtr TZDBExprParser::ParseBackupStatement(TZDBParseOptions) {
  TZDBTokenPtr s = NewToken(ttDYNSTATEMENT, toBACKUPDB);
  NextToken();
  SkipKeyword(u"DATABASE");
  // A raw pointer is kept because ownership passes to the statement on the next line, while
  // ParseTablesList still needs the database name later. It must not be used after the statement
  // is gone.
  TSlot database = ParseObjectName(ttDATABASE).release();
  s->AddArgument(database);
  SkipKeyword(u"AS");
  s->AddArgument(ParseObjectName(ttBACKUP).release());
  s->AddArgument(ParseStoreReference(u"TO").release());
  TZDBTokenPtr tables = ParseTablesList(database);
  // Taken before the release below, which empties the pointer; testing it afterwards would report
  // no TABLES clause every time.
  const bool withTables = tables != nullptr;
  s->AddArgument(tables.release());
  s->AddArgument(AcceptKeyword(u"DESCRIPTION") ? ParsePrim().release() : nullptr);
  s->AddArgument(AcceptKeyword(u"COMPRESSION") ? ParsePrim().release() : nullptr);
  ParseCatalogFlags(*s, withTables, u"EXCLUDE", u"UPDATES", false);
  return s;
}

// Appends exactly three slots: catalog included, catalog only, and the last flag. BACKUP passes
// EXCLUDE PUBLISHED UPDATES as the last clause and RESTORE passes RESET PUBLISHED TABLES. The
// slots are added together at the end, so their positions hold whichever clauses were written. In
// a backup they are arguments 6 to 8, in a restore 4 to 6, counting from 0.
void TZDBExprParser::ParseCatalogFlags(TZDBExprToken& S, bool WithTables, StringView LastWord, StringView LastEnd,
                                       bool LastNeedsCatalog) {
  TZDBTokenPtr include, only, last;
  if (AcceptKeyword(u"INCLUDE")) {
    SkipKeyword(u"CATALOG");
    include = NewTrueFlag();
    // ONLY is tested within the INCLUDE CATALOG branch, so the second slot can be set only when
    // the first is.
    if (IsKeyword(u"ONLY")) {
      // A catalog alone makes no sense for chosen tables.
      if (WithTables)
        RaiseInvalidExpression(u"the ONLY clause can only be specified when the TABLES clause is not specified");
      NextToken();
      only = NewTrueFlag();
    }
  }
  // When LastNeedsCatalog is true and INCLUDE CATALOG was not given, the word is not consumed. A
  // RESTORE with RESET but no INCLUDE CATALOG therefore stops before RESET instead of setting the
  // flag.
  if ((include != nullptr || !LastNeedsCatalog) && AcceptKeyword(LastWord)) {
    SkipKeyword(u"PUBLISHED");
    SkipKeyword(LastEnd);
    last = NewTrueFlag();
  }
  S.AddArgument(include.release());
  S.AddArgument(only.release());
  S.AddArgument(last.release());
}

TZDBTokenPtr TZDBExprParser::ParseRestoreStatement(TZDBParseOptions) {
  TZDBTokenPtr s = NewToken(ttDYNSTATEMENT, toRESTOREDB);
  NextToken();
  SkipKeyword(u"DATABASE");
  TSlot database = ParseObjectName(ttDATABASE).release();
  s->AddArgument(database);
  SkipKeyword(u"FROM");
  s->AddArgument(ParseObjectName(ttBACKUP).release());
  s->AddArgument(ParseStoreReference(u"IN").release());
  TZDBTokenPtr tables = ParseTablesList(database);
  const bool withTables = tables != nullptr;
  s->AddArgument(tables.release());
  // Passing true ties RESET PUBLISHED TABLES to INCLUDE CATALOG, while the backup form passes
  // false and takes its last clause with or without the catalog.
  ParseCatalogFlags(*s, withTables, u"RESET", u"TABLES", true);
  return s;
}

TZDBTokenPtr TZDBExprParser::ParseCompareStatement(TZDBParseOptions) {
  TZDBTokenPtr s = NewToken(ttDYNSTATEMENT, toCOMPAREDB);
  NextToken();
  SkipKeyword(u"DATABASE");
  s->AddArgument(ParseObjectName(ttDATABASE).release());
  SkipKeyword(u"TO");
  s->AddArgument(ParseObjectName(ttDATABASE).release());
  TZDBTokenPtr term;
  if (AcceptKeyword(u"STATEMENT")) {
    SkipKeyword(u"TERM");
    SkipKeyword(u"CHAR");
    term = ParsePrim();
  }
  // The third argument is added even when no STATEMENT TERM CHAR clause was given, so the two
  // databases stay at 0 and 1 and an empty slot at 2 means none was specified.
  s->AddArgument(term.release());
  return s;
}

TZDBTokenPtr TZDBExprParser::ParseMigrateStatement(TZDBParseOptions) {
  TZDBTokenPtr s = NewToken(ttDYNSTATEMENT, toMIGRATEDB);
  NextToken();
  SkipKeyword(u"DATABASE");
  SkipKeyword(u"FROM");
  s->AddArgument(ParseObjectName(ttMIGRATOR).release());
  s->AddArgument(ParseAssignmentList().release());
  TZDBTokenPtr data;
  if (IsKeyword(u"WITH")) {
    // The marker is built before it is known whether NO follows. It is kept only for WITH DATA;
    // WITH NO DATA drops it and leaves the same empty slot as writing no clause at all.
    TZDBTokenPtr marker = NewClause(toNONE);
    NextToken();
    if (AcceptKeyword(u"NO")) {
      SkipKeyword(u"DATA");
    } else {
      SkipKeyword(u"DATA");
      data = std::move(marker);
    }
  }
  s->AddArgument(data.release());
  return s;
}

// The three operators share argument 0, the table, but differ after it. OPTIMIZE has an index name
// at 1, VERIFY has the STRUCTURE ONLY marker at 1, and REPAIR has that marker at 1 and STATISTICS
// at 2. Check the operator before reading argument 1.
TZDBTokenPtr TZDBExprParser::ParseTableMaintenanceStatement(TZDBParseOptions A) {
  // The operator has to be settled before NextToken moves past the word that decides it. Any word
  // other than REPAIR or VERIFY is taken as OPTIMIZE, so the caller must dispatch here only for
  // these three.
  const TZDBTokenOperator op = IsKeyword(u"REPAIR") ? toREPAIRTABLE : IsKeyword(u"VERIFY") ? toVERIFYTABLE : toOPTIMIZETABLE;
  TZDBTokenPtr s = NewToken(ttDYNSTATEMENT, op);
  NextToken();
  SkipKeyword(u"TABLE");
  s->AddArgument(ParseTableNameClause(A, String()).release());
  if (op == toOPTIMIZETABLE) {
    s->AddArgument(AcceptKeyword(u"USING") ? ParseObjectName(ttINDEX).release() : nullptr);
    return s;
  }
  s->AddArgument(ParseMarker({u"STRUCTURE", u"ONLY"}).release());
  if (op == toREPAIRTABLE) s->AddArgument(ParseMarker({u"STATISTICS"}).release());
  return s;
}

// IMPORT and EXPORT share one layout and differ only in operator, in FROM against TO before the
// file, and in USE against INCLUDE before HEADERS. The store follows IN for both.
TZDBTokenPtr TZDBExprParser::ParseTransferStatement(TZDBParseOptions A) {
  const bool import = IsKeyword(u"IMPORT");
  TZDBTokenPtr s = NewToken(ttDYNSTATEMENT, import ? toIMPORTTABLE : toEXPORTTABLE);
  NextToken();
  SkipKeyword(u"TABLE");
  s->AddArgument(ParseTableNameClause(A, String()).release());
  SkipKeyword(import ? u"FROM" : u"TO");
  s->AddArgument(ParseObjectName(ttFILE).release());
  s->AddArgument(ParseStoreReference(u"IN").release());
  s->AddArgument(FToken == u'(' ? ParseColumnList(TZDBParseOptions{}).release() : nullptr);
  // The format is stored in the statement's own TokenID, 0 for DELIMITED and 1 for XML, and takes
  // no argument slot. It must be read before the DELIMITER test below, which depends on it.
  if (AcceptKeyword(u"FORMAT")) {
    if (AcceptKeyword(u"DELIMITED"))
      s->TokenID = 0;
    else if (AcceptKeyword(u"XML"))
      s->TokenID = 1;
    else
      RaiseExpected(u"DELIMITED, XML");
  }
  // Unlike the other optional parts, the encoding slot is never empty. Its TokenID starts at -1,
  // the same value AUTO gives, so leaving the clause out and writing ENCODING AUTO produce the
  // same result; ANSI is 0 and UNICODE is 1.
  TZDBTokenPtr encoding = NewClause(toNONE);
  encoding->TokenID = -1;
  if (AcceptKeyword(u"ENCODING")) {
    if (AcceptKeyword(u"AUTO"))
      encoding->TokenID = -1;
    else if (AcceptKeyword(u"ANSI"))
      encoding->TokenID = 0;
    else if (AcceptKeyword(u"UNICODE"))
      encoding->TokenID = 1;
    else
      RaiseExpected(u"AUTO, ANSI, UNICODE");
  }
  s->AddArgument(encoding.release());
  // One variable serves the delimiter, quote and row limit slots. Each release leaves it null, so
  // an absent clause adds an empty slot and not the token of the clause before it.
  TZDBTokenPtr value;
  // DELIMITER is considered only while the format is 0. After FORMAT XML the word stays unread and
  // its slot is empty.
  if (s->TokenID == 0 && AcceptKeyword(u"DELIMITER")) {
    SkipKeyword(u"CHAR");
    value = ParsePrim();
  }
  s->AddArgument(value.release());
  if (AcceptKeyword(u"QUOTE")) {
    SkipKeyword(u"CHAR");
    value = ParsePrim();
  }
  s->AddArgument(value.release());
  ParseFormatClauses(*s);
  s->AddArgument(ParseMarker({import ? u"USE" : u"INCLUDE", u"HEADERS"}).release());
  if (AcceptKeyword(u"MAX")) {
    SkipKeyword(u"ROWS");
    value = ParseUnary(TZDBParseOptions{});
  }
  s->AddArgument(value.release());
  return s;
}

TZDBTokenPtr TZDBExprParser::ParseSessionStatement(TZDBParseOptions) {
  TZDBTokenPtr s = NewToken(ttDYNSTATEMENT, IsKeyword(u"DISCONNECT") ? toDISCONNECTSESSION : toREMOVESESSION);
  NextToken();
  SkipKeyword(u"SERVER");
  SkipKeyword(u"SESSION");
  s->AddArgument(ParsePrim().release());
  return s;
}

// Two statements share this entry. GRANT a TO b builds a role list and a user list, while GRANT
// ALL PRIVILEGES ON TABLE t TO b builds privileges, the object and the grantees. The operator, set
// once the form is known, tells readers which layout applies.
TZDBTokenPtr TZDBExprParser::ParseGrantStatement(TZDBParseOptions A) {
  const bool grant = IsKeyword(u"GRANT");
  TZDBTokenPtr s = NewToken(ttDYNSTATEMENT, toNONE);
  NextToken();
  const StringView preposition = grant ? u"TO" : u"FROM";
  // One token decides the form: if it is neither ALL nor a privilege word, it is read as the first
  // role name.
  if (!IsKeyword(u"ALL") && !IsPrivilegeWord()) {
    s->TokenOperator = grant ? toGRANTROLES : toREVOKEROLES;
    TZDBTokenPtr roles = NewClause(toNONE);
    do {
      roles->AddArgument(ParseObjectName(ttROLE).release());
    } while (AcceptChar(u','));
    s->AddArgument(roles.release());
    SkipKeyword(preposition);
    TZDBTokenPtr users = NewClause(toNONE);
    do {
      users->AddArgument(ParseObjectName(ttUSER).release());
    } while (AcceptChar(u','));
    s->AddArgument(users.release());
    return s;
  }
  s->TokenOperator = grant ? toGRANTPRIVILEGES : toREVOKEPRIVILEGES;
  TZDBTokenPtr privileges = NewClause(toNONE);
  // ALL becomes a single ttPRIVILEGE token named ALL, so the list is never empty, and it can't be
  // combined with other privileges because no comma is accepted after it.
  if (IsKeyword(u"ALL")) {
    TZDBTokenPtr all = NewToken(ttPRIVILEGE, toNONE);
    all->Name = u"ALL";
    NextToken();
    SkipKeyword(u"PRIVILEGES");
    privileges->AddArgument(all.release());
  } else {
    do {
      privileges->AddArgument(ParsePrivilege().release());
    } while (AcceptChar(u','));
  }
  s->AddArgument(privileges.release());
  SkipKeyword(u"ON");
  // The object kind is not stored apart from the object: it shows in the token added as argument
  // 1. The table case removes poAllowSchemaQualifier from the caller's options before reading the
  // name.
  if (AcceptKeyword(u"DATABASE"))
    s->AddArgument(ParseObjectName(ttDATABASE).release());
  else if (AcceptKeyword(u"STORE"))
    s->AddArgument(ParseObjectName(ttSTORE).release());
  else if (AcceptKeyword(u"TABLE"))
    s->AddArgument(ParseTableNameClause(A - poAllowSchemaQualifier, String()).release());
  else if (AcceptKeyword(u"VIEW"))
    s->AddArgument(ParseObjectName(ttVIEW).release());
  else if (AcceptKeyword(u"PROCEDURE"))
    s->AddArgument(ParseObjectName(ttPROCEDURE).release());
  else if (AcceptKeyword(u"FUNCTION"))
    s->AddArgument(ParseObjectName(ttFUNCTION).release());
  else
    RaiseExpected(u"DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION");
  SkipKeyword(preposition);
  TZDBTokenPtr grantees = NewClause(toNONE);
  do {
    grantees->AddArgument(ParseObjectName(ttAUTHORIZATION).release());
  } while (AcceptChar(u','));
  s->AddArgument(grantees.release());
  return s;
}

TZDBTokenPtr TZDBExprParser::ParsePublishStatement(TZDBParseOptions) {
  const bool publish = IsKeyword(u"PUBLISH");
  TZDBTokenPtr s = NewToken(ttDYNSTATEMENT, publish ? toPUBLISH : toUNPUBLISH);
  NextToken();
  SkipKeyword(u"DATABASE");
  TSlot database = ParseObjectName(ttDATABASE).release();
  s->AddArgument(database);
  s->AddArgument(ParseTablesList(database).release());
  // UNPUBLISH ends here with two arguments, so argument 2 exists only for PUBLISH.
  if (!publish) return s;
  TZDBTokenPtr method;
  // The slot stays empty without BY, which keeps an unspecified method apart from BY COLUMN, whose
  // clause has TokenID 0. Readers must test for the token before its TokenID.
  if (IsKeyword(u"BY")) {
    method = NewClause(toNONE);
    NextToken();
    if (AcceptKeyword(u"COLUMN"))
      method->TokenID = 0;
    else if (AcceptKeyword(u"ROW"))
      method->TokenID = 1;
    else
      RaiseExpected(u"COLUMN, ROW");
  }
  s->AddArgument(method.release());
  return s;
}

// Arguments 0 to 3 are common to both directions: database, updates name, store and tables. From 4
// on the meaning depends on the operator: SAVE adds description, compression and IF NOT EMPTY,
// LOAD adds IGNORE MISSING UPDATES and DISABLE TRIGGERS.
TZDBTokenPtr TZDBExprParser::ParseUpdatesStatement(TZDBParseOptions) {
  const bool save = IsKeyword(u"SAVE");
  TZDBTokenPtr s = NewToken(ttDYNSTATEMENT, save ? toSAVEDBUPDATES : toLOADDBUPDATES);
  NextToken();
  SkipKeyword(u"UPDATES");
  SkipKeyword(u"FOR");
  SkipKeyword(u"DATABASE");
  TSlot database = ParseObjectName(ttDATABASE).release();
  s->AddArgument(database);
  SkipKeyword(save ? u"AS" : u"FROM");
  s->AddArgument(ParseObjectName(ttUPDATES).release());
  s->AddArgument(ParseStoreReference(save ? u"TO" : u"IN").release());
  s->AddArgument(ParseTablesList(database).release());
  if (save) {
    s->AddArgument(AcceptKeyword(u"DESCRIPTION") ? ParsePrim().release() : nullptr);
    s->AddArgument(AcceptKeyword(u"COMPRESSION") ? ParsePrim().release() : nullptr);
    s->AddArgument(ParseMarker({u"IF", u"NOT", u"EMPTY"}).release());
  } else {
    s->AddArgument(ParseMarker({u"IGNORE", u"MISSING", u"UPDATES"}).release());
    s->AddArgument(ParseMarker({u"DISABLE", u"TRIGGERS"}).release());
  }
  return s;
}

TZDBTokenPtr TZDBExprParser::ParseCopyFileStatement(TZDBParseOptions) {
  TZDBTokenPtr s = NewToken(ttDYNSTATEMENT, toCOPYFILE);
  NextToken();
  SkipKeyword(u"FILE");
  s->AddArgument(ParseObjectName(ttFILE).release());
  s->AddArgument(ParseStoreReference(u"IN").release());
  SkipKeyword(u"TO");
  s->AddArgument(ParseObjectName(ttFILE).release());
  // IN is only tested, not consumed, because ParseStoreReference requires it itself. When the
  // target store is left out the slot is empty; the source store is not copied into it here.
  s->AddArgument(IsKeyword(u"IN") ? ParseStoreReference(u"IN").release() : nullptr);
  return s;
}

TZDBTokenPtr TZDBExprParser::ParseDeleteFileStatement(TZDBParseOptions) {
  TZDBTokenPtr s = NewToken(ttDYNSTATEMENT, toDELETEFILE);
  NextToken();
  SkipKeyword(u"FILE");
  s->AddArgument(ParseObjectName(ttFILE).release());
  // The store follows FROM here but IN in the copy statement, and in this form it is required.
  s->AddArgument(ParseStoreReference(u"FROM").release());
  return s;
}

}  // namespace zdb
