/*
 * Shows the forms of a platform-neutral control model as FLTK windows and feeds user input back
 * into that model. Each form gets a peer that owns one window, builds a widget per control and
 * maps control pointers to widgets; model changes arrive through ControlChanged, which copies
 * properties one way into the widget. Input goes the other way, from FLTK callbacks and handle()
 * overrides to model methods such as Click, UserSelect and UserChangedText. Flags set while the
 * model is being copied keep the resulting FLTK notifications from being taken for user input. The
 * backend runs the message loops, receives work from other threads through a pipe, and can replay
 * user actions as synthetic FLTK events.
 */
#include "platform/forms/fltk/fltkbackend.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Table_Row.H>
#include <FL/Fl_Text_Editor.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

namespace platform::forms {

namespace {

// Converts points to pixels at 96 dpi; adding 36, half of 72, rounds to the nearest pixel instead
// of down. 8 points gives (768 + 36) / 72 = 11, and 10 points gives (960 + 36) / 72 = 13.
int PixelSize(int32_t points) { return (points * 96 + 36) / 72; }

// The model's colours hold red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so 0xFF8000
// becomes red 255, green 128, blue 0. Higher bits are ignored.
Fl_Color ToFlColor(TColor c) {
  return fl_rgb_color(static_cast<uchar>((c >> 16) & 0xFF), static_cast<uchar>((c >> 8) & 0xFF),
                      static_cast<uchar>(c & 0xFF));
}

// Two font families are in use: a name containing "Courier", matched with its capital, picks the
// fixed-width face and every other name falls back to Helvetica.
Fl_Font ToFlFont(const TFont& font) {
  if (font.Name.find("Courier") != std::string::npos) return font.Bold ? FL_COURIER_BOLD : FL_COURIER;
  return font.Bold ? FL_HELVETICA_BOLD : FL_HELVETICA;
}

Fl_Cursor ToFlCursor(TCursor cursor) {
  switch (cursor) {
    case crArrow: return FL_CURSOR_ARROW;
    case crHourGlass: return FL_CURSOR_WAIT;
    case crDefault: break;
  }
  return FL_CURSOR_DEFAULT;
}

// FLTK reads "@" (symbols) and "&" (shortcut underline) in labels; captions here are plain text.
std::string PlainLabel(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Doubling is FLTK's escape for both characters, so "Save & Exit" is stored as "Save && Exit"
    // and drawn with a single ampersand.
    if (c == '@' || c == '&') out += c;
    out += c;
  }
  return out;
}

// The top-level window of a form. It turns dialog keys, user resizing and the close request into
// calls on the form, which must outlive the window because it is held by reference.
class TFlWindow final : public Fl_Double_Window {
 public:
  TFlWindow(TForm& form, int w, int h) : Fl_Double_Window(w, h), FForm(form) {
    // Constructing a window makes it FLTK's current group; end() undoes that, so widgets made
    // later are not added to it by accident.
    end();
    // Replaces FLTK's default callback, which hides the window, so the form's Close decides what
    // happens.
    callback(&TFlWindow::CloseRequested, this);
  }

  int handle(int event) override {
    // FLTK offers a key to the focused widget before its parents, so a memo can use Return for a
    // new line before it gets here. Returning 1 marks the key as used; for Escape that also
    // prevents FLTK's default of running the close callback.
    if (event == FL_KEYBOARD || event == FL_SHORTCUT) {
      const int key = Fl::event_key();
      if (key == FL_Escape) {
        FForm.PressKey(TKey::Escape);
        return 1;
      }
      if (key == FL_Enter || key == FL_KP_Enter) {
        FForm.PressKey(TKey::Return);
        return 1;
      }
      if (key == FL_F + 1) {
        FForm.PressKey(TKey::F1);
        return 1;
      }
    }
    return Fl_Double_Window::handle(event);
  }

  void resize(int x, int y, int w, int h) override {
    // Must be computed before the base call, which overwrites w() and h(). A plain move leaves it
    // false, so the form hears about size changes only.
    const bool sized = w != this->w() || h != this->h();
    Fl_Double_Window::resize(x, y, w, h);
    if (sized && !Syncing) FForm.SetClientSize(w, h);
  }

  // Set by the peer while it applies the form's own size. Without it, resize() would report that
  // size back to the form as if the user had dragged the border.
  bool Syncing = false;

 private:
  static void CloseRequested(Fl_Widget*, void* self) { static_cast<TFlWindow*>(self)->FForm.Close(); }
  TForm& FForm;
};

class TFlButton final : public Fl_Button {
 public:
  TFlButton(TButton& button) : Fl_Button(0, 0, 10, 10), FButton(button) {
    callback(&TFlButton::Clicked, this);
  }
  int handle(int event) override {
    // The base class runs first to keep its own hover handling. Returning 1 tells FLTK that this
    // widget accepts the mouse, which is what makes a matching FL_LEAVE arrive later.
    if (event == FL_ENTER) {
      Fl_Button::handle(event);
      FButton.MouseEnter();
      return 1;
    }
    if (event == FL_LEAVE) {
      Fl_Button::handle(event);
      FButton.MouseLeave();
      return 1;
    }
    return Fl_Button::handle(event);
  }

 private:
  static void Clicked(Fl_Widget*, void* self) { static_cast<TFlButton*>(self)->FButton.Click(); }
  TButton& FButton;
};

// The tab strip drawn over the group that holds the selected tab's content.
class TFlTabs final : public Fl_Group {
 public:
  explicit TFlTabs(TTabControl& tabs) : Fl_Group(0, 0, 10, 10), FTabs(tabs) { end(); }

  void draw() override {
    fl_push_clip(x(), y(), w(), h());
    fl_color(color());
    fl_rectf(x(), y(), w(), h());
    // TabWidth measures with FLTK's current font, so the font has to be set before the first tab
    // is laid out. handle() and TabPlace do the same, which keeps the drawn tabs and the clickable
    // areas in step.
    fl_font(labelfont(), labelsize());
    const auto& tabs = FTabs.GetTabs();
    int left = x() + 2;
    for (size_t i = 0; i < tabs.size(); ++i) {
      const int width = TabWidth(tabs[i]);
      const bool selected = static_cast<int32_t>(i) == FTabs.GetTabIndex();
      const int top = y() + (selected ? 0 : 2);
      // Both kinds of tab end 2 pixels below the strip: the selected one is kTabHeight + 2 high
      // from the top, the others kTabHeight high from 2 pixels lower. The body box drawn after the
      // loop covers that overlap, so the tabs appear to grow out of it.
      fl_draw_box(selected ? FL_UP_BOX : FL_THIN_UP_BOX, left, top, width, TTabControl::kTabHeight - (selected ? 0 : 2) + 2,
                  selected ? color() : fl_darker(color()));
      fl_color(FL_BLACK);
      fl_draw(tabs[i].c_str(), left, top, width, TTabControl::kTabHeight - 2, FL_ALIGN_CENTER);
      left += width;
    }
    fl_draw_box(FL_THIN_UP_BOX, x(), y() + TTabControl::kTabHeight, w(), h() - TTabControl::kTabHeight, color());
    // The children come after the body box, which would otherwise paint over them.
    draw_children();
    fl_pop_clip();
  }

  int handle(int event) override {
    // The strip belongs to this widget and not to its children, so a press there is consumed even
    // when it misses every tab. Presses below it go on to the children through Fl_Group.
    if (event == FL_PUSH && Fl::event_y() < y() + TTabControl::kTabHeight) {
      fl_font(labelfont(), labelsize());
      int left = x() + 2;
      const auto& tabs = FTabs.GetTabs();
      for (size_t i = 0; i < tabs.size(); ++i) {
        const int width = TabWidth(tabs[i]);
        if (Fl::event_x() >= left && Fl::event_x() < left + width) {
          FTabs.UserSelect(static_cast<int32_t>(i));
          redraw();
          return 1;
        }
        left += width;
      }
      return 1;
    }
    return Fl_Group::handle(event);
  }

  // The left edge and width of a tab, for the user actions.
  bool TabPlace(int32_t index, int& left, int& width) {
    fl_font(labelfont(), labelsize());
    left = x() + 2;
    const auto& tabs = FTabs.GetTabs();
    for (int32_t i = 0; i < static_cast<int32_t>(tabs.size()); ++i) {
      width = TabWidth(tabs[static_cast<size_t>(i)]);
      if (i == index) return true;
      left += width;
    }
    return false;
  }

 private:
  // The 16 extra pixels leave 8 on each side of the centred caption.
  static int TabWidth(const std::string& text) { return static_cast<int>(fl_width(text.c_str())) + 16; }
  TTabControl& FTabs;
};

// The table of a list view: cells drawn by the model's colours, spanning rows across the columns.
class TFlListView final : public Fl_Table_Row {
 public:
  explicit TFlListView(TListView& view) : Fl_Table_Row(0, 0, 10, 10), FView(view) {
    end();
    type(SELECT_SINGLE);
    col_resize(1);
    callback(&TFlListView::Clicked, this);
    when(FL_WHEN_RELEASE);
  }

  // Reloads the table from the model: counts, header, sizes, column widths and selection. Widths
  // are measured anew on each call, so a width the user dragged lasts until the next Sync.
  void Sync(Fl_Font font, int size) {
    FFont = font;
    FSize = size;
    const auto& columns = FView.GetColumns();
    const auto& items = FView.GetItems();
    cols(static_cast<int>(columns.size()));
    rows(static_cast<int>(items.size()));
    col_header(FView.GetShowColumnHeaders() ? 1 : 0);
    col_header_height(size + 8);
    row_height_all(size + 6);
    // Outside of drawing the current font can be anything, and fl_width below measures with the
    // current font.
    fl_font(font, size);
    for (size_t c = 0; c < columns.size(); ++c) {
      int width = static_cast<int>(fl_width(columns[c].Caption.c_str())) + 14;
      for (const TListItem& item : items)
        if (!item.Spanning && c < item.Cells.size())
          width = std::max(width, static_cast<int>(fl_width(item.Cells[c].substr(0, 260).c_str())) + 14);
      col_width(static_cast<int>(c), std::min(width, 600));
    }
    // The model owns the selection, so the table's own marks are cleared first and then the
    // model's row, if it has one, is marked again.
    select_all_rows(0);
    if (FView.GetSelected() >= 0) select_row(FView.GetSelected(), 1);
    redraw();
  }

 protected:
  // Fl_Table calls this once per visible cell, with the context telling which part is drawn. The
  // range checks on R and C keep the vector accesses valid if the table asks for a cell the model
  // no longer has.
  void draw_cell(TableContext context, int R, int C, int X, int Y, int W, int H) override {
    const auto& columns = FView.GetColumns();
    const auto& items = FView.GetItems();
    switch (context) {
      case CONTEXT_STARTPAGE:
        fl_font(FFont, FSize);
        return;
      case CONTEXT_COL_HEADER: {
        if (C < 0 || C >= static_cast<int>(columns.size())) return;
        fl_push_clip(X, Y, W, H);
        fl_draw_box(FL_THIN_UP_BOX, X, Y, W, H, FL_BACKGROUND_COLOR);
        fl_color(FL_BLACK);
        fl_font(FFont, FSize);
        fl_draw(columns[static_cast<size_t>(C)].Caption.c_str(), X + 4, Y, W - 8, H, Align(columns[static_cast<size_t>(C)]));
        fl_pop_clip();
        return;
      }
      case CONTEXT_CELL: {
        if (R < 0 || R >= static_cast<int>(items.size()) || C < 0 || C >= static_cast<int>(columns.size())) return;
        const TListItem& item = items[static_cast<size_t>(R)];
        const TListColumn& column = columns[static_cast<size_t>(C)];
        TColor back = item.Color ? *item.Color : column.Color;
        // A row whose own colour is plain white keeps it when selected and also gets no selection
        // line. A row that is white merely through its column's colour is still darkened.
        const bool selected = row_selected(R) && !(item.Color && *item.Color == 0xFFFFFF);
        if (selected) back = Darker(back);
        fl_push_clip(X, Y, W, H);
        fl_color(ToFlColor(back));
        fl_rectf(X, Y, W, H);
        fl_font(FFont, FSize);
        if (item.Spanning) {
          int rowLeft = X;
          // Steps back over the columns to the left to find where the row starts. With columns of
          // 100 and 80 pixels and the row at 0, column 1 has X = 100 and rowLeft becomes 0.
          for (int c = 0; c < C; ++c) rowLeft -= col_width(c);
          if (item.Title) {
            fl_color(fl_rgb_color(192, 192, 192));
            fl_rectf(X, Y + H - 2, W, 2);
            fl_font(FFont == FL_COURIER ? FL_COURIER_BOLD : FL_HELVETICA_BOLD, FSize);
            fl_color(FL_BLACK);
          } else {
            fl_color(fl_rgb_color(96, 96, 96));
          }
          // Every cell of a spanning row draws the whole text from the same origin, and the clip
          // to the cell keeps only its slice, so the slices join up. The width of 4000 keeps the
          // text from being cut at the first column's edge.
          fl_draw(item.SpanText.c_str(), rowLeft + 6, Y + 2, 4000, H - 2, FL_ALIGN_LEFT | FL_ALIGN_CLIP);
        } else {
          fl_color(fl_rgb_color(224, 224, 224));
          fl_xyline(X, Y + H - 1, X + W);
          if (selected) {
            fl_color(fl_rgb_color(176, 176, 176));
            fl_xyline(X, Y, X + W);
          }
          if (static_cast<size_t>(C) < item.Cells.size()) {
            fl_color(FL_BLACK);
            const int inset = C == 0 ? 6 : 4;
            fl_draw(item.Cells[static_cast<size_t>(C)].substr(0, 260).c_str(), X + inset, Y + 2, W - inset - 4, H - 2,
                    Align(column) | FL_ALIGN_CLIP);
          }
        }
        fl_pop_clip();
        return;
      }
      default:
        return;
    }
  }

 private:
  static Fl_Align Align(const TListColumn& column) {
    return column.Alignment == taRightJustify ? FL_ALIGN_RIGHT : column.Alignment == taCenter ? FL_ALIGN_CENTER : FL_ALIGN_LEFT;
  }
  // Takes 16 off each channel and stops at 0, so no channel borrows from its neighbour: 0xF0F008
  // becomes 0xE0E000.
  static TColor Darker(TColor c) {
    auto down = [](uint32_t v) { return v >= 16 ? v - 16 : 0; };
    return down((c >> 16) & 0xFF) << 16 | down((c >> 8) & 0xFF) << 8 | down(c & 0xFF);
  }
  static void Clicked(Fl_Widget*, void* self) {
    auto* table = static_cast<TFlListView*>(self);
    // The table also runs its callback for headers and other areas, where the row is not one of
    // the items.
    if (table->callback_context() != CONTEXT_CELL) return;
    const int row = table->callback_row();
    table->FView.SetSelected(row);
    // Fl::event_clicks() is 0 for a single click and counts up from the second one. The row is
    // selected beforehand, so a double-click handler finds it as the current selection.
    if (Fl::event() == FL_RELEASE && Fl::event_clicks() > 0) table->FView.UserDoubleClick(row);
  }

  TListView& FView;
  Fl_Font FFont = FL_HELVETICA;
  int FSize = 11;
};

// Keeps one form and its FLTK window in step. FLTK groups own the widgets, while this class owns
// the window and the memo buffers.
class TFltkFormPeer final : public TFormPeer {
 public:
  explicit TFltkFormPeer(TForm& form) : FForm(form) {
    FWindow = std::make_unique<TFlWindow>(form, std::max(form.GetWidth(), 1), std::max(form.GetHeight(), 1));
    ApplyForm();
    Build(form, FWindow.get());
  }

  ~TFltkFormPeer() override {
    FWindow.reset();  // deletes every widget; the memo buffers go after their editors
    FBuffers.clear();
  }

  // Returns null for a control that has no widget. The form itself is not in the map either, so
  // callers handle it separately.
  Fl_Widget* WidgetOf(const TControl& control) const {
    auto it = FWidgets.find(&control);
    return it == FWidgets.end() ? nullptr : it->second;
  }
  Fl_Window* Window() const { return FWindow.get(); }

  void ControlChanged(TControl& control) override {
    if (&control == &FForm) return ApplyForm();
    Fl_Widget* widget = WidgetOf(control);
    if (!widget) {
      // A control added after the window was made.
      auto* parent = control.GetParent() ? WidgetOf(*control.GetParent()) : nullptr;
      // A new widget goes directly into the window when its parent is the form, otherwise into the
      // parent's widget. If the parent has no widget yet, or one that cannot hold children, the
      // change is dropped.
      Fl_Group* group = control.GetParent() == &FForm ? FWindow.get() : parent ? parent->as_group() : nullptr;
      if (!group) return;
      widget = Create(control, group);
    }
    Apply(control, *widget);
  }

  void ControlDestroyed(TControl& control) override {
    auto it = FWidgets.find(&control);
    if (it == FWidgets.end()) return;
    Fl_Widget* widget = it->second;
    FWidgets.erase(it);
    // The parent group must let go of the widget first, or it would keep a pointer to deleted
    // memory.
    if (Fl_Group* parent = widget->parent()) parent->remove(widget);
    delete widget;
    // Comes after the delete because a text editor detaches itself from its buffer in its
    // destructor. For controls other than memos there is no entry and this does nothing.
    FBuffers.erase(&control);
  }

  void Show(bool modal) override {
    ApplyForm();
    int x = FForm.GetLeft(), y = FForm.GetTop();
    const int w = FWindow->w(), h = FWindow->h();
    // Any position other than poDesigned centres the form, by default on the screen's work area.
    // For poMainFormCenter the main window's centre is used if that window is another one and is
    // shown: a main window at x = 100, 800 wide, gives cx = 500, and a form 300 wide lands at x =
    // 350.
    if (FForm.GetPosition() != poDesigned) {
      int cx = Fl::x() + Fl::w() / 2, cy = Fl::y() + Fl::h() / 2;
      TForm* main = FForm.GetApplication().GetMainForm();
      if (FForm.GetPosition() == poMainFormCenter && main && main != &FForm && main->GetPeer()) {
        auto* mainPeer = static_cast<TFltkFormPeer*>(main->GetPeer());
        if (mainPeer->FWindow->shown()) {
          cx = mainPeer->FWindow->x() + mainPeer->FWindow->w() / 2;
          cy = mainPeer->FWindow->y() + mainPeer->FWindow->h() / 2;
        }
      }
      x = cx - w / 2;
      y = cy - h / 2;
    }
    FWindow->position(x, y);
    // Modality has to be settled before show(), since FLTK hands it to the window system when the
    // window is created.
    if (modal) FWindow->set_modal();
    else FWindow->set_non_modal();
    FWindow->show();
    // SetCursor reaches only windows that are already shown, so a window opened while another
    // cursor is active picks it up here.
    FWindow->cursor(ToFlCursor(FForm.GetApplication().GetCursor()));
  }

  void Hide() override { FWindow->hide(); }

  bool IsShowing() const override { return FWindow->shown() && FWindow->visible(); }

 private:
  void ApplyForm() {
    FWindow->Syncing = true;
    FWindow->copy_label(FForm.GetCaption().c_str());
    FWindow->color(ToFlColor(FForm.GetColor()));
    // The frame is chosen before the window is first shown; window managers commonly ignore a
    // later change.
    if (!FWindow->shown()) FWindow->border(FForm.GetBorderStyle() != bsNone);
    const int w = std::max(FForm.GetWidth(), 1), h = std::max(FForm.GetHeight(), 1);
    if (w != FWindow->w() || h != FWindow->h()) FWindow->size(w, h);
    if (FForm.GetBorderStyle() == bsSizeable) {
      const int minW = FForm.GetMinClientWidth(), minH = FForm.GetMinClientHeight();
      // Without a minimum from the form, the limits are 100 by 50 or the current size if that is
      // smaller, so a form 80 wide is not forced to grow.
      FWindow->size_range(minW > 0 ? minW : std::min(w, 100), minH > 0 ? minH : std::min(h, 50));
    } else {
      // Equal minimum and maximum sizes make the window fixed.
      FWindow->size_range(w, h, w, h);
    }
    FWindow->Syncing = false;
  }

  // Creates the widgets depth first in the order of GetControls, which is also their drawing
  // order. Apply runs before the descent, so a group gets its real size while empty and FLTK has
  // no children to rescale with it.
  void Build(TWinControl& parent, Fl_Group* group) {
    for (TControl* child : parent.GetControls()) {
      Fl_Widget* widget = Create(*child, group);
      Apply(*child, *widget);
      if (auto* win = dynamic_cast<TWinControl*>(child); win && widget->as_group())
        Build(*win, widget->as_group());
    }
  }

  // Makes the bare widget for a control, adds it to the group, which then owns it, and records it
  // in FWidgets. The 10 by 10 geometry is provisional, so an Apply call has to follow.
  Fl_Widget* Create(TControl& control, Fl_Group* group) {
    Fl_Group* saved = Fl_Group::current();
    // New FLTK widgets add themselves to the current group. Clearing it leaves group->add below as
    // the one place that sets the parent; the old value is restored before any exception is
    // thrown.
    Fl_Group::current(nullptr);
    Fl_Widget* widget = nullptr;
    switch (control.ControlKind()) {
      case TControlKind::Panel: {
        auto* g = new Fl_Group(0, 0, 10, 10);
        g->end();
        g->box(FL_THIN_UP_BOX);
        widget = g;
        break;
      }
      case TControlKind::Label: {
        auto* box = new Fl_Box(0, 0, 10, 10);
        box->box(FL_NO_BOX);
        widget = box;
        break;
      }
      case TControlKind::Edit: {
        auto* input = new Fl_Input(0, 0, 10, 10);
        // Reports while the user types, not just when the field loses focus, so the model's text
        // stays current.
        input->when(FL_WHEN_CHANGED);
        input->callback(&TFltkFormPeer::InputChanged, &control);
        widget = input;
        break;
      }
      case TControlKind::Memo: {
        auto buffer = std::make_unique<Fl_Text_Buffer>();
        auto* editor = new Fl_Text_Editor(0, 0, 10, 10);
        // The editor only borrows the buffer. Ownership moves into FBuffers below, and the heap
        // address stays the same through that move, so the editor's pointer and the FBufferOwner
        // key remain valid.
        editor->buffer(buffer.get());
        buffer->add_modify_callback(&TFltkFormPeer::MemoModified, this);
        FBufferOwner[buffer.get()] = static_cast<TMemo*>(&control);
        FBuffers[&control] = std::move(buffer);
        widget = editor;
        break;
      }
      case TControlKind::Button:
        widget = new TFlButton(static_cast<TButton&>(control));
        break;
      case TControlKind::ProgressBar: {
        auto* bar = new Fl_Progress(0, 0, 10, 10);
        bar->selection_color(fl_rgb_color(0, 120, 215));
        widget = bar;
        break;
      }
      case TControlKind::TabControl:
        widget = new TFlTabs(static_cast<TTabControl&>(control));
        break;
      case TControlKind::ListView:
        widget = new TFlListView(static_cast<TListView&>(control));
        break;
      case TControlKind::Form:
        break;
    }
    Fl_Group::current(saved);
    if (!widget) throw std::logic_error("A form cannot be a control of another form");
    group->add(widget);
    FWidgets[&control] = widget;
    return widget;
  }

  // FLTK places widgets relative to the window, whereas the model's positions are relative to the
  // parent. A label at 5 inside a panel at 20 gives 25. The walk stops at the form, whose own Left
  // is a screen position.
  int AbsoluteLeft(const TControl& control) const {
    int x = 0;
    for (const TControl* c = &control; c && c != &FForm; c = c->GetParent()) x += c->GetLeft();
    return x;
  }
  int AbsoluteTop(const TControl& control) const {
    int y = 0;
    for (const TControl* c = &control; c && c != &FForm; c = c->GetParent()) y += c->GetTop();
    return y;
  }

  // Copies the shared properties first and then those of the control's kind. FSyncing is raised
  // for the whole copy because replacing a memo's text runs MemoModified at once.
  void Apply(TControl& control, Fl_Widget& widget) {
    FSyncing = true;
    const TFont font = control.GetFont();
    widget.resize(AbsoluteLeft(control), AbsoluteTop(control), control.GetWidth(), control.GetHeight());
    widget.labelfont(ToFlFont(font));
    widget.labelsize(PixelSize(font.Size));
    if (control.GetVisible()) widget.show();
    else widget.hide();
    if (control.GetEnabled()) widget.activate();
    else widget.deactivate();
    switch (control.ControlKind()) {
      case TControlKind::Panel:
        widget.color(ToFlColor(control.GetColor()));
        break;
      case TControlKind::Label: {
        auto& label = static_cast<TLabel&>(control);
        // copy_label is needed because label() would keep the pointer, and the string from
        // PlainLabel is gone at the end of the statement.
        widget.copy_label(PlainLabel(label.GetCaption()).c_str());
        Fl_Align h = label.GetAlignment() == taCenter ? FL_ALIGN_CENTER
                     : label.GetAlignment() == taRightJustify ? FL_ALIGN_RIGHT
                                                              : FL_ALIGN_LEFT;
        widget.align(FL_ALIGN_INSIDE | FL_ALIGN_TOP | FL_ALIGN_WRAP | h);
        break;
      }
      case TControlKind::Edit: {
        auto& edit = static_cast<TEdit&>(control);
        auto& input = static_cast<Fl_Input&>(widget);
        // The text is set only if it differs. This call also comes back after the user's own
        // typing, and setting the value again would move the caret.
        if (edit.GetText() != (input.value() ? input.value() : "")) input.value(edit.GetText().c_str());
        input.textfont(ToFlFont(font));
        input.textsize(PixelSize(font.Size));
        input.color(ToFlColor(control.GetColor()));
        break;
      }
      case TControlKind::Memo: {
        auto& memo = static_cast<TMemo&>(control);
        auto& editor = static_cast<Fl_Text_Editor&>(widget);
        Fl_Text_Buffer* buffer = editor.buffer();
        char* current = buffer->text();
        const std::string text = memo.GetText();
        const bool differs = text != current;
        // Fl_Text_Buffer::text() returns a malloc'ed copy that the caller has to free, here and in
        // MemoModified.
        free(current);
        if (differs) {
          buffer->text(text.c_str());
          // After new text is set, the caret goes to the end and is scrolled into view, so a memo
          // that is being appended to shows its latest lines.
          editor.insert_position(buffer->length());
          editor.show_insert_position();
        }
        editor.textfont(ToFlFont(font));
        editor.textsize(PixelSize(font.Size));
        editor.color(ToFlColor(control.GetColor()));
        if (memo.GetReadOnly()) editor.clear_visible_focus();
        break;
      }
      case TControlKind::Button: {
        auto& button = static_cast<TButton&>(control);
        widget.copy_label(PlainLabel(button.GetCaption()).c_str());
        // Overrides the label font set above: a default button is bold Helvetica whatever its own
        // font says.
        widget.labelfont(button.GetDefault() ? FL_HELVETICA_BOLD : ToFlFont(font));
        break;
      }
      case TControlKind::ProgressBar: {
        auto& bar = static_cast<TProgressBar&>(control);
        auto& progress = static_cast<Fl_Progress&>(widget);
        progress.minimum(static_cast<float>(bar.GetMin()));
        progress.maximum(static_cast<float>(bar.GetMax()));
        progress.value(static_cast<float>(bar.GetPosition()));
        break;
      }
      case TControlKind::TabControl:
        widget.color(ToFlColor(control.GetColor()));
        break;
      case TControlKind::ListView:
        static_cast<TFlListView&>(widget).Sync(ToFlFont(font), PixelSize(font.Size));
        break;
      case TControlKind::Form:
        break;
    }
    widget.redraw();
    FSyncing = false;
  }

  static void InputChanged(Fl_Widget* widget, void* control) {
    auto* input = static_cast<Fl_Input*>(widget);
    static_cast<TEdit*>(control)->UserChangedText(input->value() ? input->value() : "");
  }

  static void MemoModified(int, int, int, int, const char*, void* self) {
    auto* peer = static_cast<TFltkFormPeer*>(self);
    // The change came from Apply, so the model already has this text.
    if (peer->FSyncing) return;
    for (auto& [buffer, memo] : peer->FBufferOwner) {
      char* text = buffer->text();
      memo->UserChangedText(text);
      free(text);
    }
  }

  TForm& FForm;
  std::unique_ptr<TFlWindow> FWindow;
  // Pointers for lookup only; the widgets belong to their parent groups.
  std::map<const TControl*, Fl_Widget*> FWidgets;
  // Declared after FWindow, so it would be destroyed before it by default; the destructor
  // therefore resets the window explicitly first.
  std::map<const TControl*, std::unique_ptr<Fl_Text_Buffer>> FBuffers;
  std::map<Fl_Text_Buffer*, TMemo*> FBufferOwner;
  bool FSyncing = false;
};

// Connects the application to FLTK's event loop. FLTK is used from the thread that runs the loop,
// and Post is the way in for others.
class TFltkBackend final : public TFormsBackend {
 public:
  TFltkBackend() {
    const char* display = std::getenv("DISPLAY");
    // Checked before FLTK opens the display, because FLTK ends the process when it cannot, while
    // an exception can be handled by the caller.
    if (!display || !*display) throw std::runtime_error("No display: DISPLAY is not set");
    Fl::scheme("gtk+");
    fl_open_display();
    // Both ends are non-blocking: Post must not stall on a full pipe, and WakeUp's read loop ends
    // when the pipe is empty instead of hanging.
    if (pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("Cannot make the message loop's wake-up pipe");
    Fl::add_fd(FWake[0], FL_READ, &TFltkBackend::WakeUp, this);
  }

  ~TFltkBackend() override {
    Fl::remove_fd(FWake[0]);
    close(FWake[0]);
    close(FWake[1]);
    // FLTK matches a timeout by callback and argument together, so each pending id has to be
    // removed separately.
    for (auto& [id, action] : FTimeouts) Fl::remove_timeout(&TFltkBackend::TimeoutFired, reinterpret_cast<void*>(id));
    FTimeouts.clear();
  }

  std::unique_ptr<TFormPeer> CreatePeer(TForm& Form) override { return std::make_unique<TFltkFormPeer>(Form); }

  // Handles events until the form has a modal result or the application ends. It neither shows nor
  // hides the form. Fl::wait() sleeps until something happens, so a result set from another thread
  // is noticed only after a wake-up.
  void RunModal(TForm& Form) override {
    while (Form.GetModalResult() == mrNone && !Form.GetApplication().GetTerminated()) Fl::wait();
  }

  void RunMainLoop(TApplication& Application) override {
    while (!Application.GetTerminated() && Application.GetMainForm() && Application.GetMainForm()->GetVisible())
      Fl::wait();
  }

  void ProcessMessages() override { Fl::check(); }

  void SetCursor(TCursor Cursor) override {
    for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) w->cursor(ToFlCursor(Cursor));
    // Sends the change to the display at once, so an hourglass is visible even if the caller goes
    // straight into long work.
    Fl::flush();
  }

  void SetTitle(const std::string& Title) override {
    FTitle = Title;
    Fl_Window::default_xclass(FTitle.c_str());
  }

  std::optional<std::string> ChooseFolder(const std::string& Title, const std::string& Start) override {
    // The returned pointer refers to FLTK's own storage and is copied right away; null means the
    // user cancelled.
    const char* chosen = fl_dir_chooser(Title.c_str(), Start.c_str(), 0);
    if (!chosen) return std::nullopt;
    return std::string(chosen);
  }

  void AddTimeout(double Seconds, std::function<void()> Action) override {
    // The id, counting from 1, travels through FLTK as the callback's pointer argument and is
    // never dereferenced. As that leaves no room for the backend, TimeoutFired gets it from
    // Instance().
    const uintptr_t id = ++FLastTimeout;
    FTimeouts[id] = std::move(Action);
    Instance() = this;
    Fl::add_timeout(Seconds, &TFltkBackend::TimeoutFired, reinterpret_cast<void*>(id));
  }

  // Queues an action for the loop's thread. The action is stored before the byte is written, so
  // the loop finds it when it wakes; the byte's value does not matter.
  void Post(std::function<void()> Action) override {
    {
      std::lock_guard<std::mutex> guard(FPostedLock);
      FPosted.push_back(std::move(Action));
    }
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = write(FWake[1], &byte, 1);
  }

  void UserSelectTab(TTabControl& Tabs, int32_t Index) override {
    auto* widget = dynamic_cast<TFlTabs*>(WidgetOf(Tabs));
    int left = 0, width = 0;
    if (!widget || !widget->window() || !widget->TabPlace(Index, left, width)) return;
    Fl_Window* window = widget->window();
    // Aims at the middle of the tab: left = 58 and width = 56 give x = 86. The press then goes
    // through TFlTabs::handle like a real one.
    MoveMouse(window, left + width / 2, widget->y() + TTabControl::kTabHeight / 2);
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    Fl::e_state = FL_BUTTON1;
    Fl::handle(FL_PUSH, window);
    Fl::e_state = 0;
    Fl::handle(FL_RELEASE, window);
  }

  // Plays a left click on the button's centre through FLTK's own dispatch, so a disabled or hidden
  // button does not react. The state holds the button during the press and is empty at the
  // release.
  void UserClick(TButton& Button) override {
    Fl_Widget* widget = WidgetOf(Button);
    if (!widget || !widget->window()) return;
    Fl_Window* window = widget->window();
    const int x = widget->x() + widget->w() / 2, y = widget->y() + widget->h() / 2;
    MoveMouse(window, x, y);
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    Fl::e_state = FL_BUTTON1;
    Fl::e_clicks = 0;
    Fl::e_is_click = 1;
    Fl::handle(FL_PUSH, window);
    Fl::e_state = 0;
    Fl::handle(FL_RELEASE, window);
  }

  void UserKey(TForm& Form, TKey Key) override {
    auto* peer = static_cast<TFltkFormPeer*>(Form.GetPeer());
    if (!peer) return;
    Fl_Window* window = peer->Window();
    // With the window itself focused, the key goes straight to TFlWindow::handle and no input
    // field can use it first.
    Fl::focus(window);
    // Fl::e_text is a non-const char pointer, so a literal does not fit, and static storage keeps
    // it valid after this method returns.
    static char empty[] = "";
    Fl::e_keysym = Key == TKey::Escape ? FL_Escape : FL_Enter;
    Fl::e_original_keysym = Fl::e_keysym;
    Fl::e_text = empty;
    Fl::e_length = 0;
    Fl::e_state = 0;
    Fl::handle(FL_KEYBOARD, window);
  }

  void UserSetText(TEdit& Edit, const std::string& Text) override {
    auto* input = dynamic_cast<Fl_Input*>(WidgetOf(Edit));
    // The _r variants check the parents too, so a field on a disabled or hidden panel is refused
    // just as a user could not type there.
    if (!input || !input->active_r() || !input->visible_r()) return;
    Fl::focus(input);
    input->value(Text.c_str());
    input->set_changed();
    // Setting value() from code does not run the callback, so it is called here to pass the text
    // to the model through InputChanged.
    input->do_callback();
  }

  void UserClose(TForm& Form) override {
    auto* peer = static_cast<TFltkFormPeer*>(Form.GetPeer());
    if (peer) Fl::handle(FL_CLOSE, peer->Window());
  }

  void UserMouseEnter(TButton& Button) override {
    Fl_Widget* widget = WidgetOf(Button);
    // Moving the pointer over the button makes FLTK send FL_ENTER, which TFlButton turns into
    // MouseEnter.
    if (widget && widget->window()) MoveMouse(widget->window(), widget->x() + widget->w() / 2, widget->y() + widget->h() / 2);
  }

  void UserMouseLeave(TButton& Button) override {
    Fl_Widget* widget = WidgetOf(Button);
    // The window's top-left corner stands for "elsewhere"; this works as long as the button does
    // not cover that corner.
    if (widget && widget->window()) MoveMouse(widget->window(), 0, 0);
  }

 private:
  static TFltkBackend*& Instance() {
    static TFltkBackend* instance = nullptr;
    return instance;
  }

  static void WakeUp(int fd, void* data) {
    auto* self = static_cast<TFltkBackend*>(data);
    char bytes[64];
    // The pipe is emptied before the queue is taken. The other way round, a Post between the two
    // steps would lose its byte and its action would wait for some later wake-up.
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
    std::deque<std::function<void()>> posted;
    {
      std::lock_guard<std::mutex> guard(self->FPostedLock);
      posted.swap(self->FPosted);
    }
    // Runs the actions in posting order without holding the lock, so an action may call Post
    // itself; what it adds waits for the next wake-up.
    for (auto& action : posted) action();
  }

  static void TimeoutFired(void* data) {
    TFltkBackend* self = Instance();
    if (!self) return;
    auto it = self->FTimeouts.find(reinterpret_cast<uintptr_t>(data));
    if (it == self->FTimeouts.end()) return;
    // Moved out and erased before it runs, so each timeout fires once and the action can add new
    // ones without disturbing its own entry.
    std::function<void()> action = std::move(it->second);
    self->FTimeouts.erase(it);
    action();
  }

  static Fl_Widget* WidgetOf(TControl& control) {
    TForm* form = control.GetForm();
    if (!form || !form->GetPeer()) return nullptr;
    return static_cast<TFltkFormPeer*>(form->GetPeer())->WidgetOf(control);
  }

  // Takes window coordinates and fills in the screen coordinates as well. The cleared state means
  // no button is held, so FLTK sees a move and not a drag.
  static void MoveMouse(Fl_Window* window, int x, int y) {
    Fl::e_x = x;
    Fl::e_y = y;
    Fl::e_x_root = window->x_root() + x;
    Fl::e_y_root = window->y_root() + y;
    Fl::e_state = 0;
    Fl::handle(FL_MOVE, window);
  }

  std::string FTitle;
  int FWake[2] = {-1, -1};
  std::mutex FPostedLock;
  std::deque<std::function<void()>> FPosted;  // guarded by FPostedLock
  std::map<uintptr_t, std::function<void()>> FTimeouts;
  uintptr_t FLastTimeout = 0;
};

}  // namespace

// Passes on the constructor's std::runtime_error if there is no display or the pipe cannot be
// made.
std::unique_ptr<TFormsBackend> CreateFltkBackend() { return std::make_unique<TFltkBackend>(); }

}  // namespace platform::forms
