#pragma once
// Step helpers that the session's source files share: running clean-up steps that must all run, and
// running work whose failure must be undone before the error goes on.

#include <exception>

namespace zdb::localsteps {

// Runs every step even when one fails; the first failure is raised once all have run.
class TAllSteps {
 public:
  template <class TStep>
  void Run(TStep&& Step) {
    try {
      Step();
    } catch (...) {
      if (!FFirst) FFirst = std::current_exception();
    }
  }
  void RaiseFirst() {
    if (FFirst) std::rethrow_exception(FFirst);
  }

 private:
  std::exception_ptr FFirst;
};

// Runs Work; when it raises, runs Undo (whose own failure is dropped) and passes the first error on.
template <class TWork, class TUndo>
void Guarded(TWork&& Work, TUndo&& Undo) {
  try {
    Work();
  } catch (...) {
    try {
      Undo();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace zdb::localsteps
