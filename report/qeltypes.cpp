/*
 * Holds the process-wide release hook and exception factories, and chooses which factory makes an
 * object. The three pointers are atomic, so threads can set and read them without a lock.
 * CreateQelException asks the host's factory first and makes a plain QelException when there is
 * none or it returns null.
 */
#include "report/qeltypes.h"

#include <atomic>

#include "platform/utf16.h"

namespace qel {

namespace {
std::atomic<TQelReleaseHook> gReleaseHook{nullptr};
std::atomic<THostExceptionFactory> gHostFactory{nullptr};
std::atomic<TUnknownExceptionFactory> gUnknownFactory{nullptr};

std::unique_ptr<QelException> MakeQelException(const std::u16string& Message) {
  return std::make_unique<QelException>(Message);
}
}  // namespace

// FWhat is built from Message, not from Msg, which has been moved from by then; this relies on
// Message being declared before FWhat.
QelException::QelException(std::u16string Msg) : Message(std::move(Msg)), FWhat(platform::ToUtf8(Message)) {}

QelException::~QelException() {
  // The inner exception goes first, so its own hook call is over before the hook sees this object.
  InnerException.reset();
  if (TQelReleaseHook hook = gReleaseHook.load()) hook(*this);
}

void SetQelReleaseHook(TQelReleaseHook Hook) { gReleaseHook = Hook; }
void SetHostExceptionFactory(THostExceptionFactory Factory) { gHostFactory = Factory; }
THostExceptionFactory HostExceptionFactory() { return gHostFactory.load(); }
TUnknownExceptionFactory UnknownExceptionFactory() { return gUnknownFactory.load(); }

std::unique_ptr<QelException> CreateQelException(const std::u16string& Message) {
  if (THostExceptionFactory factory = gHostFactory.load()) {
    if (auto object = factory(Message)) return object;
  }
  return MakeQelException(Message);
}

std::unique_ptr<QelException> MakeUnknownExceptionObject() { return MakeQelException(kUnknownExceptionText); }

bool InstallFallbackExceptionClass() {
  THostExceptionFactory none = nullptr;
  // Test and registration are one atomic step, so a factory that the host sets at the same moment
  // is not overwritten.
  if (!gHostFactory.compare_exchange_strong(none, &MakeQelException)) return false;
  gUnknownFactory = &MakeUnknownExceptionObject;
  return true;
}

}  // namespace qel
