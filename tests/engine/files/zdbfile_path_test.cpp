/*
 * Pins down how the path helpers split, trim and rewrite UTF-16 paths, using literal strings and
 * no files on disk. Most tests walk a table whose rows hold an input and the result expected from
 * each helper, so a new edge case is usually one more row. Only '/' separates folders when a path
 * is split, yet a plain file name may not contain a backslash either. The tests share no state and
 * can run in any order.
 */
#include "engine/files/zdbfile_path.h"

#include <gtest/gtest.h>

namespace zdb {
namespace {

TEST(FilePath, RelativeAndSplit) {
  struct Case {
    const char16_t* path;
    bool relative;
    // Without a slash the whole path comes back as the folder too: "Data" gives "Data", not an
    // empty string.
    const char16_t* folder;
    const char16_t* name;
  };
  const Case cases[] = {
      {u"/data/db/Customers.zdb", false, u"/data/db", u"Customers.zdb"},
      {u"/Data", false, u"/", u"Data"},
      {u"Data", true, u"Data", u"Data"},
      {u"db/t.dat", true, u"db", u"t.dat"},
      {u"/data/", false, u"/data", u""},
      {u"", true, u"", u""},
      // A drive-letter form means nothing here: it is a relative name.
      {u"C:\\Data", true, u"C:\\Data", u"C:\\Data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    EXPECT_EQ(IsRelativePath(c.path), c.relative);
    EXPECT_EQ(PathWithoutFileName(c.path), c.folder);
    EXPECT_EQ(FileNameOnly(c.path), c.name);
  }
}

TEST(FilePath, Extensions) {
  struct Case {
    const char16_t* name;
    const char16_t* extension;
    const char16_t* withoutExtension;
    const char16_t* swapped;  // to ".bak"
  };
  const Case cases[] = {
      {u"/db/Customers.ZDB", u".ZDB", u"/db/Customers", u"/db/Customers.bak"},
      {u"archive.tar.gz", u".gz", u"archive.tar", u"archive.tar.bak"},
      {u"README", u"", u"README", u"README"},
      {u"name.", u".", u"name", u"name.bak"},
      // A dot in a folder name is not the file's extension.
      {u"/home/u/.config/zdb/log", u"", u"/home/u/.config/zdb/log", u"/home/u/.config/zdb/log"},
      {u"/data.old/t.dat", u".dat", u"/data.old/t", u"/data.old/t.bak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    EXPECT_EQ(GetFileExtension(c.name), c.extension);
    EXPECT_EQ(RemoveFileExtension(c.name), c.withoutExtension);
    // Swapping needs an extension to replace, so "README" stays as it is, while the lone dot of
    // "name." counts as one and gives "name.bak".
    EXPECT_EQ(SwapFileExtension(c.name, u".bak"), c.swapped);
  }
  // With an extension given, only that one goes (ignoring case).
  EXPECT_EQ(RemoveFileExtension(u"/db/t.ZDB", u".zdb"), u"/db/t");
  EXPECT_EQ(RemoveFileExtension(u"/db/t.ZDB", u".dat"), u"/db/t.ZDB");
  // The whole extension must match; ".zdb" being a prefix of ".ZDBX" is not enough.
  EXPECT_EQ(RemoveFileExtension(u"/db/t.ZDBX", u".zdb"), u"/db/t.ZDBX");
}

TEST(FilePath, ReplaceFileExtension) {
  EXPECT_EQ(ReplaceFileExtension(u" backup.ZBK ", u".zbk", u".Tmp"), u"backup.Tmp");
  // When the old extension doesn't match, the new one is appended instead of replacing anything.
  EXPECT_EQ(ReplaceFileExtension(u"backup.zbk", u".zup", u".Tmp"), u"backup.zbk.Tmp");
  EXPECT_EQ(ReplaceFileExtension(u"backup", u"", u".Tmp"), u"backup.Tmp");
}

TEST(FilePath, TrailingSeparator) {
  struct Case {
    const char16_t* path;
    const char16_t* added;
    const char16_t* removed;
  };
  const Case cases[] = {
      {u"/data", u"/data/", u"/data"},
      {u"/data/", u"/data/", u"/data"},
      {u"  /data/\r\n", u"/data/", u"/data"},
      {u"", u"", u""},
      {u"   ", u"", u""},
      // The root stays the root.
      {u"/", u"/", u"/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    // Surrounding whitespace goes first, and a blank path stays empty: adding a separator would
    // turn it into the root.
    EXPECT_EQ(AddTrailingBackslash(c.path), c.added);
    EXPECT_EQ(RemoveTrailingBackslash(c.path), c.removed);
  }
}

TEST(FilePath, PlainFileNames) {
  for (const char16_t* name : {u"Customers.zbk", u"a", u"..hidden", u"name with blanks", u".profile"}) {
    EXPECT_TRUE(IsPlainFileName(name)) << ToUtf8(name);
  }
  // The explicit length keeps the NUL and the "b"; a terminated literal would end at "a", an
  // accepted name.
  const String withNul(u"a\0b", 3);
  for (StringView name : {StringView(u""), StringView(u"."), StringView(u".."), StringView(u"../etc/passwd"),
                          StringView(u"/etc/passwd"), StringView(u"sub/x"), StringView(u"..\\x"),
                          StringView(withNul)}) {
    EXPECT_FALSE(IsPlainFileName(name)) << ToUtf8(name);
  }
}

}  // namespace
}  // namespace zdb
