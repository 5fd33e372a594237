#pragma once
// The "hardware" report plug-in: the installed devices grouped by class, from /sys.
//
// Sources: PCI devices (class from the class code, names from the system's PCI id list when one is
// installed), USB devices, and disks. Devices that the kernel makes up (under /sys/devices/virtual:
// loop and RAM disks, device-mapper volumes) are left out, as software devices are. A device's
// driver is the kernel module bound to it; modules built with the kernel are the system's own
// drivers (provider "Linux") and get no driver suffix.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/qelstrings.h"

namespace qel::qelListHardware {

// What a device's driver tells about itself (empty values when it does not say).
struct TDriverInfo {
  WStr ProviderName;
  WStr DriverVersion;
  WStr DriverDate;
};

struct THardwareDevice {
  WStr Name;
  std::optional<TDriverInfo> Driver;  // none: the device has no driver
};

struct THardwareClass {
  WStr Name;
  std::vector<THardwareDevice> Devices;  // sorted by name ignoring case; of equal names the newest first
};

// Classes sorted by name ignoring case, each name once.
class THardwareList {
 public:
  void Add(const WStr& ClassName, THardwareDevice Device);
  const std::vector<THardwareClass>& Classes() const { return FClasses; }

 private:
  std::vector<THardwareClass> FClasses;
};

// The system's own drivers' provider name.
inline constexpr char16_t kSystemDriverProvider[] = u"Linux";

// " (driver <version or date>)" for a driver of another provider than the system's (and not a
// provider in parentheses); empty otherwise.
WStr DriverSuffix(const std::optional<TDriverInfo>& Driver);
// "+ <class>" lines, each followed by "  - <device><driver suffix>" lines, joined by CR LF.
WStr FormatHardwareList(const THardwareList& List);

// The name of a PCI base class code ("Display controller", ...).
WStr PciClassName(unsigned BaseClass);
// The vendor and device names in a PCI id list text (the format of the system's pci.ids); empty when
// the vendor is not listed, only the vendor's name when the device is not.
WStr PciDeviceName(const std::string& IdList, unsigned Vendor, unsigned Device);

// Collects the devices under a /sys root ("/sys" for this machine; tests give a folder of their own).
THardwareList CollectHardware(const std::string& SysRoot, const std::string& PciIdList);
// The section text of the installed hardware.
WStr ListHardware();

}  // namespace qel::qelListHardware
