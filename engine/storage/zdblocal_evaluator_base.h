#pragma once
// What the storage layer will need of the local evaluator, which lives in a higher layer
// (engine/exec) and derives from this class. The storage operations that run triggers, computed
// columns and constraint checks call it; each adds here the operations it calls as it is built.

#include <cstdint>

namespace zdb {

class TZDBLocalSessionManagerBase;

// How an evaluation runs (FIXED values: the script debugger passes them on).
enum TZDBEvaluationState : int32_t { esRun = 0, esStepOver = 1, esStepInto = 2, esStop = 3 };

// The row operation an evaluation runs inside (FIXED values).
enum TZDBTableOperation : int32_t { toInsertRow = 0, toUpdateRow = 1, toDeleteRow = 2, toLoadRow = 3, toVerifyRow = 4 };

class TZDBLocalEvaluatorBase {
 public:
  explicit TZDBLocalEvaluatorBase(TZDBLocalSessionManagerBase& SessionManagerToUse)
      : FSessionManager(SessionManagerToUse) {}
  virtual ~TZDBLocalEvaluatorBase() = default;
  TZDBLocalEvaluatorBase(const TZDBLocalEvaluatorBase&) = delete;
  TZDBLocalEvaluatorBase& operator=(const TZDBLocalEvaluatorBase&) = delete;

  TZDBLocalSessionManagerBase& GetSessionManager() const { return FSessionManager; }

 private:
  TZDBLocalSessionManagerBase& FSessionManager;
};

}  // namespace zdb
