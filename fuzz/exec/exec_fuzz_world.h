#pragma once
// Shared by the statement fuzz targets: the query tests' world (the target compiles
// tests/engine/exec/query_world.cpp in) over an engine in a folder of its own, made once and removed
// at exit, and the 200 ms bound on one input's statement.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/client/zdbengine.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_convert.h"
#include "tests/engine/exec/query_world.h"

namespace zdb::execfuzz {

inline void Check(bool Condition) {
  if (!Condition) std::abort();
}

struct TFuzzWorld {
  std::string Dir;
  std::unique_ptr<TZDBEngineManager> Engine;
  std::unique_ptr<querytest::TQueryWorld> World;
};

inline TFuzzWorld* gWorld = nullptr;

// Starts the foundation and makes gWorld in a new folder from Pattern (a mkdtemp pattern).
inline querytest::TQueryWorld& MakeWorld(const char* Pattern) {
  StartupFoundation();
  std::string folder = Pattern;
  if (mkdtemp(folder.data()) == nullptr) std::abort();
  gWorld = new TFuzzWorld();
  gWorld->Dir = folder;
  gWorld->Engine = std::make_unique<TZDBEngineManager>();
  gWorld->Engine->GetSettings().SetConfigPath(FromUtf8(gWorld->Dir));
  gWorld->World = std::make_unique<querytest::TQueryWorld>(*gWorld->Engine);
  std::atexit([] {
    gWorld->World.reset();
    gWorld->Engine.reset();
    std::filesystem::remove_all(gWorld->Dir);
  });
  return *gWorld->World;
}

// Progress stops what runs from now on 200 ms later; the caller clears OnProgress afterwards.
inline void BoundRun(querytest::TQueryWorld& W) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  W.Session().SetProgressInterval(0);
  W.Session().OnProgress = [deadline](int32_t, bool& Continue) {
    Continue = std::chrono::steady_clock::now() < deadline;
  };
}

}  // namespace zdb::execfuzz
