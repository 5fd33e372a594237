// Loads outside bytes as the stream form of a module-backed configuration object: an external module,
// a text filter, a word generator or a migrator (the first byte's two low bits pick the kind, the next
// bit the character set). Damaged bytes must raise an engine error; an accepted object must save a form
// that a new object of the same kind reads back to the same bytes and compares equal. No library is
// loaded: loading an object's stream never opens its module.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/catalog/zdbcatalog_module.h"
#include "engine/catalog/zdbcatalog_modulemigrator.h"
#include "engine/catalog/zdbcatalog_moduletext.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"

using namespace zdb;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

namespace {

std::vector<uint8_t> Saved(const TZDBConfigObject& Object, int32_t CharacterSet) {
  TZDBMemoryStream stream(CharacterSet);
  Object.Save(stream, false);
  return std::vector<uint8_t>(stream.GetMemory(), stream.GetMemory() + stream.GetSize());
}

void Load(TZDBConfigObject& Object, int32_t CharacterSet, const uint8_t* Data, size_t Size) {
  TZDBMemoryStream stream(CharacterSet);
  if (Size > 0) stream.Write(Data, static_cast<int32_t>(Size));
  stream.SetPosition(0);
  Object.Load(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const int kind = data[0] & 3;
  const int32_t characterSet = (data[0] >> 2) & 1;
  ++data;
  --size;
  TZDBConfig config;
  config.SetCharacterSet(characterSet);
  TZDBMigrators migrators(&config);
  TZDBConfigObjects* containers[] = {&config.GetModules(), &config.GetTextFilters(), &config.GetWordGenerators(),
                                     &migrators};
  TZDBConfigObjects& container = *containers[kind];
  std::unique_ptr<TZDBConfigObject> object = container.GetNewObject();
  try {
    Load(*object, characterSet, data, size);
  } catch (const EZDBException&) {
    return 0;
  }
  const std::vector<uint8_t> first = Saved(*object, characterSet);
  std::unique_ptr<TZDBConfigObject> copy = container.GetNewObject();
  Load(*copy, characterSet, first.data(), first.size());
  if (Saved(*copy, characterSet) != first) std::abort();
  if (!copy->Compare(*object, true)) std::abort();
  return 0;
}
