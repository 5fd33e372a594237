#include "engine/foundation/zdberror.h"

#include <gtest/gtest.h>

namespace zdb {
namespace {

TEST(EZDBException, PrefixOnlyForEngineCodes) {
  struct Case { int32_t code; const char16_t* message; };
  const Case cases[] = {
      {400, u"ZenvolyDB Error #400 The user Bob already exists"},
      {1, u"ZenvolyDB Error #1 The user Bob already exists"},
      {9999, u"ZenvolyDB Error #9999 The user Bob already exists"},
      {0, u"The user Bob already exists"},
      {10000, u"The user Bob already exists"},
      {-5, u"The user Bob already exists"},
  };
  for (const auto& c : cases) {
    EZDBException e(c.code, u"The user Bob already exists");
    EXPECT_EQ(e.GetMessage(), c.message) << c.code;
    EXPECT_EQ(e.GetErrorCode(), c.code);
    EXPECT_EQ(e.GetErrorMsg(), u"The user Bob already exists");
    EXPECT_EQ(e.GetErrorLine(), 0);
    EXPECT_EQ(e.GetErrorColumn(), 0);
  }
}

TEST(EZDBException, RelayKeepsMessageAndPosition) {
  EZDBException server(700, u"Expected ( but found x", 3, 14);
  EZDBException client(server.GetErrorCode(), server.GetErrorMsg(), server.GetErrorLine(), server.GetErrorColumn());
  EXPECT_EQ(client.GetMessage(), server.GetMessage());
  EXPECT_EQ(client.GetErrorLine(), 3);
  EXPECT_EQ(client.GetErrorColumn(), 14);
  EXPECT_STREQ(client.what(), "ZenvolyDB Error #700 Expected ( but found x");
}

}  // namespace
}  // namespace zdb
