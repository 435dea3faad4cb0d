// TForm: a top-level window with its caption, border, position and state, key preview,
// the active control and tab navigation, and the life cycle of the design's forms:
// OnCreate, OnShow, OnActivate, OnCloseQuery, OnClose, OnDestroy, and modal showing
// until a modal result is set.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/control.h"

namespace ui {

using TModalResult = int;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4,
                       mrIgnore = 5, mrYes = 6, mrNo = 7, mrAll = 8, mrClose = 11;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = db::SetOf<TBorderIcon>;
enum TPosition { poDesigned, poDefault, poScreenCenter, poDesktopCenter, poMainFormCenter, poOwnerFormCenter };
enum TFormStyle { fsNormal, fsStayOnTop };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TCloseAction { caNone, caHide, caFree, caMinimize };

using TCloseQueryEvent = std::function<void(db::TComponent* Sender, bool& CanClose)>;
using TCloseEvent = std::function<void(db::TComponent* Sender, TCloseAction& Action)>;

class TMainMenu;

class TForm : public TControl {
 public:
  explicit TForm(db::TComponent* owner);
  ~TForm() override;

  // Makes a form and runs its OnCreate, as the design's constructor does; forms are
  // made through it (or Application's CreateForm).
  template <class T, class... Args>
  static T* Create(Args&&... args) {
    T* form = new T(std::forward<Args>(args)...);
    form->DoCreate();
    return form;
  }
  // Runs OnDestroy and deletes the form.
  void Release();

  void SetCaption(const std::string& value) override;
  void SetBounds(int left, int top, int width, int height) override;
  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle value);
  TBorderIcons BorderIcons() const { return borderIcons_; }
  // Without biSystemMenu there is no close box: only the program closes the form.
  void SetBorderIcons(TBorderIcons value);
  // The window has a close box, and Escape (without a cancel button) closes it too.
  bool HasCloseBox() const { return borderStyle_ != bsNone && borderIcons_.Contains(biSystemMenu); }
  // An Escape that neither a control nor a cancel button used closes the window as its
  // close box does (a modal form's close is its cancel); true when it closed.
  bool CloseByEscape();
  TPosition Position() const { return position_; }
  void SetPosition(TPosition value) { position_ = value; }
  TFormStyle FormStyle() const { return formStyle_; }
  void SetFormStyle(TFormStyle value);
  TWindowState WindowState() const { return windowState_; }
  void SetWindowState(TWindowState value);
  bool KeyPreview() const { return keyPreview_; }
  void SetKeyPreview(bool v) { keyPreview_ = v; }
  void SetClientWidth(int v) { SetWidth(v); }
  void SetClientHeight(int v) { SetHeight(v + Height() - ClientHeight()); }
  // The menu bar above the client area (a TMainMenu made with the form as owner sets
  // itself); null for none.
  TMainMenu* Menu() const { return menu_; }
  void SetMenu(TMainMenu* menu);
  TRect ClientRect() const override;
  QWidget* ClientWidget() const override;

  // The control that has (or, before showing, will get) the focus.
  TControl* ActiveControl() const;
  void SetActiveControl(TControl* control);
  // Focuses the control after (or before) Current in tab order; with CheckTabStop only
  // controls with TabStop count.
  void SelectNext(TControl* current, bool goForward, bool checkTabStop);
  // Clicks the default button (Enter) or the cancel button (Escape), or moves with Tab;
  // true when the key was used.
  // Ctrl+Tab and Ctrl+Shift+Tab, Ctrl+Page Down and Up: the next or previous tab page
  // of the page control round From; Ctrl+Tab leaves a control that keeps Tab.
  virtual bool DialogKey(uint16_t key, TShiftState shift, TControl* from);

  void SetVisible(bool value) override;
  void Show();
  void Hide();
  // Shows the form over the others without taking the activation or the focus from the
  // form that has them: a progress window over the form whose command runs. When it
  // hides, that form (if still shown) is active again with its focus where it was.
  void ShowInactive();
  // Shows the form and waits until ModalResult is set or the form is closed; the close
  // box gives mrCancel. Returns the modal result.
  virtual TModalResult ShowModal();
  // A modal form ends with mrCancel; another form asks OnCloseQuery and OnClose (which
  // may keep it open) and hides; closing the main form ends the program.
  void Close();
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult value) { modalResult_ = value; }
  bool Modal() const { return modal_; }
  bool Active() const;

  // Runs OnCreate once.
  void DoCreate();
  // A modal box or dialog shown over the form closed: the form runs OnActivate again.
  void Reactivate() { DoActivate(); }

  TNotifyEvent OnCreate, OnShow, OnActivate, OnDeactivate, OnHide, OnDestroy;
  TCloseQueryEvent OnCloseQuery;
  TCloseEvent OnClose;

  std::string ClassName() const override { return "TForm"; }

 protected:
  friend class EventDispatcher;
  friend class TApplication;
  virtual void DoShow();
  virtual void DoActivate();
  virtual void DoHide();
  virtual bool CloseQuery();
  virtual void DoClose(TCloseAction& action);
  // The window's close box was pressed (or the window manager asked to close).
  void CloseBoxPressed();
  // The focus arrived at Control: the control left runs OnExit (which may move the focus
  // elsewhere, even back to itself), then Control runs OnEnter.
  void FocusArrived(TControl* control);
  void Resized() override;

 private:
  void ApplyWindowFlags();
  bool WindowKey(uint16_t key, TShiftState shift, TControl* from);
  bool FixedBorder() const { return borderStyle_ == bsSingle || borderStyle_ == bsDialog || borderStyle_ == bsToolWindow; }
  void PlaceWindow();
  void ShowWindow();
  // Ends a modal loop: OnCloseQuery and OnClose may refuse (ModalResult back to 0).
  void CloseModal();
  void EndModal(TForm* under, bool activateUnder);
  void FocusFirst();
  // Places the menu bar and the client area below it.
  void PlaceMenu();
  int MenuHeight() const;

  TFormBorderStyle borderStyle_ = bsSizeable;
  TBorderIcons borderIcons_{biSystemMenu, biMinimize, biMaximize};
  TPosition position_ = poDesigned;
  TFormStyle formStyle_ = fsNormal;
  TWindowState windowState_ = wsNormal;
  bool keyPreview_ = false;
  TModalResult modalResult_ = mrNone;
  bool modal_ = false;
  bool created_ = false;
  bool exiting_ = false;
  TMainMenu* menu_ = nullptr;
  QWidget* client_ = nullptr;  // inside the window below the menu bar, while there is one
  // Shown (not modally) while a modal form ran, and made modal for that.
  bool overModal_ = false;
  // Shown by ShowInactive: the form that was active then, and its focused widget.
  bool inactive_ = false;
  TForm* activeUnder_ = nullptr;
  QPointer<QWidget> activeUnderWidget_, focusUnder_;
};

// Every control of the form in tab order, parents before their children.
std::vector<TControl*> TabOrderList(TControl* root);

}  // namespace ui
