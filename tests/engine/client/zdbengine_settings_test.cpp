// Engine settings: defaults, the no-change rule, refusal while the engine is open, the digests.

#include "engine/client/zdbengine_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/client/zdbengine.h"
#include "engine/foundation/zdberror.h"

namespace zdb {
namespace {

// Digests are compared as text so that a failed expectation prints both values. The literals used
// here are 32 upper-case hex digits.
std::string Hex(const TZDBDigest& Digest) { return ToUtf8(Digest.GetAsString()); }

// These values come from the settings object that belongs to a newly built engine, which is never
// opened here. A changed default breaks this test first.
TEST(EngineSettings, Defaults) {
  TZDBEngineManager engine;
  const TZDBEngineManagerSettings& s = engine.GetSettings();
  EXPECT_EQ(s.GetCharacterSet(), 1);
  EXPECT_TRUE(s.GetStandardNullBehavior());
  EXPECT_FALSE(s.GetLargeFileSupport());
  EXPECT_FALSE(s.GetExclusiveFileAccess());
  EXPECT_EQ(ToUtf8(s.GetSignature()), "qrs_watermark");
  EXPECT_EQ(ToUtf8(s.GetEncryptionPassword()), "quillframes");
  EXPECT_EQ(ToUtf8(s.GetCommsEncryptionPassword()), "quillframes");
  EXPECT_FALSE(s.GetConfigMemory());
  EXPECT_FALSE(s.GetConfigMemorySessionIsolation());
  EXPECT_TRUE(s.GetConfigPath().empty());
  EXPECT_EQ(ToUtf8(s.GetConfigName()), "ZDBConfig");
  EXPECT_EQ(ToUtf8(s.GetConfigExtension()), ".ZDBCfg");
  EXPECT_EQ(ToUtf8(s.GetLockExtension()), ".ZDBLck");
  EXPECT_EQ(ToUtf8(s.GetLogExtension()), ".ZDBLog");
  EXPECT_EQ(s.GetMaximumLogFileSize(), 1048576);
  EXPECT_EQ(s.GetLogCategories(), 7);
  EXPECT_EQ(ToUtf8(s.GetCatalogName()), "ZDBDatabase");
  EXPECT_EQ(ToUtf8(s.GetCatalogExtension()), ".ZDBCat");
  EXPECT_EQ(ToUtf8(s.GetRowExtension()), ".ZDBTbl");
  EXPECT_EQ(ToUtf8(s.GetIndexExtension()), ".ZDBIdx");
  EXPECT_EQ(ToUtf8(s.GetBlobExtension()), ".ZDBBlb");
  EXPECT_EQ(ToUtf8(s.GetPublishExtension()), ".ZDBPbl");
  EXPECT_EQ(ToUtf8(s.GetCopyExtension()), ".Old");
  EXPECT_EQ(ToUtf8(s.GetBackupExtension()), ".ZDBBkp");
  EXPECT_EQ(ToUtf8(s.GetUpdateExtension()), ".ZDBUpd");
  // The temporary path depends on the machine, so it is compared with the engine's own environment
  // instead of a literal. The next check rules out a match of two empty paths.
  EXPECT_EQ(s.GetTempTablesPath(), engine.GetEnvironment().GetTempDirectory());
  EXPECT_FALSE(s.GetTempTablesPath().empty());
  EXPECT_TRUE(s.GetShowPasswords());
  EXPECT_TRUE(s.GetShowCatalogInfo());
  EXPECT_FALSE(s.GetCacheModuleDLLs());
  // Unicode digests of the defaults (MD5 over UTF-16LE).
  EXPECT_EQ(Hex(s.GetSignatureDigest()), "1818B34968E95D3EC0D515986B044386");
  // While no signature has been set, the current and the default signature are the same text, so
  // both digests agree.
  EXPECT_EQ(Hex(s.GetDefaultSignatureDigest()), "1818B34968E95D3EC0D515986B044386");
}

TEST(EngineSettings, MaximumLogFileSizeHasAFloor) {
  TZDBEngineManager engine;
  TZDBEngineManagerSettings& s = engine.GetSettings();
  // Anything below 262144, zero and negatives included, is raised to 262144 without an exception.
  // From there on the value is kept exactly: 262145 stays 262145 and is not rounded to some larger
  // unit.
  const std::pair<int32_t, int32_t> cases[] = {{1000, 262144}, {0, 262144}, {-5, 262144}, {262144, 262144},
                                               {262145, 262145}, {4194304, 4194304}};
  for (const auto& [given, stored] : cases) {
    s.SetMaximumLogFileSize(given);
    EXPECT_EQ(s.GetMaximumLogFileSize(), stored) << given;
  }
}

TEST(EngineSettings, WritesWhileOpen) {
  TZDBEngineManager engine;
  TZDBEngineManagerSettings& s = engine.GetSettings();
  // Both names must be stored before Open, since the same calls with new values are refused
  // afterwards. They also differ from the defaults, so the later checks can't pass by falling back
  // to those.
  s.SetSignature(u"Acme Sig");
  s.SetConfigName(u"Books");
  engine.Open();

  // Values equal to the stored ones change nothing and raise nothing.
  const std::function<void()> unchanged[] = {
      [&] { s.SetSignature(u"Acme Sig"); },      [&] { s.SetSignature(u"Acme Sig  "); },
      [&] { s.SetConfigName(u"BOOKS"); },         [&] { s.SetConfigName(u"books "); },
      [&] { s.SetCharacterSet(1); },              [&] { s.SetMaximumLogFileSize(1048576); },
      [&] { s.SetEncryptionPassword(u"quillframes"); }, [&] { s.SetShowPasswords(true); },
  };
  // The rows show what counts as equal. The signature ignores trailing blanks but not case, while
  // the configuration name ignores both. The other rows repeat defaults that were never altered.
  for (const auto& write : unchanged) EXPECT_NO_THROW(write());

  // Each row differs from the stored value, if only by case as in the password. 300000 lies above
  // the log size floor, so it would be stored as given and is a real change.
  const std::function<void()> changes[] = {
      [&] { s.SetSignature(u"ACME SIG"); },  // the signature compares case-sensitively
      [&] { s.SetEncryptionPassword(u"QuillFrames"); },
      [&] { s.SetCommsEncryptionPassword(u"other"); },
      [&] { s.SetConfigName(u"Ledgers"); },
      [&] { s.SetCharacterSet(0); },
      [&] { s.SetMaximumLogFileSize(300000); },
      [&] { s.SetExclusiveFileAccess(true); },
      [&] { s.SetTempTablesPath(u"/var/tmp/"); },
  };
  for (const auto& write : changes) {
    try {
      write();
      // Reached only when the write raised nothing. ADD_FAILURE records that and lets the loop go
      // on to the remaining setters.
      ADD_FAILURE() << "a setting changed while the engine was open";
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.GetErrorCode(), 408);
      EXPECT_EQ(ToUtf8(e.GetMessage()),
                "ZenvolyDB Error #408 The ZenvolyDB engine cannot be open when performing this operation "
                "(MODIFY ENGINE)");
    }
  }
  // The loop tried "ACME SIG" and "Ledgers"; a refused write must leave the earlier text in place.
  EXPECT_EQ(ToUtf8(s.GetSignature()), "Acme Sig");
  EXPECT_EQ(ToUtf8(s.GetConfigName()), "Books");

  // This source has no engine, so the refusal has to come from the open engine of the target.
  // Assigning a null source is accepted even while that engine is open.
  TZDBEngineManagerSettings copy(nullptr);
  EXPECT_THROW(s.Assign(&copy), EZDBException);
  EXPECT_NO_THROW(s.Assign(nullptr));
  engine.Close();
  // The same call raised error 408 in the loop above; after Close it goes through.
  s.SetConfigName(u"Ledgers");
  EXPECT_EQ(ToUtf8(s.GetConfigName()), "Ledgers");
}

TEST(EngineSettings, ValidateSignatureAcceptsExactlyTwoDigests) {
  TZDBEngineManagerSettings s(nullptr);
  s.SetSignature(u"Acme Sig");
  struct Case {
    const char16_t* Text;
    int32_t CharacterSet;
    bool Valid;
  };
  // A digest matches exactly or not at all. "Acme Sig " fails here although SetSignature treats
  // that text as unchanged, because the blank alters the digested bytes. The right text in
  // character set 0 fails too, since these settings are in set 1. The last row is the default
  // password, which is no signature.
  const Case cases[] = {
      {u"Acme Sig", 1, true},      {u"qrs_watermark", 1, true}, {u"acme sig", 1, false},
      {u"Acme Sig ", 1, false},    {u"Acme Sig", 0, false},     {u"", 1, false},
      {u"quillframes", 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.ValidateSignature(EngineDigestOf(c.Text, c.CharacterSet)), c.Valid) << ToUtf8(c.Text);
  }
}

TEST(EngineSettings, DigestsFollowTheCharacterSet) {
  TZDBEngineManagerSettings s(nullptr);
  // Only the character set is written, yet every digest read below has changed from its Unicode
  // form: the setter digests the stored texts again.
  s.SetCharacterSet(0);
  // MD5 of the code-page bytes.
  EXPECT_EQ(Hex(s.GetSignatureDigest()), "8E66A84AF82330D2210B81FC6EBC427A");
  EXPECT_EQ(Hex(s.GetDefaultSignatureDigest()), "8E66A84AF82330D2210B81FC6EBC427A");
  TZDBDigest ansi;
  ansi.SetAsAnsiString("quillframes");
  EXPECT_EQ(Hex(s.GetEncryptionPasswordDigest()), Hex(ansi));
  EXPECT_EQ(Hex(s.GetCommsEncryptionPasswordDigest()), Hex(ansi));
  EXPECT_TRUE(s.ValidateSignature(EngineDigestOf(u"qrs_watermark", 0)));
  // The default signature is accepted only in the current character set, so its Unicode digest no
  // longer passes.
  EXPECT_FALSE(s.ValidateSignature(EngineDigestOf(u"qrs_watermark", 1)));

  // A new text is digested in the current character set.
  s.SetCommsEncryptionPassword(u"s3cret");
  TZDBDigest expected;
  expected.SetAsAnsiString("s3cret");
  EXPECT_EQ(Hex(s.GetCommsEncryptionPasswordDigest()), Hex(expected));

  // Going back to Unicode also renews the digest of the password that was set under character set
  // 0. That needs the text itself, as a digest can't be converted into another one.
  s.SetCharacterSet(1);
  EXPECT_EQ(Hex(s.GetSignatureDigest()), "1818B34968E95D3EC0D515986B044386");
  expected.SetAsString(u"s3cret");
  EXPECT_EQ(Hex(s.GetCommsEncryptionPasswordDigest()), Hex(expected));
}

TEST(EngineSettings, AssignCopiesEveryFieldAndDigest) {
  TZDBEngineManagerSettings from(nullptr);
  // Character set 0 differs from the target's default of 1, so a digest left over from the
  // target's own state would show up in the comparisons below.
  from.SetCharacterSet(0);
  from.SetSignature(u"Sig");
  from.SetEncryptionPassword(u"pw1");
  from.SetCommsEncryptionPassword(u"pw2");
  from.SetConfigPath(u"/data/zdb");
  from.SetLargeFileSupport(true);
  // The size is above the floor of 262144, so it arrives as written and the copy can be compared
  // with the same number.
  from.SetMaximumLogFileSize(500000);
  from.SetLogCategories(4);
  from.SetRowExtension(u".rows");
  from.SetShowPasswords(false);
  from.SetTempTablesPath(u"/scratch/");

  TZDBEngineManager engine;
  TZDBEngineManagerSettings& to = engine.GetSettings();
  // The target's engine isn't open, so the assignment is allowed.
  to.Assign(&from);
  EXPECT_EQ(to.GetCharacterSet(), 0);
  EXPECT_EQ(ToUtf8(to.GetSignature()), "Sig");
  EXPECT_TRUE(to.GetSignatureDigest().Compare(from.GetSignatureDigest()));
  // The source never set a default signature, but its digest must still follow the copied
  // character set.
  EXPECT_TRUE(to.GetDefaultSignatureDigest().Compare(EngineDigestOf(u"qrs_watermark", 0)));
  EXPECT_TRUE(to.GetEncryptionPasswordDigest().Compare(EngineDigestOf(u"pw1", 0)));
  EXPECT_TRUE(to.GetCommsEncryptionPasswordDigest().Compare(EngineDigestOf(u"pw2", 0)));
  EXPECT_EQ(ToUtf8(to.GetConfigPath()), "/data/zdb");
  EXPECT_TRUE(to.GetLargeFileSupport());
  EXPECT_EQ(to.GetMaximumLogFileSize(), 500000);
  EXPECT_EQ(to.GetLogCategories(), 4);
  EXPECT_EQ(ToUtf8(to.GetRowExtension()), ".rows");
  EXPECT_FALSE(to.GetShowPasswords());
  EXPECT_EQ(ToUtf8(to.GetTempTablesPath()), "/scratch/");
  // The copy stays tied to its own engine.
  EXPECT_EQ(to.GetEngineManager(), &engine);
}

}  // namespace
}  // namespace zdb
