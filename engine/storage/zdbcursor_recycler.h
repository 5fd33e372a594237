#pragma once
// The interface through which a freed live cursor goes back to the query that handed it out (see
// TZDBLocalCursor::Park), apart so that the query's header needs no cursor's.

namespace zdb {

class TZDBLocalCursor;

// Who may take a live cursor back when its caller frees it, to hand the same object out again instead
// of making a new one (a prepared query executed again and again). Set on one cursor at a time, the
// one it handed out last; the cursor forgets it before asking.
class TZDBCursorRecycler {
 public:
  // The caller freed Cursor: true when the recycler kept it (TZDBLocalCursor::Park succeeded), false
  // when the cursor is to be destroyed. Raises nothing.
  virtual bool TakeBack(TZDBLocalCursor& Cursor) noexcept = 0;

 protected:
  ~TZDBCursorRecycler() = default;
};

}  // namespace zdb
