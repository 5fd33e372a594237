// Reads an ALTER TABLE journal from outside bytes, as the open of a database does with every
// "<table>.Alter" file it finds. The bytes are either refused (no journal) or give a journal whose
// bytes, written back, are exactly the bytes read; nothing may read past the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/local/zdblocal_alter_journal.h"

using namespace zdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  // A copy of exactly the given size, so that a read past the end is caught.
  std::vector<uint8_t> bytes(data, data + size);
  const std::optional<TZDBAlterJournal> journal = TZDBAlterJournal::Decode(bytes.data(), bytes.size());
  if (!journal) return 0;
  const std::vector<uint8_t> again = journal->Encode();
  if (again.size() != size || (size != 0 && std::memcmp(again.data(), data, size) != 0)) abort();
  return 0;
}
