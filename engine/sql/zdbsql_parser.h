#pragma once
// TZDBExprParser: turns the text of a compiled expression into a token tree. This header holds the
// parser object itself (keyword and dispatch tables, the scanner with its line and column counting,
// the accept/expect vocabulary the grammar is written in, the syntax-error raisers, the literal stack
// that keeps the source text of nested constructs) and the expression grammar.
//
// Lexical rules. Blanks are codes 0 to 32; "--" runs to the end of the line and "/* ... */" does not
// nest. A token is one of the kinds below; any other character is a token of its own whose kind is its
// code, so two-character operators (<=, <>, ><, >=, ||) reach the grammar as two tokens. Keywords are
// unquoted identifiers matched ignoring case; a quoted identifier is never a keyword. Lines end at CR,
// LF or CR LF (one break each); lines, columns and positions count UTF-16 code units from 1.
//
// States: one parser serves many texts. Initialize binds it to one expression and reads the first
// token; an entry then parses; nothing of a parse survives except the last scanner state, which the
// next Initialize overwrites. Not re-entrant: one thread and one parse at a time.
//
// Errors: every syntax error is engine error 700 raised through the expression's RaiseCompileError
// with the line and column of the current token. Nesting is bounded: more than ZDB_SQL_MAX_NESTING
// nested primaries, or a tree higher than ZDB_SQL_MAX_TREE_HEIGHT, is refused with error 700 instead
// of exhausting the stack of the parser or of any later walk over the tree.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "engine/sql/zdbsql_compiled.h"
#include "engine/sql/zdbsql_token.h"

namespace zdb {

// Token kinds of the scanner (any other value is the code of a punctuation character).
inline constexpr Char tkEnd = 0;
inline constexpr Char tkIdentifier = 1;
inline constexpr Char tkString = 3;
inline constexpr Char tkQuotedIdentifier = 4;
inline constexpr Char tkCharCode = 5;
inline constexpr Char tkInteger = 6;
inline constexpr Char tkNumber = 7;
inline constexpr Char tkHexBytes = 8;

// Object kinds of the definition statements (TokenID of their statement token).
enum TZDBObjectKind : int32_t {
  okFile = -1,  // RENAME FILE, which builds a statement of its own
  okDatabase = 1,
  okFunction = 2,
  okIndex = 3,
  okJob = 4,
  okStore = 5,
  okMigrator = 6,
  okProcedure = 7,
  okRole = 8,
  okTable = 9,
  okTextFilter = 10,
  okTextIndex = 11,
  okTrigger = 12,
  okUser = 13,
  okView = 14,
  okWordGenerator = 15,
  okModule = 16,
  okServerSessionStatistics = 17,
};

class TZDBExprParser {
 public:
  using TFunctionRoutine = TZDBTokenPtr (TZDBExprParser::*)(TZDBParseOptions);
  using TStatementRoutine = TZDBTokenPtr (TZDBExprParser::*)(TZDBParseOptions);
  using TControlRoutine = TZDBTokenPtr (TZDBExprParser::*)(TZDBParseOptions, const String&);

  static constexpr int32_t FunctionKeywordCount = 88;
  static constexpr int32_t StatementKeywordCount = 32;
  static constexpr int32_t ControlKeywordCount = 27;

  // Builds the operator tables of the three keyword lists and binds the grammar routines.
  TZDBExprParser();
  virtual ~TZDBExprParser() = default;
  TZDBExprParser(const TZDBExprParser&) = delete;
  TZDBExprParser& operator=(const TZDBExprParser&) = delete;

  // The keyword lists, sorted by TextCompareIgnoreCase.
  static const std::array<StringView, FunctionKeywordCount>& FunctionKeywords();
  static const std::array<StringView, StatementKeywordCount>& StatementKeywords();
  static const std::array<StringView, ControlKeywordCount>& ControlKeywords();

  // Binds the parser to an expression and reads its first token.
  void Initialize(TZDBCompiledExpr* ExprToParse);
  TZDBCompiledExpr* GetExpr() const { return FExpr; }

  // An expression and then the end of the text.
  TZDBTokenPtr ParseExpr(TZDBParseOptions ParseOptions);

  // ---- Scanner ------------------------------------------------------------------------------------
  // Scans the next token into the current one and returns its kind.
  virtual Char NextToken();
  Char GetToken() const { return FToken; }
  // The raw text of the current token.
  StringView GetTokenText() const;
  // Strings, quoted identifiers and byte strings without their quotes, doubled quotes made single;
  // the raw text for the other kinds.
  String GetTokenValue() const;
  int32_t GetTokenPos() const { return FTokenPos; }
  // The line on which the current token ends, and the column at which it starts.
  int32_t GetLine() const { return FLine; }
  int32_t GetColumn() const;

  // The operator of the current token's value in a keyword list; toNONE when absent.
  TZDBTokenOperator LookupFunctionName() const;
  TZDBTokenOperator LookupStatementName() const;
  TZDBTokenOperator LookupControlName() const;

  // One level of look-ahead.
  void SaveScanPosition();
  void RestoreScanPosition();

  // Source text of nested constructs: PushLiteral at the construct's first token, PopLiteralText after
  // it (the text up to the current token, blanks and comments after the construct included).
  void PushLiteral();
  String PopLiteralText();
  void MarkControlLine() { FControlLine = FLine; }

  // A node at the current token's position.
  TZDBTokenPtr NewToken(TZDBTokenType TokenType, TZDBTokenOperator TokenOperator);

  // ---- Accept/expect vocabulary -------------------------------------------------------------------
  // A quoted name holds at least one character: "" names nothing.
  bool IsNameToken() const {
    return FToken == tkIdentifier || (FToken == tkQuotedIdentifier && GetTokenText().size() > 2);
  }
  bool IsStringToken() const { return FToken == tkString; }
  bool IsKeyword(StringView Word) const;
  bool IsTokenKind(Char Kind) const { return FToken == Kind; }
  bool PeekTokenKind(Char Kind);
  bool PeekKeyword(StringView Word);
  void ExpectChar(Char Ch);
  void ExpectKeyword(StringView Word);
  bool AcceptChar(Char Ch);
  bool AcceptKeyword(StringView Word);
  void SkipChar(Char Ch);
  void SkipKeyword(StringView Word);

  // ---- Syntax errors (never return) ----------------------------------------------------------------
  [[noreturn]] void RaiseMissingChar(Char Ch);
  [[noreturn]] void RaiseExpected(StringView Words);
  [[noreturn]] void RaiseInvalidExpression(StringView Detail);
  [[noreturn]] void RaiseSyntaxError(const String& Message);
  [[noreturn]] void RaiseSyntaxErrorAt(const String& Message, int32_t Line, int32_t Column);

  // ---- Expression grammar ------------------------------------------------------------------------
  TZDBTokenPtr ParseOr(TZDBParseOptions Flags);
  TZDBTokenPtr ParseAnd(TZDBParseOptions Flags);
  TZDBTokenPtr ParseNot(TZDBParseOptions Flags);
  TZDBTokenPtr ParsePredicate(TZDBParseOptions Flags);
  TZDBTokenPtr ParseSum(TZDBParseOptions Flags);
  TZDBTokenPtr ParseTerm(TZDBParseOptions Flags);
  TZDBTokenPtr ParseUnary(TZDBParseOptions Flags);
  TZDBTokenPtr ParsePrimary(TZDBParseOptions Flags);
  TZDBTokenPtr ParseColumnReference(TZDBParseOptions Flags);
  TZDBTokenPtr ParseUDFOrColumn(TZDBParseOptions Flags);
  // ---- Queries -----------------------------------------------------------------------------------
  // The query at the current token (SELECT ... or TABLE name); "SELECT, TABLE" is expected otherwise.
  virtual TZDBTokenPtr ParseQuery(TZDBParseOptions Flags);
  TZDBTokenPtr ParseTableQuery(TZDBParseOptions Flags);
  TZDBTokenPtr ParseSelectColumn(TZDBParseOptions A);
  // The FROM items in text order with their join lists filled.
  TZDBTokenPtr ParseFromClause(TZDBParseOptions A);
  // One table or derived table with its correlation name; the caller adds its two clauses.
  TZDBTokenPtr ParseFromItem(TZDBParseOptions A);
  // [database.][schema.]name
  TZDBTokenPtr ParseTableName(TZDBParseOptions A);
  void ParseCorrelationName(TZDBExprToken& Node, bool Required);
  // UNION, EXCEPT or INTERSECT [ALL] and its right operand; nil when none follows.
  TZDBTokenPtr ParseSetOperation(TZDBParseOptions Options);
  // A GROUP BY item, or an ORDER BY item (WithDirection).
  TZDBTokenPtr ParseSelectColumnReference(bool WithDirection);
  TZDBTokenPtr NewClause(TZDBTokenOperator Operator);
  // One WHEN of a simple CASE (function or statement): a copy of Operand = the value read next.
  TZDBTokenPtr ParseCaseComparison(TZDBExprToken& Operand, TZDBParseOptions Flags);
  // Refuses a column reference named "*".
  void CheckNoWildcard(const TZDBExprToken* Node);
  // An interval qualifier starting at the current word: its data type and sub-type. False, with
  // nothing consumed, when the current token is no qualifier's first word.
  bool ParseIntervalQualifier(int32_t& DataType, int32_t& SubType);

  // ---- Data types and format clauses --------------------------------------------------------------
  // Fills Node from the type words at the current token. With Optional, answers false without
  // consuming anything when no type word stands there; with LengthRequired, a varying character or
  // byte type must give its length.
  bool ParseDataType(TZDBExprToken& Node, TZDBParseOptions Flags, bool LengthRequired, bool Optional);
  // Appends four slots: DATE FORMAT, TIME FORMAT (with AM and PM literals), DECIMAL CHAR, BOOLEAN
  // literals; an absent clause leaves its slot empty.
  void ParseFormatClauses(TZDBExprToken& Node);
  // A ttCOLLATIONREF from an identifier or quoted identifier.
  TZDBTokenPtr ParseCollationName();

  // ---- Built-in functions (one routine per argument shape) ----------------------------------------
  TZDBTokenPtr ParseCursorName();
  TZDBTokenPtr ParseStatementReference();
  TZDBTokenPtr ParseFuncAggregate(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncCount(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncList(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncOneArgument(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncTwoArguments(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncSubstring(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncReplace(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncTrim(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncTrimBlanks(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncQuotedStr(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncCast(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncExtract(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncRound(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncNoArguments(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncCurrentDateTime(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncRand(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncInTransaction(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncIf(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncValueList(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncCase(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncExists(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncCardinality(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncCursor(TZDBParseOptions Flags);
  TZDBTokenPtr ParseFuncStatement(TZDBParseOptions Flags);

  // ---- Definition clauses ------------------------------------------------------------------------
  // The name of an object of the given kind (ttDATABASE, ttSTORE, ttFILE...): a plain or quoted
  // identifier, never a string literal; "<kind> name" is expected otherwise.
  TZDBTokenPtr ParseObjectName(TZDBTokenType Type);
  static StringView ObjectNameText(TZDBTokenType Type);
  // A ParsePrimary with no options (in practice a constant).
  TZDBTokenPtr ParsePrim();
  // Parses with Parse and puts the source text it spans into Text (see PopLiteralText).
  TZDBTokenPtr ParseCapturedText(String& Text, const std::function<TZDBTokenPtr()>& Parse);
  // A ttTABLE; DefaultDatabase stands where the name gives no database.
  TZDBTokenPtr ParseTableNameClause(TZDBParseOptions A, const String& DefaultDatabase);
  bool IsPrivilegeWord() const;
  TZDBTokenPtr ParsePrivilege();
  // Column definition parts; nil when absent.
  TZDBTokenPtr ParseCompressionClause();
  // With WithKeyword the clause is read only after DEFAULT; without, the expression follows at once.
  TZDBTokenPtr ParseDefaultClause(bool WithKeyword);
  TZDBTokenPtr ParseGeneratedClause();
  TZDBTokenPtr ParseComputedClause();
  // GENERATED, COMPUTED or DEFAULT, by the current word.
  TZDBTokenPtr ParseValueClause();
  TZDBTokenPtr ParseNotNullClause();
  TZDBTokenPtr ParseDescriptionClause();
  TZDBTokenPtr ParseErrorCodeClause();
  TZDBTokenPtr ParseColumnList(TZDBParseOptions A);
  // A ttCONSTRAINT with arguments 0 to 4 (columns, table, referenced columns, update and delete actions).
  TZDBTokenPtr ParseConstraint(TZDBParseOptions A);
  void ParseConstraintBody(TZDBExprToken& Constraint, TZDBParseOptions A);
  // Appends the update and the delete action.
  void ParseReferentialActions(TZDBExprToken& Constraint);
  TZDBTokenPtr ParseReferentialAction();
  // Appends the collation slot and, with poAllowDirection, the direction slot.
  void ParseIndexColumnOptions(TZDBExprToken& Column, TZDBParseOptions A);
  TZDBTokenPtr ParseTriggerCondition(TZDBParseOptions A);
  TZDBTokenPtr ParseParameter(TZDBParseOptions A);
  TZDBTokenPtr ParseParameterList(TZDBParseOptions A);
  TZDBTokenPtr ParseFunctionResult(TZDBParseOptions A);
  // Seven slots Mon to Sun, twelve slots Jan to Dec; one day name as its number 1 to 7.
  TZDBTokenPtr ParseDayList();
  TZDBTokenPtr ParseMonthList();
  TZDBTokenPtr ParseDayOfWeek();

  // ---- Table definitions -------------------------------------------------------------------------
  // Fill positions 1 to 3 of a CREATE or ALTER TABLE statement, and positions 4 to 16.
  void ParseCreateTableBody(TZDBExprToken& Statement, TZDBParseOptions A);
  void ParseAlterTableBody(TZDBExprToken& Statement, TZDBParseOptions A);
  void ParseTableOptions(TZDBExprToken& Statement);
  // Arguments 0 to 5 of a column definition; AtStops ends its constraint list at AT too.
  void ParseColumnDefinition(TZDBExprToken& Column, TZDBParseOptions A, bool AtStops);
  TZDBTokenPtr ParseTableConstraint(TZDBParseOptions A);
  TZDBTokenPtr ParseLikeTable(TZDBParseOptions A);
  TZDBTokenPtr ParseAlterColumnAction(TZDBTokenOperator Action, TZDBParseOptions A);
  TZDBTokenPtr ParseAlterConstraintAction(TZDBTokenOperator Action, TZDBParseOptions A);
  bool IsTableConstraintWord() const;
  bool IsColumnConstraintStop(bool AtStops) const;
  TZDBTokenPtr NewBoolConstant(bool Value);
  static void AddEmptySlots(TZDBExprToken& Node, int32_t Count);

  // ---- Object definitions ------------------------------------------------------------------------
  enum class TObjectWords { Create, Alter, Drop, Rename };
  // Statement entries; each starts at its statement word.
  TZDBTokenPtr ParseCreateStatement(TZDBParseOptions A);
  TZDBTokenPtr ParseAlterStatement(TZDBParseOptions A);
  TZDBTokenPtr ParseDropStatement(TZDBParseOptions A);
  TZDBTokenPtr ParseRenameStatement(TZDBParseOptions A);
  // ENABLE and DISABLE.
  TZDBTokenPtr ParseEnableStatement(TZDBParseOptions A);
  TZDBTokenPtr ParseResetStatement(TZDBParseOptions A);
  // The object word(s) after the statement word: the object kind (okFile for RENAME FILE).
  int32_t ParseObjectWord(TObjectWords Words, bool& Temporary);
  TZDBTokenPtr ParseKindName(int32_t Kind, TZDBParseOptions A);
  void ParseObjectBody(TZDBExprToken& Statement, int32_t Kind, TZDBParseOptions A, bool Create, bool Temporary);
  void ParseStoreBody(TZDBExprToken& Statement);
  void ParseJobBody(TZDBExprToken& Statement, TZDBParseOptions A);
  void ParseTriggerBody(TZDBExprToken& Statement, TZDBParseOptions A);
  // FUNCTION and PROCEDURE.
  void ParseRoutineBody(TZDBExprToken& Statement, int32_t Kind, TZDBParseOptions A);
  // The schedule of a job: the run type in TokenID, then arguments 5 to 9 appended to Statement.
  void ParseJobSchedule(TZDBExprToken& Statement);

  // ---- Administration statements -----------------------------------------------------------------
  TZDBTokenPtr ParseEmptyTableStatement(TZDBParseOptions A);
  // SET BACKUPS/FILES/UPDATES STORE, SET MIGRATOR, SET INFORMATION COLLATE.
  TZDBTokenPtr ParseSetStatement(TZDBParseOptions A);
  TZDBTokenPtr ParseBackupStatement(TZDBParseOptions A);
  TZDBTokenPtr ParseRestoreStatement(TZDBParseOptions A);
  TZDBTokenPtr ParseCompareStatement(TZDBParseOptions A);
  TZDBTokenPtr ParseMigrateStatement(TZDBParseOptions A);
  // REPAIR, VERIFY and OPTIMIZE TABLE.
  TZDBTokenPtr ParseTableMaintenanceStatement(TZDBParseOptions A);
  // IMPORT and EXPORT TABLE.
  TZDBTokenPtr ParseTransferStatement(TZDBParseOptions A);
  // DISCONNECT and REMOVE SERVER SESSION.
  TZDBTokenPtr ParseSessionStatement(TZDBParseOptions A);
  // GRANT and REVOKE, of roles or of privileges.
  TZDBTokenPtr ParseGrantStatement(TZDBParseOptions A);
  // PUBLISH and UNPUBLISH DATABASE.
  TZDBTokenPtr ParsePublishStatement(TZDBParseOptions A);
  // SAVE and LOAD UPDATES.
  TZDBTokenPtr ParseUpdatesStatement(TZDBParseOptions A);
  TZDBTokenPtr ParseCopyFileStatement(TZDBParseOptions A);
  TZDBTokenPtr ParseDeleteFileStatement(TZDBParseOptions A);
  // A ttCLAUSE marker when the first word stands here (the others are then required); nil otherwise.
  TZDBTokenPtr ParseMarker(std::initializer_list<StringView> Words);
  // A ttCONST "TRUE" of no preset type.
  TZDBTokenPtr NewTrueFlag();
  // TABLES t {, t}, each name defaulting to the database's; nil without TABLES.
  TZDBTokenPtr ParseTablesList(const TZDBExprToken* Database);
  // USING p = prim {, ...}; the clause is there, empty, without USING.
  TZDBTokenPtr ParseAssignmentList();
  // <Preposition> STORE store-name.
  TZDBTokenPtr ParseStoreReference(StringView Preposition);
  // INCLUDE CATALOG [ONLY] and the last flag: three slots.
  void ParseCatalogFlags(TZDBExprToken& Statement, bool WithTables, StringView LastWord, StringView LastEnd,
                         bool LastNeedsCatalog);
  // Puts the routines of the definition and administration statements in the statement table.
  void BindDefinitionRoutines();

  // Refuses a tree higher than ZDB_SQL_MAX_TREE_HEIGHT, at a node beyond that height.
  void CheckTreeHeight(const TZDBExprToken* Node);

  // ---- Statements ----------------------------------------------------------------------------------
  // One whole statement: the routine bound to its first word, then the statement terminator (required
  // with poRequireLineTerm, optional otherwise) and the end of the text.
  TZDBTokenPtr ParseStatement(TZDBParseOptions ParseOptions);
  // Binds the routine that parses the statements starting with the words of Operator (an operator
  // of the statement range; toDELETEFILE is reached from DELETE FILE). Each routine starts at its
  // word and consumes it. A word without routine is reported like an unknown word.
  void SetStatementRoutine(TZDBTokenOperator Operator, TStatementRoutine Routine);
  // SELECT and TABLE as a statement.
  TZDBTokenPtr ParseQueryStatement(TZDBParseOptions Flags);
  // INSERT, UPDATE, DELETE FROM: a ttDYNSTATEMENT around a query-shaped token.
  TZDBTokenPtr ParseInsertStatement(TZDBParseOptions Flags);
  TZDBTokenPtr ParseUpdateStatement(TZDBParseOptions Flags);
  TZDBTokenPtr ParseDeleteStatement(TZDBParseOptions Flags);
  // The condition after WHERE (the caller has taken the word).
  TZDBTokenPtr ParseWhereCondition(TZDBParseOptions Flags);
  // Appends slot 7 of an UPDATE or DELETE: WHERE and its condition in a clause, or empty.
  void AddWhereSlot(TZDBExprToken& Query, TZDBParseOptions Flags);

  // ---- Procedural language -------------------------------------------------------------------------
  // One procedural statement at the current word, labelled LabelName (loops keep it); with
  // poRequireLineTerm the statement terminator must follow.
  TZDBTokenPtr ParseControl(TZDBParseOptions ParseOptions, const String& LabelName);
  // A BEGIN ... END block (with poRequireNamedBlock, named Label) or the bare statement list of a
  // control statement.
  TZDBTokenPtr ParseBlock(TZDBParseOptions Flags, const String& Label);
  TZDBTokenPtr ParseNamedBlock(TZDBParseOptions ParseOptions);
  // "name:" before BEGIN, LOOP, REPEAT, WHILE or FOR; empty before a statement word.
  String ParseLabel();
  // p or p(args): a ttPROCREF holding the arguments.
  TZDBTokenPtr ParseProcedureReference(TZDBParseOptions ParseOptions);
  // The statement terminator of the expression being parsed.
  Char StatementTerm() const;

  // ---- Routine entries ----------------------------------------------------------------------------
  // The text of a stored routine, from its first word (FUNCTION, PROCEDURE, SCRIPT, JOB, TRIGGER) to
  // the end of its body: one node with six slots (parameters, trigger rows, function result, empty,
  // external module, body).
  TZDBTokenPtr ParseFunctionRoutine(TZDBParseOptions ParseOptions);
  TZDBTokenPtr ParseProcedureRoutine(TZDBParseOptions ParseOptions);
  TZDBTokenPtr ParseScriptRoutine(TZDBParseOptions ParseOptions);
  TZDBTokenPtr ParseJobRoutine(TZDBParseOptions ParseOptions);
  TZDBTokenPtr ParseTriggerRoutine(TZDBParseOptions ParseOptions);

 protected:
  // Counts one level of nesting for as long as it lives; refuses one level too many.
  class TNestingGuard {
   public:
    explicit TNestingGuard(TZDBExprParser& Parser);
    ~TNestingGuard() { --FParser.FNesting; }
    TNestingGuard(const TNestingGuard&) = delete;
    TNestingGuard& operator=(const TNestingGuard&) = delete;

   private:
    TZDBExprParser& FParser;
  };

  Char CharAt(int32_t Pos) const { return Pos >= 1 && Pos <= FLength ? FText[Pos - 1] : Char(0); }

  TZDBCompiledExpr* FExpr = nullptr;
  std::array<TZDBTokenOperator, FunctionKeywordCount> FFunctionsLookupTable{};
  std::array<TFunctionRoutine, toLASTFUNCTION - toFIRSTFUNCTION + 1> FFunctionsTable{};
  std::array<TZDBTokenOperator, StatementKeywordCount> FStatementsLookupTable{};
  std::array<TStatementRoutine, toLASTSTATEMENT - toFIRSTSTATEMENT + 1> FStatementsTable{};
  std::array<TZDBTokenOperator, ControlKeywordCount> FControlsLookupTable{};
  std::array<TControlRoutine, toLASTCONTROL - toFIRSTCONTROL + 1> FControlsTable{};

 private:
  struct TScanState {
    Char Token = tkEnd;
    int32_t Pos = 1;
    int32_t TokenPos = 1;
    int32_t TokenLinePos = 1;
    int32_t TokenLine = 1;
    int32_t Line = 1;
    int32_t LinePos = 1;
  };

  void AdvanceChar();
  void NewLine() {
    ++FLine;
    FLinePos = FPos;
  }
  void MarkTokenStart() {
    FTokenPos = FPos;
    FTokenLinePos = FLinePos;
    FTokenLine = FLine;
  }
  void SkipBlanksAndComments();
  void ScanNumber();
  TZDBTokenOperator Lookup(const StringView* Words, const TZDBTokenOperator* Operators, int32_t Count) const;
  bool CurrentWordIs(StringView Word) const;
  TZDBTokenPtr ParseBinaryChain(TZDBParseOptions Flags, StringView Keyword, TZDBTokenOperator Operator,
                                TZDBTokenPtr (TZDBExprParser::*Operand)(TZDBParseOptions));
  TZDBTokenPtr ParseWordPredicate(TZDBTokenPtr Left, TZDBParseOptions Flags);
  TZDBTokenPtr ParsePredicateTail(TZDBTokenPtr Left, TZDBParseOptions Flags, bool Negated);
  TZDBTokenPtr ParsePrimaryWord(TZDBParseOptions Flags);
  TZDBTokenPtr ParsePrimaryMark(TZDBParseOptions Flags);
  TZDBTokenPtr ParsePrimaryConstant();
  TZDBTokenPtr ParseSubQuery(TZDBParseOptions Flags);
  TZDBTokenPtr ParseParenthesized(TZDBParseOptions Flags);
  TZDBTokenPtr NewConstant(int32_t DataType, String Text);
  // The function token at its keyword (after the aggregate and exception-handling checks), with its
  // preset type; Operator toNONE takes the keyword's own operator. Consumes the keyword.
  TZDBTokenPtr BeginFunction(TZDBParseOptions Flags, TZDBTokenOperator Operator);
  // Keyword or comma ("Keyword or ," when neither); a comma alone when Keyword is empty.
  void SkipSeparator(StringView Keyword);
  bool AcceptSeparator(StringView Keyword);
  void SkipOptionalEmptyParentheses();
  void BindFunctionRoutines();
  void BindStatementRoutines();
  void BindControlRoutines();
  // A node of TokenType named by the current identifier or quoted identifier; What is the word of
  // the error when none stands there.
  TZDBTokenPtr NewNameNode(TZDBTokenType TokenType, StringView What);
  // The ttCONTROL node at the current word, which is consumed.
  TZDBTokenPtr BeginControl(TZDBTokenOperator Operator);
  TZDBTokenPtr ParseStatementList(TZDBParseOptions Flags);
  TZDBTokenPtr ParseUsingClause(TZDBParseOptions Flags);
  TZDBTokenPtr ParseCursorColumn(TZDBParseOptions Flags);
  // The routine entries; Kind is the node type (ttFUNCTION ... ttTRIGGER).
  TZDBTokenPtr ParseRoutine(TZDBParseOptions ParseOptions, TZDBTokenType Kind);
  // Procedural statement routines (bound in the control table).
  TZDBTokenPtr ParseDeclare(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseRaise(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseSetControl(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseSimpleControl(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseIf(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseCaseControl(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseLoop(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseIterateLeave(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseRetry(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseCall(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseUse(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseStartTransaction(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseCommit(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseRollback(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseExecute(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParsePrepare(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseStatementControl(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseOpen(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseCursorControl(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseFetch(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseInsertCursor(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseUpdateCursor(TZDBParseOptions Flags, const String& LabelName);
  TZDBTokenPtr ParseDeleteCursor(TZDBParseOptions Flags, const String& LabelName);
  // The error for a word that starts no statement: the list of statement words.
  [[noreturn]] void RaiseUnknownStatement();
  TZDBTokenPtr ParseNameSlots(const StringView* Names, int32_t Count, StringView Duplicate, StringView Missing);

  // Text of the expression being parsed (borrowed from FExpr).
  const Char* FText = nullptr;
  int32_t FLength = 0;

  Char FToken = tkEnd;
  int32_t FPos = 1;
  int32_t FTokenPos = 1;
  int32_t FTokenLinePos = 1;
  int32_t FTokenLine = 1;
  int32_t FLiteralTokenPos = 1;
  int32_t FControlLine = 1;
  int32_t FLine = 1;
  int32_t FLinePos = 1;
  TScanState FSave;
  std::vector<int32_t> FLiteralStack;
  int32_t FLiteralStackIndex = 0;
  int32_t FNesting = 0;
};

}  // namespace zdb
