// Status messages of the session's commands: one when the work starts (state 0), one when it did not
// complete (1) and one when it completed (2). The texts are fixed English and never translated; a
// state outside 0..2 sends nothing, so a caller may pass through whatever state it tracks.

#include "engine/catalog/zdbconfig_object.h"
#include "engine/foundation/zdbstring.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_datetime.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_session.h"

namespace zdb {

namespace {

// Builds the status texts of the session's commands from a table of word triples and hands them to
// StatusMessage. Three builders (ObjectText, OnText, FileText) pick a sentence pattern by state
// and fill in the words with the type and name of the catalog object. The member functions call a
// builder and send its result only when it is not empty, so an unknown state ends silently.
// Compare and execution messages build their texts themselves, and leave early for an unknown
// state instead of relying on the empty text.
constexpr int32_t StatusStarted = 0;
constexpr int32_t StatusNotCompleted = 1;
constexpr int32_t StatusCompleted = 2;

// The three words of one command: the verb of its start, the noun of its failure, the participle
// of its success.
struct TStatusWords {
  // Opens the sentence of the started text, so it carries the capital letter; the other two words
  // stand inside a sentence and stay lower case.
  const char16_t* Verb;
  // Must read well after "The" and before "of the", as in "The creation of the table Orders did
  // not complete".
  const char16_t* Noun;
  // Follows "was" in the completed text, so it has to be a past participle.
  const char16_t* Participle;
};

constexpr TStatusWords CreateWords{u"Creating", u"creation", u"created"};
constexpr TStatusWords AlterWords{u"Altering", u"alteration", u"altered"};
constexpr TStatusWords DropWords{u"Dropping", u"drop", u"dropped"};
constexpr TStatusWords RenameWords{u"Renaming", u"rename", u"renamed"};
constexpr TStatusWords EmptyWords{u"Emptying", u"empty", u"emptied"};
constexpr TStatusWords VerifyWords{u"Verifying", u"verify", u"verified"};
constexpr TStatusWords OptimizeWords{u"Optimizing", u"optimization", u"optimized"};
constexpr TStatusWords ImportWords{u"Importing", u"import", u"imported"};
constexpr TStatusWords ExportWords{u"Exporting", u"export", u"exported"};
// A word may hold a space, since each one is put in whole: the started text begins "Backing up the
// ..." and the completed one ends "was backed up successfully".
constexpr TStatusWords BackupWords{u"Backing up", u"back up", u"backed up"};
constexpr TStatusWords RestoreWords{u"Restoring", u"restore", u"restored"};
constexpr TStatusWords MigrateWords{u"Migrating", u"migrate", u"migrated"};
constexpr TStatusWords PublishWords{u"Publishing", u"publish", u"published"};
constexpr TStatusWords UnpublishWords{u"Unpublishing", u"unpublish", u"unpublished"};
// The verb brings its own "for" so that the shared pattern still reads: "Saving updates for the
// table Orders...". The success text speaks of the object alone: "The table Orders was saved
// successfully".
constexpr TStatusWords SaveUpdatesWords{u"Saving updates for", u"updates save", u"saved"};
constexpr TStatusWords LoadUpdatesWords{u"Loading updates for", u"updates load", u"loaded"};
constexpr TStatusWords CompareWords{u"Comparing", u"comparison", u"compared"};
constexpr TStatusWords CopyFileWords{u"Copying", u"copy", u"copied"};
constexpr TStatusWords RenameFileWords{u"Renaming", u"rename", u"renamed"};
constexpr TStatusWords DeleteFileWords{u"Deleting", u"deletion", u"deleted"};
constexpr TStatusWords GrantWords{u"Granting", u"grant", u"granted"};
constexpr TStatusWords RevokeWords{u"Revoking", u"revoke", u"revoked"};

// Arguments fill the %s marks from left to right, and the order differs by pattern. Started and
// not completed take the word first, then type and name; completed takes type and name first and
// the participle last. A changed pattern needs the same change in each argument list that uses it.
constexpr StringView ObjectStarted = u"%s the %s %s...";
constexpr StringView ObjectNotCompleted = u"The %s of the %s %s did not complete";
// Also used directly by the reset, enabled and disabled messages, which pass their participle as a
// literal.
constexpr StringView ObjectCompleted = u"The %s %s was %s successfully";

// The text of one object command in the given state; empty for a state that sends nothing.
String ObjectText(int32_t State, const TStatusWords& Words, const TZDBConfigObject& Entry, StringView Detail) {
  // Detail matters only to the started text; the other two states ignore it, so a caller can pass
  // the same detail for each state of its command.
  const String typeName = Entry.GetTypeName();
  switch (State) {
    case StatusStarted: {
      String name = Entry.GetName();
      // The detail is joined to the name, so it needs no pattern of its own. With AlterWords, type
      // "table", name "Orders" and detail "step 2" the text is "Altering the table Orders - step
      // 2...".
      if (!Detail.empty()) name += String(u" - ") + String(Detail);
      return SubstituteArgs(ObjectStarted, {Words.Verb, typeName, name});
    }
    case StatusNotCompleted:
      return SubstituteArgs(ObjectNotCompleted, {Words.Noun, typeName, Entry.GetName()});
    case StatusCompleted:
      return SubstituteArgs(ObjectCompleted, {typeName, Entry.GetName(), Words.Participle});
    default:
      // The empty text is the sign for "send nothing" that the callers test before StatusMessage.
      return String();
  }
}

// Two entries joined by "on" (grants and revokes): the subject first, the holder after.
String OnText(int32_t State, const TStatusWords& Words, StringView SubjectType, StringView SubjectName,
              const TZDBConfigObject& Holder) {
  // The holder is a catalog object, while the subject comes as plain type and name texts, because
  // a privilege is passed here by name only and a role as an object.
  const String holderType = Holder.GetTypeName();
  switch (State) {
    case StatusStarted:
      return SubstituteArgs(u"%s the %s %s on the %s %s...",
                            {Words.Verb, SubjectType, SubjectName, holderType, Holder.GetName()});
    case StatusNotCompleted:
      return SubstituteArgs(u"The %s of the %s %s on the %s %s did not complete",
                            {Words.Noun, SubjectType, SubjectName, holderType, Holder.GetName()});
    case StatusCompleted:
      return SubstituteArgs(u"The %s %s was %s successfully on the %s %s",
                            {SubjectType, SubjectName, Words.Participle, holderType, Holder.GetName()});
    default:
      return String();
  }
}

// Text of one file command. The file is named first and its store second, and as in ObjectText a
// state outside the three gives an empty text.
String FileText(int32_t State, const TStatusWords& Words, const TZDBConfigObject& Store, StringView FileName) {
  const String storeType = Store.GetTypeName();
  switch (State) {
    case StatusStarted:
      return SubstituteArgs(u"%s the file %s in the %s %s...", {Words.Verb, FileName, storeType, Store.GetName()});
    case StatusNotCompleted:
      return SubstituteArgs(u"The %s of the file %s in the %s %s did not complete",
                            {Words.Noun, FileName, storeType, Store.GetName()});
    case StatusCompleted:
      return SubstituteArgs(u"The file %s in the %s %s was %s successfully",
                            {FileName, storeType, Store.GetName(), Words.Participle});
    default:
      return String();
  }
}

}  // namespace

// Defines one member function per command with no detail text. Words is the name of a triple
// above, and the empty braces give ObjectText an empty Detail. Commands that take a detail or a
// second object are written out below instead.
#define ZDB_OBJECT_STATUS(Procedure, Words)                                                   \
  void TZDBLocalSessionManager::Procedure(int32_t State, const TZDBConfigObject& Entry) {     \
    if (String text = ObjectText(State, Words, Entry, {}); !text.empty()) StatusMessage(text, false); \
  }

// Expands to TZDBLocalSessionManager::CreateStatusMessage(State, Entry). For state 2, type "table"
// and name "Orders" it sends "The table Orders was created successfully".
ZDB_OBJECT_STATUS(CreateStatusMessage, CreateWords)
ZDB_OBJECT_STATUS(DropStatusMessage, DropWords)
ZDB_OBJECT_STATUS(RenameStatusMessage, RenameWords)
ZDB_OBJECT_STATUS(EmptyStatusMessage, EmptyWords)
ZDB_OBJECT_STATUS(OptimizeStatusMessage, OptimizeWords)
ZDB_OBJECT_STATUS(ImportStatusMessage, ImportWords)
ZDB_OBJECT_STATUS(ExportStatusMessage, ExportWords)
ZDB_OBJECT_STATUS(BackupStatusMessage, BackupWords)
ZDB_OBJECT_STATUS(RestoreStatusMessage, RestoreWords)
ZDB_OBJECT_STATUS(MigrateStatusMessage, MigrateWords)
ZDB_OBJECT_STATUS(PublishStatusMessage, PublishWords)
ZDB_OBJECT_STATUS(UnpublishStatusMessage, UnpublishWords)
ZDB_OBJECT_STATUS(SaveUpdatesStatusMessage, SaveUpdatesWords)
ZDB_OBJECT_STATUS(LoadUpdatesStatusMessage, LoadUpdatesWords)

#undef ZDB_OBJECT_STATUS

void TZDBLocalSessionManager::AlterStatusMessage(int32_t State, const TZDBConfigObject& Entry, StringView Detail) {
  if (String text = ObjectText(State, AlterWords, Entry, Detail); !text.empty()) StatusMessage(text, false);
}

void TZDBLocalSessionManager::VerifyStatusMessage(int32_t State, const TZDBConfigObject& Entry, StringView Detail) {
  if (String text = ObjectText(State, VerifyWords, Entry, Detail); !text.empty()) StatusMessage(text, false);
}

// Names two objects, which none of the shared builders does in this wording, so the texts are put
// together here with the same three words per command.
void TZDBLocalSessionManager::CompareStatusMessage(int32_t State, const TZDBConfigObject& Entry,
                                                   const TZDBConfigObject& TargetEntry) {
  const String typeName = Entry.GetTypeName();
  const String targetType = TargetEntry.GetTypeName();
  String text;
  switch (State) {
    case StatusStarted:
      text = SubstituteArgs(u"%s the %s %s to the %s %s...",
                            {CompareWords.Verb, typeName, Entry.GetName(), targetType, TargetEntry.GetName()});
      break;
    case StatusNotCompleted:
      text = SubstituteArgs(u"The %s of the %s %s to the %s %s did not complete",
                            {CompareWords.Noun, typeName, Entry.GetName(), targetType, TargetEntry.GetName()});
      break;
    case StatusCompleted:
      text = SubstituteArgs(u"The %s %s was %s successfully to the %s %s",
                            {typeName, Entry.GetName(), CompareWords.Participle, targetType, TargetEntry.GetName()});
      break;
    default:
      // Leaves before the send at the end, as text is still empty here and StatusMessage would
      // otherwise be called with it.
      return;
  }
  StatusMessage(text, false);
}

void TZDBLocalSessionManager::CopyFileStatusMessage(int32_t State, const TZDBConfigObject& Store,
                                                    StringView FileName) {
  if (String text = FileText(State, CopyFileWords, Store, FileName); !text.empty()) StatusMessage(text, false);
}

void TZDBLocalSessionManager::RenameFileStatusMessage(int32_t State, const TZDBConfigObject& Store,
                                                      StringView FileName) {
  if (String text = FileText(State, RenameFileWords, Store, FileName); !text.empty()) StatusMessage(text, false);
}

void TZDBLocalSessionManager::DeleteFileStatusMessage(int32_t State, const TZDBConfigObject& Store,
                                                      StringView FileName) {
  if (String text = FileText(State, DeleteFileWords, Store, FileName); !text.empty()) StatusMessage(text, false);
}

void TZDBLocalSessionManager::GrantPrivilegeStatusMessage(int32_t State, const TZDBConfigObject& Entry,
                                                          StringView PrivilegeName) {
  // A privilege has no catalog object here, so its type is the fixed word "privilege": "Granting
  // the privilege X on the role Y...".
  if (String text = OnText(State, GrantWords, u"privilege", PrivilegeName, Entry); !text.empty())
    StatusMessage(text, false);
}

void TZDBLocalSessionManager::RevokePrivilegeStatusMessage(int32_t State, const TZDBConfigObject& Entry,
                                                           StringView PrivilegeName) {
  if (String text = OnText(State, RevokeWords, u"privilege", PrivilegeName, Entry); !text.empty())
    StatusMessage(text, false);
}

void TZDBLocalSessionManager::GrantRoleStatusMessage(int32_t State, const TZDBConfigObject& User,
                                                     const TZDBConfigObject& Role) {
  // The parameters come as user, then role, but the text names the role first as the subject and
  // the user last as the holder. Swapping the two would still compile and would tell the user the
  // reverse.
  if (String text = OnText(State, GrantWords, Role.GetTypeName(), Role.GetName(), User); !text.empty())
    StatusMessage(text, false);
}

void TZDBLocalSessionManager::RevokeRoleStatusMessage(int32_t State, const TZDBConfigObject& User,
                                                      const TZDBConfigObject& Role) {
  if (String text = OnText(State, RevokeWords, Role.GetTypeName(), Role.GetName(), User); !text.empty())
    StatusMessage(text, false);
}

// Takes no state, because only the success is reported; the same holds for the enabled and
// disabled messages.
void TZDBLocalSessionManager::ResetStatusMessage(const TZDBConfigObject& Entry) {
  StatusMessage(SubstituteArgs(ObjectCompleted, {Entry.GetTypeName(), Entry.GetName(), u"reset"}), false);
}

void TZDBLocalSessionManager::EnabledStatusMessage(const TZDBConfigObject& Entry) {
  StatusMessage(SubstituteArgs(ObjectCompleted, {Entry.GetTypeName(), Entry.GetName(), u"enabled"}), false);
}

void TZDBLocalSessionManager::DisabledStatusMessage(const TZDBConfigObject& Entry) {
  StatusMessage(SubstituteArgs(ObjectCompleted, {Entry.GetTypeName(), Entry.GetName(), u"disabled"}), false);
}

void TZDBLocalSessionManager::ExecutionStatusMessage(int32_t State, const TZDBConfigObject& Expression,
                                                     bool HasDetails, uint32_t ElapsedMs, bool RowsKnown,
                                                     int32_t RowsAffected) {
  // Only the type name goes on, so the execution texts never show the expression's own name.
  ExecutionStatusMessage(State, Expression.GetTypeName(), HasDetails, ElapsedMs, RowsKnown, RowsAffected);
}

void TZDBLocalSessionManager::ExecutionStatusMessage(int32_t State, StringView TypeName, bool HasDetails,
                                                     uint32_t ElapsedMs, bool RowsKnown, int32_t RowsAffected) {
  // A status text ends at the session's status event: without a handler it goes nowhere, and a
  // prepared statement run many times would build two texts (with number formatting) per run.
  if (!OnStatusMessage) return;
  const String typeName(TypeName);
  // Has to run before the separator is loaded on the next line, so that the load sees the captured
  // value.
  CaptureDecimalSeparators();
  // Dividing by 1000.0 keeps the fraction: 1500 ms becomes 1.5 seconds, where an integer division
  // would give 1.
  const String seconds = FormatFloatValue(HostFloatDecimalSeparator.load(), static_cast<double>(ElapsedMs) / 1000.0);
  const String rows = IntToText(RowsAffected);
  String text;
  switch (State) {
    case StatusStarted:
      text = SubstituteArgs(u"Executing the %s...", {typeName});
      break;
    case StatusNotCompleted:
      // HasDetails is tested first: without it neither time nor rows appear, whatever RowsKnown
      // says. With it, known rows give "... did not complete, 3 rows were affected in 1.5
      // seconds", and unknown rows give only the time at which the execution stopped.
      if (!HasDetails)
        text = SubstituteArgs(u"The execution of the %s did not complete", {typeName});
      else if (RowsKnown)
        text = SubstituteArgs(u"The execution of the %s did not complete, %s rows were affected in %s seconds",
                              {typeName, rows, seconds});
      else
        text = SubstituteArgs(u"The execution of the %s did not complete and was stopped at %s seconds",
                              {typeName, seconds});
      break;
    case StatusCompleted:
      // The same choice as for the failed state, so RowsAffected is shown only when both
      // HasDetails and RowsKnown are set.
      if (!HasDetails)
        text = SubstituteArgs(u"The %s was executed successfully", {typeName});
      else if (RowsKnown)
        text = SubstituteArgs(u"The %s was executed successfully, %s rows were affected in %s seconds",
                              {typeName, rows, seconds});
      else
        text = SubstituteArgs(u"The %s was executed successfully in %s seconds", {typeName, seconds});
      break;
    default:
      return;
  }
  StatusMessage(text, false);
}

// Gives back the words for the caller to place; unlike the functions above it sends nothing
// itself.
String TZDBLocalSessionManager::FixedStateText(bool Fixed) { return Fixed ? u"Fixed" : u"Not Fixed"; }

}  // namespace zdb
