// Form resources, controls, their placing and painting (no window: pages that are not shown).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/qelassist.h"
#include "report/qelform.h"

namespace {

using namespace qel;

// A page of its own, not shown.
std::unique_ptr<TNVForm> Page(const std::string& Stream) {
  return std::make_unique<TNVForm>(nullptr, 1, 1, nullptr, Stream, u"Title");
}

// Catches the reader's message box.
class FormMessages {
 public:
  FormMessages() {
    // The handler keeps a pointer to this object, so the destructor has to remove it before the
    // object goes.
    SetNVMessageHandler([this](const WStr& Caption, const WStr& Text) { Shown.push_back(Caption + u"|" + Text); });
  }
  ~FormMessages() { SetNVMessageHandler(nullptr); }
  std::vector<WStr> Shown;
};

std::vector<std::string> ItemNames(const TNVForm& Form) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < Form.ItemCount(); ++i) names.push_back(WideStrToUtf8(Form.Items(i)->ItemName()));
  return names;
}

TEST(AssistantResources, BuiltInPagesReadIntoTheirControls) {
  auto contact = Page(BuiltInFormResource(u"TQECONTACTFORM"));
  EXPECT_EQ(contact->FormName(), u"ContactForm");
  EXPECT_EQ(contact->Message(), u"Contact Information");
  // The three navigation buttons head the list in a fixed order; the page's own controls follow in
  // stream order.
  EXPECT_EQ(ItemNames(*contact), (std::vector<std::string>{"ContinueBtn", "SkipBtn", "CancelBtn", "NameLabel",
                                                           "NameEdit", "EmailLabel", "EmailEdit", "MemCheck"}));
  EXPECT_EQ(contact->ContinueNavButton()->Caption(), u"Continue");
  EXPECT_FALSE(contact->SkipNavButton()->Enabled());
  EXPECT_TRUE(contact->CancelNavButton()->Enabled());
  ASSERT_NE(contact->EditNamed(u"NameEdit"), nullptr);
  EXPECT_TRUE(contact->EditNamed(u"NameEdit")->Optional());
  EXPECT_EQ(contact->EditNamed(u"NameEdit")->OutputName(), u"contact name");
  EXPECT_FALSE(contact->EditNamed(u"EmailEdit")->Optional());
  EXPECT_TRUE(contact->EditNamed(u"EmailEdit")->Colored());
  EXPECT_EQ(contact->CheckBoxNamed(u"MemCheck")->Caption(), u"remember me");
  EXPECT_EQ(contact->LabelNamed(u"NameLabel")->Caption(), u"your name:");
  // The lookups want the class as well as the name.
  EXPECT_EQ(contact->EditNamed(u"MemCheck"), nullptr);
  EXPECT_EQ(contact->LabelNamed(u"Nothing"), nullptr);

  auto details = Page(BuiltInFormResource(u"TQEDETAILSFORM"));
  TNVEdit* memo = details->EditNamed(u"DetailsMemo");
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->Lines(), 9);
  EXPECT_EQ(memo->OutputType(), otOwnSection);
  EXPECT_EQ(memo->OutputName(), u"error details");

  auto shot = Page(BuiltInFormResource(u"TQESCRSHOTFORM"));
  EXPECT_EQ(shot->ActiveControl(), u"ContinueBtn");
  EXPECT_EQ(shot->Timer(), 250u);
  ASSERT_NE(shot->ImageNamed(u"ScrShotImg"), nullptr);
  EXPECT_TRUE(shot->ImageNamed(u"ScrShotImg")->Clickable());
  EXPECT_TRUE(shot->ImageNamed(u"ScrShotImg")->Border());
  EXPECT_TRUE(shot->CheckBoxNamed(u"AttachCheck")->Checked());

  EXPECT_EQ(FormResourceName(u"ContactForm"), u"TQECONTACTFORM");
  // The name gets a prefix and is put in upper case beyond ASCII too; the sharp s has no single
  // capital and stays.
  EXPECT_EQ(FormResourceName(u"Gr\u00fc\u00dfe"), u"TQEGR\u00dc\u00dfE");
}

TEST(AssistantResources, ControlsCloseIntoARingInListOrder) {
  auto page = Page(BuiltInFormResource(u"TQECONTACTFORM"));
  const int32_t n = page->ItemCount();
  for (int32_t i = 0; i < n; ++i) {
    TNVItem* item = page->Items(i);
    EXPECT_EQ(item->Index(), i);
    // The ring closes at both ends: with 8 controls, the one after 7 is 0. Adding n before the
    // remainder keeps the step back from 0 at 7 instead of -1.
    EXPECT_EQ(item->NextItem(), page->Items((i + 1) % n));
    EXPECT_EQ(item->PrevItem(), page->Items((i + n - 1) % n));
  }
  // An index outside the list gives null, at both ends.
  EXPECT_EQ(page->Items(-1), nullptr);
  EXPECT_EQ(page->Items(n), nullptr);
}

TEST(AssistantResources, ValueTypesGiveTheirTexts) {
  // Builds a counted UTF-16 value: four length bytes, lowest first, then two bytes a character.
  // The length counts UTF-16 units, not bytes, so the two Chinese characters store 2.
  auto u16 = [](const std::u16string& s) {
    std::string v;
    const uint32_t n = static_cast<uint32_t>(s.size());
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<char>(n >> (8 * i)));
    for (char16_t c : s) v += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return v;
  };
  // One row for each value type the reader turns into text. Integers are signed and stored low
  // byte first: 0x39 0x30 is 0x3039, or 12345. Types 8 and 9 carry no bytes at all. Values with
  // zero bytes are built with an explicit length, since a plain literal would stop at the first
  // zero.
  const struct {
    uint8_t type;
    std::string value;
    WStr text;
  } cases[] = {
      {2, "\xF6", u"-10"},
      {3, std::string("\x39\x30", 2), u"12345"},
      {3, std::string("\x00\x80", 2), u"-32768"},
      {4, std::string("\xFF\xFF\xFF\x7F", 4), u"2147483647"},
      {6, "\x03" "caf\xE9", u"caf"},  // a length byte of 3
      {6, "\x04" "caf\xE9", u"caf\u00e9"},
      {7, "\x0D" "nvoOwnSection", u"nvoOwnSection"},
      {8, "", u"0"},
      {9, "", u"1"},
      {12, std::string("\x02\x00\x00\x00\x80\x41", 6), u"\u20acA"},
      {18, u16(u"\u4e2d\u6587"), u"\u4e2d\u6587"},
      {20, std::string("\x03\x00\x00\x00\xE2\x82\xAC", 7), u"\u20ac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    TFormStreamWriter w;
    w.Object("TNVForm", "P").EndProperties();
    w.Object("INVLabel", "L").Raw("Caption", c.type, c.value).EndProperties().EndObject();
    w.EndObject();
    auto page = Page(w.Bytes());
    ASSERT_NE(page->LabelNamed(u"L"), nullptr);
    EXPECT_EQ(page->LabelNamed(u"L")->Caption(), c.text);
  }
}

TEST(AssistantResources, PropertyTextsBecomeValues) {
  // Only yes, true and 1 count as true, in upper or lower case. Nothing is trimmed or calculated,
  // so " yes" and "01" are false.
  const struct {
    const char16_t* text;
    bool value;
  } bools[] = {{u"Yes", true}, {u"TRUE", true}, {u"1", true}, {u"2", false}, {u"0", false},
               {u"no", false}, {u"", false},    {u" yes", false}, {u"01", false}};
  for (const auto& c : bools) EXPECT_EQ(NVTextToBool(c.text), c.value) << WideStrToUtf8(c.text);
  EXPECT_EQ(NVTextToInt(u"-42"), -42);
  EXPECT_EQ(NVTextToInt(u"250"), 250);
  EXPECT_EQ(NVTextToOutputType(u"nvoOwnSection"), otOwnSection);
  // The prefix may be left out and case is ignored. A text that is not recognised, such as
  // "section", falls back to the header.
  EXPECT_EQ(NVTextToOutputType(u"OWNSECTION"), otOwnSection);
  EXPECT_EQ(NVTextToOutputType(u"nvoHeader"), otHeader);
  EXPECT_EQ(NVTextToOutputType(u"section"), otHeader);

  // Names compare exactly; edits take "%lf%" as a line break, check boxes "Text" as their caption.
  TFormStreamWriter w;
  // "message" in lower case is not the property Message, so the headline stays empty.
  w.Object("TNVForm", "P").Int("MinWidth", 500).Str("message", u"ignored").EndProperties();
  // Lines is given as a text here, and Spacing below too; both must still arrive as numbers.
  w.Object("INVEdit", "E").Str("Text", u"one%LF%two%lf%").Str("Lines", u"3").Str("Valid", u"no");
  w.Str("Colored", u"yes").Str("Spacing", u"7").Str("Unknown", u"x").EndProperties().EndObject();
  w.Object("INVCheckBox", "C").Str("Text", u"tick").Str("Checked", u"true").EndProperties().EndObject();
  w.Object("INVButton", "B").Str("Visible", u"false").Str("NoOwnerDraw", u"1").Int("MinWidth", 99);
  w.EndProperties().EndObject();
  w.Object("INVImage", "I").Int("Width", 40).Int("Height", 30).Str("File", u"/no/such.bmp").EndProperties();
  w.EndObject().EndObject();
  auto page = Page(w.Bytes());
  EXPECT_EQ(page->MinWidth(), 500);
  EXPECT_EQ(page->Message(), u"");
  TNVEdit* e = page->EditNamed(u"E");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Text(), u"one\r\ntwo\r\n");
  EXPECT_EQ(e->Lines(), 3);
  EXPECT_FALSE(e->Valid());
  EXPECT_TRUE(e->Colored());
  EXPECT_EQ(e->Spacing(), 7);
  EXPECT_EQ(page->CheckBoxNamed(u"C")->Caption(), u"tick");
  EXPECT_TRUE(page->CheckBoxNamed(u"C")->Checked());
  TNVButton* b = page->ButtonNamed(u"B");
  // The stream says Visible, the control keeps the opposite, so false has to come out as true.
  EXPECT_TRUE(b->Invisible());
  EXPECT_TRUE(b->NoOwnerDraw());
  EXPECT_EQ(b->MinWidth(), 99);
  EXPECT_EQ(b->Caption(), u"B");  // no caption: the name
  EXPECT_EQ(page->ImageNamed(u"I")->Width(), 40);
  EXPECT_EQ(page->ImageNamed(u"I")->Height(), 30);
}

TEST(AssistantResources, NavigationNamesAndNestingAndThePageName) {
  TFormStreamWriter w;
  w.Object("TNVForm", "Outer").EndProperties();
  // The buttons come in the opposite order to the list, and this one under another name: AbortBtn
  // sets up the cancel button.
  w.Object("INVButton", "AbortBtn").Str("Caption", u"Stop").EndProperties().EndObject();
  w.Object("INVButton", "ContinueBtn").Str("Caption", u"Go").EndProperties().EndObject();
  // A nested object of another class neither renames the page nor ends the reading.
  w.Object("TPanel", "Inner").Str("Message", u"inner headline").EndProperties();
  w.Object("INVLabel", "Deep").EndProperties().EndObject();
  w.EndObject();
  w.Object("INVButton", "Extra").EndProperties().EndObject();
  w.EndObject();
  auto page = Page(w.Bytes());
  EXPECT_EQ(page->FormName(), u"Outer");
  EXPECT_EQ(page->Message(), u"inner headline");  // page properties, whichever object holds them
  EXPECT_EQ(page->CancelNavButton()->Caption(), u"Stop");
  EXPECT_EQ(page->ContinueNavButton()->Caption(), u"Go");
  // Inner is of a class that makes no control, but the label inside it joins the flat list.
  // AbortBtn adds no entry, because it filled the existing CancelBtn.
  EXPECT_EQ(ItemNames(*page), (std::vector<std::string>{"ContinueBtn", "SkipBtn", "CancelBtn", "Deep", "Extra"}));
}

TEST(AssistantResources, DamagedStreamsKeepWhatWasRead) {
  FormMessages messages;
  // An unknown value type: the message box, and the controls before it stay.
  TFormStreamWriter w;
  w.Object("TNVForm", "P").EndProperties();
  w.Object("INVLabel", "First").Str("Caption", u"kept").EndProperties().EndObject();
  // A value type the reader does not know. As its length cannot be known either, reading cannot go
  // on behind it.
  w.Object("INVLabel", "Second").Raw("Caption", 0x1B, "junk").EndProperties().EndObject();
  w.Object("INVLabel", "Third").EndProperties().EndObject();
  w.EndObject();
  auto page = Page(w.Bytes());
  ASSERT_EQ(messages.Shown.size(), 1u);
  EXPECT_EQ(messages.Shown[0], u"qelExcept|Internal error: Invalid assistant resource ($1b).");
  // Second is in the list because it is made before its properties are read; Third comes after the
  // break and is never reached.
  EXPECT_EQ(ItemNames(*page), (std::vector<std::string>{"ContinueBtn", "SkipBtn", "CancelBtn", "First", "Second"}));
  EXPECT_EQ(page->LabelNamed(u"First")->Caption(), u"kept");

  // No signature: only the navigation buttons, no headline.
  std::string unsigned_ = BuiltInFormResource(u"TQECONTACTFORM");
  // Spoils the first byte of the signature, so that the rest, though intact, must not be read.
  unsigned_[0] = 'X';
  auto bare = Page(unsigned_);
  EXPECT_EQ(bare->ItemCount(), 3);
  EXPECT_EQ(bare->Message(), u"");
  EXPECT_EQ(bare->ContinueNavButton()->Caption(), u"Next >");

  // Every cut of a real stream reads without harm; the longer the cut, the more controls.
  const std::string full = BuiltInFormResource(u"TQESCRSHOTFORM");
  int32_t last = 0;
  // Tries each prefix, from the empty text to the whole stream. A longer prefix may add controls
  // but never take one away, which is what the comparison with last checks.
  for (size_t n = 0; n <= full.size(); ++n) {
    auto cut = Page(full.substr(0, n));
    EXPECT_GE(cut->ItemCount(), last);
    last = cut->ItemCount();
  }
  // The three navigation buttons and three controls of the page.
  EXPECT_EQ(last, 6);
  // Still the one message from the unknown type: a stream that merely ends early is no error to
  // show.
  EXPECT_TRUE(messages.Shown.size() == 1u);

  // A length that points past the end, and nesting without end.
  auto longText = Page(std::string("TPF0\x07TNVForm\x01P\x07" "Message\x12\xFF\xFF\xFF\x7F", 27));
  // The length bytes claim 0x7FFFFFFF characters in a stream of 27 bytes; the reader must give up
  // instead of reading or reserving that much.
  EXPECT_EQ(longText->ItemCount(), 3);
  std::string deep = "TPF0";
  // Each round adds 11 bytes: class name, object name and an empty property list, with no end of
  // object. So each edit lies inside the one before, 5000 deep.
  for (int i = 0; i < 5000; ++i) deep += std::string("\x07INVEdit\x01" "E\x00", 11);
  auto nested = Page(deep);
  // The reader stops at a limited depth, well before the 5000 objects; without a limit, reading by
  // recursion could use up the stack.
  EXPECT_LE(nested->ItemCount(), 3 + 66);
}

// ---- placing ----

TEST(AssistantLayout, ContactPageGapsAndSizes) {
  auto page = Page(BuiltInFormResource(u"TQECONTACTFORM"));
  // Placing starts at 40 and returns the bottom of the last control. Here a label moves up 2 to 38
  // and ends at 51, the gap of 4 puts its edit at 55, and 15 + 4 pixels of height end it at 74.
  const int32_t finalY = page->ArrangeItems(400);
  // W - 46 = 354 wide fields; Tahoma 11 measures 6 x 13 a character.
  const struct {
    const char16_t* name;
    TNVRect rect;
  } cases[] = {
      {u"NameLabel", {21, 38, 21 + 60, 51}},     // up 2, then the head label's gap 4
      {u"NameEdit", {21, 55, 21 + 358, 74}},     // 15 high, 2 of frame around; gap 8 before the next caption
      {u"EmailLabel", {21, 80, 21 + 66, 93}},    // 74 + 8 - 2
      {u"EmailEdit", {21, 97, 21 + 358, 116}},   // gap 4 after the head label
      {u"MemCheck", {21, 128, 21 + 66 + 13 + 8, 141}},  // gap 12; caption 66 + check mark 13 + 8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideStrToUtf8(c.name));
    TNVItem* item = nullptr;
    // Searches by name alone, as the named lookups would need the class of each row.
    for (int32_t i = 0; i < page->ItemCount(); ++i)
      if (page->Items(i)->ItemName() == c.name) item = page->Items(i);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Rect(), c.rect);
  }
  EXPECT_EQ(finalY, 141);  // nothing after the last control
}

TEST(AssistantLayout, GapsBetweenControlsOfOneClassAndExplicitSpacing) {
  // The first control stands at 40, and each next top is the previous bottom plus a gap that
  // depends on the two classes. For two buttons this gives 40 + 23 + 4 = 67. A Spacing of 1 takes
  // the gap's place, 40 + 19 + 1 = 60, and behind the last control it also counts into the
  // returned height, 65 + 19 + 1 = 85.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int32_t>> controls;  // class, Spacing
    std::vector<int32_t> tops;
    int32_t finalY;
  };
  const Case cases[] = {
      {"two buttons: 4", {{"INVButton", 0}, {"INVButton", 0}}, {40, 40 + 23 + 4}, 40 + 23 + 4 + 23},
      {"two edits: 6", {{"INVEdit", 0}, {"INVEdit", 0}}, {40, 40 + 19 + 6}, 40 + 19 + 6 + 19},
      {"two check boxes: 8", {{"INVCheckBox", 0}, {"INVCheckBox", 0}}, {40, 61}, 74},
      {"edit then button: 12", {{"INVEdit", 0}, {"INVButton", 0}}, {40, 71}, 94},
      {"spacing 1 replaces the gap", {{"INVEdit", 1}, {"INVEdit", 0}}, {40, 60}, 79},
      {"spacing 1 on the last too", {{"INVEdit", 0}, {"INVEdit", 1}}, {40, 65}, 85},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFormStreamWriter w;
    w.Object("TNVForm", "P").EndProperties();
    int n = 0;
    for (const auto& [cls, spacing] : c.controls) {
      w.Object(cls, "C" + std::to_string(n++)).Str("Caption", u"x");
      // A 0 in the table means that the property is left out, so the gap of the classes applies.
      if (spacing != 0) w.Int("Spacing", spacing);
      w.EndProperties().EndObject();
    }
    w.EndObject();
    auto page = Page(w.Bytes());
    EXPECT_EQ(page->ArrangeItems(400), c.finalY);
    // Items 0 to 2 are the navigation buttons; the controls from the stream start at 3.
    for (size_t i = 0; i < c.tops.size(); ++i) EXPECT_EQ(page->Items(3 + static_cast<int32_t>(i))->Rect().Top, c.tops[i]) << i;
  }
}

TEST(AssistantLayout, EditLinesButtonWidthsAndWrappedLabels) {
  // Nine lines need 9 x 13 + 2 = 117 pixels, and the frame makes it 123. A line count of 0 is
  // treated as 1.
  const struct {
    int32_t lines;
    int32_t height;  // text lines x 13 + 2, then 2 of frame on each side
  } edits[] = {{0, 19}, {1, 19}, {2, 32}, {9, 123}};
  for (const auto& c : edits) {
    TFormStreamWriter w;
    w.Object("TNVForm", "P").EndProperties();
    w.Object("INVEdit", "E").Int("Lines", c.lines).EndProperties().EndObject().EndObject();
    auto page = Page(w.Bytes());
    page->ArrangeItems(400);
    EXPECT_EQ(page->Items(3)->Rect().Height(), c.height) << c.lines;
    EXPECT_EQ(page->EditNamed(u"E")->MultiLine(), c.lines > 1);
  }
  // Buttons: caption + 32, at least 70 and at least MinWidth; 13 + 10 high.
  TFormStreamWriter w;
  w.Object("TNVForm", "P").EndProperties();
  w.Object("INVButton", "Short").Str("Caption", u"OK").EndProperties().EndObject();
  w.Object("INVButton", "Long").Str("Caption", u"A much longer caption").EndProperties().EndObject();
  w.Object("INVButton", "Wide").Str("Caption", u"OK").Int("MinWidth", 120).EndProperties().EndObject();
  // A caption that wraps is no head label, and takes its wrapped height.
  w.Object("INVLabel", "Wrapped").Str("Caption", std::u16string(100, u'w') + u":").EndProperties().EndObject();
  w.Object("INVLabel", "Last").EndProperties().EndObject();
  w.EndObject();
  auto page = Page(w.Bytes());
  page->ArrangeItems(400);
  // The caption alone would give 2 x 6 + 32 = 44, so the minimum of 70 decides.
  EXPECT_EQ(page->ButtonNamed(u"Short")->Rect().Width(), 70);
  EXPECT_EQ(page->ButtonNamed(u"Long")->Rect().Width(), 21 * 6 + 32);
  EXPECT_EQ(page->ButtonNamed(u"Wide")->Rect().Width(), 120);
  EXPECT_EQ(page->ButtonNamed(u"Short")->Rect().Height(), 23);
  TNVLabel* wrapped = page->LabelNamed(u"Wrapped");
  // The colon at the end would make it a head label if it fitted on one line. Its 101 characters
  // measure 606 pixels, which takes two lines on this page.
  EXPECT_FALSE(wrapped->IsHeadLabel());
  EXPECT_EQ(wrapped->Rect().Height(), 2 * 13);
  // The normal gap of 8 less the 2 a label moves up; after a head label the gap would be 4.
  EXPECT_EQ(page->LabelNamed(u"Last")->Rect().Top, wrapped->Rect().Bottom + 8 - 2);
}

std::shared_ptr<INVBitmap> Solid(int32_t W, int32_t H, uint32_t Color) {
  auto b = TINVBitmap::Create(W, H);
  // The cast widens before multiplying, so that a large bitmap cannot overflow 32 bits.
  std::fill(b->Bits(), b->Bits() + static_cast<size_t>(W) * H, Color);
  return b;
}

TEST(AssistantLayout, ImagesAreZoomedIntoThePageAndFramed) {
  // The zoom keeps the proportions: 600 rows shrink to 256, and 800 columns to 800 x 256 / 600 =
  // 341. Being clickable adds 6 pixels in each direction and a border 2, which makes the 8 of the
  // first row. A small bitmap is not enlarged.
  struct Case {
    const char* what;
    bool clickable, border;
    int32_t bitmapW, bitmapH;
    int32_t width, height;  // the area, frame allowance included
  };
  // Page 400 wide; a third of the 768-pixel screen is 256.
  const Case cases[] = {
      {"800 x 600, clickable with border", true, true, 800, 600, 341 + 8, 256 + 8},
      {"800 x 600, plain", false, false, 800, 600, 341, 256},
      {"small bitmap keeps its size", true, false, 50, 40, 56, 46},
      {"no bitmap: 32 x 32", false, true, 0, 0, 34, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFormStreamWriter w;
    w.Object("TNVForm", "P").EndProperties();
    w.Object("INVImage", "I").Bool("Clickable", c.clickable).Bool("Border", c.border).EndProperties();
    w.EndObject().EndObject();
    auto page = Page(w.Bytes());
    TNVImage* image = page->ImageNamed(u"I");
    if (c.bitmapW > 0) image->ChangeBitmap(Solid(c.bitmapW, c.bitmapH, 0x336699));
    page->ArrangeItems(400);
    EXPECT_EQ(image->Width(), c.width);
    EXPECT_EQ(image->Height(), c.height);
    if (c.bitmapW > 0) {
      // The stored bitmap itself is zoomed, not just its area, so it must match the area without
      // the frame allowance.
      EXPECT_EQ(image->Bitmap()->GetWidth(), c.width - image->Allowance());
      EXPECT_EQ(image->Bitmap()->GetHeight(), c.height - image->Allowance());
    }
  }
}

TEST(AssistantLayout, ChangingThePlacedImagesBitmap) {
  TFormStreamWriter w;
  w.Object("TNVForm", "P").EndProperties();
  w.Object("INVImage", "I").Bool("Clickable", true).Int("Width", 100).Int("Height", 80).EndProperties();
  w.EndObject().EndObject();
  auto page = Page(w.Bytes());
  TNVImage* image = page->ImageNamed(u"I");
  page->ArrangeItems(400);
  // The given width of 100 is the inner one; being clickable adds 6.
  ASSERT_EQ(image->Width(), 106);
  image->ChangeBitmap(Solid(60, 30, 1));  // fits: kept as it is
  EXPECT_EQ(image->Bitmap()->GetWidth(), 60);
  image->ChangeBitmap(Solid(400, 100, 2));  // too large: zoomed into the inner 100 x 80
  // The tighter direction decides: 100 / 400 is a quarter, 80 / 100 would allow more, so the
  // bitmap becomes 100 x 25.
  EXPECT_EQ(image->Bitmap()->GetWidth(), 100);
  EXPECT_EQ(image->Bitmap()->GetHeight(), 25);
  image->ChangeBitmap(nullptr);
  EXPECT_EQ(image->Bitmap(), nullptr);
  EXPECT_EQ(image->Width(), 106);  // the area stays
}

TEST(AssistantControls, ContinuePermissionAndOutputType) {
  TFormStreamWriter w;
  w.Object("TNVForm", "P").EndProperties();
  w.Object("INVEdit", "Required").EndProperties().EndObject();
  w.Object("INVEdit", "Memo").Int("Lines", 4).Bool("Optional", true).EndProperties().EndObject();
  w.EndObject();
  auto page = Page(w.Bytes());
  TNVEdit* required = page->EditNamed(u"Required");
  TNVEdit* memo = page->EditNamed(u"Memo");
  // A required edit lets the page continue only with some text that is also marked valid; either
  // one alone is not enough.
  const struct {
    const char16_t* text;
    bool valid;
    bool allows;
  } cases[] = {{u"", true, false}, {u"x", true, true}, {u"x", false, false}, {u"", false, false}};
  for (const auto& c : cases) {
    required->ChangeText(c.text);
    required->ChangeValid(c.valid);
    EXPECT_EQ(required->AllowsContinue(), c.allows) << WideStrToUtf8(c.text) << c.valid;
    // The test refreshes the button itself after changing text and validity, then compares it with
    // the edit's own answer.
    page->UpdateContinueButton();
    EXPECT_EQ(page->ContinueNavButton()->WindowEnabled(), c.allows);
  }
  required->ChangeOptional(true);
  // The last row left the edit empty and marked invalid, yet once it is optional it no longer
  // holds the page back.
  EXPECT_TRUE(page->ContinueNavButton()->WindowEnabled());  // re-evaluated at once
  EXPECT_TRUE(memo->AllowsContinue());
  EXPECT_TRUE(page->CancelNavButton()->AllowsContinue());

  // The request is dropped without an error, and the type stays at the header. The memo, with 4
  // lines, accepts the same call.
  required->ChangeOutputType(otOwnSection);  // a single line never gets a section of its own
  EXPECT_EQ(required->OutputType(), otHeader);
  memo->ChangeOutputType(otOwnSection);
  EXPECT_EQ(memo->OutputType(), otOwnSection);
  memo->ChangeOutputType(otHeader);
  EXPECT_EQ(memo->OutputType(), otHeader);

  // Edits are coloured unless told otherwise.
  required->ChangeValid(true);
  // The colour follows the valid mark even though the edit is empty at this point. With colouring
  // off the text is black, and switching it on again brings the colour back.
  EXPECT_EQ(required->TextColor(), 0x008000u);
  required->ChangeColored(false);
  EXPECT_EQ(required->TextColor(), 0x000000u);
  required->ChangeColored(true);
  required->ChangeValid(false);
  EXPECT_EQ(required->TextColor(), 0x800000u);
  required->ChangeValid(true);
  EXPECT_EQ(required->TextColor(), 0x008000u);
}

// ---- painting ----

TEST(AssistantPainting, ShiftColourSaturatesOrTurnsBack) {
  // Each of the three channels moves by the step on its own. 0xF8 + 16 passes 0xFF and counts as
  // clipped, while 0x10 - 16 lands exactly on 0 and does not. Once two channels are clipped, the
  // whole colour moves the other way from its original value.
  const struct {
    uint32_t color;
    int32_t step;
    bool lighter;
    uint32_t result;
  } cases[] = {
      {0x102030, 16, true, 0x203040},
      {0xF0F0F0, 8, true, 0xF8F8F8},
      {0xF8E0A0, 16, true, 0xFFF0B0},  // one channel clipped: saturates
      {0xF8F8A0, 16, true, 0xE8E890},  // two clipped: darker instead
      {0x081020, 16, false, 0x000010},
      {0x080810, 16, false, 0x181820},  // two below zero: lighter instead
  };
  for (const auto& c : cases) EXPECT_EQ(ShiftColour(c.color, c.step, c.lighter), c.result) << std::hex << c.color;
}

TEST(AssistantPainting, ControlsAndPageDrawTheirColours) {
  const TNVSysColors& sys = NVSysColors();
  // Halfway between the button face and white, for each channel. The mask removes the bit that the
  // shift moves over from the neighbouring channel: 0xF0F0F0 becomes 0x787878, and adding 0x808080
  // gives 0xF8F8F8.
  const uint32_t mid = 0x808080 + ((sys.BtnFace >> 1) & 0x7F7F7F);
  TFormStreamWriter w;
  w.Object("TNVForm", "P").Str("Message", u"Headline").EndProperties();
  w.Object("INVCheckBox", "C").Str("Caption", u"tick").Bool("Checked", true).EndProperties().EndObject();
  w.Object("INVImage", "I").Bool("Clickable", true).Bool("Border", true).Int("Width", 20).Int("Height", 10);
  w.EndProperties().EndObject().EndObject();
  auto page = Page(w.Bytes());
  // Placing has to come first, because the rectangles read below are set by it; the width matches
  // the canvases.
  page->ArrangeItems(315);

  TNVCanvas canvas(315, 200);
  TNVCheckBox* box = page->CheckBoxNamed(u"C");
  const TNVRect r = box->Rect();
  box->PaintControl(canvas, 0, r);
  EXPECT_EQ(canvas.Pixel(r.Left, r.Top), mid);                   // the box's frame
  EXPECT_EQ(canvas.Pixel(r.Left + 3, r.Top + 3), sys.Window);     // its inside
  EXPECT_EQ(canvas.Pixel(r.Right - 1, r.Top), sys.BtnFace);       // the rest of the area
  // Guards the two lookups by index that follow.
  ASSERT_GE(canvas.Texts().size(), 2u);
  EXPECT_EQ(canvas.Texts()[0].Text, u"a");  // the check glyph
  EXPECT_EQ(canvas.Texts()[0].Font.Face, "Marlett");
  // The box is a square as high as the control, so the caption starts 5 pixels behind it: 13 + 5 =
  // 18 from the left edge.
  EXPECT_EQ(canvas.Texts()[1].X, r.Left + r.Height() + 5);
  TNVCanvas disabled(315, 200);
  box->PaintControl(disabled, odsDisabled, r);
  EXPECT_EQ(disabled.Pixel(r.Left + 3, r.Top + 3), sys.BtnFace);
  // The caption is the last text drawn, after the glyph; when disabled it takes the shadow colour.
  EXPECT_EQ(disabled.Texts().back().Color, sys.BtnShadow);

  // The image: 2 pixels of frame, 3 in, a 1-pixel border, the bitmap at the top-left.
  TNVImage* image = page->ImageNamed(u"I");
  // Exactly the inner size of the image, so it is kept without zooming and its colour is
  // unchanged.
  image->ChangeBitmap(Solid(20, 10, 0x123456));
  TNVCanvas img(315, 200);
  image->PaintOnForm(img);
  const TNVRect a = image->Rect();
  EXPECT_EQ(img.Pixel(a.Left + 1, a.Top + 1), mid);
  EXPECT_EQ(img.Pixel(a.Left + 3, a.Top + 3), sys.WindowText);
  // The bitmap starts 4 pixels in, 3 for the clickable frame and 1 for the border. The same on the
  // opposite side gives the allowance of 8.
  EXPECT_EQ(img.Pixel(a.Left + 4, a.Top + 4), 0x123456u);
  image->ChangeBitmap(nullptr);
  TNVCanvas empty(315, 200);
  image->PaintOnForm(empty);
  EXPECT_EQ(empty.Pixel(a.Left + 4, a.Top + 4), sys.BtnFace);

  // Navigation buttons by state: disabled, focused (dark rows growing lighter), plain.
  TNVButton* cont = page->ContinueNavButton();
  const TNVRect b{0, 0, 85, 32};
  TNVCanvas nav(85, 32);
  cont->PaintControl(nav, odsDisabled, b);
  EXPECT_EQ(nav.Pixel(0, 0), sys.BtnFace);
  EXPECT_EQ(nav.Pixel(2, 2), ShiftColour(sys.BtnFace, 16, true));
  // The same canvas is painted again on purpose: each state has to cover what the last one left.
  cont->PaintControl(nav, odsFocus, b);
  EXPECT_EQ(nav.Pixel(10, 29), 0x000000u);                                      // the bottom row: black
  // One row above the black one, each channel is 6 less three times its tint: 6 - 6, 6 - 3 and 6 -
  // 6, which gives 0x000300.
  EXPECT_EQ(nav.Pixel(10, 28), static_cast<uint32_t>((6 - 6) << 16 | (6 - 3) << 8 | (6 - 6)));  // continue tint (2, 1, 2)
  cont->PaintControl(nav, 0, b);
  EXPECT_EQ(nav.Pixel(0, 0), sys.BtnShadow);
  EXPECT_EQ(nav.Pixel(10, 3), 0xFFFFFFu);
  // White less the tint (2, 1, 2) once: 0xFF - 2, 0xFF - 1 and 0xFF - 2.
  EXPECT_EQ(nav.Pixel(10, 5), 0xFDFEFDu);  // two rows down: the tint taken off once

  // The page: light face, panel, step square.
  TNVCanvas whole(315, 200);
  page->PaintBackground(whole);
  // Comes to 286; the middle term is 0 on this page.
  const int32_t sx = 315 - 0 * 19 - 29;
  EXPECT_EQ(whole.Pixel(sx, 2), sys.BtnShadow);
  EXPECT_EQ(whole.Pixel(sx + 5, 5), sys.Window);
  // The square darkens by 2 a channel for each row, but 0x0E gives back the first seven steps. Row
  // 19 is thus 12 steps darker, while row 3, checked above, still has the plain window colour.
  EXPECT_EQ(whole.Pixel(sx + 5, 2 + 19), sys.Window - 19 * 0x020202u + 0x0E0E0Eu);
  // The headline is looked for among all drawn texts, so the check does not depend on the order of
  // painting; text, colour and position must match in the same entry.
  bool headline = false;
  for (const auto& t : whole.Texts()) headline |= t.Text == u"Headline" && t.Color == sys.DkShadow3D && t.X == 11;
  EXPECT_TRUE(headline);
}

}  // namespace
