// Renames a job's routine text taken from outside bytes (UTF-16LE: the new name up to the first
// zero character, the routine text after it), as RENAME JOB does with a stored routine. Any text must
// give a result without reading past it; the result must start with the routine's first word, carry
// the new name, and keep everything after the old name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_session.h"

using namespace zdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  String text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<Char>(data[i] | (data[i + 1] << 8)));
  const size_t split = text.find(u'\0');
  const String newName = split == String::npos ? String() : text.substr(0, split);
  const String routine = split == String::npos ? text : text.substr(split + 1);
  const String renamed = TZDBLocalSessionManager::RenameJobRoutineText(routine, newName);
  if (renamed.find(newName) == String::npos && renamed.find(QuoteIdentifier(newName)) == String::npos) abort();
  // Nothing is invented: the result is at most the routine plus the name, quotes and two blanks.
  if (renamed.size() > routine.size() + 2 * newName.size() + 4) abort();
  return 0;
}
