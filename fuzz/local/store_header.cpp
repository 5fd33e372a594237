// Reads the header of a backup or update file from outside bytes, as a store listing does with every
// file in a store. The first byte chooses the file type (bit 0: update, else backup) and the character
// set (bit 1: ANSI, else Unicode); the rest is the file. The signature the header must carry is 16 zero
// bytes. A header is either refused with the abort exception or gives at most 4096 tables, each a name,
// a tab and a number; nothing may read past the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/foundation/zdberror.h"
#include "engine/local/zdblocal_store_header.h"
#include "fuzz/local/header_fuzz_input.h"

using namespace zdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const int32_t type = (data[0] & 1) != 0 ? ZDB_STORE_FILE_UPDATE : ZDB_STORE_FILE_BACKUP;
  const int32_t charset =
      (data[0] & 2) != 0 ? TZDBMemoryStream::CharacterSetAnsi : TZDBMemoryStream::CharacterSetUnicode;
  THeaderFuzzInput input(charset, data + 1, size - 1);
  TZDBMemoryStream& file = input.File;
  const TZDBDigest& signature = input.Signature;
  TZDBStoreFile entry;
  try {
    ReadStoreFileHeader(file, type, signature, charset, entry);
  } catch (const EZDBAbortException&) {
    return 0;
  }
  if (entry.FileType != type) abort();
  if (entry.GetNumTables() < 0 || entry.GetNumTables() > ZDB_STORE_HEADER_MAX_TABLES) abort();
  for (const String& table : entry.Tables) {
    if (table.find(u'\t') == String::npos) abort();
  }
  return 0;
}
