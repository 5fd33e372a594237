/*
 * Checks reading and writing of section and key text files against real files in a fresh folder
 * for each test. Put and Get handle the file as raw bytes, without the functions under test, so
 * expected results can spell out line ends exactly. ReadProfileString and WriteProfileString are
 * then checked alone and against each other. Later tests turn to permission bits, refused names
 * and kinds of file, symbolic links and error messages.
 */
#include "platform/inifile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform_test_util.h"

namespace {

namespace fs = std::filesystem;
using platform::EIniFileError;
using platform::ReadProfileString;
using platform::TIniFileAccess;
using platform::WriteProfileString;

class IniFileTest : public platformtest::TempFolderTest {
 protected:
  void SetUp() override {
    // The base creates the folder and sets dir_, so it has to run before the path is built from
    // it.
    TempFolderTest::SetUp();
    // Only the path is set. The file does not exist until a test or a write creates it.
    file_ = dir_ + "/test.ini";
  }

  void Put(const std::string& content) {
    // Opening truncates, so content replaces whatever the file held before.
    std::ofstream out(file_, std::ios::binary);
    out << content;
  }
  std::string Get() const {
    // A file that cannot be opened yields an empty string, the same as an empty file.
    std::ifstream in(file_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  mode_t Mode() const {
    struct stat st {};
    EXPECT_EQ(stat(file_.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permission, set-id and sticky bits, so the
    // result compares directly with values such as 0644.
    return st.st_mode & 07777;
  }

  std::string file_;
};

// One write and the complete file text expected after it. Comparing the whole text also catches
// unwanted changes to neighbouring lines.
struct WriteCase {
  const char* name;
  const char* before;  // nullptr: no file
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

TEST_F(IniFileTest, WriteChangesOnlyWhatItMust) {
  // In the second case "Install" matches [INSTALL] and "Folder" matches "  folder = /old". The
  // header stays as it was, while the key line becomes "folder=/new": the file's spelling of the
  // key survives, its indentation and the spaces around the equals sign do not.
  const WriteCase cases[] = {
      {"new file", nullptr, "Install", "Folder", "/opt/tvn/", "[Install]\r\nFolder=/opt/tvn/\r\n"},
      {"existing key replaced, names compared without case, rest kept",
       "; settings\r\n[INSTALL]\r\n  folder = /old\r\nOther=1\r\n", "Install", "Folder", "/new",
       "; settings\r\n[INSTALL]\r\nfolder=/new\r\nOther=1\r\n"},
      {"new key after the section's last line, blank line before the next section kept",
       "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n", "A", "z", "3", "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"},
      {"new key in an empty last section", "[A]\r\n", "a", "k", "v", "[A]\r\nk=v\r\n"},
      {"new section after a last line without line end", "[A]\r\nx=1", "B", "y", "2", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
      {"a file with bare LF keeps them", "[A]\nx=1\n", "A", "y", "2", "[A]\nx=1\ny=2\n"},
      {"first of two sections of the same name", "[A]\r\nx=1\r\n[A]\r\nx=2\r\n", "A", "x", "9",
       "[A]\r\nx=9\r\n[A]\r\nx=2\r\n"},
      {"same key in another section untouched", "[A]\r\nx=1\r\n[B]\r\nx=2\r\n", "B", "x", "9",
       "[A]\r\nx=1\r\n[B]\r\nx=9\r\n"},
      {"a comment is no key", "[A]\r\n;x=old\r\n", "A", "x", "new", "[A]\r\n;x=old\r\nx=new\r\n"},
      {"empty value", "[A]\r\nx=1\r\n", "A", "x", "", "[A]\r\nx=\r\n"},
      {"non-ASCII names compare without case", "[\xC3\x84rger]\r\n\xC3\xBC=1\r\n", "\xC3\xA4RGER", "\xC3\x9C", "2",
       "[\xC3\x84rger]\r\n\xC3\xBC=2\r\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a case whose before is null would start from the previous case's file.
    // Removing a missing file is no error.
    fs::remove(file_);
    if (c.before) Put(c.before);
    WriteProfileString(file_, c.section, c.key, c.value);
    EXPECT_EQ(Get(), c.after);
  }
}

TEST_F(IniFileTest, ReadFindsTrimmedUnquotedValues) {
  // Quoted shows that spaces inside a pair of quotes survive, although those around an unquoted
  // value are trimmed. Half has an opening quote only, so the quote stays part of the value.
  Put("; comment\r\n[Server]\r\n  Configuration Folder =  /srv/tvn/  \r\nQuoted=\" padded \"\r\n"
      "Single='x'\r\nHalf=\"x\r\n[Other]\r\nKey=other\r\n");
  EXPECT_EQ(ReadProfileString(file_, "server", "configuration folder", "d"), "/srv/tvn/");
  EXPECT_EQ(ReadProfileString(file_, "Server", "Quoted", "d"), " padded ");
  EXPECT_EQ(ReadProfileString(file_, "Server", "Single", "d"), "x");
  EXPECT_EQ(ReadProfileString(file_, "Server", "Half", "d"), "\"x");
  // Key exists only under [Other], so the default shows that the search stops at the end of
  // [Server].
  EXPECT_EQ(ReadProfileString(file_, "Server", "Key", "d"), "d");
  EXPECT_EQ(ReadProfileString(file_, "Missing", "Key", "d"), "d");
  // For reading, a missing file is not an error and gives the default.
  EXPECT_EQ(ReadProfileString(dir_ + "/none.ini", "Server", "Quoted", "dflt"), "dflt");
}

TEST_F(IniFileTest, WrittenValuesReadBack) {
  // The four writes in turn create the file, add a key, add a section and replace the first value.
  // The replaced line keeps its place, as the full text compared at the end shows.
  WriteProfileString(file_, "Server", "Configuration Folder", "/srv/tvn/");
  WriteProfileString(file_, "Server", "Temporary Tables Folder", "/srv/tvn/Temp");
  WriteProfileString(file_, "LOGIN", "UserName", "KIWI");
  WriteProfileString(file_, "Server", "Configuration Folder", "/srv/other/");
  EXPECT_EQ(ReadProfileString(file_, "Server", "Configuration Folder", ""), "/srv/other/");
  EXPECT_EQ(ReadProfileString(file_, "Server", "Temporary Tables Folder", ""), "/srv/tvn/Temp");
  EXPECT_EQ(ReadProfileString(file_, "LOGIN", "UserName", ""), "KIWI");
  EXPECT_EQ(Get(),
            "[Server]\r\nConfiguration Folder=/srv/other/\r\nTemporary Tables Folder=/srv/tvn/Temp\r\n"
            "[LOGIN]\r\nUserName=KIWI\r\n");
}

TEST_F(IniFileTest, RefusesWhatTheFileCouldNotHold) {
  EXPECT_THROW(WriteProfileString(file_, "", "k", "v"), std::invalid_argument);
  EXPECT_THROW(WriteProfileString(file_, "A]", "k", "v"), std::invalid_argument);
  EXPECT_THROW(WriteProfileString(file_, "A\nB", "k", "v"), std::invalid_argument);
  EXPECT_THROW(WriteProfileString(file_, "A", "", "v"), std::invalid_argument);
  // Written out, this would be "k=1=v", where the key can no longer be told from the value.
  EXPECT_THROW(WriteProfileString(file_, "A", "k=1", "v"), std::invalid_argument);
  EXPECT_THROW(WriteProfileString(file_, "A", ";k", "v"), std::invalid_argument);
  EXPECT_THROW(WriteProfileString(file_, "A", "[k", "v"), std::invalid_argument);
  // Keys the reader would take for a comment or a section header.
  for (const char* key : {" ;k", "\t[k", "\xEF\xBB\xBF[k", "\xEF\xBB\xBF [k]", " ;"})
    EXPECT_THROW(WriteProfileString(file_, "A", key, "v"), std::invalid_argument) << key;
  // The part after the line break would become a line of its own in the file.
  EXPECT_THROW(WriteProfileString(file_, "A", "k", "line1\r\nline2"), std::invalid_argument);
  // The names and the value are checked before the file is touched, so a refused write does not
  // even create it.
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(IniFileTest, FileModes) {
  // Fixing the umask makes the expected mode independent of the environment: 0666 without 022 is
  // 0644.
  const mode_t old = umask(022);
  WriteProfileString(file_, "A", "k", "v");
  EXPECT_EQ(Mode(), 0644u) << "a shared file follows the umask";
  fs::remove(file_);
  WriteProfileString(file_, "A", "Password", "secret", TIniFileAccess::OwnerOnly);
  EXPECT_EQ(Mode(), 0600u);
  // 0640 differs from both modes seen above, so finding it again shows that it was kept and not
  // set anew.
  chmod(file_.c_str(), 0640);
  WriteProfileString(file_, "A", "k", "v");
  EXPECT_EQ(Mode(), 0640u) << "rewriting keeps the permission bits";
  // The umask belongs to the whole process, so it is put back for the tests that follow.
  umask(old);
  // No temporary file is left behind.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(IniFileTest, KeysThatAreAcceptedReadBack) {
  // These are the neighbours of the refused keys: a semicolon or bracket after the first letter is
  // harmless. The file is not cleared between keys, so they share one section.
  for (const char* key : {"k;", "k[", "\xEF\xBB\xBF;k", "\xEF\xBB\xBFk", " k ", "a]"}) {
    WriteProfileString(file_, "A", key, "v1");
    EXPECT_EQ(ReadProfileString(file_, "A", key, "none"), "v1") << key;
    WriteProfileString(file_, "A", key, "v2");
    EXPECT_EQ(ReadProfileString(file_, "A", key, "none"), "v2") << key;
  }
}

// Writing a file that holds passwords narrows a wider mode to the owner's bits.
TEST_F(IniFileTest, OwnerOnlyWriteNarrowsAnExistingFile) {
  for (const mode_t before : {0644u, 0666u, 0640u, 0700u, 0600u}) {
    Put("[A]\nk=v\n");
    // Put leaves the mode of an existing file alone and the umask limits that of a new one, so the
    // starting mode is set explicitly.
    chmod(file_.c_str(), before);
    WriteProfileString(file_, "A", "Password", "secret", TIniFileAccess::OwnerOnly);
    // Group and other bits go, the owner's bits stay as they were: 0640 becomes 0600, but 0700
    // remains 0700.
    EXPECT_EQ(Mode(), before & 0700) << std::oct << before;
    EXPECT_EQ(ReadProfileString(file_, "A", "Password", ""), "secret");
  }
}

// Only a regular file of sane size is read: a pipe would hang start-up, a device or a huge file would
// grow memory without bound. Reading and writing both refuse with the file's name.
TEST_F(IniFileTest, ReadsOnlyRegularFilesOfSaneSize) {
  // Nothing ever opens the other end, so an ordinary blocking open for reading would wait forever.
  const std::string fifo = dir_ + "/fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir_ + "/big.ini";
  {
    std::ofstream out(big, std::ios::binary);
    // The 8 bytes of text and 1048577 semicolons make 1048585 bytes, 9 over 1 MiB.
    out << "[A]\nk=v\n" << std::string((1 << 20) + 1, ';');
  }
  const std::string exact = dir_ + "/exact.ini";
  {
    std::ofstream out(exact, std::ios::binary);
    // The head takes 9 bytes and the filler 1048567, together exactly 1 MiB. The last semicolon of
    // the head starts a comment, which the filler only lengthens.
    const std::string head = "[A]\nk=v\n;";
    out << head << std::string((1 << 20) - head.size(), ';');
  }
  EXPECT_EQ(ReadProfileString(exact, "A", "k", ""), "v") << "1 MiB exactly is fine";
  for (const std::string& name : {fifo, std::string("/dev/zero"), big, dir_}) {
    const auto refused = [&](const std::function<void()>& f, const char* what) {
      try {
        f();
        // This records a failure without leaving the loop, so the remaining names are still tried.
        ADD_FAILURE() << name << ": " << what << " did not refuse";
      } catch (const EIniFileError& e) {
        EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
      }
    };
    refused([&] { ReadProfileString(name, "A", "k", "d"); }, "read");
    refused([&] { WriteProfileString(name, "A", "k", "v"); }, "write");
  }
  EXPECT_EQ(ReadProfileString(dir_ + "/missing.ini", "A", "k", "d"), "d");
}

TEST_F(IniFileTest, WritesThroughASymbolicLink) {
  const std::string target = dir_ + "/real.ini";
  {
    std::ofstream out(target, std::ios::binary);
    out << "[A]\r\nx=1\r\n";
  }
  fs::create_symlink(target, file_);
  WriteProfileString(file_, "A", "x", "2");
  // Replacing the link itself with a new file would fail here and leave the target at x=1.
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(ReadProfileString(target, "A", "x", ""), "2");
}

TEST_F(IniFileTest, FailureRaisesAndNamesTheFile) {
  // The parent folder does not exist, so the file cannot be created.
  const std::string bad = dir_ + "/no such folder/test.ini";
  try {
    WriteProfileString(bad, "A", "k", "v");
    FAIL() << "no error";
  } catch (const EIniFileError& e) {
    EXPECT_NE(std::string(e.what()).find("Unable to write to " + bad), std::string::npos) << e.what();
  }
}

}  // namespace
