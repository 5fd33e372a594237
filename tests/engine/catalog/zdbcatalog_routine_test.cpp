// Stored procedures and functions: parameters from the routine text, texts, stream form, comparison,
// duplicate names across the two kinds, and external routines run through a real module library.

#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_module.h"
#include "engine/catalog/zdbcatalog_routine.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/sql/zdbsql_compiled.h"
#include "platform/utf16.h"

namespace {

using namespace zdb;
using namespace zdbtest;

// Converts to std::string so that expected values can be plain narrow literals and gtest prints a
// mismatch as readable text.
std::string A(const String& s) { return platform::ToUtf8(s); }

// Adds module lookup and a collation name to the catalog fixture, plus Create, which takes a
// routine from text to finished object. Tests that check a failing build step use AddRoutine and
// run the steps themselves.
struct TRoutineFixture : TCatalogFixture {
  TRoutineFixture() {
    // The tests name module libraries by bare file name, so the directory is supplied here.
    Config.SetPath(platform::FromUtf8(ZDB_TEST_MODULE_DIR));
    // Every collation id gets the same name, which is why expected texts with character parameters
    // contain COLLATE "ANSI" whatever id the column carries.
    Config.OnGetInformationCollationName = [](int32_t) { return String(u"ANSI"); };
  }

  // A routine made from its text as CREATE PROCEDURE / FUNCTION does: the text, then parameters,
  // result and module from the parsed text.
  TZDBRoutine* Create(bool Function, StringView Name, StringView Text) {
    TZDBRoutine* routine = AddRoutine(Function, Name);
    routine->SetDefinitionText(Text);
    // Compile has to come after SetDefinitionText and before GetTokens: the three build steps
    // below all read the token tree it produces.
    routine->GetDefinition().Compile();
    const TZDBExprToken* tokens = routine->GetDefinition().GetTokens();
    EXPECT_NE(tokens, nullptr);
    routine->BuildParams(*tokens);
    // Called for procedures too; there the result parameter stays at RoutineParamNone with an
    // empty name.
    routine->BuildResultParam(*tokens);
    // A module named in EXTERNAL NAME is looked up here, so a test has to call AddModule before
    // Create; an unknown name raises ZDB_ERROR_DOES_NOT_EXIST.
    routine->BuildModule(*tokens);
    return routine;
  }

  // The configuration takes ownership of the module; the returned pointer is only borrowed and
  // must not be deleted by the test.
  TZDBModule* AddModule(StringView Name, StringView Path) {
    auto module = std::make_unique<TZDBModule>(&Config);
    module->SetName(Name);
    module->SetPath(Path);
    return Config.GetModules().AddOwned(std::move(module));
  }
};

TEST(CatalogRoutineText, CreateTextsFromTheParsedRoutine) {
  // Create holds the whole expected text, compared exactly, so line breaks and clause order count.
  // The first case also shows that blank lines and spaces after the body are dropped, and that
  // VERSION is written even at its default of 1.00.
  struct Case {
    bool Function;
    const char16_t* Text;
    const char* Create;
  } cases[] = {
      {false, u"PROCEDURE P (IN A INTEGER) BEGIN END\r\n\r\n  ",
       "CREATE PROCEDURE \"P\" (IN \"A\" INTEGER)\r\nBEGIN END\r\nVERSION 1.00"},
      // No parameters: an empty pair of parentheses. The body starts at the first word BEGIN, not at one
      // inside a comment.
      {false, u"PROCEDURE P /* BEGIN */ BEGIN\r\n  DECLARE X INTEGER;\r\nEND",
       "CREATE PROCEDURE \"P\" ()\r\nBEGIN\r\n  DECLARE X INTEGER;\r\nEND\r\nVERSION 1.00"},
      // The result line comes between the parameters and the body; character parameters name their
      // collation; descriptions are quoted.
      {true, u"FUNCTION F (IN S VARCHAR(10) DESCRIPTION 'it''s', OUT N DECIMAL(19,2)) RETURNS INTEGER BEGIN RETURN 1; END",
       "CREATE FUNCTION \"F\" (IN \"S\" VARCHAR(10) COLLATE \"ANSI\" DESCRIPTION 'it''s', OUT \"N\" DECIMAL(19,2))\r\n"
       "RETURNS INTEGER\r\nBEGIN RETURN 1; END\r\nVERSION 1.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.Text));
    // Each case needs a fresh fixture: two of them create a procedure P, and a schema accepts a
    // name once.
    TRoutineFixture f;
    TZDBRoutine* routine = f.Create(c.Function, c.Function ? u"F" : u"P", c.Text);
    EXPECT_EQ(A(routine->GetCreateSQL(false, false, false)), c.Create);
  }
  TRoutineFixture f;
  TZDBRoutine* procedure = f.Create(false, u"P", u"PROCEDURE P () BEGIN END");
  EXPECT_EQ(procedure->GetResultParam().GetParamType(), RoutineParamNone);
  EXPECT_EQ(A(procedure->GetResultParam().GetName()), "");
  // The trailing line break does not reach the text: the expected clause is DESCRIPTION 'Posts
  // it'.
  procedure->SetDescription(u"Posts it\r\n");
  procedure->SetUserVersion(Currency::FromInt(3));
  procedure->SetAttributes(u"a=1");
  EXPECT_EQ(A(procedure->GetCreateSQL(false, false, false)),
            "CREATE PROCEDURE \"P\" ()\r\nBEGIN END\r\nDESCRIPTION 'Posts it'\r\nVERSION 3.00\r\nATTRIBUTES 'a=1'");
  EXPECT_EQ(A(procedure->GetDropSQL(false, false)), "DROP PROCEDURE \"P\"");
  TZDBRoutine* function = f.Create(true, u"F", u"FUNCTION F () RETURNS INTEGER BEGIN RETURN 1; END");
  EXPECT_EQ(A(function->GetDropSQL(false, false)), "DROP FUNCTION \"F\"");
  // RETURNS gives no name for the result, so BuildResultParam supplies "Result".
  EXPECT_EQ(A(function->GetResultParam().GetName()), "Result");
  EXPECT_EQ(function->GetResultParam().GetParamType(), RoutineParamReturns);
}

TEST(CatalogRoutineText, AlterTextCarriesOnlyTheChangedOptions) {
  TRoutineFixture f;
  TZDBRoutine* current = f.Create(false, u"P", u"PROCEDURE P (IN A INTEGER) BEGIN END");
  TZDBRoutine* target = f.Create(false, u"Q", u"PROCEDURE Q (IN A INTEGER) BEGIN END");
  // Both routines live in one schema, so the target is created as Q and renamed afterwards. With
  // equal names, the first BuildAlterSQL has no difference to report and yields an empty text.
  target->SetName(u"P");
  current->BuildAlterSQL(TZDBConfigObject::AlterAlter, target, u';');
  EXPECT_EQ(A(current->GetAlterSQL()), "");
  target->SetUserVersion(Currency::FromInt(2));
  current->BuildAlterSQL(TZDBConfigObject::AlterAlter, target, u';');
  // One changed option brings back the full parameter list and body, but only the changed option
  // follows them.
  EXPECT_EQ(A(current->GetAlterSQL()), "ALTER PROCEDURE \"P\" (IN \"A\" INTEGER)\r\nBEGIN END\r\nVERSION 2.00");
  // Each build replaces the previous text: the result is the DROP alone, without the ALTER from
  // the call before, and the changed version plays no part.
  current->BuildAlterSQL(TZDBConfigObject::AlterDrop, target, u';');
  EXPECT_EQ(A(current->GetAlterSQL()), "DROP PROCEDURE \"P\"");
}

// Bodies that differ only in the case of words compare equal; a changed literal is a change.
TEST(CatalogRoutineCompare, BodiesCompareIgnoringCaseOutsideLiterals) {
  // Keyword case and trailing spaces are ignored, as the first case shows. The others each change
  // one thing that counts: the case of a literal, an added comment, or a different variable name.
  struct Case {
    const char16_t* Other;
    bool Same;
  } cases[] = {
      {u"procedure p () begin declare x varchar(5); set x = 'abc'; end  ", true},
      {u"PROCEDURE P () BEGIN DECLARE X VARCHAR(5); SET X = 'ABC'; END", false},
      {u"PROCEDURE P () BEGIN DECLARE X VARCHAR(5); SET X = 'abc'; /* Note */ END", false},
      {u"PROCEDURE P () BEGIN DECLARE Y VARCHAR(5); SET Y = 'abc'; END", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.Other));
    TRoutineFixture f;
    TZDBRoutine* one = f.Create(false, u"P", u"PROCEDURE P () BEGIN DECLARE X VARCHAR(5); SET X = 'abc'; END");
    TZDBRoutine* two = f.Create(false, u"Q", c.Other);
    // Renamed to match the first routine, so that the outcome depends on the bodies alone.
    two->SetName(u"P");
    EXPECT_EQ(one->Compare(*two, false), c.Same);
  }
  // These pairs test where a literal begins and ends. A doubled quote stays inside it, so 'it''s'
  // and 'IT''s' differ. The apostrophe in "-- don't" opens none; otherwise the following FROM T
  // would be compared by exact case and the third pair would differ. In the fourth pair 'a' and
  // 'A' stand after the block comment and are real literals.
  struct Text {
    const char16_t* A;
    const char16_t* B;
    bool Same;
  } texts[] = {
      {u"SELECT 'it''s' FROM T", u"select 'it''s' from t", true},
      {u"SELECT 'it''s' FROM T", u"SELECT 'IT''s' FROM T", false},
      {u"SELECT 1 -- don't\r\nFROM T", u"select 1 -- DON'T\r\nfrom t", true},
      {u"SELECT /* 'x */ 'a'", u"SELECT /* 'X */ 'A'", false},
      {u"SELECT 1\r\n", u"SELECT 1  ", true},
  };
  for (const Text& t : texts) EXPECT_EQ(SameSQLText(t.A, t.B), t.Same) << A(t.A) << " / " << A(t.B);
}

TEST(CatalogRoutine, ModesCountInputAndOutputParameters) {
  TRoutineFixture f;
  TZDBRoutine* routine =
      f.Create(false, u"P", u"PROCEDURE P (IN A INTEGER, OUT B INTEGER, INOUT C INTEGER) BEGIN END");
  // Stops the test on a wrong count, because the lines below index parameters 0 to 2.
  ASSERT_EQ(routine->GetParams().GetCount(), 3);
  EXPECT_EQ(routine->GetParams().GetParam(0)->GetParamType(), RoutineParamIn);
  EXPECT_EQ(routine->GetParams().GetParam(1)->GetParamType(), RoutineParamOut);
  EXPECT_EQ(routine->GetParams().GetParam(2)->GetParamType(), RoutineParamInOut);
  // An INOUT parameter counts on both sides: A and C are the inputs, B and C the outputs, so three
  // parameters give 2 and 2.
  EXPECT_EQ(routine->GetNumInputParams(), 2);
  EXPECT_EQ(routine->GetNumOutputParams(), 2);
  // A varying character parameter takes a 4-byte length prefix in its size.
  TZDBRoutine* text = f.Create(false, u"T", u"PROCEDURE T (IN S VARCHAR(10)) BEGIN END");
  // Ten characters at two bytes each plus the prefix make 24.
  EXPECT_EQ(text->GetParams().GetParam(0)->GetSize(), 10 * 2 + 4);
}

TEST(CatalogRoutine, AProcedureAndAFunctionCannotShareAName) {
  TRoutineFixture f;
  f.AddRoutine(false, u"Post");
  // The clash is found regardless of case and across both kinds, in either order of creation.
  EXPECT_EQ(ErrorCode([&] { f.AddRoutine(true, u"POST"); }), ZDB_ERROR_ALREADY_EXISTS);
  f.AddRoutine(true, u"Rate");
  EXPECT_EQ(ErrorCode([&] { f.AddRoutine(false, u"rate"); }), ZDB_ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ErrorCode([&] { f.AddRoutine(false, u"Post"); }), ZDB_ERROR_ALREADY_EXISTS);
  // Rejected additions leave nothing behind: Post is the one procedure, Rate the one function, and
  // the routines list holds both.
  EXPECT_EQ(f.Schema().GetProcedures().GetCount(), 1);
  EXPECT_EQ(f.Schema().GetFunctions().GetCount(), 1);
  EXPECT_EQ(f.Schema().GetRoutines().GetCount(), 2);
}

TEST(CatalogRoutineStream, RoundTripAndTheRoutineVersionOfOlderCatalogs) {
  TRoutineFixture f;
  f.AddModule(u"Ext", u"catmod_routines_unicode.so");
  TZDBRoutine* routine =
      f.Create(true, u"F", u"FUNCTION F (IN S VARCHAR(10) DESCRIPTION 'x') RETURNS DECIMAL(19,2) EXTERNAL NAME Ext");
  // Values set away from their defaults, so that a field lost between Save and Load shows up in
  // the comparisons.
  routine->SetLockSlot(5);
  routine->SetSecurityType(1);
  routine->SetUserVersion(Currency::FromInt(4));
  TZDBMemoryStream stream(csUnicode);
  routine->Save(stream, false);
  // Save leaves the position at the end of what it wrote, so the stream is rewound before loading.
  stream.SetPosition(0);
  // F is already taken, so the copy starts as G. Load overwrites the name as well, which the equal
  // CREATE texts below confirm.
  TZDBRoutine* copy = f.AddRoutine(true, u"G");
  copy->Load(stream);
  // Load must consume exactly what Save wrote; a leftover or missing field would put whatever
  // follows in a catalog stream out of step.
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  EXPECT_TRUE(copy->Compare(*routine, true));
  EXPECT_EQ(copy->GetLockSlot(), 5);
  EXPECT_EQ(copy->GetImplementationType(), ImplementationExternal);
  EXPECT_EQ(A(copy->GetModuleName()), "Ext");
  EXPECT_EQ(A(copy->GetCreateSQL(false, false, false)), A(routine->GetCreateSQL(false, false, false)));

  // A 2.03 catalog has no routine version in its stream: the routine keeps the version it was made
  // with, so its body is read with the older rules until it is changed.
  f.Catalog->SetVersion(Currency::FromRaw(20300));
  TZDBRoutine* old = f.Create(false, u"Old", u"PROCEDURE Old (IN A INTEGER) BEGIN END");
  // Currency's raw value counts ten-thousandths, so 20300 is 2.03.
  old->SetRoutineVersion(Currency::FromRaw(20300));
  TZDBMemoryStream oldStream(csUnicode);
  old->Save(oldStream, false);
  TZDBRoutine* read = f.AddRoutine(false, u"Read");
  // Deliberately different from the saved routine's 2.03: finding 2.01 after Load proves that the
  // version was kept and not read from the stream.
  read->SetRoutineVersion(Currency::FromRaw(20100));
  oldStream.SetPosition(0);
  read->Load(oldStream);
  EXPECT_EQ(oldStream.GetPosition(), oldStream.GetSize());
  EXPECT_EQ(read->GetRoutineVersion(), Currency::FromRaw(20100));
  // Back to the current format before the change below, which raises the routine version to it.
  // The cut streams further down also depend on this, since their bytes were saved under the
  // current version.
  f.Catalog->SetVersion(CurrentConfigVersion);
  read->SetDescription(u"changed");
  EXPECT_EQ(read->GetRoutineVersion(), CurrentConfigVersion);

  // Damaged streams are refused.
  for (int64_t cut : {int64_t{3}, stream.GetSize() / 2, stream.GetSize() - 1}) {
    TZDBMemoryStream part(csUnicode);
    part.Write(stream.GetMemory(), static_cast<int32_t>(cut));
    part.SetPosition(0);
    // The cut length goes into the name to keep the routines distinct within the schema.
    TZDBRoutine* target = f.AddRoutine(true, u"Cut" + platform::FromUtf8(std::to_string(cut)));
    // Even a stream that lacks just its last byte has to raise the metadata error.
    EXPECT_EQ(ErrorCode([&] { target->Load(part); }), ZDB_ERROR_METADATA) << cut;
  }
}

TEST(CatalogRoutineExternal, CallsGoThroughTheModuleAndReleaseItsLibrary) {
  TRoutineFixture f;
  TZDBModule* module = f.AddModule(u"Ext", u"catmod_routines_unicode.so");
  f.AddModule(u"Words", u"catmod_filter_words.so");
  TZDBRoutine* routine =
      f.Create(false, u"AddOne", u"PROCEDURE AddOne (IN A INTEGER, OUT B INTEGER, INOUT C INTEGER) EXTERNAL NAME Ext");
  EXPECT_EQ(A(routine->GetCreateSQL(false, false, false)),
            "CREATE PROCEDURE \"AddOne\" (IN \"A\" INTEGER, OUT \"B\" INTEGER, INOUT \"C\" INTEGER)\r\n"
            "EXTERNAL NAME \"Ext\"\r\nVERSION 1.00");
  // BuildModule has resolved the name to the module object itself, not merely stored the text.
  EXPECT_EQ(routine->GetModule(), module);

  routine->OpenModule();
  EXPECT_NE(routine->GetModuleHandle(), 0);
  EXPECT_EQ(module->GetModuleInstanceCount(), 1);
  routine->OpenModule();  // already open: no second use
  EXPECT_EQ(module->GetModuleInstanceCount(), 1);
  TZDBParamValues values(csUnicode);
  for (auto [name, mode, value] : {std::tuple{u"A", ParamTypeInput, 6}, std::tuple{u"B", ParamTypeOutput, 0},
                                   std::tuple{u"C", ParamTypeInputOutput, 21}}) {
    TZDBParamValue& p = values.CreateNew();
    p.SetName(name);
    p.SetParamType(mode);
    p.SetDataType(DataTypeInteger);
    // B is left unset, as an output parameter gets its value from the call.
    if (mode != ParamTypeOutput) p.SetAsInteger(value);
  }
  routine->CallExternalRoutine(values);
  // Parameter 1 is B, returned as 7 for A = 6; parameter 2 is C, passed in as 21 and overwritten
  // with 42.
  EXPECT_EQ(values.GetParam(1)->GetAsInteger(), 7);
  EXPECT_EQ(values.GetParam(2)->GetAsInteger(), 42);
  routine->CloseModule();
  EXPECT_EQ(routine->GetModuleHandle(), 0);
  // The routine held the only use, so closing it brings the count to 0 and the library is
  // unloaded.
  EXPECT_EQ(module->GetModuleInstanceCount(), 0);
  EXPECT_FALSE(module->GetModuleLoaded());

  // The named module must exist and be an external-routines module.
  TZDBRoutine* wrong = f.AddRoutine(false, u"Wrong");
  // The steps are run by hand because Create would call BuildModule outside the try block.
  wrong->SetDefinitionText(u"PROCEDURE Wrong () EXTERNAL NAME Words");
  wrong->GetDefinition().Compile();
  // Stays empty if nothing is thrown, which makes the comparison below fail.
  std::string message;
  try {
    wrong->BuildModule(*wrong->GetDefinition().GetTokens());
  } catch (const EZDBException& e) {
    message = A(e.GetErrorMsg());
  }
  EXPECT_EQ(message, "An error occurred with the module Words (The module is not a External Routines module)");
  // A refused module leaves the routine as an SQL one, not half switched to external.
  EXPECT_EQ(wrong->GetImplementationType(), ImplementationSQL);
  wrong->SetDefinitionText(u"PROCEDURE Wrong () EXTERNAL NAME Missing");
  wrong->GetDefinition().Compile();
  EXPECT_EQ(ErrorCode([&] { wrong->BuildModule(*wrong->GetDefinition().GetTokens()); }), ZDB_ERROR_DOES_NOT_EXIST);

  // A module that cannot be opened leaves no use of its library behind.
  TZDBModule* gone = f.AddModule(u"Gone", u"missing.so");
  TZDBRoutine* lost = f.AddRoutine(false, u"Lost");
  // Set directly, without a definition text, so that OpenModule is the first step that can fail.
  lost->SetImplementationType(ImplementationExternal);
  lost->SetModule(gone);
  EXPECT_EQ(ErrorCode([&] { lost->OpenModule(); }), ZDB_ERROR_MODULE);
  EXPECT_EQ(gone->GetModuleInstanceCount(), 0);
}

TEST(CatalogRoutine, LocksPrivilegesAndInformationTables) {
  TRoutineFixture f;
  TZDBRoutine* routine = f.AddRoutine(false, u"P", 2);
  // The third argument of AddRoutine is the lock slot. Each slot covers 4096 positions, matching
  // the lock range, so neighbouring slots do not overlap; slot 2 starts 8192 past the base.
  EXPECT_EQ(routine->GetLockOffset(ltShared), 33566721 + 2 * 4096);
  EXPECT_EQ(routine->GetLockRange(ltExclusive), 4096);
  EXPECT_EQ(routine->GetLockOffset(ltRead), 0);
  // Cleared first, so that the single privilege counted below can only come from
  // GrantAllPrivileges.
  routine->GetPrivileges().Clear();
  routine->GrantAllPrivileges(f.Config.GetSystemUser(), f.Config.GetPublicRole());
  ASSERT_EQ(routine->GetPrivileges().GetCount(), 1);
  EXPECT_EQ(routine->GetPrivileges().GetPrivilege(0)->GetNumber(), PrivilegeExecute);

  // Flattens a table definition into one string: column names in order, then each index as
  // name:column position. Positions count from 1, so GrantedTo:3 refers to the third column.
  // Reordering, adding or renaming a column therefore breaks the matching expectation.
  auto names = [](void (*Build)(int32_t, TZDBInfoTableDef&)) {
    TZDBInfoTableDef table;
    Build(csUnicode, table);
    std::string joined;
    for (const TZDBInfoColumnDef& column : table.Columns) joined += A(column.Name) + ",";
    for (const TZDBInfoIndexDef& index : table.Indexes) joined += A(index.Name) + ":" + std::to_string(index.ColumnPosition) + ",";
    EXPECT_EQ(table.BlobBlockSize, 128);
    return joined;
  };
  EXPECT_EQ(names(&TZDBProcedures::BuildTable),
            "Name,Description,Attributes,Version,Implementation,Definition,ModuleName,NumParams,CreateSQL,DropSQL,Name:1,");
  // Functions have the procedure columns plus five that describe the result, Type to Scale, placed
  // between NumParams and CreateSQL.
  EXPECT_EQ(names(&TZDBFunctions::BuildTable),
            "Name,Description,Attributes,Version,Implementation,Definition,ModuleName,NumParams,Type,Collation,Length,"
            "Precision,Scale,CreateSQL,DropSQL,Name:1,");
  EXPECT_EQ(names(&TZDBFunctionParams::BuildTable),
            "FunctionName,Name,Description,Mode,Type,Collation,Length,Precision,Scale,OrdinalPos,FunctionName:1,Name:2,");
  EXPECT_EQ(names(&TZDBProcedurePrivileges::BuildTable), "Name,Privilege,GrantedTo,GrantedBy,Name:1,GrantedTo:3,");
}

}  // namespace
