// Loads outside bytes as a configuration stream into a configuration that already holds a user, a
// database and a store. A refused stream must raise an engine error and leave the configuration as it
// was; an accepted one must save a form that a new configuration loads and saves to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"

using namespace zdb;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

namespace {

std::vector<uint8_t> Saved(const TZDBConfig& Config) {
  TZDBMemoryStream stream(Config.GetCharacterSet());
  Config.Save(stream, false);
  return std::vector<uint8_t>(stream.GetMemory(), stream.GetMemory() + stream.GetSize());
}

void Load(TZDBConfig& Config, const uint8_t* Data, size_t Size) {
  TZDBMemoryStream stream(Config.GetCharacterSet());
  if (Size > 0) stream.Write(Data, static_cast<int32_t>(Size));
  stream.SetPosition(0);
  Config.Load(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const int32_t characterSet = data[0] & 1;
  ++data;
  --size;
  TZDBConfig config;
  config.SetCharacterSet(characterSet);
  auto user = std::make_unique<TZDBUser>(&config);
  user->SetName(u"Bob");
  user->SetPassword(u"pw");
  config.GetUsers().AddOwned(std::move(user));
  auto database = config.GetDatabases().GetNewObject(config.GetAdminUser());
  database->SetName(u"Sales");
  config.GetDatabases().AddOwned(std::move(database))->GrantDefaultPrivileges();
  auto store = config.GetStores().GetNewObject(config.GetAdminUser());
  store->SetName(u"Files");
  config.GetStores().AddOwned(std::move(store));
  const std::vector<uint8_t> before = Saved(config);

  try {
    Load(config, data, size);
  } catch (const EZDBException&) {
    if (Saved(config) != before) std::abort();
    return 0;
  }
  // Saving always writes the current form (the session layer raises the version before it saves).
  config.SetVersion(CurrentConfigVersion);
  const std::vector<uint8_t> first = Saved(config);
  TZDBConfig copy;
  copy.SetCharacterSet(characterSet);
  Load(copy, first.data(), first.size());
  if (Saved(copy) != first) std::abort();
  return 0;
}
