// Statement, routine and procedural-statement checks against the test catalog: literal options,
// error codes, INSERT/UPDATE/DELETE counts and assignability, routine parameters and results,
// declarations, assignment targets, trigger rows, procedure calls, and what validation opens and
// releases.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/zdberror.h"
#include "engine/sql/zdbsql_builder.h"
#include "engine/sql/zdbsql_validate.h"
#include "engine/sql/zdbsql_walk.h"
#include "tests/engine/sql/testcatalog.h"
#include "tests/engine/sql/validate_fixture.h"

namespace zdbtest {
namespace {

using namespace zdb;

// Text is a borrowed pointer. Many cases take it from the c_str() of a temporary String, which
// lives only until the end of the full expression that calls Check. Such a table has to be written
// directly in the call, because a named array would keep dangling pointers.
struct TCase {
  const char16_t* Text;
  // "ok", or a part of the compile message.
  const char* Outcome;
};

// Validates everything that is not a plain query, by two routes. Check compiles SQL text and
// compares the outcome, while OutcomeOfTree parses the text, edits the tree and validates the
// result, for shapes that no text can produce. The remaining tests compile a statement and look at
// its tree, at the SQL written back from it, or at the catalog calls recorded in Calls. All of
// them share the fixture's single validator.
class ValidateStmtTest : public TValidateFixture {
 protected:
  // Parses Text, lets Change alter the tree (for shapes the parser never builds), then validates.
  template <typename TChange>
  std::string OutcomeOfTree(const String& Text, TChange Change) {
    auto expr = Statement(Text);
    // The local tree holds the nodes while SetTokens receives a bare pointer, so tree has to stay
    // in scope until Validate has returned.
    TZDBTokenPtr tree = expr->Parse();
    // Change edits the tree in place. It has to free the nodes it takes out and leave new ones
    // attached, so that the tree can be released as a whole.
    Change(tree.get());
    expr->SetTokens(tree.get());
    try {
      expr->Validate();
      return "ok";
    } catch (const EZDBException& e) {
      // Every refusal is expected to carry the compile error code 700. The check does not stop the
      // test, so the message is still returned and compared. Exceptions of other types are not
      // caught and fail the test.
      EXPECT_EQ(e.GetErrorCode(), 700) << ToUtf8(Text);
      return CompileMessage(e);
    }
  }
  void Check(std::initializer_list<TCase> Cases) {
    for (const TCase& c : Cases) {
      const std::string outcome = Outcome(c.Text);
      const std::string expected = c.Outcome;
      // Success is compared in full, because a search for "ok" would also succeed inside an error
      // message that contains a word such as "token".
      if (expected == "ok")
        EXPECT_EQ(outcome, "ok") << ToUtf8(c.Text);
      else
        EXPECT_NE(outcome.find(expected), std::string::npos) << ToUtf8(c.Text) << "\n  got: " << outcome;
    }
  }
};

// A procedure around Body, for the procedural statements.
String InProcedure(const String& Params, const String& Body) {
  // Body has to bring its own semicolons: "OPEN c;" becomes "CREATE PROCEDURE p () BEGIN OPEN c;
  // END". The fixed name p is also what the recursive CALL cases refer to.
  return u"CREATE PROCEDURE p (" + Params + u") BEGIN " + Body + u" END";
}

TEST_F(ValidateStmtTest, LiteralOptionsAndErrorCodes) {
  // 9999 and 10000 mark the two sides of the lowest error code a constraint may use. The same rule
  // is tried on NOT NULL, on column and table constraints and on ALTER CONSTRAINT, so each place
  // that takes a code is covered.
  Check({
      {u"CREATE TABLE n (a INTEGER NOT NULL ERROR CODE 9999 MESSAGE 'm')",
       "Invalid expression 9999 found, an invalid error code was specified, the error code must be greater than or "
       "equal to 10000"},
      {u"CREATE TABLE n (a INTEGER NOT NULL ERROR CODE 10000 MESSAGE 'm')", "ok"},
      {u"CREATE TABLE n (a INTEGER, CONSTRAINT k UNIQUE (a) ERROR CODE 42 MESSAGE 'dup')",
       "Invalid expression 42 found, an invalid error code was specified"},
      {u"CREATE TABLE n (a INTEGER UNIQUE ERROR CODE 5 MESSAGE 'dup')",
       "Invalid expression 5 found, an invalid error code was specified"},
      {u"ALTER TABLE t ALTER CONSTRAINT k AS CHECK (Qty > 1) ERROR CODE 3 MESSAGE 'm'",
       "Invalid expression 3 found, an invalid error code was specified"},
      {u"CREATE TABLE n (a INTEGER NOT NULL ERROR CODE 10001 MESSAGE 1)", "Expected"},
      {u"CREATE TABLE n (a INTEGER) DESCRIPTION 'ok' VERSION 2.5 INDEX PAGE SIZE 8192", "ok"},
      {u"CREATE TABLE n (a INTEGER) VERSION 'x'", "Expected"},
      {u"CREATE TABLE n (a INTEGER) INDEX PAGE SIZE 1.5", "Expected"},
      {u"CREATE TABLE n (a VARCHAR(10) GENERATED ALWAYS AS IDENTITY)", "Expected SmallInt, Integer, or BigInt"},
      {u"CREATE TABLE n (a INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 10, INCREMENT BY 5))", "ok"},
      {u"CREATE TABLE n (a CHAR(0))", "Invalid expression 0 found, an invalid length was specified"},
      {u"CREATE TABLE n (a INTEGER DESCRIPTION 7)", "Expected"},
      {u"ALTER TABLE t ALTER COLUMN Qty MOVE TO 3", "ok"},
      {u"ALTER TABLE t ALTER Qty RESTART WITH 'x'", "Expected"},
      {u"CREATE DATABASE d PATH 'x' DESCRIPTION 'y'", "ok"},
      {u"CREATE VIEW w AS SELECT Qty FROM t DESCRIPTION 'd' VERSION 1", "ok"},
      {u"CREATE VIEW w AS SELECT Nope FROM t", "The column Nope does not exist"},
      {u"CREATE TABLE n AS SELECT Qty, Name FROM t WITH NO DATA", "ok"},
      {u"IMPORT TABLE t FROM f IN STORE s DELIMITER CHAR ''",
       "Invalid expression '' found, the delimiter character cannot be empty"},
      {u"IMPORT TABLE t FROM f IN STORE s QUOTE CHAR ''", "Invalid expression '' found, the quote character cannot be empty"},
      {u"IMPORT TABLE t FROM f IN STORE s DECIMAL CHAR ''",
       "Invalid expression '' found, the decimal character cannot be empty"},
      {u"IMPORT TABLE t FROM f IN STORE s DELIMITER CHAR ';' MAX ROWS -1", "ok"},
      {u"EXPORT TABLE t TO f IN STORE s MAX ROWS 'x'", "Expected"},
      {u"COMPARE DATABASE a TO b STATEMENT TERM CHAR ''",
       "Invalid expression '' found, the statement termination character cannot be empty"},
      {u"COMPARE DATABASE a TO b STATEMENT TERM CHAR '!'", "ok"},
      {u"BACKUP DATABASE d AS b TO STORE s DESCRIPTION 'nightly' COMPRESSION 6", "ok"},
      {u"BACKUP DATABASE d AS b TO STORE s COMPRESSION 'high'", "Expected"},
      {u"DISCONNECT SERVER SESSION 12", "ok"},
      {u"RESET SERVER SESSION STATISTICS 12", "ok"},
  });
}

// Builds a character literal as the parser would deliver it. Type and length are set by hand since
// no parser has run over it. The caller owns the node until it is attached to a tree.
TZDBExprToken* Constant(const String& Text) {
  TZDBExprToken* c = new TZDBExprToken();
  c->TokenType = ttCONST;
  c->TokenConstant = Text;
  c->SetDataType(DataTypeCharacter);
  c->SetLength(static_cast<int32_t>(Text.size()));
  return c;
}

// The parser admits literals only where a literal option is due; a tree from elsewhere (a stored
// definition, another front end) still gets the checks.
TEST_F(ValidateStmtTest, OptionsOfTreesBuiltElsewhere) {
  // Replaces the option in the given slot by 'a' + 'b'. The value is constant, but the node is an
  // operation and not a literal, which is exactly what the option check has to refuse.
  auto concatenation = [](TZDBExprToken* Statement, int32_t Slot) {
    TZDBExprToken* plus = new TZDBExprToken();
    plus->TokenType = ttBINARY;
    plus->TokenOperator = toADD;
    plus->SetLeftToken(Constant(u"a"));
    plus->SetRightToken(Constant(u"b"));
    TZDBExprToken* old = Statement->GetArgument(Slot);
    // The old option is freed here, so its pointer in the slot is stale until SetArgument
    // overwrites it on the next line.
    FreeTokenTree(old);
    Statement->SetArgument(Slot, plus);
  };
  // Slot 4 of CREATE TABLE holds the description, and the text supplies one so that there is a
  // node to replace.
  EXPECT_EQ(OutcomeOfTree(u"CREATE TABLE n (a INTEGER) DESCRIPTION 'x'",
                          [&](TZDBExprToken* s) { concatenation(s, 4); }),
            "Expected constant value expression but instead found 'a' + 'b'");
  // Slot 1 of CREATE USER holds the password.
  EXPECT_EQ(OutcomeOfTree(u"CREATE USER w PASSWORD 'x'", [&](TZDBExprToken* s) { concatenation(s, 1); }),
            "Expected constant value expression but instead found 'a' + 'b'");
  EXPECT_EQ(OutcomeOfTree(u"MIGRATE DATABASE FROM m USING Path = 'x'",
                          [&](TZDBExprToken* s) {
                            // Argument 1 is the USING list. Each parameter in it is a pair with
                            // the value on the right.
                            TZDBExprToken* param = s->GetArgument(1)->GetArgument(0);
                            TZDBExprToken* old = param->GetRightToken();
                            // The value is detached before it is freed, so the parameter never
                            // points at a released node.
                            param->SetRightToken(nullptr);
                            FreeTokenTree(old);
                            // A column reference is not constant at all, in contrast to the
                            // concatenation above, and is refused with the same message.
                            TZDBExprToken* ref = new TZDBExprToken();
                            ref->TokenType = ttCOLUMNREF;
                            ref->Name = u"x";
                            param->SetRightToken(ref);
                          }),
            "Expected constant value expression but instead found \"x\"");
  // A column list with AS: its count must be the query's.
  auto element = [](TZDBExprToken* s) {
    // Appends one column definition, an ADD clause around a column named a, to the column list in
    // slot 3. The new nodes hang on the statement and are released with it.
    TZDBExprToken* add = new TZDBExprToken();
    add->TokenType = ttCLAUSE;
    add->TokenOperator = toADD;
    TZDBExprToken* column = new TZDBExprToken();
    column->TokenType = ttCOLUMN;
    column->Name = u"a";
    add->AddArgument(column);
    s->GetArgument(3)->AddArgument(add);
  };
  // One defined column faces two query columns, so the statement is refused and the message names
  // the first query column. The next case has one on each side and passes.
  EXPECT_EQ(OutcomeOfTree(u"CREATE TABLE n AS SELECT Qty, Name FROM t WITH NO DATA", element),
            "Invalid expression \"Qty\" found, the number of query columns does not match the number of defined "
            "columns for the table");
  EXPECT_EQ(OutcomeOfTree(u"CREATE TABLE n AS SELECT Qty FROM t WITH NO DATA", element), "ok");
}

// Covers value counts, assignability and name resolution in the three writing statements. Counts
// are checked row by row, so in VALUES (1, 'a'), (2) only the second row is reported. Without a
// column list every column of the table is due: u has three, so selecting Id and Qty is not
// enough.
TEST_F(ValidateStmtTest, InsertUpdateDelete) {
  // The entries that expect just "Expected" are type mismatches, such as a character value for
  // Qty. In the UPDATE cases with a sub-query, the value is judged by the type of its single
  // column: MAX(Note) is character and refused, MAX(Id) fits.
  Check({
      {u"INSERT INTO t (Qty, Name) VALUES (1, 'a', 3)",
       "Invalid expression (1, 'a', 3) found, the number of INSERT values does not match the number of columns"},
      {u"INSERT INTO t (Qty, Name) VALUES (1, 'a'), (2)",
       "Invalid expression (2) found, the number of INSERT values does not match the number of columns"},
      {u"INSERT INTO t (Qty, Name) VALUES (1, 'a'), (2, 'b')", "ok"},
      {u"INSERT INTO u SELECT Id, Qty FROM u",
       "Invalid expression \"Id\" found, the number of INSERT values does not match the number of columns"},
      {u"INSERT INTO u SELECT Id, Qty, Label FROM u", "ok"},
      {u"INSERT INTO u (Id) SELECT Label FROM u", "Expected"},
      {u"INSERT INTO u VALUES (1, 2, 'x')", "ok"},
      {u"INSERT INTO u VALUES (1, 'x', 'x')", "Expected"},
      {u"INSERT INTO u VALUES (?, ?, ?)", "ok"},
      {u"INSERT INTO u (Nope) VALUES (1)", "The column Nope does not exist"},
      {u"INSERT INTO nope VALUES (1)", "The table nope does not exist"},
      // What an INSERT reads cannot see the table it writes.
      {u"INSERT INTO t (Qty) SELECT Price FROM u", "The column Price does not exist"},
      {u"UPDATE t SET Qty = 1, Name = 'x' WHERE Small = 2", "ok"},
      {u"UPDATE t SET Qty = 'x'", "Expected"},
      {u"UPDATE t SET (Qty, Name) = (1, 'x')", "ok"},
      {u"UPDATE t SET Qty = 1 WHERE Name", "Expected Boolean"},
      // Qty is not v's: the sub-query reads the row being updated.
      {u"UPDATE u SET Qty = (SELECT MAX(Qty) FROM v WHERE v.Id = u.Id)", "ok"},
      {u"UPDATE u SET Qty = (SELECT MAX(Note) FROM v WHERE v.Id = u.Id)", "Expected"},
      {u"UPDATE u SET Qty = (SELECT MAX(Id) FROM v WHERE v.Id = u.Id)", "ok"},
      {u"DELETE FROM t WHERE Qty > 1 AND Name = 'x'", "ok"},
      {u"DELETE FROM t WHERE Name", "Expected Boolean"},
      {u"DELETE FROM t WHERE Nope = 1", "The column Nope does not exist"},
  });
}

// Validation moves the target's own conditions out of WHERE onto the target table; the statement
// written back from the validated tree keeps them (a DELETE rebuilt without its WHERE would delete
// every row).
TEST_F(ValidateStmtTest, UpdateAndDeleteWriteBackTheirConditions) {
  // Where is only the part of the rebuilt statement that matters here. The last case uses an
  // alias, which the rebuilt condition has to keep as its prefix.
  const struct {
    const char16_t* Text;
    const char* Where;
  } cases[] = {
      {u"UPDATE t SET Qty = 1 WHERE Small = 2", "WHERE \"Small\" = 2"},
      {u"DELETE FROM t WHERE Qty > 1 AND Name = 'x'", "WHERE \"Qty\" > 1 AND \"Name\" = 'x'"},
      {u"DELETE FROM t x WHERE x.Qty > 1", "WHERE \"x\".\"Qty\" > 1"},
  };
  for (const auto& c : cases) {
    auto expr = Statement(c.Text);
    expr->Compile();
    // The builder works from the validated tree alone and not from the original text, so a
    // condition that was moved and not collected again would be absent from the result.
    // BuildStatement has to run before the literal is read.
    TZDBExprBuilder builder;
    builder.BuildStatement(expr->GetTokens());
    const std::string text = ToUtf8(builder.GetExpressionLiteral());
    EXPECT_NE(text.find(c.Where), std::string::npos) << ToUtf8(c.Text) << "\n  got: " << text;
  }
}

// Names are compared without regard to case, so a and A collide. A nested block may declare a name
// again, but the outermost block of a routine shares its scope with the parameters. A cursor also
// declares the statement it is for, which then clashes with an explicit declaration of that name.
TEST_F(ValidateStmtTest, RoutinesAndDeclarations) {
  // Array assignments compare the declared sizes: 5 elements do not fit into 3, while 3 fit into
  // 5. An array and a plain variable cannot be assigned to each other in either direction. Only
  // one cursor per procedure may be declared WITH RETURN.
  Check({
      {u"CREATE FUNCTION f () RETURNS INTEGER BEGIN RETURN 'x'; END", "Expected"},
      {u"CREATE FUNCTION f () RETURNS INTEGER BEGIN RETURN 1; END", "ok"},
      {u"CREATE FUNCTION f (a INTEGER, A VARCHAR(5)) RETURNS INTEGER BEGIN RETURN 1; END",
       "found, duplicate variable declaration A found"},
      {u"CREATE FUNCTION f (a INTEGER) RETURNS INTEGER BEGIN DECLARE a INTEGER; RETURN 1; END",
       "found, duplicate variable declaration a found"},
      {u"CREATE FUNCTION f () RETURNS INTEGER EXTERNAL NAME m", "ok"},
      {u"CREATE FUNCTION f () RETURNS INTEGER BEGIN RETURN 1; END VERSION 'x'", "Expected"},
      {InProcedure(u"", u"DECLARE a INTEGER; DECLARE a VARCHAR(4); SET a = 1;").c_str(), "duplicate variable declaration a found"},
      {InProcedure(u"", u"DECLARE a, A INTEGER;").c_str(), "duplicate variable declaration A found"},
      {InProcedure(u"", u"DECLARE a INTEGER; BEGIN DECLARE a INTEGER; SET a = 1; END; SET a = 2;").c_str(), "ok"},
      {InProcedure(u"", u"DECLARE c CURSOR FOR s; DECLARE c CURSOR FOR s2;").c_str(),
       "duplicate cursor declaration c found"},
      {InProcedure(u"", u"DECLARE c CURSOR WITH RETURN FOR s; DECLARE d CURSOR WITH RETURN FOR s2;").c_str(),
       "duplicate result cursor declaration d found"},
      {InProcedure(u"", u"DECLARE s, S STATEMENT;").c_str(), "duplicate statement declaration S found"},
      // A cursor declares its statement.
      {InProcedure(u"", u"DECLARE s STATEMENT; DECLARE c CURSOR FOR s;").c_str(), "duplicate statement declaration s found"},
      {InProcedure(u"", u"DECLARE a INTEGER ARRAY [3]; DECLARE b INTEGER ARRAY [5]; SET a = b;").c_str(),
       "maximum array cardinality exceeded"},
      {InProcedure(u"", u"DECLARE a INTEGER ARRAY [5]; DECLARE b INTEGER ARRAY [3]; SET a = b;").c_str(), "ok"},
      {InProcedure(u"", u"DECLARE a INTEGER ARRAY [5]; DECLARE b INTEGER; SET a = b;").c_str(), "b found, invalid array assignment"},
      {InProcedure(u"", u"DECLARE a INTEGER ARRAY [5]; DECLARE b INTEGER; SET b = a;").c_str(), "b found, invalid array assignment"},
      {InProcedure(u"", u"DECLARE a INTEGER ARRAY ['x'];").c_str(), "Expected"},
      {InProcedure(u"", u"DECLARE a VARCHAR(4) DEFAULT Nope;").c_str(), "Expected array variable name"},
  });
}

// Covers assignment targets, conditions, calls and cursors inside a procedure body. An IN
// parameter cannot be written, whether by SET or by FETCH INTO, while OUT and INOUT parameters
// can. Conditions accept an integer as well as a Boolean, but character and date values are
// refused.
TEST_F(ValidateStmtTest, ProceduralStatements) {
  // RAISE accepts code 5, since the lower bound of 10000 applies to constraint options only. CALL
  // p(a) refers to the procedure being created, so its parameters are already known while its own
  // body is checked. When a call passes too many values, as in Touch(1, 'abc', 3), the message
  // points at the first surplus one.
  Check({
      {InProcedure(u"IN a INTEGER", u"SET a = 1;").c_str(),
       "Invalid expression a found, a value cannot be assigned to an INPUT parameter"},
      {InProcedure(u"OUT a INTEGER", u"SET a = 1;").c_str(), "ok"},
      {InProcedure(u"INOUT a INTEGER", u"SET a = a + 1;").c_str(), "ok"},
      {InProcedure(u"OUT a INTEGER", u"SET a = 'x';").c_str(), "Expected"},
      {InProcedure(u"", u"RAISE ERROR CODE 5 MESSAGE 'small codes are allowed here';").c_str(), "ok"},
      {InProcedure(u"", u"RAISE ERROR CODE 'x' MESSAGE 'm';").c_str(), "Expected"},
      {InProcedure(u"", u"DECLARE a INTEGER; IF a THEN SET a = 1; ELSEIF a > 2 THEN SET a = 2; END IF;").c_str(), "ok"},
      {InProcedure(u"", u"DECLARE a VARCHAR(3); IF a THEN SET a = 'x'; END IF;").c_str(), "Expected Boolean"},
      {InProcedure(u"", u"DECLARE a INTEGER; WHILE a < 10 DO SET a = a + 1; END WHILE;").c_str(), "ok"},
      {InProcedure(u"", u"DECLARE a DATE; WHILE a DO END WHILE;").c_str(), "Expected Boolean"},
      {InProcedure(u"", u"DECLARE a INTEGER; REPEAT SET a = a + 1; UNTIL 'x' END REPEAT;").c_str(), "Expected Boolean"},
      {InProcedure(u"", u"SET PROGRESS TO 'x';").c_str(), "Expected"},
      {InProcedure(u"", u"SET STATUS MESSAGE TO 12;").c_str(), "Expected"},
      {InProcedure(u"", u"SET LOG MESSAGE TO 'done';").c_str(), "ok"},
      {InProcedure(u"", u"CALL Touch(1, 'abc');").c_str(), "ok"},
      {InProcedure(u"", u"CALL Touch(1, 'abc', 3);").c_str(), "Invalid expression 3 found, invalid number of parameters"},
      {InProcedure(u"", u"CALL Touch('x', 'abc');").c_str(), "Expected"},
      {InProcedure(u"", u"CALL Nope(1);").c_str(), "The procedure Nope does not exist"},
      {InProcedure(u"IN a INTEGER", u"CALL p(a);").c_str(), "ok"},
      {InProcedure(u"IN a INTEGER", u"CALL p(a, a);").c_str(), "invalid number of parameters specified"},
      {InProcedure(u"", u"DECLARE s STATEMENT; PREPARE s FROM 'SELECT 1'; EXECUTE s USING 1; UNPREPARE s;").c_str(), "ok"},
      {InProcedure(u"", u"DECLARE s STATEMENT; PREPARE s FROM 12;").c_str(), "Expected"},
      {InProcedure(u"", u"EXECUTE IMMEDIATE 12;").c_str(), "Expected"},
      {InProcedure(u"", u"DECLARE c CURSOR FOR s; DECLARE a INTEGER; PREPARE s FROM 'SELECT 1'; OPEN c; FETCH FROM c INTO a; CLOSE c;")
           .c_str(),
       "ok"},
      {InProcedure(u"IN a INTEGER", u"DECLARE c CURSOR FOR s; FETCH FROM c INTO a;").c_str(),
       "Invalid expression a found, a value cannot be assigned to an INPUT parameter"},
      {InProcedure(u"", u"DECLARE c CURSOR FOR s; DECLARE a INTEGER; FETCH ABSOLUTE 'x' FROM c INTO a;")
           .c_str(),
       "Expected"},
      {InProcedure(u"", u"DECLARE c CURSOR FOR s; FETCH FROM c INTO d;").c_str(), "Expected array variable name"},
      {InProcedure(u"", u"OPEN c;").c_str(), "Invalid expression c found, the referenced cursor does not exist"},
  });
}

// Which row may be written depends on the trigger's timing. NewRow can be changed in BEFORE and
// ERROR triggers but not in AFTER, when the row has already been written. OldRow is read-only in
// an ordinary BEFORE UPDATE and becomes writable in BEFORE LOAD UPDATE.
TEST_F(ValidateStmtTest, TriggerRows) {
  // An INSERT has no old row, so OldRow is not recognised there. A bare Name is refused although t
  // has such a column, because it does not say which of the two rows is meant.
  Check({
      {u"CREATE TRIGGER g AFTER UPDATE ON t BEGIN SET NewRow.Qty = 1; END",
       "Invalid expression \"NewRow\".\"Qty\" found, a value cannot be assigned to this column reference"},
      {u"CREATE TRIGGER g BEFORE UPDATE ON t BEGIN SET NewRow.Qty = 1; END", "ok"},
      {u"CREATE TRIGGER g ERROR INSERT ON t BEGIN SET NewRow.Name = 'x'; END", "ok"},
      {u"CREATE TRIGGER g BEFORE UPDATE ON t BEGIN SET OldRow.Qty = 1; END",
       "Invalid expression \"OldRow\".\"Qty\" found, a value cannot be assigned to this column reference"},
      {u"CREATE TRIGGER g BEFORE LOAD UPDATE ON t BEGIN SET OldRow.Qty = 1; END", "ok"},
      {u"CREATE TRIGGER g BEFORE UPDATE ON t BEGIN SET NewRow.Qty = 'x'; END", "Expected"},
      {u"CREATE TRIGGER g AFTER UPDATE ON t WHEN NewRow.Qty <> OldRow.Qty BEGIN END", "ok"},
      {u"CREATE TRIGGER g AFTER UPDATE ON t WHEN NewRow.Name BEGIN END", "Expected Boolean"},
      {u"CREATE TRIGGER g AFTER INSERT ON t WHEN OldRow.Qty > 1 BEGIN END",
       "Invalid expression \"OldRow\".\"Qty\" found, the column reference must be prefaced with a row identifier"},
      {u"CREATE TRIGGER g AFTER UPDATE ON t WHEN Name = 'x' BEGIN END",
       "Invalid expression \"Name\" found, the column reference must be prefaced with a row identifier"},
  });
}

// A procedure with a result cursor names its statement; validation opens the databases of the
// procedures it calls and unlocking closes them again.
TEST_F(ValidateStmtTest, ResultCursorAndReleases) {
  // The cursor is declared for s without a separate declaration of s, so both the result reference
  // and the statement it leads to must come from the cursor declaration. The call to Touch gives
  // validation something to open.
  auto expr = Statement(InProcedure(u"", u"DECLARE c CURSOR WITH RETURN FOR s; CALL Touch(1, 'a');"));
  expr->Compile();
  const TZDBExprToken* routine = expr->GetTokens()->GetArgument(0);
  // The count is asserted first, because slot 3 is read next and holds the statement of the result
  // cursor.
  ASSERT_GE(routine->GetNumArguments(), 4);
  const TZDBExprToken* result = routine->GetArgument(3);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->TokenType, ttSTATEMENTREF);
  EXPECT_EQ(ToUtf8(result->Name), "s");
  // The reference has to be resolved to the declaration of s, not just carry its name.
  ASSERT_NE(result->SourceToken, nullptr);
  EXPECT_EQ(result->SourceToken->TokenType, ttSTATEMENT);
  // The whole list is compared, so this also shows that Touch is opened once and is still open
  // after compiling.
  EXPECT_EQ(expr->Calls, (std::vector<std::string>{"Open Touch", "ProcedureFound Touch"}));
  // The validator is shared by all expressions of the test. Initialize points it at this one
  // again, so that Unlock releases what this expression opened and the close is recorded in its
  // Calls.
  Validater.Initialize(expr.get());
  Validater.Unlock();
  EXPECT_EQ(expr->Calls.back(), "Close Touch");

  // An INSERT that calls a function in its values opens two things, the target table u and the
  // function Twice, and both have to be closed.
  auto insert = Statement(u"INSERT INTO u (Id) VALUES (Twice(2))");
  insert->Compile();
  Validater.Initialize(insert.get());
  Validater.Unlock();
  const std::vector<std::string>& calls = insert->Calls;
  // The entries are searched for anywhere in the list, so the order in which the two are closed is
  // left open.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Close u"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Close Twice"), calls.end());
}

// Values take the types of their target columns: dynamic parameters of INSERT and UPDATE, the
// columns listed or expanded from the table.
TEST_F(ValidateStmtTest, TargetsTypeTheirValues) {
  // No column list is given, so the three parameters can take their types only from the columns of
  // u, in table order.
  auto expr = Statement(u"INSERT INTO u VALUES (?, ?, ?)");
  expr->Compile();
  // The statement wraps a query node. In that node slot 0 lists the dynamic parameters and slot 2
  // the target columns.
  const TZDBExprToken* query = expr->GetTokens()->GetArgument(0);
  const TZDBExprToken* params = query->GetArgument(0);
  ASSERT_EQ(params->GetNumArguments(), 3);
  EXPECT_EQ(params->GetArgument(0)->GetDataType(), DataTypeInteger);
  EXPECT_EQ(params->GetArgument(2)->GetDataType(), DataTypeCharacter);
  // INSERT parameters are marked for both directions, while those of the UPDATE below are input
  // only.
  EXPECT_EQ(params->GetArgument(0)->TokenOperator, toINPUTOUTPUT);
  // Generated names count from 1, so the parameter at index 1 is Parameter2.
  EXPECT_EQ(ToUtf8(params->GetArgument(1)->Name), "Parameter2");
  // The column list left out of the text has been filled in from the table.
  EXPECT_EQ(query->GetArgument(2)->GetNumArguments(), 3);

  // The two parameters get their types in different ways: the first from the column it is assigned
  // to, the second from the column it is compared with. They are listed in the order of the text,
  // SET before WHERE.
  auto update = Statement(u"UPDATE t SET Code = ? WHERE Qty = ?");
  update->Compile();
  const TZDBExprToken* uparams = update->GetTokens()->GetArgument(0)->GetArgument(0);
  ASSERT_EQ(uparams->GetNumArguments(), 2);
  EXPECT_EQ(uparams->GetArgument(0)->GetDataType(), DataTypeCharacter);
  // Subtype and length come along with the type, so a value for Code is treated as fixed-length
  // text of 4 characters and not as text of any length.
  EXPECT_EQ(uparams->GetArgument(0)->GetSubType(), SubTypeFixed);
  EXPECT_EQ(uparams->GetArgument(0)->GetLength(), 4);
  EXPECT_EQ(uparams->GetArgument(1)->GetDataType(), DataTypeInteger);
  EXPECT_EQ(uparams->GetArgument(0)->TokenOperator, toINPUT);
}

}  // namespace
}  // namespace zdbtest
