#pragma once
// Catching the engine error a call raises, for the tests of this folder.

#include <gtest/gtest.h>

#include "engine/foundation/zdberror.h"

namespace zdbtest {

// Runs Call and gives back the engine error it raised; fails the test when it raised none.
template <class TCall>
zdb::EZDBException Raised(TCall Call) {
  try {
    Call();
  } catch (const zdb::EZDBException& e) {
    return e;
  }
  ADD_FAILURE() << "no engine error was raised";
  return zdb::EZDBException(0, zdb::String());
}

}  // namespace zdbtest
