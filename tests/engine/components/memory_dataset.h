/*
 * Implements the dataset protocol over a plain vector, with pos_ as the cursor: -1 stands before
 * the first row and rows.size() after the last. GetRecord moves pos_ and Fetch copies the row
 * there into a Record; fields read and write that copy, and InternalPost carries it back into
 * rows. Find and Lookup borrow pos_ and a spare buffer, then put both back. BLOB streams edit the
 * active copy too, writing to it when they are destroyed.
 */
#pragma once
// A tiny in-memory dataset for the framework's tests: rows of native field values in a vector, a
// cursor position over them, and the record-buffer protocol implemented the plain way (each record
// buffer holds a copy of its row). Rows keep a fixed id, which is their bookmark.

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "engine/components/zdbdata_dataset.h"

namespace zdb::componenttest {

class MemoryDataSet : public TDataSet {
 public:
  struct Column {
    String Name;
    TFieldType Type;
    int32_t Size;
    bool Required;
  };
  using NativeValue = std::optional<std::vector<uint8_t>>;
  // Values follows the column order, one for each column. A value without content is null; an
  // empty vector is a value of zero bytes.
  struct Row {
    int32_t Id;
    std::vector<NativeValue> Values;
  };

  MemoryDataSet(TComponent* AOwner, std::vector<Column> Columns) : TDataSet(AOwner), columns_(std::move(Columns)) {}
  // Closes here, while the overrides and members that closing needs still exist; in the base
  // destructor virtual calls would no longer reach them.
  ~MemoryDataSet() override {
    BeginDestroy();
    Close();
  }

  std::vector<Row> rows;
  bool readOnly = false;
  // Calls of the protocol, for tests that look at how the framework drives it.
  int32_t getRecordCalls = 0;

  int32_t GetRecordCount() override { return static_cast<int32_t>(rows.size()); }

  // The options argument is ignored, so keys match by variant equality alone. A miss returns
  // before the scroll events, leaving the current record in place.
  bool Locate(StringView KeyFields, const std::vector<TZDBVariant>& KeyValues, uint32_t) override {
    CheckBrowseMode();
    const int32_t found = Find(KeyFields, KeyValues);
    if (found < 0) return false;
    DoBeforeScroll();
    pos_ = found;
    // pos_ was set directly, so the base class must be told before Resync refills its buffers
    // around the new row.
    CursorPosChanged();
    Resync(0);
    DoAfterScroll();
    return true;
  }

  // Gives null when no row matches. ResultFields goes to FieldByName as it stands, so it names a
  // single field.
  TZDBVariant Lookup(StringView KeyFields, const std::vector<TZDBVariant>& KeyValues, StringView ResultFields) override {
    const int32_t found = Find(KeyFields, KeyValues);
    if (found < 0) return TZDBVariant::Null();
    // Read the row into the spare buffer and the result field from there, without moving the record.
    const int32_t saved = pos_;
    pos_ = found;
    TRecordBuffer temp = GetTempBuffer();
    Fetch(temp);
    pos_ = saved;
    CursorPosChanged();
    // Set only after Fetch, so that the calculated fields are worked out without this redirection.
    // Together with dsCalcFields it makes GetActiveRecordBuffer hand out the spare buffer.
    lookupBuffer_ = temp;
    const TDataSetState state = SetTempState(dsCalcFields);
    TZDBVariant result;
    try {
      result = FieldByName(ResultFields).GetAsVariant();
    } catch (...) {
      // An unknown result field raises an error; without this the dataset would stay in
      // dsCalcFields and keep reading the spare buffer.
      RestoreState(state);
      lookupBuffer_ = nullptr;
      throw;
    }
    RestoreState(state);
    lookupBuffer_ = nullptr;
    return result;
  }

  std::unique_ptr<TStream> CreateBlobStream(TField& Field, TBlobStreamMode Mode) override;

  // Returns false for null. A null Buffer only asks whether there is a value; otherwise it must
  // have room for the whole value.
  bool GetFieldData(TField& Field, void* Buffer) override {
    Record* rec = Rec(GetActiveRecordBuffer());
    if (rec == nullptr) return false;
    if (Field.IsCalculated()) {
      // A calculated field takes one flag byte followed by its data: at offset 0 with a data size
      // of 4, byte 0 tells whether it is set and bytes 1 to 4 hold the value.
      const size_t at = static_cast<size_t>(Field.GetOffset());
      if (rec->Calc.size() < at + 1 || rec->Calc[at] == 0) return false;
      if (Buffer != nullptr) std::memcpy(Buffer, rec->Calc.data() + at + 1, static_cast<size_t>(Field.GetDataSize()));
      return true;
    }
    // Field numbers start at 1, so field 1 is Values[0].
    const NativeValue& value = rec->Values[static_cast<size_t>(Field.GetFieldNo() - 1)];
    if (!value) return false;
    if (Buffer != nullptr && !value->empty()) std::memcpy(Buffer, value->data(), value->size());
    return true;
  }

  // A null Buffer clears the field. The change stays in the record buffer until InternalPost.
  void SetFieldData(TField& Field, const void* Buffer) override {
    const TDataSetState state = GetState();
    if (state != dsEdit && state != dsInsert && state != dsCalcFields && state != dsSetKey)
      throw EDatabaseError(u"Dataset not in edit or insert mode");
    Record* rec = Rec(GetActiveRecordBuffer());
    if (rec == nullptr) return;
    if (Field.IsCalculated()) {
      const size_t at = static_cast<size_t>(Field.GetOffset());
      rec->Calc[at] = Buffer != nullptr ? 1 : 0;
      if (Buffer != nullptr) std::memcpy(rec->Calc.data() + at + 1, Buffer, static_cast<size_t>(Field.GetDataSize()));
    } else {
      // While calculated fields are being worked out, only they may be written.
      if (state == dsCalcFields) throw EDatabaseError(u"Dataset not in edit or insert mode");
      if (Field.ReadOnly) throw EDatabaseError(u"Field '" + Field.GetDisplayName() + u"' cannot be modified");
      // Runs before the value is touched, so a rejected value leaves the old one in place.
      Field.Validate(Buffer);
      NativeValue& value = rec->Values[static_cast<size_t>(Field.GetFieldNo() - 1)];
      if (Buffer == nullptr) {
        value.reset();
      } else {
        const auto* bytes = static_cast<const uint8_t*>(Buffer);
        value.emplace(bytes, bytes + Field.GetDataSize());
      }
    }
    if (state != dsCalcFields) DataEvent(deFieldChange, &Field);
  }

  // The row values of a BLOB field, for the BLOB stream.
  NativeValue* BlobValue(TField& Field) {
    // Points into the record buffer, not into rows, so a BLOB edit is stored only when the record
    // is posted.
    Record* rec = Rec(GetActiveRecordBuffer());
    return rec == nullptr ? nullptr : &rec->Values[static_cast<size_t>(Field.GetFieldNo() - 1)];
  }
  void BlobChanged(TField& Field) { DataEvent(deFieldChange, &Field); }

 protected:
  struct Record {
    int32_t RowId = -1;
    TBookmarkFlag Flag = bfCurrent;
    std::vector<NativeValue> Values;
    std::vector<uint8_t> Calc;
  };

  // The handle is the address of a Record owned by pool_. Holding each by unique_ptr keeps that
  // address valid while the pool grows.
  TRecordBuffer AllocRecordBuffer() override {
    auto rec = std::make_unique<Record>();
    rec->Values.resize(columns_.size());
    rec->Calc.assign(static_cast<size_t>(GetCalcFieldsSize()), 0);
    pool_.push_back(std::move(rec));
    return reinterpret_cast<TRecordBuffer>(pool_.back().get());
  }
  void FreeRecordBuffer(TRecordBuffer& Buffer) override {
    for (auto it = pool_.begin(); it != pool_.end(); ++it) {
      if (reinterpret_cast<TRecordBuffer>(it->get()) == Buffer) {
        pool_.erase(it);
        break;
      }
    }
    Buffer = nullptr;
  }
  // Fills Buffer only when it returns grOK. With three rows and pos_ at -1, gmNext gives rows 0, 1
  // and 2, then grEOF with pos_ at 3. The test before each step keeps repeated calls from running
  // past either end.
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) override {
    ++getRecordCalls;
    const int32_t count = static_cast<int32_t>(rows.size());
    switch (GetMode) {
      case gmNext:
        if (pos_ >= count) return grEOF;
        if (++pos_ >= count) return grEOF;
        break;
      case gmPrior:
        if (pos_ < 0) return grBOF;
        if (--pos_ < 0) return grBOF;
        break;
      case gmCurrent:
        if (pos_ < 0 || pos_ >= count) return grError;
        break;
    }
    Fetch(Buffer);
    return grOK;
  }
  bool IsCursorOpen() const override { return open_; }
  void InternalOpen() override {
    InitFieldDefs();
    CreateFields();
    BindFields(true);
    // Four bytes, the size of a row id.
    SetBookmarkSize(4);
    open_ = true;
    pos_ = -1;
  }
  void InternalClose() override {
    BindFields(false);
    DestroyDefaultFields();
    GetFieldDefs().Updated = false;
    open_ = false;
  }
  void InternalFirst() override { pos_ = -1; }
  void InternalLast() override { pos_ = static_cast<int32_t>(rows.size()); }
  void InternalInitFieldDefs() override {
    GetFieldDefs().Clear();
    for (const Column& c : columns_) GetFieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
  }
  void InternalInitRecord(TRecordBuffer Buffer) override {
    Record* rec = Rec(Buffer);
    rec->RowId = -1;
    for (auto& v : rec->Values) v.reset();
  }
  // The base step comes first, so an error raised there leaves rows unchanged. An edited row is
  // found by its id, not by pos_, which need not stand on the active record.
  void InternalPost() override {
    TDataSet::InternalPost();
    Record* rec = Rec(ActiveBuffer());
    if (GetState() == dsEdit) {
      rows[static_cast<size_t>(IndexOf(rec->RowId))].Values = rec->Values;
      return;
    }
    Row row{nextId_++, rec->Values};
    // An appended record goes at the end, an inserted one before the row the cursor stands on.
    const int32_t count = static_cast<int32_t>(rows.size());
    // With three rows and pos_ at 1, the new row becomes index 1 and the old one moves to 2. With
    // bfEOF, or pos_ off the rows, it goes to index 3.
    const int32_t at = rec->Flag != bfEOF && pos_ >= 0 && pos_ < count ? pos_ : count;
    rows.insert(rows.begin() + at, std::move(row));
    pos_ = at;
  }
  // Needs pos_ on the row to delete. Afterwards pos_ stands on the row that followed, or after the
  // last one.
  void InternalDelete() override { rows.erase(rows.begin() + pos_); }
  void InternalAddRecord(TRecordBuffer, bool) override {}
  // An id that is no longer in rows puts pos_ after the last row, where gmCurrent answers grError.
  void InternalGotoBookmark(const TBookmark& Bookmark) override {
    int32_t id = 0;
    std::memcpy(&id, Bookmark.data(), 4);
    pos_ = IndexOf(id);
  }
  void InternalSetToRecord(TRecordBuffer Buffer) override { pos_ = IndexOf(Rec(Buffer)->RowId); }
  void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) override {
    Data.resize(4);
    std::memcpy(Data.data(), &Rec(Buffer)->RowId, 4);
  }
  void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) override {
    std::memcpy(&Rec(Buffer)->RowId, Data.data(), 4);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override { return Rec(Buffer)->Flag; }
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override { Rec(Buffer)->Flag = Value; }
  bool CanModify() override { return !readOnly; }
  // Zeroing the flag bytes makes the calculated fields null.
  void ClearCalcFields(TRecordBuffer Buffer) override {
    Record* rec = Rec(Buffer);
    rec->Calc.assign(static_cast<size_t>(GetCalcFieldsSize()), 0);
  }
  TRecordBuffer GetActiveRecordBuffer() override {
    if (lookupBuffer_ != nullptr && GetState() == dsCalcFields) return lookupBuffer_;
    return TDataSet::GetActiveRecordBuffer();
  }

 private:
  static Record* Rec(TRecordBuffer Buffer) { return reinterpret_cast<Record*>(Buffer); }
  int32_t IndexOf(int32_t Id) const {
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].Id == Id) return static_cast<int32_t>(i);
    return static_cast<int32_t>(rows.size());
  }
  // Needs pos_ on a row. Calculated fields come last because they may read the values just copied.
  void Fetch(TRecordBuffer Buffer) {
    Record* rec = Rec(Buffer);
    const Row& row = rows[static_cast<size_t>(pos_)];
    rec->RowId = row.Id;
    rec->Values = row.Values;
    rec->Flag = bfCurrent;
    GetCalcFields(Buffer);
  }
  // The first row whose key fields equal the values (compared through a scratch dataset read).
  int32_t Find(StringView KeyFields, const std::vector<TZDBVariant>& KeyValues) {
    std::vector<TField*> fields;
    // Resolved before anything is borrowed, so an unknown field name raises its error with pos_
    // and the state untouched.
    for (const String& name : SplitFieldNames(KeyFields)) fields.push_back(&FieldByName(name));
    const int32_t saved = pos_;
    TRecordBuffer temp = GetTempBuffer();
    int32_t found = -1;
    for (size_t i = 0; i < rows.size() && found < 0; ++i) {
      pos_ = static_cast<int32_t>(i);
      Fetch(temp);
      lookupBuffer_ = temp;
      const TDataSetState state = SetTempState(dsCalcFields);
      bool match = true;
      for (size_t k = 0; k < fields.size() && match; ++k)
        match = k < KeyValues.size() && fields[k]->GetAsVariant() == KeyValues[k];
      RestoreState(state);
      lookupBuffer_ = nullptr;
      if (match) found = static_cast<int32_t>(i);
    }
    // The scan only borrowed pos_; Locate moves the cursor itself when it gets a match.
    pos_ = saved;
    CursorPosChanged();
    return found;
  }

  std::vector<Column> columns_;
  std::vector<std::unique_ptr<Record>> pool_;
  bool open_ = false;
  int32_t pos_ = -1;
  // Ids for posted rows count up from 1000, so rows a test fills in by hand need other ids to keep
  // bookmarks unique.
  int32_t nextId_ = 1000;
  TRecordBuffer lookupBuffer_ = nullptr;
};

// A BLOB stream over the active record's value: reads the bytes at creation, writes them back when
// freed (modes other than bmRead).
class MemoryBlobStream : public TMemoryStream {
 public:
  // bmWrite starts empty, so what is written replaces the old value; other modes start with the
  // old bytes, positioned at 0. The dataset and field must outlive the stream.
  MemoryBlobStream(MemoryDataSet& DataSet, TField& Field, TBlobStreamMode Mode)
      : dataSet_(DataSet), field_(Field), mode_(Mode) {
    MemoryDataSet::NativeValue* value = DataSet.BlobValue(Field);
    if (value != nullptr && *value && Mode != bmWrite) {
      WriteBuffer((*value)->data(), static_cast<int64_t>((*value)->size()));
      SetPosition(0);
    }
  }
  ~MemoryBlobStream() override {
    if (mode_ == bmRead) return;
    // Looks up the value again, so the bytes go to the record active now; the stream must be freed
    // before the dataset moves on.
    if (MemoryDataSet::NativeValue* value = dataSet_.BlobValue(field_)) {
      *value = GetBytes();
      dataSet_.BlobChanged(field_);
    }
  }

 private:
  MemoryDataSet& dataSet_;
  TField& field_;
  TBlobStreamMode mode_;
};

inline std::unique_ptr<TStream> MemoryDataSet::CreateBlobStream(TField& Field, TBlobStreamMode Mode) {
  if (Mode != bmRead && GetState() != dsEdit && GetState() != dsInsert)
    throw EDatabaseError(u"Dataset not in edit or insert mode");
  return std::make_unique<MemoryBlobStream>(*this, Field, Mode);
}

}  // namespace zdb::componenttest
