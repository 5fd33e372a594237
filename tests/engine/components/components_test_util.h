#pragma once
// Helpers of the component tests: the global engine put back to its defaults around each test, with
// its configuration in a fresh temporary folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/components/zdbcomponent_engine.h"
#include "engine/components/zdbcomponent_session.h"

namespace zdb::componenttest {

inline std::string Utf8(const String& Text) { return ToUtf8(Text); }

// The message of the library error that Call raises; fails the test when it raises none.
template <class E = EComponentLibraryError>
std::string ErrorOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const E& e) {
    return Utf8(e.GetMessage());
  }
  ADD_FAILURE() << "no error was raised";
  return {};
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GetGlobalEngine(), nullptr);
    char pattern[] = "/tmp/components_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Engine().Close();
    Instance().ResetToDefaults();
    Instance().SetConfigPath(FromUtf8(dir_));
  }
  void TearDown() override {
    Engine().Close();
    Instance().ResetToDefaults();
    std::filesystem::remove_all(dir_);
  }

  static TZDBEngine& Engine() { return *GetGlobalEngine(); }
  static TZDBEngineInstance& Instance() { return Engine().GetInstance(); }

  std::string dir_;
};

}  // namespace zdb::componenttest
