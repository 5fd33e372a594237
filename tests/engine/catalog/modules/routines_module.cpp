/* A test module of external routines, built twice: for the ANSI and for the Unicode character set.
 * Routines (parameters by position):
 *   AddOne    (IN A INTEGER, OUT B INTEGER, INOUT C INTEGER): B = A + 1, C = C * 2; NULL A gives NULL B
 *   Fail      (): fails with the error text "Fail was asked to fail"
 *   FailQuiet (): fails, but its handle reports no error text
 *   Callbacks (OUT Path VARCHAR, OUT Go INTEGER): Path is the configuration path from callback 1, Go the
 *             answer of callback 3 for 50 percent; it also sends a status (4) and a log (5) text
 *   Echo      (INOUT S VARCHAR): S comes back reversed
 *   FailClose (): the next close of the calling handle fails (the handle goes all the same) */
#include <cstdint>
#include <cstring>

#include "engine/catalog/zdbmodule_api.h"

#ifdef ZDB_MODULE_UNICODE
#define OWN_CHARSET ZDB_CHARSET_UNICODE
#else
#define OWN_CHARSET ZDB_CHARSET_ANSI
#endif
#define UNIT ((int32_t)sizeof(ZDBChar))
#define MAX_HANDLES 64
#define MAX_PARAMS 16

static ZDBModuleCallback callback;
static intptr_t instance;
static int handle_open[MAX_HANDLES];
static char error_text[MAX_HANDLES][128];
// Results are kept per handle between CallZDBRoutine, which fills them, and GetZDBOutputParams,
// which copies them out.
static unsigned char output[MAX_HANDLES][4096];
static int32_t output_size[MAX_HANDLES];
static int close_fails[MAX_HANDLES];

ZDBBool ValidateZDBModule(int32_t TypeOfModule) { return TypeOfModule == ZDB_MODULE_TYPE_ROUTINES; }
ZDBBool ValidateZDBModuleCharacterSet(int32_t CharacterSet) { return CharacterSet == OWN_CHARSET; }

// The callback and its instance are held once for the whole module, not per handle. They must be
// set before the Callbacks routine runs, because it calls through this pointer.
ZDBBool SetZDBModuleCallbackFunction(intptr_t Instance, ZDBModuleCallback Callback) {
  instance = Instance;
  callback = Callback;
  return 1;
}

ZDBBool OpenZDBModule(int32_t* ModuleHandle) {
  // Takes the lowest free slot, starting at 1 so that 0 is never a valid handle. That leaves 63
  // handles open at once; the next open fails. Closed slots are used again, hence the reset of the
  // error text and output size.
  for (int i = 1; i < MAX_HANDLES; ++i)
    if (!handle_open[i]) {
      handle_open[i] = 1;
      error_text[i][0] = 0;
      output_size[i] = 0;
      *ModuleHandle = i;
      return 1;
    }
  return 0;
}

static int valid(int32_t h) { return h > 0 && h < MAX_HANDLES && handle_open[h]; }

ZDBBool CloseZDBModule(int32_t ModuleHandle) {
  if (!valid(ModuleHandle)) return 0;
  // The slot is freed before the failure flag is looked at, so a close that reports failure has
  // still released the handle.
  handle_open[ModuleHandle] = 0;
  if (close_fails[ModuleHandle]) {
    // Cleared here because opening does not reset it; otherwise the next user of this slot would
    // inherit the failing close.
    close_fails[ModuleHandle] = 0;
    return 0;
  }
  return 1;
}

ZDBBool GetZDBModuleErrorMsg(int32_t ModuleHandle, ZDBChar* ErrorMsg, int32_t* ErrorMsgLength) {
  if (!valid(ModuleHandle)) return 0;
  // The text "quiet" is a marker stored by FailQuiet, not a message: it makes this call fail so
  // that the caller gets no error text.
  if (strcmp(error_text[ModuleHandle], "quiet") == 0) return 0;
  int32_t n = (int32_t)strlen(error_text[ModuleHandle]);
  if (ErrorMsg == NULL) {
    *ErrorMsgLength = n;
    return 1;
  }
  for (int32_t i = 0; i < n && i < *ErrorMsgLength; ++i) ErrorMsg[i] = (ZDBChar)error_text[ModuleHandle][i];
  return 1;
}

/* ---- the parameter stream ---- */
struct param {
  int32_t mode, type, isnull, value;
  int32_t len;             /* VARCHAR: units */
  ZDBChar text[256];
};

static int32_t get32(const unsigned char* p) {
  return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}
static void put32(unsigned char* p, int32_t v) {
  p[0] = (unsigned char)v; p[1] = (unsigned char)(v >> 8); p[2] = (unsigned char)(v >> 16); p[3] = (unsigned char)(v >> 24);
}

// Reads a count, then for each parameter its mode, name length, name, 20 bytes of fixed fields
// starting with the type, a null flag and, unless null, the value. In the ANSI build an INTEGER
// named "A" takes 4 + 4 + 1 + 20 + 1 + 4 = 34 bytes. Returns 0 on data that is cut short or of
// another type.
static int parse(const unsigned char* d, int32_t size, struct param* ps, int32_t* count) {
  int32_t pos = 0;
  if (size < 4) return 0;
  *count = get32(d); pos = 4;
  if (*count < 0 || *count > MAX_PARAMS) return 0;
  for (int32_t i = 0; i < *count; ++i) {
    struct param* p = &ps[i];
    if (pos + 8 > size) return 0;
    p->mode = get32(d + pos); pos += 4;
    int32_t n = get32(d + pos); pos += 4;
    // The 21 bytes are the 20 of fixed fields plus the null flag, so one check covers all reads up
    // to the value.
    if (n < 0 || pos + n * UNIT + 21 > size) return 0;
    pos += n * UNIT;
    p->type = get32(d + pos); pos += 20;
    p->isnull = d[pos++];
    // A null parameter has no value bytes; the next parameter starts right after the flag.
    if (p->isnull) continue;
    if (p->type == 6) {
      if (pos + 4 > size) return 0;
      p->value = get32(d + pos); pos += 4;
    } else if (p->type == 1) {
      if (pos + 4 > size) return 0;
      p->len = get32(d + pos); pos += 4;
      // 256 units is the size of the text array, and the length counts units, so the byte check
      // multiplies by the unit width.
      if (p->len < 0 || p->len > 256 || pos + p->len * UNIT > size) return 0;
      memcpy(p->text, d + pos, (size_t)(p->len * UNIT)); pos += p->len * UNIT;
    } else {
      return 0;
    }
  }
  return 1;
}

// Writes one output value and returns the bytes used, by which the caller advances: 1 for null, 5
// for a flag and an integer.
static int32_t put_int(unsigned char* o, int32_t isnull, int32_t v) {
  o[0] = (unsigned char)(isnull ? 1 : 0);
  if (isnull) return 1;
  put32(o + 1, v);
  return 5;
}
static int32_t put_text(unsigned char* o, const void* units, int32_t len) {
  o[0] = 0;
  put32(o + 1, len);
  memcpy(o + 5, units, (size_t)(len * UNIT));
  return 5 + len * UNIT;
}

// Compares unit by unit because a name may be wider than char. The final test for zero keeps
// "FailQuiet" from matching "Fail"; a shorter name already differs at its terminator.
static int equals(const ZDBChar* name, const char* ascii) {
  size_t i = 0;
  for (; ascii[i]; ++i)
    if (name[i] != (ZDBChar)ascii[i]) return 0;
  return name[i] == 0;
}

// Returns 0 so that a routine can store its message and leave in one statement.
static ZDBBool fail(int32_t h, const char* text) {
  strncpy(error_text[h], text, sizeof error_text[h] - 1);
  return 0;
}

ZDBBool CallZDBRoutine(int32_t ModuleHandle, const ZDBChar* RoutineName, const void* ParamData, int32_t ParamDataSize) {
  if (!valid(ModuleHandle)) return 0;
  struct param ps[MAX_PARAMS];
  int32_t count = 0;
  unsigned char* o = output[ModuleHandle];
  int32_t n = 0;
  // Null parameters keep value 0 and length 0, since parse does not fill those fields for them.
  memset(ps, 0, sizeof ps);
  // Without parameter data the count stays 0, which suits the routines that take none; AddOne then
  // fails its count check.
  if (ParamData != NULL && !parse((const unsigned char*)ParamData, ParamDataSize, ps, &count))
    return fail(ModuleHandle, "damaged parameter data");
  if (equals(RoutineName, "AddOne")) {
    if (count != 3) return fail(ModuleHandle, "AddOne takes three parameters");
    // Only OUT and INOUT values are written, in parameter order, so A itself is left out. With A =
    // 4 and C = 5 the output is 5 and 10, ten bytes in all.
    n += put_int(o + n, ps[0].isnull, ps[0].value + 1);
    n += put_int(o + n, ps[2].isnull, ps[2].value * 2);
  } else if (equals(RoutineName, "Fail")) {
    return fail(ModuleHandle, "Fail was asked to fail");
  } else if (equals(RoutineName, "FailQuiet")) {
    return fail(ModuleHandle, "quiet");
  } else if (equals(RoutineName, "Callbacks")) {
    int32_t size = 0;
    unsigned char path[1024];
    // The first call, with no buffer, asks for the size in bytes, which must fit the local array
    // before the second call fills it.
    if (!callback(instance, ZDB_CALLBACK_CONFIG_PATH, 0, &size) || size > (int32_t)sizeof path)
      return fail(ModuleHandle, "no path size");
    if (!callback(instance, ZDB_CALLBACK_CONFIG_PATH, (intptr_t)path, &size)) return fail(ModuleHandle, "no path");
    n += put_text(o + n, path, size / UNIT);
    int32_t go = -1;
    if (!callback(instance, ZDB_CALLBACK_PROGRESS, 50, &go)) return fail(ModuleHandle, "no progress");
    n += put_int(o + n, 0, go);
    static const char status_text[] = "status text", log_text[] = "log text";
    ZDBChar s[32], l[32];
    // The bound is sizeof, not the text length, so the terminating zero is copied too; the
    // callback gets no length for this text.
    for (size_t i = 0; i < sizeof status_text; ++i) s[i] = (ZDBChar)status_text[i];
    for (size_t i = 0; i < sizeof log_text; ++i) l[i] = (ZDBChar)log_text[i];
    int32_t unused = 0;
    if (!callback(instance, ZDB_CALLBACK_STATUS, (intptr_t)s, &unused)) return fail(ModuleHandle, "no status");
    if (!callback(instance, ZDB_CALLBACK_LOG, (intptr_t)l, &unused)) return fail(ModuleHandle, "no log");
  } else if (equals(RoutineName, "FailClose")) {
    close_fails[ModuleHandle] = 1;
  } else if (equals(RoutineName, "Echo")) {
    ZDBChar r[256];
    // For "abc" the first unit is taken from index 2, giving "cba". A null S has length 0 and
    // skips the loop.
    for (int32_t i = 0; i < ps[0].len; ++i) r[i] = ps[0].text[ps[0].len - 1 - i];
    n += ps[0].isnull ? put_int(o + n, 1, 0) : put_text(o + n, r, ps[0].len);
  } else {
    return fail(ModuleHandle, "unknown routine");
  }
  // Reached only when the routine succeeded, as each failure returns earlier.
  output_size[ModuleHandle] = n;
  return 1;
}

ZDBBool GetZDBOutputParams(int32_t ModuleHandle, void* ParamData, int32_t* ParamDataSize) {
  if (!valid(ModuleHandle)) return 0;
  if (ParamData == NULL) {
    *ParamDataSize = output_size[ModuleHandle];
    return 1;
  }
  memcpy(ParamData, output[ModuleHandle], (size_t)(*ParamDataSize < output_size[ModuleHandle] ? *ParamDataSize : output_size[ModuleHandle]));
  return 1;
}
