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
#include <FL/Fl_Text_Editor.H>
#include <FL/x.H>

#include <cstdlib>
#include <map>
#include <stdexcept>

namespace platform::forms {

namespace {

int PixelSize(int32_t points) { return (points * 96 + 36) / 72; }

Fl_Color ToFlColor(TColor c) {
  return fl_rgb_color(static_cast<uchar>((c >> 16) & 0xFF), static_cast<uchar>((c >> 8) & 0xFF),
                      static_cast<uchar>(c & 0xFF));
}

Fl_Font ToFlFont(const TFont& font) { return font.Bold ? FL_HELVETICA_BOLD : FL_HELVETICA; }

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
    if (c == '@' || c == '&') out += c;
    out += c;
  }
  return out;
}

class TFlWindow final : public Fl_Double_Window {
 public:
  TFlWindow(TForm& form, int w, int h) : Fl_Double_Window(w, h), FForm(form) {
    end();
    callback(&TFlWindow::CloseRequested, this);
  }

  int handle(int event) override {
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
    }
    return Fl_Double_Window::handle(event);
  }

  void resize(int x, int y, int w, int h) override {
    const bool sized = w != this->w() || h != this->h();
    Fl_Double_Window::resize(x, y, w, h);
    if (sized && !Syncing) FForm.SetClientSize(w, h);
  }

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
    if (Fl_Group* parent = widget->parent()) parent->remove(widget);
    delete widget;
    FBuffers.erase(&control);
  }

  void Show(bool modal) override {
    ApplyForm();
    int x = FForm.GetLeft(), y = FForm.GetTop();
    const int w = FWindow->w(), h = FWindow->h();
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
    if (modal) FWindow->set_modal();
    else FWindow->set_non_modal();
    FWindow->show();
    FWindow->cursor(ToFlCursor(FForm.GetApplication().GetCursor()));
  }

  void Hide() override { FWindow->hide(); }

  bool IsShowing() const override { return FWindow->shown() && FWindow->visible(); }

 private:
  void ApplyForm() {
    FWindow->Syncing = true;
    FWindow->copy_label(FForm.GetCaption().c_str());
    FWindow->color(ToFlColor(FForm.GetColor()));
    if (!FWindow->shown()) FWindow->border(FForm.GetBorderStyle() != bsNone);
    const int w = std::max(FForm.GetWidth(), 1), h = std::max(FForm.GetHeight(), 1);
    if (w != FWindow->w() || h != FWindow->h()) FWindow->size(w, h);
    if (FForm.GetBorderStyle() == bsSizeable) {
      const int minW = FForm.GetMinClientWidth(), minH = FForm.GetMinClientHeight();
      FWindow->size_range(minW > 0 ? minW : std::min(w, 100), minH > 0 ? minH : std::min(h, 50));
    } else {
      FWindow->size_range(w, h, w, h);
    }
    FWindow->Syncing = false;
  }

  void Build(TWinControl& parent, Fl_Group* group) {
    for (TControl* child : parent.GetControls()) {
      Fl_Widget* widget = Create(*child, group);
      Apply(*child, *widget);
      if (auto* win = dynamic_cast<TWinControl*>(child); win && widget->as_group())
        Build(*win, widget->as_group());
    }
  }

  Fl_Widget* Create(TControl& control, Fl_Group* group) {
    Fl_Group* saved = Fl_Group::current();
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
        input->when(FL_WHEN_CHANGED);
        input->callback(&TFltkFormPeer::InputChanged, &control);
        widget = input;
        break;
      }
      case TControlKind::Memo: {
        auto buffer = std::make_unique<Fl_Text_Buffer>();
        auto* editor = new Fl_Text_Editor(0, 0, 10, 10);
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
      case TControlKind::Form:
        break;
    }
    Fl_Group::current(saved);
    if (!widget) throw std::logic_error("A form cannot be a control of another form");
    group->add(widget);
    FWidgets[&control] = widget;
    return widget;
  }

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
        free(current);
        if (differs) {
          buffer->text(text.c_str());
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
    if (peer->FSyncing) return;
    for (auto& [buffer, memo] : peer->FBufferOwner) {
      char* text = buffer->text();
      memo->UserChangedText(text);
      free(text);
    }
  }

  TForm& FForm;
  std::unique_ptr<TFlWindow> FWindow;
  std::map<const TControl*, Fl_Widget*> FWidgets;
  std::map<const TControl*, std::unique_ptr<Fl_Text_Buffer>> FBuffers;
  std::map<Fl_Text_Buffer*, TMemo*> FBufferOwner;
  bool FSyncing = false;
};

class TFltkBackend final : public TFormsBackend {
 public:
  TFltkBackend() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) throw std::runtime_error("No display: DISPLAY is not set");
    Fl::scheme("gtk+");
    fl_open_display();
  }

  ~TFltkBackend() override {
    for (auto& [id, action] : FTimeouts) Fl::remove_timeout(&TFltkBackend::TimeoutFired, reinterpret_cast<void*>(id));
    FTimeouts.clear();
  }

  std::unique_ptr<TFormPeer> CreatePeer(TForm& Form) override { return std::make_unique<TFltkFormPeer>(Form); }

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
    Fl::flush();
  }

  void SetTitle(const std::string& Title) override {
    FTitle = Title;
    Fl_Window::default_xclass(FTitle.c_str());
  }

  std::optional<std::string> ChooseFolder(const std::string& Title, const std::string& Start) override {
    const char* chosen = fl_dir_chooser(Title.c_str(), Start.c_str(), 0);
    if (!chosen) return std::nullopt;
    return std::string(chosen);
  }

  void AddTimeout(double Seconds, std::function<void()> Action) override {
    const uintptr_t id = ++FLastTimeout;
    FTimeouts[id] = std::move(Action);
    Instance() = this;
    Fl::add_timeout(Seconds, &TFltkBackend::TimeoutFired, reinterpret_cast<void*>(id));
  }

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
    Fl::focus(window);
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
    if (!input || !input->active_r() || !input->visible_r()) return;
    Fl::focus(input);
    input->value(Text.c_str());
    input->set_changed();
    input->do_callback();
  }

  void UserClose(TForm& Form) override {
    auto* peer = static_cast<TFltkFormPeer*>(Form.GetPeer());
    if (peer) Fl::handle(FL_CLOSE, peer->Window());
  }

  void UserMouseEnter(TButton& Button) override {
    Fl_Widget* widget = WidgetOf(Button);
    if (widget && widget->window()) MoveMouse(widget->window(), widget->x() + widget->w() / 2, widget->y() + widget->h() / 2);
  }

  void UserMouseLeave(TButton& Button) override {
    Fl_Widget* widget = WidgetOf(Button);
    if (widget && widget->window()) MoveMouse(widget->window(), 0, 0);
  }

 private:
  static TFltkBackend*& Instance() {
    static TFltkBackend* instance = nullptr;
    return instance;
  }

  static void TimeoutFired(void* data) {
    TFltkBackend* self = Instance();
    if (!self) return;
    auto it = self->FTimeouts.find(reinterpret_cast<uintptr_t>(data));
    if (it == self->FTimeouts.end()) return;
    std::function<void()> action = std::move(it->second);
    self->FTimeouts.erase(it);
    action();
  }

  static Fl_Widget* WidgetOf(TControl& control) {
    TForm* form = control.GetForm();
    if (!form || !form->GetPeer()) return nullptr;
    return static_cast<TFltkFormPeer*>(form->GetPeer())->WidgetOf(control);
  }

  static void MoveMouse(Fl_Window* window, int x, int y) {
    Fl::e_x = x;
    Fl::e_y = y;
    Fl::e_x_root = window->x_root() + x;
    Fl::e_y_root = window->y_root() + y;
    Fl::e_state = 0;
    Fl::handle(FL_MOVE, window);
  }

  std::string FTitle;
  std::map<uintptr_t, std::function<void()>> FTimeouts;
  uintptr_t FLastTimeout = 0;
};

}  // namespace

std::unique_ptr<TFormsBackend> CreateFltkBackend() { return std::make_unique<TFltkBackend>(); }

}  // namespace platform::forms
