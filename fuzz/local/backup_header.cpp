// Reads the header and directory of a backup file from outside bytes, as RESTORE DATABASE does before
// it changes anything. The first byte chooses the character set (bit 0: ANSI, else Unicode); the rest is
// the file. The signature the header must carry is 16 zero bytes. A header is either refused or gives
// at most 4096 tables, each section starting after the header and inside the file, no negative size,
// and a catalog only when it says it has one; nothing may read past the bytes given. A header that is
// accepted in Unicode is written again and must give the same bytes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/local/zdblocal_backup_file.h"
#include "fuzz/local/header_fuzz_input.h"

using namespace zdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const int32_t charset =
      (data[0] & 1) != 0 ? TZDBMemoryStream::CharacterSetAnsi : TZDBMemoryStream::CharacterSetUnicode;
  THeaderFuzzInput input(charset, data + 1, size - 1);
  TZDBMemoryStream& file = input.File;
  const TZDBDigest& signature = input.Signature;
  TZDBBackupHeader header;
  if (ReadBackupHeader(file, signature, charset, header) != TZDBBackupHeaderProblem::None) return 0;
  if (header.Tables.size() > static_cast<size_t>(ZDB_BACKUP_MAX_TABLES)) abort();
  if (!header.IncludesCatalog && !header.Catalog.empty()) abort();
  int32_t length = 0;
  std::memcpy(&length, data + 1, 4);
  for (const TZDBBackupTableEntry& table : header.Tables) {
    if (table.Offset < 4 + int64_t{length} || table.Offset > file.GetSize() || table.Size < 0) abort();
  }
  // Written again, an accepted Unicode header with a catalog gives its own bytes back (one without a
  // catalog may have carried skipped bytes there; code-page texts need not map back byte for byte). Any
  // byte but 0 reads as a true Boolean and is written as 1, so the catalog flag is compared as 1.
  if (header.IncludesCatalog && charset == TZDBMemoryStream::CharacterSetUnicode) {
    TZDBMemoryStream again(charset);
    WriteBackupHeader(header, again);
    if (again.GetSize() > length) abort();
    std::vector<uint8_t> expected(data + 5, data + 5 + again.GetSize());
    auto text = [](const String& Text) { return 4 + 2 * Text.size(); };
    const size_t flag = TZDBDigest::DigestSize + text(header.Description) + text(header.DatabaseName) +
                        text(header.DatabasePath) + 8 + text(header.User) + 4;
    if (flag >= expected.size()) abort();
    expected[flag] = 1;
    if (std::memcmp(again.GetMemory(), expected.data(), expected.size()) != 0) abort();
  }
  return 0;
}
