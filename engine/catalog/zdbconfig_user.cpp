/*
 * Implements users, roles and the grants that connect them. A user owns a list of grant entries,
 * and each entry keeps the role's ID and the grantor's name as its lasting data, with pointers to
 * both looked up on demand and cached. When a user or role is renamed or dropped, the containers
 * that may refer to it are visited in turn, and users pass the request on to their grants. Users
 * and roles share one namespace, so each container also checks new names against the other.
 * Changes to either container refresh the configuration's authorizations.
 */
#include "engine/catalog/zdbconfig_user.h"

#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_selection.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdbstring.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

// ---- TZDBAuthorization --------------------------------------------------------------------------

namespace {
// The containers that may refer to an authorization, in the order they are asked.
template <class F>
void ForEachReferrer(TZDBConfig* Config, F&& Visit) {
  // An authorization outside a configuration has no containers to ask, so the three callers below
  // then do nothing.
  if (Config == nullptr) return;
  Visit(static_cast<TZDBConfigObject&>(Config->GetUsers()));
  Visit(static_cast<TZDBConfigObject&>(Config->GetRoles()));
  Visit(static_cast<TZDBConfigObject&>(Config->GetDatabases()));
  Visit(static_cast<TZDBConfigObject&>(Config->GetJobs()));
  Visit(static_cast<TZDBConfigObject&>(Config->GetStores()));
}
}  // namespace

// Containers are handed this object and answer by adding to its dependency list whatever refers to
// it; TZDBUserRole::CheckReference shows how a grant does so.
void TZDBAuthorization::BuildDependencies() {
  ForEachReferrer(FConfig, [&](TZDBConfigObject& container) { container.CheckReference(this); });
}

// Must run while this object still has its old name. Grants find their grantor by comparing
// GetName() with the stored name, so after an earlier rename nothing would match and the old name
// would stay behind in them.
void TZDBAuthorization::AlterReferences(StringView NewName) {
  ForEachReferrer(FConfig, [&](TZDBConfigObject& container) { container.RenameReference(this, NewName); });
}

// The object must still be alive with its name intact, because referrers compare against that name
// to recognize it.
void TZDBAuthorization::DropReferences() {
  ForEachReferrer(FConfig, [&](TZDBConfigObject& container) { container.DropReference(this); });
}

bool TZDBAuthorization::IsValidIdentifier(StringView Name) const { return IsValidDottedName(Name); }

// Each clause starts with its own line break, so callers append the result directly; with neither
// text set it is empty and adds nothing.
String TZDBAuthorization::DescriptionClauses() const {
  String text;
  if (!FDescription.empty()) text += u"\r\nDESCRIPTION " + QuoteWithChar(TrimSQLText(FDescription), u'\'');
  if (!FAttributes.empty()) text += u"\r\nATTRIBUTES " + QuoteWithChar(TrimSQLText(FAttributes), u'\'');
  return text;
}

// ---- TZDBUser -----------------------------------------------------------------------------------

TZDBUser::TZDBUser(TZDBConfig* OwnerConfig)
    : TZDBAuthorization(OwnerConfig), FUserRoles(std::make_unique<TZDBUserRoles>(OwnerConfig)) {
  // Grants find their user by climbing from entry to list to the list's parent. Without this link
  // GetHolder returns null and grants report no dependency.
  FUserRoles->SetParent(this);
}

TZDBUser::~TZDBUser() = default;

void TZDBUser::SetPassword(StringView Value) {
  if (Value.empty()) MetadataError(ZDB_DETAIL_BLANK_PASSWORD, 0, 0);
  // Compared exactly, letter case included. Setting the same password again returns here, so the
  // time of the last change is not moved forward.
  if (Value == StringView(FPassword)) return;
  FPassword = String(Value);
  FPasswordChanged = CurrentTimestamp(false);
  SetModified(true);
}

void TZDBUser::SetDisabled(bool Value) {
  if (Value == FDisabled) return;
  FDisabled = Value;
  SetModified(true);
}

void TZDBUser::SetLockSlot(int32_t Value) {
  if (Value == FLockSlot) return;
  FLockSlot = Value;
  SetModified(true);
}

void TZDBUser::SetMaxSessionCount(int32_t Value) {
  if (Value == FMaxSessionCount) return;
  FMaxSessionCount = Value;
  SetModified(true);
}

// The role list is an object of its own with its own flags, so this setter and the next two repeat
// the flag on it to keep user and list in step.
void TZDBUser::SetSystemObject(bool Value) {
  TZDBAuthorization::SetSystemObject(Value);
  FUserRoles->SetSystemObject(Value);
}

void TZDBUser::SetTemporary(bool Value) {
  TZDBAuthorization::SetTemporary(Value);
  FUserRoles->SetTemporary(Value);
}

void TZDBUser::SetTemporaryForSession(bool Value) {
  TZDBAuthorization::SetTemporaryForSession(Value);
  FUserRoles->SetTemporaryForSession(Value);
}

// A user refers to other authorizations only through its grants, so checking, renaming and
// dropping references are all passed to the role list.
void TZDBUser::CheckReference(TZDBConfigObject* ReferencedObject) { FUserRoles->CheckReference(ReferencedObject); }

void TZDBUser::RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) {
  FUserRoles->RenameReference(ReferencedObject, NewName);
}

void TZDBUser::DropReference(TZDBConfigObject* ReferencedObject) { FUserRoles->DropReference(ReferencedObject); }

int64_t TZDBUser::GetMemorySize() const {
  return TZDBAuthorization::GetMemorySize() + 2 * static_cast<int64_t>(FPassword.size()) + FUserRoles->GetMemorySize();
}

// Counts the user itself and one for each grant: a user with three roles gives 4.
int32_t TZDBUser::GetMemoryCount() const { return 1 + FUserRoles->GetCount(); }

// The lock slot is not copied, so the target keeps its own lock position. The grants are copied by
// the list's own Assign, into the target's existing list.
void TZDBUser::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBAuthorization::Assign(FromObject, CopyReferences);
  if (const auto* from = dynamic_cast<const TZDBUser*>(&FromObject)) {
    FPassword = from->FPassword;
    FPasswordChanged = from->FPasswordChanged;
    FDisabled = from->FDisabled;
    FMaxSessionCount = from->FMaxSessionCount;
    FUserRoles->Assign(*from->FUserRoles, CopyReferences);
  }
}

// Writes the change time whatever the configuration version, while Load reads it only from a
// certain version on. The grants come last, in the list's own form.
void TZDBUser::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBAuthorization::Save(Stream, CRCOnly);
  Stream.WriteString(FPassword);
  Stream.WriteLargeInt(FPasswordChanged);
  Stream.WriteBoolean(FDisabled);
  Stream.WriteInteger(FLockSlot);
  Stream.WriteInteger(FMaxSessionCount);
  FUserRoles->Save(Stream, CRCOnly);
}

void TZDBUser::Load(TZDBMemoryStream& Stream) {
  TZDBAuthorization::Load(Stream);
  FPassword = LoadString(Stream);
  // Older streams do not contain this field. Reading it anyway would consume bytes of the disabled
  // flag and what follows, putting every later field out of step; 0 stands for an unknown time.
  FPasswordChanged = GetConfigVersion() >= PasswordChangedVersion ? LoadLargeInt(Stream) : 0;
  FDisabled = LoadBoolean(Stream);
  FLockSlot = LoadInteger(Stream);
  FMaxSessionCount = LoadInteger(Stream);
  FUserRoles->Load(Stream);
}

// The password is always the placeholder, whatever the Restricted argument says, so running this
// text does not restore the user's real password.
String TZDBUser::GetCreateSQL(bool, bool, bool) {
  return u"CREATE USER " + QuoteIdentifier(FName) + u"\r\nPASSWORD " + QuoteWithChar(ZDB_PASSWORD_PLACEHOLDER, u'\'') +
         DescriptionClauses();
}

String TZDBUser::GetDropSQL(bool, bool) { return u"DROP USER " + QuoteIdentifier(FName); }

int32_t TZDBUser::GetLockOffset(int32_t LockType) const { return LockOffsetOf(TZDBLockKind::User, LockType, FLockSlot); }
int32_t TZDBUser::GetLockRange(int32_t LockType) const { return LockRangeOf(TZDBLockKind::User, LockType); }

bool TZDBUser::Login(StringView LoginPassword) const {
  // The system user is refused whatever password is offered, as is a disabled user.
  if (FDisabled || (FConfig != nullptr && FConfig->GetSystemUser() == this)) return false;
  // Trailing blanks of the offered password do not count; the stored one is taken as it is.
  const StringView offered = LoginPassword.substr(0, static_cast<size_t>(TrimmedTextLength(LoginPassword)));
  const StringView stored(FPassword);
  // Walks the longer text whole, so the time does not tell how much of a guess was right.
  const size_t length = offered.size() > stored.size() ? offered.size() : stored.size();
  // Starts with the difference in length, so texts of different length cannot match even where the
  // padding below hides it. For lengths 2 and 3 the start value is 2 ^ 3 = 1, and since bits are
  // only ever added it never returns to 0.
  uint32_t difference = static_cast<uint32_t>(offered.size() ^ stored.size());
  for (size_t i = 0; i < length; ++i) {
    // Past its end the shorter text supplies zeros, which keeps both reads within bounds without
    // leaving the loop early.
    const Char a = i < offered.size() ? offered[i] : Char(0);
    const Char b = i < stored.size() ? stored[i] : Char(0);
    difference |= static_cast<uint32_t>(a ^ b);
  }
  // An empty stored password never admits anyone. An offer of blanks is trimmed to nothing and
  // would otherwise compare equal to it.
  return difference == 0 && !stored.empty();
}

bool TZDBUser::HasBeenGrantedRole(const TZDBRole* Role) const {
  if (Role == nullptr) return false;
  for (int32_t i = 0; i < FUserRoles->GetCount(); ++i) {
    const TZDBUserRole* entry = FUserRoles->GetUserRole(i);
    // Roles are unique by ID as by name; the ID needs no lookup of a role that may be gone.
    if (entry->GetRoleID() == Role->GetID()) return true;
  }
  return false;
}

void TZDBUser::GrantRole(TZDBUser* EffectiveUser, TZDBRole* RoleToGrant) {
  // Granting a role twice changes nothing: the first entry stays, together with its original
  // grantor.
  if (HasBeenGrantedRole(RoleToGrant)) return;
  auto entry = std::make_unique<TZDBUserRole>(FConfig);
  entry->SetRole(RoleToGrant);
  entry->SetGrantedBy(EffectiveUser);
  // The entry is filled in before it joins the list, because IsDuplicate recognizes grants by role
  // ID and an unfilled entry would still have none.
  FUserRoles->AddOwned(std::move(entry));
}

// Does nothing when the user lacks the role. RoleToRevoke must not be null, since its ID is read
// for each comparison.
void TZDBUser::RevokeRole(TZDBRole* RoleToRevoke) {
  for (int32_t i = 0; i < FUserRoles->GetCount(); ++i)
    if (FUserRoles->GetUserRole(i)->GetRoleID() == RoleToRevoke->GetID()) {
      FUserRoles->DeleteAndFree(FUserRoles->GetObject(i));
      // Stops at once: the deletion has shifted the list under the index, and a role is held at
      // most once anyway.
      return;
    }
}

// ---- TZDBRole -----------------------------------------------------------------------------------

String TZDBRole::GetCreateSQL(bool, bool, bool) { return u"CREATE ROLE " + QuoteIdentifier(FName) + DescriptionClauses(); }

String TZDBRole::GetDropSQL(bool, bool) { return u"DROP ROLE " + QuoteIdentifier(FName); }

// ---- TZDBUserRole -------------------------------------------------------------------------------

TZDBRole* TZDBUserRole::GetRole() const {
  // Looks the role up by ID on first use and keeps the pointer. Without a configuration and
  // without a cached role the result is null.
  if (FRole == nullptr && FConfig != nullptr)
    FRole = static_cast<TZDBRole*>(FConfig->GetRoles().FindByID(FRoleID, true));
  return FRole;
}

void TZDBUserRole::SetRole(TZDBRole* Value) {
  // Null clears only the cached pointer. The ID stays, so the next GetRole looks the same role up
  // again.
  FRole = Value;
  if (Value != nullptr && Value->GetID() != FRoleID) {
    FRoleID = Value->GetID();
    SetModified(true);
  }
}

TZDBUser* TZDBUserRole::GetGrantedBy() const {
  if (FGrantedBy == nullptr && FConfig != nullptr) {
    FGrantedBy = static_cast<TZDBUser*>(FConfig->GetUsers().FindByName(FGrantedByName, false));
    // A grantor who can no longer be found is replaced by the system user for the caller. Only the
    // cached pointer is set; the stored name is left as it is.
    if (FGrantedBy == nullptr) FGrantedBy = FConfig->GetSystemUser();
  }
  return FGrantedBy;
}

void TZDBUserRole::SetGrantedBy(TZDBUser* Value) {
  FGrantedBy = Value;
  // Names compare without regard to case, so a grantor whose name differs only in case does not
  // mark the grant as modified.
  if (Value != nullptr && !TextEqualsIgnoreCase(Value->GetName(), FGrantedByName)) {
    FGrantedByName = Value->GetName();
    SetModified(true);
  }
}

TZDBUser* TZDBUserRole::GetHolder() const {
  // The parent is the role list and the list's parent is the user. An entry not yet placed in a
  // list has no holder, so callers must allow for null.
  return FParent != nullptr ? dynamic_cast<TZDBUser*>(FParent->GetParent()) : nullptr;
}

// A grant has no name of its own but answers with the role's current one, so renaming a role needs
// no update here. The role must be resolvable, because the pointer is used unchecked.
const String& TZDBUserRole::GetName() const { return GetRole()->GetName(); }

// Drops the cached pointers, which may outlive the objects they point to. The ID and the grantor's
// name remain, and the getters find the objects again from them.
void TZDBUserRole::ClearDependencies() {
  TZDBConfigObject::ClearDependencies();
  FRole = nullptr;
  FGrantedBy = nullptr;
}

// Matches a role by ID and a grantor by name, the same forms in which they are stored. What gets
// added as the dependent object is the user holding the grant, not the grant entry.
void TZDBUserRole::CheckReference(TZDBConfigObject* ReferencedObject) {
  const bool role = dynamic_cast<TZDBRole*>(ReferencedObject) != nullptr && ReferencedObject->GetID() == FRoleID;
  const bool grantor = dynamic_cast<TZDBUser*>(ReferencedObject) != nullptr &&
                       TextEqualsIgnoreCase(ReferencedObject->GetName(), FGrantedByName);
  if (role || grantor)
    if (TZDBUser* holder = GetHolder()) ReferencedObject->GetDependencies().Add(holder);
}

// Only users matter here, since roles are stored by ID and keep it through a rename. The cached
// grantor pointer stays valid because the object is the same.
void TZDBUserRole::RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) {
  if (dynamic_cast<TZDBUser*>(ReferencedObject) == nullptr ||
      !TextEqualsIgnoreCase(ReferencedObject->GetName(), FGrantedByName))
    return;
  FGrantedByName = String(NewName);
  SetModified(true);
}

// Dropping a grantor does not take the role away from its holder; the grant passes to the system
// user. Clearing the cached pointer first keeps GetGrantedBy from returning the dropped user.
void TZDBUserRole::DropReference(TZDBConfigObject* ReferencedObject) {
  if (dynamic_cast<TZDBUser*>(ReferencedObject) == nullptr ||
      !TextEqualsIgnoreCase(ReferencedObject->GetName(), FGrantedByName) || FConfig == nullptr)
    return;
  FGrantedBy = nullptr;
  FGrantedByName = FConfig->GetSystemUser()->GetName();
  SetModified(true);
}

int64_t TZDBUserRole::GetMemorySize() const {
  return TZDBConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FGrantedByName.size());
}

void TZDBUserRole::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBConfigObject::Assign(FromObject, CopyReferences);
  if (const auto* from = dynamic_cast<const TZDBUserRole*>(&FromObject)) {
    FRoleID = from->FRoleID;
    FGrantedByName = from->FGrantedByName;
  }
}

void TZDBUserRole::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBConfigObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FRoleID);
  Stream.WriteString(FGrantedByName);
}

void TZDBUserRole::Load(TZDBMemoryStream& Stream) {
  TZDBConfigObject::Load(Stream);
  FRoleID = LoadInteger(Stream);
  FGrantedByName = LoadString(Stream);
  // Pointers cached before loading belong to the previous ID and name, so both are cleared and
  // looked up afresh.
  FRole = nullptr;
  FGrantedBy = nullptr;
}

// An entry without a holder still gives a statement, with an empty quoted name after TO.
String TZDBUserRole::GetCreateSQL(bool, bool, bool) {
  const TZDBUser* holder = GetHolder();
  return u"GRANT " + QuoteIdentifier(GetName()) + u" TO " + QuoteIdentifier(holder != nullptr ? holder->GetName() : String());
}

String TZDBUserRole::GetDropSQL(bool, bool) {
  const TZDBUser* holder = GetHolder();
  return u"REVOKE " + QuoteIdentifier(GetName()) + u" FROM " +
         QuoteIdentifier(holder != nullptr ? holder->GetName() : String());
}

// ---- containers ---------------------------------------------------------------------------------

namespace {
// Checks a new authorization's name against the other container of the shared namespace.
void CheckOther(TZDBConfigObjects& Other, TZDBConfigObject* NewObject) {
  for (TZDBConfigObject* element : Other.GetObjects())
    if (TextEqualsIgnoreCase(element->GetName(), NewObject->GetName())) Other.ObjectExistsError(element);
}
}  // namespace

void TZDBUsers::CheckDuplicate(TZDBConfigObject* NewObject) const {
  TZDBConfigObjects::CheckDuplicate(NewObject);
  // The flag marks a check in progress: a nested call on this container stops after its own names
  // instead of turning to the roles again.
  if (FCheckingDuplicates || FConfig == nullptr) return;
  FCheckingDuplicates = true;
  try {
    CheckOther(FConfig->GetRoles(), NewObject);
  } catch (...) {
    // Finding a duplicate leaves by exception, so the flag is reset here too. Left set, it would
    // make every later check skip the roles.
    FCheckingDuplicates = false;
    throw;
  }
  FCheckingDuplicates = false;
}

// Users and roles both report their changes this way, because the configuration's authorizations
// draw on the two containers together.
void TZDBUsers::ObjectsChanged() {
  if (FConfig != nullptr) FConfig->RefreshAuthorizations();
}

void TZDBUsers::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", 40, true);
  Table.AddVarChar(u"Password", 40, false);
  Table.AddColumn(u"PasswordLastChanged", DataTypeTimestamp);
  Table.AddClob(u"Description", false);
  Table.AddClob(u"Attributes", false);
  Table.AddClob(u"CreateSQL", true);
  Table.AddClob(u"DropSQL", true);
  Table.AddIndexes(1, 1);
}

// The mirror image of the check in TZDBUsers, needed so that a clash is found whichever side is
// created second: with a user named Sales, a role named SALES is refused.
void TZDBRoles::CheckDuplicate(TZDBConfigObject* NewObject) const {
  TZDBConfigObjects::CheckDuplicate(NewObject);
  if (FCheckingDuplicates || FConfig == nullptr) return;
  FCheckingDuplicates = true;
  try {
    CheckOther(FConfig->GetUsers(), NewObject);
  } catch (...) {
    FCheckingDuplicates = false;
    throw;
  }
  FCheckingDuplicates = false;
}

void TZDBRoles::ObjectsChanged() {
  if (FConfig != nullptr) FConfig->RefreshAuthorizations();
}

void TZDBRoles::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", 40, true);
  Table.AddClob(u"Description", false);
  Table.AddClob(u"Attributes", false);
  Table.AddClob(u"CreateSQL", true);
  Table.AddClob(u"DropSQL", true);
  Table.AddIndexes(1, 1);
}

// Only the role decides, not the grantor, so the same role granted by two different users still
// counts as one grant. Both arguments must be TZDBUserRole objects, as the casts are unchecked.
bool TZDBUserRoles::IsDuplicate(TZDBConfigObject* NewObject, TZDBConfigObject* Existing) const {
  return static_cast<TZDBUserRole*>(NewObject)->GetRoleID() == static_cast<TZDBUserRole*>(Existing)->GetRoleID();
}

// One row describes one grant: Name is the role, GrantedTo the holder and GrantedBy the grantor.
void TZDBUserRoles::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", 40);
  Table.AddVarChar(u"GrantedTo", 40);
  Table.AddVarChar(u"GrantedBy", 40);
  Table.AddClob(u"CreateSQL");
  Table.AddClob(u"DropSQL");
  Table.AddIndexes(1, 2);
}

}  // namespace zdb
