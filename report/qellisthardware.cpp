/*
 * Builds the hardware section from the small text files and symbolic links under a sysfs root.
 * Separate collectors for PCI, USB and block devices each walk one folder and hand finished
 * devices to a shared THardwareList. That list keeps classes and devices sorted as they arrive, so
 * formatting is a plain walk over it. Empty text from a file counts as a missing attribute: the
 * collectors then build a substitute name or skip the entry. The root and the PCI id text are
 * parameters of CollectHardware, and ListHardware sets them for this machine.
 */
#include "report/qellisthardware.h"

#include "platform/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qel::qelListHardware {
namespace {

namespace fs = std::filesystem;

// Sysfs attributes end in a newline, so the text is cut at the first one and then trimmed:
// "0x8086\n" becomes "0x8086".
std::string ReadLine(const fs::path& Path) {
  std::string text = platform::ReadSmallFile(Path.string());
  const size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  AStr trimmed = TrimmedStrA(text);
  return trimmed;
}

// The name of the link's target ("e1000e" of ".../drivers/e1000e").
std::string LinkTargetName(const fs::path& Link) {
  // The error_code overload turns a missing link into an empty name instead of an exception; a
  // device with no bound driver simply has no such link.
  std::error_code ec;
  const fs::path target = fs::read_symlink(Link, ec);
  if (ec) return {};
  return target.filename().string();
}

// Entries of /sys/block are links, so the path must be resolved before its real place shows:
// /sys/block/loop0 leads to /sys/devices/virtual/block/loop0. A path that cannot be resolved
// counts as virtual and is left out.
bool IsVirtualDevice(const fs::path& Path) {
  std::error_code ec;
  const fs::path real = fs::canonical(Path, ec);
  if (ec) return true;
  return real.string().find("/devices/virtual/") != std::string::npos;
}

// The bound driver of a device folder: its kernel module's version, and whether it came with the
// kernel (an out-of-tree module carries the taint letter "O", an unsigned one "E").
std::optional<TDriverInfo> DriverOf(const fs::path& SysRoot, const fs::path& Device) {
  const std::string driver = LinkTargetName(Device / "driver");
  if (driver.empty()) return std::nullopt;
  TDriverInfo info;
  // A driver without a module link is looked up under its own name in the module folder.
  std::string module = LinkTargetName(Device / "driver" / "module");
  if (module.empty()) module = driver;
  const std::string taint = ReadLine(SysRoot / "module" / module / "taint");
  // The taint text may hold several letters, so either one anywhere in it decides. Empty text
  // leaves the module counted as the system's own.
  const bool external = taint.find_first_of("OE") != std::string::npos;
  // DriverSuffix compares this name with kSystemDriverProvider, so a module of the kernel prints
  // no suffix even when it has a version.
  info.ProviderName = external ? Utf8ToWideStr(module) : WStr(kSystemDriverProvider);
  info.DriverVersion = Utf8ToWideStr(ReadLine(SysRoot / "module" / module / "version"));
  return info;
}

// With base 16, strtoul accepts an optional "0x", so both the PCI form "0x8086" and the USB form
// "1d6b" parse. Text without hexadecimal digits gives 0.
unsigned HexValue(const std::string& Text) { return static_cast<unsigned>(std::strtoul(Text.c_str(), nullptr, 16)); }

// A folder that cannot be opened gives an empty list, and an error on the way ends the walk with
// what was found so far. The sort replaces the arbitrary directory order, which matters because
// THardwareList::Add puts a device before its equals: of two devices with the same name, the later
// path is listed first.
std::vector<fs::path> Entries(const fs::path& Folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

void CollectPci(const fs::path& SysRoot, const std::string& IdList, THardwareList& List) {
  for (const fs::path& device : Entries(SysRoot / "bus" / "pci" / "devices")) {
    const std::string classCode = ReadLine(device / "class");
    // Without a class code there is no class to file the device under.
    if (classCode.empty()) continue;
    const unsigned vendor = HexValue(ReadLine(device / "vendor"));
    const unsigned id = HexValue(ReadLine(device / "device"));
    WStr name = PciDeviceName(IdList, vendor, id);
    if (name.empty()) {
      char buffer[48];
      std::snprintf(buffer, sizeof buffer, "PCI device %04x:%04x", vendor, id);
      name = Utf8ToWideStr(buffer);
    }
    // The base class is the top byte of the 24-bit class code: 0x020000 >> 16 is 0x02, "Network
    // controller".
    List.Add(PciClassName((HexValue(classCode) >> 16) & 0xFF), THardwareDevice{name, DriverOf(SysRoot, device)});
  }
}

void CollectUsb(const fs::path& SysRoot, THardwareList& List) {
  for (const fs::path& device : Entries(SysRoot / "bus" / "usb" / "devices")) {
    // Interfaces ("1-1:1.0") belong to their device; only devices are listed.
    if (device.filename().string().find(':') != std::string::npos) continue;
    std::string name = ReadLine(device / "product");
    const std::string maker = ReadLine(device / "manufacturer");
    if (name.empty()) {
      char buffer[48];
      std::snprintf(buffer, sizeof buffer, "USB device %04x:%04x", HexValue(ReadLine(device / "idVendor")),
                    HexValue(ReadLine(device / "idProduct")));
      name = buffer;
    }
    if (!maker.empty()) name = maker + " " + name;
    // The USB class code for hubs is 09; it is compared as text, so the leading zero counts.
    const bool hub = ReadLine(device / "bDeviceClass") == "09";
    List.Add(hub ? u"USB hubs" : u"USB devices", THardwareDevice{Utf8ToWideStr(name), DriverOf(SysRoot, device)});
  }
}

void CollectDisks(const fs::path& SysRoot, THardwareList& List) {
  for (const fs::path& block : Entries(SysRoot / "block")) {
    if (IsVirtualDevice(block)) continue;
    std::string name = ReadLine(block / "device" / "model");
    const std::string vendor = ReadLine(block / "device" / "vendor");
    // The kernel's block name, such as "sda", stands in for a missing model.
    if (name.empty()) name = block.filename().string();
    if (!vendor.empty()) name = vendor + " " + name;
    const bool removable = ReadLine(block / "removable") == "1";
    // The driver link belongs to the device behind the block entry, so DriverOf gets the "device"
    // folder and not the entry itself.
    List.Add(removable ? u"Removable drives" : u"Disk drives",
             THardwareDevice{Utf8ToWideStr(name), DriverOf(SysRoot, block / "device")});
  }
}

// The first list with content wins. With none, PciDeviceName finds no vendor and CollectPci falls
// back to names made of the two ids.
std::string SystemPciIdList() {
  for (const char* path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
    std::string text = platform::ReadSmallFile(path);
    if (!text.empty()) return text;
  }
  return {};
}

}  // namespace

// Both binary searches need sorted vectors, and inserting at the position they return keeps them
// sorted for the next call.
void THardwareList::Add(const WStr& ClassName, THardwareDevice Device) {
  auto cls = std::lower_bound(FClasses.begin(), FClasses.end(), ClassName,
                              [](const THardwareClass& c, const WStr& name) { return TextCompareW(c.Name, name) < 0; });
  // The search stops either at the class itself or at the place where it belongs. The iterator
  // must be taken from insert, since the insertion may move the vector's storage.
  if (cls == FClasses.end() || TextCompareW(cls->Name, ClassName) != 0)
    cls = FClasses.insert(cls, THardwareClass{ClassName, {}});
  // Before the first device whose name is not smaller: a new device goes before its equals.
  auto at = std::lower_bound(cls->Devices.begin(), cls->Devices.end(), Device.Name,
                             [](const THardwareDevice& d, const WStr& name) { return TextCompareW(d.Name, name) < 0; });
  cls->Devices.insert(at, std::move(Device));
}

WStr DriverSuffix(const std::optional<TDriverInfo>& Driver) {
  if (!Driver) return {};
  const WStr& provider = Driver->ProviderName;
  if (provider.empty() || provider[0] == u'(' || TextEqualsW(provider, kSystemDriverProvider)) return {};
  // The date is used only when the version is blank. DriverOf sets no date, so a collected
  // out-of-tree module without a version gets no suffix.
  WStr version = TrimmedStrW(Driver->DriverVersion);
  if (version.empty()) version = TrimmedStrW(Driver->DriverDate);
  if (version.empty()) return {};
  return u" (driver " + version + u")";
}

WStr FormatHardwareList(const THardwareList& List) {
  WStr text;
  // The separator goes before each line except the first, so the text has no trailing line break
  // and an empty list gives empty text.
  auto line = [&text](const WStr& s) {
    if (!text.empty()) text += u"\r\n";
    text += s;
  };
  for (const THardwareClass& cls : List.Classes()) {
    line(u"+ " + cls.Name);
    for (const THardwareDevice& device : cls.Devices) line(u"  - " + device.Name + DriverSuffix(device.Driver));
  }
  return text;
}

WStr PciClassName(unsigned BaseClass) {
  // The base class code is the index, so the order is fixed: the 20 names cover 0x00 to 0x13.
  static const char16_t* const kNames[] = {
      u"Unclassified device",       u"Mass storage controller",   u"Network controller",
      u"Display controller",        u"Multimedia controller",     u"Memory controller",
      u"Bridge",                    u"Communication controller",  u"Generic system peripheral",
      u"Input device controller",   u"Docking station",           u"Processor",
      u"Serial bus controller",     u"Wireless controller",       u"Intelligent controller",
      u"Satellite communications controller", u"Encryption controller", u"Signal processing controller",
      u"Processing accelerators",   u"Non-Essential Instrumentation",
  };
  if (BaseClass < std::size(kNames)) return kNames[BaseClass];
  if (BaseClass == 0x40) return u"Coprocessor";
  return u"Unassigned class";
}

// Reads the list once from the top: it looks for the unindented line of the vendor, then compares
// the one-tab device lines below it until the next unindented line.
WStr PciDeviceName(const std::string& IdList, unsigned Vendor, unsigned Device) {
  char key[8];
  // The list writes ids as four lower-case hexadecimal digits, so ids are compared as text. The
  // mask keeps the key at four digits.
  std::snprintf(key, sizeof key, "%04x", Vendor & 0xFFFF);
  std::istringstream in(IdList);
  std::string line, vendorName;
  bool inVendor = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      if (inVendor) break;  // the vendor's devices are over
      // "vvvv  Vendor name"
      if (line.size() > 6 && line.compare(0, 4, key) == 0 && line[4] == ' ') {
        inVendor = true;
        vendorName = TrimmedStrA(line.substr(4));
      } else if (line.compare(0, 2, "C ") == 0) {
        break;  // the class list follows the vendors
      }
      continue;
    }
    // In "\t10d3  Name" the tab is at 0, the id at 1 to 4 and a blank at 5; the length test makes
    // those positions valid.
    if (!inVendor || line.size() < 7 || line[1] == '\t') continue;  // subsystem lines start with two tabs
    char deviceKey[8];
    std::snprintf(deviceKey, sizeof deviceKey, "%04x", Device & 0xFFFF);
    if (line.compare(1, 4, deviceKey) == 0 && line[5] == ' ')
      return Utf8ToWideStr(vendorName + " " + TrimmedStrA(line.substr(5)));
  }
  return inVendor ? Utf8ToWideStr(vendorName) : WStr();
}

THardwareList CollectHardware(const std::string& SysRoot, const std::string& PciIdList) {
  THardwareList list;
  const fs::path root(SysRoot);
  CollectPci(root, PciIdList, list);
  CollectUsb(root, list);
  CollectDisks(root, list);
  return list;
}

WStr ListHardware() {
  // The id list is read at the first call and kept, even when it is empty; the devices are
  // collected anew on each call.
  static const std::string idList = SystemPciIdList();
  return FormatHardwareList(CollectHardware("/sys", idList));
}

}  // namespace qel::qelListHardware
