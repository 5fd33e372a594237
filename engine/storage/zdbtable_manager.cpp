#include "engine/storage/zdbtable_manager.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <typeinfo>

#include "engine/catalog/zdbcatalog_constraint.h"
#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/client/zdblockfile.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdbcatalog_managers.h"
#include "engine/storage/zdbindex_file_build.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

String SchemaName(const TZDBBaseTable& Table) {
  const TZDBSchema* schema = Table.GetSchema();
  return schema != nullptr ? schema->GetName() : String();
}

}  // namespace

TZDBTableManager::TZDBTableManager(TZDBLocalDatabaseManagerBase& OwnerDatabaseManager, TZDBBaseTable& TableToManage)
    : TZDBVirtualTableManager(OwnerDatabaseManager, TableToManage),
      FTable(TableToManage),
      FFileManager(OwnerDatabaseManager.GetSchemaFileManager(SchemaName(TableToManage))) {
  if (FFileManager == nullptr) FFileManager = &OwnerDatabaseManager.GetFileManager();
}

TZDBTableManager::~TZDBTableManager() {
  // Kept cursor parts hold navigators and filters over this table's files.
  DropCursorParts(nullptr);
  try {
    ForceClose();
  } catch (...) {
  }
  if (FTable.GetTemporaryForSession()) Drop();
}

// ---- the table-file owner ----

String TZDBTableManager::GetTableName() const { return FTable.GetName(); }
String TZDBTableManager::GetTableFileName() const {
  return FTable.GetInternalName().empty() ? FTable.GetName() : FTable.GetInternalName();
}
String TZDBTableManager::GetTableTypeName() const { return FTable.GetTypeName(); }

int32_t TZDBTableManager::GetMaxBufferSize(TZDBTableFileKind Kind) const {
  switch (Kind) {
    case TZDBTableFileKind::tfRows: return FTable.GetMaxRowBufferSize();
    case TZDBTableFileKind::tfIndex: return FTable.GetMaxIndexBufferSize();
    case TZDBTableFileKind::tfBlob: return FTable.GetMaxBlobBufferSize();
    case TZDBTableFileKind::tfPublish: return FTable.GetMaxPublishBufferSize();
  }
  return FTable.GetMaxRowBufferSize();
}

TZDBTableFilePlace TZDBTableManager::GetPlace() const {
  TZDBLocalSessionManagerBase& session = GetSessionManager();
  TZDBTableFilePlace place;
  place.InformationSchema = GetInInformationSchema();
  place.ProcessName = session.GetProcessName();
  place.SessionHandle = session.GetHandle();
  place.SessionName = session.GetName();
  place.DatabaseName = GetDatabaseManager().GetDatabase().GetName();
  place.DatabasePath = GetDatabaseManager().GetDatabasePath();
  place.SessionIsolation = GetDatabaseManager().GetDatabase().GetSessionIsolation();
  return place;
}

bool TZDBTableManager::GetInInformationSchema() const {
  const TZDBSchema* schema = FTable.GetSchema();
  return schema != nullptr && TextEqualsIgnoreCase(schema->GetName(), u"Information");
}

const TZDBEngineManagerSettings& TZDBTableManager::GetSettings() const { return GetSessionManager().GetSettings(); }

TZDBCompressionManager& TZDBTableManager::GetCompressionManager() const {
  return GetSessionManager().GetCompressionManager();
}

bool TZDBTableManager::CheckForChanges() {
  if ((FTable.GetLockState() & (lsExclusiveLocked | lsReadLocked | lsWriteLocked | lsTransactionLocked)) != 0) {
    return false;
  }
  // The operation found the files as it last saw them and took no lock: it reads a file now, which
  // a writer must not change meanwhile. Whatever was written since the first look is found below.
  if (FReadLockDeferred) LockObject(ltRead);
  bool changed = false;
  for (TZDBTableFileManager* file : UsedFiles()) changed = file->CheckForChanges() || changed;
  return changed;
}

void TZDBTableManager::LogEvent(int32_t Category, int32_t FunctionCode, StringView Description, int32_t ErrorCode) {
  GetSessionManager().LogEvent(Category, FunctionCode, Description, ErrorCode);
}

void TZDBTableManager::LogMessage(StringView Msg) { GetSessionManager().LogMessage(String(Msg)); }

bool TZDBTableManager::CheckProgress(int32_t Percent) { return GetSessionManager().CheckProgressInterval(Percent); }

void TZDBTableManager::VerifyStatusMessage(StringView Detail) {
  GetSessionManager().StatusMessage(
      SubstituteArgs(u"Verifying the %s %s - %s...", {GetTableTypeName(), GetTableName(), String(Detail)}), false);
}

void TZDBTableManager::ComputeColumn(TZDBRowValues&, TZDBExprToken*, TZDBValue&) {
  // Generated columns need the session's evaluator, which the layer above supplies.
  throw EZDBRuntimeError(u"Generated columns cannot be computed by the storage layer alone");
}

int32_t TZDBTableManager::RowIDKeyIndex() const {
  for (int32_t n = 0; n < FIndexManager->GetIndexCount(); ++n) {
    const TZDBIndexLayout& layout = FIndexManager->GetLayout(n);
    if (layout.Index != nullptr && layout.IndexType == itPrimaryKey && layout.ColumnCount() == 1 &&
        layout.Index->GetColumns().GetIndexColumn(0)->GetSourceColumn() == FTable.GetColumns().GetColumn(0))
      return n;
  }
  return -1;
}

bool TZDBTableManager::RowIDInUse(int32_t RowID) {
  // A RowID above the counter is free unless the counter has come round: old rows keep the RowIDs
  // it gave before, up to the highest the hidden primary key holds. That one is looked up once, and
  // again after each turn of the counter; while RowIDs above the counter are held, each new one is
  // looked up.
  const int32_t counter = FRowsetManager->LastRowID();
  if (counter < FRowIDCounterSeen) FHighestRowIDKnown = false;
  FRowIDCounterSeen = counter;
  const bool aboveCounter = RowID > counter;
  if (aboveCounter && FHighestRowIDKnown && RowID > FHighestRowID) return false;
  if (!FIndexManager) return false;
  const int32_t n = RowIDKeyIndex();
  if (n < 0) return false;
  // Keys owed are those of a table that was empty when it began to owe them: every row came since,
  // none above the counter. Known as the highest, the counter answers the next RowIDs above it at
  // once: a result filling its table asked for the key's index at every row.
  if (aboveCounter && FIndexManager->IsOwed(n)) {
    FHighestRowID = counter;
    FHighestRowIDKnown = true;
    return false;
  }
  TZDBIndexNavigator& navigator = GetIndexNavigator(n);
  bool changes = false;
  if (aboveCounter && !FHighestRowIDKnown) {
    const bool descending = FIndexManager->GetLayout(n).Columns[0].Descending;
    const bool any = descending ? navigator.First(changes) : navigator.Last(changes);
    if (!changes) {
      FHighestRowID = any ? navigator.GetKey().GetItem(0)->GetAsInteger() : 0;
      FHighestRowIDKnown = true;
      if (RowID > FHighestRowID) return false;
    }
    changes = false;
  }
  TZDBContainedIndexKeyValues key(FIndexManager->GetLayout(n), GetSettings().GetCharacterSet());
  key.GetItem(0)->SetAsInteger(RowID);
  return navigator.Search(key, 0, false, changes) == 0 && !changes;
}

bool TZDBTableManager::OweRowIDKeys() {
  const int32_t n = FIndexManager ? RowIDKeyIndex() : -1;
  return n >= 0 && OweIndexKeys(n);
}

bool TZDBTableManager::OweIndexKeys(int32_t IndexNumber) {
  // Another reader of the files would find the index empty: only the engine's own tables, whose files
  // this manager alone reads and which go as they close, may owe.
  if (!GetTemporary() || !FIndexManager || !FRowsetManager || IndexNumber < 0 ||
      IndexNumber >= FIndexManager->GetIndexCount() || IndexNumber >= TZDBIndexManager::MaxOwedIndexes)
    return false;
  if (FIndexManager->IsOwed(IndexNumber)) return true;
  const TZDBIndexLayout& layout = FIndexManager->GetLayout(IndexNumber);
  if (layout.Index == nullptr || layout.TextIndex || FRowsetManager->GetLastNumber() != 0 ||
      FIndexManager->GetHeader(IndexNumber).RootNumber != 0)
    return false;
  FIndexManager->OweKeys(IndexNumber, [this](int32_t n) { PayIndexKeys(n); });
  return true;
}

namespace {

// A key column written from its row value's slot in a row image, the bytes TZDBIndexPage::WriteKey
// writes from the value itself: a key is made of every row a payment reads, and reading each value
// through its calls took most of the payment.
struct TSlotKeyColumn {
  const TZDBStaticRowValue* Value = nullptr;
  const TZDBIndexColumnLayout* Layout = nullptr;
  // Bytes of a fixed-width value after its presence byte; 0 for Unicode text.
  int32_t FixedBytes = 0;
};

int32_t FixedKeyBytes(int32_t DataType) {
  switch (DataType) {
    case DataTypeSmallInt: return 2;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: return 4;
    case DataTypeBigInt:
    case DataTypeTimestamp:
    case DataTypeFloat:
    case DataTypeDecimal: return 8;
    default: return 0;
  }
}

// The columns of Layout as read from the slots of the values at Positions; empty when one of them is
// not a stored value whose key WriteKey copies from its slot as it is (a fixed-width value of the
// column's own type, or Unicode text into a Unicode key).
std::vector<TSlotKeyColumn> SlotKeyColumns(const TZDBIndexLayout& Layout, const TZDBValues& Values,
                                           const std::vector<int32_t>& Positions) {
  std::vector<TSlotKeyColumn> columns;
  if (Layout.TextIndex || Positions.size() != Layout.Columns.size()) return {};
  for (size_t i = 0; i < Positions.size(); ++i) {
    const TZDBIndexColumnLayout& c = Layout.Columns[i];
    const int32_t p = Positions[i];
    if (p < 0 || p >= Values.GetCount()) return {};
    const TZDBValue& value = *Values.GetItem(p);
    if (typeid(value) != typeid(TZDBStaticRowValue)) return {};
    const auto& stored = static_cast<const TZDBStaticRowValue&>(value);
    TSlotKeyColumn column{&stored, &c, 0};
    if (c.Fixed) {
      column.FixedBytes = FixedKeyBytes(c.DataType);
      // The value reads its content only from a slot with room for it past the presence byte.
      if (value.GetDataType() != c.DataType || column.FixedBytes == 0 || c.ColumnSize < column.FixedBytes ||
          stored.GetColumn()->GetRowsetSize() <= column.FixedBytes)
        return {};
    } else if (c.DataType != DataTypeCharacter || value.GetDataType() != DataTypeCharacter ||
               Layout.CharacterSet != CharacterSetUnicode || value.GetCharacterSet() != CharacterSetUnicode) {
      return {};
    }
    columns.push_back(column);
  }
  return columns;
}

// The key of the row whose image is Image (Size bytes), into Key (the layout's KeySize bytes).
void WriteSlotKey(const std::vector<TSlotKeyColumn>& Columns, const uint8_t* Image, int64_t Size, uint8_t* Key,
                  int32_t KeySize) {
  std::memset(Key, 0, static_cast<size_t>(KeySize));
  for (const TSlotKeyColumn& column : Columns) {
    const uint8_t* slot = column.Value->SlotIn(Image, Size);
    // NULL, as the value reads it: the key's column stays all zeros.
    if (slot == nullptr || slot[0] == 0) continue;
    const TZDBIndexColumnLayout& c = *column.Layout;
    uint8_t* p = Key + c.KeyOffset;
    p[0] = 1;
    if (column.FixedBytes > 0) {
      std::memcpy(p + 1, slot + 1, static_cast<size_t>(column.FixedBytes));
      continue;
    }
    // The units the value hands out (its count cut to the column's room), cut to the key's column.
    int32_t bytes = 0;
    const uint8_t* units = column.Value->SlotDataIn(Image, Size, bytes);
    const int32_t n = units != nullptr ? std::clamp(bytes / 2, 0, c.ColumnLength) : 0;
    if (c.SubType == SubTypeVarying) {
      const auto count = static_cast<uint16_t>(n);
      std::memcpy(p + 1, &count, sizeof count);
      if (n > 0) std::memcpy(p + 3, units, static_cast<size_t>(n) * 2);
    } else {
      if (n > 0) std::memcpy(p + 1, units, static_cast<size_t>(n) * 2);
      const Char blank = u' ';
      for (int32_t k = n; k < c.ColumnLength; ++k) std::memcpy(p + 1 + 2 * k, &blank, sizeof blank);
    }
  }
}

}  // namespace

void TZDBTableManager::PayIndexKeys(int32_t IndexNumber) {
  // Row values and a key of its own: the payment may come in the middle of a change of this index (a
  // delete looks at the header after it built its key in the table's key buffer). The keys are
  // gathered and the tree built from them at once, sorted, instead of inserted one by one.
  const TZDBIndexLayout& layout = FIndexManager->GetLayout(IndexNumber);
  const int32_t characterSet = GetSettings().GetCharacterSet();
  TZDBIndexBuilder builder(*FIndexManager, IndexNumber);
  TZDBIndexKeyValues key(layout, characterSet);
  TZDBRowsetRowValues values(*FRowsetManager, characterSet);
  // A copy: the positions kept for the index may be looked up again while the keys are gathered.
  const std::vector<int32_t> positions = KeyColumnPositions(IndexNumber, values);
  // The key InsertIndexKey makes of a row: a primary key's keys carry no RowID beside them.
  const bool withRowID = layout.IndexType != itPrimaryKey;
  const int32_t last = FRowsetManager->GetLastNumber();
  builder.Reserve(last);
  // The key holds the values' own items, the same objects whichever row they read; the values stay on
  // a row given back until the next one, for nothing reads them before.
  key.BorrowValues(values, positions.data(), static_cast<int32_t>(positions.size()));
  struct TLetGo {
    TZDBIndexKeyValues& Key;
    TZDBRowsetRowValues& Values;
    ~TLetGo() {
      Key.DeleteAll();
      Values.SetRow(nullptr);
    }
  } letGo{key, values};
  // A file larger than its cache, or whose rows wait parked (a result's), is read in runs past the
  // cache, or straight from the parked run, into a row of its own: through the cache each row, read
  // once, took a buffer and ejected another (or took one of its own).
  std::unique_ptr<TZDBRowsetRow> own;
  std::unique_ptr<TZDBRowsetRunReader> runs;
  if (TZDBRowsetRunReader::ReadsPast(*FRowsetManager)) {
    own = FRowsetManager->CreateNewRow();
    runs = std::make_unique<TZDBRowsetRunReader>(*FRowsetManager);
  }
  // Where every key column and the RowID are read from their slots, the key is written from the row's
  // image without binding the values to it.
  const std::vector<TSlotKeyColumn> slotKey = SlotKeyColumns(layout, values, positions);
  const TZDBValue* rowIDValue = values.GetCount() > 0 ? values.GetItem(0) : nullptr;
  const auto* rowIDSlot = rowIDValue != nullptr && typeid(*rowIDValue) == typeid(TZDBStaticRowValue) &&
                                  rowIDValue->GetDataType() == DataTypeInteger &&
                                  static_cast<const TZDBStaticRowValue*>(rowIDValue)->GetColumn()->GetRowsetSize() > 4
                              ? static_cast<const TZDBStaticRowValue*>(rowIDValue)
                              : nullptr;
  const bool fromSlots = !slotKey.empty() && (!withRowID || rowIDSlot != nullptr);
  std::vector<uint8_t> slotKeyBytes(fromSlots ? static_cast<size_t>(layout.KeySize) : 0);
  const auto gatherFromSlots = [&](TZDBRowsetRow& Row, int32_t Number) {
    const TZDBMemoryStream& image = Row.GetBufferStream();
    const uint8_t* memory = image.GetMemory();
    const int64_t size = image.GetSize();
    int32_t rowID = 0;
    if (withRowID) {
      // A RowID that is NULL reads as the value reads it, the general way.
      const uint8_t* slot = rowIDSlot->SlotIn(memory, size);
      if (slot == nullptr || slot[0] == 0) return false;
      std::memcpy(&rowID, slot + 1, sizeof rowID);
    }
    WriteSlotKey(slotKey, memory, size, slotKeyBytes.data(), layout.KeySize);
    return builder.AddKey(slotKeyBytes.data(), rowID, Number);
  };
  const auto gather = [&](TZDBRowsetRow& Row, int32_t Number) {
    if (Row.GetStatus() != TZDBRowsetRow::StatusLive) return;
    if (fromSlots && gatherFromSlots(Row, Number)) return;
    // The values read the image the row holds now, not what they read of the one before: the run's
    // row is the same object for every row it reads (another row resets them as they take it).
    if (values.GetRow() == &Row)
      values.Reset();
    else
      values.SetRow(&Row);
    key.SetRowID(withRowID ? values.GetItem(0)->GetAsInteger() : 0);
    builder.Add(key, Number);
  };
  for (int32_t number = 1; number <= last; ++number) {
    bool changes = false;
    if (runs && runs->Read(number, 1, *own, changes)) {
      gather(*own, number);
      continue;
    }
    TZDBRowsetRow* row = GetRow(number, 1);
    try {
      gather(*row, number);
    } catch (...) {
      PutRow(row);
      throw;
    }
    PutRow(row);
  }
  builder.Build();
}

// ---- file objects ----

std::vector<TZDBIndexLayout> TZDBTableManager::Layouts() const {
  return TZDBIndexManager::LayoutsOf(FTable.GetIndexes(), GetSettings().GetCharacterSet());
}

void TZDBTableManager::CreateFileObjects() {
  // Files opened anew may hold other rows than those RowIDInUse looked at.
  FHighestRowIDKnown = false;
  FRowIDCounterSeen = 0;
  FPassedRowCheck = {};
  FPublishedUpdatesManager.reset();
  FBlobManager.reset();
  FRowsetManager = std::make_unique<TZDBRowsetManager>(*this, *this);
  FIndexManager = std::make_unique<TZDBIndexManager>(*this, Layouts(), FTable.GetIndexPageSize());
  FIndexManager->OnGetLastRowNumber = [this] { return FRowsetManager->GetLastNumber(); };
  FIndexManager->OnVerifyStatus = [this](StringView Detail) { VerifyStatusMessage(Detail); };
  const String name = GetTableFileName();
  for (TZDBTableFileManager* file : std::initializer_list<TZDBTableFileManager*>{FRowsetManager.get(), FIndexManager.get()}) {
    file->SetFileName(name);
    file->InitializeHeader();
  }
  if (UsesBlobFile()) BlobFile();
  if (UsesPublishedUpdatesFile()) UpdatesFile();
}

namespace {

// A file object of the table made at its first use, named and with its header set up, as
// CreateFileObjects leaves the others.
template <class TFile>
TFile& MadeAtFirstUse(std::unique_ptr<TFile>& Slot, TZDBTableManager& Owner, int32_t BlockSize,
                      const String& FileName) {
  auto file = std::make_unique<TFile>(Owner, BlockSize);
  file->SetFileName(FileName);
  file->InitializeHeader();
  Slot = std::move(file);
  return *Slot;
}

}  // namespace

TZDBBlobManager& TZDBTableManager::BlobFile() const {
  if (FBlobManager) return *FBlobManager;
  return MadeAtFirstUse(FBlobManager, *const_cast<TZDBTableManager*>(this), FTable.GetBlobBlockSize(),
                        GetTableFileName());
}

TZDBPublishedUpdatesManager& TZDBTableManager::UpdatesFile() const {
  if (FPublishedUpdatesManager) return *FPublishedUpdatesManager;
  return MadeAtFirstUse(FPublishedUpdatesManager, *const_cast<TZDBTableManager*>(this), FTable.GetPublishBlockSize(),
                        GetTableFileName());
}

void TZDBTableManager::FreeFileObjects() {
  DropCursorParts(nullptr);
  FPublishedUpdatesManager.reset();
  FBlobManager.reset();
  FIndexManager.reset();
  FRowsetManager.reset();
}

TZDBTableManager::TUsedFiles TZDBTableManager::UsedFiles() const {
  TUsedFiles files;
  if (!FRowsetManager) return files;
  files.Add(FRowsetManager.get());
  files.Add(FIndexManager.get());
  if (UsesBlobFile()) files.Add(&BlobFile());
  if (UsesPublishedUpdatesFile()) files.Add(&UpdatesFile());
  return files;
}

void TZDBTableManager::CreateIndexObjects(int32_t IndexNumber) {
  const size_t at = static_cast<size_t>(IndexNumber);
  FIndexNavigators[at] = std::make_unique<TZDBIndexNavigator>(*FIndexManager, IndexNumber);
  const TZDBIndexLayout& layout = FIndexManager->GetLayout(IndexNumber);
  const int32_t characterSet = GetSettings().GetCharacterSet();
  if (layout.TextIndex) {
    FKeyValues[at] = std::make_unique<TZDBContainedIndexKeyValues>(layout, characterSet);
  } else {
    FKeyValues[at] = std::make_unique<TZDBIndexKeyValues>(layout, characterSet);
    FKeyValues[at]->SetCapacity(layout.ColumnCount());
  }
}

void TZDBTableManager::FreeIndexObjects(int32_t IndexNumber) {
  const size_t at = static_cast<size_t>(IndexNumber);
  // A key buffer only borrows the values of the rows it was built from: it forgets them.
  if (FKeyValues[at] && !FIndexManager->GetLayout(IndexNumber).TextIndex) FKeyValues[at]->DeleteAll();
  FKeyValues[at].reset();
  FIndexNavigators[at].reset();
}

void TZDBTableManager::SetIndexLayouts(std::vector<TZDBIndexLayout> NewLayouts) {
  RenewDefinitionStamp();
  // Navigators and key buffers refer to the layouts they were made for: all are made again.
  for (auto& keys : FKeyValues)
    if (keys) keys->DeleteAll();
  FKeyValues.clear();
  FIndexNavigators.clear();
  FIndexManager->SetLayouts(std::move(NewLayouts));
  const size_t count = static_cast<size_t>(FIndexManager->GetIndexCount());
  FIndexNavigators.resize(count);
  FKeyValues.resize(count);
  for (int32_t n = 0; n < FIndexManager->GetIndexCount(); ++n) CreateIndexObjects(n);
}

bool TZDBTableManager::Exists() const {
  if (FRowsetManager) {
    return FRowsetManager->FileExists() && FIndexManager->FileExists() && (!UsesBlobFile() || BlobFile().FileExists()) &&
           (!UsesPublishedUpdatesFile() || UpdatesFile().FileExists());
  }
  // Closed: file objects of its own, for the files the table uses.
  auto* self = const_cast<TZDBTableManager*>(this);
  const auto exists = [this](std::unique_ptr<TZDBTableFileManager> File) {
    File->SetFileName(GetTableFileName());
    File->SetFileExtension(File->GetDefaultFileExtension());
    return File->FileExists();
  };
  return exists(std::make_unique<TZDBRowsetManager>(*self, *self)) &&
         exists(std::make_unique<TZDBIndexManager>(*self, std::vector<TZDBIndexLayout>{}, FTable.GetIndexPageSize())) &&
         (!UsesBlobFile() || exists(std::make_unique<TZDBBlobManager>(*self, FTable.GetBlobBlockSize()))) &&
         (!UsesPublishedUpdatesFile() ||
          exists(std::make_unique<TZDBPublishedUpdatesManager>(*self, FTable.GetPublishBlockSize())));
}

// ---- life cycle ----

bool TZDBTableManager::GetDefaultKeepOpen() const {
  return GetSessionManager().KeepTablesOpen && !FTable.GetTemporary() && !FTable.GetTemporaryForSession() &&
         (FTable.GetLockState() & lsExclusiveLocked) == 0;
}

void TZDBTableManager::OpenFiles(bool Create, bool HeadersInitialized) {
  for (TZDBTableFileManager* file : UsedFiles()) {
    if (Create && HeadersInitialized) {
      file->CreateAndOpenInitialized();
    } else if (Create) {
      file->CreateAndOpen();
    } else {
      file->Open();
    }
  }
}

void TZDBTableManager::OpenObject() {
  RenewDefinitionStamp();
  FTable.Compile();
  CreateFileObjects();
  FRowsetNavigator = std::make_unique<TZDBRowsetNavigator>(*FRowsetManager);
  const int32_t count = FIndexManager->GetIndexCount();
  FIndexNavigators.clear();
  FKeyValues.clear();
  FIndexNavigators.resize(static_cast<size_t>(count));
  FKeyValues.resize(static_cast<size_t>(count));
  for (int32_t n = 0; n < count; ++n) CreateIndexObjects(n);
  FRowLocks = std::make_unique<TZDBRowLocks>();
  FTransactionRowLocks = std::make_unique<TZDBSparseBitmap>(true, 0, false);
  FTransactionRowLocks->SetBitCount(INT32_MAX);
  FConstraintRowLocks = std::make_unique<TZDBRowLocks>();
  FUnfiledRowLocks = std::make_unique<TZDBSparseBitmap>(true, 0, false);
  FUnfiledRowLocks->SetBitCount(INT32_MAX);
  const int32_t characterSet = GetSettings().GetCharacterSet();
  FBlobCompressStream = std::make_unique<TZDBMemoryStream>(characterSet);
  FBuildRowValues = std::make_unique<TZDBRowsetRowValues>(*FRowsetManager, characterSet);
  CreateTriggerStates();
  if (Exists()) {
    const bool locked = LockObject(ltRead);
    try {
      OpenFiles(false);
    } catch (...) {
      if (locked) UnlockObject(ltRead);
      throw;
    }
    if (locked) UnlockObject(ltRead);
  } else {
    // Another session may create the files between the look and the transaction lock: whoever gets
    // the lock first creates them, the others find and open them.
    LockObject(ltTransaction);
    try {
      if (Exists()) {
        OpenFiles(false);
      } else {
        const bool writeLocked = LockObject(ltWrite);
        try {
          // The file objects were made above and only read since: a result table opens two each time.
          OpenFiles(true, true);
        } catch (...) {
          if (writeLocked) UnlockObject(ltWrite);
          throw;
        }
        if (writeLocked) UnlockObject(ltWrite);
      }
    } catch (...) {
      UnlockObject(ltTransaction);
      throw;
    }
    UnlockObject(ltTransaction);
  }
  StartTransaction(false);
}

void TZDBTableManager::RefreshObject() {
  const bool locked = LockObject(ltRead);
  try {
    if (!InTransaction()) {
      for (TZDBTableFileManager* file : UsedFiles()) file->Reopen();
    }
  } catch (...) {
    if (locked) UnlockObject(ltRead);
    throw;
  }
  if (locked) UnlockObject(ltRead);
}

void TZDBTableManager::CloseObject() {
  RenewDefinitionStamp();
  FPassedRowCheck = {};
  if (!FRowsetManager) return;
  // A system table's rows do not outlive its open files: the next open fills it again.
  if (FTable.GetTableLoadMethod() != nullptr) FTable.SetTableLoaded(false);
  FTable.Decompile();
  std::exception_ptr failure;
  // Only a table whose files go as it closes owes keys (OweRowIDKeys): nobody will read them.
  if (FIndexManager) FIndexManager->ForgetOwedKeys();
  try {
    if (FRowLocks) UnlockAll(nullptr);
  } catch (...) {
    failure = std::current_exception();
  }
  for (TZDBTableFileManager* file : UsedFiles()) {
    try {
      file->Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  FreeTriggerStates();
  FBuildRowValues.reset();
  FBlobCompressStream.reset();
  FConstraintRowLocks.reset();
  FUnfiledRowLocks.reset();
  FTransactionRowLocks.reset();
  ClearKeptRuns();
  FRowLocks.reset();
  for (size_t n = 0; n < FKeyValues.size(); ++n) {
    if (FKeyValues[n] && n < static_cast<size_t>(FIndexManager->GetIndexCount()) &&
        !FIndexManager->GetLayout(static_cast<int32_t>(n)).TextIndex) {
      FKeyValues[n]->DeleteAll();
    }
  }
  FKeyValues.clear();
  FIndexNavigators.clear();
  FRowsetNavigator.reset();
  FPublished.reset();
  FreeFileObjects();
  if (failure) std::rethrow_exception(failure);
}

// ---- properties ----

int32_t TZDBTableManager::GetUpdateCounter() {
  int64_t sum = int64_t{FRowsetManager->GetUpdateCounter()} + FIndexManager->GetUpdateCounter();
  if (UsesBlobFile()) sum += BlobFile().GetUpdateCounter();
  return static_cast<int32_t>(static_cast<uint32_t>(sum));
}

int64_t TZDBTableManager::GetPublishedUpdatesSize() const {
  if (!UsesPublishedUpdatesFile() || !FRowsetManager) return 0;
  return int64_t{UpdatesFile().BufferSize()} * UpdatesFile().GetLastNumber();
}

int64_t TZDBTableManager::GetTotalFileSize(bool IncludeUpdates) const {
  int64_t total = 0;
  for (TZDBTableFileManager* file : UsedFiles()) {
    if (file == FPublishedUpdatesManager.get() && !IncludeUpdates) continue;
    if (file->GetFileStream() != nullptr) total += file->GetFileStream()->GetSize();
  }
  return total;
}

// ---- change detection at table level ----

bool TZDBTableManager::CheckForChanges(bool ManualRefresh) {
  // Only a system table has a loader; every other table's check skips the two fill checks.
  if (FTable.GetTableLoadMethod() != nullptr &&
      (CheckConfigurationLoad(ManualRefresh) || CheckInformationLoad(ManualRefresh))) {
    return true;
  }
  if (FReadHolds > 0) {
    if (FReadHoldBroken) {
      FReadHoldBroken = false;
      ReleaseHeldReadLock();
    }
    // The checks of the hold come in stretches, each ended by its pause.
    const int32_t step = FReadHoldCheckCount;
    FReadHoldCheckCount = step + 1;
    if (step == FReadHoldStretch) {
      // The lock held until now serves this check as well (nobody can have written), and the
      // operation's release at its end lets go: that is the gap other writers get. Giving it back
      // here only to take it again at once opened no gap, and cost two lock calls and a second
      // reading of the headers.
      FReadHoldPaused = true;
      FReadHoldCheckCount = 0;
      FReadHoldStretch = ReadHoldChecks;
      FReadHoldPastPause = true;
    } else if (step == 0) {
      // A paused operation that gave nothing back still lets go before the hold takes the lock afresh.
      if (FReadHoldPaused) ReleaseHeldReadLock();
      FReadHoldPaused = false;
    } else if ((FTable.GetLockState() & lsReadLocked) != 0) {
      // Kept by the hold (or by its holder from before): nobody can have written, as the lock
      // manager would answer, asked again at every move of the walk.
      return false;
    }
    // A hold whose files are as last seen needs no lock until a read goes to a file (see
    // CheckForChangesBeforeReads): a short query served from the cache makes no lock call at all.
    // Past the first checks of a stretch the walk is a long one, and the lock is taken: each check
    // then finds it held, where a deferring check looks at every file's header again, a few hundred
    // instructions at every move, against two lock calls from one pause to the next.
    if (step < ReadHoldDeferrals && DeferReadLock()) return false;
    // A stretch after a pause whose first checks all went without the lock (no write found, no read
    // from a file) belongs to a walk the cache serves: it keeps the lock for ReadHoldCachedChecks
    // checks. Its gap lasted those first checks instead of one, so other writers find the lock free
    // for a share of the walk at least as large as with a pause every ReadHoldChecks checks
    // (ReadHoldDeferrals checks a stretch against one), at a sixteenth of the lock calls: two system
    // calls each pause, which cost more than a fast walk's own work between pauses. A stretch that
    // took the lock sooner, whose gap may have been a single check, goes on pausing every
    // ReadHoldChecks checks.
    if (step == ReadHoldDeferrals && FReadHoldPastPause && (FTable.GetLockState() & lsReadLocked) == 0)
      FReadHoldStretch = ReadHoldCachedChecks;
  }
  if (!LockObject(ltRead)) return false;
  bool changed = FRowsetManager->CheckForChanges();
  changed = FIndexManager->CheckForChanges() || changed;
  if (UsesBlobFile()) changed = BlobFile().CheckForChanges() || changed;
  return changed;
}

bool TZDBTableManager::CheckForChangesBeforeReads(bool ManualRefresh) {
  // Every writer changes a file's header before anything else of it, so files whose headers still
  // hold the bytes last seen were not written since: the cache holds what they hold, and a read
  // served from it needs no lock. A read that must go to a file takes the lock first
  // (CheckForChanges()) and reports a write found then as found changes, which this caller's reads
  // pass on. A system table, a hold (whose walk reads the files many times over) and a session whose
  // lock already covers reading go the usual way.
  if (FReadHolds == 0 && DeferReadLock()) return false;
  return CheckForChanges(ManualRefresh);
}

bool TZDBTableManager::DeferReadLock() {
  if (FTable.GetTableLoadMethod() != nullptr || FTable.GetReadOnly() ||
      (FTable.GetLockState() & (lsExclusiveLocked | lsReadLocked | lsWriteLocked | lsTransactionLocked)) != 0 ||
      !FilesUnchangedAtFirstLook()) {
    return false;
  }
  FReadLockDeferred = true;
  return true;
}

bool TZDBTableManager::FilesUnchangedAtFirstLook() {
  return FRowsetManager->UnchangedAtFirstLook() && FIndexManager->UnchangedAtFirstLook() &&
         (!UsesBlobFile() || BlobFile().UnchangedAtFirstLook());
}

void TZDBTableManager::BeginReadHold() {
  if (FReadHolds++ > 0) return;
  FReadHeldBefore = (FTable.GetLockState() & lsReadLocked) != 0;
  FReadReleaseAsked = false;
  FReadHoldBroken = false;
  FReadHoldPaused = false;
  FReadHoldCheckCount = 0;
  FReadHoldStretch = ReadHoldChecks;
  FReadHoldPastPause = false;
  FReadLockDeferredBeforeHold = FReadLockDeferred;
}

void TZDBTableManager::ExpectReadHoldChecks(int32_t Checks) {
  if (FReadHolds > 0 && !FReadHoldPastPause && Checks > ReadHoldDeferrals && FReadHoldCheckCount < ReadHoldDeferrals)
    FReadHoldCheckCount = ReadHoldDeferrals;
}

void TZDBTableManager::EndReadHold() {
  if (FReadHolds == 0 || --FReadHolds > 0) return;
  FReadHoldPaused = false;
  ReleaseHeldReadLock();
  // A deferral of the hold's own ends with it: a read after the hold that must go to a file takes
  // the lock only for an operation that will give it back.
  if ((FTable.GetLockState() & lsReadLocked) == 0) FReadLockDeferred = FReadLockDeferredBeforeHold;
}

void EndReadHolds(std::vector<TZDBTableManager*>& Held) {
  // Taken out first, so that an end that comes back here finds nothing to end twice.
  std::vector<TZDBTableManager*> held;
  held.swap(Held);
  // The room goes back to the holder, whose next holds (a result's at each generation) then take no
  // allocation.
  struct TGiveRoomBack {
    std::vector<TZDBTableManager*>& Held;
    std::vector<TZDBTableManager*>& Room;
    ~TGiveRoomBack() {
      Room.clear();
      if (Held.empty()) Held.swap(Room);
    }
  } giveBack{Held, held};
  EndReadHolds(static_cast<int32_t>(held.size()), [&](int32_t I) -> TZDBTableManager& { return *held[I]; });
}

void TZDBTableManager::ReleaseHeldReadLock() {
  if ((FTable.GetLockState() & lsReadLocked) == 0) return;
  // A lock its holder took before the hold stays, unless the holder gave it back meanwhile.
  if (FReadHeldBefore && !FReadReleaseAsked) return;
  // The hold's end is not the end of an operation that went without the lock around it.
  const int32_t holds = FReadHolds;
  const bool deferred = FReadLockDeferred;
  FReadHolds = 0;
  try {
    UnlockObject(ltRead);
  } catch (...) {
    FReadHolds = holds;
    FReadLockDeferred = deferred;
    throw;
  }
  FReadHolds = holds;
  FReadLockDeferred = deferred;
  FReadHeldBefore = false;
  FReadReleaseAsked = false;
}

void TZDBTableManager::BeginBatchRead() {
  for (TZDBTableFileManager* file : UsedFiles()) file->CheckForChanges();
}

// ---- rows ----

TZDBRowsetRow* TZDBTableManager::GetRow(int32_t RowNumber, int32_t Direction) {
  return FRowsetManager->GetRow(RowNumber, Direction != 0, Direction, FRowsetManager->GetMaxReadAheadBuffers());
}

// ---- indexes ----

bool TZDBTableManager::BuildIndex(int32_t IndexNumber, bool StopOnCancel, bool RemoveDuplicateRows) {
  TZDBLocalSessionManagerBase& session = GetSessionManager();
  const bool textIndex = FIndexManager->GetLayout(IndexNumber).TextIndex;
  bool result = true;
  session.StartProgress();
  try {
    const int32_t last = FRowsetManager->GetLastNumber();
    for (int32_t n = 1; n <= last && result; ++n) {
      TZDBRowsetRow* row = GetRow(n, 1);
      try {
        if (row->GetStatus() == TZDBRowsetRow::StatusLive) {
          FBuildRowValues->SetRow(row);
          try {
            if (textIndex) {
              InsertTextIndexKeys(*FBuildRowValues, n, IndexNumber);
            } else {
              InsertIndexKey(*FBuildRowValues, n, IndexNumber);
            }
          } catch (const EZDBException& e) {
            // A key that cannot go in (a duplicate in a unique index) removes its row when asked;
            // any other failure ends the build, which then leaves the index file as it was.
            if (textIndex || !RemoveDuplicateRows || e.GetErrorCode() != ZDB_ERROR_CORRUPT) throw;
            int32_t updateCounter = row->GetUpdateCounter();
            FRowsetNavigator->Delete(*FBuildRowValues, n, updateCounter);
            FIndexBuildDeletedRows = true;
          }
          FBuildRowValues->SetRow(nullptr);
        }
      } catch (...) {
        FBuildRowValues->SetRow(nullptr);
        PutRow(row);
        throw;
      }
      PutRow(row);
      const int32_t percent = last > 0 ? static_cast<int32_t>(int64_t{n} * 100 / last) : 100;
      const bool go = session.CheckProgressInterval(percent);
      if (StopOnCancel) result = go;
    }
  } catch (...) {
    session.EndProgress();
    throw;
  }
  session.EndProgress();
  return result;
}

void TZDBTableManager::DropIndexBackupCopy() {
  // The file's own DropBackupCopy is for closed files: it starts the header afresh.
  const String copy = FIndexManager->GetFullBackupCopyFileName();
  if (FFileManager->FileExists(copy, false)) FFileManager->DeleteFile(copy);
}

void TZDBTableManager::BackupIndexFile() {
  // A revert reads every file again: what they hold in memory goes to disk first.
  WriteFiles(true, false, false);
  FIndexManager->CreateBackupCopy(false);
}

void TZDBTableManager::RevertIndexFile() {
  FIndexManager->RestoreBackupCopy(false);
  DropIndexBackupCopy();
  RereadFiles();
}

bool TZDBTableManager::CreateIndex(int32_t IndexNumber, bool CreateEmpty) {
  RenewDefinitionStamp();
  BackupIndexFile();
  bool result = true;
  try {
    // The catalog holds the new index already: the file takes its layout, an empty header at its
    // position, and the objects after it move up by one.
    SetIndexLayouts(Layouts());
    TZDBIndexHeaders& headers = FIndexManager->GetIndexHeaders();
    std::rotate(headers.begin() + IndexNumber, headers.end() - 1, headers.end());
    FIndexManager->CreateIndex(IndexNumber);
    if (!CreateEmpty) result = BuildIndex(IndexNumber, true, false);
  } catch (...) {
    RevertCreatedIndex(IndexNumber);
    throw;
  }
  if (result) {
    MarkFilesModified();
    DropIndexBackupCopy();
  } else {
    RevertCreatedIndex(IndexNumber);
  }
  return result;
}

void TZDBTableManager::RevertCreatedIndex(int32_t IndexNumber) {
  // Back to the file before the index: its layout and its objects go again.
  std::vector<TZDBIndexLayout> layouts = Layouts();
  if (IndexNumber < static_cast<int32_t>(layouts.size()) &&
      static_cast<int32_t>(layouts.size()) == FIndexManager->GetIndexCount()) {
    layouts.erase(layouts.begin() + IndexNumber);
  }
  FIndexManager->DiscardBuffers(false);
  SetIndexLayouts(std::move(layouts));
  RevertIndexFile();
}

void TZDBTableManager::BeginAlterIndex(int32_t IndexNumber) {
  RenewDefinitionStamp();
  BackupIndexFile();
  try {
    FIndexManager->AlterIndex(IndexNumber);
    FreeIndexObjects(IndexNumber);
    MarkFilesModified();
  } catch (...) {
    RevertIndexFile();
    throw;
  }
}

bool TZDBTableManager::EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) {
  RenewDefinitionStamp();
  bool result = false;
  try {
    // The definition may have changed: the file and the objects take the catalog's layout again.
    SetIndexLayouts(Layouts());
    FIndexBuildDeletedRows = false;
    result = BuildIndex(IndexNumber, false, RemoveDuplicateRows);
  } catch (...) {
    RevertIndexFile();
    throw;
  }
  if (result) {
    MarkFilesModified();
    DropIndexBackupCopy();
  } else {
    RevertIndexFile();
  }
  return result;
}

void TZDBTableManager::CancelAlterIndex(int32_t IndexNumber) {
  RenewDefinitionStamp();
  RevertIndexFile();
  if (!FIndexNavigators[static_cast<size_t>(IndexNumber)]) CreateIndexObjects(IndexNumber);
}

bool TZDBTableManager::DropIndex(int32_t IndexNumber, bool CreateBackup) {
  RenewDefinitionStamp();
  if (CreateBackup) {
    BackupIndexFile();
  }
  bool result = false;
  try {
    // The key buffer forgets the borrowed values while the index's layout still says what it is:
    // the file's drop frees that layout.
    const size_t at = static_cast<size_t>(IndexNumber);
    if (FKeyValues[at] && !FIndexManager->GetLayout(IndexNumber).TextIndex) FKeyValues[at]->DeleteAll();
    result = FIndexManager->DropIndex(IndexNumber);
    if (result) {
      FKeyValues[at].reset();
      FIndexNavigators[at].reset();
      FIndexNavigators.erase(FIndexNavigators.begin() + IndexNumber);
      FKeyValues.erase(FKeyValues.begin() + IndexNumber);
      // A navigator knows its index by number: the ones after the dropped index move down.
      for (int32_t n = IndexNumber; n < FIndexManager->GetIndexCount(); ++n) {
        FIndexNavigators[static_cast<size_t>(n)] = std::make_unique<TZDBIndexNavigator>(*FIndexManager, n);
      }
      MarkFilesModified();
    } else if (CreateBackup) {
      RevertIndexFile();
    }
  } catch (...) {
    if (CreateBackup) {
      SetIndexLayouts(Layouts());
      RevertIndexFile();
    }
    throw;
  }
  if (result && CreateBackup) DropIndexBackupCopy();
  return result;
}

// ---- whole-file operations ----

template <class F>
void TZDBTableManager::WithFileObjects(bool UseOpen, F&& Work) {
  if (UseOpen && FRowsetManager) {
    Work();
    return;
  }
  CreateFileObjects();
  try {
    Work();
  } catch (...) {
    FreeFileObjects();
    throw;
  }
  FreeFileObjects();
}

void TZDBTableManager::Rename(StringView NewName, bool RenameRows, bool RenameIndexes, bool RenameBlobs,
                              bool RenameUpdates) {
  WithFileObjects(false, [&] {
    if (RenameRows) FRowsetManager->Rename(NewName);
    if (RenameIndexes) FIndexManager->Rename(NewName);
    if (RenameBlobs && UsesBlobFile()) BlobFile().Rename(NewName);
    if (RenameUpdates && UsesPublishedUpdatesFile()) UpdatesFile().Rename(NewName);
  });
}

void TZDBTableManager::CreateBackupCopy(bool UseRename, bool BackupRows, bool BackupIndexes, bool BackupBlobs,
                                        bool BackupUpdates) {
  WithFileObjects(!UseRename, [&] {
    if (BackupRows) FRowsetManager->CreateBackupCopy(UseRename);
    if (BackupIndexes) FIndexManager->CreateBackupCopy(UseRename);
    if (BackupBlobs && UsesBlobFile()) BlobFile().CreateBackupCopy(UseRename);
    if (BackupUpdates && UsesPublishedUpdatesFile()) UpdatesFile().CreateBackupCopy(UseRename);
  });
}

void TZDBTableManager::RestoreBackupCopy(bool UseRename, bool RestoreRows, bool RestoreIndexes, bool RestoreBlobs,
                                         bool RestoreUpdates) {
  WithFileObjects(!UseRename, [&] {
    if (RestoreRows) FRowsetManager->RestoreBackupCopy(UseRename);
    if (RestoreIndexes) FIndexManager->RestoreBackupCopy(UseRename);
    if (RestoreBlobs && UsesBlobFile()) BlobFile().RestoreBackupCopy(UseRename);
    if (RestoreUpdates && UsesPublishedUpdatesFile()) UpdatesFile().RestoreBackupCopy(UseRename);
  });
}

void TZDBTableManager::DropBackupCopy() {
  try {
    WithFileObjects(false, [&] {
      for (TZDBTableFileManager* file : UsedFiles()) {
        try {
          file->DropBackupCopy();
        } catch (...) {
        }
      }
    });
  } catch (...) {
  }
}

template <class F>
void TZDBTableManager::ForEveryFile(F&& Work) {
  WithFileObjects(false, [&] {
    uint32_t bit = 1;
    for (TZDBTableFileManager* file : std::initializer_list<TZDBTableFileManager*>{
             FRowsetManager.get(), FIndexManager.get(), &BlobFile(), &UpdatesFile()}) {
      Work(*file, bit);
      bit <<= 1;
    }
  });
}

void TZDBTableManager::CreateBackupCopyOfEveryFile(uint32_t& MovedFiles) {
  ForEveryFile([&](TZDBTableFileManager& File, uint32_t Bit) {
    File.InitializeHeader();
    if (File.FileExists()) {
      File.CreateBackupCopy(true);
      MovedFiles |= Bit;
    }
  });
}

void TZDBTableManager::RestoreBackupCopyOfEveryFile(uint32_t MovedFiles) {
  ForEveryFile([&](TZDBTableFileManager& File, uint32_t Bit) {
    if ((MovedFiles & Bit) != 0) {
      File.RestoreBackupCopy(true);
    } else {
      File.Drop();
    }
  });
}

void TZDBTableManager::DropBackupCopyOfEveryFile(uint32_t MovedFiles) {
  try {
    ForEveryFile([&](TZDBTableFileManager& File, uint32_t Bit) {
      try {
        if ((MovedFiles & Bit) != 0) File.DropBackupCopy();
      } catch (...) {
      }
    });
  } catch (...) {
  }
}

void TZDBTableManager::Drop() {
  try {
    WithFileObjects(false, [&] {
      for (TZDBTableFileManager* file : UsedFiles()) {
        try {
          file->Drop();
        } catch (...) {
        }
      }
    });
  } catch (...) {
  }
}

void TZDBTableManager::MarkFilesModified() {
  for (TZDBTableFileManager* file : UsedFiles()) file->SetModified(true);
}

void TZDBTableManager::RereadFiles() {
  for (TZDBTableFileManager* file : UsedFiles()) {
    file->DiscardBuffers(false);
    file->ReadTableFileHeader(false);
  }
}

void TZDBTableManager::CopyHeadersFrom(const TZDBTableManager& Source) {
  const TUsedFiles mine = UsedFiles();
  const TUsedFiles theirs = Source.UsedFiles();
  for (auto m = mine.begin(), t = theirs.begin(); m != mine.end() && t != theirs.end(); ++m, ++t) (*m)->CopyHeaderFrom(**t);
}

void TZDBTableManager::UpdateCheckSum(uint32_t NewCheckSum) {
  FTable.AssignCheckSum(NewCheckSum);
  MarkFilesModified();
}

// ---- BLOB values ----

void TZDBTableManager::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZDBMemoryStream& BlobStream,
                                      bool Decompress) {
  if (!UsesBlobFile()) return;
  try {
    if (!Decompress) {
      BlobFile().ReadStream(RowVersion, BlockNumber, BlobStream);
    } else {
      try {
        BlobFile().ReadStream(RowVersion, BlockNumber, *FBlobCompressStream);
        if (FBlobCompressStream->GetSize() > 0) {
          BlobStream.Truncate();
          FBlobCompressStream->SetPosition(0);
          GetCompressionManager().Decompress(*FBlobCompressStream, BlobStream, std::numeric_limits<int32_t>::max());
        }
      } catch (...) {
        FBlobCompressStream->Truncate();
        throw;
      }
      FBlobCompressStream->Truncate();
    }
  } catch (...) {
    UnlockObject(ltRead);
    throw;
  }
  UnlockObject(ltRead);
}

void TZDBTableManager::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TZDBMemoryStream& BlobStream,
                                       int32_t BlobCompression, int32_t& CompressedSize) {
  if (!UsesBlobFile()) return;
  if (BlobStream.GetSize() > 0 && BlobCompression > 0) {
    try {
      TZDBCompressionManager& compression = GetCompressionManager();
      compression.SetCompressionLevel(BlobCompression);
      BlobStream.SetPosition(0);
      compression.Compress(BlobStream, *FBlobCompressStream);
      BlobFile().WriteStream(RowVersion, BlockNumber, *FBlobCompressStream);
      CompressedSize = static_cast<int32_t>(FBlobCompressStream->GetSize());
    } catch (...) {
      FBlobCompressStream->Truncate();
      throw;
    }
    FBlobCompressStream->Truncate();
    return;
  }
  if (BlobStream.GetSize() > 0 || BlockNumber != 0) BlobFile().WriteStream(RowVersion, BlockNumber, BlobStream);
  CompressedSize = static_cast<int32_t>(BlobStream.GetSize());
}

}  // namespace zdb

namespace zdb {

// ---- initialization of the expressions ----

void TZDBTableManager::InitializeObject() {
  TZDBLocalEvaluatorBase& evaluator = GetEvaluator();
  std::unique_ptr<TZDBEvaluatorContextBase> saved = evaluator.InstallContext(GetContext());
  try {
    evaluator.SetCurrentRowValues(nullptr);
    TZDBColumns& columns = FTable.GetColumns();
    if (columns.HasDefaultColumns()) {
      TZDBSelectedColumns& defaults = columns.GetDefaultColumns();
      for (int32_t i = 0; i < defaults.GetCount(); ++i)
        if (TZDBDefaultColumnExpr* expr = defaults.GetColumn(i)->GetDefaultExpr())
          evaluator.InitializeTokens(expr->GetTokens());
    }
    if (columns.HasGeneratedColumns()) {
      TZDBSelectedColumns& generated = columns.GetGeneratedColumns();
      for (int32_t i = 0; i < generated.GetCount(); ++i)
        if (TZDBGeneratedColumnExpr* expr = generated.GetColumn(i)->GetGenerateExpr())
          evaluator.InitializeTokens(expr->GetTokens());
    }
    if (!FTable.GetMaintaining() && !FTable.GetBatchOperation()) FTable.SetupConstraintTables();
    TZDBConstraints& constraints = FTable.GetConstraints();
    for (int32_t i = 0; i < constraints.GetCount(); ++i)
      if (TZDBCheckExpr* expr = constraints.GetConstraint(i)->GetCheckExpr()) evaluator.InitializeTokens(expr->GetTokens());
  } catch (...) {
    evaluator.RestoreContext(std::move(saved));
    throw;
  }
  evaluator.RestoreContext(std::move(saved));
  InitializeTriggers();
}

void TZDBTableManager::FinalizeObject() {
  ResetTriggers();
  TZDBLocalEvaluatorBase& evaluator = GetEvaluator();
  FTable.ResetConstraintTables();
  TZDBConstraints& constraints = FTable.GetConstraints();
  for (int32_t i = 0; i < constraints.GetCount(); ++i)
    if (TZDBCheckExpr* expr = constraints.GetConstraint(i)->GetCheckExpr()) evaluator.ResetTokens(expr->GetTokens());
  TZDBColumns& columns = FTable.GetColumns();
  if (columns.HasGeneratedColumns()) {
    TZDBSelectedColumns& generated = columns.GetGeneratedColumns();
    for (int32_t i = 0; i < generated.GetCount(); ++i)
      if (TZDBGeneratedColumnExpr* expr = generated.GetColumn(i)->GetGenerateExpr())
        evaluator.ResetTokens(expr->GetTokens());
  }
  if (columns.HasDefaultColumns()) {
    TZDBSelectedColumns& defaults = columns.GetDefaultColumns();
    for (int32_t i = 0; i < defaults.GetCount(); ++i)
      if (TZDBDefaultColumnExpr* expr = defaults.GetColumn(i)->GetDefaultExpr()) evaluator.ResetTokens(expr->GetTokens());
  }
}

// ---- the tables that constraints name ----

void TZDBTableManager::OpenReferencedObjects() {
  if (FTable.GetMaintaining() || FTable.GetBatchOperation() || !FTable.HasConstraintTables()) return;
  TZDBTableManagers* managers = GetDatabaseManager().GetTableManagers();
  if (managers == nullptr) return;
  TZDBSystemUserScope system(GetSessionManager());
  TZDBReferencedTables& tables = FTable.GetConstraintTables();
  int32_t i = 0;
  try {
    for (; i < tables.GetCount(); ++i) {
      TZDBBaseTable* table = tables.GetBaseTable(i);
      if (table == nullptr || table->GetMaintenance()) continue;
      TZDBTableManager* manager = managers->GetTableManager(*table);
      int32_t lockType = ltShared;
      bool noLock = manager->GetOpening();
      if (table->GetAlteringConstraint()) {
        lockType = ltExclusive;
        noLock = noLock || (manager->GetUseCount() > 0 && (table->GetLockState() & lsExclusiveLocked) != 0);
      }
      const bool locked = !noLock && manager->LockObject(lockType);
      try {
        manager->Open(false);
      } catch (...) {
        if (locked) manager->UnlockObject(lockType);
        throw;
      }
    }
  } catch (...) {
    for (int32_t j = i - 1; j >= 0; --j) {
      TZDBBaseTable* table = tables.GetBaseTable(j);
      if (table == nullptr || table->GetMaintenance()) continue;
      if (TZDBTableManager* manager = managers->GetTableManager(*table, false)) {
        try {
          manager->Close(false, false, true);
        } catch (...) {
        }
      }
    }
    throw;
  }
}

void TZDBTableManager::CloseReferencedObjects() {
  if (FTable.GetMaintaining() || FTable.GetBatchOperation() || !FTable.HasConstraintTables()) return;
  TZDBTableManagers* managers = GetDatabaseManager().GetTableManagers();
  if (managers == nullptr) return;
  TZDBSystemUserScope system(GetSessionManager());
  TZDBReferencedTables& tables = FTable.GetConstraintTables();
  std::exception_ptr failure;
  for (int32_t i = tables.GetCount() - 1; i >= 0; --i) {
    TZDBBaseTable* table = tables.GetBaseTable(i);
    if (table == nullptr || table->GetMaintenance()) continue;
    if (TZDBTableManager* manager = managers->GetTableManager(*table, false)) {
      try {
        manager->Close(false, false, true);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// ---- TZDBTableManagers ----

std::unique_ptr<TZDBSchemaObjectManager> TZDBTableManagers::CreateManager(TZDBLocalDatabaseManagerBase& DatabaseManager,
                                                                          TZDBPrivilegedSchemaObject& SchemaObject) {
  auto* table = dynamic_cast<TZDBBaseTable*>(&SchemaObject);
  if (table == nullptr) throw EZDBRuntimeError(u"A table manager manages base tables only");
  return DatabaseManager.CreateTableManager(*table);
}

TZDBTableManager* TZDBTableManagers::GetTableManager(TZDBBaseTable& Table, bool Create) {
  TZDBSchemaObjectManager* manager = Create ? Get(Table, true) : Find(Table);
  return static_cast<TZDBTableManager*>(manager);
}

void TZDBTableManagers::StartTransaction() {
  int32_t handle = 0;
  TZDBSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager)) static_cast<TZDBTableManager*>(manager)->StartTransaction(true);
}

void TZDBTableManagers::Commit(bool FlushAfterCommit) {
  int32_t handle = 0;
  TZDBSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager)) static_cast<TZDBTableManager*>(manager)->Commit(FlushAfterCommit);
}

void TZDBTableManagers::Rollback() {
  int32_t handle = 0;
  TZDBSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager)) static_cast<TZDBTableManager*>(manager)->Rollback();
}

}  // namespace zdb
