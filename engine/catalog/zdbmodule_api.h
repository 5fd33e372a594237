/* The interface between the engine and an external module: a shared library that adds external
 * routines, a text filter, a word generator or a migrator. A module author includes this header, defines
 * the entry points its module type needs and builds a shared library; the engine finds the entry points
 * by their names.
 *
 * A module is built for one character set. Define ZDB_MODULE_UNICODE before including this header for
 * a module of configurations in the Unicode character set (text is UTF-16 code units); leave it out for
 * the ANSI character set (text is one-byte characters of the system's code page). Lengths of text count
 * characters of that form and never include a terminating null.
 *
 * Every entry point returns non-zero for success. After a failure the engine asks for the text of the
 * error with GetZDBModuleErrorMsg on the same module handle.
 *
 * The buffer protocol, used by every entry point that returns text or bytes: the engine first calls with
 * a null buffer, and the module returns success and sets the length; the engine then allocates room for
 * that many units plus a null unit and calls again with the same other arguments, and the module fills
 * the buffer (at most the length it is given). A length of 0 or less means no data.
 *
 * Entry points and the module types that need them (all take the module handle first, except the first
 * four):
 *   all   ValidateZDBModule, OpenZDBModule, GetZDBModuleErrorMsg, CloseZDBModule;
 *         optional: ValidateZDBModuleCharacterSet, SetZDBModuleCallbackFunction
 *   100   CallZDBRoutine, GetZDBOutputParams
 *   200   CallZDBTextFilter, GetZDBOutputText
 *   300   CallZDBWordGenerator
 *   400   GetZDBParams, SetZDBParams, GetZDBObjectNames, GetZDBCreateObjectStatement, GetZDBTableNames,
 *         GetZDBCreateTableStatement, GetZDBIndexNames, GetZDBCreateIndexStatement, GetZDBTriggerNames,
 *         GetZDBCreateTriggerStatement, GetZDBViewNames, GetZDBCreateViewStatement, GetZDBFunctionNames,
 *         GetZDBCreateFunctionStatement, GetZDBProcedureNames, GetZDBCreateProcedureStatement,
 *         GetZDBRowsToInsert, GetZDBInsertStatement
 *
 * Parameter data of external routines (CallZDBRoutine, GetZDBOutputParams) is little-endian:
 *   in:  Int32 count, then per parameter: Int32 mode (1 IN, 2 OUT, 3 INOUT, 4 RETURNS), the name as
 *        Int32 unit count and the units, Int32 data type, sub-type, length, scale, collation, then the
 *        value: one byte 01 for NULL (nothing follows) or 00 followed by the content (Integer: 4 bytes;
 *        VarChar: Int32 unit count and the units; see the engine's value stream form for the others)
 *   out: for each OUT, INOUT and RETURNS parameter in order, its value alone (NULL byte and content)
 */
#ifndef ZDB_MODULE_API_H
#define ZDB_MODULE_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZDB_MODULE_TYPE_ROUTINES 100
#define ZDB_MODULE_TYPE_TEXT_FILTER 200
#define ZDB_MODULE_TYPE_WORD_GENERATOR 300
#define ZDB_MODULE_TYPE_MIGRATOR 400

#define ZDB_CHARSET_ANSI 0
#define ZDB_CHARSET_UNICODE 1

/* Callback IDs. Data is a pointer passed as an integer of pointer size. */
#define ZDB_CALLBACK_CONFIG_PATH 1 /* null Data: *DataSize gets the byte length; else the bytes copied */
#define ZDB_CALLBACK_TEMP_PATH 2   /* the same for the temporary tables path */
#define ZDB_CALLBACK_PROGRESS 3    /* Data: percent done; *DataSize gets 1 to go on, 0 to stop */
#define ZDB_CALLBACK_STATUS 4      /* Data: null-terminated text, a status message to the user */
#define ZDB_CALLBACK_LOG 5         /* Data: null-terminated text, a log message */

typedef uint8_t ZDBBool;

/* The engine's callback. Instance is the value the engine handed to SetZDBModuleCallbackFunction. */
typedef ZDBBool (*ZDBModuleCallback)(intptr_t Instance, int32_t CallbackID, intptr_t Data, int32_t* DataSize);

#ifdef ZDB_MODULE_UNICODE
typedef uint16_t ZDBChar;
#else
typedef char ZDBChar;
#endif

#if defined(_WIN32)
#define ZDB_MODULE_EXPORT __declspec(dllexport)
#else
#define ZDB_MODULE_EXPORT __attribute__((visibility("default")))
#endif

/* Declarations for module authors; the engine itself only looks the names up. */
#ifndef ZDB_ENGINE_SIDE
ZDB_MODULE_EXPORT ZDBBool ValidateZDBModule(int32_t TypeOfModule);
ZDB_MODULE_EXPORT ZDBBool ValidateZDBModuleCharacterSet(int32_t CharacterSet);
ZDB_MODULE_EXPORT ZDBBool SetZDBModuleCallbackFunction(intptr_t Instance, ZDBModuleCallback Callback);
ZDB_MODULE_EXPORT ZDBBool OpenZDBModule(int32_t* ModuleHandle);
ZDB_MODULE_EXPORT ZDBBool GetZDBModuleErrorMsg(int32_t ModuleHandle, ZDBChar* ErrorMsg, int32_t* ErrorMsgLength);
ZDB_MODULE_EXPORT ZDBBool CloseZDBModule(int32_t ModuleHandle);

ZDB_MODULE_EXPORT ZDBBool CallZDBRoutine(int32_t ModuleHandle, const ZDBChar* RoutineName, const void* ParamData,
                                         int32_t ParamDataSize);
ZDB_MODULE_EXPORT ZDBBool GetZDBOutputParams(int32_t ModuleHandle, void* ParamData, int32_t* ParamDataSize);

ZDB_MODULE_EXPORT ZDBBool CallZDBTextFilter(int32_t ModuleHandle, const ZDBChar* TypeName, const ZDBChar* TextData,
                                            int32_t TextLength);
ZDB_MODULE_EXPORT ZDBBool GetZDBOutputText(int32_t ModuleHandle, ZDBChar* TextData, int32_t* TextLength);

ZDB_MODULE_EXPORT ZDBBool CallZDBWordGenerator(int32_t ModuleHandle, int32_t Collation, const ZDBChar* TextData,
                                               int32_t TextLength, ZDBChar* WordData, int32_t WordLength,
                                               int32_t* ResultWordLength, int32_t* Position, ZDBBool SearchWords);

ZDB_MODULE_EXPORT ZDBBool GetZDBParams(int32_t ModuleHandle, void* ParamData, int32_t* ParamDataSize);
ZDB_MODULE_EXPORT ZDBBool SetZDBParams(int32_t ModuleHandle, const void* ParamData, int32_t ParamDataSize);
ZDB_MODULE_EXPORT ZDBBool GetZDBObjectNames(int32_t ModuleHandle, ZDBChar* ObjectNames, int32_t* ObjectNamesLength);
ZDB_MODULE_EXPORT ZDBBool GetZDBCreateObjectStatement(int32_t ModuleHandle, const ZDBChar* ObjectName,
                                                      const ZDBChar* ObjectType, ZDBBool PostCreate,
                                                      ZDBChar* Statement, int32_t* StatementLength);
ZDB_MODULE_EXPORT ZDBBool GetZDBTableNames(int32_t ModuleHandle, ZDBChar* Names, int32_t* NamesLength);
ZDB_MODULE_EXPORT ZDBBool GetZDBViewNames(int32_t ModuleHandle, ZDBChar* Names, int32_t* NamesLength);
ZDB_MODULE_EXPORT ZDBBool GetZDBFunctionNames(int32_t ModuleHandle, ZDBChar* Names, int32_t* NamesLength);
ZDB_MODULE_EXPORT ZDBBool GetZDBProcedureNames(int32_t ModuleHandle, ZDBChar* Names, int32_t* NamesLength);
ZDB_MODULE_EXPORT ZDBBool GetZDBIndexNames(int32_t ModuleHandle, const ZDBChar* TableName, ZDBChar* Names,
                                           int32_t* NamesLength);
ZDB_MODULE_EXPORT ZDBBool GetZDBTriggerNames(int32_t ModuleHandle, const ZDBChar* TableName, ZDBChar* Names,
                                             int32_t* NamesLength);
ZDB_MODULE_EXPORT ZDBBool GetZDBCreateTableStatement(int32_t ModuleHandle, const ZDBChar* Name, ZDBChar* Statement,
                                                     int32_t* StatementLength);
ZDB_MODULE_EXPORT ZDBBool GetZDBCreateViewStatement(int32_t ModuleHandle, const ZDBChar* Name, ZDBChar* Statement,
                                                    int32_t* StatementLength);
ZDB_MODULE_EXPORT ZDBBool GetZDBCreateFunctionStatement(int32_t ModuleHandle, const ZDBChar* Name,
                                                        ZDBChar* Statement, int32_t* StatementLength);
ZDB_MODULE_EXPORT ZDBBool GetZDBCreateProcedureStatement(int32_t ModuleHandle, const ZDBChar* Name,
                                                         ZDBChar* Statement, int32_t* StatementLength);
ZDB_MODULE_EXPORT ZDBBool GetZDBCreateIndexStatement(int32_t ModuleHandle, const ZDBChar* TableName,
                                                     const ZDBChar* Name, ZDBChar* Statement,
                                                     int32_t* StatementLength);
ZDB_MODULE_EXPORT ZDBBool GetZDBCreateTriggerStatement(int32_t ModuleHandle, const ZDBChar* TableName,
                                                       const ZDBChar* Name, ZDBChar* Statement,
                                                       int32_t* StatementLength);
ZDB_MODULE_EXPORT ZDBBool GetZDBRowsToInsert(int32_t ModuleHandle, const ZDBChar* TableName, int32_t* RowsToInsert);
ZDB_MODULE_EXPORT ZDBBool GetZDBInsertStatement(int32_t ModuleHandle, const ZDBChar* TableName, ZDBChar* Statement,
                                                int32_t* StatementLength);
#endif

#ifdef __cplusplus
}
#endif

#endif
