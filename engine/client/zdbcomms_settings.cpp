/*
 * Keeps the signature and password digests in step with their source texts: the constructor and
 * the text and character-set setters all end in one recomputation, so the getters and the
 * signature check just read stored results.
 */
#include "engine/client/zdbcomms_settings.h"

#include <algorithm>

#include "engine/foundation/zdbenv.h"

namespace zdb {

TZDBCommsDefaultSettings::TZDBCommsDefaultSettings() { Recompute(); }

void TZDBCommsDefaultSettings::DigestOf(StringView Text, int32_t CharacterSet, TZDBDigest& Digest) {
  // Only 0 selects ANSI; any other value is digested as Unicode.
  if (CharacterSet == 0)
    Digest.SetAsAnsiString(UnicodeToAnsi(Text, 0));
  else
    Digest.SetAsString(Text);
}

// A character-set change alters all three digests, the engine signature's included.
void TZDBCommsDefaultSettings::Recompute() {
  DigestOf(FSignature, FCharacterSet, FSignatureDigest);
  DigestOf(EngineSignature, FCharacterSet, FDefaultSignatureDigest);
  DigestOf(FCommsEncryptionPassword, FCharacterSet, FCommsEncryptionPasswordDigest);
}

void TZDBCommsDefaultSettings::SetCharacterSet(int32_t Value) {
  FCharacterSet = Value;
  Recompute();
}

void TZDBCommsDefaultSettings::SetSignature(const String& Value) {
  FSignature = Value;
  Recompute();
}

void TZDBCommsDefaultSettings::SetCommsEncryptionPassword(const String& Value) {
  FCommsEncryptionPassword = Value;
  Recompute();
}

bool TZDBCommsDefaultSettings::ValidateSignature(const TZDBDigest& DigestToValidate) const {
  return DigestToValidate.Compare(FSignatureDigest) || DigestToValidate.Compare(FDefaultSignatureDigest);
}

// The upper bound is ZDB_FRAME_SIZE_LIMIT - 1; a Value of 0 becomes 32, a bare header.
void TZDBCommsDefaultSettings::SetMaxFrameSize(int32_t Value) { FMaxFrameSize = std::clamp(Value, 32, 0x7FFFFFDF); }

}  // namespace zdb
