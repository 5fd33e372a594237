#pragma once
// The row a filter is testing, for the references to its table made from inside a sub-query of its
// condition. Such a reference reads its table cursor's current row; while a filter of that cursor
// tests a row, the row under test is the one the condition is about.

namespace zdb {

class TZDBLocalCursor;
class TZDBValues;

class TZDBRowUnderTest {
 public:
  explicit TZDBRowUnderTest(const TZDBLocalCursor& Cursor, TZDBValues* Row = nullptr)
      : Values(Row), FCursor(&Cursor), FOuter(GInnermost) {
    GInnermost = this;
  }
  ~TZDBRowUnderTest() { GInnermost = FOuter; }
  TZDBRowUnderTest(const TZDBRowUnderTest&) = delete;
  TZDBRowUnderTest& operator=(const TZDBRowUnderTest&) = delete;

  // The row a filter of Cursor tests on this thread now; nullptr when none does.
  static TZDBValues* Of(const TZDBLocalCursor* Cursor) {
    for (const TZDBRowUnderTest* t = GInnermost; t != nullptr; t = t->FOuter)
      if (t->FCursor == Cursor) return t->Values;
    return nullptr;
  }

  TZDBValues* Values;

 private:
  const TZDBLocalCursor* FCursor;
  TZDBRowUnderTest* FOuter;
  static inline thread_local TZDBRowUnderTest* GInnermost = nullptr;
};

}  // namespace zdb
