/*
 * Pure text work on paths: nothing here touches the disk or keeps state between calls. The
 * functions that look for an extension share one search for its dot, so they agree on where it
 * starts.
 */
#include "engine/files/zdbfile_path.h"

#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {

// Index of the last separator, or npos.
size_t LastSeparator(StringView Path) { return Path.rfind(PathSeparator); }

// Index of the "." that starts the file part's extension, or npos.
size_t ExtensionStart(StringView Name) {
  const size_t dot = Name.rfind(u'.');
  if (dot == StringView::npos) return dot;
  const size_t separator = LastSeparator(Name);
  // In "/db.old/orders" the last dot (index 3) lies before the last separator (index 7), so the
  // file part has no extension.
  if (separator != StringView::npos && separator > dot) return StringView::npos;
  return dot;
}

}  // namespace

bool IsRelativePath(StringView Path) { return Path.empty() || Path.front() != PathSeparator; }

String PathWithoutFileName(StringView Path) {
  const size_t separator = LastSeparator(Path);
  if (separator == StringView::npos) return String(Path);
  // Without this case "/a" would give an empty text, which IsRelativePath takes for a relative
  // path.
  if (separator == 0) return String(1, PathSeparator);
  return String(Path.substr(0, separator));
}

String FileNameOnly(StringView Path) {
  const size_t separator = LastSeparator(Path);
  if (separator == StringView::npos) return String(Path);
  return String(Path.substr(separator + 1));
}

String RemoveFileExtension(StringView Name, StringView Ext) {
  const size_t dot = ExtensionStart(Name);
  if (dot == StringView::npos) return String(Name);
  // The compared text includes the dot, so Ext must too: ".dat" can match, "dat" cannot.
  if (!Ext.empty() && !TextEqualsIgnoreCase(Name.substr(dot), Ext)) return String(Name);
  return String(Name.substr(0, dot));
}

String GetFileExtension(StringView Name) {
  const size_t dot = ExtensionStart(Name);
  if (dot == StringView::npos) return String();
  return String(Name.substr(dot));
}

String SwapFileExtension(StringView Name, StringView NewExt) {
  const size_t dot = ExtensionStart(Name);
  if (dot == StringView::npos) return String(Name);
  String result(Name.substr(0, dot));
  // The old dot was cut as well, so NewExt brings its own: "a.dat" with ".idx" gives "a.idx", with
  // "idx" it gives "aidx".
  result += NewExt;
  return result;
}

String ReplaceFileExtension(StringView Name, StringView OldExt, StringView NewExt) {
  String trimmed = TrimBlanksAndLineBreaks(Name);
  if (!OldExt.empty() && TextEqualsIgnoreCase(GetFileExtension(Name), OldExt)) {
    return SwapFileExtension(trimmed, NewExt);
  }
  trimmed += NewExt;
  return trimmed;
}

String AddTrailingBackslash(StringView Path) {
  String result = TrimBlanksAndLineBreaks(Path);
  if (!result.empty() && result.back() != PathSeparator) result += PathSeparator;
  return result;
}

String RemoveTrailingBackslash(StringView Path) {
  String result = TrimBlanksAndLineBreaks(Path);
  // The size test keeps the root "/" and also keeps back() from being called on an empty text.
  if (result.size() > 1 && result.back() == PathSeparator) result.pop_back();
  return result;
}

bool IsPlainFileName(StringView Name) {
  if (Name.empty() || Name == u"." || Name == u"..") return false;
  // The explicit length 3 puts the NUL into the searched set; built from the pointer alone, the
  // view would end before it.
  return Name.find_first_of(StringView(u"/\\\0", 3)) == StringView::npos;
}

}  // namespace zdb
