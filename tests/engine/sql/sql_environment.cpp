// Every test of this program runs with the engine foundation started, as the engine would.

#include <gtest/gtest.h>

#include "engine/foundation/zdbstartup.h"

namespace {

class SqlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { zdb::StartupFoundation(); }
  void TearDown() override { zdb::ShutdownFoundation(); }
};

[[maybe_unused]] ::testing::Environment* const gSqlEnvironment =
    ::testing::AddGlobalTestEnvironment(new SqlEnvironment);

}  // namespace
