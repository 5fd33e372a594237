#pragma once
// Whole-file replacement that neither follows a symbolic link planted at the file's path nor leaves a
// half-written file behind: the content goes to a new temporary file in the same folder (created
// exclusively, never through a link), which is then renamed over the path in one step. A link at the
// path is replaced by the file; its target is left alone. On any failure the old file stays whole.

#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

// Writes Content to FileName with exactly the permission bits Mode (no umask applied). Returns false
// with errno set when the file cannot be written.
bool ReplaceFileContent(const std::string& FileName, std::string_view Content, mode_t Mode);

// The process's file-creation mask, read without changing it.
mode_t CurrentUmask();

}  // namespace platform
