#pragma once
// Ini files with the semantics of the classic profile-string functions.
//
// Writing one key of one section changes only what it must:
//   - a missing file is created, a missing section is appended at the end of the file;
//   - an existing key (the first one of that name in the first section of that name) has its line
//     replaced by "Key=Value", the key keeping the spelling it had in the file;
//   - a new key goes right after the last non-blank line of its section;
//   - every other byte of the file (comments, blank lines, other keys, order, line ends) is kept.
// Section and key names compare without regard to case; names and values are trimmed of blanks and
// tabs when read. Lines that this layer writes end with CR LF, unless the file already uses bare LF.
// A value enclosed in a matching pair of quotes (' or ") is read without them.
//
// An existing file is rewritten through a temporary file in the same folder that replaces it in one
// step, so a failure half-way leaves the old file intact; its permission bits are kept. Text is UTF-8.

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// Who may read a file that a write creates: Shared follows the process's umask (like any new file);
// OwnerOnly creates it with mode 0600, for files that hold passwords.
enum class TIniFileAccess { Shared, OwnerOnly };

// Raised when an ini file cannot be read or written.
class EIniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sets Key = Value in Section of FileName. Raises std::invalid_argument for a name or value that
// the file could not hold (empty names, line breaks, "]" in a section, "=" in a key, a key whose
// first non-blank character is ";" or "[", also behind a byte-order mark), and
// EIniFileError("Unable to write to <file>: <reason>") when the file cannot be read or written.
// With OwnerOnly an existing file whose mode lets others in is narrowed to its owner's bits.
void WriteProfileString(const std::string& FileName, std::string_view Section, std::string_view Key,
                        std::string_view Value, TIniFileAccess Access = TIniFileAccess::Shared);

// The value of Key in Section of FileName, or Default when the file, the section or the key is missing.
// Only a regular file of at most 1 MiB is read: anything else at the name (a folder, a pipe, a device)
// or a larger file raises EIniFileError("Unable to read <file>: <reason>"), as it does for a write.
std::string ReadProfileString(const std::string& FileName, std::string_view Section, std::string_view Key,
                              std::string_view Default);

}  // namespace platform
