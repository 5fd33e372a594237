// Loads outside bytes as the stream form of a stored routine (procedure or function, by the first
// byte's low bit; the second bit picks the character set, the third a 2.03 catalog). Damaged bytes
// must raise an engine error; an accepted routine must save a form that a new routine of the same
// kind reads back to the same bytes, and its texts must be writable. External routines never load a
// library here: no module is defined in the configuration.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"

using namespace zdb;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

namespace {

std::vector<uint8_t> Saved(const TZDBRoutine& Routine, int32_t CharacterSet) {
  TZDBMemoryStream stream(CharacterSet);
  Routine.Save(stream, false);
  return std::vector<uint8_t>(stream.GetMemory(), stream.GetMemory() + stream.GetSize());
}

void Load(TZDBRoutine& Routine, int32_t CharacterSet, const uint8_t* Data, size_t Size) {
  TZDBMemoryStream stream(CharacterSet);
  if (Size > 0) stream.Write(Data, static_cast<int32_t>(Size));
  stream.SetPosition(0);
  Routine.Load(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const bool function = (data[0] & 1) != 0;
  const int32_t characterSet = (data[0] >> 1) & 1;
  const bool older = (data[0] & 4) != 0;
  ++data;
  --size;
  TZDBConfig config;
  config.SetCharacterSet(characterSet);
  TZDBCatalog catalog(&config);
  if (older) catalog.SetVersion(Currency::FromRaw(20300));
  TZDBSchema& schema = *catalog.GetDefaultSchema();
  TZDBRoutineContainer& container =
      function ? static_cast<TZDBRoutineContainer&>(schema.GetFunctions()) : schema.GetProcedures();
  auto made = container.GetNewObject(config.GetSystemUser());
  std::unique_ptr<TZDBRoutine> routine(static_cast<TZDBRoutine*>(made.release()));
  try {
    Load(*routine, characterSet, data, size);
  } catch (const EZDBException&) {
    return 0;
  }
  const std::vector<uint8_t> first = Saved(*routine, characterSet);
  auto other = container.GetNewObject(config.GetSystemUser());
  std::unique_ptr<TZDBRoutine> copy(static_cast<TZDBRoutine*>(other.release()));
  Load(*copy, characterSet, first.data(), first.size());
  if (Saved(*copy, characterSet) != first) std::abort();
  if (!copy->Compare(*routine, true)) std::abort();
  (void)routine->GetCreateSQL(false, false, false);
  (void)routine->GetNumInputParams();
  return 0;
}
