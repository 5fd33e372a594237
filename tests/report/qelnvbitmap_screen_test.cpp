// The screenshot against a real X server: a private Xvfb started by the test, windows made here.

#include <gtest/gtest.h>
// Xlib's macros (None, Bool, Status...) must come after the test framework's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "report/qelnvbitmap.h"

// Handed to posix_spawn so that the server runs with the test's own environment.
extern char** environ;

namespace {

// Reads a pixel counted from the top-left corner. Rows are stored bottom first, so in a bitmap 80
// high y = 0 is stored row 79. The mask drops the fourth byte, which carries no colour.
uint32_t PixelAt(qel::INVBitmap& B, int32_t x, int32_t y) {
  return B.Bits()[size_t(B.GetHeight() - 1 - y) * B.GetWidth() + x] & 0xFFFFFF;
}

// Gives each test its own X server and a connection to it. TakeScreenshot is given no display, so
// it finds the server through DISPLAY, which must be set before it is called.
class QelScreenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    // Xvfb writes the display number it picked to the descriptor it is given.
    const std::string Fd = std::to_string(Pipe[1]);
    // The write end of the pipe is inherited under the same number, so that number can be passed
    // as an argument. -br makes the root window black, which the whole-screen test relies on.
    const char* Argv[] = {"Xvfb", "-displayfd", Fd.c_str(), "-screen", "0", "400x300x24", "-nolisten", "tcp",
                          "-br", nullptr};
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&FServer, "/usr/bin/Xvfb", &Actions, nullptr, const_cast<char**>(Argv), environ), 0);
    posix_spawn_file_actions_destroy(&Actions);
    // Our copy of the write end must go, or the read below would block for good if the server died
    // without writing; now it sees the end of the pipe and Number stays empty.
    close(Pipe[1]);
    std::string Number;
    char C;
    while (read(Pipe[0], &C, 1) == 1 && C != '\n') Number += C;
    close(Pipe[0]);
    ASSERT_FALSE(Number.empty());
    const char* Old = getenv("DISPLAY");
    // Copied before setenv, which may invalidate the pointer from getenv.
    if (Old) FOldDisplay = Old;
    FHadDisplay = Old != nullptr;
    setenv("DISPLAY", (":" + Number).c_str(), 1);
    FDisplay = XOpenDisplay(nullptr);
    ASSERT_NE(FDisplay, nullptr);
  }
  void TearDown() override {
    // Disconnect before stopping the server: Xlib ends the whole process when it loses a
    // connection. The guards matter because TearDown also runs after SetUp was skipped or failed
    // half-way.
    if (FDisplay) XCloseDisplay(FDisplay);
    if (FServer > 0) {
      kill(FServer, SIGTERM);
      waitpid(FServer, nullptr, 0);
    }
    if (FHadDisplay)
      setenv("DISPLAY", FOldDisplay.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }

  // A mapped top-level window of one colour; Pid 0 leaves the owner unsaid.
  Window MakeWindow(int X, int Y, int W, int H, unsigned long Colour, long Pid, const char* Machine) {
    XSetWindowAttributes A;
    A.background_pixel = Colour;
    // Keeps any window manager from moving or framing the window, so the coordinates asked for are
    // the ones used.
    A.override_redirect = True;
    Window Win = XCreateWindow(FDisplay, DefaultRootWindow(FDisplay), X, Y, unsigned(W), unsigned(H), 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &A);
    if (Pid != 0) {
      // Xlib expects 32-bit property data as an array of long, which is why Pid is a long and not
      // a pid_t.
      Atom PidAtom = XInternAtom(FDisplay, "_NET_WM_PID", False);
      XChangeProperty(FDisplay, Win, PidAtom, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&Pid), 1);
    }
    if (Machine) {
      XTextProperty Text;
      char* Name = const_cast<char*>(Machine);
      XStringListToTextProperty(&Name, 1, &Text);
      XSetWMClientMachine(FDisplay, Win, &Text);
      XFree(Text.value);
    }
    // Raising puts the newest window on top, so the order of calls decides what covers what.
    XMapRaised(FDisplay, Win);
    // Waits until the server has handled the requests, as the screenshot code does not share this
    // connection.
    XSync(FDisplay, False);
    return Win;
  }
  std::string Host() {
    // The zeroed extra byte keeps the name terminated even when it fills the buffer.
    char Name[HOST_NAME_MAX + 1] = {};
    gethostname(Name, sizeof Name - 1);
    return Name;
  }

  pid_t FServer = 0;
  Display* FDisplay = nullptr;
  std::string FOldDisplay;
  bool FHadDisplay = false;
};

TEST_F(QelScreenshot, OwnWindowsOnlyShowsThemAndWhitensWhatCoversThem) {
  const long Me = getpid();
  // Nothing of ours on the screen yet.
  EXPECT_FALSE(qel::TakeScreenshot(true));
  // Ours (red), a window that claims our pid from another machine (green, far away), a foreign one
  // (blue) above part of ours.
  MakeWindow(20, 30, 100, 80, 0xFF0000, Me, Host().c_str());
  MakeWindow(300, 200, 50, 50, 0x00FF00, Me, "elsewhere.example");
  Window Foreign = MakeWindow(90, 70, 60, 60, 0x0000FF, Me + 1, Host().c_str());
  // Moves the pointer to a corner, away from the pixels compared below, because the cursor is
  // drawn into the shot.
  XWarpPointer(FDisplay, None, DefaultRootWindow(FDisplay), 0, 0, 0, 0, 380, 290);
  XSync(FDisplay, False);

  auto Shot = qel::TakeScreenshot(true);
  ASSERT_TRUE(Shot);
  // The size is that of the red window alone. Had the green one counted as ours, the box around
  // both would be 330 by 220.
  EXPECT_EQ(Shot->GetWidth(), 100);
  EXPECT_EQ(Shot->GetHeight(), 80);
  EXPECT_EQ(PixelAt(*Shot, 0, 0), 0xFF0000u);
  // The blue window starts at (90, 70) on the screen and ours at (20, 30), so the covered part
  // starts at (70, 40) in the shot; this is the last point before that corner.
  EXPECT_EQ(PixelAt(*Shot, 69, 39), 0xFF0000u);
  EXPECT_EQ(PixelAt(*Shot, 70, 40), 0xFFFFFFu);  // under the foreign window
  EXPECT_EQ(PixelAt(*Shot, 99, 79), 0xFFFFFFu);

  // The whole screen shows everything.
  auto Whole = qel::TakeScreenshot(false);
  ASSERT_TRUE(Whole);
  EXPECT_EQ(Whole->GetWidth(), 400);
  EXPECT_EQ(Whole->GetHeight(), 300);
  EXPECT_EQ(PixelAt(*Whole, 25, 35), 0xFF0000u);
  EXPECT_EQ(PixelAt(*Whole, 100, 100), 0x0000FFu);
  EXPECT_EQ(PixelAt(*Whole, 320, 220), 0x00FF00u);
  EXPECT_EQ(PixelAt(*Whole, 5, 5), 0x000000u);

  // Our window wholly covered: nothing of ours shows.
  XMoveResizeWindow(FDisplay, Foreign, 0, 0, 200, 200);
  // Blue now spans 0 to 199 both ways and hides all of red. Green is still visible but does not
  // count as ours.
  XSync(FDisplay, False);
  EXPECT_FALSE(qel::TakeScreenshot(true));
}

TEST_F(QelScreenshot, TheCursorIsDrawnAtItsHotSpot) {
  MakeWindow(0, 0, 400, 300, 0xFF0000, long(getpid()), Host().c_str());
  // Set on the root window, the cursor also shows over ours, which has none of its own and
  // inherits it.
  XDefineCursor(FDisplay, DefaultRootWindow(FDisplay), XCreateFontCursor(FDisplay, 0 /* XC_X_cursor */));
  XWarpPointer(FDisplay, None, DefaultRootWindow(FDisplay), 0, 0, 0, 0, 200, 150);
  XSync(FDisplay, False);
  auto Shot = qel::TakeScreenshot(true);
  ASSERT_TRUE(Shot);
  int Changed = 0;
  // Counts changed pixels in a 40 by 40 square centred on the pointer at (200, 150).
  for (int y = 130; y < 170; ++y)
    for (int x = 180; x < 220; ++x) Changed += PixelAt(*Shot, x, y) != 0xFF0000u;
  EXPECT_GT(Changed, 10);
  EXPECT_EQ(PixelAt(*Shot, 10, 10), 0xFF0000u);
}

// Stands outside the fixture because it needs no server, just an unset DISPLAY.
TEST(QelScreenshotWithoutDisplay, GivesNothing) {
  const char* Old = getenv("DISPLAY");
  const std::string Saved = Old ? Old : "";
  unsetenv("DISPLAY");
  EXPECT_FALSE(qel::TakeScreenshot(false));
  EXPECT_FALSE(qel::TakeScreenshot(true));
  if (Old) setenv("DISPLAY", Saved.c_str(), 1);
}

}  // namespace
