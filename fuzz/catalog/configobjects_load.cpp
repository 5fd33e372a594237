// Loads outside bytes as the stream form of a container of groups (each owning a container of items)
// over a container that already holds a system group and an ordinary one. A refused stream must raise
// a metadata or maximum error and leave the container exactly as it was; an accepted one must save a
// form that loads back into an empty container and saves the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "tests/engine/catalog/catalog_test_kinds.h"

using namespace zdbtest;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zdb::StartupFoundation();
  return 0;
}

namespace {

std::vector<uint8_t> Saved(const TZDBConfigObject& Object, int32_t CharacterSet) {
  TZDBMemoryStream stream(CharacterSet);
  Object.Save(stream, false);
  return Bytes(stream);
}

void Fill(TZDBMemoryStream& Stream, const uint8_t* Data, size_t Size) {
  if (Size > 0) Stream.Write(Data, static_cast<int32_t>(Size));
  Stream.SetPosition(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  // The first byte chooses the character set and whether the stream predates attributes.
  const int32_t characterSet = data[0] & 1;
  TZDBConfig config;
  config.SetCharacterSet(characterSet);
  config.SetVersion(Currency::FromRaw((data[0] & 2) != 0 ? 20300 : 20500));
  ++data;
  --size;

  TTestGroups groups(&config);
  groups.SetParent(&config);
  auto system = std::make_unique<TTestGroup>(&config);
  system->SetName(u"Sys");
  system->SetSystemObject(true);
  groups.AddOwned(std::move(system));
  auto ordinary = std::make_unique<TTestGroup>(&config);
  ordinary->SetName(u"Old");
  AddItem(groups.AddOwned(std::move(ordinary))->Items, u"Inner", 3);
  const std::vector<uint8_t> before = Saved(groups, characterSet);

  TZDBMemoryStream stream(characterSet);
  Fill(stream, data, size);
  try {
    groups.Load(stream);
  } catch (const zdb::EZDBException& e) {
    if (e.GetErrorCode() != 100 && e.GetErrorCode() != 405) std::abort();
    if (Saved(groups, characterSet) != before) std::abort();
    return 0;
  }
  // Saving always writes the current form (the session layer raises the version before it saves).
  config.SetVersion(CurrentConfigVersion);
  const std::vector<uint8_t> first = Saved(groups, characterSet);
  TTestGroups copy(&config);
  TZDBMemoryStream again(characterSet);
  Fill(again, first.data(), first.size());
  copy.Load(again);
  if (Saved(copy, characterSet) != first) std::abort();
  return 0;
}
