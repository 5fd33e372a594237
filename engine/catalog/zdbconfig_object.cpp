/*
 * Gives every configuration and catalog object its shared behaviour: identity and state flags,
 * change reporting, stream form, name checks, error raising and a cached list of dependencies.
 * Changes made through the setters flow to the owning configuration, but only from an object that
 * has a parent and is neither system nor temporary. Errors pass through helpers that add the
 * parent's type and name when both are known. The dependency cache is built on demand by
 * UpdateDependencies, and one re-entry flag shared by the building and walking methods stops
 * circular references from recursing forever. Loading goes through checked reads, which test the
 * remaining bytes before they touch the stream.
 */
#include "engine/catalog/zdbconfig_object.h"

#include <typeinfo>

#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_selection.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

// ---- constants ----------------------------------------------------------------------------------

namespace {
// GetConfigCharacterSet answers -1 for an object without a configuration, and that value ends in
// the 0 branch here, so callers must be ready for a size of 0.
int32_t BySet(int32_t CharacterSet, int32_t Ansi, int32_t Unicode) {
  return CharacterSet == csAnsi ? Ansi : CharacterSet == csUnicode ? Unicode : 0;
}
}  // namespace

int32_t MinIndexPageSize(int32_t CharacterSet) { return BySet(CharacterSet, 1024, 2048); }
int32_t DefaultIndexPageSize(int32_t CharacterSet) { return BySet(CharacterSet, 4096, 8192); }
int32_t MinBlobBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 64, 128); }
int32_t DefaultBlobBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 512, 1024); }
int32_t MinPublishBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 64, 128); }
int32_t DefaultPublishBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 512, 1024); }

const char16_t* const PrivilegeNames[12] = {u"Select", u"Insert",   u"Update", u"Delete",  u"Create",  u"Alter",
                                            u"Drop",   u"Maintain", u"Backup", u"Restore", u"Execute", u"All"};
const char16_t* const ShortDayNames[7] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
const char16_t* const DayNames[7] = {u"Monday", u"Tuesday", u"Wednesday", u"Thursday",
                                     u"Friday", u"Saturday", u"Sunday"};
const char16_t* const ShortMonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                             u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const char16_t* const MonthNames[12] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                        u"July",    u"August",   u"September", u"October", u"November", u"December"};
const char16_t* const OrdinalNames[5] = {u"First", u"Second", u"Third", u"Fourth", u"Last"};

String TrimSQLText(StringView Text) {
  // Blanks are trimmed once, before the line breaks. A blank in front of a removed CR LF therefore
  // stays: "a", blank, CR LF, blank becomes "a", blank. A lone LF also stays.
  String result = TrimRightChar(Text, u' ');
  while (result.size() >= 2 && result[result.size() - 2] == u'\r' && result.back() == u'\n') result.resize(result.size() - 2);
  return result;
}

String TrimBlanksAndBreaks(StringView Text) {
  size_t end = Text.size();
  while (end > 0 && (Text[end - 1] == u' ' || Text[end - 1] == u'\r' || Text[end - 1] == u'\n')) --end;
  return String(Text.substr(0, end));
}

int32_t PeekID(TZDBMemoryStream& Stream) {
  const int64_t position = Stream.GetPosition();
  const int32_t id = Stream.ReadInteger();
  // The read has moved the position, so it is put back for the Load that follows to read the same
  // ID again.
  Stream.SetPositionDirect(static_cast<int32_t>(position));
  return id;
}

// ---- information tables -------------------------------------------------------------------------

void TZDBInfoTableDef::Start(int32_t CharacterSet) {
  // This takes the minimum block size, not the default one: 64 for ANSI and 128 for Unicode.
  // Columns and indexes are emptied below, so a definition can be started again for another table.
  BlobBlockSize = MinBlobBlockSize(CharacterSet);
  MaxRowBufferSize = 4096;
  MaxIndexBufferSize = 8192;
  MaxBlobBufferSize = 4096;
  Columns.clear();
  Indexes.clear();
}

void TZDBInfoTableDef::AddVarChar(StringView Name, int32_t Length, bool IgnoreCase) {
  Columns.push_back({String(Name), DataTypeCharacter, SubTypeVarying, Length, IgnoreCase});
}

void TZDBInfoTableDef::AddClob(StringView Name, bool IgnoreCase) {
  Columns.push_back({String(Name), DataTypeLargeObject, SubTypeClob, 0, IgnoreCase});
}

void TZDBInfoTableDef::AddColumn(StringView Name, int32_t DataType, bool IgnoreCase) {
  Columns.push_back({String(Name), DataType, 0, 0, IgnoreCase});
}

void TZDBInfoTableDef::AddDecimal(StringView Name, int32_t Scale) {
  AddColumn(Name, DataTypeDecimal);
  // AddColumn has just appended the column, so back() is the new one and only its scale remains to
  // be set.
  Columns.back().Scale = Scale;
}

void TZDBInfoTableDef::AddIndexes(int32_t FirstPosition, int32_t LastPosition) {
  // Positions count from 1 while the vector counts from 0: AddIndexes(2, 3) indexes Columns[1] and
  // Columns[2]. The columns must already have been added, because the subscript is not
  // range-checked. Nothing is added when LastPosition is below FirstPosition.
  for (int32_t position = FirstPosition; position <= LastPosition; ++position)
    Indexes.push_back({Columns[static_cast<size_t>(position - 1)].Name, position});
}

// ---- TZDBConfigObject ---------------------------------------------------------------------------

TZDBConfigObject::TZDBConfigObject(TZDBConfig* OwnerConfig) : FConfig(OwnerConfig) {}

// Defined here and not in the header because the header only forward-declares the type held by
// FDependencies, and unique_ptr needs the complete type to delete it.
TZDBConfigObject::~TZDBConfigObject() = default;

void TZDBConfigObject::SetID(int32_t Value) {
  if (Value == FID) return;
  FID = Value;
  SetModified(true);
}

uint32_t TZDBConfigObject::GetCRC32() const {
  // An object outside any configuration has no character set of its own: it hashes as Unicode.
  const int32_t characterSet = GetConfigCharacterSet() == csAnsi ? csAnsi : csUnicode;
  // The character set decides how many bytes each character of a string takes, so the same name
  // gives different checksums in an ANSI and a Unicode configuration.
  TZDBMemoryStream stream(characterSet);
  stream.SetBlockSize(16384);
  // Save is virtual, so a kind's own override decides what enters the checksum. Of the base fields
  // only the name and the hidden flag count; a new ID or description leaves the result unchanged.
  Save(stream, true);
  return stream.CalculateCRC32();
}

void TZDBConfigObject::SetName(StringView Value) {
  // The comparison uses the untrimmed value. Passing "AB" with a trailing blank to an object named
  // "AB" stores the same text again and still marks it modified.
  if (Value == StringView(FName)) return;
  FName = TrimRightChar(Value, u' ');
  SetModified(true);
}

void TZDBConfigObject::SetDescription(StringView Value) {
  if (Value == StringView(FDescription)) return;
  FDescription = String(Value);
  SetModified(true);
}

// The arguments are laid out as Before, then parent type and parent name if both are present, then
// After. The two templates must number their placeholders accordingly: for MetadataError the
// message is the third argument in the plain form and the fifth in the form with a parent.
void TZDBConfigObject::RaiseWithParent(int32_t Code, StringView PlainTemplate, StringView ParentTemplate,
                                       std::initializer_list<StringView> Before,
                                       std::initializer_list<StringView> After, int32_t Line,
                                       int32_t Column) const {
  const String parentType = GetParentTypeName();
  const String parentName = GetParentName();
  std::vector<String> args(Before.begin(), Before.end());
  const bool withParent = !parentType.empty() && !parentName.empty();
  if (withParent) {
    args.push_back(parentType);
    args.push_back(parentName);
  }
  args.insert(args.end(), After.begin(), After.end());
  throw EZDBException(Code, SubstituteArgs(withParent ? ParentTemplate : PlainTemplate, args), Line, Column);
}

void TZDBConfigObject::MetadataError(StringView Message, int32_t Line, int32_t Column) const {
  RaiseWithParent(ZDB_ERROR_METADATA, ZDB_MSG_METADATA, ZDB_MSG_METADATA_IN, {GetTypeName(), FName}, {Message},
                  Line, Column);
}

int32_t TZDBConfigObject::GetConfigCharacterSet() const {
  return FConfig != nullptr ? FConfig->GetCharacterSet() : -1;
}

Currency TZDBConfigObject::GetConfigVersion() const {
  return FConfig != nullptr ? FConfig->GetVersion() : Currency{};
}

// There is no modified flag per object; the answer is that of the whole configuration.
bool TZDBConfigObject::GetModified() const { return FConfig != nullptr && FConfig->GetModified(); }

void TZDBConfigObject::SetModified(bool Value) {
  // An object still being set up outside a container, or one that is system or temporary, must not
  // make the configuration look changed. The parent therefore has to be set before a change for
  // that change to be reported.
  if (FConfig != nullptr && FParent != nullptr && !FSystemObject && !FTemporary && !FTemporaryForSession)
    FConfig->SetModified(Value);
}

void TZDBConfigObject::SetHidden(bool Value) { FHidden = Value; }
void TZDBConfigObject::SetReadOnly(bool Value) { FReadOnly = Value; }
void TZDBConfigObject::SetSystemObject(bool Value) { FSystemObject = Value; }
void TZDBConfigObject::SetTemporary(bool Value) { FTemporary = Value; }
void TZDBConfigObject::SetTemporaryForSession(bool Value) { FTemporaryForSession = Value; }

void TZDBConfigObject::InvalidIdentifierError(StringView Name) const {
  RaiseWithParent(ZDB_ERROR_INVALID_IDENTIFIER, ZDB_MSG_INVALID_IDENTIFIER, ZDB_MSG_INVALID_IDENTIFIER_IN,
                  {GetTypeName(), Name}, {});
}

const String& TZDBConfigObject::GetName() const { return FName; }
bool TZDBConfigObject::GetNameRequired() const { return true; }
bool TZDBConfigObject::GetNameValidation() const { return true; }
String TZDBConfigObject::GetTypeName() const { return u"object"; }

String TZDBConfigObject::GetParentName() const {
  if (FParent == nullptr) return String();
  // A container is only a list between two objects, so the question is passed on to it and the
  // message can name the object that owns the list. GetParentTypeName follows the same path, which
  // keeps type and name in step.
  if (dynamic_cast<const TZDBConfigObjects*>(FParent) != nullptr) return FParent->GetParentName();
  return FParent->GetName();
}

String TZDBConfigObject::GetParentTypeName() const {
  if (FParent == nullptr) return String();
  if (dynamic_cast<const TZDBConfigObjects*>(FParent) != nullptr) return FParent->GetParentTypeName();
  return FParent->GetTypeName();
}

void TZDBConfigObject::SystemObjectError() const {
  RaiseWithParent(ZDB_ERROR_SYSTEM_OBJECT, ZDB_MSG_SYSTEM_OBJECT, ZDB_MSG_SYSTEM_OBJECT_IN, {GetTypeName(), FName},
                  {});
}

void TZDBConfigObject::ClearDependencies() {
  // The list object is kept for reuse and only emptied. Clearing FDependenciesSet is what makes
  // the next UpdateDependencies build it again.
  if (FDependencies != nullptr && FDependencies->GetCount() > 0) FDependencies->Clear();
  FDependenciesSet = false;
}

bool TZDBConfigObject::GetHasDependencies() const {
  return FDependencies != nullptr && FDependencies->GetCount() > 0;
}

bool TZDBConfigObject::GetHasMutualDependencies() {
  UpdateDependencies();
  if (!GetHasDependencies()) return false;
  // The list may change while the entries are asked: walk a copy.
  const std::vector<TZDBConfigObject*> entries = FDependencies->GetObjects();
  // A dependency is mutual when an object in this list also lists this one. The entry's dependency
  // parent is asked, since an entry may be a part of the object that holds the dependencies.
  for (TZDBConfigObject* entry : entries)
    if (entry->GetDependencyParentObject()->DependencyExists(this, false)) return true;
  return false;
}

TZDBSelectedConfigObjects& TZDBConfigObject::GetDependencies() {
  // The list is created on first use, so objects without dependencies carry only a null pointer.
  // Tests for emptiness should use GetHasDependencies, which does not create it.
  if (FDependencies == nullptr) {
    FDependencies = std::make_unique<TZDBSelectedConfigObjects>(FConfig);
    FDependencies->SetParent(this);
  }
  return *FDependencies;
}

// The hooks from here to DropReference are empty, so a kind that overrides none of them takes part
// in the walks without effect. UpdateDependencies, AlterDependencies, ResetID and DropDependencies
// call the first four.
void TZDBConfigObject::BuildDependencies() {}
void TZDBConfigObject::AlterReferences(StringView) {}
void TZDBConfigObject::ResetReferenceIDs(int32_t) {}
void TZDBConfigObject::DropReferences() {}
TZDBConfigObject* TZDBConfigObject::GetDependencyParentObject() { return this; }
void TZDBConfigObject::CheckReference(TZDBConfigObject*) {}
void TZDBConfigObject::UpdateReferenceID(TZDBConfigObject*, int32_t) {}
void TZDBConfigObject::RenameReference(TZDBConfigObject*, StringView) {}
void TZDBConfigObject::DropReference(TZDBConfigObject*) {}

void TZDBConfigObject::StillReferencedError(TZDBConfigObject* ReferencingObject, StringView OperationName) const {
  const String parentType = GetParentTypeName();
  const String parentName = GetParentName();
  const bool selfParent = !parentType.empty() && !parentName.empty();
  const String refParentType = ReferencingObject->GetParentTypeName();
  const String refParentName = ReferencingObject->GetParentName();
  const bool refParent = !refParentType.empty() && !refParentName.empty();
  // The argument list has five to nine entries: type and name, optional parent pair, operation,
  // referencing type and name, optional parent pair. The operation is thus third without a parent
  // and fifth with one, which is why four templates are needed.
  std::vector<String> args{GetTypeName(), FName};
  if (selfParent) {
    args.push_back(parentType);
    args.push_back(parentName);
  }
  args.emplace_back(OperationName);
  args.push_back(ReferencingObject->GetTypeName());
  args.push_back(ReferencingObject->GetName());
  if (refParent) {
    args.push_back(refParentType);
    args.push_back(refParentName);
  }
  const char16_t* templ = selfParent ? (refParent ? ZDB_MSG_REFERENCED_IN_BY_IN : ZDB_MSG_REFERENCED_IN)
                                     : (refParent ? ZDB_MSG_REFERENCED_BY_IN : ZDB_MSG_REFERENCED);
  throw EZDBException(ZDB_ERROR_REFERENCED, SubstituteArgs(templ, args));
}

bool TZDBConfigObject::SameDependencyObject(TZDBConfigObject* Other) {
  return Other == this || Other == GetDependencyParentObject();
}

void TZDBConfigObject::AddToSelection(TZDBSelectedConfigObjects& Selection) {
  if (FHidden) return;
  // Order 0 marks an entry as not yet placed; DependencyExists with OrderedOnly looks at such
  // entries alone. A value left from an earlier ordering would make it skip this object.
  FDependencyOrder = 0;
  Selection.Add(this);
}

void TZDBConfigObject::BuildAlterSQL(int32_t, TZDBConfigObject*, Char) {}

void TZDBConfigObject::AssignID() {
  // ID 0 means that none has been assigned. An existing ID is kept, and without a configuration
  // the ID stays 0.
  if (FConfig != nullptr && FID == 0) SetID(FConfig->GetNextID());
}

int64_t TZDBConfigObject::GetMemorySize() const {
  // sizeof covers the base class only, because the static type counts here, so a kind with fields
  // of its own has to add them in its override. Each UTF-16 unit counts as two bytes.
  int64_t size = static_cast<int64_t>(sizeof(*this)) +
                 2 * static_cast<int64_t>(FName.size() + FInternalName.size() + FDescription.size());
  if (FDependencies != nullptr) size += FDependencies->GetMemorySize();
  return size;
}

int32_t TZDBConfigObject::GetMemoryCount() const { return 1; }

bool TZDBConfigObject::IsValidIdentifier(StringView Name) const { return IsValidName(Name); }

void TZDBConfigObject::ValidateName(StringView Name) const {
  // An empty name passes when the kind does not require one.
  if (GetNameRequired() && Name.empty()) InvalidIdentifierError(Name);
  if (!Name.empty() && GetNameValidation()) {
    if (!IsValidIdentifier(Name)) InvalidIdentifierError(Name);
    // Temporary objects are excused from the length limit but not from the identifier check above.
    // A name of 40 units passes and one of 41 raises.
    if (!FTemporary && static_cast<int32_t>(Name.size()) > MaxObjectNameLength) InvalidIdentifierError(Name);
  }
}

void TZDBConfigObject::Reset() { ClearDependencies(); }

void TZDBConfigObject::ResetID() {
  const int32_t oldID = FID;
  // AssignID only acts on ID 0, so the old ID has to be removed for a moment to obtain a new one.
  FID = 0;
  AssignID();
  const int32_t newID = FID;
  // The object carries its old ID again while the references are updated, and the new ID travels
  // as the argument. With old ID 7 and next ID 12, ResetReferenceIDs(12) runs while GetID still
  // returns 7.
  FID = oldID;
  try {
    ResetReferenceIDs(newID);
  } catch (...) {
    // The new ID is kept on failure too, since some references may already have been changed to
    // it.
    FID = newID;
    throw;
  }
  FID = newID;
}

// Copies the ID along with the name, so the target takes over the source's identity. Internal
// name, parent, configuration and the system and temporary flags remain those of the target.
void TZDBConfigObject::Assign(const TZDBConfigObject& FromObject, bool) {
  FPosition = FromObject.FPosition;
  FID = FromObject.FID;
  FName = FromObject.FName;
  FDescription = FromObject.FDescription;
  FHidden = FromObject.FHidden;
  FReadOnly = FromObject.FReadOnly;
  SetModified(true);
  // The cached list was built for the former content and must not outlive it.
  ClearDependencies();
}

bool TZDBConfigObject::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  if (CompareID && FID != ObjectToCompare.FID) return false;
  // Names match without regard to case, descriptions only exactly. Position, hidden and read-only
  // are not compared.
  return TextEqualsIgnoreCase(FName, ObjectToCompare.FName) && FDescription == ObjectToCompare.FDescription;
}

bool TZDBConfigObject::Same(const TZDBConfigObject& ObjectToCompare) const {
  // The exact dynamic types must agree, so a derived kind is never the same as its base. GetName
  // is used instead of FName because kinds may take their name from elsewhere.
  return typeid(*this) == typeid(ObjectToCompare) && TextEqualsIgnoreCase(GetName(), ObjectToCompare.GetName());
}

// Load must read the full form in exactly this order. GetNameRequired has to give the same answer
// on both sides, because it decides whether the two strings are present at all.
void TZDBConfigObject::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  if (CRCOnly) {
    if (GetNameRequired()) Stream.WriteString(FName);
    Stream.WriteBoolean(FHidden);
    return;
  }
  Stream.WriteInteger(FID);
  if (GetNameRequired()) {
    Stream.WriteString(FName);
    Stream.WriteString(FDescription);
  }
  Stream.WriteBoolean(FHidden);
  Stream.WriteBoolean(FReadOnly);
}

void TZDBConfigObject::Load(TZDBMemoryStream& Stream) {
  FID = LoadInteger(Stream);
  if (GetNameRequired()) {
    FName = LoadString(Stream);
    FDescription = LoadString(Stream);
    // The internal name is not part of the stream; after a load it starts out equal to the name.
    FInternalName = FName;
  }
  FHidden = LoadBoolean(Stream);
  FReadOnly = LoadBoolean(Stream);
  ClearDependencies();
  // Set last, so a read that raises does not mark the object as loaded, although fields read
  // before the failure keep their new values.
  FLoaded = true;
}

void TZDBConfigObject::Validate() { ValidateName(GetName()); }
void TZDBConfigObject::Compile() {}
void TZDBConfigObject::Decompile() {}

void TZDBConfigObject::CheckSystemObject() const {
  if (FSystemObject) SystemObjectError();
}

void TZDBConfigObject::UpdateDependencies() {
  // A call that arrives while the list is being built returns at once, and its caller sees the
  // list as far as it has come.
  if (FDependenciesSet || FProcessingDependencies) return;
  FProcessingDependencies = true;
  try {
    BuildDependencies();
    if (GetHasDependencies()) {
      FDependencies->SortByID();
      FDependencies->RemoveDuplicates();
    }
  } catch (...) {
    // FDependenciesSet stays false here, so the next call tries to build the list again.
    FProcessingDependencies = false;
    throw;
  }
  FProcessingDependencies = false;
  FDependenciesSet = true;
}

void TZDBConfigObject::CheckDependencies(StringView OperationName) {
  UpdateDependencies();
  // Only the first entry of the sorted list is reported, even when several objects still refer to
  // this one.
  if (GetHasDependencies()) StillReferencedError(FDependencies->GetObject(0), OperationName);
}

namespace {
// Sets the re-entry guard for the length of one dependency walk, also when it raises.
class TDependencyGuard {
 public:
  // Create a guard only after testing that the flag is clear: the destructor sets it to false
  // without restoring an earlier value, so a nested guard would end the outer walk's protection.
  explicit TDependencyGuard(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TDependencyGuard() { FFlag = false; }
  TDependencyGuard(const TDependencyGuard&) = delete;
  TDependencyGuard& operator=(const TDependencyGuard&) = delete;

 private:
  bool& FFlag;
};
}  // namespace

void TZDBConfigObject::AlterDependencies(StringView NewName) {
  // If A refers to B and B back to A, the walk returns to A while its flag is set and stops here.
  if (FProcessingDependencies) return;
  TDependencyGuard guard(FProcessingDependencies);
  AlterReferences(NewName);
}

void TZDBConfigObject::DropDependencies() {
  if (FProcessingDependencies) return;
  {
    // The inner block ends the guard before the cache is marked stale. The handler does the same
    // marking on failure, when some references may already be gone, so either way the next query
    // rebuilds the list.
    TDependencyGuard guard(FProcessingDependencies);
    try {
      DropReferences();
    } catch (...) {
      FDependenciesSet = false;
      throw;
    }
  }
  FDependenciesSet = false;
}

bool TZDBConfigObject::DependencyExists(TZDBConfigObject* SourceObject, bool OrderedOnly) {
  UpdateDependencies();
  // During a walk or build of this object the answer is false, which ends a circular search. The
  // update above is harmless in that case, since it returns on the same flag.
  if (FProcessingDependencies) return false;
  if (!GetHasDependencies()) return false;
  // The loop below runs over the live list, not a copy; while the flag is set, a nested
  // UpdateDependencies cannot rebuild it.
  TDependencyGuard guard(FProcessingDependencies);
  for (TZDBConfigObject* entry : FDependencies->GetObjects()) {
    // Entries that already have an order count as settled, so with OrderedOnly only those still at
    // 0 can block.
    if (OrderedOnly && entry->GetDependencyOrder() != 0) continue;
    if (entry->SameDependencyObject(SourceObject)) return true;
  }
  return false;
}

// The base has no SQL form, so each of these text hooks returns an empty string.
String TZDBConfigObject::GetCreateSQL(bool, bool, bool) { return String(); }
String TZDBConfigObject::GetPostCreateSQL() { return String(); }
String TZDBConfigObject::GetAlterSQL() { return String(); }
String TZDBConfigObject::GetPreDropSQL() { return String(); }
String TZDBConfigObject::GetDropSQL(bool, bool) { return String(); }

void TZDBConfigObject::CheckVersion(Currency Version) const {
  // An equal version passes: raw 20500 is accepted and 20501 raises.
  if (Version > CurrentConfigVersion) MetadataError(ZDB_DETAIL_NEWER_VERSION, 0, 0);
}

// ---- checked reads ------------------------------------------------------------------------------

void TZDBConfigObject::NeedBytes(const TZDBMemoryStream& Stream, int64_t Count) const {
  // No memory stream has a size or position of its own: the direct reads save a virtual call per
  // field of every load.
  const int64_t position = Stream.TZDBMemoryStream::GetPosition();
  // Subtracting the position avoids the overflow that position + Count could cause with a huge
  // count. With size 20 and position 18, two bytes remain: a count of 2 passes and 4 raises. A
  // count of 0 passes at the very end.
  if (Count < 0 || position < 0 || Stream.TZDBMemoryStream::GetSize() - position < Count)
    MetadataError(ZDB_DETAIL_STREAM_DAMAGED);
}

int32_t TZDBConfigObject::LoadInteger(TZDBMemoryStream& Stream) const {
  NeedBytes(Stream, 4);
  return Stream.ReadInteger();
}

bool TZDBConfigObject::LoadBoolean(TZDBMemoryStream& Stream) const {
  NeedBytes(Stream, 1);
  return Stream.ReadBoolean();
}

uint8_t TZDBConfigObject::LoadByte(TZDBMemoryStream& Stream) const {
  NeedBytes(Stream, 1);
  return Stream.ReadByte();
}

int16_t TZDBConfigObject::LoadSmallInt(TZDBMemoryStream& Stream) const {
  NeedBytes(Stream, 2);
  return Stream.ReadSmallInt();
}

int64_t TZDBConfigObject::LoadLargeInt(TZDBMemoryStream& Stream) const {
  NeedBytes(Stream, 8);
  return Stream.ReadLargeInt();
}

double TZDBConfigObject::LoadDouble(TZDBMemoryStream& Stream) const {
  NeedBytes(Stream, 8);
  return Stream.ReadDouble();
}

Currency TZDBConfigObject::LoadCurrency(TZDBMemoryStream& Stream) const {
  NeedBytes(Stream, 8);
  return Stream.ReadCurrency();
}

String TZDBConfigObject::LoadString(TZDBMemoryStream& Stream) const {
  const int32_t count = LoadInteger(Stream);
  const int64_t unitSize = Stream.GetCharacterSet() == csUnicode ? 2 : 1;
  if (count < 0) MetadataError(ZDB_DETAIL_STREAM_DAMAGED);
  // The product is formed in 64 bits, so a damaged count near the Int32 limit cannot wrap round to
  // a small number. A count of 3 needs 6 bytes in a Unicode stream and 3 in an ANSI one.
  NeedBytes(Stream, count * unitSize);
  // Step back over the count so that the stream's own reader converts the text.
  Stream.SetPositionDirect(static_cast<int32_t>(Stream.GetPosition() - 4));
  String value;
  Stream.ReadString(value);
  return value;
}

int32_t TZDBConfigObject::LoadCount(TZDBMemoryStream& Stream, int32_t MinElementBytes) const {
  const int32_t count = LoadInteger(Stream);
  if (count < 0) MetadataError(ZDB_DETAIL_STREAM_DAMAGED);
  // Checking before the caller sees the count keeps a damaged value from driving a huge allocation
  // or loop. A count of 1000 with elements of at least 4 bytes needs 4000 remaining bytes; a
  // minimum of 0 or less is taken as 1. The position is left on the first element.
  NeedBytes(Stream, static_cast<int64_t>(count) * (MinElementBytes > 0 ? MinElementBytes : 1));
  return count;
}

}  // namespace zdb
