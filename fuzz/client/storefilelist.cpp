// Loads a store file list from arbitrary bytes, as a server's reply delivers it: a refusal is error
// 1306 and leaves the list as it was; a list that loads saves to the bytes it was read from (up to
// what the reader consumed) and loads again to the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/client/zdbstorefiles.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zdb::StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zdb::TZDBMemoryStream in(zdb::TZDBMemoryStream::CharacterSetUnicode);
  if (size > 0) in.Write(data, static_cast<int32_t>(size));
  in.SetPosition(0);
  zdb::TZDBStoreFilesList list;
  list.AddStoreFile(std::make_unique<zdb::TZDBStoreFile>());
  try {
    list.Load(in);
  } catch (const zdb::EZDBException& e) {
    if (e.GetErrorCode() != zdb::ZDB_ERROR_STORE || list.GetNumStoreFiles() != 1) std::abort();
    return 0;
  }
  zdb::TZDBMemoryStream saved(zdb::TZDBMemoryStream::CharacterSetUnicode);
  list.Save(saved);
  // The stream form is canonical except for Boolean bytes, which read any non-zero byte as true.
  if (saved.GetSize() != in.GetPosition()) std::abort();
  saved.SetPosition(0);
  zdb::TZDBStoreFilesList again;
  again.Load(saved);
  zdb::TZDBMemoryStream savedAgain(zdb::TZDBMemoryStream::CharacterSetUnicode);
  again.Save(savedAgain);
  if (savedAgain.GetSize() != saved.GetSize() ||
      std::memcmp(savedAgain.GetMemory(), saved.GetMemory(), static_cast<size_t>(saved.GetSize())) != 0)
    std::abort();
  return 0;
}
