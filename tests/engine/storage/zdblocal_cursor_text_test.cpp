// Text import and export of the local cursor over a real table with a column of every type: the
// delimited and tagged forms, both encodings, the value formats, the errors with their line and
// column, the row limit, progress, and export followed by import of random rows.

#include <algorithm>
#include <random>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/files/zdbfile.h"
#include "engine/foundation/zdbstring_datetime.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdbtable_manager.h"
#include "storage_test_util.h"

namespace zdb::storagetest {
namespace {

// Rows prints this for a NULL, so an expected "2|<null>|" tells a NULL Price apart from a Name
// holding an empty string.
constexpr const char* Null = "<null>";

// The import and export arguments, with the defaults the tests share.
struct TTextOptions {
  // Empty means no list is given: without headers the fields then go to the table's columns in
  // order, so the second field is Flag; with headers the file's own names decide.
  std::vector<String> Columns;
  // 0 is the delimited form, 1 the tagged one.
  int32_t Format = 0;
  // -1 chooses the encoding automatically, 0 is ANSI with one byte per character, 1 is Unicode as
  // UTF-16 with the low byte first.
  int32_t Encoding = -1;
  Char Delimiter = u',';
  // 0 turns quoting off, as the tagged test with bare values does.
  Char Quote = u'"';
  String DateFormat = u"yyyy-mm-dd";
  String TimeFormat = u"hh:mm:ss.zzz";
  String AM = u"AM";
  String PM = u"PM";
  Char Decimal = u'.';
  String True = u"True";
  String False = u"False";
  bool Headers = false;
  // -1 sets no limit, while 0 moves no row at all, though an export still writes its headers.
  int32_t MaxRows = -1;
};

// Names of the shown columns, in table order.
const std::vector<std::string> AllColumns = {"ID",    "Flag",  "Amount", "Price", "Day",  "Clock",
                                             "Stamp", "Name",  "Notes",  "Big",   "Small", "Bits"};

// Builds one table, Orders, on disk for each test and keeps an open cursor on it. Import writes a
// text to in.txt and feeds it to the cursor, Export writes out.txt and returns its bytes, and Rows
// reads the table back as text, so a test can compare whole results. The objects depend on each
// other in a chain of session, database, files, table manager and cursor; SetUp creates them in
// that order and TearDown must undo them in reverse.
class LocalCursorTextTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    session_ = std::make_unique<TStorageTestSession>(*engine_);
    session_->RowLockWait = 5;
    session_->OpenConfiguration(u"P", u"T");
    TZDBConfig& config = session_->GetConfig();
    session_->SetCurrentUser(config.GetSystemUser());
    database_ = std::make_unique<TZDBDatabaseContainer>(&config);
    database_->SetName(u"Sales");
    database_->SetPath(u"Sales");
    auto catalog = std::make_unique<TZDBCatalog>(&config);
    catalog->SetParent(database_.get());
    TZDBCatalog* cat = catalog.get();
    database_->SetCatalog(std::move(catalog));
    TZDBBaseTables& tables = cat->GetDefaultSchema()->GetTables();
    std::unique_ptr<TZDBBaseTable> table(
        static_cast<TZDBBaseTable*>(tables.GetNewObject(config.GetSystemUser()).release()));
    table->SetName(u"Orders");
    table->CreateSystemColumns();
    TZDBColumns& columns = table->GetColumns();
    // ID is the only column that refuses NULL. Tests may therefore leave the others out, and the
    // failed-insert test gets its error by leaving ID empty.
    columns.AddColumn(u"ID", DataTypeInteger)->SetRequired(true);
    columns.AddColumn(u"Flag", DataTypeBoolean);
    columns.AddColumn(u"Amount", DataTypeFloat);
    // With a scale of 2, random prices must be whole hundredths to come back unchanged.
    columns.AddColumn(u"Price", DataTypeDecimal, 0, 12, 2);
    columns.AddColumn(u"Day", DataTypeDate);
    columns.AddColumn(u"Clock", DataTypeTime);
    columns.AddColumn(u"Stamp", DataTypeTimestamp);
    columns.AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 40, 0);
    columns.AddColumn(u"Notes", DataTypeLargeObject, SubTypeClob, 0, 0);
    columns.AddColumn(u"Big", DataTypeBigInt);
    columns.AddColumn(u"Small", DataTypeSmallInt);
    columns.AddColumn(u"Bits", DataTypeByte, SubTypeVarying, 8, 0);
    table->SetLockSlot(1);
    table_ = tables.AddOwned(std::move(table));
    auto index = std::make_unique<TZDBIndex>(table_->GetConfig(), table_->GetCatalog());
    index->SetName(u"ByID");
    // A second row with an ID already present is refused, which is why tests that reuse IDs empty
    // the table between cases.
    index->SetIndexType(itUnique);
    TZDBIndex* added = table_->GetIndexes().AddOwned(std::move(index));
    added->AddColumn(table_->GetColumns().FindColumn(u"ID", true));
    table_->DynamicCreate();
    table_->SetCheckSum();
    db_ = std::make_unique<TTestDatabaseManager>(*session_, *database_, engine_->GetOSFileManager());
    db_->OpenFiles();
    manager_ = std::make_unique<TZDBTableManager>(*db_, *table_);
    // This open belongs to the fixture itself; each cursor takes another one in OpenCursor.
    manager_->Open(false);
    cursor_ = OpenCursor();
  }
  void TearDown() override {
    // The cursor closes its open of the table when it is destroyed, so it has to go while the
    // manager still exists; the manager in turn goes before the files it works on are closed.
    cursor_.reset();
    manager_.reset();
    db_->CloseFiles();
    db_.reset();
    database_.reset();
    session_.reset();
    StorageTest::TearDown();
  }

  // Makes a writable cursor; the read-only test builds its own with the second argument true and
  // must repeat the extra open.
  std::unique_ptr<TZDBLocalCursor> OpenCursor() {
    std::unique_ptr<TZDBCursor> cursor = manager_->CreateCursor(u"C", false, true, false);
    // The cursor holds one open of the table and closes it when it goes.
    manager_->Open(false);
    // The cast is unchecked: it relies on the manager creating a TZDBLocalCursor behind the base
    // pointer. Ownership passes from one unique_ptr to the other through release.
    return std::unique_ptr<TZDBLocalCursor>(static_cast<TZDBLocalCursor*>(cursor.release()));
  }

  std::unique_ptr<TZDBFileStream> OpenFile(const std::string& Name) {
    return engine_->GetOSFileManager().OpenFile(Path(Name), false, true, false);
  }

  // Returns false when the progress handler stopped the import, and lets errors through as
  // exceptions. The name in.txt matters, since the error tests look for it in the message.
  bool Import(const std::string& Contents, const TTextOptions& O = {}) {
    WriteDiskFile("in.txt", Contents);
    std::unique_ptr<TZDBFileStream> file = OpenFile("in.txt");
    return cursor_->ImportFrom(*file, O.Columns, O.Format, O.Encoding, O.Delimiter, O.Quote, O.DateFormat,
                               O.TimeFormat, O.AM, O.PM, O.Decimal, O.True, O.False, O.Headers, O.MaxRows);
  }
  // The file's bytes after the export, or the export's result in Completed.
  std::string Export(const TTextOptions& O = {}, bool* Completed = nullptr) {
    {
      // The inner block destroys the stream before the file is read back, so that the bytes on
      // disk are complete.
      std::unique_ptr<TZDBFileStream> file = engine_->GetOSFileManager().CreateFile(Path("out.txt"), false, false, false);
      const bool done = cursor_->ExportTo(*file, O.Columns, O.Format, O.Encoding, O.Delimiter, O.Quote, O.DateFormat,
                                          O.TimeFormat, O.AM, O.PM, O.Decimal, O.True, O.False, O.Headers, O.MaxRows);
      // Left untouched if ExportTo throws.
      if (Completed != nullptr) *Completed = done;
    }
    return ReadDiskFile("out.txt");
  }

  // Every row as its shown columns' texts joined by "|", ordered by ID.
  std::vector<std::string> Rows(const std::vector<std::string>& Columns = {"ID", "Name"}) {
    // A row's values are indexed by the position of the table column, not by the place in the
    // cursor, so each name is first resolved to its source column's position.
    std::vector<int32_t> positions;
    for (const std::string& name : Columns) {
      positions.push_back(cursor_->GetCursorColumns().FindCursorColumn(FromUtf8(name), true)->GetSourceColumn()->GetPosition());
    }
    std::vector<std::pair<int32_t, std::string>> rows;
    // One row buffer serves the whole scan; its texts are copied out before the next ReadRow
    // overwrites it.
    std::unique_ptr<TZDBCursorRow> row = cursor_->CreateRow(false);
    for (cursor_->First(); !cursor_->GetEoF(); cursor_->Next()) {
      cursor_->ReadRow(*row);
      std::string text;
      for (size_t i = 0; i < positions.size(); ++i) {
        const TZDBValue& value = *row->GetValues().GetItem(positions[i]);
        if (i > 0) text += "|";
        text += value.GetNull() ? std::string(Null) : ToUtf8(value.GetAsString());
      }
      // The first requested column is read as an integer for the sort key, so callers must put ID,
      // or another integer column, first.
      rows.emplace_back(row->GetValues().GetItem(positions[0])->GetAsInteger(), text);
    }
    // Sorting here keeps the expected lists independent of the order in which the cursor visits
    // the rows.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> result;
    for (auto& r : rows) result.push_back(r.second);
    return result;
  }

  // A null Name leaves the column as InitializeRow set it, which the tests then see as NULL. A
  // failing ASSERT_TRUE ends only this helper, not the test that called it.
  void InsertRow(int32_t ID, const char* Name) {
    std::unique_ptr<TZDBCursorRow> row = cursor_->CreateRow(false);
    cursor_->InitializeRow(*row);
    row->GetValues().GetItem(Position("ID"))->SetAsInteger(ID);
    if (Name != nullptr) row->GetValues().GetItem(Position("Name"))->SetAsString(FromUtf8(Name));
    ASSERT_TRUE(cursor_->Insert(*row));
  }
  int32_t Position(const std::string& Name) {
    return cursor_->GetCursorColumns().FindCursorColumn(FromUtf8(Name), true)->GetSourceColumn()->GetPosition();
  }

  // The error an import raises (code 0 when none).
  EZDBException ImportFailure(const std::string& Contents, const TTextOptions& O = {}) {
    // Returns a copy of the exception so that the test can inspect its code, line and column
    // afterwards. Exceptions of other types pass through and fail the test.
    try {
      Import(Contents, O);
    } catch (const EZDBException& e) {
      return e;
    }
    return EZDBException(0, u"");
  }

  // Writes each 16-bit unit low byte first, so U+00E9 becomes E9 00, and puts FF FE in front when
  // Mark is set.
  static std::string Utf16(const std::u16string& Text, bool Mark) {
    std::string bytes = Mark ? std::string("\xFF\xFE") : std::string();
    for (char16_t c : Text) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
  }

  std::unique_ptr<TStorageTestSession> session_;
  std::unique_ptr<TZDBDatabaseContainer> database_;
  // Not owned here: the catalog inside database_ owns the table, so the pointer is no longer valid
  // once database_ is reset.
  TZDBBaseTable* table_ = nullptr;
  std::unique_ptr<TTestDatabaseManager> db_;
  std::unique_ptr<TZDBTableManager> manager_;
  std::unique_ptr<TZDBLocalCursor> cursor_;
};

// ---- delimited input ----

TEST_F(LocalCursorTextTest, DelimitedLinesFillTheirColumnsByFieldPosition) {
  struct TCase {
    const char* Label;
    std::string Contents;
    std::vector<String> Columns;
    bool Headers;
    std::vector<std::string> Expected;  // ID|Price|Name
  };
  // An empty field without quotes writes nothing, but a quoted empty one is a value: "2,,\"\""
  // leaves Price NULL and sets Name to an empty string, hence "2|<null>|".
  const std::vector<TCase> cases = {
      {"two delimiters leave the middle column as initialized", "1,,c\r\n", {u"ID", u"Price", u"Name"}, false,
       {"1|<null>|c"}},
      {"a doubled quote inside a quoted field is one quote; two quotes alone are an empty string",
       "1,2.5,\"x\"\"y\"\r\n2,,\"\"\r\n", {u"ID", u"Price", u"Name"}, false, {"1|2.5|x\"y", "2|<null>|"}},
      {"headers and a last data line without a line end", "\"Name\",\"ID\"\r\nlast,7", {}, true, {"7|<null>|last"}},
      {"CR, LF and CR LF each end one line", "1,,a\r2,,b\n3,,c\r\n", {u"ID", u"Price", u"Name"}, false,
       {"1|<null>|a", "2|<null>|b", "3|<null>|c"}},
      {"a line end inside quotes belongs to the value", "1,,\"two\r\nlines\"\r\n2,,x\r\n", {u"ID", u"Price", u"Name"},
       false, {"1|<null>|two\r\nlines", "2|<null>|x"}},
      {"a header naming no column skips its field", "ID,Nothing,Name\r\n1,zz,n1\r\n", {}, true, {"1|<null>|n1"}},
      {"an empty header field keeps the later ones in step", "ID,,Name\r\n4,skip,n4\r\n", {}, true,
       {"4|<null>|n4"}},
      {"blank lines and lines of blanks insert nothing", "\r\n1,,a\r\n   \r\n\r\n2,,b", {u"ID", u"Price", u"Name"},
       false, {"1|<null>|a", "2|<null>|b"}},
      {"leading blanks are skipped, trailing ones kept", "  5,,  text  \r\n", {u"ID", u"Price", u"Name"}, false,
       {"5|<null>|text  "}},
      {"fields past the column list are dropped", "6,1.25,n,extra,more\r\n", {u"ID", u"Price", u"Name"}, false,
       {"6|1.25|n"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // The cases reuse the same IDs, which the unique index would refuse if the previous rows were
    // still there.
    cursor_->Empty(true);
    TTextOptions o;
    o.Columns = c.Columns;
    o.Headers = c.Headers;
    EXPECT_TRUE(Import(c.Contents, o));
    EXPECT_EQ(Rows({"ID", "Price", "Name"}), c.Expected);
  }
}

// Each format differs from the default, so a value read or written with a built-in format would
// show up as an error or a different text.
TEST_F(LocalCursorTextTest, EveryTypeIsReadAndWrittenWithTheStatementsFormats) {
  TTextOptions o;
  // The decimal character below is a comma, so the fields need another delimiter: "12,34" has to
  // stay one field.
  o.Delimiter = u';';
  o.Quote = u'\'';
  o.DateFormat = u"dd/mm/yyyy";
  o.TimeFormat = u"hh:mm:ss n";
  o.Decimal = u',';
  o.True = u"yes";
  o.False = u"no";
  // One byte per character and no mark let the exported file be compared directly with the
  // literals.
  o.Encoding = 0;
  const std::string line1 =
      "1;yes;-2,5;12,34;05/12/2016;01:02:03 PM;31/01/2000 11:59:58 AM;'it''s';'a;b';-9000000000;-7;0AFF\r\n";
  // Covers the edge values: an infinite float, midnight written as 12:00:00 AM, a NULL Name as an
  // empty field and an empty Notes as two quotes. The last two must stay distinct in the export as
  // well.
  const std::string line2 = "2;no;INF;0;25/12/1999;12:00:00 AM;;;'';;;\r\n";
  // Boolean words in any letter case.
  std::string input = line1 + line2;
  // Only the input is changed; line1 keeps "yes", because the export writes the word as the option
  // spells it, not as the file did.
  input.replace(input.find("yes"), 3, "YeS");
  EXPECT_TRUE(Import(input, o));
  std::unique_ptr<TZDBCursorRow> row = cursor_->CreateRow(false);
  cursor_->First();
  cursor_->ReadRow(*row);
  const TZDBCursorRowValues& v = row->GetValues();
  EXPECT_TRUE(v.GetItem(Position("Flag"))->GetAsBoolean());
  EXPECT_EQ(v.GetItem(Position("Amount"))->GetAsDouble(), -2.5);
  // The raw currency value carries four decimals, so 12.34 is 123400.
  EXPECT_EQ(v.GetItem(Position("Price"))->GetAsCurrency().Raw, 123400);
  // 05/12/2016 is read day first, giving 5 December and not 12 May.
  EXPECT_EQ(ToUtf8(v.GetItem(Position("Day"))->GetAsString()), "2016-12-05");
  // 01:02:03 PM is 13 hours, 2 minutes and 3 seconds, or 46923 seconds, held as 46923000
  // milliseconds.
  EXPECT_EQ(v.GetItem(Position("Clock"))->GetAsTime(), (13 * 3600 + 2 * 60 + 3) * 1000);
  EXPECT_EQ(ToUtf8(v.GetItem(Position("Name"))->GetAsString()), "it's");
  EXPECT_EQ(ToUtf8(v.GetItem(Position("Notes"))->GetAsString()), "a;b");
  EXPECT_EQ(v.GetItem(Position("Big"))->GetAsLargeInt(), -9000000000);
  // Exported with the same formats, the rows give back the text they came from.
  EXPECT_EQ(Export(o), line1 + line2);
}

// ---- encodings ----

TEST_F(LocalCursorTextTest, TheEncodingFollowsTheByteOrderMarkOrAZeroByte) {
  struct TCase {
    const char* Label;
    std::string Contents;
    int32_t Encoding;
  };
  // The session's character set may be ANSI: the characters stay within its code page.
  const std::u16string text = u"1,,caf\u00E9\r\n2,,\u00FC\u00DF\r\n";
  // All four inputs hold the same two rows, so one expected list serves them all; only the mark
  // and the requested encoding vary.
  const std::vector<TCase> cases = {
      {"mark, automatic", Utf16(text, true), -1},
      {"no mark but a zero byte, automatic", Utf16(text, false), -1},
      {"mark, Unicode", Utf16(text, true), 1},
      {"no mark, Unicode", Utf16(text, false), 1},
  };
  TTextOptions o;
  o.Columns = {u"ID", u"Price", u"Name"};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    cursor_->Empty(true);
    o.Encoding = c.Encoding;
    EXPECT_TRUE(Import(c.Contents, o));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|caf\u00E9", "2|\u00FC\u00DF"}));
  }
  // FF FE is read as Unicode whatever follows: the pairs of bytes after it are characters.
  cursor_->Empty(true);
  o.Encoding = -1;
  // The literal is split after \xFE because a hex escape would otherwise swallow the following 1,
  // and the length of 10 is given because the zero bytes would end a plain C string. After the
  // mark come four characters: 1, two commas and U+00E9, with no line end.
  EXPECT_TRUE(Import(std::string("\xFF\xFE" "1\0,\0,\0\xE9\0", 10), o));
  EXPECT_EQ(Rows(), std::vector<std::string>{"1|\u00E9"});
  // ANSI: one byte per character of the system code page.
  cursor_->Empty(true);
  o.Columns = {u"ID", u"Price", u"Name"};
  o.Encoding = 0;
  EXPECT_TRUE(Import("1,,caf\xE9\r\n", o));
  EXPECT_EQ(Rows(), std::vector<std::string>{"1|caf\u00E9"});
  cursor_->Empty(true);
  // With neither a mark nor a zero byte, the automatic choice falls to ANSI, so the result equals
  // that of the explicit setting above.
  o.Encoding = -1;
  EXPECT_TRUE(Import("1,,caf\xE9\r\n", o));
  EXPECT_EQ(Rows(), std::vector<std::string>{"1|caf\u00E9"});
}

TEST_F(LocalCursorTextTest, ExportWritesTheMarkAndCRLFInUnicodeAndANSI) {
  InsertRow(1, "caf\u00E9");
  // The NULL name must come out as nothing after the comma, without quotes, since quotes would
  // turn it into an empty string on import.
  InsertRow(2, nullptr);
  TTextOptions o;
  o.Columns = {u"ID", u"Name"};
  o.Headers = true;
  o.Encoding = 1;
  // Strings and header names are quoted, numbers are not, and the mark appears once at the start
  // of the file.
  EXPECT_EQ(Export(o), Utf16(u"\"ID\",\"Name\"\r\n1,\"caf\u00E9\"\r\n2,\r\n", true));
  o.Encoding = 0;
  EXPECT_EQ(Export(o), "\"ID\",\"Name\"\r\n1,\"caf\xE9\"\r\n2,\r\n");
  // Automatic: the session's character set.
  o.Encoding = -1;
  const bool unicode = session_->GetSettings().GetCharacterSet() == CharacterSetUnicode;
  // Checks only the first two bytes, so the test holds whichever character set the session runs
  // with.
  EXPECT_EQ(Export(o).substr(0, 2) == "\xFF\xFE", unicode);
}

// ---- tagged input and output ----

TEST_F(LocalCursorTextTest, TaggedExportWritesOneElementPerLineWithEscapes) {
  // Holds each of the five characters that are written as entities, plus a slash, which goes out
  // as it is.
  InsertRow(1, "a<b>&\"c'/d");
  TTextOptions o;
  o.Format = 1;
  o.Encoding = 0;
  o.Columns = {u"ID", u"Name", u"Day"};
  o.Headers = true;
  // The NULL Day still gets an element, but an empty one, which an import leaves as initialized.
  // The quotes around Name are literal, while the quote inside the value becomes &quot;.
  EXPECT_EQ(Export(o),
            "<columns>\r\n<column>\"ID\"</column>\r\n<column>\"Name\"</column>\r\n<column>\"Day\"</column>\r\n"
            "</columns>\r\n<row>\r\n<ID>1</ID>\r\n<Name>\"a&lt;b&gt;&amp;&quot;c&apos;/d\"</Name>\r\n<Day></Day>\r\n"
            "</row>\r\n");
}

TEST_F(LocalCursorTextTest, TaggedElementTextEndsOnlyAtALessThanSign) {
  // Dates and paths holding "/" are read whole, quoted or not.
  TTextOptions o;
  o.Format = 1;
  o.Quote = 0;
  o.DateFormat = u"mm/dd/yyyy";
  o.Columns = {u"ID", u"Name", u"Day"};
  // The second row has lower-case tags, no line ends and no Day: names match in any letter case,
  // line ends between elements are optional, and the absent column stays NULL.
  EXPECT_TRUE(Import("<row>\r\n<ID>1</ID>\r\n<Name>/usr/share/a>b</Name>\r\n<Day>12/31/1999</Day>\r\n</row>\r\n"
                     "<row><id>2</id><name>x &amp; y &lt;z&gt;</name></row>",
                     o));
  EXPECT_EQ(Rows({"ID", "Name", "Day"}),
            (std::vector<std::string>{"1|/usr/share/a>b|1999-12-31", "2|x & y <z>|<null>"}));
}

TEST_F(LocalCursorTextTest, TaggedHeadersRootElementsAndEmptyElements) {
  TTextOptions o;
  o.Format = 1;
  o.Headers = true;
  // The root element and the xml line are passed over. The header names may be quoted or bare, and
  // their order is that of the file, not of the table.
  EXPECT_TRUE(Import("<?xml?>\r\n<table>\r\n<columns><column>\"Name\"</column><column>ID</column>"
                     "<column>Missing</column></columns>\r\n"
                     "<row><ID>3</ID><Name>\"n3\"</Name><Missing>zz</Missing><Price>9</Price></row>\r\n"
                     "<row><ID>4</ID><Name/></row>\r\n</table>\r\n",
                     o));
  // Price is not among the header's columns; an empty element leaves its column as initialized.
  EXPECT_EQ(Rows({"ID", "Price", "Name"}), (std::vector<std::string>{"3|<null>|n3", "4|<null>|<null>"}));
  // Three names were given but Missing matches no column, so two remain. The assertion stops the
  // test before the list is indexed if it is shorter.
  ASSERT_EQ(cursor_->GetImportColumns().size(), 2u);
  EXPECT_EQ(cursor_->GetImportColumns()[0]->GetName(), u"Name");
}

TEST_F(LocalCursorTextTest, LinesAndQuotedValuesRunAcrossTheInputBlocks) {
  // Filler rows up to just before the 64 KB block end, then a row whose CR LF, and one whose quoted
  // value, straddle it; the last line is bad, so the error shows that the lines were counted right.
  TTextOptions o;
  o.Columns = {u"ID", u"Name"};
  for (const bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "Unicode" : "ANSI");
    cursor_->Empty(true);
    // Block ends are counted in bytes but the text is built in 16-bit units, so every size is
    // scaled by the bytes one character takes in the file.
    const size_t unit = unicode ? 2 : 1;
    const size_t start = 0;  // blocks count from after the mark
    std::u16string text;
    int32_t id = 0;
    auto bytes = [&] { return start + text.size() * unit; };
    while (bytes() + 40 * unit < 65536) text += FromUtf8(std::to_string(++id) + ",filler\r\n");
    // Pad so that the CR of the next line is the block's last character.
    const std::u16string head = FromUtf8(std::to_string(++id) + ",");
    // The characters left in the block must equal the head, the padding and the CR. In the ANSI
    // run 5124 filler rows leave 31: five for "5125,", one for the CR and so 25 of padding. The
    // loop stops with 40 or fewer characters left, which also keeps the padding within the 40
    // characters of Name.
    const size_t pad = (65536 - bytes()) / unit - head.size() - 1;
    text += head + std::u16string(pad, u'p') + u"\r\n";
    text += FromUtf8(std::to_string(++id) + ",\"quoted\r\nacross\"\r\n");
    // ID is an integer column, so "x" fails at the first character of its line.
    text += u"x\r\n";
    const int32_t badLine = id + 1 + 1;  // every row one line, the quoted one two
    const std::string file = unicode ? Utf16(text, true) : ToUtf8(text);
    const EZDBException e = ImportFailure(file, o);
    ASSERT_EQ(e.GetErrorCode(), ZDB_ERROR_IMPORT) << ToUtf8(e.GetErrorMsg());
    EXPECT_EQ(e.GetErrorLine(), badLine);
    EXPECT_EQ(e.GetErrorColumn(), 1);
    // Rows flushed before the error stay (a batch is written every so many rows); without the bad
    // line every row is there, whole.
    cursor_->Empty(true);
    // Cuts off the bad line, which is three characters: 6 bytes in Unicode and 3 in ANSI.
    const std::string good = unicode ? file.substr(0, file.size() - 6) : file.substr(0, file.size() - 3);
    EXPECT_TRUE(Import(good, o));
    const std::vector<std::string> rows = Rows();
    ASSERT_EQ(rows.size(), static_cast<size_t>(id));
    // Rows are sorted by ID starting from 1, so index id - 2 holds the padded row, the last but
    // one.
    EXPECT_EQ(rows[static_cast<size_t>(id) - 2], std::to_string(id - 1) + "|" + std::string(pad, 'p'));
    EXPECT_EQ(rows.back(), std::to_string(id) + "|quoted\r\nacross");
  }
}

// ---- errors ----

TEST_F(LocalCursorTextTest, ImportErrorsNameTheFileTheTableTheLineAndTheColumn) {
  struct TCase {
    const char* Label;
    std::string Contents;
    int32_t Format;
    // Empty when only the position is checked and not the wording of the reason.
    std::string Message;
    int32_t Line;
    int32_t Column;
  };
  // Columns count from 1. A bad value is reported at its first character after skipped blanks, so
  // in "1,,,  abc" it is 7, and an unclosed quote at the quote that opens it. A wrong tag is
  // reported at its "<", but a bad character inside a tag at that character: the x of "<row/x>" is
  // 6.
  const std::vector<TCase> cases = {
      {"boolean", "1,,,,,,,\r\n2,maybe", 0, "Improperly-formatted boolean value", 2, 3},
      {"float", "1,,1.5.5", 0, "Improperly-formatted float value", 1, 4},
      {"decimal", "1,,,  abc", 0, "Improperly-formatted decimal value", 1, 7},
      {"date", "1,,,,2016-13-45", 0, "Improperly-formatted date value", 1, 6},
      {"time", "1,,,,,25:99:00.000", 0, "Improperly-formatted time value", 1, 7},
      {"timestamp", "1,,,,,,nonsense", 0, "Improperly-formatted date/time value", 1, 8},
      {"integer through its text form", "x1", 0, "", 1, 1},
      {"an unclosed quote", "1,,,,,,,\"open\r\n", 0, "The quoted value is not closed", 1, 9},
      {"ending column tag", "<row><ID>1</Name></row>", 1, "Invalid ending column tag", 1, 11},
      {"ending row tag", "<row><ID>1</ID></rows>", 1, "Invalid ending row tag", 1, 16},
      {"ending tag outside a row", "</row>", 1, "Invalid ending row tag", 1, 1},
      {"starting column tag", "<row><ID><Name>", 1, "Invalid starting column tag", 1, 10},
      {"tag character", "<row/x>", 1, "Invalid tag character", 1, 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    cursor_->Empty(true);
    TTextOptions o;
    o.Format = c.Format;
    const EZDBException e = ImportFailure(c.Contents, o);
    ASSERT_EQ(e.GetErrorCode(), ZDB_ERROR_IMPORT);
    EXPECT_EQ(e.GetErrorLine(), c.Line);
    if (c.Column != 0) {
      EXPECT_EQ(e.GetErrorColumn(), c.Column);
    }
    const std::string message = ToUtf8(e.GetErrorMsg());
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // column number is left out of it because it is compared separately above.
    EXPECT_EQ(message.rfind("Error importing the file " + PathUtf8("in.txt") + " into the table Orders at line " +
                                std::to_string(c.Line) + " and column ",
                            0),
              0u)
        << message;
    if (!c.Message.empty()) {
      EXPECT_NE(message.find("(" + c.Message + ")"), std::string::npos) << message;
    }
    // The failed import ended its batch and released its locks: the next one runs.
    TTextOptions next;
    // ID 100 is higher than any ID in the cases, so it sorts last and cannot collide with a row
    // that the failed import may have left behind.
    next.Columns = {u"ID"};
    EXPECT_TRUE(Import("100\r\n", next));
    EXPECT_EQ(Rows().back(), "100|<null>");
  }
  // The whole message, once.
  const EZDBException e = ImportFailure("1,yes\r\n");
  EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "Error importing the file " + PathUtf8("in.txt") +
                                         " into the table Orders at line 1 and column 3 (Improperly-formatted "
                                         "boolean value)");
}

TEST_F(LocalCursorTextTest, AFailedInsertReportsColumnZeroAndTheLineOfItsRow) {
  // ID is required: the second row has none.
  TTextOptions o;
  o.Columns = {u"ID", u"Name"};
  // The missing ID comes to light when the row is inserted, not when a field is read, so there is
  // no column to name and 0 is reported. The line must be that of the failing row, 2, even though
  // a third line follows.
  const EZDBException e = ImportFailure("1,a\r\n,b\r\n3,c\r\n", o);
  ASSERT_EQ(e.GetErrorCode(), ZDB_ERROR_IMPORT);
  EXPECT_EQ(e.GetErrorLine(), 2);
  EXPECT_EQ(e.GetErrorColumn(), 0);
}

TEST_F(LocalCursorTextTest, AUnicodeFileOfAnOddByteCountIsTruncated) {
  TTextOptions o;
  o.Encoding = 1;
  // The mark and four characters make 10 bytes; the added "x" is the eleventh, half a character
  // that cannot be completed.
  const EZDBException e = ImportFailure(Utf16(u"1,\r\n", true) + "x", o);
  ASSERT_EQ(e.GetErrorCode(), ZDB_ERROR_IMPORT);
  EXPECT_NE(ToUtf8(e.GetErrorMsg()).find("(The import file is truncated or incomplete)"), std::string::npos);
}

TEST_F(LocalCursorTextTest, UnknownColumnNamesAndBadFormatsAreRefusedBeforeAnyRow) {
  TTextOptions o;
  o.Columns = {u"ID", u"Nope"};
  EXPECT_THROW(Import("1,2\r\n", o), EZDBException);
  EXPECT_THROW(Export(o), EZDBException);
  // With the unknown name gone, only the three-letter year below can cause the next refusal.
  o.Columns = {};
  o.DateFormat = u"yyy-mm-dd";
  EXPECT_THROW(Import("1\r\n", o), EZDBException);
  EXPECT_EQ(Rows().size(), 0u);
}

TEST_F(LocalCursorTextTest, AReadOnlyCursorExportsButRefusesToImport) {
  InsertRow(1, "a");
  std::unique_ptr<TZDBCursor> plain = manager_->CreateCursor(u"R", true, true, false);
  manager_->Open(false);
  // Replaces the fixture's writable cursor, so Export, Import and Rows all work through the
  // read-only one from here on.
  cursor_.reset(static_cast<TZDBLocalCursor*>(plain.release()));
  TTextOptions o;
  o.Columns = {u"ID", u"Name"};
  o.Encoding = 0;
  EXPECT_EQ(Export(o), "1,\"a\"\r\n");
  try {
    Import("2,b\r\n", o);
    ADD_FAILURE() << "imported";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_CURSOR);
  }
  // Reads the table again to show that the refused import added nothing.
  EXPECT_EQ(Rows(), std::vector<std::string>{"1|a"});
}

TEST_F(LocalCursorTextTest, FileNamesMustBePlainNamesInsideTheirStore) {
  struct TCase {
    const char16_t* Name;
    bool Plain;
  };
  // Two dots inside a longer name are accepted; only a name that is exactly "." or ".." is
  // refused. Both kinds of slash are refused on every platform, and so is the empty name.
  const std::vector<TCase> cases = {{u"orders.csv", true},    {u"a..b.txt", true},  {u"../orders.csv", false},
                                    {u"..", false},           {u".", false},        {u"sub/orders.csv", false},
                                    {u"sub\\orders.csv", false}, {u"/etc/passwd", false}, {u"", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Name));
    for (bool importing : {true, false}) {
      if (c.Plain) {
        EXPECT_NO_THROW(cursor_->CheckTextFileName(c.Name, importing));
        continue;
      }
      try {
        cursor_->CheckTextFileName(c.Name, importing);
        ADD_FAILURE() << "accepted";
      } catch (const EZDBException& e) {
        // The same check serves both directions, and the flag decides which error code the caller
        // sees.
        EXPECT_EQ(e.GetErrorCode(), importing ? ZDB_ERROR_IMPORT : ZDB_ERROR_EXPORT);
      }
    }
  }
}

// ---- row limit and progress ----

TEST_F(LocalCursorTextTest, MaxRowsLimitsBothWaysAndZeroMovesNoRow) {
  const std::string input = "1,a\r\n2,b\r\n3,c\r\n";
  TTextOptions o;
  o.Columns = {u"ID", u"Name"};
  struct TCase {
    int32_t MaxRows;
    size_t Rows;
  };
  // A limit above the number of rows, 5 here, gives all 3 just as -1 does.
  for (const TCase& c : std::vector<TCase>{{0, 0}, {1, 1}, {2, 2}, {-1, 3}, {5, 3}}) {
    SCOPED_TRACE(c.MaxRows);
    cursor_->Empty(true);
    o.MaxRows = c.MaxRows;
    EXPECT_TRUE(Import(input, o));
    EXPECT_EQ(Rows().size(), c.Rows);
  }
  cursor_->Empty(true);
  o.MaxRows = -1;
  // The last case above has limited the table's contents by its own setting, so it is filled
  // afresh with all three rows before the export half.
  Import(input, o);
  o.Encoding = 0;
  o.Headers = true;
  for (const TCase& c : std::vector<TCase>{{0, 0}, {1, 1}, {2, 2}, {-1, 3}, {5, 3}}) {
    SCOPED_TRACE(c.MaxRows);
    o.MaxRows = c.MaxRows;
    const std::string text = Export(o);
    // No value holds a line end, so each LF closes one line; the extra one is the header, which is
    // written even when MaxRows is 0.
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), c.Rows + 1) << text;
  }
}

TEST_F(LocalCursorTextTest, TheProgressHandlerStopsImportAndExport) {
  // An interval of 0 lets reports come often enough that even twenty short rows reach the third
  // one.
  session_->SetProgressInterval(0);
  int32_t reports = 0;
  int32_t lastPercent = -1;
  session_->OnProgress = [&](int32_t Percent, bool& Continue) {
    ++reports;
    lastPercent = Percent;
    // The third report asks for a stop, so the import ends partway.
    Continue = reports < 3;
  };
  std::string input;
  for (int32_t i = 1; i <= 20; ++i) input += std::to_string(i) + ",n\r\n";
  TTextOptions o;
  o.Columns = {u"ID", u"Name"};
  EXPECT_FALSE(Import(input, o));
  // The rows read before the stop stay in the table. The exact number depends on when reports
  // come, so only the bounds are checked.
  const size_t imported = Rows().size();
  EXPECT_GT(imported, 0u);
  EXPECT_LT(imported, 20u);
  EXPECT_GE(lastPercent, 0);
  EXPECT_LE(lastPercent, 100);

  // The handler has to go before the refill: reports is already at its limit and would stop the
  // new import at once.
  session_->OnProgress = nullptr;
  cursor_->Empty(true);
  EXPECT_TRUE(Import(input, o));
  reports = 0;
  session_->OnProgress = [&](int32_t, bool& Continue) { Continue = ++reports < 5; };
  // Starts as true so that the check below passes only if the export really reported false.
  bool completed = true;
  o.Encoding = 0;
  const std::string text = Export(o, &completed);
  EXPECT_FALSE(completed);
  const auto lines = std::count(text.begin(), text.end(), '\n');
  EXPECT_GT(lines, 0);
  EXPECT_LT(lines, 20);
  // The read lock of the export is released however it ends.
  session_->OnProgress = nullptr;
  EXPECT_TRUE(Import("99,last\r\n", o));
}

// ---- export then import ----

TEST_F(LocalCursorTextTest, RandomRowsOfEveryTypeSurviveExportAndImport) {
  // The fixed seed gives the same rows in each run, so a failure can be repeated.
  std::mt19937 random(149);
  // Holds the characters that have a meaning in either form, such as the delimiter, quotes, tag
  // signs and line ends, along with two accented letters that fit in one byte for the ANSI cases.
  const std::u16string alphabet = u"ab Z09,;\"'<>&/\\\r\n\t\u00E9\u00FC";
  auto text = [&](size_t MaxLength) {
    std::u16string s;
    // The length may be 0, so empty strings occur beside NULLs and the round trip has to keep them
    // apart.
    const size_t length = random() % (MaxLength + 1);
    for (size_t i = 0; i < length; ++i) s.push_back(alphabet[random() % alphabet.size()]);
    return s;
  };
  for (int32_t id = 1; id <= 60; ++id) {
    std::unique_ptr<TZDBCursorRow> row = cursor_->CreateRow(false);
    cursor_->InitializeRow(*row);
    TZDBCursorRowValues& v = row->GetValues();
    v.GetItem(Position("ID"))->SetAsInteger(id);
    auto some = [&] { return random() % 5 != 0; };  // one in five NULL
    if (some()) v.GetItem(Position("Flag"))->SetAsBoolean(random() % 2 == 0);
    // Dividing by 64 is exact in binary and needs at most six decimals, as in 1/64 = 0.015625.
    // With up to eight digits before the point, the text can hold the value without rounding.
    if (some()) v.GetItem(Position("Amount"))->SetAsDouble(static_cast<double>(static_cast<int32_t>(random())) / 64.0);
    // Multiples of 100 in raw units are whole hundredths, matching the column's scale of 2. The
    // range runs from -10000.00 to 9999.99.
    if (some()) v.GetItem(Position("Price"))->SetAsCurrency(Currency::FromRaw(static_cast<int64_t>(random() % 2000000) * 100 - 100000000));
    const int32_t day = 693596 + static_cast<int32_t>(random() % 73000);
    const int32_t ms = static_cast<int32_t>(random() % 86400000);
    if (some()) v.GetItem(Position("Day"))->SetAsDate(day);
    if (some()) v.GetItem(Position("Clock"))->SetAsTime(ms);
    // The product passes the 32-bit range, so the day is widened before it is multiplied.
    if (some()) v.GetItem(Position("Stamp"))->SetAsTimeStamp(int64_t{day} * 86400000 + ms);
    if (some()) v.GetItem(Position("Name"))->SetAsString(text(40));
    if (some()) v.GetItem(Position("Notes"))->SetAsString(text(300));
    // A 32-bit random number shifted by 31 stays below 2^63, and subtracting 2^62 centres it
    // around zero, so both signs occur without overflow.
    if (some()) v.GetItem(Position("Big"))->SetAsLargeInt((static_cast<int64_t>(random()) << 31) - (int64_t{1} << 62));
    if (some()) v.GetItem(Position("Small"))->SetAsSmallInt(static_cast<int16_t>(random()));
    if (some()) {
      // The zero in the middle shows that a byte value is not cut off at a zero byte.
      const uint8_t bytes[3] = {static_cast<uint8_t>(random()), 0, static_cast<uint8_t>(random())};
      v.GetItem(Position("Bits"))->SetAsBytes(bytes);
    }
    ASSERT_TRUE(cursor_->Insert(*row));
  }
  // Taken before the first export; each case must bring back exactly these texts, NULLs included.
  const std::vector<std::string> before = Rows(AllColumns);
  ASSERT_EQ(before.size(), 60u);
  struct TCase {
    int32_t Format;
    int32_t Encoding;
    bool Headers;
  };
  // Each case exports what the previous one imported, so a loss in one would also show in those
  // after it.
  for (const TCase& c : std::vector<TCase>{{0, 0, true}, {0, 1, false}, {1, 0, false}, {1, 1, true}, {0, -1, true}}) {
    SCOPED_TRACE("format " + std::to_string(c.Format) + " encoding " + std::to_string(c.Encoding));
    TTextOptions o;
    o.Format = c.Format;
    o.Encoding = c.Encoding;
    o.Headers = c.Headers;
    const std::string file = Export(o);
    cursor_->Empty(true);
    // Makes sure that the rows compared below can only have come from the file.
    ASSERT_EQ(Rows().size(), 0u);
    // The import is not told the encoding: it must find it from the file. Headers keeps its value,
    // because a header line read as data would fail.
    o.Encoding = -1;
    EXPECT_TRUE(Import(file, o));
    EXPECT_EQ(Rows(AllColumns), before);
  }
}

}  // namespace
}  // namespace zdb::storagetest
