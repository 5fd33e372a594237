#pragma once
// The server engine of an engine instance: the engine's server engine manager behind the instance's
// bridge, with its session events, logins and server procedures relayed to the instance's events.

#include <memory>

#include "engine/components/zdbcomponent_engine.h"

namespace zdb {

class TZDBServerEngineManager;

// A new server engine for Instance (what EngineType := etServer makes).
std::unique_ptr<TZDBServerEngineBridge> CreateServerEngine(TZDBEngineInstance& Instance);

// The server engine manager behind a server engine instance; null for a client engine.
TZDBServerEngineManager* GetServerEngineManager(TZDBEngineInstance& Instance);

}  // namespace zdb
