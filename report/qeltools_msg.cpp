/*
 * Passes messages between threads through one queue per receiving thread. Registering a handler
 * creates the calling thread's window; other threads look it up by handle and queue a message, and
 * a sender also waits on a shared reply object. The owner drains its queue in
 * ProcessThreadMessages, which runs the registered handlers through HandlerWindowProc and then
 * releases the waiting sender. A queue lock or reply lock may be taken while gRegistryLock is
 * held, so gRegistryLock must not be requested while holding one of those.
 */
#include "report/qeltools_msg.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sysinfo.h"

namespace qel {

namespace {

// Shared by sender and receiver, because a sender that timed out leaves while the receiver may
// still write the result. Finished is what the sender waits for, so an answer given before the
// wait begins is not missed.
struct TReply {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  intptr_t Result = 0;
};

struct TQueued {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  std::shared_ptr<TReply> Reply;  // set for a sent message
};

// States: open (queue accepts messages) -> closed (destroyed: posts fail, nothing more is handled).
struct TMsgWindow {
  TMsgWindowHandle Handle = 0;
  uint32_t ThreadId = 0;
  std::mutex QueueLock;
  std::condition_variable QueueSignal;
  std::deque<TQueued> Queue;  // guarded by QueueLock
  bool Closed = false;        // guarded by QueueLock
};

struct TMsgEntry {
  uint32_t Msg = 0;
  TMsgHandler Handler = nullptr;
  TMsgHandlerOO MethodCode = nullptr;
  void* MethodObject = nullptr;
};

struct TRegistryEntry {
  uint32_t ThreadId = 0;
  std::shared_ptr<TMsgWindow> Window;
  std::vector<TMsgEntry> Handlers;
};

// Set before the first registration takes the lock, so that removing a handler in a process that
// never used windows returns without locking.
std::atomic<bool> gRegistryUsed{false};
std::mutex gRegistryLock;
std::vector<TRegistryEntry> gRegistry;                           // guarded by gRegistryLock
// The weak pointers keep no window alive; that is done by the owner's tWindow and the registry
// entry. A window can be here without a registry entry while its WM_CLOSE is still queued.
std::map<TMsgWindowHandle, std::weak_ptr<TMsgWindow>> gWindows;  // every open window, guarded by gRegistryLock
// Starting above 0 leaves 0 free to mean "no window".
std::atomic<TMsgWindowHandle> gNextHandle{0x1000};
std::atomic<TRetrievalHook> gRetrievalHook{nullptr};

// Closes a window: pending senders are released with result 0.
void CloseWindow(TMsgWindow& Window) {
  std::deque<TQueued> pending;
  {
    std::lock_guard<std::mutex> lock(Window.QueueLock);
    // Closing and emptying happen under one lock, so no message can slip in between and leave its
    // sender waiting for the full timeout.
    Window.Closed = true;
    pending.swap(Window.Queue);
  }
  Window.QueueSignal.notify_all();
  for (TQueued& q : pending)
    if (q.Reply) {
      std::lock_guard<std::mutex> lock(q.Reply->Lock);
      q.Reply->Finished = true;
      q.Reply->Done.notify_all();
    }
}

// The calling thread's window, kept alive until it is closed or the thread ends.
struct TThreadWindow {
  std::shared_ptr<TMsgWindow> Window;
  ~TThreadWindow() {
    if (!Window) return;
    {
      std::lock_guard<std::mutex> lock(gRegistryLock);
      // The window leaves both lists before it is closed. A thread that looked it up earlier still
      // holds a valid pointer, and its Enqueue then fails on Closed.
      std::erase_if(gRegistry, [&](const TRegistryEntry& e) { return e.Window == Window; });
      gWindows.erase(Window->Handle);
    }
    CloseWindow(*Window);
  }
};
thread_local TThreadWindow tWindow;

uint32_t OwnThreadId() { return platform::ThreadId(); }

// Caller holds gRegistryLock and must drop the pointer with it: adding or erasing an entry can
// move the others.
TRegistryEntry* FindEntry(uint32_t ThreadId) {
  for (TRegistryEntry& e : gRegistry)
    if (e.ThreadId == ThreadId) return &e;
  return nullptr;
}

// The registry entry of the thread, created for the calling thread. Caller holds gRegistryLock.
TRegistryEntry* WindowEntryLocked(uint32_t ThreadId) {
  const uint32_t self = OwnThreadId();
  if (ThreadId == 0) ThreadId = self;
  if (TRegistryEntry* e = FindEntry(ThreadId)) return e;
  // A window is created only by its own thread, since that thread's tWindow owns it and only that
  // thread drains it.
  if (ThreadId != self) return nullptr;
  // A window of ours that is already out of the registry (its WM_CLOSE not handled yet) ends now.
  if (tWindow.Window) {
    gWindows.erase(tWindow.Window->Handle);
    CloseWindow(*tWindow.Window);
    tWindow.Window.reset();
  }
  auto window = std::make_shared<TMsgWindow>();
  window->Handle = gNextHandle.fetch_add(0x10);
  window->ThreadId = self;
  gWindows[window->Handle] = window;
  tWindow.Window = window;
  gRegistry.push_back({self, window, {}});
  return &gRegistry.back();
}

std::shared_ptr<TMsgWindow> FindWindow(TMsgWindowHandle Handle) {
  std::lock_guard<std::mutex> lock(gRegistryLock);
  const auto found = gWindows.find(Handle);
  return found == gWindows.end() ? nullptr : found->second.lock();
}

// Destroys the calling thread's window when it is the one given.
void DestroyOwnWindow(const std::shared_ptr<TMsgWindow>& Window) {
  {
    std::lock_guard<std::mutex> lock(gRegistryLock);
    std::erase_if(gRegistry, [&](const TRegistryEntry& e) { return e.Window == Window; });
    gWindows.erase(Window->Handle);
  }
  CloseWindow(*Window);
  if (tWindow.Window == Window) tWindow.Window.reset();
}

// Handlers can be registered for other numbers too, but they are never called. WM_CLOSE (0x10) is
// not listed, while the numbers handed out from 1024 up pass.
bool HandledMessage(uint32_t Msg) {
  static const uint32_t kListed[] = {0x11, 0x12, 0x15, 0x16, 0x17, 0x1A, 0x1B, 0x1C, 0x1D,
                                     0x1E, 0x2A, 0x41, 0x48, 0x4A, 0x50, 0x51, 0x54, 0x7E};
  return Msg >= 0x218 || std::find(std::begin(kListed), std::end(kListed), Msg) != std::end(kListed);
}

bool Enqueue(TMsgWindow& Window, TQueued Item) {
  {
    std::lock_guard<std::mutex> lock(Window.QueueLock);
    if (Window.Closed) return false;
    Window.Queue.push_back(std::move(Item));
  }
  // Notifying after the lock is released spares the woken thread from blocking on it at once.
  Window.QueueSignal.notify_all();
  return true;
}

}  // namespace

TMsgWindowHandle ThreadMessageWindow(uint32_t ThreadId) {
  gRegistryUsed = true;
  std::lock_guard<std::mutex> lock(gRegistryLock);
  TRegistryEntry* e = WindowEntryLocked(ThreadId);
  return e == nullptr ? 0 : e->Window->Handle;
}

uint32_t AddMessageHandler(TMsgHandler Handler, uint32_t Msg, uint32_t ThreadId) {
  return AddMessageHandlerEx(Handler, Msg, ThreadId, nullptr, nullptr);
}

uint32_t AddMessageHandlerEx(TMsgHandler Handler, uint32_t Msg, uint32_t ThreadId, TMsgHandlerOO MethodCode,
                             void* MethodObject) {
  gRegistryUsed = true;
  std::lock_guard<std::mutex> lock(gRegistryLock);
  TRegistryEntry* e = WindowEntryLocked(ThreadId);
  if (e == nullptr) return 0;
  auto& handlers = e->Handlers;
  if (Msg != 0) {
    for (const TMsgEntry& h : handlers)
      if (h.Msg == Msg && h.Handler == Handler && h.MethodCode == MethodCode && h.MethodObject == MethodObject)
        return 0;
  } else {
    // With 1024 and 1025 taken, the next number is 1026. There is no duplicate check on this path,
    // so one handler can hold several numbers.
    Msg = kFirstFreeMessage;
    while (std::any_of(handlers.begin(), handlers.end(), [&](const TMsgEntry& h) { return h.Msg == Msg; })) ++Msg;
  }
  handlers.push_back({Msg, Handler, MethodCode, MethodObject});
  return Msg;
}

void RemoveMessageHandler(TMsgHandler Handler, uint32_t Msg, uint32_t ThreadId) {
  RemoveMessageHandlerEx(Handler, Msg, ThreadId, nullptr, nullptr);
}

void RemoveMessageHandlerEx(TMsgHandler Handler, uint32_t Msg, uint32_t ThreadId, TMsgHandlerOO MethodCode,
                            void* MethodObject) {
  if (!gRegistryUsed) return;
  const uint32_t self = OwnThreadId();
  if (ThreadId == 0) ThreadId = self;
  std::shared_ptr<TMsgWindow> emptied;
  {
    std::lock_guard<std::mutex> lock(gRegistryLock);
    TRegistryEntry* e = FindEntry(ThreadId);
    if (e == nullptr) return;
    auto& handlers = e->Handlers;
    for (size_t i = 0; i < handlers.size();) {
      const TMsgEntry& h = handlers[i];
      if (h.Handler == Handler && h.MethodCode == MethodCode && h.MethodObject == MethodObject && (Msg == 0 || h.Msg == Msg)) {
        // The last entry fills the gap, so i stays where it is and the moved entry is examined
        // next.
        handlers[i] = handlers.back();
        handlers.pop_back();
      } else {
        ++i;
      }
    }
    // An entry that had no handlers to begin with, as ThreadMessageWindow can create, also counts
    // as emptied and loses its window here.
    if (!handlers.empty()) return;
    // The pointer is copied out because e dies with the erase. The window is closed after the
    // block, since DestroyOwnWindow takes gRegistryLock again and the mutex is not recursive.
    emptied = e->Window;
    std::erase_if(gRegistry, [&](const TRegistryEntry& x) { return x.Window == emptied; });
  }
  if (emptied->ThreadId == self)
    DestroyOwnWindow(emptied);
  else
    Enqueue(*emptied, {WM_CLOSE_MESSAGE, 0, 0, nullptr});
}

bool PostWindowMessage(TMsgWindowHandle Window, uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  const auto window = FindWindow(Window);
  // True means queued, not handled: the message is dropped if the window closes first.
  return window != nullptr && Enqueue(*window, {Msg, WParam, LParam, nullptr});
}

bool SendWindowMessage(TMsgWindowHandle Window, uint32_t Msg, uintptr_t WParam, intptr_t LParam, uint32_t TimeoutMs,
                       intptr_t& Result) {
  const auto window = FindWindow(Window);
  if (window == nullptr) return false;
  // Waiting for its own queue would only run into the timeout, so the handlers run directly, ahead
  // of anything already queued.
  if (window->ThreadId == OwnThreadId()) {
    Result = HandlerWindowProc(Window, Msg, WParam, LParam);
    return true;
  }
  auto reply = std::make_shared<TReply>();
  if (!Enqueue(*window, {Msg, WParam, LParam, reply})) return false;
  std::unique_lock<std::mutex> lock(reply->Lock);
  // After a timeout the message stays queued and its handlers may still run. A window that closes
  // meanwhile counts as answered, with result 0.
  if (!reply->Done.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return reply->Finished; })) return false;
  Result = reply->Result;
  return true;
}

void SetMessageRetrievalHook(TRetrievalHook Hook) { gRetrievalHook = Hook; }

uint32_t ProcessThreadMessages(uint32_t WaitMs) {
  if (const TRetrievalHook hook = gRetrievalHook.load()) hook();
  // This copy keeps the window alive through the loop even when a handler or WM_CLOSE resets
  // tWindow.
  const std::shared_ptr<TMsgWindow> window = tWindow.Window;
  if (window == nullptr) return 0;
  std::deque<TQueued> batch;
  {
    std::unique_lock<std::mutex> lock(window->QueueLock);
    window->QueueSignal.wait_for(lock, std::chrono::milliseconds(WaitMs),
                                 [&] { return !window->Queue.empty() || window->Closed; });
    // Taking the whole queue lets the handlers run without the lock and post to their own window;
    // such messages wait for the next call.
    batch.swap(window->Queue);
  }
  uint32_t handled = 0;
  for (TQueued& q : batch) {
    ++handled;
    intptr_t result = 0;
    // Messages behind the close in this batch find no registry entry any more, so they give 0, but
    // their senders are still released.
    if (q.Msg == WM_CLOSE_MESSAGE) {
      DestroyOwnWindow(window);
    } else {
      result = HandlerWindowProc(window->Handle, q.Msg, q.WParam, q.LParam);
    }
    if (q.Reply) {
      std::lock_guard<std::mutex> lock(q.Reply->Lock);
      q.Reply->Result = result;
      q.Reply->Finished = true;
      q.Reply->Done.notify_all();
    }
  }
  return handled;
}

intptr_t HandlerWindowProc(TMsgWindowHandle Window, uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  intptr_t result = 0;  // what the default procedure gives
  if (!HandledMessage(Msg)) return result;
  // Handlers run from a copy, outside the lock, so they may register or remove handlers
  // themselves. One removed meanwhile still sees this message.
  std::vector<TMsgEntry> handlers;
  {
    std::lock_guard<std::mutex> lock(gRegistryLock);
    for (const TRegistryEntry& e : gRegistry)
      if (e.Window->Handle == Window) handlers = e.Handlers;
  }
  for (const TMsgEntry& h : handlers) {
    if (h.Msg != Msg) continue;
    // A method takes precedence: when both are set, the plain handler is not called.
    if (h.MethodCode != nullptr)
      h.MethodCode(h.MethodObject, Window, Msg, WParam, LParam, result);
    else if (h.Handler != nullptr)
      h.Handler(Window, Msg, WParam, LParam, result);
  }
  return result;
}

}  // namespace qel
