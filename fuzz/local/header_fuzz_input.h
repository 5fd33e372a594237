#pragma once
// What the fuzz targets of backup and update file headers start from: the file, as the outside bytes
// that follow the target's choice byte, and the signature its header must carry, 16 zero bytes.
#include <cstddef>
#include <cstdint>

#include "engine/foundation/zdbcommon_digest.h"
#include "engine/foundation/zdbcommon_stream.h"

struct THeaderFuzzInput {
  THeaderFuzzInput(int32_t CharacterSet, const uint8_t* Bytes, size_t Size) : File(CharacterSet) {
    if (Size > 0) File.Write(Bytes, static_cast<int32_t>(Size));
    zdb::TZDBMemoryStream zeros(CharacterSet);
    const uint8_t none[zdb::TZDBDigest::DigestSize] = {};
    zeros.Write(none, zdb::TZDBDigest::DigestSize);
    zeros.SetPosition(0);
    Signature.Load(zeros);
  }

  zdb::TZDBMemoryStream File;
  zdb::TZDBDigest Signature;
};
