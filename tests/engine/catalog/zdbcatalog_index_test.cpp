// Indexes: key and page sizes, validation, collations of text indexes, the lookups that pick an index
// for a condition, the SQL texts, word lists and the versioned stream form.

#include <functional>

#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "engine/catalog/zdbcatalog_table.h"
#include "engine/catalog/zdbconfig_pending.h"
#include "engine/foundation/zdbstring_words.h"

namespace zdbtest {
namespace {

// The two versions on either side of a change in the stream form: a text index saves its word
// generator's ID at V202 and the generator's name from V203 on.
constexpr Currency V202 = Currency::FromRaw(20200);
constexpr Currency V203 = Currency::FromRaw(20300);

// Gives each test a fresh table T whose columns cover the kinds the index rules tell apart:
// integers, a VARCHAR with collation 1033, a CLOB that plain indexes refuse, and a CHAR that can
// serve as filter type column.
struct TIndexFixture : TCatalogFixture {
  TZDBBaseTable* Table;
  TIndexFixture() {
    // Fixed names keep the expected SQL texts independent of the platform's collations. The low 20
    // bits pick the base name and the flag adds a suffix: 1033 with the flag gives ENU_CI, 0 with
    // the flag gives ANSI_CI.
    Config.OnGetInformationCollationName = [](int32_t Collation) {
      String name = (Collation & 0xFFFFF) == 0 ? u"ANSI" : u"ENU";
      if (Collation & CollationIgnoreCase) name += u"_CI";
      return name;
    };
    Table = AddTable(u"T", {u"A", u"B", u"C"});
    Table->GetColumns().AddColumn(u"V", DataTypeCharacter, SubTypeVarying, 40, 0, 1033);
    Table->GetColumns().AddColumn(u"Doc", DataTypeLargeObject, SubTypeClob);
    Table->GetColumns().AddColumn(u"Kind", DataTypeCharacter, SubTypeFixed, 10);
  }
  TZDBColumn* Column(StringView Name) { return Table->GetColumns().FindColumn(Name, true); }
  // A minus sign in front of a column name makes that entry descending, as in "-B". The call
  // already refuses a column that does not suit the index type, which some of the validation cases
  // rely on.
  TZDBIndex* Add(StringView Name, int32_t Type, std::initializer_list<StringView> Columns) {
    return AddIndex(*Table, Name, Type, Columns);
  }
};

// A column reference token as the validator leaves it.
TZDBExprToken* Ref(StringView Name, int32_t Collation = 0) {
  // The caller owns the raw pointer and has to wrap it or pass it to AddArgument at once.
  auto* token = new TZDBExprToken();
  token->TokenType = ttCOLUMNREF;
  token->Name = String(Name);
  token->Collation = Collation;
  return token;
}

TZDBTokenPtr RowValue(std::initializer_list<StringView> Names) {
  TZDBTokenPtr row(new TZDBExprToken());
  row->TokenType = ttROWVALUE;
  for (StringView name : Names) row->AddArgument(Ref(name));
  return row;
}

TEST(CatalogIndex, KeyAndPageSizes) {
  // The expected key sizes follow from the columns. An INTEGER takes 4 + 1 = 5 bytes. Text takes
  // its length times the character width plus 3: 30 * 2 + 3 = 63 in Unicode, 30 + 3 = 33 in ANSI.
  // INTEGER with VARCHAR(40) in Unicode is 5 + 83 = 88.
  struct Case {
    const char* Name;
    int32_t CharacterSet;
    int32_t Type;
    std::vector<StringView> Columns;
    int32_t WordLength;
    int32_t KeySize, PageSize;
  } cases[] = {
      {"text, Unicode", csUnicode, itText, {u"V"}, 30, 63, 304},
      {"text, ANSI", csAnsi, itText, {u"V"}, 30, 33, 184},
      {"text, word length 1", csUnicode, itText, {u"V"}, 1, 5, 72},
      {"plain INTEGER", csUnicode, itPlain, {u"A"}, 30, 5, 72},
      {"plain INTEGER, VARCHAR(40) Unicode", csUnicode, itPlain, {u"A", u"V"}, 30, 88, 408},
      {"plain INTEGER, VARCHAR(40) ANSI", csAnsi, itPlain, {u"A", u"V"}, 30, 48, 248},
      {"same column twice", csUnicode, itPlain, {u"A", u"A"}, 30, 10, 96},
      {"word length read from a damaged stream saturates", csUnicode, itText, {u"V"}, INT32_MAX, INT32_MAX,
       INT32_MAX},
  };
  for (const Case& c : cases) {
    TZDBConfig config;
    TZDBBaseTable table(&config, nullptr, nullptr);
    // The table has no catalog to take a character set from, so both containers are told by hand,
    // before columns and indexes are added.
    table.GetColumns().SetCatalogCharacterSet(c.CharacterSet);
    table.GetIndexes().SetCatalogCharacterSet(c.CharacterSet);
    table.GetColumns().AddColumn(u"A", DataTypeInteger);
    table.GetColumns().AddColumn(u"V", DataTypeCharacter, SubTypeVarying, 40);
    auto created = std::make_unique<TZDBIndex>(&config, nullptr);
    created->SetName(u"I");
    TZDBIndex* index = table.GetIndexes().AddOwned(std::move(created));
    index->SetIndexType(c.Type);
    index->SetTextWordLength(c.WordLength);
    for (StringView column : c.Columns) index->AddColumn(table.GetColumns().FindColumn(column, true));
    EXPECT_EQ(index->GetColumns().GetKeySize(), c.KeySize) << c.Name;
    // The expected page sizes fit four keys plus 56 bytes, cut down to a multiple of 8. A key of
    // 63 gives 252 + 56 = 308, so 304; a key of 88 gives 352 + 56 = 408. For the damaged word
    // length both sizes stop at INT32_MAX instead of wrapping to a negative number.
    EXPECT_EQ(index->GetColumns().GetRequiredPageSize(), c.PageSize) << c.Name;
  }
  EXPECT_EQ(RequiredIndexPageSize(0), 56);
}

TEST(CatalogIndex, ValidationMessages) {
  struct Case {
    const char* Name;
    // Each call gets its own fixture, so one case cannot affect the next. A null Message means
    // that the call has to pass without an error.
    std::function<void(TIndexFixture&)> Call;
    const char16_t* Message;
  } cases[] = {
      {"plain index over a CLOB", [](TIndexFixture& f) { f.Add(u"I", itPlain, {u"Doc"}); },
       u"There is an error in the metadata for the index column Doc in the index I (BLOB columns cannot be "
       u"included in a non-text index)"},
      {"text index over an INTEGER", [](TIndexFixture& f) { f.Add(u"I", itText, {u"A"}); },
       u"There is an error in the metadata for the index column A in the index I (Columns that are not CHAR, "
       u"VARCHAR, or CLOB columns cannot be included in a text index)"},
      {"text index over a CLOB", [](TIndexFixture& f) { f.Add(u"I", itText, {u"Doc"}); }, nullptr},
      {"word size 0",
       [](TIndexFixture& f) {
         TZDBIndex* index = f.Add(u"I", itText, {u"V"});
         index->SetTextWordLength(0);
         index->Validate();
       },
       u"There is an error in the metadata for the index I in the table T (The word size is below the minimum of 1)"},
      {"word size 1025",
       [](TIndexFixture& f) {
         f.Table->SetIndexPageSize(16384);  // a page that holds four such keys
         TZDBIndex* index = f.Add(u"I", itText, {u"V"});
         // With two bytes per character the key is 1025 * 2 + 3 = 2053 bytes, and four of them fit
         // the enlarged page. The word size is therefore the one rule broken here, and 1024 passes
         // below.
         index->SetTextWordLength(1025);
         index->Validate();
       },
       u"There is an error in the metadata for the index I in the table T (The word size is above the maximum of "
       u"1024)"},
      {"word size 1024",
       [](TIndexFixture& f) {
         f.Table->SetIndexPageSize(16384);  // a page that holds four such keys
         TZDBIndex* index = f.Add(u"I", itText, {u"V"});
         index->SetTextWordLength(1024);
         index->Validate();
       },
       nullptr},
      {"filter type column not CHAR",
       [](TIndexFixture& f) {
         TZDBIndex* index = f.Add(u"I", itText, {u"V"});
         index->SetTextFilterTypeColumn(f.Column(u"A"));
         index->Validate();
       },
       u"There is an error in the metadata for the index I in the table T (The text filter type column must be a "
       u"CHAR column)"},
      {"filter type column CHAR",
       [](TIndexFixture& f) {
         TZDBIndex* index = f.Add(u"I", itText, {u"V"});
         index->SetTextFilterTypeColumn(f.Column(u"Kind"));
         index->Validate();
       },
       nullptr},
      {"page below the key's need",
       [](TIndexFixture& f) {
         // The key of A and V takes 88 bytes and needs a page of 408, so 256 is too small. The
         // message reports the required size, not the one that was set.
         f.Table->SetIndexPageSize(256);
         f.Add(u"I", itPlain, {u"A", u"V"})->Validate();
       },
       u"There is an error in the metadata for the index I in the table T (The index page size is below the "
       u"required of 408)"},
  };
  for (const Case& c : cases) {
    TIndexFixture f;
    try {
      c.Call(f);
      EXPECT_EQ(c.Message, nullptr) << c.Name;
    } catch (const EZDBException& e) {
      // ASSERT ends the test here because the comparison below would otherwise read the null
      // message of a case that should have passed.
      ASSERT_NE(c.Message, nullptr) << c.Name << ": " << e.what();
      EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_METADATA) << c.Name;
      EXPECT_EQ(e.GetErrorMsg(), c.Message) << c.Name << ": " << e.what();
    }
  }
}

TEST(CatalogIndex, UniqueKeysAndDefaultWordGeneratorComeWithValidation) {
  TIndexFixture f;
  TZDBIndex* key = f.Add(u"PK", itPrimaryKey, {u"A"});
  TZDBIndex* unique = f.Add(u"U", itUnique, {u"B"});
  TZDBIndex* text = f.Add(u"Words", itText, {u"V"});
  EXPECT_TRUE(key->GetUniqueKeys());
  // The index type itUnique does not imply unique keys here, so code that needs that guarantee has
  // to ask GetUniqueKeys and not look at the type.
  EXPECT_FALSE(unique->GetUniqueKeys());
  EXPECT_EQ(text->GetWordGeneratorName(), u"Default");
  EXPECT_EQ(text->GetWordGenerator(), f.Config.GetDefaultWordGenerator());
  // The result is a position in the container, 1 for the second index added, and -1 when no index
  // has the type.
  EXPECT_EQ(f.Table->GetIndexes().GetIndexNumberForType(itUnique), 1);
  EXPECT_EQ(f.Table->GetIndexes().GetIndexNumberForType(itForeignKey), -1);
  // Constraint-owned indexes cannot be dropped or renamed on their own.
  EXPECT_EQ(ErrorCode([&] { unique->CheckSystemObject(); }), ZDB_ERROR_SYSTEM_OBJECT);
  EXPECT_EQ(ErrorCode([&] { text->CheckSystemObject(); }), 0);
}

TEST(CatalogIndex, TextIndexCollationsFollowTheColumn) {
  TIndexFixture f;
  TZDBIndex* words = f.Add(u"Words", itText, {u"V"});
  const TZDBIndexColumn* entry = words->GetColumns().GetIndexColumn(0);
  // A text index takes the column's collation and adds the ignore-case flag: 1033 becomes 1033
  // with CollationIgnoreCase. The default mark records that the value was derived and may be
  // derived again.
  EXPECT_EQ(entry->GetCollation(), 1033 | CollationIgnoreCase);
  EXPECT_TRUE(entry->GetDefaultCollation());
  // The column's own collation is still served, and so is the case-insensitive one.
  std::unique_ptr<TZDBExprToken> token(Ref(u"V", 1033));
  EXPECT_EQ(f.Table->GetIndexes().GetTextIndexNumberForToken(*token), 0);
  token->Collation = 1033 | CollationIgnoreCase;
  EXPECT_EQ(f.Table->GetIndexes().GetTextIndexNumberForToken(*token), 0);
  token->Collation = 2057;
  EXPECT_EQ(f.Table->GetIndexes().GetTextIndexNumberForToken(*token), -1);
  // Text indexes are never chosen for a plain condition.
  token->Collation = 1033;
  EXPECT_EQ(f.Table->GetIndexes().GetIndexNumberForToken(*token), -1);

  f.Column(u"V")->SetCollation(2057);
  // The text index entry is brought up to date by this call. As the entry still has its default
  // mark, it takes 2057 and adds the flag again.
  words->ResetCollation(*f.Column(u"V"));
  EXPECT_EQ(entry->GetCollation(), 2057 | CollationIgnoreCase);
  // A collation given explicitly no longer follows the column.
  words->GetColumns().GetIndexColumn(0)->SetCollation(1033);
  f.Column(u"V")->SetCollation(4096);
  words->ResetCollation(*f.Column(u"V"));
  EXPECT_EQ(entry->GetCollation(), 1033);
  EXPECT_FALSE(entry->GetDefaultCollation());
  // A column that stops being text drops the collation and follows again.
  f.Column(u"V")->SetDataType(DataTypeInteger);
  words->ResetCollation(*f.Column(u"V"));
  EXPECT_EQ(entry->GetCollation(), 0);
  EXPECT_TRUE(entry->GetDefaultCollation());
}

TEST(CatalogIndex, KeyIndexesTakeTheColumnsNewCollation) {
  TIndexFixture f;
  TZDBIndex* unique = f.Add(u"U", itUnique, {u"V"});
  TZDBIndex* plain = f.Add(u"P", itPlain, {u"V"});
  f.Column(u"V")->SetCollation(2057);
  // Changing the column is enough for the unique index, with no ResetCollation call. The plain
  // index keeps 1033, so after such a change its entry and its column can differ.
  EXPECT_EQ(unique->GetColumns().GetIndexColumn(0)->GetCollation(), 2057);
  EXPECT_EQ(plain->GetColumns().GetIndexColumn(0)->GetCollation(), 1033);
}

TEST(CatalogIndex, LookupForAConditionPrefersTheSmallerKey) {
  TIndexFixture f;
  // The order of these calls fixes the numbers expected below, from AV at 0 to ByV at 5. Led by A
  // are AV with 88 key bytes, AOnly and AOnlyAgain with 5, ABC with 15 and ADescB with 10, so a
  // condition on A picks 1.
  f.Add(u"AV", itPlain, {u"A", u"V"});
  f.Add(u"AOnly", itPlain, {u"A"});
  f.Add(u"AOnlyAgain", itPlain, {u"A"});
  f.Add(u"ABC", itPlain, {u"A", u"B", u"C"});
  f.Add(u"ADescB", itPlain, {u"A", u"-B"});
  f.Add(u"ByV", itPlain, {u"V"});
  const TZDBIndexes& indexes = f.Table->GetIndexes();
  // For the row value (A, B) ADescB would have the smaller key, 10 bytes against 15, but its B
  // runs downwards, so ABC at 3 is chosen. Two columns also rule out the indexes on A alone.
  struct Case {
    const char* Name;
    std::function<TZDBTokenPtr()> Token;
    int32_t Index;
  } cases[] = {
      {"A: the smallest key, the earlier on a tie", [] { return TZDBTokenPtr(Ref(u"A")); }, 1},
      {"B leads no index", [] { return TZDBTokenPtr(Ref(u"B")); }, -1},
      {"V in its collation", [] { return TZDBTokenPtr(Ref(u"V", 1033)); }, 5},
      {"V in another collation", [] { return TZDBTokenPtr(Ref(u"V", 2057)); }, -1},
      {"origin name wins over name",
       [] {
         TZDBTokenPtr token(Ref(u"Alias"));
         // No column is called Alias. The lookup uses the origin name and ignores its case, so a
         // condition on a renamed column still finds the index on A.
         token->OriginName = u"a";
         return token;
       },
       1},
      {"row value (A, B): not (A), not (A asc, B desc)", [] { return RowValue({u"A", u"B"}); }, 3},
      {"row value (A, V)", [] { return RowValue({u"A", u"V"}); }, -1},
      {"row value (B, A)", [] { return RowValue({u"B", u"A"}); }, -1},
  };
  for (const Case& c : cases) {
    TZDBTokenPtr token = c.Token();
    // The (A, V) row value has no collation: V's entries ask for 1033.
    EXPECT_EQ(indexes.GetIndexNumberForToken(*token), c.Index) << c.Name;
  }
  TZDBTokenPtr withCollation = RowValue({u"A", u"V"});
  // The collation is read from each element of the row and not from the row token. With 1033 on V
  // the pair matches AV at 0, where it found nothing before.
  withCollation->GetArgument(1)->Collation = 1033;
  EXPECT_EQ(indexes.GetIndexNumberForToken(*withCollation), 0);
}

TEST(CatalogIndex, TextIndexLookupForRowValues) {
  TIndexFixture f;
  f.Add(u"Doc", itText, {u"Doc"});
  f.Add(u"Both", itText, {u"V", u"Doc"});
  const TZDBIndexes& indexes = f.Table->GetIndexes();
  TZDBTokenPtr both = RowValue({u"V", u"Doc"});
  both->GetArgument(0)->Collation = 1033;
  EXPECT_EQ(indexes.GetTextIndexNumberForToken(*both), 1);
  TZDBTokenPtr doc(Ref(u"doc"));
  EXPECT_EQ(indexes.GetTextIndexNumberForToken(*doc), 0);
  TZDBTokenPtr reversed = RowValue({u"Doc", u"V"});
  // Order counts: Both begins with V, and the index on Doc has no second column, so neither serves
  // (Doc, V).
  EXPECT_EQ(indexes.GetTextIndexNumberForToken(*reversed), -1);
}

TEST(CatalogIndex, SQLTexts) {
  TIndexFixture f;
  TZDBIndex* words = f.Add(u"Words", itText, {u"V"});
  EXPECT_EQ(words->GetCreateSQL(false, false, false),
            u"CREATE TEXT INDEX \"Words\" ON \"T\" (\"V\" COLLATE \"ENU_CI\")\r\nINDEXED WORD LENGTH 30\r\n"
            u"WORD GENERATOR \"Default\"");
  TZDBIndex* plain = f.Add(u"ByA", itPlain, {u"A", u"-V"});
  plain->SetName(u"By \"A\"");
  // Quotes in the name and the apostrophe in the description come out doubled, and the trailing
  // blanks of the description are dropped. A gets no COLLATE clause, as an INTEGER has no
  // collation.
  plain->SetDescription(u"It's ordered  ");
  EXPECT_EQ(plain->GetCreateSQL(false, false, false),
            u"CREATE INDEX \"By \"\"A\"\"\" ON \"T\" (\"A\", \"V\" COLLATE \"ENU\" DESC)\r\nDESCRIPTION 'It''s ordered'");
  EXPECT_EQ(plain->GetDropSQL(false, false), u"DROP INDEX \"By \"\"A\"\"\" FROM \"T\"");
  EXPECT_EQ(f.Add(u"PK", itPrimaryKey, {u"A"})->GetCreateSQL(false, false, false), u"");
  TZDBIndex* filtered = f.Add(u"Filtered", itText, {u"Doc"});
  filtered->SetTextFilterTypeColumn(f.Column(u"Kind"));
  filtered->SetTextWordLength(12);
  EXPECT_EQ(filtered->BuildIndexText(true),
            u"TEXT INDEX \"Filtered\" ON \"T\" (\"Doc\" COLLATE \"ANSI_CI\")\r\nINDEXED WORD LENGTH 12\r\n"
            u"FILTER TYPE COLUMN \"Kind\"\r\nWORD GENERATOR \"Default\"");

  // Alter texts: nothing, or the target's text without options and the differing options.
  TZDBIndex target(&f.Config, f.Catalog);
  // The target borrows the table's container as its parent without being added to it. The link is
  // cut again at the end of the test, before the target goes out of scope.
  target.SetParent(&f.Table->GetIndexes());
  target.Assign(*words, false);
  words->BuildAlterSQL(TZDBConfigObject::AlterAlter, &target, u';');
  EXPECT_EQ(words->GetAlterSQL(), u"");
  target.SetTextWordLength(20);
  target.SetDescription(u"new");
  target.SetWordGenerator(nullptr);
  words->BuildAlterSQL(TZDBConfigObject::AlterAlter, &target, u';');
  // Clearing the generator counts as a difference and is written as an empty name. Each build
  // replaces the text of the one before: the DROP text further down no longer contains this ALTER.
  EXPECT_EQ(words->GetAlterSQL(),
            u"ALTER TEXT INDEX \"Words\" ON \"T\" (\"V\" COLLATE \"ENU_CI\")\r\nDESCRIPTION 'new'\r\n"
            u"INDEXED WORD LENGTH 20\r\nWORD GENERATOR \"\"");
  words->BuildAlterSQL(TZDBConfigObject::AlterDrop, nullptr, u';');
  EXPECT_EQ(words->GetAlterSQL(), u"DROP INDEX \"Words\" FROM \"T\"");
  target.SetParent(nullptr);
}

TEST(CatalogIndex, AlterStates) {
  TIndexFixture f;
  TZDBIndex* words = f.Add(u"Words", itText, {u"V"});
  TZDBIndex changed(&f.Config, f.Catalog);
  changed.SetParent(&f.Table->GetIndexes());
  changed.Assign(*words, false);
  // Even an exact copy reports asIndexAltered. Whether the index has to be built again shows in
  // asRebuildIndex, which a new word length or a new direction adds.
  EXPECT_EQ(changed.GetAlterState(*words), AlterStates({asIndexAltered}));
  EXPECT_TRUE(changed.GetAltered());
  changed.SetTextWordLength(40);
  EXPECT_EQ(changed.GetAlterState(*words), AlterStates({asIndexAltered, asRebuildIndex}));
  // Back to the original length, so the direction set next is the sole difference and has to cause
  // the rebuild by itself.
  changed.SetTextWordLength(30);
  changed.GetColumns().GetIndexColumn(0)->SetDescending(true);
  EXPECT_EQ(changed.GetAlterState(*words), AlterStates({asIndexAltered, asRebuildIndex}));
  changed.SetParent(nullptr);
}

TEST(CatalogIndex, WordListsAreCutToTheWordLength) {
  TIndexFixture f;
  TZDBIndex* words = f.Add(u"Words", itText, {u"V"});
  words->SetTextWordLength(5);
  std::unique_ptr<TZDBWordList> list = words->BuildWordList(u"Catalogues, indexes and words; catalogue", false);
  EXPECT_EQ(list->GetCollation(), 1033 | CollationIgnoreCase);
  // Cut to five characters, "Catalogues" and "catalogue" become Catal and catal, which the
  // ignore-case collation treats as one word, kept as first seen. "indexes" becomes index, "words"
  // just fits, and "and" does not enter the list.
  EXPECT_EQ(list->ConvertToString(u","), u"Catal,index,words");
  // With true the text is taken as a search, so the asterisk stays part of the word.
  std::unique_ptr<TZDBWordList> search = words->BuildWordList(u"cat*", true);
  EXPECT_EQ(search->ConvertToString(u","), u"cat*");
  String filtered;
  words->FilterText(u"HTML", u"<b>text</b>", filtered);
  EXPECT_EQ(filtered, u"<b>text</b>");
}

TEST(CatalogIndex, DependenciesOnColumns) {
  TIndexFixture f;
  TZDBIndex* byV = f.Add(u"ByV", itPlain, {u"V"});
  f.Add(u"PK", itPrimaryKey, {u"V"});
  TZDBIndex* words = f.Add(u"Words", itText, {u"Doc"});
  words->SetTextFilterTypeColumn(f.Column(u"Kind"));
  TZDBColumn* v = f.Column(u"V");
  v->UpdateDependencies();
  // The primary key over V is not listed; the plain index is the one dependency. Kind is not a key
  // column at all, yet its use as filter type column counts as a dependency below.
  ASSERT_EQ(v->GetDependencies().GetCount(), 1);
  EXPECT_EQ(v->GetDependencies().GetObject(0), byV);
  TZDBColumn* kind = f.Column(u"Kind");
  kind->UpdateDependencies();
  ASSERT_EQ(kind->GetDependencies().GetCount(), 1);
  EXPECT_EQ(kind->GetDependencies().GetObject(0), words);
  // A word generator renamed or dropped is renamed or dropped in the index.
  TZDBWordGenerator* generator = f.Config.GetDefaultWordGenerator();
  words->RenameReference(generator, u"Plain");
  EXPECT_EQ(words->GetWordGeneratorName(), u"Plain");
  // The rename changed the name stored in the index, not the generator object. Dropping that
  // object now leaves Plain in place, and setting a null generator is what clears the name.
  words->DropReference(generator);
  EXPECT_EQ(words->GetWordGeneratorName(), u"Plain");
  words->SetWordGenerator(nullptr);
  EXPECT_EQ(words->GetWordGeneratorName(), u"");
}

TEST(CatalogIndex, AViewCompiledAgainRebuildsItsResultIndexes) {
  TIndexFixture f;
  TZDBView view(&f.Config, nullptr, f.Catalog);
  view.SetName(u"Distinct");
  TQueryBuilder first, second;
  first.Distinct().From(u"T").Column(u"A").Column(u"B").OrderBy(1);
  second.Distinct().From(u"T").Column(u"C").OrderBy(0, true);
  view.SetDefinitionTokens(first.Query());
  view.CompileDefinition();
  const int32_t firstIndexes = view.GetIndexes().GetCount();
  ASSERT_GT(firstIndexes, 0);
  // The second definition has other columns and another order than the first. Compiling it has to
  // replace the result indexes and not add to them, hence the same count as before.
  view.SetDefinitionTokens(second.Query());
  EXPECT_EQ(ErrorCode([&] { view.CompileDefinition(); }), 0);
  ASSERT_EQ(view.GetColumns().GetCount(), 2);
  EXPECT_EQ(view.GetIndexes().GetCount(), firstIndexes);
  // Every entry refers to a column of the new definition.
  for (int32_t i = 0; i < view.GetIndexes().GetCount(); ++i) {
    // An entry left over from the first compile would refer to a column that no longer belongs to
    // the view, which comparing the parents brings to light.
    const TZDBIndexColumns& entries = view.GetIndexes().GetIndex(i)->GetColumns();
    for (int32_t k = 0; k < entries.GetCount(); ++k)
      EXPECT_EQ(entries.GetIndexColumn(k)->GetSourceColumn()->GetParent(), &view.GetColumns());
  }
}

// ---- stream form ----------------------------------------------------------------------------------

std::vector<uint8_t> SaveIndexes(const TZDBIndexes& Indexes, bool CRCOnly = false) {
  TZDBMemoryStream stream(csUnicode);
  Indexes.Save(stream, CRCOnly);
  return Bytes(stream);
}

TEST(CatalogIndexStream, WorkedExampleByteForByte) {
  TZDBConfig config;
  TZDBBaseTable table(&config, nullptr, nullptr);
  TZDBColumn* a = table.GetColumns().AddColumn(u"A", DataTypeInteger);
  // The IDs 5, 12 and 13 differ so that each can be recognised in the bytes below. Integers take
  // four bytes with the lowest first, and a string is its length followed by two bytes per
  // character.
  a->SetID(5);
  auto created = std::make_unique<TZDBIndex>(&config, nullptr);
  created->SetID(12);
  created->SetName(u"I");
  TZDBIndex* index = table.GetIndexes().AddOwned(std::move(created));
  index->AddColumn(a)->SetID(13);
  TZDBMemoryStream stream(csUnicode);
  index->Save(stream, false);
  const std::vector<uint8_t> expected = {
      12, 0, 0, 0, 1, 0, 0, 0, 'I', 0, 0, 0, 0, 0, 0, 0,  // ID, name, description, hidden, read-only
      0,  0, 0, 0,                                        // plain
      1,  0, 0, 0,                                        // one index column:
      13, 0, 0, 0, 0, 0,                                  //   ID, hidden, read-only
      5,  0, 0, 0, 0, 0, 0, 0, 1, 0,                      //   source 5, collation 0, default, ascending
  };
  EXPECT_EQ(Bytes(stream), expected);
  TZDBMemoryStream crc(csUnicode);
  index->Save(crc, true);
  // The CRC form leaves out the IDs, the description and the read-only marks and names the source
  // column instead of giving its ID. The same definition therefore yields the same bytes when its
  // objects have other IDs.
  const std::vector<uint8_t> expectedCRC = {
      1, 0, 0, 0, 'I', 0, 0,              // name, hidden
      0, 0, 0, 0,                         // plain
      1, 0, 0, 0, 0, 1, 0, 0, 0, 'A', 0,  // one index column: hidden, source column name
      0, 0, 0, 0,                         //   collation
  };
  EXPECT_EQ(Bytes(crc), expectedCRC);
}

TEST(CatalogIndexStream, WordGeneratorByIDBefore203ByNameFrom203) {
  for (Currency version : {V202, V203, CurrentConfigVersion}) {
    TIndexFixture f;
    // The version has to be set before the index is added, as it decides whether the index keeps
    // its generator by name or by ID.
    f.Catalog->SetVersion(version);
    TZDBIndex* words = f.Add(u"Words", itText, {u"V"});
    words->SetTextFilterTypeColumn(f.Column(u"Kind"));
    f.Add(u"PK", itPrimaryKey, {u"A"})->SetOwnerConstraintID(77);
    const bool byName = version >= V203;
    EXPECT_EQ(words->GetWordGeneratorName(), byName ? u"Default" : u"") << version.Raw;
    EXPECT_EQ(words->GetWordGeneratorID(), byName ? 0 : f.Config.GetDefaultWordGenerator()->GetID()) << version.Raw;
    TZDBMemoryStream one(csUnicode);
    words->Save(one, false);
    // The text index ends with word length, filter type column and the generator.
    const std::vector<uint8_t> bytes = Bytes(one);
    // The tail is word length, filter column ID and generator, 4 bytes each when the generator is
    // an ID, 12 in all. A name takes 4 bytes for its length and 2 * 7 for "Default", so 26.
    const size_t tail = byName ? 4 + 4 + 4 + 2 * 7 : 4 + 4 + 4;
    ASSERT_GT(bytes.size(), tail);
    TZDBMemoryStream tailStream(csUnicode);
    tailStream.Write(bytes.data() + bytes.size() - tail, static_cast<int32_t>(tail));
    tailStream.SetPosition(0);
    EXPECT_EQ(tailStream.ReadInteger(), 30);
    EXPECT_EQ(tailStream.ReadInteger(), f.Column(u"Kind")->GetID());
    if (byName) {
      String name;
      tailStream.ReadString(name);
      EXPECT_EQ(name, u"Default");
    } else {
      EXPECT_EQ(tailStream.ReadInteger(), f.Config.GetDefaultWordGenerator()->GetID());
    }

    // The whole list round-trips in its version; every cut is refused without a change.
    const std::vector<uint8_t> all = SaveIndexes(f.Table->GetIndexes());
    TIndexFixture g;
    g.Catalog->SetVersion(version);
    g.Add(u"Old", itPlain, {u"B"});
    TZDBIndexes& target = g.Table->GetIndexes();
    const std::vector<uint8_t> before = SaveIndexes(target);
    // The cuts run from an empty stream to one byte short of the end. Load may therefore not touch
    // the container until the whole list has been read, or Old would be lost or mixed with new
    // entries.
    for (size_t cut = 0; cut < all.size(); cut += 1) {
      TZDBMemoryStream stream(csUnicode);
      stream.Write(all.data(), static_cast<int32_t>(cut));
      stream.SetPosition(0);
      ASSERT_EQ(ErrorCode([&] { target.Load(stream); }), ZDB_ERROR_METADATA) << cut;
      ASSERT_EQ(SaveIndexes(target), before) << cut;
    }
    TZDBMemoryStream stream(csUnicode);
    stream.Write(all.data(), static_cast<int32_t>(all.size()));
    stream.SetPosition(0);
    target.Load(stream);
    // Equal bytes also show that Old is gone: a load replaces the list and does not add to it.
    EXPECT_EQ(SaveIndexes(target), all) << version.Raw;
    const auto* read = static_cast<TZDBIndex*>(target.FindByName(u"PK", true));
    EXPECT_EQ(read->GetOwnerConstraintID(), 77);
    const auto* readWords = static_cast<TZDBIndex*>(target.FindByName(u"Words", true));
    EXPECT_EQ(readWords->GetColumns().GetKeySize(), 63);
    // The generator has to be the one of this fixture's own configuration, looked up again by ID
    // or name. The key size above is 30 * 2 + 3 = 63, so the sizes are right after a load as well.
    EXPECT_EQ(readWords->GetWordGenerator(), g.Config.GetDefaultWordGenerator());
  }
}

TEST(CatalogIndexStream, UnknownIndexKindIsRefused) {
  TIndexFixture f;
  f.Add(u"I", itPlain, {u"A"});
  std::vector<uint8_t> bytes = SaveIndexes(f.Table->GetIndexes());
  // Count, then the element: ID, name "I", description, hidden, read-only, then the kind.
  const size_t kindOffset = 4 + 4 + 6 + 4 + 2;
  // The offset is 4 + 4 + 6 + 4 + 2 = 20, where name "I" takes 4 bytes for its length and 2 for
  // the character, and the empty description just its length. This changes the lowest byte of the
  // kind from 0 to 9, which is no known kind.
  bytes[kindOffset] = 9;
  TIndexFixture g;
  TZDBMemoryStream stream(csUnicode);
  stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
  EXPECT_EQ(ErrorCode([&] { g.Table->GetIndexes().Load(stream); }), ZDB_ERROR_METADATA);
}

TEST(CatalogIndexes, InformationTables) {
  TZDBInfoTableDef indexes;
  TZDBIndexes::BuildTable(csAnsi, indexes);
  EXPECT_EQ(TZDBIndexes::GetTableName(), u"Indexes");
  // The block size follows the character set: 64 for ANSI here and 128 for Unicode below.
  EXPECT_EQ(indexes.BlobBlockSize, 64);
  ASSERT_EQ(indexes.Columns.size(), 10u);
  EXPECT_EQ(indexes.Columns[3], (TZDBInfoColumnDef{u"Type", DataTypeCharacter, SubTypeVarying, 15, true}));
  EXPECT_FALSE(indexes.Columns[2].IgnoreCase);
  EXPECT_EQ(indexes.Columns[5], (TZDBInfoColumnDef{u"IndexedWordLength", DataTypeInteger, 0, 0, false}));
  // The numbers count columns from 1, while the vector counts from 0: Type is Columns[3] above and
  // 4 here.
  EXPECT_EQ(indexes.Indexes, (std::vector<TZDBInfoIndexDef>{{u"TableName", 1}, {u"Name", 2}, {u"Type", 4}}));
  TZDBInfoTableDef columns;
  TZDBIndexColumns::BuildTable(csUnicode, columns);
  EXPECT_EQ(TZDBIndexColumns::GetTableName(), u"IndexColumns");
  EXPECT_EQ(columns.BlobBlockSize, 128);
  ASSERT_EQ(columns.Columns.size(), 6u);
  EXPECT_EQ(columns.Columns[3], (TZDBInfoColumnDef{u"Descending", DataTypeBoolean, 0, 0, false}));
  EXPECT_EQ(columns.Indexes,
            (std::vector<TZDBInfoIndexDef>{{u"TableName", 1}, {u"IndexName", 2}, {u"ColumnName", 3}}));
}

TEST(CatalogIndexes, At512IndexesTheContainerIsFull) {
  TIndexFixture f;
  // The names I0 to I511 are distinct and the indexes all cover A, so repeated definitions are
  // accepted and the number of indexes is what stops the next one.
  for (int32_t i = 0; i < 512; ++i) f.Add(u"I" + IntToText(i), itPlain, {u"A"});
  EXPECT_EQ(ErrorCode([&] { f.Add(u"Extra", itPlain, {u"A"}); }), ZDB_ERROR_MAXIMUM_REACHED);
}

}  // namespace
}  // namespace zdbtest
