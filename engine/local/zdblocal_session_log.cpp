// The local session's event log: one reusable record, filled with the session's fields and handed to
// the configuration's log manager.

#include "engine/client/zdbremote_session.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdberror.h"
#include "engine/local/zdblocal_session.h"

namespace zdb {

namespace {

TZDBLogCategory CategoryOfBit(int32_t CategoryBit) {
  if (CategoryBit == LogCategoryError) return lcError;
  if (CategoryBit == LogCategoryWarning) return lcWarning;
  return lcInformation;
}

}  // namespace

void TZDBLocalSessionManager::LogEvent(int32_t Category, int32_t FunctionCode, StringView Description,
                                       int32_t ErrorCode) {
  WriteLogEvent(CategoryOfBit(Category), FunctionCode, Description, ErrorCode);
}

void TZDBLocalSessionManager::WriteLogEvent(TZDBLogCategory Category, int32_t FunctionCode, StringView Description,
                                            int32_t ErrorCode) {
  // Rows that changed or vanished under a cursor are reported as warnings, not errors.
  if (ErrorCode == ZDB_ERROR_ROW_MODIFIED || ErrorCode == ZDB_ERROR_ROW_NOT_VISIBLE) Category = lcWarning;
  if ((GetSettings().GetLogCategories() & (1 << Category)) == 0) return;
  if (!FLogManager || !FLogManager->GetOpened()) {
    FPendingEvents.push_back({Category, FunctionCode, String(Description), ErrorCode});
    return;
  }
  FEvent->Category = Category;
  FEvent->FunctionCode = FunctionCode;
  FEvent->ErrorCode = ErrorCode;
  FEvent->Description = String(Description);
  FEvent->DateTime = CurrentTimestamp(false);
  FillLogEvent();
  FLogManager->LogEvent(*FEvent);
}

void TZDBLocalSessionManager::WritePendingLogEvents() {
  std::vector<TPendingEvent> pending = std::move(FPendingEvents);
  FPendingEvents.clear();
  for (const TPendingEvent& event : pending) {
    WriteLogEvent(event.Category, event.FunctionCode, event.Description, event.ErrorCode);
  }
}

void TZDBLocalSessionManager::FillLogEvent() {
  TZDBLogEvent& event = *FEvent;
  event.Version = GetEngineManager().GetVersion();
  event.Build = ZDB_LOG_PRODUCT_BUILD;
  event.ProductType = String(ZDB_CLIENT_TYPE).substr(3);
  event.UserName = GetCurrentUserName();
  event.ProcessName = GetProcessName();
  event.ThreadID = GetEngineManager().GetEnvironment().GetThreadID();
  event.SessionID = GetHandle();
  event.SessionName = GetName();
  event.SessionDescription = GetDescription();
  event.Address.clear();
  event.Encrypted = false;
}

void TZDBLocalSessionManager::LogException(const std::exception& Exception, int32_t FunctionCode) {
  // The failure being reported is what the caller raises next; an event log that cannot take the
  // event must not replace it.
  try {
    if (const auto* engine = dynamic_cast<const EZDBException*>(&Exception)) {
      WriteLogEvent(lcError, FunctionCode, engine->GetErrorMsg(), engine->GetErrorCode());
    } else {
      WriteLogEvent(lcError, FunctionCode, FromUtf8(Exception.what()), ZDB_ERROR_NON_ENGINE);
    }
  } catch (...) {
  }
}

}  // namespace zdb
