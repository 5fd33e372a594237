#pragma once
// The script component's pieces that stand apart from running a script: turning plain statements into
// a script, and handing the engine's debug notifications to the application.

#include <cstdint>
#include <exception>
#include <functional>

#include "engine/components/zdbcomponent_errors.h"
#include "engine/components/zdbdata_classes.h"
#include "engine/foundation/zdbbase.h"

namespace zdb {

// Sender, the source line where the run stands, and the failure that stopped it there (null when it
// stopped at a breakpoint or a step). The failure lives only for the call: a handler that needs it
// later keeps a copy.
using TZDBScriptDebugNotificationEvent = std::function<void(TComponent* Sender, int32_t SourceLine, const EZDBError* ExceptionRaised)>;

// Replaces the text of SQL (in one update) by a script that runs each of its statements with EXECUTE
// IMMEDIATE, each line indented by TabSize blanks. Statements end at ";" outside literals and comments;
// the list of statements ends at the first one that is empty, and statements of blanks only are
// passed over.
void ConvertSQLToScript(TStrings& SQL, int32_t TabSize);

// Calls Handler (when assigned) with Sender, SourceLine and, for an Exception, a component error made
// from it that is released when the call returns, however it ends.
void RelayDebugNotification(const TZDBScriptDebugNotificationEvent& Handler, TComponent* Sender, int32_t SourceLine,
                            const std::exception* Exception);

}  // namespace zdb
