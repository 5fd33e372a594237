// The dataset over an engine cursor, on a local and a remote session: opening and walking, field
// definitions, field data, editing, new records, bookmarks, BLOB streams, record numbers and the
// settings that reach the cursor.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dataset_test_util.h"
#include "engine/client/zdbcursor.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/components/zdbcomponent_errors.h"
#include "engine/foundation/zdbvalue_contained.h"

namespace zdb::componenttest {
namespace {

// Exposes the record protocol to the tests that drive it directly.
class ProbeDataSet : public TableDataSet {
 public:
  using TableDataSet::TableDataSet;
  using TZDBDataSet::GetRecord;
  using TZDBDataSet::GetTempBuffer;
};

// Fixture whose cases first create a session with its tables and only then make datasets through
// Table or Select, since the datasets find their data by session and database name.
class EngineDataSet : public DataSetTest {
 protected:
  // Many expectations rest on these rows. In key order they are Apple, Pear, Plum, and their
  // prices read as raw currency 12500, 25000 and 7500, because Currency keeps four decimal places
  // in an integer.
  TZDBSession& ItemsSession() {
    return ShopSession({u"CREATE TABLE Items (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Price DECIMAL(10,2))",
                        u"INSERT INTO Items VALUES (1, 'Apple', 1.25)",
                        u"INSERT INTO Items VALUES (2, 'Pear', 2.50)",
                        u"INSERT INTO Items VALUES (3, 'Plum', 0.75)"});
  }
};

TEST_P(EngineDataSet, OpensWalksAndClosesATable) {
  ItemsSession();
  auto items = Table(u"Items");
  items->Open();
  ASSERT_TRUE(items->GetActive());
  EXPECT_EQ(items->GetFieldCount(), 3);
  EXPECT_EQ(items->afterOpenCalls, 1);
  EXPECT_EQ(Names(*items), "Apple,Pear,Plum");
  // Names has walked the whole dataset and leaves it at the end.
  EXPECT_TRUE(items->GetEof());
  EXPECT_EQ(items->GetRecordCount(), 3);
  items->Last();
  EXPECT_EQ(Utf8(items->FieldByName(u"Name").GetAsString()), "Plum");
  items->Prior();
  EXPECT_EQ(items->FieldByName(u"ID").GetAsInteger(), 2);
  // Prior from Plum leads to Pear, whose price 2.50 is 2.50 * 10000 = 25000 in raw form.
  EXPECT_EQ(items->FieldByName(u"Price").GetAsCurrency().Raw, 25000);
  // Record numbers are not kept: every record says 0, and moving to 0 does nothing.
  EXPECT_EQ(items->GetRecNo(), 0);
  EXPECT_FALSE(items->IsSequenced());
  items->SetRecNo(0);
  EXPECT_EQ(items->FieldByName(u"ID").GetAsInteger(), 2);
  items->Close();
  EXPECT_EQ(items->beforeCloseCalls, 1);
  EXPECT_EQ(items->GetHandle(), nullptr);
  // The same object opens again.
  items->Open();
  EXPECT_EQ(Names(*items), "Apple,Pear,Plum");
  // Each open asks for a new cursor. The first one is gone after Close, as the null handle above
  // shows.
  EXPECT_EQ(items->handlesCreated, 2);
}

TEST_P(EngineDataSet, AnEmptyResultOpensEmptyAndHasNoCurrentRecord) {
  ShopSession({u"CREATE TABLE Items (ID INTEGER PRIMARY KEY, Name VARCHAR(20))"});
  // Built directly rather than through Table, because the case calls GetRecord and GetTempBuffer,
  // which ProbeDataSet makes public. The session, database and table names must therefore be set
  // by hand before Open.
  ProbeDataSet items(nullptr);
  items.SetSessionName(u"Work");
  items.SetDatabaseName(u"Shop");
  items.TableName = u"Items";
  items.Open();
  EXPECT_TRUE(items.IsEmpty());
  EXPECT_TRUE(items.GetEof());
  EXPECT_TRUE(items.GetBof());
  TRecordBuffer spare = items.GetTempBuffer();
  items.First();
  // The two modes fail differently on an empty result: moving on reports the end, while reading
  // the current record is an error because the cursor stands on no row.
  EXPECT_EQ(items.GetRecord(spare, gmNext, true), grEOF);
  EXPECT_EQ(items.GetRecord(spare, gmCurrent, true), grError);
  EXPECT_FALSE(items.GetCurrentRecord(spare));
  // Reading a field without a current record gives NULL and does not raise.
  EXPECT_TRUE(items.FieldByName(u"Name").GetIsNull());
  items.Next();
  EXPECT_TRUE(items.GetEof());
}

TEST_P(EngineDataSet, AOneRowCursorIsPutBackOnItsRowAfterTheProbe) {
  ShopSession({u"CREATE TABLE Items (ID INTEGER PRIMARY KEY, Name VARCHAR(20))",
               u"INSERT INTO Items VALUES (7, 'Only')"});
  ProbeDataSet items(nullptr);
  items.SetSessionName(u"Work");
  items.SetDatabaseName(u"Shop");
  items.TableName = u"Items";
  items.Open();
  ASSERT_FALSE(items.IsEmpty());
  EXPECT_EQ(Utf8(items.FieldByName(u"Name").GetAsString()), "Only");
  // The cursor stands on the row again, so a current-mode fetch still reads it.
  TRecordBuffer spare = items.GetTempBuffer();
  EXPECT_EQ(items.GetRecord(spare, gmCurrent, true), grOK);
  // Item 1 of the row's values is the ID column, so 7 is the stored key. This reads the cursor's
  // row in the spare buffer, not the dataset's current record.
  EXPECT_EQ(items.RowOf(spare).GetValues().GetItem(1)->GetAsInteger(), 7);
  items.Next();
  // Moving past the only record sets Eof, but the dataset goes on showing that record.
  EXPECT_TRUE(items.GetEof());
  EXPECT_EQ(Utf8(items.FieldByName(u"Name").GetAsString()), "Only");
}

TEST_P(EngineDataSet, FieldDefinitionsFollowTheColumnTypes) {
  ShopSession({u"CREATE TABLE Kinds (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1), "
               u"VC VARCHAR(12), C CHAR(4), G GUID, VB VARBYTE(8), B BYTE(3), BL BLOB, CL CLOB, BO BOOLEAN, "
               u"SI SMALLINT, BI BIGINT, F FLOAT, D DECIMAL(12,3), DA DATE, TI TIME, TS TIMESTAMP, "
               u"YM INTERVAL YEAR TO MONTH, DS INTERVAL DAY TO SECOND, PRIMARY KEY (ID))"});
  auto kinds = Table(u"Kinds");
  kinds->Open();
  // Size depends on the type: characters for text, bytes for the byte types, and the scale for
  // decimals, so DECIMAL(12,3) gives 3. A GUID gives 38, for 32 hexadecimal digits, 4 hyphens and
  // 2 braces. The table must list the columns in the order of the CREATE TABLE, since the loop
  // compares by position.
  struct Expect {
    const char16_t* Name;
    TFieldType Type;
    int32_t Size;
  };
  // The session's character set is Unicode: the wide text types, and a GUID text is a wide string.
  const Expect expected[] = {
      {u"ID", ftAutoInc, 0},  {u"VC", ftWideString, 12}, {u"C", ftFixedWideChar, 4}, {u"G", ftWideString, 38},
      {u"VB", ftVarBytes, 8}, {u"B", ftBytes, 3},        {u"BL", ftBlob, 0},          {u"CL", ftWideMemo, 0},
      {u"BO", ftBoolean, 0},  {u"SI", ftSmallint, 0},    {u"BI", ftLargeint, 0},      {u"F", ftFloat, 0},
      {u"D", ftBCD, 3},       {u"DA", ftDate, 0},        {u"TI", ftTime, 0},          {u"TS", ftDateTime, 0},
      {u"YM", ftInteger, 0},  {u"DS", ftLargeint, 0},
  };
  const TFieldDefs& defs = kinds->GetFieldDefs();
  // Has to stop the case on a mismatch, because the loop below indexes expected with the count of
  // the definitions.
  ASSERT_EQ(defs.GetCount(), static_cast<int32_t>(std::size(expected)));
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    SCOPED_TRACE(Utf8(expected[i].Name));
    EXPECT_EQ(Utf8(defs[i].Name), Utf8(expected[i].Name));
    EXPECT_EQ(defs[i].DataType, expected[i].Type);
    EXPECT_EQ(defs[i].Size, expected[i].Size);
    // Field numbers count from 1, the definitions' index from 0.
    EXPECT_EQ(defs[i].FieldNo, i + 1);
    // Holds for ID too, although it is the primary key.
    EXPECT_FALSE(defs[i].Required);
  }
  // The interval and collation look-ups go by column name, ignoring case.
  EXPECT_EQ(kinds->GetYearMonthIntervalTypeForField(u"ym"), ymYearMonth);
  EXPECT_EQ(kinds->GetDayTimeIntervalTypeForField(u"DS"), dtDaySecond);
  // Asking for the wrong kind of interval, or for a column that does not exist, gives the unknown
  // value and raises nothing.
  EXPECT_EQ(kinds->GetYearMonthIntervalTypeForField(u"DS"), ymUnknown);
  EXPECT_EQ(kinds->GetDayTimeIntervalTypeForField(u"Nothing"), dtUnknown);
  EXPECT_FALSE(kinds->GetCollationForField(u"vc").empty());
  EXPECT_TRUE(kinds->GetCollationForField(u"SI").empty());
}

// Every getter's outcome as text: the value, or "raises" for a getter that refuses the conversion.
template <class F>
std::string Outcome(F&& Get) {
  // The exception's text is dropped on purpose of comparison: two reads that both refuse a
  // conversion count as equal even if their messages differ. Something thrown that is not a
  // std::exception passes through and fails the test.
  try {
    return Get();
  } catch (const std::exception&) {
    return "raises";
  }
}

std::string VariantText(const TZDBVariant& Value) {
  // Joins the type with every form of the content, so an integer 42 and a text 42 do not compare
  // equal. Bytes enter only by their count; their contents are compared through GetAsBytes in
  // Getters.
  return std::to_string(static_cast<int32_t>(Value.GetType())) + ":" + std::to_string(Value.GetWhole()) + ":" +
         std::to_string(Value.GetReal()) + ":" + Utf8(Value.GetText()) + ":" + Value.GetAnsiText() + ":" +
         std::to_string(Value.GetBytes().size());
}

// What each getter of Field gives, through Read for the value.
template <class Read>
std::vector<std::string> Getters(Read&& Value) {
  // Value is called again for each getter, and a getter that raises spoils only its own entry.
  // Entries are compared by position, so field and reference must go through this one list.
  return {
      Outcome([&] { return Utf8(Value().GetAsString()); }),
      Outcome([&] { return VariantText(Value().GetAsVariant()); }),
      Outcome([&] { return std::to_string(Value().GetAsInteger()); }),
      Outcome([&] { return std::to_string(Value().GetAsLargeInt()); }),
      Outcome([&] { return std::to_string(Value().GetAsFloat()); }),
      Outcome([&] { return std::to_string(Value().GetAsBoolean()); }),
      Outcome([&] { return std::to_string(Value().GetAsCurrency().Raw); }),
      Outcome([&] { return std::to_string(Value().GetAsDateTime()); }),
      Outcome([&] {
        // Kept in a local because begin and end must come from the same container. Two calls to
        // GetAsBytes would give iterators of two different ones.
        TZDBBytes bytes = Value().GetAsBytes();
        return std::string(bytes.begin(), bytes.end());
      }),
  };
}

// The reference a field's reads must match: its value taken through the native form the dataset
// copies out (GetFieldData) into a value of the field's own engine type.
class NativeFormValue {
 public:
  // Builds a value of the field's engine type first and loads the raw bytes last, because
  // character set, type, length and scale must be settled before the bytes can be interpreted.
  NativeFormValue(TDataSet& DataSet, TField& Field) {
    const TFieldType type = Field.GetDataType();
    const bool wide = type == ftWideString || type == ftFixedWideChar || type == ftWideMemo;
    value_ = std::make_unique<TZDBContainedValue>(wide ? csUnicode : csAnsi);
    int32_t dataType = 0;
    int32_t subType = 0;
    FieldTypeToEngineType(type, dataType, subType);
    value_->SetDataType(dataType);
    value_->SetSubType(subType);
    // The field's Size has two meanings: a length for character and byte types, a scale for
    // decimals. For DECIMAL(12,3) it is 3 and must go to SetScale.
    if (dataType == DataTypeCharacter || dataType == DataTypeByte) value_->SetLength(Field.GetSize());
    if (dataType == DataTypeDecimal) value_->SetScale(Field.GetSize());
    std::vector<uint8_t> raw(static_cast<size_t>(Field.GetDataSize()) + 2, 0);
    // False from GetFieldData means the field is NULL. The buffer says nothing in that case, so
    // the value is set to NULL and the bytes are not loaded.
    if (DataSet.GetFieldData(Field, raw.data()))
      value_->LoadRaw(raw.data(), true);
    else
      value_->SetNull(true);
  }
  // The field's getters on a NULL give the empty value of their type.
  String GetAsString() const { return value_->GetNull() ? String() : value_->GetAsString(); }
  // NULL is answered here, before value_ is asked to convert anything. The same holds in the
  // getters below, which give 0, false or an empty value.
  TZDBVariant GetAsVariant() const { return value_->GetNull() ? TZDBVariant::Null() : value_->GetAsVariant(); }
  int32_t GetAsInteger() const { return value_->GetNull() ? 0 : value_->GetAsInteger(); }
  int64_t GetAsLargeInt() const { return value_->GetNull() ? 0 : value_->GetAsLargeInt(); }
  double GetAsFloat() const { return value_->GetNull() ? 0.0 : value_->GetAsDouble(); }
  // The null test comes first and stops the evaluation, so a NULL is not converted to a Boolean.
  bool GetAsBoolean() const { return !value_->GetNull() && value_->GetAsBoolean(); }
  Currency GetAsCurrency() const { return value_->GetNull() ? Currency{} : value_->GetAsCurrency(); }
  TDateTime GetAsDateTime() const { return value_->GetNull() ? 0.0 : value_->GetAsDateTime(); }
  TZDBBytes GetAsBytes() const { return value_->GetNull() ? TZDBBytes() : value_->GetAsBytes(); }

 private:
  // Created in the constructor's body, since the field's type must first decide between the
  // Unicode and the ANSI character set.
  std::unique_ptr<TZDBContainedValue> value_;
};

// Compares two ways to the same data: the field's own getters and the native bytes from
// GetFieldData. The first record has a value in every column, with the text '42' in N as one that
// can be read as a number. In the second, everything but the generated ID is NULL. BLOB and CLOB
// columns are not part of this table.
TEST_P(EngineDataSet, FieldReadsMatchTheNativeFormForEveryColumnType) {
  ShopSession({u"CREATE TABLE Kinds (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1), "
               u"VC VARCHAR(12), C CHAR(4), G GUID, VB VARBYTE(8), B BYTE(3), BO BOOLEAN, "
               u"SI SMALLINT, BI BIGINT, F FLOAT, D DECIMAL(12,3), DA DATE, TI TIME, TS TIMESTAMP, "
               u"YM INTERVAL YEAR TO MONTH, DS INTERVAL DAY TO SECOND, N VARCHAR(8), PRIMARY KEY (ID))",
               u"INSERT INTO Kinds (VC, C, G, VB, B, BO, SI, BI, F, D, DA, TI, TS, YM, DS, N) VALUES ("
               u"'Apple', 'ab', '{6F9619FF-8B86-D011-B42D-00C04FC964FF}', X'0102', X'414243', TRUE, -7, "
               u"9000000000, 2.5, 1234.567, DATE '2024-02-29', TIME '13:45:10', "
               u"TIMESTAMP '2024-02-29 13:45:10.250', INTERVAL '2-3' YEAR TO MONTH, "
               u"INTERVAL '1 02:03:04' DAY TO SECOND, '42')",
               u"INSERT INTO Kinds (VC) VALUES (NULL)"});
  auto table = Table(u"Kinds");
  auto select = Select(u"SELECT * FROM Kinds ORDER BY ID");
  // The same rows are read once through a table and once through a query, since both kinds of
  // dataset must pass the same comparison.
  for (TZDBDataSet* dataSet : {static_cast<TZDBDataSet*>(table.get()), static_cast<TZDBDataSet*>(select.get())}) {
    dataSet->Open();
    int32_t records = 0;
    for (dataSet->First(); !dataSet->GetEof(); dataSet->Next(), ++records) {
      for (int32_t i = 0; i < dataSet->GetFieldCount(); ++i) {
        TField& field = dataSet->GetField(i);
        SCOPED_TRACE(Utf8(field.GetFieldName()) + " of record " + std::to_string(records));
        // The reference is a snapshot of one field in one record, so it has to be made anew for
        // each step of both loops.
        const NativeFormValue reference(*dataSet, field);
        EXPECT_EQ(Getters([&]() -> TField& { return field; }),
                  Getters([&]() -> const NativeFormValue& { return reference; }));
      }
    }
    // Without this check a dataset that opened empty would pass, as the loop would compare
    // nothing.
    EXPECT_EQ(records, 2);
  }
}

TEST_P(EngineDataSet, KeptFieldObjectsReadTheRecordTheDatasetStandsOn) {
  ItemsSession();
  auto table = Table(u"Items");
  auto select = Select(u"SELECT * FROM Items ORDER BY ID");
  for (TZDBDataSet* dataSet : {static_cast<TZDBDataSet*>(table.get()), static_cast<TZDBDataSet*>(select.get())}) {
    dataSet->Open();
    // The field objects are fetched once and kept for both walks. They must follow the dataset to
    // each record and not hold on to the values of the one they were fetched on.
    TField& id = dataSet->FieldByName(u"ID");
    TField& name = dataSet->FieldByName(u"Name");
    TField& price = dataSet->FieldByName(u"Price");
    const auto record = [&] {
      return std::to_string(id.GetAsInteger()) + Utf8(name.GetAsString()) + std::to_string(price.GetAsCurrency().Raw);
    };
    std::string forward;
    for (dataSet->First(); !dataSet->GetEof(); dataSet->Next()) forward += record() + " ";
    EXPECT_EQ(forward, "1Apple12500 2Pear25000 3Plum7500 ");
    std::string backward;
    // Walking backwards ends on Bof, which is set only when Prior finds no earlier record, so
    // Apple is still included.
    for (dataSet->Last(); !dataSet->GetBof(); dataSet->Prior()) backward += record() + " ";
    EXPECT_EQ(backward, "3Plum7500 2Pear25000 1Apple12500 ");
  }
  // While editing, the fields read the record being edited; cancelling brings the stored one back.
  table->First();
  TField& name = table->FieldByName(u"Name");
  table->Edit();
  name.SetAsString(u"Crab");
  EXPECT_EQ(Utf8(name.GetAsString()), "Crab");
  EXPECT_EQ(Utf8(name.GetAsVariant().GetText()), "Crab");
  name.Clear();
  // Clear makes the field NULL within the edit. Its text then reads as empty, and the stored Apple
  // returns only with Cancel.
  EXPECT_TRUE(name.GetIsNull());
  EXPECT_EQ(Utf8(name.GetAsString()), "");
  table->Cancel();
  EXPECT_EQ(Utf8(name.GetAsString()), "Apple");
  // A new record reads empty until it is given values.
  table->Append();
  // A NULL integer reads as 0, so the value alone does not tell it from a stored 0. The check on
  // Price asks the variant instead.
  EXPECT_EQ(table->FieldByName(u"ID").GetAsInteger(), 0);
  EXPECT_TRUE(table->FieldByName(u"Price").GetAsVariant().IsNull());
  table->FieldByName(u"Price").SetAsFloat(0.5);
  EXPECT_EQ(table->FieldByName(u"Price").GetAsCurrency().Raw, 5000);
  table->Cancel();
  // Append had moved to the end, so cancelling lands on the last record, Plum, and not on Apple
  // where the dataset stood before.
  EXPECT_EQ(Utf8(name.GetAsString()), "Plum");
}

TEST_P(EngineDataSet, EditingPostsThroughTheCursor) {
  ItemsSession();
  auto items = Table(u"Items");
  items->Open();
  // Insert and post.
  items->Append();
  items->FieldByName(u"ID").SetAsInteger(4);
  items->FieldByName(u"Name").SetAsString(u"Quince");
  items->FieldByName(u"Price").SetAsFloat(3.5);
  items->Post();
  // After Post the dataset stands on the record just written.
  EXPECT_EQ(Utf8(items->FieldByName(u"Name").GetAsString()), "Quince");
  // Edit and post.
  items->First();
  items->Edit();
  items->FieldByName(u"Name").SetAsString(u"Green apple");
  items->Post();
  // Edit and cancel.
  items->Next();
  items->Edit();
  items->FieldByName(u"Name").SetAsString(u"Nothing");
  items->Cancel();
  EXPECT_EQ(Utf8(items->FieldByName(u"Name").GetAsString()), "Pear");
  // Delete.
  items->Next();
  // Guards the Delete that follows. The cancelled edit must have left the dataset on Pear, so that
  // one Next reaches Plum, ahead of the new key 4.
  ASSERT_EQ(Utf8(items->FieldByName(u"Name").GetAsString()), "Plum");
  items->Delete();
  // Outside the edit states fields refuse values.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { items->FieldByName(u"Name").SetAsString(u"x"); }),
            "Dataset not in edit or insert mode");
  // Another dataset sees what was written.
  auto again = Table(u"Items");
  again->Open();
  // One name for each outcome: Apple's edit was posted, Pear's was cancelled, Plum was deleted and
  // Quince was added.
  EXPECT_EQ(Names(*again), "Green apple,Pear,Quince");
  // Closing with a pending insert cancels it.
  items->Insert();
  items->FieldByName(u"ID").SetAsInteger(9);
  items->Close();
  // The second dataset was opened before the insert, so it has to read again. The count of 3 shows
  // that the record with ID 9 was not written.
  again->Refresh();
  EXPECT_EQ(again->GetRecordCount(), 3);
}

TEST_P(EngineDataSet, ANewRecordCopiesTheCurrentOneWithCopyOnAppend) {
  ItemsSession();
  auto items = Table(u"Items");
  items->Open();
  items->Next();  // Pear
  items->Insert();
  // The dataset stood on Pear, but without CopyOnAppend a new record starts out NULL.
  EXPECT_TRUE(items->FieldByName(u"Name").GetIsNull());
  items->Cancel();
  items->SetCopyOnAppend(true);
  items->Insert();
  EXPECT_EQ(Utf8(items->FieldByName(u"Name").GetAsString()), "Pear");
  EXPECT_EQ(items->FieldByName(u"Price").GetAsCurrency().Raw, 25000);
  // ID is the primary key, so the copy needs a key of its own before Post. With 10 it sorts behind
  // Plum, which is why the second Pear comes last.
  items->FieldByName(u"ID").SetAsInteger(10);
  items->Post();
  auto again = Table(u"Items");
  again->Open();
  EXPECT_EQ(Names(*again), "Apple,Pear,Plum,Pear");
}

TEST_P(EngineDataSet, CalculatedFieldsLiveInTheRecordBuffers) {
  ItemsSession();
  auto items = Table(u"Items");
  // Calculated fields are added while the dataset is closed. The references stay in use inside the
  // handler and after Open, so Open must keep these objects.
  TField& doubled = items->AddField(u"Doubled", ftInteger, 0, fkCalculated);
  TField& label = items->AddField(u"Label", ftWideString, 12, fkCalculated);
  items->OnCalcFields = [&](TDataSet& DataSet) {
    const int32_t id = DataSet.FieldByName(u"ID").GetAsInteger();
    doubled.SetAsInteger(id * 2);
    // Label is left alone for ID 2 on purpose. It must then read NULL there, and a label remaining
    // from a neighbouring record would show up in the expected text as something other than "4-".
    if (id != 2) label.SetAsString(u"#" + DataSet.FieldByName(u"Name").GetAsString());
  };
  items->Open();
  // The data fields come first, then the calculated ones; each record keeps its own values.
  ASSERT_EQ(items->GetFieldCount(), 5);
  // Index 3 follows ID, Name and Price, although Doubled was added before the data fields existed.
  EXPECT_EQ(Utf8(items->GetField(3).GetFieldName()), "Doubled");
  std::string seen;
  items->First();
  while (!items->GetEof()) {
    seen += std::to_string(doubled.GetAsInteger()) + (label.GetIsNull() ? "-" : Utf8(label.GetAsString())) + " ";
    items->Next();
  }
  EXPECT_EQ(seen, "2#Apple 4- 6#Plum ");
  // Editing a data field computes them again.
  items->First();
  items->Edit();
  items->FieldByName(u"Name").SetAsString(u"Crab");
  // The handler has run again as soon as Name was set, before any Post. Cancel brings back the
  // label that fits the stored name.
  EXPECT_EQ(Utf8(label.GetAsString()), "#Crab");
  items->Cancel();
  EXPECT_EQ(Utf8(label.GetAsString()), "#Apple");
  // Outside a calculation a calculated field takes no value from the application in browse state.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { doubled.SetAsInteger(1); }), "Dataset not in edit or insert mode");
  // A lookup reads the other record's data and calculated fields without moving (remote cursors
  // cannot locate yet: see DISABLED_RemoteCursorsLocate).
  if (Remote()) return;
  // The handler computes 3 * 2 = 6 for the record looked up, while the dataset goes on standing on
  // Apple.
  EXPECT_EQ(items->Lookup(u"ID", {TZDBVariant::FromInteger(3)}, u"Doubled").GetWhole(), 6);
  EXPECT_EQ(Utf8(items->FieldByName(u"Name").GetAsString()), "Apple");
}

TEST_P(EngineDataSet, ReadOnlyDatasetsAndFieldsRefuseChanges) {
  ItemsSession();
  auto items = Table(u"Items");
  items->SetReadOnly(true);
  EXPECT_TRUE(items->GetReadOnly());
  items->Open();
  EXPECT_FALSE(items->GetCanModify());
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { items->Edit(); }), "Cannot modify a read-only dataset");
  // ReadOnly can be changed only while the dataset is closed, in either direction.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { items->SetReadOnly(false); }),
            "Cannot perform this operation on an open dataset");
  items->Close();
  items->SetReadOnly(false);
  // A cursor opened read-only makes the dataset read-only while it is open.
  items->OpenReadOnly = true;
  items->Open();
  // The dataset's own setting was switched off above, so this can only come from the cursor, and
  // it disappears again with Close.
  EXPECT_TRUE(items->GetReadOnly());
  EXPECT_FALSE(items->GetCanModify());
  items->Close();
  EXPECT_FALSE(items->GetReadOnly());
  // A read-only field refuses a value with its display name.
  items->OpenReadOnly = false;
  items->Open();
  TField& name = items->FieldByName(u"Name");
  name.ReadOnly = true;
  name.SetDisplayLabel(u"Item name");
  // Edit itself succeeds, because only the one field is read-only. The refusal comes when that
  // field is given a value.
  items->Edit();
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { name.SetAsString(u"x"); }), "Field 'Item name' cannot be modified");
  items->Cancel();
}

TEST_P(EngineDataSet, BookmarksFindTheirRecordsAgainAndCompare) {
  ItemsSession();
  auto items = Table(u"Items");
  items->Open();
  items->Next();
  const TBookmark pear = items->GetBookmark();
  // A bookmark is a block of bytes whose length the open dataset fixes, and GetBookmarkSize must
  // agree with it.
  ASSERT_EQ(static_cast<int32_t>(pear.size()), items->GetBookmarkSize());
  items->Last();
  const TBookmark plum = items->GetBookmark();
  items->GotoBookmark(pear);
  EXPECT_EQ(Utf8(items->FieldByName(u"Name").GetAsString()), "Pear");
  EXPECT_TRUE(items->BookmarkValid(plum));
  struct Case {
    const TBookmark* First;
    const TBookmark* Second;
    int32_t Result;
  };
  const TBookmark none;
  // An empty bookmark equals another empty one and sorts behind any real one, hence -1 for pear
  // against none and 1 the other way round. Two real ones follow the order of their records.
  const Case cases[] = {
      {&none, &none, 0}, {&pear, &none, -1}, {&none, &pear, 1}, {&pear, &plum, -1}, {&plum, &pear, 1}, {&pear, &pear, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(items->CompareBookmarks(*c.First, *c.Second), c.Result);
  EXPECT_FALSE(items->BookmarkValid(none));
}

TEST_P(EngineDataSet, EqualKeysCompareByRowID) {
  // Under a plain index the bookmark carries the row ID after the key.
  ShopSession({u"CREATE TABLE Tags (Tag VARCHAR(10))", u"CREATE INDEX ByTag ON Tags (Tag)",
               u"INSERT INTO Tags VALUES ('same')", u"INSERT INTO Tags VALUES ('same')"});
  auto tags = Table(u"Tags");
  tags->IndexName = u"ByTag";
  tags->Open();
  // The rest of the case depends on this: only when the bookmark ends with a row ID can two rows
  // with the same key be told apart.
  ASSERT_TRUE(tags->GetHandle()->GetBookmarkRowID());
  // The two rows differ only in their row IDs, and a bookmark brings back the very row it was made on.
  const TBookmark first = tags->GetBookmark();
  tags->Next();
  const TBookmark second = tags->GetBookmark();
  EXPECT_EQ(tags->CompareBookmarks(first, second), -1);
  tags->GotoBookmark(first);
  EXPECT_EQ(tags->CompareBookmarks(tags->GetBookmark(), first), 0);
  TBookmark five = tags->GetBookmark();
  // Keeps the subtraction below from wrapping round, as size() is unsigned.
  ASSERT_GE(five.size(), 4u);
  TBookmark seven = five;
  const int32_t id5 = 5;
  const int32_t id7 = 7;
  // Overwrites the last four bytes, where the row ID stands, and leaves the key alone. The two
  // copies then differ only by 5 and 7, so the result comes from the row ID. They are made up for
  // comparing and are not used to move.
  std::memcpy(five.data() + five.size() - 4, &id5, 4);
  std::memcpy(seven.data() + seven.size() - 4, &id7, 4);
  EXPECT_EQ(tags->CompareBookmarks(five, seven), -1);
  EXPECT_EQ(tags->CompareBookmarks(seven, five), 1);
  EXPECT_EQ(tags->CompareBookmarks(seven, seven), 0);
}

TEST_P(EngineDataSet, BlobStreamsReadWriteAndMarkTheField) {
  ShopSession({u"CREATE TABLE Docs (ID INTEGER PRIMARY KEY, Body BLOB)", u"INSERT INTO Docs VALUES (1, NULL)"});
  auto docs = Table(u"Docs");
  docs->Open();
  // The cast to a reference throws if the column did not become a BLOB field, so a wrong field
  // type ends the case here.
  auto& body = dynamic_cast<TBlobField&>(docs->FieldByName(u"Body"));
  // Writing needs an edit state.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { docs->CreateBlobStream(body, bmWrite); }),
            "Dataset not in edit or insert mode");
  docs->Edit();
  {
    // The stream lives only within these braces. Its destructor has to run before Modified is
    // checked, and it must also be gone before SetAsBytes writes the same field.
    auto stream = docs->CreateBlobStream(body, bmWrite);
    EXPECT_EQ(stream->GetSize(), 0);
    EXPECT_TRUE(body.GetIsNull());
  }
  // Freed without a write, the write stream still marks the field modified.
  EXPECT_TRUE(body.Modified);
  body.SetAsBytes(TZDBBytes{1, 2, 3, 4, 5});
  docs->Post();
  docs->Close();
  docs->Open();
  // Looked up anew after the reopening, so that the bytes are read from the stored record and not
  // through the reference taken before the Close.
  auto& again = dynamic_cast<TBlobField&>(docs->FieldByName(u"Body"));
  EXPECT_EQ(again.GetAsBytes(), (TZDBBytes{1, 2, 3, 4, 5}));
  auto reader = docs->CreateBlobStream(again, bmRead);
  uint8_t bytes[8] = {};
  reader->Seek(1, soBeginning);
  // Five bytes are stored and reading starts at offset 1, so only 4 of the 8 requested arrive, the
  // first being 2. A short read is reported by the count, not by an exception.
  EXPECT_EQ(reader->Read(bytes, 8), 4);
  EXPECT_EQ(bytes[0], 2);
  // Two back from the end of five bytes is position 3.
  EXPECT_EQ(reader->Seek(-2, soEnd), 3);
  // A read stream may be resized, not written or truncated.
  auto* blob = dynamic_cast<TZDBBlobStream*>(reader.get());
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { blob->Write(bytes, 1); }), "Field 'Body' cannot be modified");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { blob->Truncate(); }), "Field 'Body' cannot be modified");
  blob->SetSize(2);
  EXPECT_EQ(blob->GetSize(), 2);
  // Resizing counts as a modification of the stream even though it was opened for reading.
  EXPECT_TRUE(blob->GetModified());
}

TEST_P(EngineDataSet, RecordSizeIsNotCutTo16Bits) {
  // Unicode: 40 columns of 1024 characters take about 82000 bytes, past what 16 bits hold.
  String create = u"CREATE TABLE Wide (ID INTEGER PRIMARY KEY";
  // Adds the columns T0 to T39, each beginning with its own comma, since ID already stands before
  // them.
  for (int32_t i = 0; i < 40; ++i) create += u", T" + FromUtf8(std::to_string(i)) + u" VARCHAR(1024)";
  create += u")";
  ShopSession({create.c_str()});
  auto wide = Table(u"Wide");
  EXPECT_EQ(wide->GetRecordSize(), 0);
  wide->Open();
  // At two bytes a character the text alone takes 40 * 1024 * 2 = 81920 bytes. Cut to 16 bits that
  // would be 16384, far below the limit tested here.
  EXPECT_GT(wide->GetRecordSize(), 80000);
  EXPECT_EQ(wide->GetRecordSize(), wide->GetHandle()->GetColumns().GetRowsetRowSize());
}

TEST_P(EngineDataSet, RemoteReadSizeReachesTheOpenCursor) {
  ItemsSession();
  auto items = Table(u"Items");
  EXPECT_EQ(items->GetRemoteReadSize(), 10);
  // Zero and negative sizes are dropped without an error, and the default of 10 stays.
  for (int32_t ignored : {0, -3}) {
    items->SetRemoteReadSize(ignored);
    EXPECT_EQ(items->GetRemoteReadSize(), 10);
  }
  items->SetRemoteReadSize(25);
  items->Open();
  // The size was set while the dataset was closed, so Open has to pass it on to the new cursor.
  // Later changes must reach the cursor at once.
  EXPECT_EQ(items->GetHandle()->GetRowsToRead(), 25);
  items->SetRemoteReadSize(40);
  EXPECT_EQ(items->GetHandle()->GetRowsToRead(), 40);
  items->SetBlockReadSize(7);
  // The block read size lands in the same cursor setting and replaces the 40.
  EXPECT_EQ(items->GetHandle()->GetRowsToRead(), 7);
}

TEST_P(EngineDataSet, ASequenceFieldMustBeAnInteger) {
  ItemsSession();
  auto items = Table(u"Items");
  items->Open();
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { items->SetSequenceField(u"Name"); }),
            "A sequence field must have an Integer field type");
  items->SetSequenceField(u"id");
  EXPECT_TRUE(items->IsSequenced());
  // With a sequence field the record number is that field's value, so the first record gives its
  // ID, 1. Without one it stays 0.
  EXPECT_EQ(items->GetRecNo(), 1);
  int32_t asked = -1;
  items->OnSetSequence = [&](TDataSet&, int32_t Value) { asked = Value; };
  // Setting a record number passes it to OnSetSequence. Since asked starts at -1, a handler that
  // was not called would be noticed.
  items->SetRecNo(3);
  EXPECT_EQ(asked, 3);
}

TEST_P(EngineDataSet, OpeningWithoutACursorFails) {
  ItemsSession();
  // Adds nothing that creates a cursor, so Open reaches the point where it needs a handle and has
  // none.
  class NoCursor : public TZDBDBDataSet {
   public:
    using TZDBDBDataSet::TZDBDBDataSet;
    // Closes while the object is still whole. Once a base class destructor runs, virtual calls no
    // longer reach the derived class.
    ~NoCursor() override { Close(); }
  } none(nullptr);
  none.SetSessionName(u"Work");
  none.SetDatabaseName(u"Shop");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { none.Open(); }), "Error creating table handle");
  EXPECT_FALSE(none.GetActive());
  // The database taken for the open is let go again.
  EXPECT_EQ(none.GetDatabase(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sessions, EngineDataSet, ::testing::Values(SessionKind::Local, SessionKind::Remote),
                         SessionKindName);

}  // namespace
}  // namespace zdb::componenttest
