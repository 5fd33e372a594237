#pragma once
// Shared by the statement benchmarks: counts read from the environment, and an engine with the query
// tests' world over a folder of its own (the program compiles tests/engine/exec/query_world.cpp in).

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/client/zdbengine.h"
#include "engine/foundation/zdbstring_convert.h"
#include "tests/engine/exec/query_world.h"

namespace zdbbench {

// The positive count in the environment variable Name; Default when it is unset or not positive.
inline int32_t EnvCount(const char* Name, int32_t Default) {
  const char* text = getenv(Name);
  const int32_t n = text != nullptr ? atoi(text) : 0;
  return n > 0 ? n : Default;
}

// An engine whose configuration lies in Folder (made when missing) and the query tests' world over it,
// the world freed before the engine.
struct TQueryBenchWorld {
  explicit TQueryBenchWorld(const std::string& Folder) {
    std::filesystem::create_directories(Folder);
    engine = std::make_unique<zdb::TZDBEngineManager>();
    engine->GetSettings().SetConfigPath(zdb::FromUtf8(Folder));
    world = std::make_unique<zdb::querytest::TQueryWorld>(*engine);
  }
  ~TQueryBenchWorld() {
    world.reset();
    engine.reset();
  }
  std::unique_ptr<zdb::TZDBEngineManager> engine;
  std::unique_ptr<zdb::querytest::TQueryWorld> world;
};

}  // namespace zdbbench
