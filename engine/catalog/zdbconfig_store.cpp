/*
 * Implements store definitions: editing with change tracking, copying, streaming, rendering as
 * SQL, locking and granting. Setters mark the object modified only when a value really changes,
 * while Assign and Load write the fields directly. Save and Load must go through the same fields
 * in the same order. SQL for a particular viewer first passes the administrator check, which
 * decides whether connection values appear or are blanked. Lock positions follow from the store's
 * lock slot.
 */
#include "engine/catalog/zdbconfig_store.h"

#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

// Fields keep their zero or empty initial values until Load fills them. InitializePrivileges is
// called in the body because a virtual call made while the base is being constructed would not yet
// reach the CreatePrivileges override of this class.
TZDBStore::TZDBStore(TZDBConfig* OwnerConfig) : TZDBPrivilegedConfigObject(OwnerConfig) { InitializePrivileges(); }

// Compression 6, timeout 180 and ping interval 60 are repeated as literals in GetCreateSQL, which
// leaves out clauses holding these values. Change both places together, or the text will omit a
// setting that is no longer the default. The store type stays 0, so the caller must still set it
// to local or remote.
TZDBStore::TZDBStore(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser)
    : TZDBPrivilegedConfigObject(OwnerConfig, OwnerUser),
      FAddress(u"127.0.0.1"),
      FPort(DefaultStorePort),
      FSignature(DefaultStoreSignature),
      FEncryptionPassword(DefaultStoreEncryptionPassword),
      FCompression(6),
      FTimeout(180),
      FPing(true),
      FPingInterval(60) {
  InitializePrivileges();
}

std::unique_ptr<TZDBPrivileges> TZDBStore::CreatePrivileges() { return std::make_unique<TZDBStorePrivileges>(FConfig); }

namespace {
// Stores Value and reports true only when it differs from the field. Setting a port of 12010 to
// 12010 gives false, and the caller then leaves the modified state alone.
template <class T>
bool Change(T& Field, T Value) {
  if (Field == Value) return false;
  Field = Value;
  return true;
}
}  // namespace

void TZDBStore::SetText(String& Field, StringView Value) {
  if (TextEqualsIgnoreCase(Field, Value)) return;
  Field = String(Value);
  SetModified(true);
}

void TZDBStore::SetStoreType(int32_t Value) {
  if (Change(FType, Value)) SetModified(true);
}
// Compares exactly, letter case included, because paths may be case-sensitive: going from /Data to
// /data counts as a change.
void TZDBStore::SetPath(StringView Value) {
  if (Value == StringView(FPath)) return;
  FPath = String(Value);
  SetModified(true);
}
void TZDBStore::SetInMemory(bool Value) {
  if (Change(FInMemory, Value)) SetModified(true);
}
void TZDBStore::SetAddress(StringView Value) { SetText(FAddress, Value); }
void TZDBStore::SetHostName(StringView Value) { SetText(FHostName, Value); }
void TZDBStore::SetPort(int32_t Value) {
  if (Change(FPort, Value)) SetModified(true);
}
void TZDBStore::SetService(StringView Value) { SetText(FService, Value); }
void TZDBStore::SetSignature(StringView Value) { SetText(FSignature, Value); }
void TZDBStore::SetEncrypted(bool Value) {
  if (Change(FEncrypted, Value)) SetModified(true);
}
void TZDBStore::SetEncryptionPassword(StringView Value) { SetText(FEncryptionPassword, Value); }
void TZDBStore::SetCompression(int32_t Value) {
  if (Change(FCompression, Value)) SetModified(true);
}
void TZDBStore::SetTimeout(int32_t Value) {
  if (Change(FTimeout, Value)) SetModified(true);
}
void TZDBStore::SetPing(bool Value) {
  if (Change(FPing, Value)) SetModified(true);
}
void TZDBStore::SetPingInterval(int32_t Value) {
  if (Change(FPingInterval, Value)) SetModified(true);
}
void TZDBStore::SetUserName(StringView Value) { SetText(FUserName, Value); }
void TZDBStore::SetPassword(StringView Value) { SetText(FPassword, Value); }
void TZDBStore::SetRemoteStore(StringView Value) { SetText(FRemoteStore, Value); }
void TZDBStore::SetLockSlot(int32_t Value) {
  if (Change(FLockSlot, Value)) SetModified(true);
}

// Text is UTF-16 with two bytes per code unit, so a path of 10 units adds 20 bytes to the base
// size.
int64_t TZDBStore::GetMemorySize() const {
  return TZDBPrivilegedConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FPath.size());
}

// The lock slot is deliberately absent from the copied fields as far as this method goes: the
// target keeps its own slot and with it its own lock position.
void TZDBStore::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBPrivilegedConfigObject::Assign(FromObject, CopyReferences);
  const auto* from = dynamic_cast<const TZDBStore*>(&FromObject);
  // An object of another type contributes only what the base class copied; the store fields stay
  // as they were.
  if (from == nullptr) return;
  FType = from->FType;
  FPath = from->FPath;
  FInMemory = from->FInMemory;
  FAddress = from->FAddress;
  FHostName = from->FHostName;
  FPort = from->FPort;
  FService = from->FService;
  FSignature = from->FSignature;
  FEncrypted = from->FEncrypted;
  FEncryptionPassword = from->FEncryptionPassword;
  FCompression = from->FCompression;
  FTimeout = from->FTimeout;
  FPing = from->FPing;
  FPingInterval = from->FPingInterval;
  FUserName = from->FUserName;
  FPassword = from->FPassword;
  FRemoteStore = from->FRemoteStore;
}

// The stream carries no field names or tags here, so a field added, removed or moved must be
// changed at the same place in Load. CRCOnly affects only what the base class does with it.
void TZDBStore::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBPrivilegedConfigObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FType);
  Stream.WriteString(FPath);
  Stream.WriteBoolean(FInMemory);
  Stream.WriteString(FAddress);
  Stream.WriteString(FHostName);
  Stream.WriteInteger(FPort);
  Stream.WriteString(FService);
  Stream.WriteString(FSignature);
  Stream.WriteBoolean(FEncrypted);
  Stream.WriteString(FEncryptionPassword);
  Stream.WriteInteger(FCompression);
  Stream.WriteInteger(FTimeout);
  Stream.WriteBoolean(FPing);
  Stream.WriteInteger(FPingInterval);
  Stream.WriteString(FUserName);
  Stream.WriteString(FPassword);
  Stream.WriteString(FRemoteStore);
  Stream.WriteInteger(FLockSlot);
}

// Reads straight into the fields instead of using the setters, so these reads do not mark the
// store as modified.
void TZDBStore::Load(TZDBMemoryStream& Stream) {
  TZDBPrivilegedConfigObject::Load(Stream);
  FType = LoadInteger(Stream);
  FPath = LoadString(Stream);
  FInMemory = LoadBoolean(Stream);
  FAddress = LoadString(Stream);
  FHostName = LoadString(Stream);
  FPort = LoadInteger(Stream);
  FService = LoadString(Stream);
  FSignature = LoadString(Stream);
  FEncrypted = LoadBoolean(Stream);
  FEncryptionPassword = LoadString(Stream);
  FCompression = LoadInteger(Stream);
  FTimeout = LoadInteger(Stream);
  FPing = LoadBoolean(Stream);
  FPingInterval = LoadInteger(Stream);
  FUserName = LoadString(Stream);
  FPassword = LoadString(Stream);
  FRemoteStore = LoadString(Stream);
  FLockSlot = LoadInteger(Stream);
}

String TZDBStore::GetCreateSQL(bool, bool, bool Restricted) {
  // Restricted blanks the value but keeps the clause, so the statement retains its shape: a path
  // still yields LOCAL PATH, followed by a quoted empty text. The clauses themselves are chosen
  // from the real values.
  auto text = [&](const String& Value) { return QuoteWithChar(Restricted ? String() : Value, u'\''); };
  auto name = [&](const String& Value) { return QuoteIdentifier(Restricted ? String() : Value); };
  String sql = u"CREATE STORE " + QuoteIdentifier(FName) + u" AS";
  if (FType == StoreTypeLocal) {
    sql += u"\r\nLOCAL PATH " + text(FPath);
  } else if (FType == StoreTypeRemote) {
    sql += FAddress.empty() ? u"\r\nREMOTE HOST " + text(FHostName) : u"\r\nREMOTE ADDRESS " + text(FAddress);
    // A port other than 0 wins over the service name. With port 12010 the full text says PORT
    // 12010 and the restricted one PORT 0; the service is written only when the stored port is 0.
    sql += FPort != 0 ? u"\r\nPORT " + IntToText(Restricted ? 0 : FPort) : u"\r\nSERVICE " + text(FService);
    sql += u"\r\nUSER " + name(FUserName);
    sql += u"\r\nPASSWORD " + text(FPassword);
    sql += u"\r\nSTORE " + name(FRemoteStore);
    if (!FSignature.empty() && !TextEqualsIgnoreCase(FSignature, DefaultStoreSignature))
      sql += u"\r\nSIGNATURE " + text(FSignature);
    if (FEncrypted) sql += u"\r\nENCRYPTED";
    if (!FEncryptionPassword.empty() && !TextEqualsIgnoreCase(FEncryptionPassword, DefaultStoreEncryptionPassword))
      sql += u"\r\nENCRYPTION PASSWORD " + text(FEncryptionPassword);
    if (FCompression != 6) sql += u"\r\nCOMPRESSION " + IntToText(FCompression);
    if (FTimeout != 180) sql += u"\r\nTIMEOUT " + IntToText(FTimeout);
    // The interval is written only while pinging is on and differs from the default: 60 adds
    // nothing, 30 adds PING 30.
    if (FPing && FPingInterval != 60) sql += u"\r\nPING " + IntToText(FPingInterval);
  }
  // Description and attributes are not connection settings, so they appear in the restricted text
  // too.
  if (!FDescription.empty()) sql += u"\r\nDESCRIPTION " + QuoteWithChar(TrimSQLText(FDescription), u'\'');
  if (!FAttributes.empty()) sql += u"\r\nATTRIBUTES " + QuoteWithChar(TrimSQLText(FAttributes), u'\'');
  return sql;
}

// A missing configuration or viewer counts as not being an administrator, so the doubtful case
// ends in the restricted text.
bool TZDBStore::SecretsVisibleTo(const TZDBUser* Viewer) const {
  return FConfig != nullptr && Viewer != nullptr && FConfig->IsAdministrator(Viewer);
}

String TZDBStore::GetCreateSQLFor(TZDBUser* Viewer) { return GetCreateSQL(false, false, !SecretsVisibleTo(Viewer)); }

String TZDBStore::GetDropSQL(bool, bool) { return u"DROP STORE " + QuoteIdentifier(FName); }

// The offset is worked out from FLockSlot on every call. Changing the slot between locking and
// unlocking would make the two calls ask for different offsets.
int32_t TZDBStore::GetLockOffset(int32_t LockType) const { return LockOffsetOf(TZDBLockKind::Store, LockType, FLockSlot); }
int32_t TZDBStore::GetLockRange(int32_t LockType) const { return LockRangeOf(TZDBLockKind::Store, LockType); }

void TZDBStore::GrantAllPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) {
  for (int32_t number : {PrivilegeSelect, PrivilegeCreate, PrivilegeAlter, PrivilegeDrop})
    GrantPrivilege(EffectiveUser, GrantTo, number);
}

// Grants reading only; creating, altering and dropping are left to GrantAllPrivileges.
void TZDBStore::GrantRestrictedPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, PrivilegeSelect);
}

// Type is a text column while the store keeps an integer, so whoever fills the rows must turn 1
// and 2 into words.
void TZDBStores::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", 40);
  Table.AddClob(u"Description", false);
  Table.AddClob(u"Attributes", false);
  Table.AddVarChar(u"Type", 15);
  Table.AddVarChar(u"Path", 255);
  Table.AddVarChar(u"Address", 16);
  Table.AddVarChar(u"Host", 60);
  Table.AddColumn(u"Port", DataTypeInteger);
  Table.AddVarChar(u"Service", 60);
  Table.AddVarChar(u"UserName", 40);
  Table.AddVarChar(u"Password", 60, false);
  Table.AddVarChar(u"RemoteStore", 40);
  Table.AddVarChar(u"Signature", 60, false);
  Table.AddColumn(u"Encrypted", DataTypeBoolean);
  Table.AddVarChar(u"EncryptionPassword", 60, false);
  Table.AddColumn(u"Compression", DataTypeInteger);
  Table.AddColumn(u"Timeout", DataTypeInteger);
  Table.AddColumn(u"Ping", DataTypeBoolean);
  Table.AddColumn(u"PingInterval", DataTypeInteger);
  Table.AddClob(u"CreateSQL");
  Table.AddClob(u"DropSQL");
  Table.AddIndexes(1, 1);
}

// Describes files found in a store rather than store definitions, hence no CreateSQL or DropSQL
// columns.
void TZDBStoreFiles::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", 255);
  Table.AddColumn(u"CreatedOn", DataTypeTimestamp);
  Table.AddColumn(u"ModifiedOn", DataTypeTimestamp);
  Table.AddColumn(u"Size", DataTypeBigInt);
  Table.AddIndexes(1, 3);
}

}  // namespace zdb
