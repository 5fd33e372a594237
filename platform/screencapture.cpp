/*
 * Reads an X desktop over one connection, which Open makes and hands to a TX11Capture that owns
 * and closes it. Listing windows, capturing and reading the cursor each put a TErrorTrap around
 * their requests. X errors arrive later than the request that caused them, so a result counts only
 * after the trap's Clean has synchronised with the server. The trap's lock also makes such calls
 * on different objects run one after another. Captured pixels leave in one RGB layout, whatever
 * layout the server uses.
 */
#include "platform/screencapture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/socket.h"

namespace platform {
namespace {

// Xlib's error handler is one per process: it is swapped in only while one of our calls runs, under
// this lock, and the previous one is put back afterwards.
std::mutex ErrorHandlerLock;
// A plain bool is enough because traps reset and read it while holding ErrorHandlerLock.
bool ErrorSeen = false;

// Returning is what keeps the process alive; Xlib's default handler would end it.
int CatchError(Display*, XErrorEvent*) {
  ErrorSeen = true;
  return 0;
}

class TErrorTrap {
 public:
  explicit TErrorTrap(Display* D) : FDisplay(D), FGuard(ErrorHandlerLock) {
    // Errors of earlier requests are flushed out to the previous handler here, so they are not
    // counted against this trap.
    XSync(FDisplay, False);
    ErrorSeen = false;
    FOld = XSetErrorHandler(CatchError);
  }
  ~TErrorTrap() {
    // Errors still on their way must reach CatchError before the old handler returns. The lock is
    // released only after this body, when FGuard is destroyed.
    XSync(FDisplay, False);
    XSetErrorHandler(FOld);
  }
  // True when no protocol error came back for what was sent so far.
  bool Clean() {
    XSync(FDisplay, False);
    return !ErrorSeen;
  }

 private:
  Display* FDisplay;
  std::lock_guard<std::mutex> FGuard;
  int (*FOld)(Display*, XErrorEvent*) = nullptr;
};

class TX11Capture final : public TScreenCapture {
 public:
  explicit TX11Capture(Display* D) : FDisplay(D), FRoot(DefaultRootWindow(D)) {
    FPidAtom = XInternAtom(FDisplay, "_NET_WM_PID", False);
    int Error = 0;
    FHasFixes = XFixesQueryExtension(FDisplay, &FFixesEvent, &Error);
    FHost = LocalHostName();
  }
  ~TX11Capture() override { XCloseDisplay(FDisplay); }

  TScreenRect Screen() override {
    TScreenRect R;
    R.Right = DisplayWidth(FDisplay, DefaultScreen(FDisplay));
    R.Bottom = DisplayHeight(FDisplay, DefaultScreen(FDisplay));
    return R;
  }

  // A window that vanishes midway is skipped, but its protocol error still makes Clean false; Out
  // then holds the windows that could be read.
  bool Windows(std::vector<TScreenWindow>& Out) override {
    Out.clear();
    TErrorTrap Trap(FDisplay);
    Window RootReturn = 0, Parent = 0;
    Window* Children = nullptr;
    unsigned Count = 0;
    if (!XQueryTree(FDisplay, FRoot, &RootReturn, &Parent, &Children, &Count)) return false;
    for (unsigned i = 0; i < Count; ++i) {  // XQueryTree lists bottom to top
      XWindowAttributes A;
      if (!XGetWindowAttributes(FDisplay, Children[i], &A) || A.map_state != IsViewable) continue;
      if (A.c_class == InputOnly) continue;
      TScreenWindow W;
      W.Rect.Left = A.x;
      W.Rect.Top = A.y;
      // The width excludes the border, while x is the border's outer edge: x 10, width 100 and
      // border 2 give Right 114.
      W.Rect.Right = A.x + A.width + 2 * A.border_width;
      W.Rect.Bottom = A.y + A.height + 2 * A.border_width;
      W.OwnProcess = IsOwn(Children[i], 1);
      Out.push_back(W);
    }
    if (Children) XFree(Children);
    return Trap.Clean();
  }

  bool Capture(const TScreenRect& Area, std::vector<uint32_t>& Pixels) override {
    TScreenRect S = Screen();
    if (Area.Empty() || Area.Left < 0 || Area.Top < 0 || Area.Right > S.Right || Area.Bottom > S.Bottom)
      return false;
    TErrorTrap Trap(FDisplay);
    XImage* Image = XGetImage(FDisplay, FRoot, Area.Left, Area.Top, unsigned(Area.Width()),
                              unsigned(Area.Height()), AllPlanes, ZPixmap);
    if (!Image) return false;
    const int32_t W = Area.Width(), H = Area.Height();
    Pixels.assign(size_t(W) * size_t(H), 0);
    // This layout can be copied word by word, masking off the unused top byte; XGetPixel decodes
    // any other layout one pixel at a time.
    const bool Plain = Image->bits_per_pixel == 32 && Image->byte_order == LSBFirst &&
                       Image->red_mask == 0xFF0000 && Image->green_mask == 0xFF00 && Image->blue_mask == 0xFF;
    if (Plain) {
      for (int32_t y = 0; y < H; ++y) {
        const auto* Row = reinterpret_cast<const uint32_t*>(Image->data + size_t(y) * Image->bytes_per_line);
        for (int32_t x = 0; x < W; ++x) Pixels[size_t(y) * W + x] = Row[x] & 0xFFFFFF;
      }
    } else {
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
          Pixels[size_t(y) * W + x] = Channels(XGetPixel(Image, x, y), Image);
    }
    XDestroyImage(Image);
    return Trap.Clean();
  }

  bool Cursor(TScreenCursor& Out) override {
    if (!FHasFixes) return false;
    TErrorTrap Trap(FDisplay);
    XFixesCursorImage* C = XFixesGetCursorImage(FDisplay);
    if (!C) return false;
    Out.X = C->x;
    Out.Y = C->y;
    Out.HotX = C->xhot;
    Out.HotY = C->yhot;
    Out.Width = C->width;
    Out.Height = C->height;
    Out.Pixels.resize(size_t(C->width) * C->height);
    // Xlib hands the 32-bit pixels over in unsigned longs.
    for (size_t i = 0; i < Out.Pixels.size(); ++i) Out.Pixels[i] = uint32_t(C->pixels[i]);
    XFree(C);
    return Trap.Clean();
  }

 private:
  // Stretches one channel to 0..255. For the mask 0xF800 the shift is 11 and Max is 31, so a raw
  // value of 16 becomes 16 * 255 / 31 = 131, and 31 becomes 255.
  static uint32_t Scale(unsigned long Pixel, unsigned long Mask) {
    if (Mask == 0) return 0;
    int Shift = __builtin_ctzl(Mask);
    unsigned long Max = Mask >> Shift;
    return uint32_t(((Pixel & Mask) >> Shift) * 255 / Max);
  }
  static uint32_t Channels(unsigned long Pixel, const XImage* I) {
    return Scale(Pixel, I->red_mask) << 16 | Scale(Pixel, I->green_mask) << 8 | Scale(Pixel, I->blue_mask);
  }

  // A window says it is ours through its pid and machine; under a window manager the client window
  // sits one level below the frame that is the top-level window.
  bool IsOwn(Window W, int Depth) {
    if (SaysOwn(W)) return true;
    if (Depth == 0) return false;
    // Windows asks with depth 1, so the search covers the direct children and goes no deeper; it
    // stops at the first match.
    Window RootReturn = 0, Parent = 0;
    Window* Children = nullptr;
    unsigned Count = 0;
    bool Own = false;
    if (XQueryTree(FDisplay, W, &RootReturn, &Parent, &Children, &Count)) {
      for (unsigned i = 0; i < Count && !Own; ++i) Own = IsOwn(Children[i], Depth - 1);
      if (Children) XFree(Children);
    }
    return Own;
  }

  bool SaysOwn(Window W) {
    Atom Type = 0;
    int Format = 0;
    unsigned long Items = 0, After = 0;
    unsigned char* Data = nullptr;
    if (XGetWindowProperty(FDisplay, W, FPidAtom, 0, 1, False, XA_CARDINAL, &Type, &Format, &Items, &After,
                           &Data) != Success)
      return false;
    // Xlib delivers format 32 items as unsigned longs, even where a long has 64 bits, hence the
    // cast.
    bool Own = Type == XA_CARDINAL && Format == 32 && Items == 1 && Data &&
               *reinterpret_cast<unsigned long*>(Data) == static_cast<unsigned long>(getpid());
    if (Data) XFree(Data);
    if (!Own) return false;
    // A process id is unique only within one machine, so a remote client with the same number is
    // told apart by its host name. Without that property the id alone decides.
    XTextProperty Machine;
    if (XGetWMClientMachine(FDisplay, W, &Machine)) {
      std::string Name(reinterpret_cast<const char*>(Machine.value), Machine.nitems);
      XFree(Machine.value);
      Own = Name == FHost;
    }
    return Own;
  }

  Display* FDisplay;
  Window FRoot;
  Atom FPidAtom = 0;
  int FFixesEvent = 0;
  bool FHasFixes = false;
  std::string FHost;
};

}  // namespace

std::unique_ptr<TScreenCapture> TScreenCapture::Open() {
  const char* Name = getenv("DISPLAY");
  if (!Name || !*Name) return nullptr;
  Display* D = XOpenDisplay(Name);
  if (!D) return nullptr;
  return std::make_unique<TX11Capture>(D);
}

}  // namespace platform
