#pragma once
// Room in the cache of an exclusive table's files during a row change.
//
// Under an exclusive lock a file writes its changed buffers only when it needs room for another one.
// When that write fails (a full disk) in the middle of a row change, failing there would leave an
// index page split or merged halfway. While a TZDBRoomScope lives on the thread, a file whose write
// for room fails takes a new buffer instead (the cache holds more than its size for a moment, the
// changes stay queued for the next write) and the innermost scope keeps the failure: the change goes
// on to its end in memory, then raises it (RaiseFailure) and is undone whole. An undo's own scope
// reads and changes the pages it needs whatever the disk.

#include <exception>

namespace zdb {

class TZDBRoomScope {
 public:
  TZDBRoomScope();
  ~TZDBRoomScope();
  TZDBRoomScope(const TZDBRoomScope&) = delete;
  TZDBRoomScope& operator=(const TZDBRoomScope&) = delete;

  // Raises the first write for room that failed in this scope, if one did.
  void RaiseFailure() const {
    if (FFailure) std::rethrow_exception(FFailure);
  }
  // The innermost scope of this thread keeps the failure being handled; false when there is none.
  static bool KeepFailure();

 private:
  TZDBRoomScope* FOuter;
  std::exception_ptr FFailure;
};

}  // namespace zdb
