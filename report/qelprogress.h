#pragma once
// The progress alert: a small stand-alone box with a caption, an optional 32x32 icon, one text line
// and a progress bar, built on the forms layer. Its progress is divided into weighted areas (say
// preparing the attachments, connecting, sending, finishing); the caller moves from area to area and
// sets a position 0..1000 inside the current one, and the bar shows the overall share.
//
// The box is shown either in front of a parent form (which it disables while it is open) or, for
// background work, without activation in the lower right corner of the work area, where up to eight
// boxes take different slots instead of covering each other.
//
// Threads: the box belongs to the thread that showed it. Positions, areas and Close given from any
// other thread are queued and carried out by the owner's next ProcessMessages.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "report/qelstrings.h"
#include "report/qeltools_pe.h"

namespace platform::forms {
class TApplication;
class TForm;
}  // namespace platform::forms

namespace qel {

class IProgressAlert {
 public:
  virtual ~IProgressAlert() = default;
  virtual WStr GetTitle() = 0;
  virtual void SetTitle(const WStr& Value) = 0;
  virtual int32_t GetPosition() = 0;
  virtual void SetPosition(int32_t Value) = 0;
  // An empty text repeats the previous area's.
  virtual void AddArea(const WStr& Text, int64_t Weight) = 0;
  virtual void ClearAreas() = 0;
  virtual void AreaDone() = 0;
  virtual int32_t GetCurrentArea() = 0;
  virtual void SetCurrentArea(int32_t Value) = 0;
  virtual void ProcessMessages() = 0;
  // True when this call created the box.
  virtual bool Show(platform::forms::TForm* ParentWindow, bool Activate) = 0;
  virtual void Close() = 0;
};

// The forms application the boxes are shown by; without one a process-wide headless application is
// made (the progress is kept, nothing is drawn).
void SetProgressAlertApplication(platform::forms::TApplication* Application);
platform::forms::TApplication& ProgressAlertApplication();

// Bitmap resources of modules (ELF files carry none: a module registers its bitmaps here).
void RegisterBitmapResource(TModule Module, const WStr& Name, std::vector<uint8_t> Bytes);
void UnregisterBitmapResource(TModule Module, const WStr& Name);
bool FindBitmapResource(TModule Module, const WStr& Name, std::vector<uint8_t>& Bytes);

// The icon: a 32x32 bitmap of 32 bits a pixel with a 40-byte header (4,136 bytes, rows bottom-up),
// each pixel blended by its alpha onto Background (0xRRGGBB). Pixels in rows top-down as 0xRRGGBB;
// false for any other bitmap.
using TIconPixels = std::array<uint32_t, 32 * 32>;
bool BlendIconBitmap(const std::vector<uint8_t>& Bitmap, uint32_t Background, TIconPixels& Pixels);

struct TProgressArea {
  int64_t Before = 0;  // the weights of all earlier areas
  int64_t This = 0;    // its own weight
  WStr Text;
};

// Where a text's box lies in the form, and the form's client size.
struct TProgressLayout {
  int32_t LabelLeft = 0, LabelTop = 0, LabelWidth = 0, LabelHeight = 0;
  int32_t BarLeft = 0, BarTop = 0, BarWidth = 0, BarHeight = 0;
  int32_t ClientWidth = 0, ClientHeight = 0;
  bool Icon = false;
};
// The size of a text word-wrapped at a width (the dialog font: 6 pixels a character, 13 a line).
void MeasureWrappedText(const WStr& Text, int32_t WrapWidth, int32_t& Width, int32_t& Height);
// The layout for the largest text size of the areas from the current one on.
TProgressLayout ProgressLayout(int32_t TextWidth, int32_t TextHeight, bool Icon);

struct TWorkArea {
  int32_t Left = 0, Top = 0, Width = 1024, Height = 768;
};
// The work area boxes are placed in; 1024x768 unless set.
void SetProgressAlertWorkArea(const TWorkArea& Area);
TWorkArea ProgressAlertWorkArea();
// The top-left corner of slot Slot (0..7) for a box of that size: right edge 2 pixels from the
// work area's right, bottom edge 2 pixels above its bottom minus Slot box heights.
void SlotPosition(const TWorkArea& Area, int32_t BoxWidth, int32_t BoxHeight, int32_t Slot, int32_t& Left, int32_t& Top);

class TProgressAlertForm;

class TIProgressAlert final : public IProgressAlert {
 public:
  TIProgressAlert(const WStr& Title, TModule BmpModule, const WStr& BmpName);
  ~TIProgressAlert() override;

  WStr GetTitle() override;
  void SetTitle(const WStr& Value) override;
  int32_t GetPosition() override;
  void SetPosition(int32_t Value) override;
  void AddArea(const WStr& Text, int64_t Weight) override;
  void ClearAreas() override;
  void AreaDone() override;
  int32_t GetCurrentArea() override;
  void SetCurrentArea(int32_t Value) override;
  void ProcessMessages() override;
  bool Show(platform::forms::TForm* ParentWindow, bool Activate) override;
  void Close() override;

  // What the box shows, for its owner and tests.
  int32_t BarPosition();
  WStr LabelText();
  bool IsOpen();
  // The screen slot the box holds (0..7), or -1 (activated, closed, or all slots taken).
  int32_t Slot();
  // The box's form while it is open (nullptr otherwise).
  platform::forms::TForm* Form();
  const std::vector<TProgressArea>& Areas() const { return FAreas; }

 private:
  bool OwnsWindow() const;
  void UpdateBar();
  void UpdateLabel();
  void QueueOrRun(std::function<void()> Action);
  void DestroyWindow();

  std::recursive_mutex FLock;
  platform::forms::TForm* FParentWindow = nullptr;
  WStr FTitle;
  std::unique_ptr<TProgressAlertForm> FMainWnd;
  std::thread::id FOwner;
  std::vector<TProgressArea> FAreas;
  int64_t FSum = 0;
  int32_t FCurrentArea = 0;
  int32_t FPosition = 0;
  int32_t FBarValue = 0;
  TModule FBmpModule = 0;
  WStr FBmpName;
  int32_t FPosEvent = -1;
  std::vector<std::function<void()>> FPosted;
};

std::shared_ptr<IProgressAlert> CreateProgressAlert(const WStr& Title, TModule BmpModule, const WStr& BmpName);

}  // namespace qel
