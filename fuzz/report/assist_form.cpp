// Form resources from outside bytes: nothing crashes, and a stream the reader accepts whole gives
// controls that, written again, read back to the same controls and properties.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "report/qelassist.h"
#include "report/qelform.h"

namespace {

using namespace qel;

// Describe and Write both take the class name from here, so the text that is compared and the
// stream that is written name a control's kind the same way.
const char* ClassOf(const TNVItem& Item) {
  switch (Item.Kind()) {
    case TNVItem::TKind::Button: return "INVButton";
    case TNVItem::TKind::Label: return "INVLabel";
    case TNVItem::TKind::Edit: return "INVEdit";
    case TNVItem::TKind::CheckBox: return "INVCheckBox";
    case TNVItem::TKind::Image: return "INVImage";
  }
  // Reached only when the kind is none of the five above.
  return "";
}

// What the reader kept of a control, as one text.
WStr Describe(TNVItem& Item) {
  // The properties shared by all kinds come first, divided by bars; the switch then appends those
  // of the one kind. Two controls count as equal when these texts match, so a property left out
  // here is not compared.
  WStr d = Utf8ToWideStr(ClassOf(Item)) + u"|" + Item.ItemName() + u"|" + IntToDecW(Item.Spacing()) + u"|" +
           (Item.Enabled() ? u"e" : u"d") + IntToDecW(Item.OutputType()) + u"|" + Item.OutputName();
  // Each cast relies on Kind() naming the real class of the item.
  switch (Item.Kind()) {
    case TNVItem::TKind::Button: {
      auto& b = static_cast<TNVButton&>(Item);
      // A button with caption OK, minimum width 75 and neither flag set adds "OK75ov".
      d += b.Caption() + IntToDecW(b.MinWidth()) + (b.NoOwnerDraw() ? u"n" : u"o") + (b.Invisible() ? u"i" : u"v");
      break;
    }
    case TNVItem::TKind::Label: d += static_cast<TNVLabel&>(Item).Caption(); break;
    case TNVItem::TKind::Edit: {
      auto& e = static_cast<TNVEdit&>(Item);
      d += e.Text() + IntToDecW(e.Lines()) + (e.Optional() ? u"o" : u"r") + (e.Colored() ? u"c" : u"p") +
           (e.Valid() ? u"v" : u"x");
      break;
    }
    case TNVItem::TKind::CheckBox: {
      auto& c = static_cast<TNVCheckBox&>(Item);
      d += c.Caption() + (c.Checked() ? u"x" : u"o");
      break;
    }
    case TNVItem::TKind::Image: {
      auto& i = static_cast<TNVImage&>(Item);
      d += i.File() + IntToDecW(i.Width()) + u"x" + IntToDecW(i.Height()) + (i.Clickable() ? u"c" : u"s") +
           (i.Border() ? u"b" : u"n");
      break;
    }
  }
  return d;
}

// The limit counts UTF-8 bytes, not characters: 128 letters of two bytes each make 256 and are
// refused. The second test refuses a name that the conversion to UTF-8 and back would change.
bool Fits(const WStr& Name) { return WideStrToUtf8(Name).size() <= 255 && Utf8ToWideStr(WideStrToUtf8(Name)) == Name; }

// Writes the page's controls and own properties as a stream of their own; false when a name cannot
// be written as it was read.
bool Write(TNVForm& Page, std::string& Out) {
  // Out is assigned only after the last object is closed, so a false return leaves it as it was.
  TFormStreamWriter w;
  if (!Fits(Page.FormName())) return false;
  w.Object("TNVForm", WideStrToUtf8(Page.FormName())).Str("Message", Page.Message());
  w.Int("MinWidth", Page.MinWidth()).Str("ActiveControl", Page.ActiveControl()).Int("Timer", static_cast<int32_t>(Page.Timer()));
  // The form's own properties end here, before the controls follow as nested objects; the form
  // itself is closed after the loop.
  w.EndProperties();
  for (int32_t i = 0; i < Page.ItemCount(); ++i) {
    TNVItem& item = *Page.Items(i);
    if (!Fits(item.ItemName())) return false;
    w.Object(ClassOf(item), WideStrToUtf8(item.ItemName()));
    w.Int("Spacing", item.Spacing()).Bool("Enabled", item.Enabled()).Str("OutputName", item.OutputName());
    // Any type other than otOwnSection is written as nvoHeader, while Describe compares the number
    // itself.
    w.Ident("OutputType", item.OutputType() == otOwnSection ? "nvoOwnSection" : "nvoHeader");
    switch (item.Kind()) {
      case TNVItem::TKind::Button: {
        auto& b = static_cast<TNVButton&>(item);
        w.Str("Caption", b.Caption()).Int("MinWidth", b.MinWidth()).Bool("NoOwnerDraw", b.NoOwnerDraw());
        // The stream holds the opposite of the getter: an invisible button is written with Visible
        // false.
        w.Bool("Visible", !b.Invisible());
        break;
      }
      case TNVItem::TKind::Label: w.Str("Caption", static_cast<TNVLabel&>(item).Caption()); break;
      case TNVItem::TKind::Edit: {
        auto& e = static_cast<TNVEdit&>(item);
        // A text that still holds the line-break marker after reading would change again.
        if (FindTextNoCase(u"%lf%", e.Text()) > 0) return false;
        w.Str("Text", e.Text()).Int("Lines", e.Lines()).Bool("Optional", e.Optional());
        w.Bool("Colored", e.Colored()).Bool("Valid", e.Valid());
        break;
      }
      case TNVItem::TKind::CheckBox: {
        auto& c = static_cast<TNVCheckBox&>(item);
        w.Str("Caption", c.Caption()).Bool("Checked", c.Checked());
        break;
      }
      case TNVItem::TKind::Image: {
        auto& im = static_cast<TNVImage&>(item);
        w.Int("Width", im.Width()).Int("Height", im.Height()).Str("File", im.File());
        w.Bool("Clickable", im.Clickable()).Bool("Border", im.Border());
        break;
      }
    }
    w.EndProperties().EndObject();
  }
  w.EndObject();
  Out = w.Bytes();
  return true;
}

}  // namespace

// Runs once before the first input and installs a handler that drops every message.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetNVMessageHandler([](const WStr&, const WStr&) {});
  return 0;
}

// Reads the input into a page, lays the page out, then writes it and reads it again; any
// difference between the two pages aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The signature is put in front of every input, so no input is spent on guessing it, and pos
  // starts at 4, just past it.
  std::string stream = "TPF0";
  stream.append(reinterpret_cast<const char*>(Data), Size);
  TNVForm page(nullptr, 1, 1, nullptr, std::string(), u"T");
  size_t pos = 4;
  const bool whole = ReadStreamObject(page, reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), pos);
  // Holds for a refused stream too: the position stays within the data and the page has at least
  // three controls.
  if (pos > stream.size() || page.ItemCount() < 3) std::abort();
  // Placing what was read must hold whatever the values (images with a file are left out: the file
  // could be anything on this machine).
  bool files = false;
  for (int32_t i = 0; i < page.ItemCount(); ++i)
    if (page.Items(i)->Kind() == TNVItem::TKind::Image && !static_cast<TNVImage*>(page.Items(i))->File().empty())
      files = true;
  if (!files) page.ArrangeItems(400);
  // Layout was tried even for a stream read in part, but only one accepted whole has to survive
  // the round trip.
  if (!whole || files) return 0;

  std::string again;
  // A page that cannot be written faithfully is no failure; the input just ends here.
  if (!Write(page, again)) return 0;
  // The second page gets its stream through the constructor, where the first was built from an
  // empty one and filled by ReadStreamObject.
  TNVForm reread(nullptr, 1, 1, nullptr, again, u"T");
  // The counts are compared first, which keeps the index valid for both pages in the loop below.
  if (reread.ItemCount() != page.ItemCount() || reread.FormName() != page.FormName() ||
      reread.Message() != page.Message() || reread.MinWidth() != page.MinWidth() ||
      reread.ActiveControl() != page.ActiveControl() || reread.Timer() != page.Timer())
    std::abort();
  // Controls are matched by position, so a changed order counts as a difference.
  for (int32_t i = 0; i < page.ItemCount(); ++i)
    if (Describe(*reread.Items(i)) != Describe(*page.Items(i))) std::abort();
  return 0;
}
