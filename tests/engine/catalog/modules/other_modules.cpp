/* Test modules for probing, one per build by a definition:
 *   FILTER_AND_WORDS  accepts module types 200 and 300; no character-set check; a text filter that
 *                     upper-cases and a word generator that splits at blanks (ANSI form)
 *   MIGRATOR          accepts 400 only; tables "A,B" and one CREATE TABLE text
 *   NO_VALIDATE       exports no ValidateZDBModule */
#include <cstring>

#include "engine/catalog/zdbmodule_api.h"

#if defined(FILTER_AND_WORDS)
ZDBBool ValidateZDBModule(int32_t TypeOfModule) { return TypeOfModule == 200 || TypeOfModule == 300; }
#elif defined(MIGRATOR)
ZDBBool ValidateZDBModule(int32_t TypeOfModule) { return TypeOfModule == 400; }
ZDBBool ValidateZDBModuleCharacterSet(int32_t CharacterSet) { return CharacterSet == ZDB_CHARSET_ANSI; }
#endif

static int32_t opened;
// One buffer serves every handle: a text filter call overwrites what the previous call left, so
// its result must be fetched before the next call.
static char text[4096];
static int32_t text_length;

ZDBBool OpenZDBModule(int32_t* ModuleHandle) {
  *ModuleHandle = ++opened;
  return 1;
}
ZDBBool CloseZDBModule(int32_t ModuleHandle) { return ModuleHandle > 0; }
ZDBBool GetZDBModuleErrorMsg(int32_t ModuleHandle, ZDBChar* ErrorMsg, int32_t* ErrorMsgLength) {
  (void)ModuleHandle;
  static const char message[] = "test module error";
  if (ErrorMsg == NULL) *ErrorMsgLength = (int32_t)strlen(message);
  else memcpy(ErrorMsg, message, (size_t)*ErrorMsgLength);
  return 1;
}

// Serves both steps of a text request: a null Out asks for the length, and a second call copies at
// most that many characters. No terminator is written, so "A,B" gives length 3 and exactly three
// characters.
static ZDBBool give(const char* value, ZDBChar* Out, int32_t* Length) {
  int32_t n = (int32_t)strlen(value);
  if (Out == NULL) *Length = n;
  else memcpy(Out, value, (size_t)(*Length < n ? *Length : n));
  return 1;
}

#if defined(FILTER_AND_WORDS)
ZDBBool CallZDBTextFilter(int32_t ModuleHandle, const ZDBChar* TypeName, const ZDBChar* TextData, int32_t TextLength) {
  (void)ModuleHandle;
  (void)TypeName;
  // Strictly less than the buffer size, so that 4095 characters at most leave room for the
  // terminating zero.
  if (TextLength < 0 || TextLength >= (int32_t)sizeof text) return 0;
  for (int32_t i = 0; i < TextLength; ++i)
    text[i] = (TextData[i] >= 'a' && TextData[i] <= 'z') ? (char)(TextData[i] - 32) : TextData[i];
  text_length = TextLength;
  // GetZDBOutputText measures the result with strlen, so without this zero the tail of a longer
  // earlier text would come back too.
  text[text_length] = 0;
  return 1;
}
ZDBBool GetZDBOutputText(int32_t ModuleHandle, ZDBChar* TextData, int32_t* TextLength) {
  (void)ModuleHandle;
  return give(text, TextData, TextLength);
}
// Yields one word per call and carries the scan in Position. For "ab cd" from 0 it gives "ab" and
// position 2, then "cd" and position 5; the next call gives length 0, which marks the end, since
// the return value is 1 in that case too.
ZDBBool CallZDBWordGenerator(int32_t ModuleHandle, int32_t Collation, const ZDBChar* TextData, int32_t TextLength,
                             ZDBChar* WordData, int32_t WordLength, int32_t* ResultWordLength, int32_t* Position,
                             ZDBBool SearchWords) {
  (void)ModuleHandle;
  (void)Collation;
  (void)SearchWords;
  int32_t p = *Position;
  while (p < TextLength && TextData[p] == ' ') ++p;
  int32_t start = p;
  while (p < TextLength && TextData[p] != ' ') ++p;
  int32_t n = p - start;
  // A word that is too long is cut, but Position still moves past all of it, so its rest does not
  // come back as another word.
  if (n > WordLength) n = WordLength;
  memcpy(WordData, TextData + start, (size_t)n);
  *ResultWordLength = n;
  *Position = p;
  return 1;
}
#endif

#if defined(MIGRATOR)
ZDBBool GetZDBTableNames(int32_t ModuleHandle, ZDBChar* Names, int32_t* NamesLength) {
  (void)ModuleHandle;
  return give("A,B", Names, NamesLength);
}
ZDBBool GetZDBCreateTableStatement(int32_t ModuleHandle, const ZDBChar* Name, ZDBChar* Statement,
                                   int32_t* StatementLength) {
  (void)ModuleHandle;
  char sql[128] = "CREATE TABLE \"";
  // The cap of 60 keeps the statement inside the buffer: 14 characters before the name, 60 of it,
  // 13 after it and the terminator make 88 of 128.
  strncat(sql, Name, 60);
  strcat(sql, "\" (X INTEGER)");
  return give(sql, Statement, StatementLength);
}
#endif
