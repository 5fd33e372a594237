/*
 * Drives exceptions through ProcessException and the handler lists and checks which handlers ran,
 * in what order, in which thread, and what became of the exception. The fixture installs the
 * hooks, registers recording handlers and takes everything down again. Starting the worker thread
 * is left to the tests that want it, and without it the raising thread does the handling. Handlers
 * capture nothing, so they report back through global pointers and static variables. Later tests
 * call the notification functions directly, hold the program's threads, or leave the main thread
 * unresponsive for the freeze watchdog. Those that involve the main thread rely on the test body
 * running in it, and on whether that body pumps messages.
 */
#include "report/qelcentral.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/sysinfo.h"
#include "report/qelfreeze.h"
#include "report/qelhandlers.h"
#include "report/qelprocess.h"
#include "report/qelthreads.h"
#include "report/qeltools_msg.h"

// An abort the program raised on purpose (the class name is what counts).
class EAbort : public std::exception {};
// Shows that a descendant of the abort class counts as an abort too, not just the exact class.
class EAbortDerived : public EAbort {};

namespace {

using namespace std::chrono_literals;
using qel::TIQEException;
using Clock = std::chrono::steady_clock;

// What the handlers of a test saw. Written by handlers in other threads.
struct TSeen {
  // Guards the four vectors. Shows is atomic and needs no lock. Tests read the vectors directly
  // once the raising call has returned or its thread has been joined.
  std::mutex Lock;
  // Add appends to all four vectors under one lock, so the same index describes the same handler
  // call in each of them.
  std::vector<qel::TExceptPhase> Phases;
  std::vector<uint32_t> Threads;
  std::vector<uintptr_t> Addresses;
  std::vector<qel::TExceptType> Types;
  std::atomic<int> Shows{0};
  void Add(TIQEException& E) {
    std::lock_guard<std::mutex> guard(Lock);
    Phases.push_back(E.GetPhase());
    // Add runs inside the handler, so this is the thread that does the handling, which need not be
    // the one that raised the exception.
    Threads.push_back(platform::ThreadId());
    Addresses.push_back(E.GetExceptAddr());
    Types.push_back(E.GetExceptType());
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(Lock);
    return Phases.size();
  }
};
// SetUp sets this before it registers handlers that use it, and TearDown clears it last, after the
// worker that could still call them is closed.
TSeen* gSeen = nullptr;

// Records each phase, and keeps the worker from composing a report the test does not look at.
void Recorder(TIQEException& E, bool&) {
  // Decided in the first of the three phases, so the choice is in place before the later ones run.
  if (E.GetPhase() == qel::epQuickFiltering) E.SetCreateBugReport(false);
  gSeen->Add(E);
}
void NoReport(TIQEException& E, bool&) { E.SetCreateBugReport(false); }
// Handles the exception in the first phase.
void Filter(TIQEException& E, bool& Handled) {
  // Runs in whatever phase it is registered for, and records the call before handling it, so a
  // handled exception still leaves one record.
  gSeen->Add(E);
  Handled = true;
}

// Gives each test three recording handlers and a presentation that is only counted. It starts no
// worker: a test that needs one calls InitExceptionWorker itself, and TearDown closes it.
class CentralTest : public ::testing::Test {
 protected:
  using WStr = qel::WStr;
  void SetUp() override {
    // Saved before anything is installed, so that TearDown can put back what was there before the
    // test.
    FSavedHooks = qel::ExceptionHooks();
    gSeen = &FSeen;
    qel::ClearHandlers();
    qel::InstallCentralExceptionHooks();
    // Read back after the installation, so that only the two members below change and the other
    // installed hooks stay in force.
    qel::TExceptionHooks hooks = qel::ExceptionHooks();
    hooks.PresentException = [](TIQEException&) { ++gSeen->Shows; };
    hooks.TakeScreenshot = nullptr;
    qel::SetExceptionHooks(hooks);
    // One registration per phase: an exception that passes through all three leaves three records,
    // which is the count many tests expect.
    for (auto phase : {qel::epQuickFiltering, qel::epMainPhase, qel::epPostProcessing})
      qel::RegisterExceptionHandler(Recorder, qel::tsHandlingThread, phase);
  }
  void TearDown() override {
    // The threads are closed before the handlers and hooks they use are taken away. In the other
    // order a late call could run into a cleared gSeen.
    qel::CloseFreezeWatchdog();
    qel::CloseExceptionWorker();
    qel::CloseHandlerWindow();
    qel::ClearHandlers();
    // Puts default values back, which undoes a program kind set by a test.
    qel::SetCentralHooks({});
    qel::SetExceptionHooks(FSavedHooks);
    gSeen = nullptr;
  }
  // Sends a runtime_error with the text "boom" through ProcessException. Address is a made-up
  // number by which a test recognises its exception among the recorded ones. With CanContinue
  // false the call ends the process, so that is for tests that run it in a child process.
  // ReportOut, if given, receives the report text.
  static void Raise(uintptr_t Address, bool CanContinue = true, qel::TExceptType Type = qel::etNormal,
                    WStr* ReportOut = nullptr) {
    const std::exception_ptr object = std::make_exception_ptr(std::runtime_error("boom"));
    qel::ProcessException(Type, &object, Address, CanContinue, 0, 0, nullptr, qel::esManual, nullptr, 0, ReportOut);
  }
  TSeen FSeen;
  qel::TExceptionHooks FSavedHooks;
};

TEST_F(CentralTest, TheRequestHasAFixedLayoutAndFitsThePipeWhole) {
  EXPECT_EQ(sizeof(qel::TExceptionRequest), 144u);
  qel::TExceptionRequest stop;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&stop);
  // Every byte is compared, padding included, not just the fields. The assertion stops at the
  // first nonzero byte instead of listing up to 144 failures.
  for (size_t i = 0; i < sizeof stop; ++i) ASSERT_EQ(bytes[i], 0) << "the stop request is all zeros, byte " << i;
}

TEST_F(CentralTest, WithoutAWorkerTheCallingThreadHandlesEveryPhase) {
  Raise(0x1234);
  // An assertion and not an expectation, because the index access below needs at least one record.
  ASSERT_EQ(FSeen.Count(), 3u);
  EXPECT_EQ(FSeen.Phases, (std::vector<qel::TExceptPhase>{qel::epQuickFiltering, qel::epMainPhase, qel::epPostProcessing}));
  for (uint32_t tid : FSeen.Threads) EXPECT_EQ(tid, platform::ThreadId());
  EXPECT_EQ(FSeen.Addresses[0], 0x1234u);
  EXPECT_EQ(FSeen.Shows.load(), 1);
}

TEST_F(CentralTest, TheWorkerHandlesTheRequestWhileTheCallerWaits) {
  qel::InitExceptionWorker();
  static std::atomic<bool> finished{false};
  // A static keeps its value when the test is repeated in the same process, so it is set here and
  // not left to the initialiser.
  finished = false;
  // Slow on purpose: a caller that did not wait for the worker would return about 200 ms before
  // finished is set, and the check in the thread would fail.
  qel::RegisterExceptionHandler(
      [](TIQEException&, bool&) {
        std::this_thread::sleep_for(200ms);
        finished = true;
      },
      qel::tsHandlingThread, qel::epPostProcessing);
  uint32_t caller = 0;
  std::thread t([&] {
    caller = platform::ThreadId();
    Raise(0x42);
    EXPECT_TRUE(finished.load()) << "the caller returned before the worker was done";
  });
  t.join();
  ASSERT_EQ(FSeen.Count(), 3u);
  const uint32_t worker = qel::ExceptionWorkerThreadId();
  ASSERT_NE(worker, 0u);
  for (uint32_t tid : FSeen.Threads) EXPECT_EQ(tid, worker);
  EXPECT_NE(worker, caller);
  // A position of 0 means that the description begins with this name and does not merely contain
  // it. The second argument makes the function describe the worker, which it leaves blank by
  // default.
  EXPECT_EQ(qel::DescribeThread(worker, true).find(u"qelExcept - HandleExceptionThread"), 0u);
  // The library's own threads are left out of reports.
  EXPECT_EQ(qel::DescribeThread(worker), u"");
}

TEST_F(CentralTest, RequestsOfManyThreadsArriveWholeAndAreHandledOnceEach) {
  qel::InitExceptionWorker();
  // The history belongs to the whole process and the exceptions below change it, so it is kept
  // here and put back at the end.
  const qel::TExceptionTimes before = qel::ExceptionTimes();
  // Eight threads with six exceptions each make 48 exceptions, and three phases for each make 144
  // records.
  constexpr int kThreads = 8, kEach = 6;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Every exception gets an address of its own: thread 2 with i = 3 uses 0x10000 + 203. The
      // step of 100 keeps the threads apart, as i stays below 6.
      for (int i = 0; i < kEach; ++i) Raise(static_cast<uintptr_t>(0x10000 + t * 100 + i));
    });
  for (auto& t : threads) t.join();
  ASSERT_EQ(FSeen.Count(), static_cast<size_t>(3 * kThreads * kEach));
  // A multiset, because each address is expected three times, once per phase. A lost, mixed-up or
  // repeated request would change at least one of the counts.
  std::multiset<uintptr_t> seen(FSeen.Addresses.begin(), FSeen.Addresses.end());
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen.count(static_cast<uintptr_t>(0x10000 + t * 100 + i)), 3u);
  const qel::TExceptionTimes after = qel::ExceptionTimes();
  EXPECT_GT(after[0], 0);
  // Equal neighbours are allowed, since exceptions raised close together can share a time stamp.
  for (size_t i = 1; i < after.size(); ++i) EXPECT_LE(after[i], after[i - 1]) << "newest first";
  EXPECT_GE(after[0], before[0]);
  qel::SetExceptionTimes(before);
}

TEST_F(CentralTest, WhileTheLibraryStartsOrEndsTheCallingThreadHandlesItsOwnException) {
  qel::InitExceptionWorker();
  qel::SetModuleInitOrFinal(true);  // no other thread may work for us now
  std::thread t([] { Raise(0x43); });
  t.join();
  // Reset before the assertion below: a failing ASSERT leaves the test at once, and the flag would
  // stay set for the tests that follow.
  qel::SetModuleInitOrFinal(false);
  ASSERT_EQ(FSeen.Count(), 3u);
  EXPECT_NE(FSeen.Threads[0], qel::ExceptionWorkerThreadId());
}

TEST_F(CentralTest, TheWorkersOwnExceptionsAreIgnored) {
  qel::InitExceptionWorker();
  static std::atomic<int> nested{0};
  nested = 0;
  qel::RegisterExceptionHandler(
      [](TIQEException&, bool&) {
        ++nested;
        Raise(0x99);  // from the worker itself: no second request, no wait for itself
      },
      qel::tsHandlingThread, qel::epMainPhase);
  std::thread t([] { Raise(0x1); });
  t.join();
  // If the nested exception were handled as well, it would reach this main-phase handler again and
  // the count would pass 1. It would also add records to the three that belong to the outer
  // exception.
  EXPECT_EQ(nested.load(), 1);
  EXPECT_EQ(FSeen.Count(), 3u);
}

TEST_F(CentralTest, AnAbortIsNeverReported) {
  qel::InitExceptionWorker();
  for (const std::exception_ptr& object : {std::make_exception_ptr(EAbort()), std::make_exception_ptr(EAbortDerived())}) {
    qel::ProcessException(qel::etNormal, &object, 0x5, true, 0, 0, nullptr, qel::esManual, nullptr, 0, nullptr);
  }
  EXPECT_EQ(FSeen.Count(), 0u);
  EXPECT_EQ(FSeen.Shows.load(), 0);
}

TEST_F(CentralTest, AnAbortThatCannotContinueEndsTheProcessWithoutAReport) {
  // The exit codes tell the outcomes apart: 9 if a handler was reached, 0 if ProcessException
  // returned, and 1 if it ended the process itself, which is what is expected.
  EXPECT_EXIT(
      {
        qel::RegisterExceptionHandler([](TIQEException&, bool&) { _exit(9); }, qel::tsHandlingThread, qel::epQuickFiltering);
        const std::exception_ptr object = std::make_exception_ptr(EAbort());
        qel::ProcessException(qel::etNormal, &object, 0x5, false, 0, 0, nullptr, qel::esManual, nullptr, 0, nullptr);
        _exit(0);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(CentralTest, AnExceptionThatCannotContinueClosesTheProgramAfterAnnouncingIt) {
  // EXPECT_EXIT runs the block in a child process, so the test program outlives the exit. The
  // _exit(0) is reached only if Raise returns, and then the expected code 1 does not match.
  EXPECT_EXIT(
      {
        qel::RegisterActionHandler(
            [](qel::TExceptAction Action, TIQEException&, bool& Handled) {
              // Written to stderr because the macro compares the child's error output with its
              // last argument.
              if (Action == qel::eaCloseApplication) fprintf(stderr, "closing announced\n");
              Handled = true;  // an announcement cannot stop the end
            },
            qel::tsHandlingThread);
        Raise(0x6, false);
        _exit(0);
      },
      ::testing::ExitedWithCode(1), "closing announced");
}

TEST_F(CentralTest, AStopRequestOfZerosEndsTheWorkerWithinHalfASecond) {
  qel::InitExceptionWorker();
  // The id is polled with a limit, so the test does not depend on it being set by the time
  // InitExceptionWorker returns.
  const auto deadline = Clock::now() + 2s;
  while (qel::ExceptionWorkerThreadId() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  const uint32_t worker = qel::ExceptionWorkerThreadId();
  ASSERT_NE(worker, 0u);
  const auto start = Clock::now();
  qel::CloseExceptionWorker();
  EXPECT_LT(Clock::now() - start, 500ms);
  EXPECT_EQ(qel::ExceptionWorkerThreadId(), 0u);
  // An id reset to 0 would not prove that the thread is gone, so the list of the process's threads
  // is searched as well.
  const auto ids = qel::ListOwnThreadIds();
  EXPECT_EQ(std::find(ids.begin(), ids.end(), worker), ids.end()) << "the worker thread has ended";
  // Without a worker, exceptions are handled where they happen.
  Raise(0x7);
  // With at, a missing record throws and fails the test, where an index would read past the end.
  EXPECT_EQ(FSeen.Threads.at(0), platform::ThreadId());
}

TEST_F(CentralTest, HiddenExceptionsReachTheExceptionHandlersOnlyWhenAHiddenHandlerSaysSo) {
  static std::atomic<bool> report{false};
  // Handled set to true ends the matter for a hidden exception. With report set, the handler
  // leaves it unhandled and it goes on through the three phases.
  qel::RegisterHiddenExceptionHandler([](TIQEException&, bool& Handled) { Handled = !report.load(); },
                                      qel::tsHandlingThread);
  const qel::TExceptionTimes before = qel::ExceptionTimes();
  for (bool r : {false, true}) {
    report = r;
    // Records add up over the passes of the loop, so only the growth since this point is compared.
    const size_t was = FSeen.Count();
    Raise(0x8, true, qel::etHidden);
    EXPECT_EQ(FSeen.Count() - was, r ? 3u : 0u) << r;
  }
  EXPECT_EQ(qel::ExceptionTimes(), before) << "hidden exceptions are not counted in the history";
  Raise(0x9);
  // The new exception takes the front of the history and moves the former newest entry to index 1.
  EXPECT_EQ(qel::ExceptionTimes()[1], before[0]);
  qel::SetExceptionTimes(before);
}

TEST_F(CentralTest, AnExceptionHandledEarlyIsNotShownWhileLatePhasesCannotHandleIt) {
  struct TCase {
    qel::TExceptPhase Phase;
    // Presentations expected. Handling in one of the first two phases prevents the presentation,
    // while in post-processing it comes too late.
    int Shows;
  } cases[] = {{qel::epQuickFiltering, 0}, {qel::epMainPhase, 0}, {qel::epPostProcessing, 1}};
  for (const TCase& c : cases) {
    // Also drops the fixture's recorders, so the records below come from Filter and the one
    // Recorder registered here.
    qel::ClearHandlers();
    // A complete report would move the post-processing phase on to the complete-report phase.
    qel::RegisterExceptionHandler(NoReport, qel::tsHandlingThread, qel::epQuickFiltering);
    qel::RegisterExceptionHandler(Filter, qel::tsHandlingThread, c.Phase);
    // Registered after Filter. If Filter handles the exception in an earlier phase, its own record
    // is the only one. If both sit in post-processing, both run and leave two, because that phase
    // does not stop at a handled exception.
    qel::RegisterExceptionHandler(Recorder, qel::tsHandlingThread, qel::epPostProcessing);
    FSeen.Shows = 0;
    const size_t was = FSeen.Count();
    Raise(0xA);
    EXPECT_EQ(FSeen.Shows.load(), c.Shows) << c.Phase;
    // The recorder of the post-processing phase runs only when nothing handled the exception before.
    EXPECT_EQ(FSeen.Count() - was, c.Phase == qel::epPostProcessing ? 2u : 1u) << c.Phase;
  }
}

TEST_F(CentralTest, AWebModuleGetsTheReportTextInsteadOfADialog) {
  // The fixture's Recorder switches report creation off, and this test needs the report text.
  qel::ClearHandlers();
  qel::TCentralHooks central;
  central.ProgramKind = qel::TProgramKind::WebModule;
  qel::SetCentralHooks(central);
  qel::InitExceptionWorker();
  qel::RegisterExceptionHandler(
      [](TIQEException& E, bool&) {
        E.SetListThreads(false);
        E.SetPropStr("Plugins", u"");
      },
      qel::tsHandlingThread, qel::epQuickFiltering);
  qel::WStr out;
  std::thread t([&] { Raise(0xB, true, qel::etNormal, &out); });
  t.join();
  EXPECT_EQ(FSeen.Shows.load(), 0);
  EXPECT_NE(out.find(u"boom"), qel::WStr::npos);
  // The placeholder for parts still being worked out must be gone, so the caller has to get the
  // finished text and not an interim one.
  EXPECT_EQ(out.find(u"will be calculated soon"), qel::WStr::npos);
}

TEST_F(CentralTest, TheEmergencyReserveIsReleasedWhileAnExceptionIsHandled) {
  qel::ReserveEmergencyMemory();
  ASSERT_TRUE(qel::EmergencyMemoryHeld());
  // Starts as true, so the check below fails when the reserve is still held and also when the
  // handler never runs.
  static std::atomic<bool> heldDuring{true};
  qel::RegisterExceptionHandler([](TIQEException&, bool&) { heldDuring = qel::EmergencyMemoryHeld(); },
                                qel::tsHandlingThread, qel::epMainPhase);
  Raise(0xC);
  EXPECT_FALSE(heldDuring.load());
  EXPECT_TRUE(qel::EmergencyMemoryHeld());
  // Released by hand, so that the reservation does not outlast the test.
  qel::ReleaseEmergencyMemory();
  EXPECT_FALSE(qel::EmergencyMemoryHeld());
}

// ---- handlers ----

struct TOrder {
  // One short name per call, in the order the handlers ran.
  std::vector<std::string> Calls;
  // True for the handler whose name the test case put into StopAt. If no name matches, every
  // handler passes the exception on.
  bool HandleAt(const std::string& Name) { return Name == StopAt; }
  std::string StopAt;
};
// Points to a local variable of the running test, so each test that sets it clears it again before
// it returns.
TOrder* gOrder = nullptr;

// The first parameter is the object pointer of a method-style handler. It is registered as null
// here and not used.
void ExcMethodA(void*, TIQEException&, bool& Handled) {
  gOrder->Calls.push_back("mA");
  // The OR keeps a flag that is already set. A plain assignment would clear it in a phase that
  // runs on after a handler has handled the exception.
  Handled = Handled || gOrder->HandleAt("mA");
}
void ExcMethodB(void*, TIQEException&, bool& Handled) {
  gOrder->Calls.push_back("mB");
  Handled = Handled || gOrder->HandleAt("mB");
}
void ExcProcA(TIQEException&, bool& Handled) {
  gOrder->Calls.push_back("pA");
  Handled = Handled || gOrder->HandleAt("pA");
}
void ActMethod(void*, qel::TExceptAction, TIQEException&, bool& Handled) {
  gOrder->Calls.push_back("am");
  Handled = Handled || gOrder->HandleAt("am");
}
void ActProc(qel::TExceptAction, TIQEException&, bool& Handled) {
  gOrder->Calls.push_back("ap");
  Handled = Handled || gOrder->HandleAt("ap");
}

// Makes an exception object with a type but no attached C++ exception, for tests that call the
// notification functions directly and bypass ProcessException.
std::shared_ptr<TIQEException> PlainException(qel::TExceptType Type = qel::etNormal) {
  TIQEException::TData data;
  data.ExceptType = Type;
  auto e = TIQEException::Make(0, data);
  e->SetDontCompleteYet(true);
  return e;
}

TEST_F(CentralTest, HandlersRunMethodsFirstAndStopEarlyOnlyUpToTheMainPhase) {
  qel::ClearHandlers();
  TOrder order;
  gOrder = &order;
  for (auto phase : {qel::epMainPhase, qel::epPostProcessing}) {
    qel::RegisterExceptionHandler(qel::TExceptEventOO{ExcMethodA, nullptr}, qel::tsHandlingThread, phase);
    qel::RegisterExceptionHandler(qel::TExceptEventOO{ExcMethodB, nullptr}, qel::tsHandlingThread, phase);
    qel::RegisterExceptionHandler(ExcProcA, qel::tsHandlingThread, phase);
  }
  struct TCase {
    qel::TExceptPhase Phase;
    std::string StopAt;
    std::vector<std::string> Calls;
    // Expected value of the caller's flag. In the post-processing row mA reports the exception as
    // handled, yet all three handlers run and the flag stays false. In the quick-filtering row
    // nothing is registered for the phase, so nothing is called.
    bool Handled;
  } cases[] = {
      {qel::epMainPhase, "", {"mA", "mB", "pA"}, false},
      {qel::epMainPhase, "mA", {"mA"}, true},
      {qel::epMainPhase, "pA", {"mA", "mB", "pA"}, true},
      {qel::epPostProcessing, "mA", {"mA", "mB", "pA"}, false},
      {qel::epQuickFiltering, "", {}, false},
  };
  for (const TCase& c : cases) {
    auto e = PlainException();
    e->SetPhase(c.Phase);
    order.Calls.clear();
    order.StopAt = c.StopAt;
    bool handled = false;
    // The action argument has no bearing on the result here, since exception handlers are not
    // passed an action.
    qel::NotifyExceptionHandlers(nullptr, qel::kExceptionHandlers, qel::eaSendBugReport, handled, *e);
    EXPECT_EQ(order.Calls, c.Calls) << c.Phase << " " << c.StopAt;
    EXPECT_EQ(handled, c.Handled) << c.Phase << " " << c.StopAt;
  }
  // An exception that calls no handlers.
  auto quiet = PlainException();
  quiet->SetPhase(qel::epMainPhase);
  // The phase is one in which the rows above did run handlers, so an empty list can only come from
  // this switch.
  quiet->SetCallHandlers(false);
  order.Calls.clear();
  bool handled = false;
  qel::NotifyExceptionHandlers(nullptr, qel::kExceptionHandlers, qel::eaSendBugReport, handled, *quiet);
  EXPECT_TRUE(order.Calls.empty());
  gOrder = nullptr;
}

TEST_F(CentralTest, TheSynchronisationKindDecidesWhereAHandlerRuns) {
  // Kind, call in the main thread, main thread unreachable -> runs in this call.
  struct TCase {
    qel::TSyncKind Kind;
    // Runs is both the expected result of RunHandlers and whether the handler is called. A
    // main-thread pass skips tsHandlingThread handlers, and when the main thread cannot be reached
    // only tsMainThreadOrHere still runs in that pass.
    bool CallSync, SyncFailed, Runs;
  } cases[] = {
      {qel::tsHandlingThread, false, false, true},   {qel::tsHandlingThread, true, false, false},
      {qel::tsHandlingThread, true, true, false},    {qel::tsMainThread, false, false, false},
      {qel::tsMainThread, true, false, true},        {qel::tsMainThread, true, true, false},
      {qel::tsMainThreadOrHere, false, false, false}, {qel::tsMainThreadOrHere, true, false, true},
      {qel::tsMainThreadOrHere, true, true, true},
  };
  TOrder order;
  gOrder = &order;
  auto e = PlainException();
  e->SetPhase(qel::epMainPhase);
  for (const TCase& c : cases) {
    qel::ClearHandlers();
    qel::RegisterExceptionHandler(ExcProcA, c.Kind, qel::epMainPhase);
    order.Calls.clear();
    qel::TFireHandlersParams params;
    // The plain pointer carries no ownership, so e has to stay alive through the whole loop.
    params.Exc = e.get();
    params.CallSync = c.CallSync;
    params.SyncFailed = c.SyncFailed;
    EXPECT_EQ(qel::RunHandlers(params), c.Runs) << int(c.Kind) << c.CallSync << c.SyncFailed;
    EXPECT_EQ(order.Calls.size(), c.Runs ? 1u : 0u);
  }
  gOrder = nullptr;
}

TEST_F(CentralTest, ActionHandlersStopOnceHandled) {
  qel::ClearHandlers();
  TOrder order;
  gOrder = &order;
  qel::RegisterActionHandler(qel::TExceptActionEventOO{ActMethod, nullptr}, qel::tsHandlingThread);
  qel::RegisterActionHandler(ActProc, qel::tsHandlingThread);
  // Each pair holds the name to stop at and the calls expected. Handling at am leaves ap uncalled.
  // Handling at ap gives the same calls as not handling at all, so there only the flag shows the
  // difference.
  for (const auto& [stopAt, calls] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"", {"am", "ap"}}, {"am", {"am"}}, {"ap", {"am", "ap"}}}) {
    order.Calls.clear();
    order.StopAt = stopAt;
    auto e = PlainException();
    bool handled = false;
    qel::NotifyExceptionHandlers(nullptr, qel::kActionHandlers, qel::eaContinueApplication, handled, *e);
    EXPECT_EQ(order.Calls, calls) << stopAt;
    EXPECT_EQ(handled, !stopAt.empty());
  }
  gOrder = nullptr;
}

// Pumps the calling (main) thread's messages until Done.
void PumpUntil(const std::atomic<bool>& Done, std::chrono::milliseconds Limit = 10s) {
  const auto end = Clock::now() + Limit;
  while (!Done.load() && Clock::now() < end) qel::ProcessThreadMessages(10);
}

TEST_F(CentralTest, SynchronisedHandlersRunInTheServingMainThread) {
  ASSERT_EQ(platform::ThreadId(), qel::MainThreadId()) << "the tests run in the process's first thread";
  qel::ClearHandlers();
  qel::InitHandlerWindow();
  static std::atomic<uint32_t> ranIn{0};
  ranIn = 0;
  qel::RegisterExceptionHandler([](TIQEException&, bool&) { ranIn = platform::ThreadId(); }, qel::tsMainThread,
                                qel::epMainPhase);
  std::atomic<bool> done{false};
  bool handled = false;
  std::thread t([&] {
    auto e = PlainException();
    e->SetPhase(qel::epMainPhase);
    qel::NotifyExceptionHandlers(nullptr, qel::kExceptionHandlers, qel::eaSendBugReport, handled, *e);
    done = true;
  });
  // The pumping has to come before the join: the other thread waits in NotifyExceptionHandlers for
  // this one, and a main thread blocked in join would not serve the call.
  PumpUntil(done);
  t.join();
  EXPECT_EQ(ranIn.load(), qel::MainThreadId());
}

TEST_F(CentralTest, AnUnreachableMainThreadRunsOnlyTheHandlersThatMayRunElsewhere) {
  qel::ClearHandlers();
  qel::InitHandlerWindow();  // this thread will not serve it
  static std::atomic<int> mainOnly{0}, orHere{0};
  mainOnly = 0;
  orHere = 0;
  qel::RegisterExceptionHandler([](TIQEException&, bool&) { ++mainOnly; }, qel::tsMainThread, qel::epMainPhase);
  qel::RegisterExceptionHandler([](TIQEException&, bool&) { ++orHere; }, qel::tsMainThreadOrHere, qel::epMainPhase);
  for (auto type : {qel::etNormal, qel::etFrozen}) {
    mainOnly = 0;
    orHere = 0;
    std::chrono::steady_clock::duration took{};
    // The notification comes from another thread while the main thread sits in join without
    // pumping, which is what makes it unreachable.
    std::thread t([&] {
      auto e = PlainException(type);
      e->SetPhase(qel::epMainPhase);
      bool handled = false;
      const auto start = Clock::now();
      qel::NotifyExceptionHandlers(nullptr, qel::kExceptionHandlers, qel::eaSendBugReport, handled, *e);
      took = Clock::now() - start;
    });
    t.join();
    EXPECT_EQ(mainOnly.load(), 0) << int(type);
    EXPECT_EQ(orHere.load(), 1) << int(type);
    if (type == qel::etNormal) {
      // The bound is 100 ms below the probe's wait, so a slightly early wake-up does not fail the
      // test.
      EXPECT_GE(took, 1400ms) << "the probe waits 1,500 ms for the main thread";
      EXPECT_LT(took, 5s);
    } else {
      EXPECT_LT(took, 1000ms) << "a frozen main thread is not asked at all";
    }
  }
  // Drop the unanswered probe and call left in this thread's queue.
  qel::CloseHandlerWindow();
  qel::ProcessThreadMessages(0);
}

TEST_F(CentralTest, TheMainThreadServesSynchronisedHandlersWhileItWaitsForTheWorker) {
  qel::InitHandlerWindow();
  qel::InitExceptionWorker();
  static std::atomic<uint32_t> ranIn{0};
  ranIn = 0;
  qel::RegisterExceptionHandler([](TIQEException&, bool&) { ranIn = platform::ThreadId(); }, qel::tsMainThread,
                                qel::epMainPhase);
  const auto start = Clock::now();
  // The main thread waits for the worker while the worker needs the main thread for the handler
  // above. Unless the wait also serves messages, the handler is not run.
  Raise(0xD);  // from the main thread
  EXPECT_EQ(ranIn.load(), qel::MainThreadId());
  // A probe without an answer would take about 1,500 ms, so this limit tells an answered probe
  // from one that timed out.
  EXPECT_LT(Clock::now() - start, 1400ms) << "the main thread answered the probe at once";
  EXPECT_EQ(FSeen.Count(), 3u);
}

TEST_F(CentralTest, HandlerListsStaySoundWhileThreadsRegisterAndFire) {
  qel::ClearHandlers();
  static std::atomic<int> calls{0};
  calls = 0;
  // How often this runs depends on timing, so the number is not compared. What is checked is that
  // all threads come to an end and that both lists can be emptied.
  auto proc = [](TIQEException&, bool&) { ++calls; };
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      while (!stop.load()) {
        qel::RegisterExceptionHandler(proc, qel::tsHandlingThread, qel::epMainPhase);
        // Not unregistered in the loop, so ClearHandlers still has action handlers to remove at
        // the end.
        qel::RegisterActionHandler([](qel::TExceptAction, TIQEException&, bool&) {}, qel::tsHandlingThread);
        qel::UnregisterExceptionHandler(proc);
        qel::HasCompletePhaseHandler();
      }
    });
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      auto e = PlainException();
      e->SetPhase(qel::epMainPhase);
      for (int n = 0; n < 300; ++n) {
        bool handled = false;
        qel::NotifyExceptionHandlers(nullptr, qel::kExceptionHandlers, qel::eaSendBugReport, handled, *e);
      }
    });
  std::this_thread::sleep_for(300ms);
  stop = true;
  for (auto& t : threads) t.join();
  qel::ClearHandlers();
  EXPECT_FALSE(qel::HandlersExist(qel::kExceptionHandlers));
  EXPECT_FALSE(qel::HandlersExist(qel::kActionHandlers));
}

TEST_F(CentralTest, TheExceptionCounterGivesEveryReportItsOwnNumber) {
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  std::mutex lock;
  std::set<qel::WStr> numbers;
  const int64_t before = qel::ExceptionCounter();
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        auto e = PlainException();
        e->SetListThreads(false);
        const qel::WStr number = e->GetBugReportHeader()->GetContent(u"exception number");
        std::lock_guard<std::mutex> guard(lock);
        numbers.insert(number);
      }
    });
  for (auto& t : threads) t.join();
  // Six threads with three reports each make 18 numbers. The set drops duplicates, so a smaller
  // size means that a number was given out twice.
  EXPECT_EQ(numbers.size(), static_cast<size_t>(kThreads * 3));
  EXPECT_EQ(qel::ExceptionCounter(), before + kThreads * 3);
}

// ---- holding threads ----

void CreatorMark() {}

TEST_F(CentralTest, ThreadsOfTheProgramAreHeldAtTheirNextMessageRetrieval) {
  std::atomic<bool> stop{false};
  std::atomic<int> loopsA{0}, loopsB{0};
  std::atomic<uint32_t> tidA{0}, tidB{0};
  // Recorded decides whether the thread gets an entry with a creator in the program's code, given
  // as the address of CreatorMark. That is what separates the held thread from the one left
  // running.
  auto loop = [&](std::atomic<int>& Loops, std::atomic<uint32_t>& Tid, bool Recorded) {
    Tid = platform::ThreadId();
    if (Recorded)
      qel::RecordThreadInfo(Tid, {}, u"", qel::MainThreadId(), reinterpret_cast<uintptr_t>(&CreatorMark), u"");
    qel::ThreadMessageWindow();
    while (!stop.load()) {
      qel::ProcessThreadMessages(2);
      ++Loops;
    }
  };
  std::thread a(loop, std::ref(loopsA), std::ref(tidA), true);   // made by the program's code
  std::thread b(loop, std::ref(loopsB), std::ref(tidB), false);  // no creator known
  while (loopsA.load() < 3 || loopsB.load() < 3) std::this_thread::sleep_for(1ms);

  std::atomic<bool> done{false};
  std::vector<uint32_t> held;
  std::thread handler([&] {
    qel::SuspendLibraryThreads(true, 0);
    held = qel::HeldThreadIds();
    // A thread is held only when it next retrieves messages, so it gets 50 ms to arrive there
    // before the counters are sampled.
    std::this_thread::sleep_for(50ms);
    const int a0 = loopsA.load(), b0 = loopsB.load();
    std::this_thread::sleep_for(150ms);
    // One more loop is allowed, because the thread may have been between retrieving its messages
    // and counting when a0 was read.
    EXPECT_LE(loopsA.load(), a0 + 1) << "a held thread does not go on";
    EXPECT_GT(loopsB.load(), b0 + 5) << "a thread without a known creator is not held";
    qel::SuspendLibraryThreads(false, 0);
    done = true;
  });
  handler.join();
  EXPECT_NE(std::find(held.begin(), held.end(), tidA.load()), held.end());
  EXPECT_EQ(std::find(held.begin(), held.end(), tidB.load()), held.end());
  // Sampled after the release, so five further loops prove that the thread is running again.
  const int a1 = loopsA.load();
  const auto end = Clock::now() + 5s;
  while (loopsA.load() < a1 + 5 && Clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_GE(loopsA.load(), a1 + 5) << "released again";
  EXPECT_TRUE(qel::HeldThreadIds().empty());
  stop = true;
  a.join();
  b.join();
  // Replaces the entry by one without a creator. Thread ids can be reused, and a later thread with
  // this id would otherwise pass for one made by the program.
  qel::RecordThreadInfo(tidA, {}, u"", 0, 0, u"");
}

TEST_F(CentralTest, TheWorkerHoldsTheProgramsThreadsDuringTheMainPhaseWhenAsked) {
  qel::InitExceptionWorker();
  static std::atomic<uint32_t> other{0};
  // Written by the handler and read after the raising thread is joined. It has no lock, so it must
  // not be read before that.
  static std::vector<uint32_t> heldInMain;
  heldInMain.clear();
  // Asked for in quick filtering, so that the threads are already held when the main-phase handler
  // lists them.
  qel::RegisterExceptionHandler([](TIQEException& E, bool&) { E.SetSuspendThreads(true); }, qel::tsHandlingThread,
                                qel::epQuickFiltering);
  qel::RegisterExceptionHandler([](TIQEException&, bool&) { heldInMain = qel::HeldThreadIds(); },
                                qel::tsHandlingThread, qel::epMainPhase);
  std::atomic<bool> stop{false};
  std::thread t([&] {
    const uint32_t self = platform::ThreadId();
    qel::RecordThreadInfo(self, {}, u"", qel::MainThreadId(), reinterpret_cast<uintptr_t>(&CreatorMark), u"");
    other = self;  // known to the thread list from here on
    while (!stop.load()) qel::ProcessThreadMessages(2);
  });
  while (other.load() == 0) std::this_thread::sleep_for(1ms);
  std::thread raiser([] { Raise(0xE); });
  raiser.join();
  EXPECT_NE(std::find(heldInMain.begin(), heldInMain.end(), other.load()), heldInMain.end());
  EXPECT_TRUE(qel::HeldThreadIds().empty()) << "released at the end of the exception";
  stop = true;
  t.join();
  qel::RecordThreadInfo(other, {}, u"", 0, 0, u"");
  // This (main) thread's queue got the hold notices.
  qel::ProcessThreadMessages(0);
}

TEST_F(CentralTest, TheThreadThatHoldsTheOthersIsNeverHeldItself) {
  // No worker: the main thread handles its own exception and shows a dialog that handles messages.
  static std::atomic<bool> served{false};
  served = false;
  qel::InitHandlerWindow();
  qel::RegisterExceptionHandler([](TIQEException& E, bool&) { E.SetSuspendThreads(true); }, qel::tsHandlingThread,
                                qel::epQuickFiltering);
  qel::RegisterExceptionHandler(
      [](TIQEException&, bool&) {
        // A held thread stops where it retrieves messages. If the holding thread were held as
        // well, it would be stuck here and served would never be set.
        qel::ProcessThreadMessages(0);
        served = true;
      },
      qel::tsHandlingThread, qel::epMainPhase);
  Raise(0xF);
  EXPECT_TRUE(served.load());
  EXPECT_TRUE(qel::HeldThreadIds().empty());
  qel::ProcessThreadMessages(0);
}

// ---- the freeze watchdog ----

struct TFreezes {
  // Guards At, which the handler fills while the test's own thread reads it.
  std::mutex Lock;
  std::vector<Clock::time_point> At;
  size_t Count() {
    std::lock_guard<std::mutex> guard(Lock);
    return At.size();
  }
};
TFreezes* gFreezes = nullptr;

void FreezeRecorder(TIQEException& E, bool& Handled) {
  // Other exceptions pass on unhandled and unrecorded, so the count covers the watchdog's reports
  // alone.
  if (E.GetExceptType() != qel::etFrozen || E.GetSource() != qel::esAntiFreezeCheck) return;
  std::lock_guard<std::mutex> guard(gFreezes->Lock);
  gFreezes->At.push_back(Clock::now());
  Handled = true;
}

// Adds a running watchdog with a short time-out, and replaces the fixture's recorders with one
// that notes when a freeze is reported. The main thread answers probes only while a test pumps its
// messages, so a test that merely sleeps looks frozen.
class FreezeTest : public CentralTest {
 protected:
  void SetUp() override {
    CentralTest::SetUp();
    gFreezes = &FFreezes;
    qel::ClearHandlers();
    qel::RegisterExceptionHandler(FreezeRecorder, qel::tsHandlingThread, qel::epQuickFiltering);
    FSavedTimeout = qel::FreezeTimeoutMs();
    // Set before the watchdog starts, so that its first round already uses it. A freeze takes ten
    // unanswered rounds, and 200 ms divided by ten gives the 20 ms.
    qel::SetFreezeTimeout(200);  // a probe every 20 ms
    qel::InitExceptionWorker();
    qel::InitFreezeWatchdog();
    const auto end = Clock::now() + 2s;
    while (qel::FreezeWatchdogThreadId() == 0 && Clock::now() < end) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    // Closed first, so that no new probes arrive while the next line clears those already in this
    // thread's queue.
    qel::CloseFreezeWatchdog();
    qel::ProcessThreadMessages(0);
    qel::SetFreezeTimeout(FSavedTimeout);
    // Closes the worker, which may still be in FreezeRecorder, so gFreezes must stay valid until
    // this returns.
    CentralTest::TearDown();
    gFreezes = nullptr;
  }
  TFreezes FFreezes;
  uint32_t FSavedTimeout = 0;
};

TEST_F(FreezeTest, AMainThreadThatAnswersIsNeverReported) {
  ASSERT_NE(qel::FreezeWatchdogThreadId(), 0u);
  const auto end = Clock::now() + 600ms;  // three times the freeze time-out
  while (Clock::now() < end) qel::ProcessThreadMessages(5);
  EXPECT_EQ(FFreezes.Count(), 0u);
  // A probe may be open for a moment before it is answered, so a low count is accepted and not
  // just 0.
  EXPECT_LT(qel::FreezeRounds(), 3);
}

TEST_F(FreezeTest, TenUnansweredProbesReportTheFreezeAndTheNextReportComesLater) {
  // Taken shortly after SetUp started the watchdog, so part of the first round may already be
  // over. The bound of 190 ms instead of 200 leaves room for that.
  const auto start = Clock::now();
  const auto end = start + 5s;
  while (FFreezes.Count() < 2 && Clock::now() < end) std::this_thread::sleep_for(5ms);  // not answering
  ASSERT_GE(FFreezes.Count(), 2u);
  // The watchdog is still running and may add a third report, which can move the vector's storage,
  // so the lock is held while its elements are read.
  std::lock_guard<std::mutex> guard(FFreezes.Lock);
  const auto first = FFreezes.At[0] - start, second = FFreezes.At[1] - FFreezes.At[0];
  EXPECT_GE(first, 190ms) << "ten rounds of 20 ms";
  // Only lower bounds: on a loaded machine either wait can stretch by any amount, so comparing the two
  // waits with each other says nothing about the longer rounds.
  EXPECT_GE(second, 290ms) << "ten rounds of 30 ms";
}

TEST_F(FreezeTest, PausesNestAndStartTheCountOver) {
  // Lets about half of the ten rounds build up first, so that the pause has a count to throw away.
  const auto end = Clock::now() + 2s;
  while (qel::FreezeRounds() < 5 && Clock::now() < end) std::this_thread::sleep_for(2ms);
  ASSERT_GE(qel::FreezeRounds(), 5);
  qel::PauseFreezeWatchdog(true);
  // The second pause makes the first resume below insufficient: counting may start again only
  // after as many resumes as pauses.
  qel::PauseFreezeWatchdog(true);
  EXPECT_EQ(qel::FreezeRounds(), 0);
  std::this_thread::sleep_for(400ms);  // twice the time-out: nothing counts while paused
  EXPECT_EQ(FFreezes.Count(), 0u);
  qel::PauseFreezeWatchdog(false);
  std::this_thread::sleep_for(400ms);  // still paused once
  EXPECT_EQ(FFreezes.Count(), 0u);
  EXPECT_EQ(qel::FreezeRounds(), 0);
  qel::PauseFreezeWatchdog(false);
  EXPECT_EQ(qel::FreezeRounds(), 0);
  const auto resumed = Clock::now();
  while (FFreezes.Count() == 0 && Clock::now() < resumed + 3s) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(FFreezes.Count(), 1u);
  // If the five rounds from before the pause still counted, about five more, or 100 ms, would be
  // enough for a report and this bound would fail.
  EXPECT_GE(FFreezes.At[0] - resumed, 190ms) << "ten full rounds after the last resume";
}

TEST_F(FreezeTest, AWindowThatPostsTheProbeGetsTheAnswer) {
  static std::atomic<bool> answered{false};
  answered = false;
  std::atomic<bool> stop{false};
  std::thread dialog([&] {
    // Registered before the probe is posted, so the answer cannot arrive while there is no handler
    // for it.
    qel::AddMessageHandler(
        [](qel::TMsgWindowHandle, uint32_t, uintptr_t W, intptr_t L, intptr_t&) {
          if (W == qel::kFreezeAnswer && L == static_cast<intptr_t>(qel::kFreezeAnswer)) answered = true;
        },
        qel::FreezeAnswerMessage());
    const qel::TMsgWindowHandle own = qel::ThreadMessageWindow();
    // The probe carries this thread's own window as a parameter, which tells the main thread where
    // to send the answer.
    qel::PostWindowMessage(qel::ThreadMessageWindow(qel::MainThreadId()), qel::FreezeProbeMessage(), own, 0);
    while (!stop.load() && !answered.load()) qel::ProcessThreadMessages(5);
  });
  // The main thread has to pump here, since it is the one that answers the probe.
  const auto end = Clock::now() + 3s;
  while (!answered.load() && Clock::now() < end) qel::ProcessThreadMessages(5);
  // Ends the other thread's loop even if no answer came, so the join does not hang.
  stop = true;
  dialog.join();
  EXPECT_TRUE(answered.load());
}

// ---- a report without the thread list ----

TEST(BugReportThreads, WithoutTheThreadListTheMainThreadSectionIsLeftOut) {
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> tid{0};
  std::thread other([&] {
    tid = platform::ThreadId();
    while (!stop.load()) std::this_thread::sleep_for(1ms);
  });
  while (tid.load() == 0) std::this_thread::sleep_for(1ms);
  TIQEException::TData data;
  data.ExceptObject = std::make_exception_ptr(std::runtime_error("away from main"));
  // The exception is put down to a thread other than the main one, and that thread is kept running
  // until the text is made.
  data.CrashedThreadId = tid;
  auto e = TIQEException::Make(0, data);
  e->SetDontCompleteYet(true);
  e->SetListThreads(false);
  e->SetPropStr("Plugins", u"");
  // The report has to be complete after this call even though SetDontCompleteYet was set above.
  const qel::WStr text = e->GetBugReport(true);
  stop = true;
  other.join();
  EXPECT_TRUE(e->IsComplete());
  EXPECT_EQ(text.find(u"will be calculated soon"), qel::WStr::npos) << qel::WideStrToUtf8(text);
}

}  // namespace
