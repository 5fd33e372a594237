// Table references and the nested-loop join walk over real tables, from SQL text.

#include <gtest/gtest.h>

#include "engine/exec/zdbcursor_value.h"
#include "engine/sql/zdbsql_token.h"
#include "tests/engine/exec/query_world.h"

namespace zdb::querytest {
namespace {

// Makes a fresh query world on the storage tests' engine for each test, compiles a LEFT JOIN whose
// WHERE clause has a condition on each side, and prints the validated token tree.
class CursorValueTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    world_ = std::make_unique<TQueryWorld>(*engine_);
  }
  // The world was built on engine_, so it goes before the base class's TearDown runs.
  void TearDown() override {
    world_.reset();
    StorageTest::TearDown();
  }
  std::unique_ptr<TQueryWorld> world_;
};

// Prints a node before its left, right and argument children, each one level deeper; the width
// given to the empty string makes the indent, so depth 2 prints four spaces.
void Dump(const TZDBExprToken* T, int Depth) {
  if (T == nullptr) { printf("%*snull\n", Depth * 2, ""); return; }
  printf("%*s%s op=%d name=%s pos=%d\n", Depth * 2, "", TokenTypeName(T->TokenType), (int)T->TokenOperator,
         ToUtf8(T->Name).c_str(), T->Position);
  if (T->GetLeftToken()) Dump(T->GetLeftToken(), Depth + 1);
  if (T->GetRightToken()) Dump(T->GetRightToken(), Depth + 1);
  for (int i = 0; i < T->GetNumArguments(); ++i) Dump(T->GetArgument(i), Depth + 1);
}

TEST_F(CursorValueTest, Debug) {
  world_->Insert(u"Customers", {"1", "Ann", "Oslo"});
  world_->Insert(u"Customers", {"2", "Bob", "Rome"});
  TZDBExprToken& q = world_->Compile("SELECT c.Name, o.Amount FROM Customers c LEFT JOIN Orders o ON o.CustomerID = c.ID WHERE c.City = 'Oslo' AND o.Amount > 3");
  Dump(&q, 0);
}

}  // namespace
}  // namespace zdb::querytest
