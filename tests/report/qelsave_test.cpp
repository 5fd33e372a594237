/*
 * These tests save bug reports and compare the resulting files byte for byte. ReportText builds a
 * report from TReportParts, the fixture's Save passes it to SaveBugReportFile with the settings in
 * S, and ReadFile brings the bytes back; expected files are put together with the same ReportText.
 * SetUp gives each fixture test its own folder, with appending on and duplicates counted, and the
 * tests change S from there. Some tests call the text and trimming functions directly, without a
 * file. The last ones cover the save dialog, the fall-back folder and a locked file.
 */
#include "report/qelsave.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/utf16.h"
#include "report/qelprocess.h"
#include "report/qelthreads.h"

namespace {

using platform::FromUtf8;
using platform::ToUtf8;
using qel::WStr;

// SetUp registers the settings resource under this handle, and TearDown must withdraw the same
// one.
constexpr qel::TModule kModule = 0x7d5a00000000;

// Two reports made from the defaults are duplicates of each other, so a test changes just the
// field whose effect it wants to see. Date may differ without making them distinct.
struct TReportParts {
  std::string Crc = "$11111111, $22222222, $33333333";
  std::string Class = "EAccessViolation";
  std::string Version = "1.0";
  std::string ExecDate = "2026-12-01 10:00";
  std::string Executable = "prog";
  std::string Message = "boom";
  std::string Count;  // a "count" line when set
  std::string Date = "2026-12-13, 07:00:00";
};

// Parts with some fields changed: {{"Crc", "..."}, ...}.
TReportParts Parts(std::initializer_list<std::pair<std::string, std::string>> Changes) {
  TReportParts p;
  for (const auto& [field, value] : Changes) {
    // A name not matched by an earlier branch means Date, so the field names must be spelt
    // exactly.
    std::string* target = field == "Crc"          ? &p.Crc
                          : field == "Class"      ? &p.Class
                          : field == "Version"    ? &p.Version
                          : field == "ExecDate"   ? &p.ExecDate
                          : field == "Executable" ? &p.Executable
                          : field == "Message"    ? &p.Message
                          : field == "Count"      ? &p.Count
                                                  : &p.Date;
    *target = value;
  }
  return p;
}

// A report laid out as the composition writes it: names padded to one past the longest.
std::string ReportText(const TReportParts& P) {
  std::vector<std::pair<std::string, std::string>> lines = {
      {"date/time", P.Date},           {"executable", P.Executable},   {"current module", P.Executable},
      {"exception class", P.Class},    {"exception message", P.Message}, {"version", P.Version},
      {"exec. date/time", P.ExecDate}, {"module date/time", P.ExecDate}, {"callstack crc", P.Crc}};
  // The place matters: saving puts the count between callstack crc and the line after it, and a
  // counted report is compared byte for byte.
  if (!P.Count.empty()) lines.emplace_back("count", P.Count);
  lines.emplace_back("computer name", "host");
  std::string text;
  for (const auto& [name, value] : lines) {
    if (!text.empty()) text += "\r\n";
    // The longest name, exception message, has 17 characters, so each colon lands at index 18;
    // count gets 13 blanks. Names must not exceed 18 characters, because the unsigned difference
    // would wrap around.
    text += name + std::string(18 - name.size(), ' ') + ": " + value;
  }
  // A blank line ends the header. The section title stands alone with its colon, which is why
  // ReportSectionText returns a text that begins with a line break.
  return text + "\r\n\r\nerror details:\r\n" + P.Message;
}

// Sets (or, with nullptr, removes) an environment variable for the scope.
class TEnvGuard {
 public:
  TEnvGuard(const char* Name, const char* Value) : FName(Name) {
    const char* old = getenv(Name);
    FHad = old != nullptr;
    // Copied before setenv runs, which may change the storage that getenv points to. FHad keeps an
    // empty old value apart from a missing one, since the destructor restores the two differently.
    if (FHad) FOld = old;
    if (Value) setenv(Name, Value, 1);
    else unsetenv(Name);
  }
  ~TEnvGuard() {
    if (FHad) setenv(FName, FOld.c_str(), 1);
    else unsetenv(FName);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass literals.
  const char* FName;
  bool FHad = false;
  std::string FOld;
};

std::string ReadFile(const std::string& Path) {
  // A file that cannot be opened reads as an empty string, so a missing report shows up as a
  // failed comparison.
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class QelSave : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/qelsaveXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    // Only Dir exists at this point. The reports folder does not, so the first save has to create
    // it.
    File = Dir + "/reports/bugreport.txt";
    qel::RegisterSettingsResource(kModule, qel::ProgramSettingsResource());
    S = std::make_unique<qel::TIQESettings>(kModule, true);
    S->SetBugReportFile(FromUtf8(File));
    S->SetAppendBugReports(true);
    // With 0 the file is not cut: the size limit test piles up six reports before it sets a limit.
    S->SetBugReportFileSize(0);
    S->SetNoDupExcepts(true);
    S->SetNoDupFreezes(true);
    S->SetDupExceptDef(qel::ddAllStacksIdentical);
    S->SetDupFreezeDef(qel::ddAllStacksIdentical);
  }
  void TearDown() override {
    // The dialog hook may hold references to locals of the finished test, so it must not survive
    // into the next one.
    qel::SetSaveDialog(nullptr);
    // The reverse of SetUp: the settings object goes before the resource of its module is
    // withdrawn.
    S.reset();
    qel::UnregisterSettingsResource(kModule);
    std::filesystem::remove_all(Dir);
  }
  // The true asks for a save without the dialog; the interactive test passes false in its place.
  bool Save(const std::string& Report) { return qel::SaveBugReportFile(u"", FromUtf8(Report), nullptr, true, *S); }
  std::string Dir, File;
  std::unique_ptr<qel::TIQESettings> S;
};

TEST(QelReportText, HeaderAndSectionReaders) {
  const WStr report = FromUtf8(ReportText({}));
  struct {
    const char16_t* Name;
    const char16_t* Value;
  } cases[] = {
      {u"executable", u"prog"},
      {u"callstack crc", u"$11111111, $22222222, $33333333"},
      {u"date/time", u""},        // the first line is never found
      {u"Executable", u""},       // names are case-sensitive
      {u"no such line", u""},
      {u"error details", u""},    // a section title line has nothing after its colon
  };
  for (const auto& c : cases) EXPECT_EQ(qel::ReportHeaderValue(report, c.Name), c.Value) << ToUtf8(c.Name);
  EXPECT_EQ(qel::ReportSectionText(report, u"error details"), u"\r\nboom");
  // The text of first ends before the blank line that introduces second, so a section does not run
  // on into the next one.
  EXPECT_EQ(qel::ReportSectionText(u"a\r\n\r\nfirst:\r\nx\r\n\r\nsecond:\r\ny", u"first"), u"\r\nx");
  EXPECT_EQ(qel::ReportSectionText(report, u"missing"), u"");
  EXPECT_TRUE(qel::SameReportHeaderValue(report, report, u"version"));
  EXPECT_FALSE(qel::SameReportHeaderValue(report, FromUtf8(ReportText(Parts({{"Version", "2.0"}}))), u"version"));
}

TEST(QelReportText, InsertedLinesTakeTheColonColumn) {
  WStr report = u"date/time : x\r\nlong name  : v\r\nlast : y";
  // The colon column comes from the line named long name, not from the first line, whose colon
  // stands one place further left. It is at index 11, so count gets six blanks.
  qel::InsertReportHeaderLine(report, u"count", u"long name", u"7");
  EXPECT_EQ(report, u"date/time : x\r\nlong name  : v\r\ncount      : 7\r\nlast : y");
  // Missing line, missing end of line, missing colon: nothing changes.
  for (const char16_t* after : {u"absent", u"last"}) {
    WStr same = report;
    qel::InsertReportHeaderLine(same, u"count", after, u"2");
    EXPECT_EQ(same, report);
  }
  WStr noColon = u"a\r\nname without colon\r\nz";
  qel::InsertReportHeaderLine(noColon, u"count", u"name", u"2");
  EXPECT_EQ(noColon, u"a\r\nname without colon\r\nz");
}

TEST_F(QelSave, ReportsAreAppendedAsUtf8WithoutByteOrderMark) {
  TReportParts first;
  // The message has a two-byte and a three-byte UTF-8 sequence. Save passes the report on as
  // UTF-16, so equal bytes in the file show that the way back works too.
  first.Message = "Zugriffsverletzung \xC3\xA4\xE2\x82\xAC";
  ASSERT_TRUE(Save(ReportText(first)));
  TReportParts second;
  // A different first CRC keeps this report from being counted as a duplicate of the first.
  second.Crc = "$99999999, $22222222, $33333333";
  ASSERT_TRUE(Save(ReportText(second)));
  // The blank line follows each report, the last one included, so the next report can be appended
  // directly.
  EXPECT_EQ(ReadFile(File), ReportText(first) + "\r\n\r\n" + ReportText(second) + "\r\n\r\n");
  // Without appending the file holds the newest report only.
  S->SetAppendBugReports(false);
  ASSERT_TRUE(Save(ReportText(first)));
  EXPECT_EQ(ReadFile(File), ReportText(first) + "\r\n\r\n");
  EXPECT_FALSE(Save(""));
}

TEST_F(QelSave, ADuplicateMovesToTheEndWithItsCountRaised) {
  TReportParts old, other, fresh;
  other.Crc = "$77777777, $22222222, $33333333";
  fresh.Date = "2026-12-13, 08:00:00";
  ASSERT_TRUE(Save(ReportText(old)));
  ASSERT_TRUE(Save(ReportText(other)));
  ASSERT_TRUE(Save(ReportText(fresh)));
  TReportParts counted = fresh;
  counted.Count = "2";
  // The old report is cut out of the front and the new one, with its own date, is written at the
  // end. The count is not raised in place.
  EXPECT_EQ(ReadFile(File), ReportText(other) + "\r\n\r\n" + ReportText(counted) + "\r\n\r\n");
  // The next one carries the old count plus one.
  TReportParts third = fresh;
  third.Date = "2026-12-13, 09:00:00";
  ASSERT_TRUE(Save(ReportText(third)));
  third.Count = "3";
  EXPECT_EQ(ReadFile(File), ReportText(other) + "\r\n\r\n" + ReportText(third) + "\r\n\r\n");
}

TEST_F(QelSave, TheDuplicateDefinitionAndTheReportDecideWhatMatches) {
  struct Case {
    const char* Name;
    // Decides how many of the three CRCs must agree: the first, the first two or all. Executable,
    // exception class and version have to match as well, and for reports without a version the
    // dates of the program take its place.
    qel::TQEDupDef Definition;
    TReportParts Old, New;
    bool Duplicate;
  } cases[] = {
      {"first CRC only", qel::ddExceptAddrIdentical, {}, Parts({{"Crc", "$11111111, $00000000, $00000000"}}), true},
      {"first CRC differs", qel::ddExceptAddrIdentical, {}, Parts({{"Crc", "$11111112, $22222222, $33333333"}}), false},
      {"first two", qel::ddCrashStackIdentical, {}, Parts({{"Crc", "$11111111, $22222222, $00000000"}}), true},
      {"second differs", qel::ddCrashStackIdentical, {}, Parts({{"Crc", "$11111111, $22222223, $33333333"}}), false},
      {"all three", qel::ddAllStacksIdentical, {}, Parts({{"Crc", "$11111111, $22222222, $33333334"}}), false},
      {"other version", qel::ddAllStacksIdentical, {}, Parts({{"Version", "2.0"}}), false},
      {"other executable", qel::ddAllStacksIdentical, {}, Parts({{"Executable", "tool"}}), false},
      {"other class", qel::ddAllStacksIdentical, {}, Parts({{"Class", "EConvertError"}}), false},
      {"no version, same dates", qel::ddAllStacksIdentical, Parts({{"Version", ""}}), Parts({{"Version", ""}}), true},
      {"no version, other dates", qel::ddAllStacksIdentical, Parts({{"Version", ""}}), Parts({{"Version", ""}, {"ExecDate", "x"}}), false},
      {"old count kept", qel::ddAllStacksIdentical, Parts({{"Count", "41"}}), {}, true},
      {"CRC of another length", qel::ddAllStacksIdentical, Parts({{"Crc", "$1111111, $22222222, $33333333"}}),
       Parts({{"Crc", "$1111111, $22222222, $33333333"}}), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case needs an empty start, or reports of the previous case could match.
    std::filesystem::remove(File);
    S->SetDupExceptDef(c.Definition);
    // The date always differs from the old report's, so the cases expected to match also show that
    // date/time is not compared.
    c.New.Date = "2026-12-14, 00:00:00";
    ASSERT_TRUE(Save(ReportText(c.Old)));
    ASSERT_TRUE(Save(ReportText(c.New)));
    TReportParts expected = c.New;
    if (c.Duplicate) {
      // A report without a count stands for one occurrence, so its duplicate gets 2. An old count
      // of 41 becomes 42.
      expected.Count = c.Old.Count.empty() ? "2" : std::to_string(std::stoi(c.Old.Count) + 1);
      EXPECT_EQ(ReadFile(File), ReportText(expected) + "\r\n\r\n");
    } else {
      EXPECT_EQ(ReadFile(File), ReportText(c.Old) + "\r\n\r\n" + ReportText(c.New) + "\r\n\r\n");
    }
  }
}

TEST_F(QelSave, SwitchesOfEachKindTurnCountingOff) {
  // Exceptions off: both stay. Freezes (no exception class) follow their own switch.
  S->SetNoDupExcepts(false);
  ASSERT_TRUE(Save(ReportText({})));
  ASSERT_TRUE(Save(ReportText({})));
  EXPECT_EQ(ReadFile(File), ReportText({}) + "\r\n\r\n" + ReportText({}) + "\r\n\r\n");
  std::filesystem::remove(File);
  TReportParts freeze = Parts({{"Class", ""}});
  ASSERT_TRUE(Save(ReportText(freeze)));
  ASSERT_TRUE(Save(ReportText(freeze)));
  TReportParts counted = freeze;
  counted.Count = "2";
  EXPECT_EQ(ReadFile(File), ReportText(counted) + "\r\n\r\n");
  S->SetNoDupFreezes(false);
  ASSERT_TRUE(Save(ReportText(freeze)));
  // With the switch off, the counted report is left untouched and the new one is appended without
  // a count.
  EXPECT_EQ(ReadFile(File), ReportText(counted) + "\r\n\r\n" + ReportText(freeze) + "\r\n\r\n");
}

TEST_F(QelSave, AHitInAFirstReportThatDoesNotStartTheFileIsPassedOver) {
  std::filesystem::create_directories(Dir + "/reports");
  // The preface contains the CRC that the search looks for, but it does not begin the way a report
  // does. It must neither be removed nor be counted.
  const std::string foreign = "some preface\r\ncrash at x\r\ncallstack crc : " + TReportParts().Crc + "\r\n\r\n";
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // Save opens it.
  std::ofstream(File, std::ios::binary) << foreign;
  ASSERT_TRUE(Save(ReportText({})));
  EXPECT_EQ(ReadFile(File), foreign + ReportText({}) + "\r\n\r\n");
  // A genuine report after the preface is found.
  ASSERT_TRUE(Save(ReportText({})));
  TReportParts counted;
  counted.Count = "2";
  EXPECT_EQ(ReadFile(File), foreign + ReportText(counted) + "\r\n\r\n");
}

TEST_F(QelSave, TheSizeLimitKeepsTheNewestReportsBelowThreeQuarters) {
  // Equal reports would otherwise be merged into one and the file would never grow.
  S->SetNoDupExcepts(false);
  const std::string one = ReportText({}) + "\r\n\r\n";
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(Save(ReportText({})));
  ASSERT_EQ(ReadFile(File).size(), 6 * one.size());
  // Limit of four reports: three quarters hold three, so the file keeps two before the new one.
  const uint32_t limit = static_cast<uint32_t>(4 * one.size());
  S->SetBugReportFileSize(limit);
  ASSERT_TRUE(Save(ReportText({})));
  const std::string after = ReadFile(File);
  // Three old reports would be exactly three quarters of the limit, and what is kept has to be
  // less. So two stay, and the new one makes three.
  EXPECT_EQ(after.size(), 3 * one.size());
  EXPECT_LT(after.size() - one.size(), limit - limit / 4);
  EXPECT_EQ(after.substr(0, 9), "date/time");
  // A limit below one report: nothing can be cut at a boundary that leaves less, so nothing is cut.
  S->SetBugReportFileSize(static_cast<uint32_t>(one.size() / 2));
  ASSERT_TRUE(Save(ReportText({})));
  EXPECT_EQ(ReadFile(File).size(), 4 * one.size());
  // Under the limit nothing happens.
  S->SetBugReportFileSize(1u << 30);
  ASSERT_TRUE(Save(ReportText({})));
  EXPECT_EQ(ReadFile(File).size(), 5 * one.size());
}

TEST(QelReportFileEdits, TrimAndDuplicateSearchStayInsideTheirBytes) {
  struct Case {
    std::string Bytes;
    uint32_t Limit;
    std::string Kept;
  } cases[] = {
      {"date/time a\r\ndate/time b\r\ndate/time c", 16, "date/time c"},
      {"date/time a\r\ndate/time b\r\ndate/time c", 40, "date/time b\r\ndate/time c"},
      {"no boundary at all", 4, "no boundary at all"},
      {"\r\ndate/time", 4, "\r\ndate/time"},
      {"", 4, ""},
  };
  for (Case& c : cases) {
    std::string bytes = c.Bytes;
    // Trimming works inside the buffer and returns the new length. It cuts even when the bytes are
    // within the limit: with 37 bytes and a limit of 40, the rest must be below 30, so the first
    // report goes and 24 bytes stay.
    bytes.resize(qel::TrimReportFile(bytes.data(), bytes.size(), c.Limit));
    EXPECT_EQ(bytes, c.Kept) << c.Bytes;
  }
  WStr report = FromUtf8(ReportText({}));
  std::string odd = ": $11111111";  // a hit with no report around it
  // Getting the full size back means that nothing was removed, and the report must then come back
  // without a count line.
  EXPECT_EQ(qel::RemoveDuplicateReport(odd.data(), odd.size(), "$11111111", report), odd.size());
  EXPECT_EQ(report, FromUtf8(ReportText({})));
}

TEST_F(QelSave, InteractiveSavesAskWhereAndCancelWritesNothing) {
  const std::string home = Dir + "/home";
  std::filesystem::create_directories(home + "/Desktop");
  // HOME points into the test folder and XDG_CONFIG_HOME is unset, so the desktop is not looked up
  // in the environment of the user who runs the tests.
  TEnvGuard homeGuard("HOME", home.c_str());
  TEnvGuard configGuard("XDG_CONFIG_HOME", nullptr);
  S->SetBugReportFile(u"only-a-name.txt");
  S->SetSaveBtnCaption(u"Save report");
  WStr seenFolder, seenName, seenTitle;
  bool accept = false;
  qel::SetSaveDialog([&](platform::forms::TForm*, const WStr& Title, const WStr& Folder, const WStr& Name, WStr& Out) {
    seenTitle = Title;
    seenFolder = Folder;
    seenName = Name;
    // The path is filled in even when the dialog is cancelled, so the save must go by the return
    // value alone. Since accept is captured by reference, one hook serves both answers.
    Out = Folder + Name;
    return accept;
  });
  EXPECT_FALSE(qel::SaveBugReportFile(u"", FromUtf8(ReportText({})), nullptr, false, *S));
  EXPECT_EQ(ToUtf8(seenFolder), home + "/Desktop/");
  EXPECT_EQ(seenName, u"only-a-name.txt");
  EXPECT_EQ(seenTitle, u"Save report");
  EXPECT_FALSE(std::filesystem::exists(home + "/Desktop/only-a-name.txt"));
  accept = true;
  EXPECT_TRUE(qel::SaveBugReportFile(u"", FromUtf8(ReportText({})), nullptr, false, *S));
  EXPECT_EQ(ReadFile(home + "/Desktop/only-a-name.txt"), ReportText({}) + "\r\n\r\n");
  // A setting with a folder: the dialog opens there.
  S->SetBugReportFile(FromUtf8(Dir + "/sub/../reports/x.txt"));
  accept = false;
  qel::SaveBugReportFile(u"", FromUtf8(ReportText({})), nullptr, false, *S);
  EXPECT_EQ(ToUtf8(seenFolder), Dir + "/reports/");
  EXPECT_EQ(seenName, u"x.txt");
  // While start-up or shut-down runs no dialog opens.
  seenName.clear();
  qel::SetModuleInitOrFinal(true);
  EXPECT_FALSE(qel::SaveBugReportFile(u"", FromUtf8(ReportText({})), nullptr, false, *S));
  // The flag is not part of S, so it has to be reset here for the tests that follow.
  qel::SetModuleInitOrFinal(false);
  EXPECT_EQ(seenName, u"");
}

TEST_F(QelSave, AFileThatCannotBeOpenedFallsBackToTheUsersApplicationData) {
  // The program's folder holds a folder of the report file's name: the file cannot be made there.
  const WStr name = FromUtf8("qelsave-fallback-" + std::to_string(getpid()) + ".txt");
  const std::string blocked = ToUtf8(qel::ExpandRelativePath(name));
  std::filesystem::create_directories(blocked);
  const std::string data = Dir + "/data";
  S->SetBugReportFile(name);
  bool saved;
  {
    TEnvGuard dataGuard("XDG_DATA_HOME", data.c_str());
    saved = Save(ReportText({}));
  }
  // Removed before the assertion, which would leave the function on failure and the folder behind.
  std::filesystem::remove_all(blocked);
  ASSERT_TRUE(saved);
  const std::string program = ToUtf8(qel::StripExtension(qel::FileNameOfPath(qel::ModuleFilePath(0))));
  EXPECT_EQ(ReadFile(data + "/" + program + "/" + ToUtf8(name)), ReportText({}) + "\r\n\r\n");
  // A setting with a folder has no fall-back.
  S->SetBugReportFile(FromUtf8(Dir));
  EXPECT_FALSE(Save(ReportText({})));
}

TEST_F(QelSave, AFileInUseBySaveIsNotSavedTwiceAtOnce) {
  ASSERT_TRUE(Save(ReportText({})));
  const int fd = open(File.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file description, so this one stands against the separate
  // open inside Save even though both happen in one process.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(Save(ReportText({})));
  // Closing the only descriptor releases the lock, so the next save goes through.
  close(fd);
  EXPECT_TRUE(Save(ReportText({})));
}

}  // namespace
