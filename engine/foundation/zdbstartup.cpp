/*
 * Serialises start-up and exit with one mutex held while the units run, so a second caller waits
 * and then finds the work done.
 */
#include "engine/foundation/zdbstartup.h"

#include <mutex>

#include "engine/foundation/zdbnumeric.h"
#include "engine/foundation/zdbstring.h"
#include "engine/foundation/zdbversion.h"

namespace zdb {

namespace {

std::mutex gStartupLock;
int gCommonUnitCount = 0;  // guarded by gStartupLock
bool gStarted = false;     // guarded by gStartupLock

void InitializeCommonUnit() {
  if (gCommonUnitCount > 0) return;
  Randomize();
  gCommonUnitCount = 1;
}

void FinalizeCommonUnit() { gCommonUnitCount = 0; }

}  // namespace

void StartupFoundation() {
  std::lock_guard<std::mutex> lock(gStartupLock);
  if (gStarted) return;
  InitializeVersionUnit();
  InitializeStringUnit();
  InitializeCommonUnit();
  // Set last: if a unit throws, the flag stays false and a later call runs the sequence again,
  // with the common unit's counter preventing a second seeding.
  gStarted = true;
}

void ShutdownFoundation() {
  std::lock_guard<std::mutex> lock(gStartupLock);
  if (!gStarted) return;
  FinalizeCommonUnit();
  FinalizeStringUnit();
  FinalizeVersionUnit();
  gStarted = false;
}

bool FoundationStarted() {
  std::lock_guard<std::mutex> lock(gStartupLock);
  return gStarted;
}

}  // namespace zdb
