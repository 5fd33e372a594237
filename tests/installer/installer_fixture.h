/*
 * Gives a test its own folder under /tmp and points the process at it, so that relative paths and
 * lookups through HOME or TMPDIR land there. SetUp saves the environment and the current directory
 * before it changes them; TearDown puts both back and then deletes the folder. A derived fixture
 * calls this SetUp first and this TearDown last. The settable clock makes logged times
 * predictable.
 */
#pragma once
// A fresh folder per test that is the current directory, HOME, TMPDIR and XDG base of the test, and
// a headless application for the installer's forms.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/forms/headless.h"

namespace installer_test {

class TFixedClock final : public platform::TClock {
 public:
  platform::TLocalDateTime Now() const override { return Time; }
  platform::TLocalDateTime Time{2016, 12, 20, 14, 3, 7, 125};
};

class InstallerTest : public ::testing::Test {
 protected:
  InstallerTest()
      : backend_(new platform::forms::THeadlessBackend),
        app_(std::unique_ptr<platform::forms::TFormsBackend>(backend_)) {}

  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/installer_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* sub : {"/home", "/run", "/tmp"}) std::filesystem::create_directories(dir_ + sub);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR"}) {
      const char* v = std::getenv(name);
      // nullopt records a variable that was not set, so that TearDown unsets it again instead of
      // leaving it empty.
      savedEnv_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    setenv("HOME", (dir_ + "/home").c_str(), 1);
    setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    savedCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_ + "/run");
  }

  void TearDown() override {
    // Leave the folder before it is deleted below.
    std::filesystem::current_path(savedCwd_);
    for (auto& [name, value] : savedEnv_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::filesystem::remove_all(dir_);
  }

  static std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Every path below Root, relative to it, sorted.
  static std::vector<std::string> Tree(const std::string& root) {
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      paths.push_back(std::filesystem::relative(e.path(), root).string());
    // The iterator's order is unspecified; sorting lets two listings be compared.
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  std::string dir_;
  TFixedClock clock_;
  // Owned by app_ through its unique_ptr. It must stay declared before app_, whose initialiser
  // uses it.
  platform::forms::THeadlessBackend* backend_;
  platform::forms::TApplication app_;

 private:
  std::filesystem::path savedCwd_;
  std::map<std::string, std::optional<std::string>> savedEnv_;
};

}  // namespace installer_test
