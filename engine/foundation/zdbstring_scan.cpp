#include "engine/foundation/zdbstring_scan.h"

#include <array>

#include "engine/foundation/zdbstring.h"
#include "engine/foundation/zdbstring_compare.h"

namespace zdb {

namespace {

// --- The scanner. ---

// The engine's name characters over the one-byte range, looked up once from the engine's character
// classes (which exist from the foundation's start-up on): the scanner asks for nearly every
// character of the text.
const std::array<bool, 256>& NameCharTable() {
  static const std::array<bool, 256> table = [] {
    std::array<bool, 256> t{};
    for (unsigned c = 0; c < 256; ++c) t[c] = IsNameChar(Char(c));
    return t;
  }();
  return table;
}

enum class ScanMode { Copy, Statement, Word, Token };

constexpr int32_t ParamTypeInput = 1;

// In copy and statement mode almost everything goes to the result unchanged, so the scanner keeps
// the start of the pending unchanged span and appends it in one piece when something differs (a
// parameter becomes "?") or the call ends. Word and token mode append only what they keep.
class SQLScanner {
 public:
  SQLScanner(StringView text, const TZDBSQLParamCallback& callback, ScanMode mode, Char terminator)
      : FText(text), FCallback(callback), FMode(mode), FTerminator(terminator),
        FCopyAll(mode == ScanMode::Copy || mode == ScanMode::Statement), FNameChars(NameCharTable()) {}

  String Run(int32_t& position) {
    if (position < 1) position = 1;
    const size_t n = FText.size();
    size_t p = static_cast<size_t>(position) - 1;
    if (p >= n) return {};
    FSpanStart = p;
    // The result of copy mode is about as long as the text; a statement or a word is one piece
    // of it and gets exactly its own size.
    if (FMode == ScanMode::Copy) FResult.reserve(n - p);

    while (p < n) {
      p = SkipBlanksAndComments(p);
      if (p >= n) break;
      const Char c = FText[p];

      if (c == u'"' || c == u'\'') {
        const size_t start = p;
        p = SkipQuotedRun(p);
        if (FMode == ScanMode::Token) return Finish(FText.substr(start, p - start), p, position);
        continue;
      }

      if (c == u':') {
        p = ScanParameter(p);
        continue;
      }

      if (c == FTerminator) {
        if (FMode == ScanMode::Statement) {
          FlushSpan(p);
          return Finish({}, p + 1, position);
        }
        ++p;
        continue;
      }

      if (IsName(c)) {
        const size_t start = p;
        while (p < n && IsName(FText[p])) ++p;
        if (!FCopyAll) return Finish(FText.substr(start, p - start), p, position);
        continue;
      }

      ++p;
      if (FMode == ScanMode::Token && c != u'{' && c != u'}') return Finish(StringView(&c, 1), p, position);
    }

    if (FCopyAll) FlushSpan(n);
    position = static_cast<int32_t>(n + 1);
    return std::move(FResult);
  }

 private:
  bool IsName(Char c) const { return c < 256 ? FNameChars[c] : IsNameChar(c); }

  size_t SkipBlanksAndComments(size_t p) const {
    const size_t n = FText.size();
    while (p < n) {
      const Char c = FText[p];
      if (c <= 32) {
        ++p;
      } else if (c == u'-' && p + 1 < n && FText[p + 1] == u'-') {
        p += 2;
        while (p < n && FText[p] != u'\r' && FText[p] != u'\n') ++p;
      } else if (c == u'/' && p + 1 < n && FText[p + 1] == u'*') {
        const size_t close = FText.find(u"*/", p + 2);
        p = close == StringView::npos ? n : close + 2;
      } else {
        break;
      }
    }
    return p;
  }

  // p is at the opening quote; returns the position after the closing one, or the end of the text.
  size_t SkipQuotedRun(size_t p) const {
    const size_t n = FText.size();
    const Char quote = FText[p++];
    while (p < n) {
      const size_t q = FText.find(quote, p);
      if (q == StringView::npos) return n;
      if (q + 1 < n && FText[q + 1] == quote) {
        p = q + 2;
      } else {
        return q + 1;
      }
    }
    return n;
  }

  // p is at the ':'; returns the position after the parameter's name.
  size_t ScanParameter(size_t p) {
    const size_t n = FText.size();
    const size_t colon = p++;
    StringView name;
    if (p < n && FText[p] == u'"') {
      const size_t close = FText.find(u'"', p + 1);
      const size_t end = close == StringView::npos ? n : close;
      name = FText.substr(p + 1, end - p - 1);
      p = close == StringView::npos ? n : close + 1;
    } else {
      const size_t start = p;
      while (p < n && IsName(FText[p])) ++p;
      name = FText.substr(start, p - start);
    }

    if (FMode == ScanMode::Statement || name.empty()) {
      // Kept. Copy and statement mode keep the text exactly as written, quotes included, so that a
      // statement cut from a script still names the same parameter when it is prepared later.
      if (!FCopyAll) {
        FResult += u':';
        FResult.append(name);
      }
      return p;
    }

    if (FCallback) FCallback(String(name), ParamTypeInput);
    if (FCopyAll) {
      FlushSpan(colon);
      FSpanStart = p;
    }
    FResult += u'?';
    return p;
  }

  void FlushSpan(size_t end) {
    if (end > FSpanStart) FResult.append(FText.substr(FSpanStart, end - FSpanStart));
    FSpanStart = end;
  }

  String Finish(StringView piece, size_t p, int32_t& position) {
    FResult.append(piece);
    position = static_cast<int32_t>(p + 1);
    return std::move(FResult);
  }

  StringView FText;
  const TZDBSQLParamCallback& FCallback;
  ScanMode FMode;
  Char FTerminator;
  bool FCopyAll;
  const std::array<bool, 256>& FNameChars;
  size_t FSpanStart = 0;
  String FResult;
};

// --- The classifier's keywords. ---

// The object words that DROP, ALTER and RENAME take, in the order of their codes.
constexpr std::array<const char16_t*, 15> ObjectWords = {
    u"DATABASE", u"USER",  u"ROLE",  u"JOB",     u"STORE",    u"MODULE", u"TEXT",      u"WORD",
    u"MIGRATOR", u"TABLE", u"VIEW",  u"INDEX",   u"TRIGGER",  u"FUNCTION", u"PROCEDURE",
};

struct KeywordCode {
  const char16_t* Word;
  uint8_t Code;
};

using ST = TZDBSQLStatementType;

constexpr uint8_t Code(ST type) { return static_cast<uint8_t>(type); }

// Statements that the first word alone decides.
constexpr KeywordCode SingleWordStatements[] = {
    {u"SELECT", Code(ST::stSelect)},       {u"INSERT", Code(ST::stInsert)},
    {u"UPDATE", Code(ST::stUpdate)},       {u"GRANT", Code(ST::stGrant)},
    {u"REVOKE", Code(ST::stRevoke)},       {u"PUBLISH", Code(ST::stPublishDatabase)},
    {u"UNPUBLISH", Code(ST::stUnpublishDatabase)}, {u"SCRIPT", StatementCodeScript},
    {u"CALL", StatementCodeCall},
};

// Statements of a first word and one fixed second word.
struct TwoWordStatement {
  const char16_t* First;
  const char16_t* Second;
  uint8_t Code;
};

constexpr TwoWordStatement TwoWordStatements[] = {
    {u"REPAIR", u"TABLE", Code(ST::stRepairTable)},
    {u"VERIFY", u"TABLE", Code(ST::stVerifyTable)},
    {u"OPTIMIZE", u"TABLE", Code(ST::stOptimizeTable)},
    {u"EMPTY", u"TABLE", Code(ST::stEmptyTable)},
    {u"EXPORT", u"TABLE", Code(ST::stExportTable)},
    {u"IMPORT", u"TABLE", Code(ST::stImportTable)},
    {u"SET", u"BACKUPS", Code(ST::stSetBackupsStore)},
    {u"SET", u"UPDATES", Code(ST::stSetUpdatesStore)},
    {u"SET", u"FILES", Code(ST::stSetFilesStore)},
    {u"SET", u"INFORMATION", Code(ST::stSetInformationCollate)},
    {u"BACKUP", u"DATABASE", Code(ST::stBackupDatabase)},
    {u"RESTORE", u"DATABASE", Code(ST::stRestoreDatabase)},
    {u"SAVE", u"UPDATES", Code(ST::stSaveDatabaseUpdates)},
    {u"LOAD", u"UPDATES", Code(ST::stLoadDatabaseUpdates)},
    {u"MIGRATE", u"DATABASE", Code(ST::stMigrateDatabase)},
    {u"COMPARE", u"DATABASE", Code(ST::stCompareDatabase)},
    {u"COPY", u"FILE", Code(ST::stCopyFile)},
};

// CREATE and its second word; TEXT needs a third.
constexpr KeywordCode CreateStatements[] = {
    {u"DATABASE", Code(ST::stCreateDatabase)},  {u"USER", Code(ST::stCreateUser)},
    {u"ROLE", Code(ST::stCreateRole)},          {u"JOB", Code(ST::stCreateJob)},
    {u"STORE", Code(ST::stCreateStore)},        {u"MODULE", Code(ST::stCreateModule)},
    {u"WORD", Code(ST::stCreateWordGenerator)}, {u"MIGRATOR", Code(ST::stCreateMigrator)},
    {u"TABLE", Code(ST::stCreateTable)},        {u"TEMPORARY", Code(ST::stCreateTable)},
    {u"VIEW", Code(ST::stCreateView)},          {u"INDEX", Code(ST::stCreateIndex)},
    {u"TRIGGER", Code(ST::stCreateTrigger)},    {u"FUNCTION", Code(ST::stCreateFunction)},
    {u"PROCEDURE", Code(ST::stCreateProcedure)},
};

uint8_t ObjectStatement(const String& word, ST first) {
  for (size_t i = 0; i < ObjectWords.size(); ++i) {
    if (TextEqualsIgnoreCase(word, ObjectWords[i])) return static_cast<uint8_t>(Code(first) + i);
  }
  return Code(ST::stUnknown);
}

}  // namespace

String ScanSQLText(StringView Text, int32_t& Position, const TZDBSQLParamCallback& Callback,
                   bool StatementMode, Char Terminator, bool WordMode, bool TokenMode) {
  const ScanMode mode = StatementMode ? ScanMode::Statement
                        : WordMode    ? ScanMode::Word
                        : TokenMode   ? ScanMode::Token
                                      : ScanMode::Copy;
  return SQLScanner(Text, Callback, mode, Terminator).Run(Position);
}

String NextSQLWord(StringView Text, int32_t& Position) {
  return ScanSQLText(Text, Position, TZDBSQLParamCallback(), false, u';', true, false);
}

String NextSQLToken(StringView Text, int32_t& Position) {
  return ScanSQLText(Text, Position, TZDBSQLParamCallback(), false, u';', false, true);
}

String NextSQLStatement(StringView Text, int32_t& Position, Char Terminator) {
  return ScanSQLText(Text, Position, TZDBSQLParamCallback(), true, Terminator, false, false);
}

uint8_t ClassifyStatement(StringView Text) {
  int32_t position = 1;
  const String first = NextSQLWord(Text, position);
  if (first.empty()) return Code(ST::stUnknown);
  auto is = [&first](const char16_t* keyword) { return TextEqualsIgnoreCase(first, keyword); };

  for (const auto& s : SingleWordStatements) {
    if (is(s.Word)) return s.Code;
  }

  if (is(u"DELETE")) {
    return TextEqualsIgnoreCase(NextSQLWord(Text, position), u"FILE") ? Code(ST::stDeleteFile)
                                                                      : Code(ST::stDelete);
  }

  if (is(u"CREATE")) {
    const String second = NextSQLWord(Text, position);
    if (TextEqualsIgnoreCase(second, u"TEXT")) {
      const String third = NextSQLWord(Text, position);
      if (TextEqualsIgnoreCase(third, u"INDEX")) return Code(ST::stCreateTextIndex);
      if (TextEqualsIgnoreCase(third, u"FILTER")) return Code(ST::stCreateTextFilter);
      return Code(ST::stUnknown);
    }
    for (const auto& s : CreateStatements) {
      if (TextEqualsIgnoreCase(second, s.Word)) return s.Code;
    }
    return Code(ST::stUnknown);
  }

  if (is(u"DROP")) return ObjectStatement(NextSQLWord(Text, position), ST::stDropDatabase);
  if (is(u"ALTER")) return ObjectStatement(NextSQLWord(Text, position), ST::stAlterDatabase);
  if (is(u"RENAME")) {
    const String second = NextSQLWord(Text, position);
    if (TextEqualsIgnoreCase(second, u"FILE")) return Code(ST::stRenameFile);
    return ObjectStatement(second, ST::stRenameDatabase);
  }

  if (is(u"DISCONNECT") || is(u"REMOVE")) {
    const uint8_t code = is(u"DISCONNECT") ? Code(ST::stDisconnectServerSession)
                                           : Code(ST::stRemoveServerSession);
    if (!TextEqualsIgnoreCase(NextSQLWord(Text, position), u"SERVER")) return Code(ST::stUnknown);
    return TextEqualsIgnoreCase(NextSQLWord(Text, position), u"SESSION") ? code : Code(ST::stUnknown);
  }

  for (const auto& s : TwoWordStatements) {
    if (is(s.First)) {
      // SET has four second words: read the next word once and try them all.
      const String second = NextSQLWord(Text, position);
      for (const auto& t : TwoWordStatements) {
        if (TextEqualsIgnoreCase(first, t.First) && TextEqualsIgnoreCase(second, t.Second)) return t.Code;
      }
      return Code(ST::stUnknown);
    }
  }
  return Code(ST::stUnknown);
}

static_assert(Code(ST::stCreateTextIndex) == 18);
static_assert(Code(ST::stDropDatabase) == 21 && Code(ST::stAlterDatabase) == 36 && Code(ST::stRenameDatabase) == 51);
static_assert(Code(ST::stRenameProcedure) == 65 && Code(ST::stGrant) == 66);
static_assert(Code(ST::stDisconnectServerSession) == 83 && Code(ST::stSetFilesStore) == 85);
static_assert(Code(ST::stRenameFile) == 87 && Code(ST::stDeleteFile) == 88);
static_assert(Code(ST::stCompareDatabase) == 90);

}  // namespace zdb
