/*
 * Pins down the numeric request codes by calling free lookup functions directly, with no session
 * or shared state between the tests. One test walks the list of named codes by index and feeds
 * each code into the name lookup. The other two run fixed tables of codes through the name lookup
 * and through the sent and answered predicates, so a change to a code's name or direction has to
 * be made here too.
 */
#include "engine/client/zdbrequest.h"

#include <gtest/gtest.h>

#include <set>

namespace zdb {
namespace {

TEST(RequestCodes, NamedCodesAreAscendingAndEachHasItsOwnName) {
  std::set<String> names;
  int32_t previous = -1;
  // The index is a position in the list, not a code: the last position holds 10000.
  for (int32_t i = 0; i < ZDB_REQUEST_NAMED_CODES; ++i) {
    // Starting from -1 lets code 0 come first, and the strict comparison also rules out duplicate
    // codes.
    const int32_t code = NamedRequestCode(i);
    EXPECT_GT(code, previous) << "index " << i;
    previous = code;
    // A listed code without a name would come back as "None", collide with code 0 and leave the
    // set one short.
    names.insert(FunctionCodeName(code));
  }
  // Every row names a different operation; only code 0 is called "None".
  EXPECT_EQ(names.size(), static_cast<size_t>(ZDB_REQUEST_NAMED_CODES));
  EXPECT_EQ(NamedRequestCode(ZDB_REQUEST_NAMED_CODES - 1), 10000);
}

// Besides real names, the table probes the fallback: gaps such as 8, between 7 and 10, and values
// past both ends, up to the int32_t limits, must give "None" too.
TEST(RequestCodes, DisplayNames) {
  const struct {
    int32_t Code;
    const char16_t* Name;
  } cases[] = {
      {0, u"None"},
      {1, u"Open Session"},
      {7, u"Close Session"},
      {10, u"Set Information Collate"},
      {33, u"Open Database"},
      {38, u"Open Store"},
      {59, u"Load Database Updates"},
      {80, u"Grant Privilege(s)"},
      {98, u"Reset Job"},
      {117, u"Rename Migrator"},
      {119, u"Verify Table"},
      {126, u"Import Table from File"},
      {156, u"Disable Trigger"},
      {190, u"Read BLOB"},
      {214, u"Set to Sequence #"},
      {215, u"Set to Row #"},
      {244, u"Cancel Cached Updates"},
      {262, u"Free Procedure"},
      {303, u"Get Server Date/Time"},
      {307, u"Check for Dead Server Sessions"},
      {374, u"Get Script Variable Data"},
      {402, u"Begin Reading File from Store"},
      {414, u"Save Stream to File in Store"},
      {423, u"Rename Store"},
      {800, u"Ping Server"},
      {9998, u"Login Callback Response"},
      {9999, u"General Callback Response"},
      {10000, u"User-Defined Request"},
      // No row of their own.
      {-1, u"None"},
      {8, u"None"},
      {36, u"None"},
      {302, u"None"},
      {9000, u"None"},
      {9005, u"None"},
      {9500, u"None"},
      {10001, u"None"},
      {INT32_MIN, u"None"},
      {INT32_MAX, u"None"},
  };
  for (const auto& c : cases) EXPECT_EQ(FunctionCodeName(c.Code), c.Name) << c.Code;
}

// Being sent does not imply an answer: 4, 800, 9998 and 9999 go out with no reply expected.
// Neighbours such as 182 and 183, or 412 and 413, catch a boundary that is off by one.
TEST(RequestCodes, WhatTravelsFromTheClientAndWhatIsAnswered) {
  const struct {
    int32_t Code;
    bool Sent;
    // No row is answered without being sent; keep that when adding codes.
    bool Answered;
  } cases[] = {
      {2, true, true},       {3, true, true},      {4, true, false},     {5, true, true},
      {33, true, true},      {42, true, true},     {123, true, true},    {182, false, false},
      {183, true, true},     {191, false, false},  {210, true, true},    {227, true, true},
      {238, true, true},     {242, false, false},  {243, true, true},    {252, true, true},
      {302, false, false},   {304, true, true},    {305, false, false},  {374, true, true},
      {400, false, false},   {401, true, true},    {412, true, true},    {413, false, false},
      {800, true, false},    {9998, true, false},  {9999, true, false},  {10000, true, true},
      // Named for log events and traces only, or sent by the server.
      {0, false, false},     {1, false, false},    {30, false, false},   {51, false, false},
      {9000, false, false},  {9500, false, false},
  };
  // The code is streamed into each failure, since the loop carries on after a mismatch.
  for (const auto& c : cases) {
    EXPECT_EQ(IsClientRequestCode(c.Code), c.Sent) << c.Code;
    EXPECT_EQ(RequestExpectsReply(c.Code), c.Answered) << c.Code;
  }
}

}  // namespace
}  // namespace zdb
