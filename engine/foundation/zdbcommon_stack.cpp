#include "engine/foundation/zdbcommon_stack.h"

namespace zdb {

namespace {

// Holds a critical section for one scope.
class SectionLock {
 public:
  explicit SectionLock(TZDBCriticalSection& section) : FSection(section) { FSection.Enter(); }
  ~SectionLock() { FSection.Leave(); }
  SectionLock(const SectionLock&) = delete;
  SectionLock& operator=(const SectionLock&) = delete;

 private:
  TZDBCriticalSection& FSection;
};

}  // namespace

TZDBThreadStack::TZDBThreadStack()
    : FSection(std::make_unique<TZDBCriticalSection>()), FStack(std::make_unique<TZDBObjectStack<TZDBThread>>()) {}

TZDBThreadStack::~TZDBThreadStack() {
  Clear();
  FStack.reset();
  FSection.reset();
}

void TZDBThreadStack::Push(std::unique_ptr<TZDBThread> Value) {
  SectionLock lock(*FSection);
  FStack->Push(std::move(Value));
}

std::unique_ptr<TZDBThread> TZDBThreadStack::Pop() {
  SectionLock lock(*FSection);
  return FStack->Pop();
}

int32_t TZDBThreadStack::GetCount() const {
  SectionLock lock(*FSection);
  return FStack->GetCount();
}

void TZDBThreadStack::Clear() {
  SectionLock lock(*FSection);
  while (std::unique_ptr<TZDBThread> thread = FStack->Pop()) {
    // The pool frees it below: it must not free itself as well.
    thread->SetFreeOnTerminate(false);
    thread->Terminate();
    try {
      thread->WaitFor();
    } catch (...) {
      // Freed all the same.
    }
  }
}

}  // namespace zdb
