/*
 * Keeps the owner and the granted privileges of catalog objects and works out what a user may do
 * with them. Users and roles are stored as names, which are what gets saved and compared; the
 * pointers beside them are caches filled on demand. A check runs from CheckPrivilege or
 * ObjectVisible into GetEffectivePrivileges, which folds the entries into a bit set and remembers
 * it for one user. Code that changes the entries has to drop that set, as grant, revoke, drop and
 * load do. The finds of the container end in Visible, which hides objects the user can neither
 * select from nor execute.
 */
#include "engine/catalog/zdbconfig_privilege.h"

#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_selection.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/foundation/zdbstring_compare.h"

namespace zdb {

// A number outside 0 to 11 gives an empty string instead of reading past the table.
String PrivilegeName(int32_t Number) {
  return Number >= 0 && Number <= PrivilegeAll ? String(PrivilegeNames[Number]) : String();
}

// The scan includes PrivilegeAll, so the name of the whole set is accepted too, although it is not
// a privilege to store in an entry.
int32_t PrivilegeNumber(StringView Name) {
  for (int32_t number = 0; number <= PrivilegeAll; ++number)
    if (TextEqualsIgnoreCase(PrivilegeNames[number], Name)) return number;
  return -1;
}

namespace {
// GetName returns a reference, so the strings must outlive the call; hence the static table and
// the static empty string for numbers out of range. The order of the table must follow the
// privilege numbers.
const String& PrivilegeNameRef(int32_t Number) {
  static const String names[] = {u"Select", u"Insert",   u"Update", u"Delete",  u"Create",  u"Alter",
                                 u"Drop",   u"Maintain", u"Backup", u"Restore", u"Execute", u"All"};
  static const String none;
  return Number >= 0 && Number <= PrivilegeAll ? names[Number] : none;
}

// Holds for users and roles alike. Null gives false, so callers that test this first can use the
// pointer afterwards.
bool IsAuthorization(TZDBConfigObject* Object) { return dynamic_cast<TZDBAuthorization*>(Object) != nullptr; }
}  // namespace

// ---- TZDBPrivilege ------------------------------------------------------------------------------

void TZDBPrivilege::SetNumber(int32_t Value) {
  if (Value == FNumber) return;
  FNumber = Value;
  SetModified(true);
}

// Resolves the stored name on first use. A name that is not found leaves the pointer null without
// an error, so the lookup is tried again at the next call.
TZDBAuthorization* TZDBPrivilege::GetGrantedTo() {
  if (FGrantedTo == nullptr && FConfig != nullptr)
    FGrantedTo = static_cast<TZDBAuthorization*>(FConfig->GetAuthorizations().FindByName(FGrantedToName, false));
  return FGrantedTo;
}

// Null clears only the cached pointer: the name stays, and the next GetGrantedTo looks it up
// again. A name that differs only in case is neither copied nor counted as a change.
void TZDBPrivilege::SetGrantedTo(TZDBAuthorization* Value) {
  FGrantedTo = Value;
  if (Value != nullptr && !TextEqualsIgnoreCase(Value->GetName(), FGrantedToName)) {
    FGrantedToName = Value->GetName();
    SetModified(true);
  }
}

TZDBUser* TZDBPrivilege::GetGrantedBy() {
  if (FGrantedBy == nullptr && FConfig != nullptr) {
    FGrantedBy = static_cast<TZDBUser*>(FConfig->GetUsers().FindByName(FGrantedByName, false));
    // Only the pointer falls back to the System user. FGrantedByName keeps the stored name, and
    // that name is what Save writes.
    if (FGrantedBy == nullptr) FGrantedBy = FConfig->GetSystemUser();
  }
  return FGrantedBy;
}

void TZDBPrivilege::SetGrantedBy(TZDBUser* Value) {
  FGrantedBy = Value;
  if (Value != nullptr && !TextEqualsIgnoreCase(Value->GetName(), FGrantedByName)) {
    FGrantedByName = Value->GetName();
    SetModified(true);
  }
}

// An entry's parent is the privilege list, and the list's parent is the object. The result is null
// for an entry that is not in a list yet.
TZDBPrivilegedConfigObject* TZDBPrivilege::GetPrivilegedObject() const {
  return FParent != nullptr ? dynamic_cast<TZDBPrivilegedConfigObject*>(FParent->GetParent()) : nullptr;
}

const String& TZDBPrivilege::GetName() const { return PrivilegeNameRef(FNumber); }

void TZDBPrivilege::ClearDependencies() {
  TZDBConfigObject::ClearDependencies();
  FGrantedTo = nullptr;
  FGrantedBy = nullptr;
}

// The dependency is recorded for the object that holds the entry, not for the entry itself. An
// entry outside a privileged object records nothing.
void TZDBPrivilege::CheckReference(TZDBConfigObject* ReferencedObject) {
  if (!IsAuthorization(ReferencedObject)) return;
  if (TextEqualsIgnoreCase(ReferencedObject->GetName(), FGrantedToName) ||
      TextEqualsIgnoreCase(ReferencedObject->GetName(), FGrantedByName))
    if (TZDBPrivilegedConfigObject* object = GetPrivilegedObject())
      ReferencedObject->GetDependencies().Add(object);
}

// Must run while ReferencedObject still has its old name, because the entry is matched by that
// name. The two tests are independent: an entry that an authorization granted to itself gets both
// names changed.
void TZDBPrivilege::RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) {
  if (!IsAuthorization(ReferencedObject)) return;
  const String oldName = ReferencedObject->GetName();
  if (TextEqualsIgnoreCase(oldName, FGrantedToName)) {
    FGrantedToName = String(NewName);
    SetModified(true);
  }
  if (TextEqualsIgnoreCase(oldName, FGrantedByName)) {
    FGrantedByName = String(NewName);
    SetModified(true);
  }
}

void TZDBPrivilege::DropReference(TZDBConfigObject*) {
  // The privileged object handles drops: it deletes entries granted to the dropped authorization.
}

// Names count two bytes per character, so names of 5 and 6 characters add 22 bytes to the base
// size.
int64_t TZDBPrivilege::GetMemorySize() const {
  return TZDBConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FGrantedToName.size() + FGrantedByName.size());
}

void TZDBPrivilege::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBConfigObject::Assign(FromObject, CopyReferences);
  if (const auto* from = dynamic_cast<const TZDBPrivilege*>(&FromObject)) {
    FNumber = from->FNumber;
    FGrantedToName = from->FGrantedToName;
    FGrantedByName = from->FGrantedByName;
  }
}

bool TZDBPrivilege::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  if (!TZDBConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  const auto* other = dynamic_cast<const TZDBPrivilege*>(&ObjectToCompare);
  if (other == nullptr) return true;
  return FNumber == other->FNumber && TextEqualsIgnoreCase(FGrantedToName, other->FGrantedToName) &&
         TextEqualsIgnoreCase(FGrantedByName, other->FGrantedByName);
}

// Load reads the fields back in this same order, so both must change together. CRCOnly matters
// only to the base part; the number and both names are written in either form.
void TZDBPrivilege::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBConfigObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FNumber);
  Stream.WriteString(FGrantedToName);
  Stream.WriteString(FGrantedByName);
}

void TZDBPrivilege::Load(TZDBMemoryStream& Stream) {
  TZDBConfigObject::Load(Stream);
  FNumber = LoadInteger(Stream);
  FGrantedToName = LoadString(Stream);
  FGrantedByName = LoadString(Stream);
  // The old pointers belong to the names held before the load. Kept, they would be returned by the
  // getters in place of the authorizations just read.
  FGrantedTo = nullptr;
  FGrantedBy = nullptr;
}

// ---- TZDBPrivileges -----------------------------------------------------------------------------

bool TZDBPrivileges::IsDuplicate(TZDBConfigObject* NewObject, TZDBConfigObject* Existing) const {
  // The grantor does not count: the same privilege for the same grantee is a duplicate even when
  // another user grants it. The casts need both objects to be privileges.
  const auto* a = static_cast<const TZDBPrivilege*>(NewObject);
  const auto* b = static_cast<const TZDBPrivilege*>(Existing);
  return a->GetNumber() == b->GetNumber() && TextEqualsIgnoreCase(a->GetGrantedToName(), b->GetGrantedToName());
}

// The list reports the modified state of the object that holds it; without a parent it counts as
// unmodified.
bool TZDBPrivileges::GetModified() const { return FParent != nullptr && FParent->GetModified(); }

void TZDBPrivileges::SetModified(bool) {
  if (FParent != nullptr) FParent->SetModified(true);
}

void TZDBPrivileges::BuildPrivilegeTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", 40);
  Table.AddVarChar(u"Privilege", 15);
  Table.AddVarChar(u"GrantedTo", 40);
  Table.AddVarChar(u"GrantedBy", 40);
  // The numbers are column positions counted from 1, Name being the first column and GrantedTo the
  // third. Reordering the columns above means changing them here.
  Table.Indexes.push_back({u"Name", 1});
  Table.Indexes.push_back({u"GrantedTo", 3});
}

// ---- TZDBPrivilegedConfigObject -----------------------------------------------------------------

TZDBPrivilegedConfigObject::TZDBPrivilegedConfigObject(TZDBConfig* OwnerConfig)
    : TZDBPrivilegedConfigObject(OwnerConfig, nullptr) {}

TZDBPrivilegedConfigObject::TZDBPrivilegedConfigObject(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser)
    : TZDBLockableConfigObject(OwnerConfig) {
  if (OwnerUser != nullptr) {
    FOwner = OwnerUser;
    FOwnerName = OwnerUser->GetName();
  }
  // Only the name is set here; GetOwner resolves the pointer later. Without a configuration or a
  // System user the name stays empty, and GetOwner then searches by FOwnerID.
  if (FOwnerName.empty() && OwnerConfig != nullptr && OwnerConfig->GetSystemUser() != nullptr)
    FOwnerName = OwnerConfig->GetSystemUser()->GetName();
  // A virtual call from this constructor would not reach an override of CreatePrivileges in a
  // derived class, so a plain list is made here. InitializePrivileges swaps in the list of the
  // actual kind.
  FPrivileges = std::make_unique<TZDBPrivileges>(OwnerConfig);
  FPrivileges->SetParent(this);
}

TZDBPrivilegedConfigObject::~TZDBPrivilegedConfigObject() = default;

// The previous list is destroyed together with its entries, so this has to come before any grant
// or load.
void TZDBPrivilegedConfigObject::InitializePrivileges() {
  FPrivileges = CreatePrivileges();
  FPrivileges->SetParent(this);
}

std::unique_ptr<TZDBPrivileges> TZDBPrivilegedConfigObject::CreatePrivileges() {
  return std::make_unique<TZDBPrivileges>(FConfig);
}

// The order is cached pointer, then name, then user ID. The ID is used only while the name is
// empty.
TZDBUser* TZDBPrivilegedConfigObject::GetOwner() {
  if (FOwner != nullptr) return FOwner;
  if (FConfig == nullptr) return nullptr;
  if (!FOwnerName.empty()) {
    FOwner = static_cast<TZDBUser*>(FConfig->GetUsers().FindByName(FOwnerName, false));
    if (FOwner == nullptr) {
      FOwner = FConfig->GetSystemUser();
      // An owner that no longer exists is replaced by name as well, so the next save writes the
      // System user. The object is not marked modified for this.
      if (FOwner != nullptr) FOwnerName = FOwner->GetName();
    }
  } else {
    // This lookup raises an error for an unknown ID, which is why the result is used without a
    // null test.
    FOwner = static_cast<TZDBUser*>(FConfig->GetUsers().FindByID(FOwnerID, true));
    FOwnerName = FOwner->GetName();
  }
  return FOwner;
}

// Null clears only the pointer, as in the setters of a privilege. Changing the owner moves no
// entries: the new owner gets privileges only through a grant, such as GrantOwnerPrivileges.
void TZDBPrivilegedConfigObject::SetOwner(TZDBUser* Value) {
  FOwner = Value;
  if (Value != nullptr && !TextEqualsIgnoreCase(Value->GetName(), FOwnerName)) {
    FOwnerName = Value->GetName();
    SetModified(true);
  }
}

// The list carries the same flags as its object, so this setter and the two after it change both
// together.
void TZDBPrivilegedConfigObject::SetSystemObject(bool Value) {
  TZDBLockableConfigObject::SetSystemObject(Value);
  FPrivileges->SetSystemObject(Value);
}

void TZDBPrivilegedConfigObject::SetTemporary(bool Value) {
  TZDBLockableConfigObject::SetTemporary(Value);
  FPrivileges->SetTemporary(Value);
}

void TZDBPrivilegedConfigObject::SetTemporaryForSession(bool Value) {
  TZDBLockableConfigObject::SetTemporaryForSession(Value);
  FPrivileges->SetTemporaryForSession(Value);
}

// The owner's name is kept, so the next GetOwner finds the user again. The effective set goes too,
// since it was computed from authorizations that may be changing.
void TZDBPrivilegedConfigObject::ClearDependencies() {
  TZDBLockableConfigObject::ClearDependencies();
  FEffectivePrivilegesSet = false;
  FOwner = nullptr;
}

void TZDBPrivilegedConfigObject::CheckReference(TZDBConfigObject* ReferencedObject) {
  if (!IsAuthorization(ReferencedObject)) return;
  if (TextEqualsIgnoreCase(ReferencedObject->GetName(), FOwnerName)) ReferencedObject->GetDependencies().Add(this);
  FPrivileges->CheckReference(ReferencedObject);
}

// ReferencedObject must still have its old name here, for the owner test and for the entries
// alike. The effective set can stay, because a rename changes no grant and the set is kept by user
// ID.
void TZDBPrivilegedConfigObject::RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) {
  if (!IsAuthorization(ReferencedObject)) return;
  if (TextEqualsIgnoreCase(ReferencedObject->GetName(), FOwnerName)) {
    FOwnerName = String(NewName);
    SetModified(true);
  }
  FPrivileges->RenameReference(ReferencedObject, NewName);
}

// Ownership passes to the System user. Entries granted to the dropped authorization are deleted,
// while entries it granted to others survive with the System user as grantor.
void TZDBPrivilegedConfigObject::DropReference(TZDBConfigObject* ReferencedObject) {
  if (!IsAuthorization(ReferencedObject) || FConfig == nullptr) return;
  TZDBUser* system = FConfig->GetSystemUser();
  const String name = ReferencedObject->GetName();
  if (TextEqualsIgnoreCase(name, FOwnerName)) {
    FOwner = system;
    FOwnerName = system != nullptr ? system->GetName() : String();
    SetModified(true);
  }
  // Runs backwards because a deletion shifts the entries behind it. Going forwards, deleting entry
  // 1 would move entry 2 into its place and the loop would skip it.
  for (int32_t i = FPrivileges->GetCount() - 1; i >= 0; --i) {
    TZDBPrivilege* entry = FPrivileges->GetPrivilege(i);
    if (TextEqualsIgnoreCase(entry->GetGrantedToName(), name)) {
      FPrivileges->DeleteAndFree(entry);
    } else if (TextEqualsIgnoreCase(entry->GetGrantedByName(), name) && system != nullptr) {
      // With the pointer cleared, GetGrantedBy looks up the new name instead of returning the
      // dropped user.
      entry->FGrantedBy = nullptr;
      entry->FGrantedByName = system->GetName();
      entry->SetModified(true);
    }
  }
  // Dropping a role can take privileges from the cached user, so the set is dropped whichever
  // authorization goes.
  FEffectivePrivilegesSet = false;
}

int64_t TZDBPrivilegedConfigObject::GetMemorySize() const {
  return TZDBLockableConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FOwnerName.size()) +
         FPrivileges->GetMemorySize();
}

// One for the object and one for each entry: an object with three grants counts 4.
int32_t TZDBPrivilegedConfigObject::GetMemoryCount() const { return 1 + FPrivileges->GetCount(); }

void TZDBPrivilegedConfigObject::Reset() {
  TZDBLockableConfigObject::Reset();
  FPrivileges->Reset();
}

void TZDBPrivilegedConfigObject::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBLockableConfigObject::Assign(FromObject, CopyReferences);
  if (const auto* from = dynamic_cast<const TZDBPrivilegedConfigObject*>(&FromObject)) {
    FOwnerName = from->FOwnerName;
    // The source may belong to another configuration, so the owner is looked up again by name in
    // this object's own one.
    FOwner = nullptr;
    FPrivileges->Assign(*from->FPrivileges, CopyReferences);
  }
}

// Owner and grants take no part, just as the CRC form leaves them out: objects that differ only in
// these compare as equal.
bool TZDBPrivilegedConfigObject::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  return TZDBLockableConfigObject::Compare(ObjectToCompare, CompareID);
}

void TZDBPrivilegedConfigObject::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBLockableConfigObject::Save(Stream, CRCOnly);
  // Owner and privileges stay out of the checksum, so granting or changing the owner does not
  // alter it.
  if (CRCOnly) return;
  if (GetConfigVersion() >= OwnerByNameVersion) {
    String owner = FOwnerName;
    if (owner.empty()) {
      // GetOwner fills the cached pointer and the name, so even this const save can change those
      // two members.
      TZDBUser* resolved = const_cast<TZDBPrivilegedConfigObject*>(this)->GetOwner();
      if (resolved != nullptr) owner = resolved->GetName();
    }
    Stream.WriteString(owner);
  } else {
    TZDBUser* owner = const_cast<TZDBPrivilegedConfigObject*>(this)->GetOwner();
    // With no owner to be found, the ID read from an older stream is written back unchanged.
    Stream.WriteInteger(owner != nullptr ? owner->GetID() : FOwnerID);
  }
  FPrivileges->Save(Stream, CRCOnly);
}

void TZDBPrivilegedConfigObject::Load(TZDBMemoryStream& Stream) {
  TZDBLockableConfigObject::Load(Stream);
  if (GetConfigVersion() >= OwnerByNameVersion) {
    FOwnerName = LoadString(Stream);
    FOwner = nullptr;
    // A stream that names no owner gives the object to the System user, as a missing owner name does;
    // left empty, the name would be looked up as the ID of an older stream and every save would fail.
    if (FOwnerName.empty() && FConfig != nullptr && FConfig->GetSystemUser() != nullptr)
      FOwnerName = FConfig->GetSystemUser()->GetName();
  } else {
    // An old stream names the owner by user ID: carry it over to the user of that ID (users are
    // loaded first), so that owners do not all become the System user.
    FOwnerID = LoadInteger(Stream);
    FOwner = nullptr;
    if (FConfig != nullptr) {
      // Raises an error for an unknown ID, so owner is not null on the next line.
      auto* owner = static_cast<TZDBUser*>(FConfig->GetUsers().FindByID(FOwnerID, true));
      FOwnerName = owner->GetName();
    }
  }
  FPrivileges->Load(Stream);
  // The set was computed from the entries that the load has just replaced.
  FEffectivePrivilegesSet = false;
}

void TZDBPrivilegedConfigObject::Validate() {
  TZDBLockableConfigObject::Validate();
  FPrivileges->Validate();
}

// An override has to leave FDynamicallyCreated set, or CheckDynamicCreation would run the creation
// again at each access.
void TZDBPrivilegedConfigObject::DynamicCreate() { FDynamicallyCreated = true; }

// Makes up to 11 entries, numbers 0 to 10. PrivilegeAll is left out because the whole set is
// stored as its single privileges.
void TZDBPrivilegedConfigObject::GrantAllPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) {
  for (int32_t number = PrivilegeSelect; number <= PrivilegeExecute; ++number)
    GrantPrivilege(EffectiveUser, GrantTo, number);
}

// Covers numbers 0 to 3 only: Select, Insert, Update and Delete.
void TZDBPrivilegedConfigObject::GrantRestrictedPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) {
  for (int32_t number = PrivilegeSelect; number <= PrivilegeDelete; ++number)
    GrantPrivilege(EffectiveUser, GrantTo, number);
}

// Unlike DropReference, this leaves the privilege entries alone and changes only the owner.
void TZDBPrivilegedConfigObject::RemoveOwner(TZDBUser* OwnerToRemove) {
  if (FConfig == nullptr || !TextEqualsIgnoreCase(FOwnerName, OwnerToRemove->GetName())) return;
  FOwner = FConfig->GetSystemUser();
  if (FOwner != nullptr) FOwnerName = FOwner->GetName();
}

// Has to be called before the user itself is renamed, since the owner is matched by the user's
// current name.
void TZDBPrivilegedConfigObject::UpdateOwner(TZDBUser* OwnerToUpdate, StringView NewName) {
  if (!TextEqualsIgnoreCase(FOwnerName, OwnerToUpdate->GetName())) return;
  FOwnerName = String(NewName);
  ClearDependencies();
}

void TZDBPrivilegedConfigObject::CheckDynamicCreation() {
  if (FDynamicCreation && !FDynamicallyCreated) DynamicCreate();
}

// Starting from an empty list with both roles present, a system object gets 11 + 4 + 4 = 19
// entries. Another object gets 11 each for the System user, the Admin role and its owner plus 4
// for the Public role, 37 in all, or 26 when the System user owns it.
void TZDBPrivilegedConfigObject::GrantDefaultPrivileges() {
  if (FConfig == nullptr) return;
  TZDBUser* system = FConfig->GetSystemUser();
  if (FSystemObject) {
    GrantAllPrivileges(system, system);
    GrantRestrictedPrivileges(system, FConfig->GetAdminRole());
  } else {
    TZDBUser* owner = GetOwner();
    // When the System user is the owner, the owner's grant below already covers it.
    if (owner != system) GrantAllPrivileges(system, system);
    GrantAllPrivileges(system, FConfig->GetAdminRole());
    GrantAllPrivileges(system, owner);
  }
  GrantRestrictedPrivileges(system, FConfig->GetPublicRole());
}

void TZDBPrivilegedConfigObject::GrantOwnerPrivileges() {
  if (FConfig != nullptr) GrantAllPrivileges(FConfig->GetSystemUser(), GetOwner());
}

void TZDBPrivilegedConfigObject::GrantPrivilege(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo,
                                                int32_t PrivilegeToGrant) {
  if (GrantTo == nullptr) return;
  int32_t index = -1;
  // Entries are told apart by grantee and number, so a repeated grant adds nothing.
  if (FindPrivilege(GrantTo, PrivilegeToGrant, index)) return;
  auto entry = std::make_unique<TZDBPrivilege>(FConfig);
  entry->FNumber = PrivilegeToGrant;
  entry->SetGrantedTo(GrantTo);
  entry->SetGrantedBy(EffectiveUser);
  // The list owns the entry from here on, and entry is empty after the move.
  FPrivileges->AddOwned(std::move(entry));
  // Needed even when the grantee is a role, since the cached user may hold that role.
  FEffectivePrivilegesSet = false;
}

// Revoking a privilege that was not granted does nothing and keeps the cached set.
void TZDBPrivilegedConfigObject::RevokePrivilege(TZDBAuthorization* WasGrantedTo, int32_t PrivilegeToRevoke) {
  int32_t index = -1;
  if (!FindPrivilege(WasGrantedTo, PrivilegeToRevoke, index)) return;
  FPrivileges->DeleteAndFree(FPrivileges->GetObject(index));
  FEffectivePrivilegesSet = false;
}

void TZDBPrivilegedConfigObject::RevokeAllPrivileges(TZDBAuthorization* WasGrantedTo) {
  for (int32_t number = PrivilegeSelect; number <= PrivilegeExecute; ++number) RevokePrivilege(WasGrantedTo, number);
}

// Compares names rather than pointers, so entries whose grantee has not been resolved yet are
// found too. GrantedTo must not be null. Index is -1 when nothing matches.
bool TZDBPrivilegedConfigObject::FindPrivilege(TZDBAuthorization* GrantedTo, int32_t Number, int32_t& Index) const {
  for (int32_t i = 0; i < FPrivileges->GetCount(); ++i) {
    const TZDBPrivilege* entry = FPrivileges->GetPrivilege(i);
    if (entry->GetNumber() == Number && TextEqualsIgnoreCase(entry->GetGrantedToName(), GrantedTo->GetName())) {
      Index = i;
      return true;
    }
  }
  Index = -1;
  return false;
}

// Each matching entry sets the bit of its number: Select, Insert and Execute give 1 + 2 + 1024 =
// 1027. A null user holds nothing. The cache has room for one user, so calls that alternate
// between two users compute the set each time. Its key is the user ID alone, so after a change of
// that user's roles the flag has to be cleared for the result to follow.
int32_t TZDBPrivilegedConfigObject::GetEffectivePrivileges(TZDBUser* EffectiveUser) {
  if (EffectiveUser == nullptr) return 0;
  if (FEffectivePrivilegesSet && FEffectiveUserID == EffectiveUser->GetID()) return FEffectivePrivileges;
  int32_t set = 0;
  for (int32_t i = 0; i < FPrivileges->GetCount(); ++i) {
    TZDBPrivilege* entry = FPrivileges->GetPrivilege(i);
    TZDBAuthorization* grantee = entry->GetGrantedTo();
    // A grantee name that matches no authorization gives nobody a privilege.
    if (grantee == nullptr) continue;
    // An entry for a user counts for that user alone, while one for a role counts for a user who
    // has been granted the role.
    if (auto* user = dynamic_cast<TZDBUser*>(grantee)) {
      if (user->GetID() == EffectiveUser->GetID()) IncludePrivilege(set, entry->GetNumber());
    } else if (auto* role = dynamic_cast<TZDBRole*>(grantee)) {
      if (EffectiveUser->HasBeenGrantedRole(role)) IncludePrivilege(set, entry->GetNumber());
    }
  }
  FEffectivePrivileges = set;
  FEffectiveUserID = EffectiveUser->GetID();
  FEffectivePrivilegesSet = true;
  return set;
}

// Tests a single bit. PrivilegeAll would test bit 11, not whether bits 0 to 10 are all set.
bool TZDBPrivilegedConfigObject::CheckPrivilege(TZDBUser* EffectiveUser, int32_t PrivilegeToCheck) {
  return PrivilegeInSet(GetEffectivePrivileges(EffectiveUser), PrivilegeToCheck);
}

bool TZDBPrivilegedConfigObject::ObjectVisible(TZDBUser* EffectiveUser) {
  // Creation comes first so that entries an override of DynamicCreate may add are counted in the
  // set.
  CheckDynamicCreation();
  const int32_t set = GetEffectivePrivileges(EffectiveUser);
  return PrivilegeInSet(set, PrivilegeSelect) || PrivilegeInSet(set, PrivilegeExecute);
}

// ---- TZDBPrivilegedConfigObjects ----------------------------------------------------------------

std::unique_ptr<TZDBPrivilegedConfigObject> TZDBPrivilegedConfigObjects::CreateOwnedObject(TZDBUser*) {
  // A container that does not override this gets null from GetNewObject as well.
  return nullptr;
}

// The new object takes over the container's flags but is not added to the container; the caller
// owns it. The setters are virtual, so the flags reach the object's privilege list too.
std::unique_ptr<TZDBPrivilegedConfigObject> TZDBPrivilegedConfigObjects::GetNewObject(TZDBUser* OwnerUser) {
  std::unique_ptr<TZDBPrivilegedConfigObject> element = CreateOwnedObject(OwnerUser);
  if (element != nullptr) {
    element->SetParent(this);
    element->SetSystemObject(FSystemObject);
    element->SetTemporary(FTemporary);
    element->SetTemporaryForSession(FTemporaryForSession);
  }
  return element;
}

TZDBPrivilegedConfigObject* TZDBPrivilegedConfigObjects::Visible(TZDBConfigObject* Found, TZDBUser* EffectiveUser,
                                                                 bool RaiseException, int32_t SearchID,
                                                                 StringView SearchName) const {
  // Also gives null when the plain find returned null, so a failed search without an exception
  // ends here.
  auto* object = dynamic_cast<TZDBPrivilegedConfigObject*>(Found);
  if (object == nullptr) return nullptr;
  object->CheckDynamicCreation();
  // A null user skips the check and sees every object, whereas ObjectVisible itself would answer
  // false for null.
  if (EffectiveUser != nullptr && !object->ObjectVisible(EffectiveUser)) {
    // An object the user may not see is reported as if it did not exist.
    if (!RaiseException) return nullptr;
    // An empty name marks a search by ID, because FindByID passes no name; the searches by name
    // pass 0 as the ID.
    if (SearchName.empty()) ObjectIDNotFoundError(SearchID);
    ObjectNameNotFoundError(SearchName);
  }
  return object;
}

TZDBPrivilegedConfigObject* TZDBPrivilegedConfigObjects::FindByID(int32_t SearchID, TZDBUser* EffectiveUser,
                                                                  bool RaiseException) const {
  // The inner call is the inherited overload, which the using declarations of the class keep
  // reachable. RaiseException goes to both steps: the inner find reports a missing object, Visible
  // a hidden one.
  return Visible(FindByID(SearchID, RaiseException), EffectiveUser, RaiseException, SearchID, StringView());
}

TZDBPrivilegedConfigObject* TZDBPrivilegedConfigObjects::FindByName(StringView SearchName, TZDBUser* EffectiveUser,
                                                                    bool RaiseException) const {
  return Visible(FindByName(SearchName, RaiseException), EffectiveUser, RaiseException, 0, SearchName);
}

TZDBPrivilegedConfigObject* TZDBPrivilegedConfigObjects::FindByInternalName(StringView SearchName,
                                                                            TZDBUser* EffectiveUser,
                                                                            bool RaiseException) const {
  // A hidden object is reported under the internal name that was searched for.
  return Visible(FindByInternalName(SearchName, RaiseException), EffectiveUser, RaiseException, 0, SearchName);
}

}  // namespace zdb
