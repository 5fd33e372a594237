/*
 * Checks the texts and figures that describe the machine and the process: uptimes, processors,
 * memory, operating system and language names. The calculations are functions that take their
 * input as arguments, so fixed numbers give exact results. Their counterparts without arguments
 * read the running machine and are compared with a system call, or only checked for form and for
 * not being empty.
 */
#include "report/qelsysinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/machine.h"
#include "report/qeltools.h"

namespace {

using qel::WStr;

TEST(SysInfo, FormatUpTime) {
  struct Case {
    int64_t Seconds;
    WStr Text;
  };
  // At most two neighbouring units are shown, from the largest that is not zero: 90061 seconds are
  // 1 day, 1 hour, 1 minute and 1 second, of which the first two remain. In 3600 + 59 the minutes
  // are zero, so the hour stands alone. Each unit ends with a blank; zero and negative times give
  // nothing.
  for (const Case& c : {Case{90061, u"1 day 1 hour "}, Case{7384, u"2 hours 3 minutes "}, Case{59, u"59 seconds "},
                        Case{0, u""}, Case{-5, u""}, Case{1, u"1 second "}, Case{60, u"1 minute "},
                        Case{3600, u"1 hour "}, Case{86400, u"1 day "}, Case{172800 + 7200 + 59, u"2 days 2 hours "},
                        Case{3600 + 59, u"1 hour "}, Case{61, u"1 minute 1 second "}})
    EXPECT_EQ(qel::FormatUpTime(c.Seconds), c.Text) << c.Seconds;
}

TEST(SysInfo, ProgramUpTime) {
  struct Case {
    uint64_t Start, Now;
    WStr Text;
  };
  // Times are in milliseconds. Below one second the difference is shown as it is, without a
  // closing blank, and a start of 0 gives an empty text.
  for (const Case& c : {Case{10000, 11500, u"1 second "}, Case{10000, 10400, u"400 milliseconds"},
                        Case{10000, 10000, u"0 milliseconds"}, Case{0, 5000, u""},
                        Case{1000, 1000 + 7384000, u"2 hours 3 minutes "}})
    EXPECT_EQ(qel::ProgramUpTimeTextAt(c.Start, c.Now), c.Text) << c.Start << " " << c.Now;
  // The library records its start: this program has been running for a moment.
  EXPECT_NE(qel::ProgramStartTime(), 0u);
  EXPECT_FALSE(qel::ProgramUpTimeText().empty());
}

TEST(SysInfo, ProcessorCountStopsAtTheFirstMissingNameAndAtSixteen) {
  // Builds a name lookup that knows the processors 0 to last and answers an empty string beyond,
  // which is what ends the count.
  auto upTo = [](int32_t last) {
    return [last](int32_t index) { return index <= last ? WStr(u"cpu") : WStr(); };
  };
  EXPECT_EQ(qel::ProcessorCountOf(upTo(0)), 1);   // only processor 0
  EXPECT_EQ(qel::ProcessorCountOf(upTo(3)), 4);
  EXPECT_EQ(qel::ProcessorCountOf(upTo(15)), 16);
  EXPECT_EQ(qel::ProcessorCountOf(upTo(40)), 16);
  const long online = sysconf(_SC_NPROCESSORS_CONF);
  // Clamped to 1 to 16, the range of the counter itself, as sysconf can return -1 and large
  // machines have more processors.
  EXPECT_EQ(qel::ProcessorCount(), std::min<long>(std::max<long>(online, 1), 16));
}

TEST(SysInfo, ProcessorNameIsTidied) {
  EXPECT_EQ(qel::TidyProcessorName(u"  Intel(R)  Xeon(R)    CPU   @ 2.20GHz  "), u"Intel(R) Xeon(R) CPU @ 2.20GHz");
}

TEST(SysInfo, PhysicalMemoryInRoundedMegabytes) {
  // Half a megabyte is 524288 bytes and rounds up; one byte less rounds down. Both calls test this
  // border, once for each figure.
  EXPECT_EQ(qel::PhysicalMemoryTextOf(524287, 1048576 * 3 + 524288), u"0/4 MB (free/total)");
  EXPECT_EQ(qel::PhysicalMemoryTextOf(524288, 1048576 * 3 + 524287), u"1/3 MB (free/total)");
  const WStr text = qel::PhysicalMemoryText();
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.find(u" MB (free/total)"), WStr::npos);
}

TEST(SysInfo, ProcessMemoryScan) {
  using platform::MemoryRegion;
  // Ordered by address, with gaps at 0x4000 to 0x10000 and 0x15000 to 0x20000.
  const std::vector<MemoryRegion> regions = {
      {0x1000, 0x3000, platform::maRead | platform::maExecute, false, 0, "/opt/app/prog"},  // module
      {0x3000, 0x4000, platform::maRead | platform::maWrite, false, 0, ""},                 // heap
      {0x10000, 0x12000, platform::maNone, false, 0, ""},                                  // reserved only
      {0x12000, 0x15000, platform::maRead | platform::maWrite, false, 0, "[stack]"},
      {0x20000, 0x21000, platform::maRead, false, 0, "/data/mapped.bin"},  // a mapped data file
      {0x21000, 0x22000, platform::maRead, false, 0, "[vvar]"},
  };
  const qel::TProcessMemory memory = qel::ScanProcessMemory(regions, {"/opt/app/prog"}, 0x100000);
  // The module and the region without access rights are not part of this sum, which starts with
  // heap and stack.
  EXPECT_EQ(memory.Committed, 0x1000u + 0x3000u + 0x1000u);
  // The space behind the last region counts as free up to the limit, and here it exceeds both
  // inner gaps.
  EXPECT_EQ(memory.LargestFreeBlock, 0x100000u - 0x22000u);
  // A limit inside the regions: the gaps below it only.
  EXPECT_EQ(qel::ScanProcessMemory(regions, {}, 0x20000).LargestFreeBlock, 0x10000u - 0x4000u);
  EXPECT_FALSE(qel::AllocatedMemoryText().empty());
  EXPECT_FALSE(qel::LargestFreeBlockText().empty());
}

TEST(SysInfo, HeaderValuesOfThisMachine) {
  EXPECT_EQ(qel::UserIsAdministrator(), geteuid() == 0);
  EXPECT_EQ(qel::RemoteClientNameText(), u"");  // no remote terminal session here
  EXPECT_EQ(qel::FreeResourcesText(), u"");
  qel::TOS os;
  qel::GetOsInfo(os);
  EXPECT_EQ(qel::OsVersionText(), os.description + u" build " + qel::Int64ToDecW(os.build));
  EXPECT_FALSE(qel::SystemUpTimeText().empty());
  EXPECT_EQ(qel::SystemUpTimeText().back(), u' ');
  const WStr display = qel::DisplayModeText();
  // An empty text is accepted, as a test machine may have no display.
  if (!display.empty()) {
    EXPECT_NE(display.find(u" bit"), WStr::npos);
  }
}

TEST(SysInfo, LanguageNames) {
  struct Case {
    std::string Locale, Name;
  };
  // Territory, encoding and modifier do not matter, only the language code in front. Locales
  // without a language and unknown codes give an empty name.
  for (const Case& c : {Case{"de_DE.UTF-8", "German"}, Case{"en_US", "English"}, Case{"fr_FR@euro", "French"},
                        Case{"C", ""}, Case{"POSIX", ""}, Case{"C.UTF-8", ""}, Case{"", ""}, Case{"zz_ZZ", ""}})
    EXPECT_EQ(platform::LanguageNameInEnglish(c.Locale), c.Name) << c.Locale;
}

}  // namespace
