/*
 * Checks how a launcher's command line is quoted, written into a desktop entry and read back.
 * QuoteExecArgument makes each part, TShellLink puts the parts on the Exec line, and the fixture's
 * Read and ExecLine fetch that line so that SplitExecValue can undo the quoting. The later tests
 * look at the file itself: what Save does with old content, a symbolic link or a failed write at
 * its path.
 */
#include "platform/shelllink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "platform_test_util.h"

namespace {

namespace fs = std::filesystem;
using platform::QuoteExecArgument;
using platform::SplitExecValue;
using platform::TShellLink;

TEST(ShellLinkTest, ExecQuoting) {
  const struct {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"", "\"\""},
      {"/opt/tvn/tvn", "\"/opt/tvn/tvn\""},
      {"/opt/Corvel Systems/tvn", "\"/opt/Corvel Systems/tvn\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"$HOME`x`", "\"\\$HOME\\`x\\`\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"100% %f", "\"100%% %%f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteExecArgument(c.text), c.quoted) << c.text;
}

class ShellLinkFileTest : public platformtest::TempFolderTest {
 protected:
  // Binary mode keeps the bytes as they are, so that comparisons see the exact line ends.
  static std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The leading line break in the search ties the match to a line start; the 6 skips it and
  // "Exec=". When no line break follows, end is npos and the oversized count makes substr take the
  // rest.
  static std::string ExecLine(const std::string& content) {
    const size_t at = content.find("\nExec=");
    if (at == std::string::npos) return {};
    const size_t end = content.find('\n', at + 1);
    return content.substr(at + 6, end - at - 6);
  }
};

TEST_F(ShellLinkFileTest, SavesADesktopEntry) {
  TShellLink link;
  link.SetPath(QuoteExecArgument("/opt/tvn/tvn"));
  link.SetArguments(QuoteExecArgument(""));
  const std::string file = dir_ + "/Tolvane - ZDB Server.desktop";
  ASSERT_TRUE(link.Save(file));
  // The Name comes from the file name without ".desktop", and the empty argument must stay visible
  // as a pair of quotes, or it would vanish when the line is split.
  EXPECT_EQ(Read(file),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Tolvane - ZDB Server\n"
            "Exec=\"/opt/tvn/tvn\" \"\"\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "launchers on a desktop must be executable";
}

TEST_F(ShellLinkFileTest, ArgumentsSurviveTheRoundTrip) {
  // Every text serves both as target and as argument, 16 pairs in all. The line break matters
  // twice: written raw it would end the Exec line early, and ExecLine would return only half of
  // it.
  const std::vector<std::string> texts = {"/opt/odd \"name\"/$x`y`\\z 50%", "", "a\tb\nc", " leading"};
  for (const std::string& target : texts) {
    for (const std::string& args : texts) {
      TShellLink link;
      link.SetPath(QuoteExecArgument(target));
      link.SetArguments(QuoteExecArgument(args));
      const std::string file = dir_ + "/x.desktop";
      ASSERT_TRUE(link.Save(file));
      std::vector<std::string> parsed;
      ASSERT_TRUE(SplitExecValue(ExecLine(Read(file)), parsed)) << ExecLine(Read(file));
      EXPECT_EQ(parsed, (std::vector<std::string>{target, args}));
    }
  }
}

TEST_F(ShellLinkFileTest, SaveReplacesAndFailsCleanly) {
  const std::string file = dir_ + "/a.desktop";
  {
    std::ofstream out(file);
    // Much longer than the new entry, so that writing over it without shortening the file would
    // leave a tail of x.
    out << std::string(500, 'x');
  }
  TShellLink link;
  link.SetPath("\"/bin/true\"");
  ASSERT_TRUE(link.Save(file));
  EXPECT_EQ(ExecLine(Read(file)), "\"/bin/true\"");
  EXPECT_EQ(Read(file).find("xxxx"), std::string::npos) << "the old content is gone";
  // Save does not create the folder; it reports failure.
  EXPECT_FALSE(link.Save(dir_ + "/missing/a.desktop"));
}

// A link planted where the entry goes is replaced by the entry; its target is never written.
TEST_F(ShellLinkFileTest, SaveNeverFollowsALinkAtItsPath) {
  const std::string victim = dir_ + "/victim";
  {
    std::ofstream out(victim);
    out << "precious";
  }
  const std::string file = dir_ + "/a.desktop";
  fs::create_symlink(victim, file);
  TShellLink link;
  link.SetPath("\"/bin/true\"");
  ASSERT_TRUE(link.Save(file));
  EXPECT_EQ(Read(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(ExecLine(Read(file)), "\"/bin/true\"");
  // A dangling link does not make a new file appear at its target either.
  const std::string dangling = dir_ + "/b.desktop";
  fs::create_symlink(dir_ + "/elsewhere", dangling);
  ASSERT_TRUE(link.Save(dangling));
  EXPECT_FALSE(fs::exists(dir_ + "/elsewhere"));
}

// The write goes to a temporary file first: when it fails, the old file stays whole and nothing is
// left behind (the file-size limit makes the write fail even for the super-user).
TEST_F(ShellLinkFileTest, FailedSaveLeavesTheOldFileWhole) {
  const std::string file = dir_ + "/a.desktop";
  TShellLink link;
  link.SetPath("\"/bin/true\"");
  ASSERT_TRUE(link.Save(file));
  const std::string before = Read(file);
  // With this argument the entry is well over the 1024 bytes allowed below, so the write cannot
  // complete.
  link.SetArguments(QuoteExecArgument(std::string(4096, 'x')));
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default; ignored, it lets the
  // write fail with an error instead.
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit goes down. The hard limit stays, so even an ordinary user may raise the
  // soft one again.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked only after limit and signal handler are restored, so that no
  // check runs under the small limit.
  const bool saved = link.Save(file);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(saved);
  EXPECT_EQ(Read(file), before);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
  // Only a.desktop itself may remain; a forgotten temporary file would make it 2.
  EXPECT_EQ(files, 1u);
}

}  // namespace
