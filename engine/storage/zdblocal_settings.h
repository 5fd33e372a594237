#pragma once
// A local session's own copy of the engine settings: where its configuration lies, the names of its
// files and the keys they are protected with. The session copies the engine's settings into it when
// it is created; afterwards it may be changed while the session is closed, even when the engine and
// other sessions are open.

#include "engine/client/zdbengine_settings.h"

namespace zdb {

class TZDBLocalSessionManagerBase;

class TZDBLocalSessionEngineManagerSettings : public TZDBEngineManagerSettings {
 public:
  // Every default of the engine settings; the session assigns the engine's values afterwards.
  TZDBLocalSessionEngineManagerSettings(TZDBEngineManager* EngineManager, TZDBLocalSessionManagerBase& SessionManager);

  TZDBLocalSessionManagerBase& GetSessionManager() const { return FSessionManager; }

  // Error 408 (the text passed in, "MODIFY ENGINE" from the setters) while this session is open.
  void CheckEngineClosed(StringView Operation) const override;

 private:
  TZDBLocalSessionManagerBase& FSessionManager;
};

}  // namespace zdb
