/*
 * Checks a small registry kept in a text file under the user's configuration folder. The fixture
 * moves that folder into a temporary one through XDG_CONFIG_HOME; the tests write through the
 * library, read back through the Read helper, and also damage or replace the file directly. They
 * expect lookups without regard to case, private file modes, and no value lost when several
 * threads write.
 */
#include "platform/userregistry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "platform_test_util.h"

namespace {

class UserRegistryTest : public platformtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    const char* old = getenv("XDG_CONFIG_HOME");
    if (old != nullptr) FOld = old;
    // A configuration folder that does not exist yet: the first write makes it.
    setenv("XDG_CONFIG_HOME", (dir_ + "/cfg").c_str(), 1);
  }
  void TearDown() override {
    if (FOld) setenv("XDG_CONFIG_HOME", FOld->c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    TempFolderTest::TearDown();
  }
  // Stays empty when the variable was not set, which tells TearDown to unset it.
  std::optional<std::string> FOld;
};

// Turns the success flag into an optional, so that an absent value differs from one stored as an
// empty text.
std::optional<std::string> Read(const std::string& key, const std::string& name) {
  std::string value;
  if (!platform::ReadRegistryValue("HKEY_CURRENT_USER", key, name, value)) return std::nullopt;
  return value;
}

TEST_F(UserRegistryTest, ValuesRoundTripAndStayPrivate) {
  EXPECT_EQ(platform::UserRegistryFileName(), dir_ + "/cfg/zdb/registry");
  EXPECT_FALSE(Read("Software\\A", "x"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/cfg"));  // reading creates nothing

  // A line in the file separates key, name and value by tabs, so tabs, line breaks and backslashes
  // inside a name or value need escaping. The "escapes" value ends in a backslash and an n, which
  // must not come back as a line break.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"plain", "text"},
      {"empty", ""},
      {"escapes", "a\\b\\\\c\td\re\nf\\n"},
      {"utf8", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
      {"tab\tname\\", "value"},
  };
  for (const auto& [name, value] : values) ASSERT_TRUE(platform::WriteRegistryValue("HKEY_CURRENT_USER", "Software\\A", name, value));
  for (const auto& [name, value] : values) {
    SCOPED_TRACE(name);
    // The key is found in other case and with backslashes around it.
    EXPECT_EQ(Read("\\software\\a\\", name), value);
  }
  EXPECT_EQ(Read("Software\\A", "PLAIN"), "text");
  EXPECT_FALSE(Read("Software\\B", "plain"));
  std::string v;
  // The root is part of the address: the same key and name under another root find nothing.
  EXPECT_FALSE(platform::ReadRegistryValue("HKEY_LOCAL_MACHINE", "Software\\A", "plain", v));

  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/cfg/zdb").c_str(), &st), 0);
  // Only the owner may enter the folder or read the file, whatever the values hold.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(platform::UserRegistryFileName().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A name in other case replaces the existing value rather than adding a second one.
  ASSERT_TRUE(platform::WriteRegistryValue("HKEY_CURRENT_USER", "Software\\A", "Plain", "changed"));
  EXPECT_EQ(Read("Software\\A", "plain"), "changed");
  EXPECT_TRUE(platform::DeleteRegistryValue("HKEY_CURRENT_USER", "software\\a", "PLAIN"));
  EXPECT_FALSE(Read("Software\\A", "plain"));
  // Deleting what is no longer there reports false.
  EXPECT_FALSE(platform::DeleteRegistryValue("HKEY_CURRENT_USER", "Software\\A", "plain"));
  EXPECT_EQ(Read("Software\\A", "escapes"), values[2].second);
}

TEST_F(UserRegistryTest, DamagedOrForeignFiles) {
  ASSERT_TRUE(platform::WriteRegistryValue("HKEY_CURRENT_USER", "K", "good", "1"));
  const std::string file = platform::UserRegistryFileName();
  {
    std::ofstream out(file, std::ios::app);
    out << "a line without tabs\n\tonly one tab\n";
  }
  EXPECT_EQ(Read("K", "good"), "1");
  // A write after the damage must still carry the intact entries over, as the next check shows.
  ASSERT_TRUE(platform::WriteRegistryValue("HKEY_CURRENT_USER", "K", "other", "2"));
  EXPECT_EQ(Read("K", "good"), "1");

  // A link put in place of the file is not followed.
  std::ofstream(dir_ + "/elsewhere") << "HKEY_CURRENT_USER\\K\tgood\tfrom the link\n";
  std::filesystem::remove(file);
  std::filesystem::create_symlink(dir_ + "/elsewhere", file);
  // The line at the link's target is well formed, so a successful read could only mean that the
  // link was followed.
  EXPECT_FALSE(Read("K", "good"));
  EXPECT_FALSE(platform::WriteRegistryValue("HKEY_CURRENT_USER", "K", "good", "x"));
}

// Four threads write 25 values each to one file. If two writers worked from the same old content,
// the later would drop the other's value. The number t * 100 + i is different for each value
// (thread 3, step 24 gives 324), so a mix-up shows as well as a loss.
TEST_F(UserRegistryTest, WritersInSeveralThreadsLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i)
        EXPECT_TRUE(platform::WriteRegistryValue("HKEY_CURRENT_USER", "K" + std::to_string(t), "v" + std::to_string(i),
                                                 std::to_string(t * 100 + i)));
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i) EXPECT_EQ(Read("K" + std::to_string(t), "v" + std::to_string(i)), std::to_string(t * 100 + i));
}

}  // namespace
