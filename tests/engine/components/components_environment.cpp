// Every component test runs with the engine foundation and the components started (the global engine
// component and the default session exist), as the program would. The installer's and the cloud
// fixture's test programs link this file too: they meet the engine the same way.

#include <gtest/gtest.h>

#include "engine/components/zdbcomponent_engine.h"
#include "engine/foundation/zdbstartup.h"

namespace {

class FoundationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    zdb::StartupFoundation();
    zdb::StartupComponents();
  }
  void TearDown() override {
    zdb::ShutdownComponents();
    zdb::ShutdownFoundation();
  }
};

[[maybe_unused]] ::testing::Environment* const gComponentsEnvironment =
    ::testing::AddGlobalTestEnvironment(new FoundationEnvironment);

}  // namespace
