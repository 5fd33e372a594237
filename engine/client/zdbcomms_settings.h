#pragma once
// What the protocol frames need of the engine settings, behind a narrow interface so that the engine
// manager's settings can supply it: the character set of body strings, the signature digest that opens
// every frame (and the check of a received one), the Blowfish key, the largest frame a reader accepts,
// and the connection defaults an owner copies into its comms manager.
//
// TZDBCommsDefaultSettings holds the engine's defaults as plain settings: signature "qrs_watermark",
// comms encryption password "quillframes", Unicode strings, no compression, not enciphered, 180 s to wait
// for data, 15 s to connect. Digests are MD5 of the text's UTF-16LE bytes (Unicode) or of its code-page
// bytes (ANSI), recomputed when the text or the character set changes. The password is kept only as
// its digest's input: it is never logged or shown.

#include <cstdint>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_digest.h"

namespace zdb {

class TZDBCommsSettings {
 public:
  virtual ~TZDBCommsSettings() = default;

  // 0 ANSI, 1 Unicode.
  virtual int32_t GetCharacterSet() const = 0;
  virtual const TZDBDigest& GetSignatureDigest() const = 0;
  virtual const TZDBDigest& GetCommsEncryptionPasswordDigest() const = 0;
  // True for the configured signature's digest and for the engine signature's digest.
  virtual bool ValidateSignature(const TZDBDigest& DigestToValidate) const = 0;
  // The largest AlignedSize a reader accepts, and so the most it allocates for one frame.
  virtual int32_t GetMaxFrameSize() const = 0;
};

class TZDBCommsDefaultSettings : public TZDBCommsSettings {
 public:
  static constexpr const char16_t* EngineSignature = u"qrs_watermark";
  static constexpr const char16_t* DefaultCommsEncryptionPassword = u"quillframes";
  // Generous: every frame a peer legitimately sends (64 KB store rounds, row blocks) is far smaller.
  static constexpr int32_t DefaultMaxFrameSize = 256 * 1024 * 1024;
  static constexpr int32_t DefaultTimeout = 180;
  static constexpr int32_t DefaultConnectionTimeout = 15;

  TZDBCommsDefaultSettings();

  int32_t GetCharacterSet() const override { return FCharacterSet; }
  void SetCharacterSet(int32_t Value);
  const String& GetSignature() const { return FSignature; }
  void SetSignature(const String& Value);
  void SetCommsEncryptionPassword(const String& Value);
  const TZDBDigest& GetSignatureDigest() const override { return FSignatureDigest; }
  const TZDBDigest& GetDefaultSignatureDigest() const { return FDefaultSignatureDigest; }
  const TZDBDigest& GetCommsEncryptionPasswordDigest() const override { return FCommsEncryptionPasswordDigest; }
  bool ValidateSignature(const TZDBDigest& DigestToValidate) const override;
  int32_t GetMaxFrameSize() const override { return FMaxFrameSize; }
  // Clamped to 32 ... 0x7FFFFFDF, the sizes a frame header can carry.
  void SetMaxFrameSize(int32_t Value);

  // Copied by an owner into its comms manager and socket.
  int32_t Compression = 0;
  bool Encrypted = false;
  int32_t Timeout = DefaultTimeout;                      // seconds to wait for data
  int32_t ConnectionTimeout = DefaultConnectionTimeout;  // seconds to connect

  // The digest of Text in a character set.
  static void DigestOf(StringView Text, int32_t CharacterSet, TZDBDigest& Digest);

 private:
  void Recompute();

  int32_t FCharacterSet = 1;
  String FSignature = EngineSignature;
  String FCommsEncryptionPassword = DefaultCommsEncryptionPassword;
  int32_t FMaxFrameSize = DefaultMaxFrameSize;
  TZDBDigest FSignatureDigest;
  TZDBDigest FDefaultSignatureDigest;
  TZDBDigest FCommsEncryptionPasswordDigest;
};

}  // namespace zdb
