#pragma once
// The report library's own exception class and the hook through which a host program supplies its
// general exception class.
//
// The library never lets its exceptions escape into intercepted code; it raises them only inside its
// own routines (a failed stream write, errors of the interception set-up).

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace qel {

class QelException : public std::exception {
 public:
  explicit QelException(std::u16string Message);
  // Detaches and destroys InnerException, then runs the release hook (which frees StackInfo) when one
  // is installed.
  ~QelException() override;

  QelException(const QelException&) = delete;
  QelException& operator=(const QelException&) = delete;

  const char* what() const noexcept override { return FWhat.c_str(); }

  std::u16string Message;
  int32_t HelpContext = 0;
  std::unique_ptr<QelException> InnerException;
  void* StackInfo = nullptr;  // belongs to the interception code
  bool AcquireInnerException = false;

 private:
  std::string FWhat;
};

// Called from ~QelException with the dying object, so that the interception code can free what it
// hung on StackInfo.
using TQelReleaseHook = void (*)(QelException&);
void SetQelReleaseHook(TQelReleaseHook Hook);

// The host program's general exception class, as a factory of objects derived from QelException.
using THostExceptionFactory = std::unique_ptr<QelException> (*)(const std::u16string& Message);
void SetHostExceptionFactory(THostExceptionFactory Factory);
THostExceptionFactory HostExceptionFactory();

// QelException.Create: an object of the host's class when one is registered, else a QelException.
std::unique_ptr<QelException> CreateQelException(const std::u16string& Message);

// The object made for a processor exception when the host has no class of its own.
std::unique_ptr<QelException> MakeUnknownExceptionObject();
inline constexpr char16_t kUnknownExceptionText[] =
    u"Unknown exception. If you want to know more, you have to add SysUtils to your project.";

// Registers QelException as the host's class (and MakeUnknownExceptionObject as its factory of
// processor exceptions) when the host registered none. Returns true when it did.
bool InstallFallbackExceptionClass();
// The factory of processor exceptions installed by InstallFallbackExceptionClass, or nullptr.
using TUnknownExceptionFactory = std::unique_ptr<QelException> (*)();
TUnknownExceptionFactory UnknownExceptionFactory();

}  // namespace qel
