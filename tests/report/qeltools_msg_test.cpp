/*
 * Checks the message windows that threads own: how handlers are numbered and removed, in which
 * order a window procedure calls them, and how other threads post, send and close. Record, Other
 * and Method change the running Result in different ways, so one number shows which of them ran
 * and in what order. The tests with a second thread pass window handles and flags through atomics,
 * and the owner thread handles its messages by calling ProcessThreadMessages.
 */
#include "report/qeltools_msg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sysinfo.h"

namespace {

// Null except while HandlersRunInOrderForListedMessages runs; otherwise Record only adds to
// Result. The vector belongs to that test, which clears the pointer before the vector goes out of
// scope.
std::vector<uint32_t>* gSeen = nullptr;

void Record(qel::TMsgWindowHandle, uint32_t Msg, uintptr_t, intptr_t, intptr_t& Result) {
  if (gSeen) gSeen->push_back(Msg);
  Result += 1;
}
// Shifting by a decimal digit makes the order of calls visible: after Record has left 1, a WParam
// of 7 gives 17, while the reverse order would give 8.
void Other(qel::TMsgWindowHandle, uint32_t, uintptr_t WParam, intptr_t, intptr_t& Result) {
  Result = Result * 10 + static_cast<intptr_t>(WParam);
}
void Method(void* Object, qel::TMsgWindowHandle, uint32_t, uintptr_t, intptr_t LParam, intptr_t& Result) {
  *static_cast<intptr_t*>(Object) += LParam;
  Result += 100;
}

// Every test runs on a fresh thread of its own, so that each starts without a window.
template <typename F>
void OnThread(F f) {
  std::thread t(f);
  t.join();
}

TEST(QelMessageWindows, RegistrationNumbersAndDuplicates) {
  OnThread([] {
    EXPECT_EQ(qel::AddMessageHandler(&Record, 0), 1024u);
    EXPECT_EQ(qel::AddMessageHandler(&Record, 0), 1025u);
    EXPECT_EQ(qel::AddMessageHandler(&Record, 0x500), 0x500u);
    EXPECT_EQ(qel::AddMessageHandler(&Record, 0x500), 0u) << "stored once";
    EXPECT_EQ(qel::AddMessageHandler(&Other, 0x500), 0x500u) << "another handler is another registration";
    qel::RemoveMessageHandler(&Record, 1024);
    // 1025 is still taken, so the number freed by the removal above is handed out rather than
    // 1026.
    EXPECT_EQ(qel::AddMessageHandler(&Other, 0), 1024u) << "the lowest free number again";
    const qel::TMsgWindowHandle window = qel::ThreadMessageWindow();
    EXPECT_NE(window, 0u);
    // Number 0 removes all registrations of a handler: here 1025 and 0x500 for Record, then 1024
    // and 0x500 for Other.
    qel::RemoveMessageHandler(&Record, 0);
    qel::RemoveMessageHandler(&Other, 0);
    EXPECT_FALSE(qel::PostWindowMessage(window, 0x500, 0, 0)) << "the last removal destroys the window at once";
  });
}

TEST(QelMessageWindows, HandlersRunInOrderForListedMessages) {
  OnThread([] {
    std::vector<uint32_t> seen;
    gSeen = &seen;
    intptr_t total = 0;
    qel::AddMessageHandler(&Record, 0x600);
    qel::AddMessageHandler(&Other, 0x600);
    qel::AddMessageHandlerEx(nullptr, 0x600, 0, &Method, &total);
    qel::AddMessageHandler(&Record, 0x1A);  // WM_SETTINGCHANGE is passed on
    qel::AddMessageHandler(&Record, 0x100);  // a message outside the list never is
    const qel::TMsgWindowHandle window = qel::ThreadMessageWindow();
    // ((0 + 1) * 10 + 7) + 100
    EXPECT_EQ(qel::HandlerWindowProc(window, 0x600, 7, 5), 117);
    EXPECT_EQ(total, 5);
    EXPECT_EQ(qel::HandlerWindowProc(window, 0x1A, 0, 0), 1);
    EXPECT_EQ(qel::HandlerWindowProc(window, 0x100, 0, 0), 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x600, 0x1A}));
    gSeen = nullptr;
  });
}

TEST(QelMessageWindows, OtherThreadsPostSendAndClose) {
  std::atomic<qel::TMsgWindowHandle> window{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> ready{false};
  std::thread owner([&] {
    qel::AddMessageHandler(
        [](qel::TMsgWindowHandle, uint32_t, uintptr_t WParam, intptr_t, intptr_t& Result) {
          Result = static_cast<intptr_t>(WParam) * 2;
        },
        0x700);
    // The handle is stored before ready is set, so a thread that sees ready also sees the window.
    window = qel::ThreadMessageWindow();
    ready = true;
    while (!stop) qel::ProcessThreadMessages(20);
  });
  while (!ready) std::this_thread::yield();
  // Another thread cannot create a window for the owner, but finds the one it has.
  EXPECT_EQ(qel::ThreadMessageWindow(12345678), 0u);
  intptr_t result = 0;
  ASSERT_TRUE(qel::SendWindowMessage(window, 0x700, 21, 0, 5000, result));
  EXPECT_EQ(result, 42);
  EXPECT_TRUE(qel::PostWindowMessage(window, 0x700, 1, 0));
  stop = true;
  owner.join();
  EXPECT_FALSE(qel::PostWindowMessage(window, 0x700, 1, 0)) << "the window ended with its thread";
  EXPECT_FALSE(qel::SendWindowMessage(window, 0x700, 1, 0, 10, result));
}

TEST(QelMessageWindows, RemovingTheLastHandlerFromAnotherThreadPostsClose) {
  std::atomic<qel::TMsgWindowHandle> window{0};
  std::atomic<uint32_t> tid{0};
  std::atomic<bool> removed{false}, closed{false};
  std::thread owner([&] {
    qel::AddMessageHandler(&Record, 0x800);
    window = qel::ThreadMessageWindow();
    tid = platform::ThreadId();
    while (!removed) std::this_thread::yield();
    // The close arrives as a message and is handled here.
    EXPECT_EQ(qel::ProcessThreadMessages(2000), 1u);
    closed = !qel::PostWindowMessage(window, 0x800, 0, 0);
  });
  while (tid == 0) std::this_thread::yield();
  // tid is stored last by the owner, so handler and window exist by now. The owner handles no
  // messages until removed is set, which leaves the close waiting for it.
  qel::RemoveMessageHandler(&Record, 0x800, tid);
  removed = true;
  owner.join();
  EXPECT_TRUE(closed);
}

}  // namespace
