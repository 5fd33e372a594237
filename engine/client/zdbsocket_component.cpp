/*
 * Turns requests to open or close into calls on a wrapper, and the wrapper's events back into
 * component state and owner callbacks. SetOpened goes through the virtual DoOpen to the wrapper,
 * and the wrapper's events come back through the handlers that Bind installed. FOpened is written
 * on that return path in DoSocketEvent, not by the request itself, so an open that throws before
 * its event leaves it false. The setters test the same flag before they store a new value.
 */
#include "engine/client/zdbsocket_component.h"

namespace zdb {

void TZDBCustomSocket::SetOpened(bool Value) {
  if (Value != FOpened) DoOpen(Value);
}

// Writing the value already held passes even while the socket is open, so port 80 set again to 80
// does not throw.
void TZDBCustomSocket::CheckClosed(bool Changed) const {
  if (Changed && FOpened) throw EZDBSocketException(u"Cannot perform this operation when the socket is open");
}

void TZDBCustomSocket::SetPort(int32_t Value) {
  CheckClosed(Value != FPort);
  FPort = Value;
}

void TZDBCustomSocket::SetAddress(const String& Value) {
  CheckClosed(Value != FAddress);
  FAddress = Value;
}

void TZDBCustomSocket::SetHost(const String& Value) {
  CheckClosed(Value != FHost);
  FHost = Value;
}

void TZDBCustomSocket::SetService(const String& Value) {
  CheckClosed(Value != FService);
  FService = Value;
}

void TZDBCustomSocket::SetConnectTimeout(int32_t Value) {
  CheckClosed(Value != FConnectTimeout);
  FConnectTimeout = Value;
}

void TZDBCustomSocket::Bind(TZDBSocketWrapper& Wrapper) {
  // The handlers capture this, so they must be removed before the component goes away; both
  // destructors do that.
  Wrapper.SetOnSocketEvent([this](TZDBSocketWrapper*, TZDBSocketWrapper* SocketWrapper, TZDBSocketEvent SocketEvent) {
    DoSocketEvent(SocketWrapper, SocketEvent);
  });
  Wrapper.SetOnErrorEvent(
      [this](TZDBSocketWrapper*, TZDBSocketWrapper* SocketWrapper, TZDBSocketError Error, int32_t& ErrorCode) {
        DoErrorEvent(SocketWrapper, Error, ErrorCode);
      });
}

void TZDBCustomSocket::DoSocketEvent(TZDBSocketWrapper* SocketWrapper, TZDBSocketEvent SocketEvent) {
  switch (SocketEvent) {
    case seConnecting:
      if (OnConnecting) OnConnecting(this, SocketWrapper);
      break;
    case seConnect:
      // The state changes before the callback, so a handler that reads GetOpened sees the new
      // value.
      FOpened = true;
      if (OnConnect) OnConnect(this, SocketWrapper);
      break;
    case seDisconnect:
      FOpened = false;
      if (OnDisconnect) OnDisconnect(this, SocketWrapper);
      break;
    case seListen:
      FOpened = true;
      if (OnListen) OnListen(this, SocketWrapper);
      break;
    case seAccept:
      if (OnAccept) OnAccept(this, SocketWrapper);
      break;
  }
}

void TZDBCustomSocket::DoErrorEvent(TZDBSocketWrapper* SocketWrapper, TZDBSocketError Error, int32_t& ErrorCode) {
  if (OnError) OnError(this, SocketWrapper, Error, ErrorCode);
}

TZDBClientSocket::TZDBClientSocket() : FSocketWrapper(std::make_unique<TZDBClientSocketWrapper>()) {
  Bind(*FSocketWrapper);
}

TZDBClientSocket::~TZDBClientSocket() {
  // The wrapper outlives nothing it reports to.
  FSocketWrapper->SetOnSocketEvent(nullptr);
  // With the handlers gone, a disconnect during the wrapper's own destruction no longer reaches
  // OnDisconnect.
  FSocketWrapper->SetOnErrorEvent(nullptr);
}

void TZDBClientSocket::DoOpen(bool Value) {
  // The wrapper's own state decides here, so a request it already satisfies makes no call and
  // raises no event.
  if (Value == FSocketWrapper->GetConnected()) return;
  if (!Value)
    FSocketWrapper->Disconnect();
  else
    FSocketWrapper->Open(FHost, FAddress, FService, static_cast<uint16_t>(FPort), FConnectTimeout, NoDelay);
}

TZDBServerSocket::TZDBServerSocket() : FSocketWrapper(std::make_unique<TZDBServerSocketWrapper>(DefaultThreadCacheSize)) {
  Bind(*FSocketWrapper);
}

TZDBServerSocket::~TZDBServerSocket() {
  try {
    SetOpened(false);
  } catch (...) {
  }
  // Removed after the close above, so the owner still hears OnDisconnect for it.
  FSocketWrapper->SetOnSocketEvent(nullptr);
  FSocketWrapper->SetOnErrorEvent(nullptr);
}

void TZDBServerSocket::DoOpen(bool Value) {
  if (Value == FSocketWrapper->GetConnected()) return;
  if (!Value)
    FSocketWrapper->Disconnect();
  else
    FSocketWrapper->Listen(FHost, FAddress, FService, static_cast<uint16_t>(FPort), NoDelay);
}

}  // namespace zdb
