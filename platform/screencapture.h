#pragma once
// Reading the screen: the desktop's size, the visible top-level windows in stacking order, the pixels
// of an area and the mouse cursor. On Linux this speaks to the X server named by $DISPLAY; without a
// display (or without a reachable server) Open gives nothing and every caller does without a screen.
//
// Which windows are "this process's own": a top-level window (or, under a window manager, the client
// window inside its frame) whose _NET_WM_PID is this process and whose WM_CLIENT_MACHINE, when set,
// names this machine. Windows that do not say whose they are count as foreign.
//
// Not thread-safe: one TScreenCapture per thread. X protocol errors (a window that went away between
// two requests) are caught while a call runs and make that call fail, never the process.

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

struct TScreenRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;  // Right and Bottom exclusive
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  bool Empty() const { return Right <= Left || Bottom <= Top; }
};

struct TScreenWindow {
  TScreenRect Rect;          // on the screen, frame included
  bool OwnProcess = false;
};

// The cursor's image, 0xAARRGGBB per pixel, top row first; (X, Y) is its hot spot on the screen.
struct TScreenCursor {
  int32_t X = 0, Y = 0, HotX = 0, HotY = 0, Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;
};

class TScreenCapture {
 public:
  virtual ~TScreenCapture() = default;
  // The display of $DISPLAY; nullptr when there is none.
  static std::unique_ptr<TScreenCapture> Open();

  // The whole desktop (every monitor).
  virtual TScreenRect Screen() = 0;
  // The viewable top-level windows, lowest in the stacking order first; false when the list could not
  // be read.
  virtual bool Windows(std::vector<TScreenWindow>& Out) = 0;
  // The pixels of an area (which must lie inside Screen()), 0x00RRGGBB, top row first.
  virtual bool Capture(const TScreenRect& Area, std::vector<uint32_t>& Pixels) = 0;
  // The cursor now; false when it cannot be read.
  virtual bool Cursor(TScreenCursor& Out) = 0;
};

}  // namespace platform
