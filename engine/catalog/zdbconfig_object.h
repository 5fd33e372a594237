#pragma once
// The base of every configuration and catalog object and of their containers: identity (ID, name,
// internal name, description), placement (configuration, parent, position), the five state flags, the
// dependency cache with its visitor protocol, the error raisers that every kind shares, the SQL text
// hooks, and the versioned stream form with its reduced CRC-only form.
//
// Stream form of the base (little-endian; strings are an Int32 count of character units followed by
// the units, two bytes each in a Unicode stream, one code-page byte each in an ANSI stream):
//
//   full form                         CRC-only form (structure checksum)
//   --------------------------------  ------------------------------------
//   Int32   ID                        string  Name        (when NameRequired)
//   string  Name        (NameRequired)  Boolean Hidden
//   string  Description (NameRequired)
//   Boolean Hidden
//   Boolean ReadOnly
//
// Kinds append their own fields after those of their ancestors. Worked example, a named object with
// ID 7, name "AB", empty description, neither hidden nor read-only, Unicode stream:
//   07 00 00 00  02 00 00 00 41 00 42 00  00 00 00 00  00  00
// and its CRC form: 02 00 00 00 41 00 42 00  00.
//
// A configuration or catalog stream begins with its version as a Currency (raw 20500 for 2.05); a
// stream newer than 2.05 is refused with error 100 before anything is read. Every read of this layer
// is checked against the bytes that remain: a stream cut short or a count larger than what follows
// raises error 100 ("The stream is incomplete or damaged") instead of reading zeros.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_stream.h"

namespace zdb {

class TZDBConfig;
class TZDBConfigObjects;
class TZDBSelectedConfigObjects;

// Character sets of a configuration (fixed values).
enum TZDBCharacterSet : int32_t { csAnsi = 0, csUnicode = 1 };

// Page and block sizes by character set; 0 for any other value.
int32_t MinIndexPageSize(int32_t CharacterSet);
int32_t DefaultIndexPageSize(int32_t CharacterSet);
int32_t MinBlobBlockSize(int32_t CharacterSet);
int32_t DefaultBlobBlockSize(int32_t CharacterSet);
int32_t MinPublishBlockSize(int32_t CharacterSet);
int32_t DefaultPublishBlockSize(int32_t CharacterSet);

// Name tables shared by the kinds.
extern const char16_t* const PrivilegeNames[12];   // "Select" ... "Execute", "All"
extern const char16_t* const ShortDayNames[7];     // "Mon" ... "Sun"
extern const char16_t* const DayNames[7];          // "Monday" ... "Sunday"
extern const char16_t* const ShortMonthNames[12];  // "Jan" ... "Dec"
extern const char16_t* const MonthNames[12];       // "January" ... "December"
extern const char16_t* const OrdinalNames[5];      // "First" ... "Fourth", "Last"

// Longest object name, in UTF-16 code units (temporary objects excepted).
inline constexpr int32_t MaxObjectNameLength = 40;
// The stream version this engine writes, and the newest it reads.
inline constexpr Currency CurrentConfigVersion = Currency::FromRaw(20500);

inline constexpr char16_t ZDB_DETAIL_NEWER_VERSION[] = u"The object has been updated by a newer version of the engine";
inline constexpr char16_t ZDB_DETAIL_STREAM_DAMAGED[] = u"The stream is incomplete or damaged";

// The text with trailing blanks removed and then every trailing CR LF pair removed.
String TrimSQLText(StringView Text);
// The text without the blanks and line breaks it ends with, in any mix.
String TrimBlanksAndBreaks(StringView Text);
// The Int32 at the stream's position; the position does not move (0 when fewer than 4 bytes remain).
int32_t PeekID(TZDBMemoryStream& Stream);

// Marks, for the current thread, that an enclosing all-or-nothing load has already checked the stream
// form being read, so that nested containers read it once only.
class TZDBStreamCheckScope {
 public:
  TZDBStreamCheckScope() { ++FDepth; }
  ~TZDBStreamCheckScope() { --FDepth; }
  TZDBStreamCheckScope(const TZDBStreamCheckScope&) = delete;
  TZDBStreamCheckScope& operator=(const TZDBStreamCheckScope&) = delete;
  static bool Active() { return FDepth > 0; }

 private:
  static thread_local int32_t FDepth;
};

// One system information table as the kinds define it; the table definition of the catalog turns it
// into columns and indexes. Column positions count from 1: column 0 is the hidden "__RowID".
struct TZDBInfoColumnDef {
  String Name;
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Length = 0;
  bool IgnoreCase = false;
  int32_t Scale = 0;
  bool operator==(const TZDBInfoColumnDef&) const = default;
};
struct TZDBInfoIndexDef {
  String Name;
  int32_t ColumnPosition = 1;  // the index's one column; index type 0
  bool operator==(const TZDBInfoIndexDef&) const = default;
};
struct TZDBInfoTableDef {
  int32_t BlobBlockSize = 0;
  int32_t MaxRowBufferSize = 4096;
  int32_t MaxIndexBufferSize = 8192;
  int32_t MaxBlobBufferSize = 4096;
  std::vector<TZDBInfoColumnDef> Columns;
  std::vector<TZDBInfoIndexDef> Indexes;

  // The common start of every information table: the BLOB block size of the character set.
  void Start(int32_t CharacterSet);
  void AddVarChar(StringView Name, int32_t Length, bool IgnoreCase = true);
  void AddClob(StringView Name, bool IgnoreCase = true);
  void AddColumn(StringView Name, int32_t DataType, bool IgnoreCase = false);
  void AddDecimal(StringView Name, int32_t Scale);
  // One index per column from FirstPosition to LastPosition, each named like its column.
  void AddIndexes(int32_t FirstPosition, int32_t LastPosition);
};

// The base object. An object belongs to its parent container (which frees it); the configuration
// (null for a configuration root) outlives it. Objects hold no locks: the managers above serialize
// access to them.
class TZDBConfigObject {
 public:
  // AlterType of BuildAlterSQL.
  static constexpr int32_t AlterCreate = 0;
  static constexpr int32_t AlterAlter = 1;
  static constexpr int32_t AlterDrop = 2;

  explicit TZDBConfigObject(TZDBConfig* OwnerConfig);
  TZDBConfigObject(const TZDBConfigObject&) = delete;
  TZDBConfigObject& operator=(const TZDBConfigObject&) = delete;
  virtual ~TZDBConfigObject();

  // ---- fields and properties ----
  TZDBConfig* GetConfig() const { return FConfig; }
  int32_t GetPosition() const { return FPosition; }
  void SetPosition(int32_t Value) { FPosition = Value; }
  int32_t GetNewPosition() const { return FNewPosition; }
  void SetNewPosition(int32_t Value) { FNewPosition = Value; }
  bool GetLoaded() const { return FLoaded; }
  void SetLoaded(bool Value) { FLoaded = Value; }
  bool GetRemoved() const { return FRemoved; }
  void SetRemoved(bool Value) { FRemoved = Value; }
  int32_t GetID() const { return FID; }
  // Marks the object modified when the value differs.
  void SetID(int32_t Value);
  uint32_t GetCRC32() const;
  TZDBConfigObject* GetParent() const { return FParent; }
  void SetParent(TZDBConfigObject* Value) { FParent = Value; }
  // Stores the value without trailing blanks when it differs exactly; no validation, internal name kept.
  void SetName(StringView Value);
  const String& GetInternalName() const { return FInternalName; }
  void SetInternalName(StringView Value) { FInternalName = String(Value); }
  const String& GetDescription() const { return FDescription; }
  void SetDescription(StringView Value);
  bool GetHidden() const { return FHidden; }
  bool GetReadOnly() const { return FReadOnly; }
  bool GetSystemObject() const { return FSystemObject; }
  bool GetTemporary() const { return FTemporary; }
  bool GetTemporaryForSession() const { return FTemporaryForSession; }
  int32_t GetDependencyOrder() const { return FDependencyOrder; }
  void SetDependencyOrder(int32_t Value) { FDependencyOrder = Value; }
  bool GetProcessingDependencies() const { return FProcessingDependencies; }
  bool GetDependenciesSet() const { return FDependenciesSet; }

  // ---- virtual operations, in the order of the object model ----
  [[noreturn]] virtual void MetadataError(StringView Message, int32_t Line = 0, int32_t Column = 0) const;
  virtual int32_t GetConfigCharacterSet() const;
  virtual Currency GetConfigVersion() const;
  virtual bool GetModified() const;
  virtual void SetModified(bool Value);
  virtual void SetHidden(bool Value);
  virtual void SetReadOnly(bool Value);
  virtual void SetSystemObject(bool Value);
  virtual void SetTemporary(bool Value);
  virtual void SetTemporaryForSession(bool Value);
  [[noreturn]] virtual void InvalidIdentifierError(StringView Name) const;
  // A reference to stored text: kinds that name themselves after something else return that text.
  virtual const String& GetName() const;
  virtual bool GetNameRequired() const;
  virtual bool GetNameValidation() const;
  virtual String GetTypeName() const;
  virtual String GetParentName() const;
  virtual String GetParentTypeName() const;
  [[noreturn]] virtual void SystemObjectError() const;
  virtual void ClearDependencies();
  virtual bool GetHasDependencies() const;
  virtual bool GetHasMutualDependencies();
  virtual TZDBSelectedConfigObjects& GetDependencies();
  virtual void BuildDependencies();
  virtual void AlterReferences(StringView NewName);
  virtual void ResetReferenceIDs(int32_t NewID);
  virtual void DropReferences();
  virtual TZDBConfigObject* GetDependencyParentObject();
  virtual void CheckReference(TZDBConfigObject* ReferencedObject);
  virtual void UpdateReferenceID(TZDBConfigObject* ReferencedObject, int32_t NewID);
  virtual void RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName);
  virtual void DropReference(TZDBConfigObject* ReferencedObject);
  [[noreturn]] virtual void StillReferencedError(TZDBConfigObject* ReferencingObject, StringView OperationName) const;
  virtual bool SameDependencyObject(TZDBConfigObject* Other);
  virtual void AddToSelection(TZDBSelectedConfigObjects& Selection);
  virtual void BuildAlterSQL(int32_t AlterType, TZDBConfigObject* TargetObject, Char StatementTerminator);
  virtual void AssignID();
  virtual int64_t GetMemorySize() const;
  virtual int32_t GetMemoryCount() const;
  virtual bool IsValidIdentifier(StringView Name) const;
  virtual void ValidateName(StringView Name) const;
  virtual void Reset();
  virtual void ResetID();
  virtual void Assign(const TZDBConfigObject& FromObject, bool CopyReferences);
  virtual bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const;
  virtual bool Same(const TZDBConfigObject& ObjectToCompare) const;
  virtual void Save(TZDBMemoryStream& Stream, bool CRCOnly) const;
  virtual void Load(TZDBMemoryStream& Stream);
  virtual void Validate();
  virtual void Compile();
  virtual void Decompile();
  virtual void CheckSystemObject() const;
  virtual void UpdateDependencies();
  virtual void CheckDependencies(StringView OperationName);
  virtual void AlterDependencies(StringView NewName);
  virtual void DropDependencies();
  virtual bool DependencyExists(TZDBConfigObject* SourceObject, bool OrderedOnly);
  virtual String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted);
  virtual String GetPostCreateSQL();
  virtual String GetAlterSQL();
  virtual String GetPreDropSQL();
  virtual String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly);

  // Refuses a stream newer than this engine with error 100.
  void CheckVersion(Currency Version) const;

  // ---- checked stream reads: error 100 when the stream holds fewer bytes than the form needs ----
  int32_t LoadInteger(TZDBMemoryStream& Stream) const;
  bool LoadBoolean(TZDBMemoryStream& Stream) const;
  uint8_t LoadByte(TZDBMemoryStream& Stream) const;
  int16_t LoadSmallInt(TZDBMemoryStream& Stream) const;
  int64_t LoadLargeInt(TZDBMemoryStream& Stream) const;
  double LoadDouble(TZDBMemoryStream& Stream) const;
  Currency LoadCurrency(TZDBMemoryStream& Stream) const;
  String LoadString(TZDBMemoryStream& Stream) const;
  // A count that precedes elements of at least MinElementBytes bytes each: refused when negative or
  // when the elements cannot fit in what remains.
  int32_t LoadCount(TZDBMemoryStream& Stream, int32_t MinElementBytes) const;
  // Error 100 unless Count bytes remain.
  void NeedBytes(const TZDBMemoryStream& Stream, int64_t Count) const;

 protected:
  // Raises one of the two forms of a template: with the parent when parent type name and parent name
  // are both present.
  [[noreturn]] void RaiseWithParent(int32_t Code, StringView PlainTemplate, StringView ParentTemplate,
                                    std::initializer_list<StringView> Before, std::initializer_list<StringView> After,
                                    int32_t Line = 0, int32_t Column = 0) const;

  TZDBConfig* FConfig;
  int32_t FPosition = -1;
  int32_t FNewPosition = -1;
  bool FLoaded = false;
  bool FRemoved = false;
  int32_t FID = 0;
  TZDBConfigObject* FParent = nullptr;
  String FName;
  String FInternalName;
  String FDescription;
  bool FHidden = false;
  bool FReadOnly = false;
  bool FSystemObject = false;
  bool FTemporary = false;
  bool FTemporaryForSession = false;
  std::unique_ptr<TZDBSelectedConfigObjects> FDependencies;
  bool FProcessingDependencies = false;
  bool FDependenciesSet = false;
  int32_t FDependencyOrder = 0;

  friend class TZDBConfigObjects;
};

}  // namespace zdb
