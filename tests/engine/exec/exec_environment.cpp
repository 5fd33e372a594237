// Every test of this program runs with the engine foundation started, as the engine would.

#include <gtest/gtest.h>

#include "engine/foundation/zdbstartup.h"

namespace {

class ExecEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { zdb::StartupFoundation(); }
  void TearDown() override { zdb::ShutdownFoundation(); }
};

[[maybe_unused]] ::testing::Environment* const gExecEnvironment =
    ::testing::AddGlobalTestEnvironment(new ExecEnvironment);

}  // namespace
