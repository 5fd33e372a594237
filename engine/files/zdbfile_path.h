#pragma once
// Path and file-name helpers of the file layer. Paths are native: the separator is "/", and a path is
// absolute when it starts with one. The helper names keep the engine's historic wording
// ("Backslash") although the separator they handle is the native one.

#include "engine/foundation/zdbbase.h"

namespace zdb {

inline constexpr Char PathSeparator = u'/';

// False when the path starts with the separator.
bool IsRelativePath(StringView Path);
// The text before the last separator; the whole text when there is none. The root "/" keeps its
// separator ("/a" gives "/").
String PathWithoutFileName(StringView Path);
// The text after the last separator; the whole text when there is none.
String FileNameOnly(StringView Path);
// With Ext empty removes the extension; with Ext given only an extension equal to it ignoring case.
// A "." before the last separator belongs to a folder and is never an extension.
String RemoveFileExtension(StringView Name, StringView Ext = StringView());
// From the last "." of the file part to the end, dot included; empty when the file part has none.
String GetFileExtension(StringView Name);
// Replaces the extension of the file part with NewExt; a file part without "." is returned unchanged.
String SwapFileExtension(StringView Name, StringView NewExt);
// When OldExt is given and equals the name's extension ignoring case, the trimmed name with its
// extension swapped for NewExt; otherwise the trimmed name with NewExt appended.
String ReplaceFileExtension(StringView Name, StringView OldExt, StringView NewExt);
// Trims blanks and line breaks and appends the separator unless the path already ends with one; an
// empty path stays empty.
String AddTrailingBackslash(StringView Path);
// Trims blanks and line breaks and removes one trailing separator, except from the root "/" itself;
// an empty path stays empty.
String RemoveTrailingBackslash(StringView Path);
// A name that the engine builds from outside text (a server's answer, SQL) and then puts into a
// folder of its own: true only for a plain base name, so that it cannot reach outside that folder.
// Empty names, "." and "..", and names holding a separator of either kind or a NUL are refused.
bool IsPlainFileName(StringView Name);

}  // namespace zdb
