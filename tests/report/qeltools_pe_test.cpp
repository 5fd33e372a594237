#include "report/qeltools_pe.h"

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "pe_image_layout.h"

namespace {

// The fixtures tiny32.dll and tiny64.dll are made by tests/report/pe/make_pe_fixtures.py, which also
// describes their layout: routines at RVA 0x1000, 0x1010, 0x1020, 0x1030; exports Alpha (ordinal 1),
// Gamma (2), Fwd (3, forwarded to a module never loaded), "@Unit@TForm@Create$qqrv" (4), ordinal 5
// without a name, an empty entry (6) and FwdLoaded (7, forwarded to the other image's Gamma).
std::string FixturePath(const char* name) {
  return (std::filesystem::path(QEL_TEST_SOURCE_DIR) / "pe" / name).string();
}

// Lays a PE file out in memory as a loader does: headers, then each section at its virtual address.
class LoadedImage {
 public:
  explicit LoadedImage(const char* name) : path_(FixturePath(name)) {
    std::ifstream in(path_, std::ios::binary);
    file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const TestPeLayout layout = LayOutPeImage(file_);
    base_ = layout.Base;
    size_ = layout.Size;
    qel::RegisterPeImage(Base(), path_);
  }
  ~LoadedImage() {
    qel::UnregisterPeImage(Base());
    munmap(base_, size_);
  }
  qel::TModule Base() const { return reinterpret_cast<qel::TModule>(base_); }
  uint8_t* Bytes() const { return base_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::vector<char> file_;
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
};

class PeImages : public ::testing::TestWithParam<const char*> {};

TEST_P(PeImages, HeadersAndSections) {
  LoadedImage image(GetParam());
  const qel::TModule base = image.Base();
  const uintptr_t nt = qel::PeNtHeaders(base);
  EXPECT_EQ(nt, base + 0x40);
  EXPECT_EQ(qel::PeImageSize(nt), 0x3000u);
  EXPECT_EQ(qel::PeExportDirectory(base), base + 0x2000);
  EXPECT_EQ(qel::PeDataDirectory(base, 1), 0u) << "no import directory";
  struct Case {
    uint32_t rva, offset;
  };
  for (const Case& c : {Case{0x100, 0x100}, Case{0x1005, 0x205}, Case{0x2010, 0x410}, Case{0x5000, 0x3400}})
    EXPECT_EQ(qel::RvaToFileOffset(nt, c.rva), c.offset) << std::hex << c.rva;
  qel::TModule module = 0;
  std::string file;
  ASSERT_TRUE(qel::ModuleOfAddress(image.Bytes() + 0x1010, module, file));
  EXPECT_EQ(module, base);
  EXPECT_EQ(file, image.Path());
  const qel::TMappedModuleFile view = qel::MapModuleFile(base);
  ASSERT_TRUE(view);
  EXPECT_EQ(view.Size(), 1536u);
  EXPECT_EQ(view.Data()[0], 'M');
}

TEST_P(PeImages, ExportsByNameOrdinalAndAddress) {
  LoadedImage image(GetParam());
  const qel::TModule base = image.Base();
  struct ByName {
    const char* name;
    uintptr_t rva;  // 0: not found
  };
  for (const ByName& c : {ByName{"Alpha", 0x1000}, ByName{"Gamma", 0x1010}, ByName{"@Unit@TForm@Create$qqrv", 0x1020},
                          ByName{"alpha", 0}, ByName{"Nope", 0}, ByName{"Fwd", 0}, ByName{"FwdLoaded", 0}}) {
    EXPECT_EQ(qel::ExportAddressByName(base, c.name), c.rva == 0 ? 0 : base + c.rva) << c.name;
  }
  const uintptr_t byOrdinal[] = {0, 0x1000, 0x1010, 0, 0x1020, 0x1030, 0, 0, 0};
  for (uint32_t ordinal = 0; ordinal < std::size(byOrdinal); ++ordinal)
    EXPECT_EQ(qel::ExportAddressByOrdinal(base, ordinal), byOrdinal[ordinal] == 0 ? 0 : base + byOrdinal[ordinal])
        << ordinal;

  EXPECT_EQ(qel::ExportNameOfAddress(base, base + 0x1030, false), u"#5");
  EXPECT_EQ(qel::ExportNameOfAddressA(base, base + 0x1000, true), "Alpha");
  EXPECT_EQ(qel::ExportNameOfAddressA(base, base + 0x1020, false), "@Unit@TForm@Create$qqrv");
  EXPECT_EQ(qel::ExportNameOfAddressA(base, base + 0x1020, true), "Unit.TForm.Create");
  EXPECT_EQ(qel::ExportNameOfAddressA(base, base + 0x1011, false), "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PeImages, ::testing::Values("tiny32.dll", "tiny64.dll"));

TEST(PeForwarders, FollowedOnlyIntoLoadedModules) {
  LoadedImage tiny64("tiny64.dll");
  EXPECT_EQ(qel::ExportAddressByName(tiny64.Base(), "FwdLoaded"), 0u) << "tiny32 is not loaded yet";
  {
    LoadedImage tiny32("tiny32.dll");
    EXPECT_EQ(qel::FindLoadedModule("TINY32"), tiny32.Base());
    EXPECT_EQ(qel::FindLoadedModule("tiny32.dll"), tiny32.Base());
    EXPECT_EQ(qel::ExportAddressByName(tiny64.Base(), "FwdLoaded"), tiny32.Base() + 0x1010);
    EXPECT_EQ(qel::ExportAddressByOrdinal(tiny64.Base(), 7), tiny32.Base() + 0x1010);
    EXPECT_EQ(qel::ExportAddressByName(tiny32.Base(), "FwdLoaded"), tiny64.Base() + 0x1010);
  }
  EXPECT_EQ(qel::FindLoadedModule("tiny32"), 0u);
  EXPECT_EQ(qel::ExportAddressByName(tiny64.Base(), "Fwd"), 0u);
}

TEST(PeFileCheck, TheFileGivesTheGenuineAddress) {
  LoadedImage image("tiny64.dll");
  const qel::TModule base = image.Base();
  // Gamma is function-table entry 1; the table sits at RVA 0x2028.
  uint32_t* gamma = reinterpret_cast<uint32_t*>(image.Bytes() + 0x2028 + 4);
  ASSERT_EQ(*gamma, 0x1010u);
  *gamma = 0x1000;  // redirected inside the image
  EXPECT_EQ(qel::ExportAddressByName(base, "Gamma", false), base + 0x1000);
  EXPECT_EQ(qel::ExportAddressByName(base, "Gamma", true), base + 0x1010);
  *gamma = 0x7FFF0000;  // redirected beyond the image: the file is asked without being told to
  EXPECT_EQ(qel::ExportAddressByName(base, "Gamma", false), base + 0x1010);
}

TEST(PeDamage, BrokenImagesGiveNothing) {
  LoadedImage image("tiny64.dll");
  const qel::TModule base = image.Base();
  uint32_t* lfanew = reinterpret_cast<uint32_t*>(image.Bytes() + 0x3C);
  *lfanew = 0x0FFFFFF0;  // NT headers far outside anything mapped
  EXPECT_EQ(qel::PeNtHeaders(base), 0u);
  EXPECT_EQ(qel::ExportAddressByName(base, "Alpha"), 0u);
  EXPECT_EQ(qel::ExportNameOfAddress(base, base + 0x1000, false), u"");
  *lfanew = 0x40;
  // Export tables pointing into unmapped memory, and a name without its terminator before the end.
  uint32_t* nameTable = reinterpret_cast<uint32_t*>(image.Bytes() + 0x2000 + 32);
  const uint32_t saved = *nameTable;
  *nameTable = 0x40000000;
  EXPECT_EQ(qel::ExportAddressByName(base, "Alpha"), 0u);
  *nameTable = saved;
  EXPECT_EQ(qel::ExportAddressByName(base, "Alpha"), base + 0x1000);
  EXPECT_EQ(qel::PeNtHeaders(0), 0u);
  uint8_t notAnImage[64] = {'M', 'Z'};
  EXPECT_EQ(qel::PeNtHeaders(reinterpret_cast<qel::TModule>(notAnImage)), 0u);
}

TEST(ElfModules, TheSameQuestionsThroughTheDynamicLinker) {
  const void* routine = reinterpret_cast<const void*>(&gnu_get_libc_version);
  qel::TModule libc = 0;
  std::string file;
  ASSERT_TRUE(qel::ModuleOfAddress(routine, libc, file));
  EXPECT_NE(file.find("libc.so"), std::string::npos) << file;
  EXPECT_EQ(qel::FindLoadedModule("libc.so.6"), libc);
  EXPECT_EQ(qel::FindLoadedModule("libc"), libc);
  EXPECT_EQ(qel::ExportAddressByName(libc, "gnu_get_libc_version"), reinterpret_cast<uintptr_t>(routine));
  EXPECT_EQ(qel::ExportAddressByName(libc, "no_such_symbol_here"), 0u);
  EXPECT_EQ(qel::ExportNameOfAddressA(libc, reinterpret_cast<uintptr_t>(routine), true), "gnu_get_libc_version");
  EXPECT_EQ(qel::ExportAddressByOrdinal(libc, 1), 0u);
  EXPECT_EQ(qel::PeNtHeaders(libc), 0u);
  const qel::TMappedModuleFile view = qel::MapModuleFile(libc);
  ASSERT_TRUE(view);
  EXPECT_EQ(std::memcmp(view.Data(), "\x7F" "ELF", 4), 0);

  // The program itself and memory that belongs to no module.
  qel::TModule self = 0;
  ASSERT_TRUE(qel::ModuleOfAddress(reinterpret_cast<const void*>(&FixturePath), self, file));
  EXPECT_EQ(std::filesystem::path(file).filename(), "report_tests");
  // An address far below where the system places mappings: nothing is there.
  void* gone = reinterpret_cast<void*>(uintptr_t{0x200000800000});
  EXPECT_FALSE(qel::ModuleOfAddress(gone, self, file));
}

}  // namespace
