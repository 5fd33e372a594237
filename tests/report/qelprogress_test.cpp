/*
 * Drives the progress box through a headless application: weighted areas that turn into one bar
 * position, placement on the screen, calls from another thread, text layout and icon blending. The
 * fixture registers its application before a box is created and withdraws it afterwards, because
 * the boxes find it through a process-wide setting. Layout and blending are also tested as plain
 * functions without a box. With FLTK enabled, a last test shows a real window in a child process
 * under Xvfb.
 */
#include "report/qelprogress.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/forms/forms.h"
#include "platform/forms/headless.h"
#if QEL_TEST_FLTK
#include "platform/forms/fltk/fltkbackend.h"
#include "tests/report/qel_xvfb.h"
#endif

extern char** environ;

namespace {

using qel::TIProgressAlert;
using qel::WStr;
using namespace platform::forms;

// Every test shows its boxes through its own headless application.
class ProgressAlertTest : public ::testing::Test {
 protected:
  void SetUp() override { qel::SetProgressAlertApplication(&FApp); }
  // The library holds only a pointer to FApp, so it must be cleared before the fixture is
  // destroyed.
  void TearDown() override { qel::SetProgressAlertApplication(nullptr); }
  TApplication FApp{std::make_unique<THeadlessBackend>()};
};

TEST_F(ProgressAlertTest, WeightedAreasGiveTheOverallPosition) {
  TIProgressAlert alert(u"Sending", 0, u"");
  alert.AddArea(u"preparing", 500);
  alert.AddArea(u"sending", 5000);
  alert.AddArea(u"", 1000);  // repeats "sending"
  EXPECT_EQ(alert.Areas()[2].Text, u"sending");
  // Before is the sum of the earlier weights, 500 + 5000; the area's own 1000 is not part of it.
  EXPECT_EQ(alert.Areas()[2].Before, 5500);
  ASSERT_TRUE(alert.Show(nullptr, true));
  struct Step {
    int32_t Area, Position, Bar;
  };
  // (before + this * position div 1000) * 1000 div sum
  for (const Step& s : {Step{0, 0, 0}, Step{0, 1000, 76}, Step{1, 500, 461}, Step{1, 1000, 846}, Step{2, 500, 923}}) {
    // The weights add up to 6500. Halfway through area 1 that gives 500 + 5000 * 500 / 1000 =
    // 3000, and 3000 * 1000 / 6500 is 461, rounded down.
    alert.SetCurrentArea(s.Area);
    alert.SetPosition(s.Position);
    EXPECT_EQ(alert.BarPosition(), s.Bar) << s.Area << " " << s.Position;
    EXPECT_EQ(alert.GetPosition(), s.Position);
  }
  EXPECT_EQ(alert.LabelText(), u"sending");
}

TEST_F(ProgressAlertTest, AreaChanges) {
  TIProgressAlert alert(u"t", 0, u"");
  // Equal weights of 100 put the start of the second area at 100 * 1000 / 300 = 333.
  for (auto text : {u"one", u"two", u"three"}) alert.AddArea(text, 100);
  ASSERT_TRUE(alert.Show(nullptr, false));
  EXPECT_EQ(alert.LabelText(), u"one");
  alert.SetPosition(700);
  alert.AreaDone();  // a new area starts at position 0
  EXPECT_EQ(alert.GetCurrentArea(), 1);
  EXPECT_EQ(alert.GetPosition(), 0);
  EXPECT_EQ(alert.BarPosition(), 333);
  EXPECT_EQ(alert.LabelText(), u"two");
  // The current area, a negative number and one beyond the number of areas change nothing. The
  // position of 10 shows that choosing the current area again does not restart it.
  for (int32_t ignored : {1, -1, 4}) {
    alert.SetPosition(10);
    alert.SetCurrentArea(ignored);
    EXPECT_EQ(alert.GetCurrentArea(), 1) << ignored;
    EXPECT_EQ(alert.GetPosition(), 10) << ignored;
  }
  alert.SetCurrentArea(3);  // the number of areas: all done
  // The current area stays at the last valid index, with its position full, so the label still has
  // a text to show.
  EXPECT_EQ(alert.GetCurrentArea(), 2);
  EXPECT_EQ(alert.GetPosition(), 1000);
  EXPECT_EQ(alert.BarPosition(), 1000);
  EXPECT_EQ(alert.LabelText(), u"three");
  alert.ClearAreas();
  EXPECT_EQ(alert.GetCurrentArea(), 0);
  alert.SetPosition(250);  // without areas the value goes to the bar as it is
  EXPECT_EQ(alert.BarPosition(), 250);
}

TEST_F(ProgressAlertTest, WithoutAreasTheBoxSaysPleaseWait) {
  auto alert = qel::CreateProgressAlert(u"Working", 0, u"");
  EXPECT_TRUE(alert->Show(nullptr, true));
  EXPECT_FALSE(alert->Show(nullptr, true));  // already open
  auto& box = static_cast<TIProgressAlert&>(*alert);
  EXPECT_EQ(box.LabelText(), u"Please wait...");
  ASSERT_NE(box.Form(), nullptr);
  EXPECT_EQ(box.Form()->GetCaption(), "Working");
  EXPECT_TRUE(box.Form()->GetVisible());
  EXPECT_EQ(box.Form()->GetPosition(), poScreenCenter);
  alert->SetTitle(u"Still working");
  EXPECT_EQ(box.Form()->GetCaption(), "Still working");
  // "Please wait..." needs far less than 220 pixels, so the minimum applies.
  EXPECT_EQ(box.Form()->FindControl("Bar")->GetWidth(), 220);  // the smallest width
  alert->Close();
  EXPECT_FALSE(box.IsOpen());
}

TEST_F(ProgressAlertTest, TheUserCannotCloseTheBoxAndAParentIsDisabledMeanwhile) {
  TForm& parent = FApp.CreateForm<TForm>("Main");
  parent.Show();
  TIProgressAlert alert(u"t", 0, u"");
  alert.Show(&parent, true);
  EXPECT_FALSE(parent.GetEnabled());
  // A close request from the user is refused; only the alert's own Close hides the box and enables
  // the parent again.
  FApp.GetBackend().UserClose(*alert.Form());
  EXPECT_TRUE(alert.Form()->GetVisible());
  alert.Close();
  EXPECT_TRUE(parent.GetEnabled());
}

TEST_F(ProgressAlertTest, BackgroundBoxesStackInEightSlots) {
  // A fixed work area makes the expected coordinates independent of the screen. It is a
  // process-wide setting and is reset at the end.
  qel::SetProgressAlertWorkArea({0, 0, 1000, 800});
  std::vector<std::unique_ptr<TIProgressAlert>> boxes;
  for (int i = 0; i < 9; ++i) {
    boxes.push_back(std::make_unique<TIProgressAlert>(u"b", 0, u""));
    // With false as its second argument the box goes to the bottom right corner instead of the
    // centre of the screen.
    boxes.back()->Show(nullptr, false);
  }
  // The boxes have the same text and hence the same size, so the first one's measures serve for
  // all. Box i stands i heights above the lowest one, 2 pixels away from the edges.
  const TForm& first = *boxes[0]->Form();
  const int32_t w = first.GetWidth(), h = first.GetHeight();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(boxes[i]->Slot(), i);
    EXPECT_EQ(boxes[i]->Form()->GetLeft(), 1000 - 2 - w);
    EXPECT_EQ(boxes[i]->Form()->GetTop(), 800 - 2 - h - i * h);
  }
  // A ninth box takes the lowest slot without holding it.
  EXPECT_EQ(boxes[8]->Slot(), -1);
  EXPECT_EQ(boxes[8]->Form()->GetTop(), 800 - 2 - h);
  // A closed box frees its slot for the next one.
  boxes[3]->Close();
  TIProgressAlert next(u"n", 0, u"");
  next.Show(nullptr, false);
  // The new box takes the lowest free slot, 3, and does not line up behind the ninth.
  EXPECT_EQ(next.Slot(), 3);
  qel::SetProgressAlertWorkArea({});
}

TEST_F(ProgressAlertTest, AnotherThreadsPositionsArriveThroughTheOwner) {
  TIProgressAlert alert(u"t", 0, u"");
  alert.AddArea(u"a", 1000);
  alert.Show(nullptr, true);
  std::thread([&alert] {
    // Calls from another thread are queued for the owner, which carries them out in order when it
    // pumps. The position must therefore be applied before the box closes, and BarPosition still
    // reports it afterwards.
    alert.SetPosition(600);
    alert.Close();
  }).join();
  EXPECT_EQ(alert.BarPosition(), 0);  // not yet: the owner has not pumped
  EXPECT_TRUE(alert.IsOpen());
  alert.ProcessMessages();
  EXPECT_FALSE(alert.IsOpen());
  EXPECT_EQ(alert.BarPosition(), 600);
}

TEST_F(ProgressAlertTest, LayoutFollowsTheLongestTextFromTheCurrentArea) {
  TIProgressAlert alert(u"t", 0, u"");
  alert.AddArea(WStr(200, u'x'), 1);  // measured only while current
  alert.AddArea(u"short", 1);
  alert.AddArea(u"a somewhat longer text of the last area, sixty-odd characters", 1);
  // Moving past the first area before Show takes its 200 characters out of the measurement;
  // otherwise they would force the full 420 pixels and several lines.
  alert.SetCurrentArea(1);
  alert.Show(nullptr, true);
  int32_t w = 0, h = 0;
  qel::MeasureWrappedText(u"a somewhat longer text of the last area, sixty-odd characters", 420, w, h);
  const TControl& label = *alert.Form()->FindControl("Label");
  EXPECT_EQ(label.GetWidth(), w);
  EXPECT_EQ(label.GetHeight(), h);
  EXPECT_EQ(label.GetLeft(), 11);
  // The margin of 11 pixels applies on both sides, hence 22.
  EXPECT_EQ(alert.Form()->GetWidth(), w + 22);
}

TEST(ProgressAlertLayout, WrappedTextSizes) {
  struct Case {
    WStr Text;
    int32_t Width, Height;
  };
  // 70 characters a line at 420 pixels.
  for (const Case& c : {Case{u"abc", 18, 13}, Case{u"", 0, 13}, Case{WStr(70, u'a'), 420, 13},
                        Case{WStr(71, u'a'), 420, 26}, Case{WStr(60, u'a') + u" " + WStr(20, u'b'), 360, 26},
                        Case{u"one\r\ntwo three", 54, 26}})
  {
    int32_t w = 0, h = 0;
    qel::MeasureWrappedText(c.Text, 420, w, h);
    EXPECT_EQ(w, c.Width) << qel::WideStrToUtf8(c.Text);
    EXPECT_EQ(h, c.Height) << qel::WideStrToUtf8(c.Text);
  }
  // Beside an icon, a label of 13 pixels is given 26 pixels of height, so the box becomes 26 + 17
  // + 36 = 79 high. The width is 51 + 300 + 11 = 362.
  const qel::TProgressLayout icon = qel::ProgressLayout(300, 13, true);
  EXPECT_EQ(icon.LabelLeft, 51);
  EXPECT_EQ(icon.LabelTop, 18);  // centred against the icon
  EXPECT_EQ(icon.ClientWidth, 362);
  EXPECT_EQ(icon.ClientHeight, 26 + 17 + 36);
  EXPECT_EQ(icon.BarTop, 26 + 24);
  const qel::TProgressLayout plain = qel::ProgressLayout(100, 39, false);
  EXPECT_EQ(plain.LabelLeft, 11);
  // A text of 100 pixels is widened to the minimum of 220.
  EXPECT_EQ(plain.LabelWidth, 220);
  EXPECT_EQ(plain.BarTop, 39 + 24);
  EXPECT_EQ(plain.ClientHeight, 39 + 17 + 36);
}

// A 32x32 bitmap of 32 bits a pixel with its 40-byte header, rows bottom-up.
std::vector<uint8_t> IconBitmap(size_t Size = 32, uint16_t Bits = 32) {
  // The buffer has room for four bytes a pixel whatever Bits says, so a call with 24 produces a
  // bitmap whose header alone is wrong.
  std::vector<uint8_t> b(40 + Size * Size * 4, 0);
  // The header fields are little-endian, so the lowest byte goes first.
  auto put32 = [&b](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(Size));
  put32(8, static_cast<uint32_t>(Size));
  b[12] = 1;
  b[14] = static_cast<uint8_t>(Bits);
  // The bottom-left pixel (first stored): opaque red; the top-left (last row stored): half blue.
  b[40 + 2] = 0xFF, b[40 + 3] = 0xFF;
  // Rows are stored bottom-up, so the top row comes last; for 32 pixels it starts at 40 + 31 * 128
  // = 4008. The bytes of a pixel are blue, green, red and alpha.
  const size_t top = 40 + (Size - 1) * Size * 4;
  b[top + 0] = 0xFF, b[top + 3] = 0x7F;
  return b;
}

TEST(ProgressAlertIcon, PixelsAreBlendedOntoTheButtonFace) {
  qel::TIconPixels pixels{};
  ASSERT_TRUE(qel::BlendIconBitmap(IconBitmap(), 0xF0F0F0, pixels));
  // The result is top-down, unlike the bitmap, so the first stored pixel ends up in row 31.
  EXPECT_EQ(pixels[31 * 32], 0xFF0000u);  // bottom-left, opaque
  // Half: weights 128 and 128 of 256.
  EXPECT_EQ(pixels[0], (0xF0u * 128 / 256) << 16 | (0xF0u * 128 / 256) << 8 | ((0xFFu * 128 + 0xF0u * 128) / 256));
  // Transparent: alpha 0 still weighs 1 of 256.
  EXPECT_EQ(pixels[1], (0xF0u * 255 / 256) * 0x010101u);
  // A wrong size, a wrong depth and an empty header are refused; the last buffer has the right
  // length of 40 + 4096 bytes, so length alone is not enough.
  for (auto bad : {IconBitmap(16), IconBitmap(32, 24), std::vector<uint8_t>(4136, 0)})
    EXPECT_FALSE(qel::BlendIconBitmap(bad, 0xF0F0F0, pixels));
}

TEST_F(ProgressAlertTest, AnIconResourceWidensTheBoxOnlyWhenItExists) {
  // Registered in capitals and requested in mixed case below: resource names match without regard
  // to case.
  qel::RegisterBitmapResource(0x1234, u"PROGRESSICON", IconBitmap());
  qel::RegisterBitmapResource(0x1234, u"WRONGSIZE", IconBitmap(16));
  TIProgressAlert withIcon(u"t", 0x1234, u"ProgressIcon");
  withIcon.Show(nullptr, true);
  EXPECT_TRUE(withIcon.Form()->FindControl("Icon")->GetVisible());
  EXPECT_EQ(withIcon.Form()->FindControl("Label")->GetLeft(), 51);
  TIProgressAlert wrongSize(u"t", 0x1234, u"WrongSize");  // placed, but nothing drawn
  wrongSize.Show(nullptr, true);
  EXPECT_EQ(wrongSize.Form()->FindControl("Label")->GetLeft(), 51);
  TIProgressAlert missing(u"t", 0x1234, u"Nothing");
  missing.Show(nullptr, true);
  EXPECT_FALSE(missing.Form()->FindControl("Icon")->GetVisible());
  EXPECT_EQ(missing.Form()->FindControl("Label")->GetLeft(), 11);
  // The resources are registered process-wide, so they are removed for the tests that follow.
  qel::UnregisterBitmapResource(0x1234, u"PROGRESSICON");
  qel::UnregisterBitmapResource(0x1234, u"WRONGSIZE");
}

#if QEL_TEST_FLTK
TEST(ProgressAlertWindow, ShowsInARealWindowUnderXvfb) {
  if (qeltest::FindOnPath("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
  qeltest::TXvfb server;
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not report a display";
  const std::string display = server.Display();

  // The window lives in a child, so that this process never opens the display.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    int code = 1;
    try {
      TApplication app(CreateFltkBackend());
      qel::SetProgressAlertApplication(&app);
      qel::SetProgressAlertWorkArea({0, 0, 800, 600});
      {
        TIProgressAlert alert(u"Sending the report", 0, u"");
        alert.AddArea(u"connecting", 100);
        alert.AddArea(u"sending", 900);
        alert.Show(nullptr, false);
        alert.AreaDone();
        alert.SetPosition(500);
        bool shown = false;
        // The window may take a while to appear, so events are pumped up to 200 times with pauses
        // of 10 ms, about two seconds.
        for (int i = 0; i < 200 && !shown; ++i) {
          alert.ProcessMessages();
          shown = alert.Form()->IsShowing();
          usleep(10000);
        }
        // With weights of 100 and 900, half of the second area gives 100 + 450 = 550 of 1000.
        const bool right = alert.BarPosition() == 550 && alert.LabelText() == u"sending";
        alert.Close();
        code = shown && right ? 0 : 2;
      }
      qel::SetProgressAlertApplication(nullptr);
    } catch (...) {
      code = 3;
    }
    // _exit ends the child without running the exit handlers and test code inherited from the
    // parent. Its code tells the parent what happened: 0 for success, 2 for a missing window or
    // wrong values, 3 for an exception.
    _exit(code);
  }
  const int status = qeltest::WaitFor(child, 60);
  ASSERT_NE(status, -1) << "the window child hung";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
