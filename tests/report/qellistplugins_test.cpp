// The three standard report plug-ins: the layout rules on given items, and the lists of this machine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "report/qellisthardware.h"
#include "report/qellistmodules.h"
#include "report/qellistprocesses.h"

namespace {

using qel::WStr;
namespace fs = std::filesystem;

// Splits at each CR LF pair and keeps empty pieces: "a\r\nb" gives two lines, a text ending in a
// line break gives an empty last one, and an empty text gives one empty line.
std::vector<WStr> Lines(const WStr& Text) {
  std::vector<WStr> lines;
  size_t start = 0;
  while (true) {
    const size_t end = Text.find(u"\r\n", start);
    lines.push_back(Text.substr(start, end == WStr::npos ? WStr::npos : end - start));
    if (end == WStr::npos) break;
    start = end + 2;
  }
  return lines;
}

// ---- hardware ----

TEST(ListHardware, ClassesAndDevicesAreSortedIgnoringCaseWithDriverSuffixes) {
  using qel::qelListHardware::TDriverInfo;
  qel::qelListHardware::THardwareList list;
  // The blanks around the version are removed, so the suffix reads "(driver 2.1)".
  list.Add(u"Network controller", {u"eth card", TDriverInfo{u"acme", u" 2.1 ", u""}});
  // The first spelling of a class becomes its heading; the two other spellings below join the same
  // group.
  list.Add(u"disk drives", {u"Zeta disk", std::nullopt});
  list.Add(u"Disk drives", {u"alpha disk", TDriverInfo{u"Linux", u"9.9", u""}});      // the system's own
  list.Add(u"DISK DRIVES", {u"Beta disk", TDriverInfo{u"(standard)", u"1.0", u""}});  // in parentheses
  // Without a version the date takes its place in the suffix. The next item has neither and gets
  // no suffix.
  list.Add(u"Network controller", {u"another", TDriverInfo{u"acme", u"", u"2024-01-02"}});
  list.Add(u"Network controller", {u"plain", TDriverInfo{u"acme", u"", u""}});
  // The provider is compared without regard to case, so "linux" counts as the system's own driver
  // and its version is left out.
  list.Add(u"Network controller", {u"LINUX driver", TDriverInfo{u"linux", u"3", u""}});
  EXPECT_EQ(qel::qelListHardware::FormatHardwareList(list),
            u"+ disk drives\r\n"
            u"  - alpha disk\r\n"
            u"  - Beta disk\r\n"
            u"  - Zeta disk\r\n"
            u"+ Network controller\r\n"
            u"  - another (driver 2024-01-02)\r\n"
            u"  - eth card (driver 2.1)\r\n"
            u"  - LINUX driver\r\n"
            u"  - plain");
}

TEST(ListHardware, OfEqualDeviceNamesTheNewestComesFirst) {
  using qel::qelListHardware::TDriverInfo;
  qel::qelListHardware::THardwareList list;
  list.Add(u"C", {u"same", TDriverInfo{u"x", u"1", u""}});
  list.Add(u"C", {u"SAME", TDriverInfo{u"x", u"2", u""}});
  // The two names differ only in case and count as equal for sorting, yet both devices stay in the
  // list, and the one added last comes first.
  EXPECT_EQ(qel::qelListHardware::FormatHardwareList(list), u"+ C\r\n  - SAME (driver 2)\r\n  - same (driver 1)");
  EXPECT_EQ(qel::qelListHardware::FormatHardwareList({}), u"");
}

TEST(ListHardware, PciNamesComeFromTheIdList) {
  // Vendors start at the margin, their devices follow after one tab and subsystems after two. The
  // last line describes a class and not a vendor.
  const std::string ids =
      "# comment\n"
      "1234  Acme Corp\n"
      "\t0001  Widget\n"
      "\t\t1234 0001  Subsystem line\n"
      "\t0002  Gadget Pro\n"
      "8086  Intel-like\n"
      "\t0001  Other\n"
      "C 00  Unclassified device\n";
  struct Case {
    unsigned Vendor, Device;
    WStr Name;
  };
  // A known vendor with an unknown device gives the vendor's name alone, and an unknown vendor an
  // empty text. Device 1 exists under both vendors, so the search must stay within the right
  // vendor's block.
  for (const Case& c : {Case{0x1234, 1, u"Acme Corp Widget"}, Case{0x1234, 2, u"Acme Corp Gadget Pro"},
                        Case{0x1234, 3, u"Acme Corp"}, Case{0x8086, 1, u"Intel-like Other"}, Case{0x9999, 1, u""}})
    EXPECT_EQ(qel::qelListHardware::PciDeviceName(ids, c.Vendor, c.Device), c.Name) << c.Vendor << ":" << c.Device;
  EXPECT_EQ(qel::qelListHardware::PciClassName(3), u"Display controller");
  EXPECT_EQ(qel::qelListHardware::PciClassName(0x77), u"Unassigned class");
}

// A made-up /sys tree: two PCI devices (one with an out-of-tree driver), a USB device, a real disk and
// a loop device that the kernel made up.
TEST(ListHardware, CollectsFromASysTree) {
  char pattern[] = "/tmp/qellisthw.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  // Creates the missing folders first. The temporary stream closes at the end of the statement, so
  // the file is complete when the function returns.
  auto write = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  };
  const fs::path devices = root / "devices";
  // The highest of the three bytes is the class: 0x03 gives "Display controller", and the 0x02 of
  // the second device gives "Network controller".
  write(devices / "pci0/0000:00:02.0/class", "0x030000\n");
  write(devices / "pci0/0000:00:02.0/vendor", "0x1234\n");
  write(devices / "pci0/0000:00:02.0/device", "0x0001\n");
  write(devices / "pci0/0000:00:03.0/class", "0x020000\n");
  // This vendor is missing from the id list below, so the device appears by its numbers, as "PCI
  // device abcd:0042".
  write(devices / "pci0/0000:00:03.0/vendor", "0xabcd\n");
  write(devices / "pci0/0000:00:03.0/device", "0x0042\n");
  fs::create_directories(root / "bus/pci/drivers/mynic");
  fs::create_directories(root / "module/mynic");
  write(root / "module/mynic/taint", "O\n");
  write(root / "module/mynic/version", "5.6.7\n");
  fs::create_directory_symlink(root / "module/mynic", root / "bus/pci/drivers/mynic/module");
  // The driver is found through a chain of links: the device leads to the driver, the driver to
  // its module, and the module folder holds the taint mark and version 5.6.7.
  fs::create_directory_symlink(root / "bus/pci/drivers/mynic", devices / "pci0/0000:00:03.0/driver");
  fs::create_directories(root / "bus/pci/devices");
  for (const char* d : {"0000:00:02.0", "0000:00:03.0"})
    fs::create_directory_symlink(devices / "pci0" / d, root / "bus/pci/devices" / d);
  write(devices / "usb/1-1/product", "Keyboard\n");
  write(devices / "usb/1-1/manufacturer", "Keys Inc\n");
  // An interface of the same keyboard. It has no product name, and the expected list shows the
  // keyboard only once.
  write(devices / "usb/1-1:1.0/bInterfaceClass", "03\n");
  fs::create_directories(root / "bus/usb/devices");
  fs::create_directory_symlink(devices / "usb/1-1", root / "bus/usb/devices/1-1");
  fs::create_directory_symlink(devices / "usb/1-1:1.0", root / "bus/usb/devices/1-1:1.0");
  // The blanks after the model name are padding that must not reach the report.
  write(devices / "pci0/0000:00:04.0/ata1/block/sda/device/model", "FastDisk 1TB  \n");
  write(devices / "pci0/0000:00:04.0/ata1/block/sda/removable", "0\n");
  write(devices / "virtual/block/loop0/removable", "0\n");
  fs::create_directories(root / "block");
  fs::create_directory_symlink(devices / "pci0/0000:00:04.0/ata1/block/sda", root / "block/sda");
  // The link leads into the virtual branch of the device tree, and the loop device is absent from
  // the expected list.
  fs::create_directory_symlink(devices / "virtual/block/loop0", root / "block/loop0");

  const std::string ids = "1234  Acme\n\t0001  Graphics\n";
  EXPECT_EQ(qel::qelListHardware::FormatHardwareList(qel::qelListHardware::CollectHardware(root.string(), ids)),
            u"+ Disk drives\r\n"
            u"  - FastDisk 1TB\r\n"
            u"+ Display controller\r\n"
            u"  - Acme Graphics\r\n"
            u"+ Network controller\r\n"
            u"  - PCI device abcd:0042 (driver 5.6.7)\r\n"
            u"+ USB devices\r\n"
            u"  - Keys Inc Keyboard");
  // Links are removed as links and not followed, so the cyclic look of the tree does no harm.
  fs::remove_all(root);
}

TEST(ListHardware, ThisMachineGivesWellFormedLines) {
  const WStr text = qel::qelListHardware::ListHardware();
  // An environment without visible devices is no failure; splitting the empty text would give one
  // line that matches neither form.
  if (text.empty()) GTEST_SKIP() << "no devices visible under /sys";
  for (const WStr& line : Lines(text))
    EXPECT_TRUE(line.rfind(u"+ ", 0) == 0 || line.rfind(u"  - ", 0) == 0) << qel::WideStrToUtf8(line);
}

// ---- processes ----

TEST(ListProcesses, PriorityTexts) {
  struct Case {
    int32_t Value;
    WStr Text;
  };
  // 0 and -1 give an empty text, while other unknown values appear in hexadecimal. They are
  // printed as unsigned 32-bit numbers, so -2 becomes "$fffffffe".
  for (const Case& c : {Case{0x40, u"idle"}, Case{0x4000, u"below normal"}, Case{0x20, u"normal"},
                        Case{0x8000, u"above normal"}, Case{0x80, u"high"}, Case{0x100, u"realtime"}, Case{0, u""},
                        Case{-1, u""}, Case{0x1234, u"$1234"}, Case{-2, u"$fffffffe"}})
    EXPECT_EQ(qel::qelListProcesses::PriorityText(c.Value), c.Text) << c.Value;
  using namespace qel::qelListProcesses;
  struct Nice {
    bool Realtime;
    int32_t Value;
    int32_t Class;
  };
  // Real-time scheduling outranks the nice value, even 19. The other cases sit on both sides of
  // the limits: -10 is still high and -9 above normal, 14 is still below normal and 15 idle.
  for (const Nice& n : {Nice{true, 19, kRealtimePriority}, Nice{false, -20, kHighPriority},
                        Nice{false, -10, kHighPriority}, Nice{false, -9, kAboveNormalPriority},
                        Nice{false, 0, kNormalPriority}, Nice{false, 1, kBelowNormalPriority},
                        Nice{false, 14, kBelowNormalPriority}, Nice{false, 15, kIdlePriority}})
    EXPECT_EQ(PriorityClassOf(n.Realtime, n.Value), n.Class) << n.Value;
}

TEST(ListProcesses, ColumnsWithoutSessions) {
  using qel::qelListProcesses::TProcessItem;
  // All sessions are 0, so the column is left out. Ids are filled with zeros to the widest one:
  // 1a2b has four digits, so 1 becomes 0001 and 3c becomes 003c. The unknown priority -1 leaves
  // its column blank.
  std::vector<TProcessItem> items(3);
  items[0] = TProcessItem{u"init", u"/sbin", 1, 0, 0x20, 0, 0};
  items[1] = TProcessItem{u"longname", u"/usr/bin", 0x1a2b, 0, 0x8000, 12, 7};
  items[2] = TProcessItem{u"kworker", u"", 0x3c, 0, -1, 0, 123};
  EXPECT_EQ(qel::qelListProcesses::FormatProcessList(items),
            u"0001 init     0  0   normal       /sbin\r\n"
            u"1a2b longname 12 7   above normal /usr/bin\r\n"
            u"003c kworker  0  123              ");
}

TEST(ListProcesses, ASessionColumnWhenAnySessionIsNotZero) {
  using qel::qelListProcesses::TProcessItem;
  // One session other than 0 brings the column into every row. The widest id has one digit here,
  // so no zeros are added.
  std::vector<TProcessItem> items(2);
  items[0] = TProcessItem{u"a", u"/x", 5, 0, 0x20, 0, 0};
  items[1] = TProcessItem{u"b", u"/y", 6, 123, 0x40, 0, 0};
  EXPECT_EQ(qel::qelListProcesses::FormatProcessList(items),
            u"5 a 0   0 0 normal /x\r\n"
            u"6 b 123 0 0 idle   /y");
  EXPECT_EQ(qel::qelListProcesses::FormatProcessList({}), u"");
}

TEST(ListProcesses, PathsSplitAtTheLastSeparator) {
  qel::qelListProcesses::TProcessItem item;
  qel::qelListProcesses::SplitProcessPath(u"/usr/lib/firefox/firefox-bin", item);
  EXPECT_EQ(item.Folder, u"/usr/lib/firefox");
  EXPECT_EQ(item.FileName, u"firefox-bin");
  // The item is used again on purpose: a name without a separator must clear the folder left by
  // the first call.
  qel::qelListProcesses::SplitProcessPath(u"kthreadd", item);
  EXPECT_EQ(item.Folder, u"");
  EXPECT_EQ(item.FileName, u"kthreadd");
}

TEST(ListProcesses, ThisProcessIsListedWithItsProgram) {
  const auto items = qel::qelListProcesses::CollectProcesses();
  const auto self = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.ProcessId == uint32_t(getpid()); });
  // A fatal check, because the iterator is dereferenced right below.
  ASSERT_NE(self, items.end());
  EXPECT_EQ(self->FileName, u"report_tests");
  EXPECT_NE(self->PriorityClass, qel::qelListProcesses::kUnknownPriority);
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.ProcessId < b.ProcessId; }));
  const WStr text = qel::qelListProcesses::ListProcesses();
  EXPECT_NE(text.find(u" report_tests "), WStr::npos);
  // Lines are separated by breaks but not closed by one, so the text has neither empty lines nor a
  // break at its end.
  EXPECT_EQ(text.find(u"\r\n\r\n"), WStr::npos);
  EXPECT_NE(text.substr(text.size() - 2), u"\r\n");
}

// ---- modules ----

TEST(ListModules, ColumnsAndBlankVersions) {
  using qel::qelListModules::TModuleItem;
  // The addresses are out of order on purpose: the formatter keeps the given order. Unlike a
  // process folder, a module folder keeps its closing slash.
  std::vector<TModuleItem> items = {{0x400000, u"prog", u"/opt/app/", u""},
                                    {0x7f0000001000, u"libc.so.6", u"/lib/x86_64-linux-gnu/", u""},
                                    {0x10000, u"plug.so", u"/p/", u"1.2.3.4"}};
  EXPECT_EQ(qel::qelListModules::FormatModuleList(items),
            u"0000000000400000 prog              /opt/app/\r\n"
            u"00007f0000001000 libc.so.6         /lib/x86_64-linux-gnu/\r\n"
            u"0000000000010000 plug.so   1.2.3.4 /p/");
  // Removes the only module that has a version.
  items.pop_back();
  // No module has a version: still one blank between the name column and the folder.
  EXPECT_EQ(Lines(qel::qelListModules::FormatModuleList(items))[0], u"0000000000400000 prog       /opt/app/");
}

TEST(ListModules, ThisProcessStartsWithTheProgram) {
  const auto items = qel::qelListModules::CollectModules();
  ASSERT_FALSE(items.empty());
  // The program itself has to come first, ahead of the libraries it has loaded.
  EXPECT_EQ(items[0].Name, u"report_tests");
  EXPECT_EQ(items[0].Folder.back(), u'/');
  EXPECT_TRUE(items[0].Version.empty());
  bool libc = false;
  // Only the start of the name is compared, because the version number after ".so" can differ
  // between systems.
  for (const auto& item : items) libc |= item.Name.rfind(u"libc.so", 0) == 0;
  EXPECT_TRUE(libc);
}

}  // namespace
