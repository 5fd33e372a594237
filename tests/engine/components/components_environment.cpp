// Every component test runs with the engine foundation started, as the program would.

#include <gtest/gtest.h>

#include "engine/foundation/zdbstartup.h"

namespace {

class FoundationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { zdb::StartupFoundation(); }
  void TearDown() override { zdb::ShutdownFoundation(); }
};

[[maybe_unused]] ::testing::Environment* const gComponentsEnvironment =
    ::testing::AddGlobalTestEnvironment(new FoundationEnvironment);

}  // namespace
