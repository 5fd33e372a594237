// Reads an update file's header and checks its sections from outside bytes, as LOAD UPDATES does
// before it applies anything. The first byte chooses the character set (bit 0: ANSI, else Unicode);
// the rest is the file. The signature the header must carry is 16 zero bytes. A valid header lists at
// most 4096 tables; a section the check accepts lies after the header and inside the file; writing
// the header read and reading it again gives the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/foundation/zdberror.h"
#include "engine/local/zdblocal_store_header.h"
#include "fuzz/local/header_fuzz_input.h"

using namespace zdb;

namespace {

void Check(bool Condition) {
  if (!Condition) abort();
}

bool SameHeader(const TZDBUpdateFileHeader& A, const TZDBUpdateFileHeader& B) {
  if (A.Description != B.Description || A.DatabaseName != B.DatabaseName || A.DatabasePath != B.DatabasePath ||
      A.TimeStamp != B.TimeStamp || A.User != B.User || A.Compression != B.Compression ||
      A.Tables.size() != B.Tables.size())
    return false;
  for (size_t i = 0; i < A.Tables.size(); ++i) {
    if (A.Tables[i].Name != B.Tables[i].Name || A.Tables[i].Offset != B.Tables[i].Offset ||
        A.Tables[i].Size != B.Tables[i].Size)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const int32_t charset =
      (data[0] & 1) != 0 ? TZDBMemoryStream::CharacterSetAnsi : TZDBMemoryStream::CharacterSetUnicode;
  THeaderFuzzInput input(charset, data + 1, size - 1);
  TZDBMemoryStream& file = input.File;
  const TZDBDigest& signature = input.Signature;

  TZDBUpdateFileHeader header;
  if (ReadUpdateFileHeader(file, signature, charset, header) != TZDBUpdateHeaderCheck::Valid) return 0;
  const int64_t headerEnd = file.GetPosition();
  Check(headerEnd >= 4 + TZDBDigest::DigestSize && headerEnd <= file.GetSize());
  Check(header.Tables.size() <= static_cast<size_t>(ZDB_STORE_HEADER_MAX_TABLES));
  for (const TZDBUpdateFileTable& table : header.Tables) {
    if (!CheckUpdateFileSection(file, headerEnd, table.Offset, table.Size)) continue;
    Check(table.Offset >= headerEnd && table.Size >= 0 && table.Offset + table.Size <= file.GetSize());
  }

  // The writer gives back a header the reader reads the same, at the same length.
  TZDBMemoryStream again(charset);
  Check(WriteUpdateFileHeader(again, signature, charset, header));
  TZDBUpdateFileHeader reread;
  Check(ReadUpdateFileHeader(again, signature, charset, reread) == TZDBUpdateHeaderCheck::Valid);
  Check(SameHeader(header, reread));
  Check(again.GetPosition() == again.GetSize());
  return 0;
}
