// The installer's tests run with the engine foundation and the components started, as the program does.

#include <gtest/gtest.h>

#include "engine/components/zdbcomponent_engine.h"
#include "engine/foundation/zdbstartup.h"

namespace {

class EngineEnvironment : public ::testing::Environment {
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

[[maybe_unused]] ::testing::Environment* const gEngineEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

}  // namespace
