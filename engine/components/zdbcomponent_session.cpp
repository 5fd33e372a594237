#include "engine/components/zdbcomponent_session.h"

#include "engine/client/zdbremote_session.h"
#include "engine/components/zdbcomponent_engine.h"
#include "engine/components/zdbcomponent_errors.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_session.h"

namespace zdb {

namespace {

TZDBEngineInstance& Instance() {
  TZDBEngineInstance* instance = TZDBEngineInstance::Get();
  if (instance == nullptr) throw EComponentLibraryError(u"The engine components have not been started");
  return *instance;
}

}  // namespace

TZDBSession::TZDBSession(TComponent* AOwner) : TComponent(AOwner) {
  ValidateAutoSession(AOwner, false);
  Instance().AddSession(*this);
}

TZDBSession::~TZDBSession() {
  BeginDestroy();
  try {
    SetConnected(false);
  } catch (...) {
    // A session that is freed goes whatever its logout says.
  }
  FHandle.reset();
  if (TZDBEngineInstance* instance = TZDBEngineInstance::Get()) {
    if (FAutoSessionName) instance->ReturnSessionNumber(FSessionNumber);
    instance->RemoveSession(*this);
  }
}

void TZDBSession::CheckActive() const {
  if (!GetConnected()) throw EDatabaseError(u"Cannot perform this operation on a closed session");
}

void TZDBSession::CheckInactive() const {
  if (GetConnected()) throw EDatabaseError(u"Cannot perform this operation on an open session");
}

void TZDBSession::SetConnected(bool Value) {
  if (IsLoading()) {
    FStreamedConnected = Value;
    return;
  }
  if (Value == GetConnected()) return;
  if (Value)
    Connect();
  else
    Disconnect();
}

TZDBSessionManager& TZDBSession::GetHandle() {
  if (!FHandle) Connect();
  return *FHandle;
}

String TZDBSession::GetCurrentUser() const { return FHandle ? FHandle->GetCurrentUserName() : String(); }

void TZDBSession::SetSessionName(StringView Value) {
  if (FSessionName == Value) return;
  if (FAutoSessionName && !FUpdatingAutoSessionName)
    throw EDatabaseError(u"Cannot perform this operation on the open auto-session");
  CheckInactive();
  if (!Value.empty()) {
    TZDBSession* other = Instance().FindSession(Value);
    if (other != nullptr && other != this)
      throw EDatabaseError(SubstituteArgs(u"Session name '%s' already exists", {Value}));
  }
  FSessionName = String(Value);
}

void TZDBSession::SetSessionDescription(StringView Value) { SetClosedOnly(FSessionDescription, String(Value)); }
void TZDBSession::SetSessionType(TZDBSessionType Value) { SetClosedOnly(FSessionType, Value); }
void TZDBSession::SetLoginUser(StringView Value) { SetClosedOnly(FLoginUser, String(Value)); }
void TZDBSession::SetLoginPassword(StringView Value) { SetClosedOnly(FLoginPassword, String(Value)); }
void TZDBSession::SetRemoteAddress(StringView Value) { SetClosedOnly(FRemoteAddress, String(Value)); }
void TZDBSession::SetRemotePort(int32_t Value) { SetClosedOnly(FRemotePort, Value); }
void TZDBSession::SetRemoteEncryption(bool Value) { SetClosedOnly(FRemoteEncryption, Value); }

// ---- auto-session naming ------------------------------------------------------------------------

void TZDBSession::ValidateAutoSession(TComponent* Owner, bool AllSessions) const {
  if (Owner == nullptr) return;
  for (int32_t i = 0; i < Owner->GetComponentCount(); ++i) {
    TComponent* component = Owner->GetComponent(i);
    if (component == static_cast<const TComponent*>(this)) continue;
    const auto* session = dynamic_cast<const TZDBSession*>(component);
    if (session == nullptr) continue;
    if (AllSessions) throw EDatabaseError(u"The open auto-session can be the only open session");
    if (session->FAutoSessionName) throw EDatabaseError(u"This auto-session already exists");
  }
}

void TZDBSession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  if (Value) {
    CheckInactive();
    ValidateAutoSession(GetOwner(), true);
    FSessionNumber = Instance().TakeSessionNumber();
    FAutoSessionName = true;
    try {
      UpdateAutoSessionName();
    } catch (...) {
      FAutoSessionName = false;
      Instance().ReturnSessionNumber(FSessionNumber);
      FSessionNumber = -1;
      throw;
    }
  } else {
    Instance().ReturnSessionNumber(FSessionNumber);
    FSessionNumber = -1;
    FAutoSessionName = false;
  }
}

void TZDBSession::UpdateAutoSessionName() {
  FUpdatingAutoSessionName = true;
  try {
    SetSessionName(GetName() + u"_" + IntToText(FSessionNumber + 1));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
}

void TZDBSession::SetName(StringView NewName) {
  TComponent::SetName(NewName);
  if (FAutoSessionName) UpdateAutoSessionName();
}

void TZDBSession::Loaded() {
  TComponent::Loaded();
  try {
    if (FAutoSessionName) UpdateAutoSessionName();
    if (FStreamedConnected) SetConnected(true);
  } catch (...) {
    if (!IsDesigning()) throw;
  }
}

// ---- connecting and disconnecting ---------------------------------------------------------------

void TZDBSession::HandleLogin(bool& Handled, String& UserName, String& Password, bool& Continue) {
  if (OnLogin) {
    Handled = true;
    OnLogin(this, UserName, Password, Continue);
  } else {
    // No login dialog exists in this system: the login is reported as not handled.
    Handled = false;
  }
}

void TZDBSession::Connect() {
  TZDBEngineInstance& instance = Instance();
  if (instance.GetEngineType() == etServer && FSessionType == stRemote)
    throw EDatabaseError(u"Cannot connect a remote session with the server engine");
  instance.SetActive(true);
  if (BeforeConnect) BeforeConnect(this);
  if (FSessionName.empty()) throw EDatabaseError(u"Session name is missing");
  try {
    TZDBEngineManager& engine = instance.GetHandle();
    if (FSessionType == stRemote) {
      auto remote = std::make_unique<TZDBRemoteSessionManager>(engine, false);
      remote->GetSettings().SetCharacterSet(instance.GetCharacterSet());
      remote->SetEncrypted(FRemoteEncryption);
      remote->Address = FRemoteAddress;
      remote->Port = FRemotePort;
      FHandle = std::move(remote);
    } else {
      FHandle = std::make_unique<TZDBLocalSessionManager>(engine, false, true);
    }
    TZDBEnvironment& environment = engine.GetEnvironment();
    const String processName = environment.GetComputerName() + u":" + IntToText(environment.GetProcessID());
    FHandle->Open(processName, FSessionName, FSessionDescription);
    FHandle->OnLogin = [this](bool& Handled, String& UserName, String& Password, bool& Continue) {
      HandleLogin(Handled, UserName, Password, Continue);
    };
    FHandle->Login(FLoginUser, FLoginPassword);
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
    }
    // A failed connect always ends closed, also when the logout of the half-made session failed.
    FHandle.reset();
    RaiseComponentError();
  }
  try {
    if (AfterConnect) AfterConnect(this);
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
    }
    FHandle.reset();
    throw;
  }
}

void TZDBSession::Disconnect() {
  if (BeforeDisconnect) BeforeDisconnect(this);
  if (FHandle) {
    try {
      FHandle->Logout();
      FHandle->Close();
      FHandle.reset();
    } catch (const EZDBAbortException&) {
      // A user abort leaves the manager in place.
    } catch (...) {
      RaiseComponentError();
    }
  }
  if (AfterDisconnect) AfterDisconnect(this);
}

}  // namespace zdb
