/*
 * Starts real programs and checks how they are found, what arguments and input they receive and
 * which exit status comes back. It relies on common commands such as sh, tee and touch. A held
 * process is started, then released or dropped, and only then waited for. Command line splitting
 * is tested without starting anything.
 */
#include "platform/process_launch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class ProcessLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/launchXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  std::string Dir;
};

TEST_F(ProcessLaunch, ProgramsAreFoundOnThePathOrByTheirOwnPath) {
  // Only the leading slash is checked, because the folder holding sh differs between systems.
  EXPECT_EQ(platform::FindProgramOnPath("sh").substr(0, 1), "/");
  EXPECT_EQ(platform::FindProgramOnPath("no-such-program-here-42"), "");
  EXPECT_EQ(platform::FindProgramOnPath(""), "");
  // A file that is not executable is no program, by path or on the PATH.
  std::ofstream(Dir + "/plain") << "x";
  EXPECT_EQ(platform::FindProgramOnPath(Dir + "/plain"), "");
  EXPECT_EQ(platform::FindProgramOnPath("/bin/sh"), "/bin/sh");
}

TEST_F(ProcessLaunch, ArgumentsReachTheProgramUnchangedAndInputIsItsStandardInput) {
  // A shell would split this name at the spaces and semicolon and run the commands in it. Passed
  // on untouched, it is one odd file name.
  const std::string odd = Dir + "/a; touch b $(id)";
  EXPECT_EQ(platform::RunProgramWithInput({"tee", odd}, "line one\nline two\n"), 0);
  std::ifstream in(odd);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "line one\nline two\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir), std::filesystem::directory_iterator()), 1);
  EXPECT_EQ(platform::RunProgramWithInput({"false"}, ""), 1);
  // An exit status lies between 0 and 255, so -1 cannot be mistaken for one.
  EXPECT_EQ(platform::RunProgramWithInput({"no-such-program-here-42"}, "x"), -1);
  // A program that reads nothing does not end us with a broken pipe.
  EXPECT_EQ(platform::RunProgramWithInput({"true"}, std::string(1 << 20, 'x')), 0);
  EXPECT_EQ(platform::WaitForProcess(platform::SpawnProgram({"sh", "-c", "exit 3"})), 3);
}

TEST_F(ProcessLaunch, AHeldProcessRunsOnlyWhenReleasedAndInItsFolder) {
  platform::THeldProcess held = platform::StartHeldProcess({"touch", "made-here"}, Dir);
  ASSERT_GT(held.Process, 0);
  // Gives a child that was wrongly let go time to create the file, so that its absence means
  // something.
  usleep(100000);
  EXPECT_FALSE(std::filesystem::exists(Dir + "/made-here"));
  // The release has to come before the wait, since the child does not run the program until then.
  platform::ReleaseHeldProcess(held, true);
  EXPECT_EQ(platform::WaitForProcess(held.Process), 0);
  EXPECT_TRUE(std::filesystem::exists(Dir + "/made-here"));
  // Dropped: the child ends without running the program.
  platform::THeldProcess dropped = platform::StartHeldProcess({"touch", "never"}, Dir);
  ASSERT_GT(dropped.Process, 0);
  platform::ReleaseHeldProcess(dropped, false);
  EXPECT_EQ(platform::WaitForProcess(dropped.Process), 127);
  EXPECT_FALSE(std::filesystem::exists(Dir + "/never"));
  // An unknown program is reported at the start already, with no process to release.
  EXPECT_EQ(platform::StartHeldProcess({"no-such-program-here-42"}, Dir).Process, -1);
}

TEST(ProcessCommandLine, SplitAndOwn) {
  // In the third case the escaped quotes become part of the argument, while the bare pair yields
  // an empty argument. Blanks alone yield none.
  struct {
    const char* Text;
    std::vector<std::string> Arguments;
  } cases[] = {
      {"prog a  b", {"prog", "a", "b"}},
      {"\"my prog\" \"two words\" x", {"my prog", "two words", "x"}},
      {"a \\\"quoted\\\" \"\"", {"a", "\"quoted\"", ""}},
      {"  ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.Text), c.Arguments) << c.Text;
  const std::vector<std::string> own = platform::OwnCommandLine();
  ASSERT_FALSE(own.empty());
  // The test program's file name must contain this text; a folder may precede it.
  EXPECT_NE(own[0].find("platform_tests"), std::string::npos);
}

}  // namespace
