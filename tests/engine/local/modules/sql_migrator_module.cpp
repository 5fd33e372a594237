// A test migrator whose statements are this engine's SQL, so that MIGRATE DATABASE can run them in a
// real database. The source holds table A (ID, Name; "Rows" rows, 3 unless set), table B (announces
// three rows but gives an empty INSERT statement for the third, which ends its copy early), the index
// I_A on A's Name, and the view V over A; no triggers, functions or procedures. Parameters:
//   Prefix  VARCHAR(20)  put before the name of every table and view made (table-wise form only)
//   Rows    INTEGER      the row count of A
//   FailAt  INTEGER      when not 0, A's row of that number repeats row 1's key and so fails
// Built as the table-wise form, and with OBJECT_WISE as an object migrator ("A=TABLE,B=TABLE,V=VIEW";
// the post-create step adds the index P_A on A (ID, Name)), each with ZDB_MODULE_UNICODE for Unicode
// configurations (text handed over as UTF-16 units; the module's own texts are plain ASCII).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tests/engine/catalog/modules/migrator_module_util.h"

static char prefix[32];
static int32_t rows_of_a = 3;
static int32_t fail_at = 0;
static int32_t next_row;

ZDBBool OpenZDBModule(int32_t* ModuleHandle) {
  *ModuleHandle = 3;
  return 1;
}
ZDBBool CloseZDBModule(int32_t ModuleHandle) { return ModuleHandle == 3; }

static const int32_t TypeCharacter = 1;
static const int32_t TypeInteger = 6;

static int32_t put_name(unsigned char* p, const char* name) {
  int32_t n = 0;
  put32(p, (int32_t)strlen(name)), n += 4;
  for (const char* c = name; *c != 0; ++c) {
    memset(p + n, 0, (size_t)UNIT);
    p[n] = (unsigned char)*c, n += UNIT;
  }
  return n;
}

// The list form of three IN parameters with their current values.
ZDBBool GetZDBParams(int32_t, void* ParamData, int32_t* ParamDataSize) {
  unsigned char buffer[512];
  int32_t n = 0;
  put32(buffer + n, 3), n += 4;
  // Prefix VARCHAR(20), NULL when empty.
  put32(buffer + n, 1), n += 4;
  n += put_name(buffer + n, "Prefix");
  const int32_t text_fields[5] = {TypeCharacter, 0, 20, 0, 0};
  for (int32_t field : text_fields) put32(buffer + n, field), n += 4;
  const int32_t length = (int32_t)strlen(prefix);
  if (length == 0) {
    buffer[n++] = 1;
  } else {
    buffer[n++] = 0;
    put32(buffer + n, length), n += 4;
    for (int32_t i = 0; i < length; ++i) {
      memset(buffer + n, 0, (size_t)UNIT);
      buffer[n] = (unsigned char)prefix[i], n += UNIT;
    }
  }
  // Rows and FailAt INTEGER.
  const char* names[2] = {"Rows", "FailAt"};
  const int32_t values[2] = {rows_of_a, fail_at};
  for (int k = 0; k < 2; ++k) {
    put32(buffer + n, 1), n += 4;
    n += put_name(buffer + n, names[k]);
    const int32_t int_fields[5] = {TypeInteger, 0, 0, 0, 0};
    for (int32_t field : int_fields) put32(buffer + n, field), n += 4;
    buffer[n++] = 0;
    put32(buffer + n, values[k]), n += 4;
  }
  if (ParamData == NULL) *ParamDataSize = n;
  else memcpy(ParamData, buffer, (size_t)(*ParamDataSize < n ? *ParamDataSize : n));
  return 1;
}

ZDBBool SetZDBParams(int32_t, const void* ParamData, int32_t ParamDataSize) {
  const unsigned char* d = (const unsigned char*)ParamData;
  if (d == NULL || ParamDataSize < 4) return 0;
  const int32_t count = get32(d);
  int32_t pos = 4;
  for (int32_t k = 0; k < count; ++k) {
    if (pos + 8 > ParamDataSize) return 0;
    pos += 4;  // mode
    const int32_t name_length = get32(d + pos);
    pos += 4;
    if (name_length < 0 || name_length > 16 || pos + name_length * UNIT + 20 > ParamDataSize) return 0;
    char name[17];
    for (int32_t i = 0; i < name_length; ++i) name[i] = (char)d[pos + i * UNIT];
    name[name_length] = 0;
    pos += name_length * UNIT;
    const int32_t type = get32(d + pos);
    pos += 20;
    if (pos >= ParamDataSize) return 0;
    const int is_null = d[pos++] == 1;
    if (type == TypeCharacter) {
      int32_t length = 0;
      if (!is_null) {
        if (pos + 4 > ParamDataSize) return 0;
        length = get32(d + pos);
        pos += 4;
        if (length < 0 || length >= (int32_t)sizeof prefix || pos + length * UNIT > ParamDataSize) return 0;
      }
      for (int32_t i = 0; i < length; ++i) prefix[i] = (char)d[pos + i * UNIT];
      prefix[length] = 0;
      pos += length * UNIT;
    } else if (type == TypeInteger) {
      int32_t value = 0;
      if (!is_null) {
        if (pos + 4 > ParamDataSize) return 0;
        value = get32(d + pos);
        pos += 4;
      }
      if (strcmp(name, "Rows") == 0) rows_of_a = is_null ? 3 : value;
      else fail_at = value;
    } else {
      return 0;
    }
  }
  return 1;
}

static ZDBBool text(ZDBChar* Out, int32_t* Length, const char* format, const char* a, const char* b = "",
                    const char* c = "") {
  char sql[256];
  snprintf(sql, sizeof sql, format, a, b, c);
  return give(sql, Out, Length);
}

#if defined(OBJECT_WISE)
// An object migrator makes its tables under their own names: the engine opens them by those names.
#define TABLE_PREFIX ""
#else
#define TABLE_PREFIX prefix
#endif

static ZDBBool create_table(const char* Name, ZDBChar* Statement, int32_t* StatementLength) {
  return text(Statement, StatementLength, "CREATE TABLE %s%s (ID INTEGER PRIMARY KEY, Name VARCHAR(10))", TABLE_PREFIX,
              Name);
}
static ZDBBool create_view(const char* Name, ZDBChar* Statement, int32_t* StatementLength) {
  return text(Statement, StatementLength, "CREATE VIEW %s%s AS SELECT ID, Name FROM %sA", prefix, Name, TABLE_PREFIX);
}

ZDBBool GetZDBTableNames(int32_t, ZDBChar* Names, int32_t* NamesLength) { return give("A,B", Names, NamesLength); }
ZDBBool GetZDBCreateTableStatement(int32_t, const ZDBChar* Name, ZDBChar* Statement, int32_t* StatementLength) {
  return create_table(narrow(Name), Statement, StatementLength);
}
ZDBBool GetZDBRowsToInsert(int32_t, const ZDBChar* TableName, int32_t* RowsToInsert) {
  next_row = 1;
  *RowsToInsert = strcmp(narrow(TableName), "A") == 0 ? rows_of_a : 3;
  return 1;
}
ZDBBool GetZDBInsertStatement(int32_t, const ZDBChar* TableName, ZDBChar* Statement, int32_t* StatementLength) {
  const char* table = narrow(TableName);
  if (strcmp(table, "B") == 0 && next_row == 3) return give("", Statement, StatementLength);
  const int32_t key = strcmp(table, "A") == 0 && next_row == fail_at ? 1 : next_row;
  char row[16];
  snprintf(row, sizeof row, "%d", (int)key);
  // The engine asks twice (length, then text): the row moves on once the text is taken.
  if (Statement != NULL) ++next_row;
  return text(Statement, StatementLength, "INSERT INTO %s%s (ID, Name) VALUES (%s, 'r')", TABLE_PREFIX, table, row);
}
ZDBBool GetZDBIndexNames(int32_t, const ZDBChar* TableName, ZDBChar* Names, int32_t* NamesLength) {
  return give(strcmp(narrow(TableName), "A") == 0 ? "I_A" : "", Names, NamesLength);
}
ZDBBool GetZDBCreateIndexStatement(int32_t, const ZDBChar* TableName, const ZDBChar* Name, ZDBChar* Statement,
                                   int32_t* StatementLength) {
  return text(Statement, StatementLength, "CREATE INDEX %s ON %s%s (Name)", narrow(Name), TABLE_PREFIX,
              narrow(TableName));
}
ZDBBool GetZDBTriggerNames(int32_t, const ZDBChar*, ZDBChar* Names, int32_t* NamesLength) {
  return give("", Names, NamesLength);
}
ZDBBool GetZDBCreateTriggerStatement(int32_t, const ZDBChar*, const ZDBChar*, ZDBChar* Statement,
                                     int32_t* StatementLength) {
  return give("", Statement, StatementLength);
}
ZDBBool GetZDBViewNames(int32_t, ZDBChar* Names, int32_t* NamesLength) { return give("V", Names, NamesLength); }
ZDBBool GetZDBCreateViewStatement(int32_t, const ZDBChar* Name, ZDBChar* Statement, int32_t* StatementLength) {
  return create_view(narrow(Name), Statement, StatementLength);
}
ZDBBool GetZDBFunctionNames(int32_t, ZDBChar* Names, int32_t* NamesLength) { return give("", Names, NamesLength); }
ZDBBool GetZDBCreateFunctionStatement(int32_t, const ZDBChar*, ZDBChar* Statement, int32_t* StatementLength) {
  return give("", Statement, StatementLength);
}
ZDBBool GetZDBProcedureNames(int32_t, ZDBChar* Names, int32_t* NamesLength) { return give("", Names, NamesLength); }
ZDBBool GetZDBCreateProcedureStatement(int32_t, const ZDBChar*, ZDBChar* Statement, int32_t* StatementLength) {
  return give("", Statement, StatementLength);
}

#if defined(OBJECT_WISE)
ZDBBool GetZDBObjectNames(int32_t, ZDBChar* ObjectNames, int32_t* ObjectNamesLength) {
  return give("A=TABLE,B=TABLE,V=VIEW", ObjectNames, ObjectNamesLength);
}
ZDBBool GetZDBCreateObjectStatement(int32_t, const ZDBChar* ObjectName, const ZDBChar* ObjectType, ZDBBool PostCreate,
                                    ZDBChar* Statement, int32_t* StatementLength) {
  const char* name = narrow(ObjectName);
  const int is_table = strcmp(narrow(ObjectType), "TABLE") == 0;
  if (PostCreate) {
    if (is_table && strcmp(name, "A") == 0) return give("CREATE INDEX P_A ON A (ID, Name)", Statement, StatementLength);
    return give("", Statement, StatementLength);
  }
  return is_table ? create_table(name, Statement, StatementLength) : create_view(name, Statement, StatementLength);
}
#endif
