#pragma once
// Per-thread message windows with registered message handlers: the freeze watchdog and the
// development-environment jump send a thread messages this way.
//
// A message window here is a queue that belongs to one thread (created only by that thread, on its
// first registration) with a handle other threads post or send to. The owning thread handles what is
// queued when it calls ProcessThreadMessages. Registration rules:
//   - a nonzero message registered again with the same handler and method is stored once (result 0);
//   - message 0 takes the lowest number from 1024 up that no handler of the window uses;
//   - removing the last handler destroys the window: at once on its own thread, otherwise by posting
//     WM_CLOSE (0x10) to it, which its thread handles on its next ProcessThreadMessages.
// A window also ends with its thread. Handlers see the messages 0x11, 0x12, 0x15..0x17, 0x1A..0x1E,
// 0x2A, 0x41, 0x48, 0x4A, 0x50, 0x51, 0x54, 0x7E and every message from 0x218 up; each handler
// registered for the message runs in registration order with the result so far (0 to begin with).
//
// Locking: one registry mutex guards the registry (windows by thread and their handler lists); the
// handlers run outside it, on the window's own thread. Each window's queue has its own lock.

#include <cstdint>

namespace qel {

using TMsgWindowHandle = uintptr_t;
using TMsgHandler = void (*)(TMsgWindowHandle Window, uint32_t Msg, uintptr_t WParam, intptr_t LParam,
                             intptr_t& Result);
// An object method: the code and the object it runs on.
using TMsgHandlerOO = void (*)(void* Object, TMsgWindowHandle Window, uint32_t Msg, uintptr_t WParam,
                               intptr_t LParam, intptr_t& Result);

inline constexpr uint32_t WM_CLOSE_MESSAGE = 0x10;
inline constexpr uint32_t kFirstFreeMessage = 1024;

// The thread's window (ThreadId 0: the calling thread). Created when the calling thread asks for its
// own and has none; 0 for another thread without one.
TMsgWindowHandle ThreadMessageWindow(uint32_t ThreadId = 0);

// The message number registered, or 0 (no window, or the same registration exists).
uint32_t AddMessageHandler(TMsgHandler Handler, uint32_t Msg, uint32_t ThreadId = 0);
uint32_t AddMessageHandlerEx(TMsgHandler Handler, uint32_t Msg, uint32_t ThreadId, TMsgHandlerOO MethodCode,
                             void* MethodObject);
// Removes every registration with this handler and method and, unless Msg is 0, this message.
void RemoveMessageHandler(TMsgHandler Handler, uint32_t Msg, uint32_t ThreadId = 0);
void RemoveMessageHandlerEx(TMsgHandler Handler, uint32_t Msg, uint32_t ThreadId, TMsgHandlerOO MethodCode,
                            void* MethodObject);

// Queues a message for the window's thread; false when the window no longer exists.
bool PostWindowMessage(TMsgWindowHandle Window, uint32_t Msg, uintptr_t WParam, intptr_t LParam);
// Queues a message and waits up to TimeoutMs for its result (on the window's own thread: handles it
// at once). False when the window does not exist or the time ran out.
bool SendWindowMessage(TMsgWindowHandle Window, uint32_t Msg, uintptr_t WParam, intptr_t LParam,
                       uint32_t TimeoutMs, intptr_t& Result);
// Handles what is queued for the calling thread's window, waiting up to WaitMs for a first message
// when none is there. Returns the number of messages handled.
uint32_t ProcessThreadMessages(uint32_t WaitMs = 0);
// Called at the start of every ProcessThreadMessages, before the queue is looked at: the library
// holds a thread there while an exception is shown. nullptr removes it.
using TRetrievalHook = void (*)();
void SetMessageRetrievalHook(TRetrievalHook Hook);

// Runs the handlers of the window for one message (see the list above) and returns the result.
intptr_t HandlerWindowProc(TMsgWindowHandle Window, uint32_t Msg, uintptr_t WParam, intptr_t LParam);

}  // namespace qel
