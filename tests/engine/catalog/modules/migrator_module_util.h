#pragma once
// What every test migrator module has alike: its character set, the width of a text unit, the
// validation entry points, its error message, and the small helpers that read the engine's texts
// and write the little-endian lists. A module defines OpenZDBModule and CloseZDBModule itself.
#include <cstdint>
#include <cstring>

#include "engine/catalog/zdbmodule_api.h"

#ifdef ZDB_MODULE_UNICODE
#define OWN_CHARSET ZDB_CHARSET_UNICODE
#else
#define OWN_CHARSET ZDB_CHARSET_ANSI
#endif
#define UNIT ((int32_t)sizeof(ZDBChar))

// An ASCII copy of a text the engine hands over (each call its own buffer of a small ring).
static inline const char* narrow(const ZDBChar* Text) {
  static char ring[4][256];
  static int next;
  char* out = ring[next++ % 4];
  size_t i = 0;
  for (; Text != NULL && Text[i] != 0 && i + 1 < sizeof ring[0]; ++i) out[i] = (char)Text[i];
  out[i] = 0;
  return out;
}

ZDBBool ValidateZDBModule(int32_t TypeOfModule) { return TypeOfModule == ZDB_MODULE_TYPE_MIGRATOR; }
ZDBBool ValidateZDBModuleCharacterSet(int32_t CharacterSet) { return CharacterSet == OWN_CHARSET; }

static inline ZDBBool give(const char* value, ZDBChar* Out, int32_t* Length) {
  int32_t n = (int32_t)strlen(value);
  if (Out == NULL) *Length = n;
  else
    for (int32_t i = 0; i < n && i < *Length; ++i) Out[i] = (ZDBChar)value[i];
  return 1;
}

ZDBBool GetZDBModuleErrorMsg(int32_t, ZDBChar* ErrorMsg, int32_t* ErrorMsgLength) {
  return give("damaged parameters", ErrorMsg, ErrorMsgLength);
}

static inline void put32(unsigned char* p, int32_t v) {
  p[0] = (unsigned char)v; p[1] = (unsigned char)(v >> 8); p[2] = (unsigned char)(v >> 16); p[3] = (unsigned char)(v >> 24);
}
static inline int32_t get32(const unsigned char* p) {
  return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}
