// Test migrators. The source holds tables A and B with two rows each, an index and a trigger per
// table, a view V, a function F and a procedure P. The parameter "Prefix" (VARCHAR(20)) is put before
// the object name of every CREATE TABLE or CREATE VIEW. Built as:
//   TABLE_WISE   the table-wise entry points
//   OBJECT_WISE  GetZDBObjectNames "A=TABLE,V=VIEW" and GetZDBCreateObjectStatement as well
// each in the ANSI form, and TABLE_WISE also with ZDB_MODULE_UNICODE for Unicode configurations (text
// handed over as UTF-16 units; the module's own texts are plain ASCII).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tests/engine/catalog/modules/migrator_module_util.h"

static char prefix[32];
static int32_t next_row;

ZDBBool OpenZDBModule(int32_t* ModuleHandle) {
  *ModuleHandle = 7;
  return 1;
}
ZDBBool CloseZDBModule(int32_t ModuleHandle) { return ModuleHandle == 7; }

// The list form of one VARCHAR(20) IN parameter "Prefix" holding the current prefix (NULL when empty).
ZDBBool GetZDBParams(int32_t, void* ParamData, int32_t* ParamDataSize) {
  unsigned char buffer[128];
  int32_t n = 0;
  put32(buffer + n, 1), n += 4;
  put32(buffer + n, 1), n += 4;
  put32(buffer + n, 6), n += 4;
  for (const char* c = "Prefix"; *c != 0; ++c) {
    memset(buffer + n, 0, (size_t)UNIT);
    buffer[n] = (unsigned char)*c, n += UNIT;
  }
  const int32_t fields[5] = {1, 0, 20, 0, 0};
  for (int32_t field : fields) put32(buffer + n, field), n += 4;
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
  if (ParamData == NULL) *ParamDataSize = n;
  else memcpy(ParamData, buffer, (size_t)(*ParamDataSize < n ? *ParamDataSize : n));
  return 1;
}

ZDBBool SetZDBParams(int32_t, const void* ParamData, int32_t ParamDataSize) {
  const unsigned char* d = (const unsigned char*)ParamData;
  if (d == NULL || ParamDataSize < 4 || get32(d) != 1) return 0;
  int32_t pos = 8;  // count, mode
  if (pos + 4 > ParamDataSize) return 0;
  const int32_t n = get32(d + pos);
  pos += 4 + n * UNIT + 20;
  if (pos >= ParamDataSize) return 0;
  if (d[pos++] == 1) {
    prefix[0] = 0;
    return 1;
  }
  if (pos + 4 > ParamDataSize) return 0;
  const int32_t length = get32(d + pos);
  pos += 4;
  if (length < 0 || length >= (int32_t)sizeof prefix || pos + length * UNIT > ParamDataSize) return 0;
  for (int32_t i = 0; i < length; ++i) prefix[i] = (char)d[pos + i * UNIT];
  prefix[length] = 0;
  return 1;
}

static ZDBBool text(ZDBChar* Out, int32_t* Length, const char* format, const char* a, const char* b = "") {
  char sql[256];
  snprintf(sql, sizeof sql, format, a, b);
  return give(sql, Out, Length);
}

ZDBBool GetZDBTableNames(int32_t, ZDBChar* Names, int32_t* NamesLength) { return give("A,B", Names, NamesLength); }
ZDBBool GetZDBCreateTableStatement(int32_t, const ZDBChar* Name, ZDBChar* Statement, int32_t* StatementLength) {
  next_row = 1;
  return text(Statement, StatementLength, "CREATE TABLE %s%s", prefix, narrow(Name));
}
ZDBBool GetZDBRowsToInsert(int32_t, const ZDBChar*, int32_t* RowsToInsert) {
  next_row = 1;
  *RowsToInsert = 2;
  return 1;
}
ZDBBool GetZDBInsertStatement(int32_t, const ZDBChar* TableName, ZDBChar* Statement, int32_t* StatementLength) {
  char row[16];
  snprintf(row, sizeof row, "%d", (int)next_row);
  // The engine asks twice (length, then text): the row moves on once the text is taken.
  if (Statement != NULL) ++next_row;
  return text(Statement, StatementLength, "INSERT INTO %s VALUES (%s)", narrow(TableName), row);
}
ZDBBool GetZDBIndexNames(int32_t, const ZDBChar* TableName, ZDBChar* Names, int32_t* NamesLength) {
  return text(Names, NamesLength, "I_%s", narrow(TableName));
}
ZDBBool GetZDBCreateIndexStatement(int32_t, const ZDBChar* TableName, const ZDBChar* Name, ZDBChar* Statement,
                                   int32_t* StatementLength) {
  return text(Statement, StatementLength, "CREATE INDEX %s ON %s", narrow(Name), narrow(TableName));
}
ZDBBool GetZDBTriggerNames(int32_t, const ZDBChar* TableName, ZDBChar* Names, int32_t* NamesLength) {
  return text(Names, NamesLength, "T_%s", narrow(TableName));
}
ZDBBool GetZDBCreateTriggerStatement(int32_t, const ZDBChar* TableName, const ZDBChar* Name, ZDBChar* Statement,
                                     int32_t* StatementLength) {
  return text(Statement, StatementLength, "CREATE TRIGGER %s ON %s", narrow(Name), narrow(TableName));
}
ZDBBool GetZDBViewNames(int32_t, ZDBChar* Names, int32_t* NamesLength) { return give("V", Names, NamesLength); }
ZDBBool GetZDBCreateViewStatement(int32_t, const ZDBChar* Name, ZDBChar* Statement, int32_t* StatementLength) {
  return text(Statement, StatementLength, "CREATE VIEW %s%s", prefix, narrow(Name));
}
ZDBBool GetZDBFunctionNames(int32_t, ZDBChar* Names, int32_t* NamesLength) { return give("F", Names, NamesLength); }
ZDBBool GetZDBCreateFunctionStatement(int32_t, const ZDBChar* Name, ZDBChar* Statement, int32_t* StatementLength) {
  return text(Statement, StatementLength, "CREATE FUNCTION %s", narrow(Name));
}
ZDBBool GetZDBProcedureNames(int32_t, ZDBChar* Names, int32_t* NamesLength) { return give("P", Names, NamesLength); }
ZDBBool GetZDBCreateProcedureStatement(int32_t, const ZDBChar* Name, ZDBChar* Statement, int32_t* StatementLength) {
  return text(Statement, StatementLength, "CREATE PROCEDURE %s", narrow(Name));
}

#if defined(OBJECT_WISE)
ZDBBool GetZDBObjectNames(int32_t, ZDBChar* ObjectNames, int32_t* ObjectNamesLength) {
  return give("A=TABLE,V=VIEW", ObjectNames, ObjectNamesLength);
}
ZDBBool GetZDBCreateObjectStatement(int32_t, const ZDBChar* ObjectName, const ZDBChar* ObjectType, ZDBBool PostCreate,
                                    ZDBChar* Statement, int32_t* StatementLength) {
  if (PostCreate) {
    if (strcmp(narrow(ObjectType), "VIEW") == 0) return text(Statement, StatementLength, "GRANT SELECT ON %s%s", prefix, narrow(ObjectName));
    return give("", Statement, StatementLength);
  }
  char sql[128];
  snprintf(sql, sizeof sql, "CREATE %s %s", narrow(ObjectType), prefix);
  return text(Statement, StatementLength, "%s%s", sql, narrow(ObjectName));
}
#endif
