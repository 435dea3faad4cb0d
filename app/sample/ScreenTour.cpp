// The screen tour's steps.
#include "app/sample/ScreenTour.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <iterator>

#include "app/aggregate/U_kikanBase.h"
#include "app/books/U_shisanhyou1.h"
#include "app/books/U_shisanhyou1P.h"
#include "app/journal/U_Input3.h"
#include "app/journal/U_input4.h"
#include "app/core/U_DM.h"
#include "app/core/U_PW.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/core/U_main.h"
#include "engine/components/table.h"
#include "platform/report/preview_form.h"
#include "platform/ui/application.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

constexpr int kTickMs = 200;
// A window is acted on once it has been on top for this many ticks (drawn and filled).
constexpr int kSettledTicks = 3;
// A window still on top this many ticks after the tour acted is acted on again.
constexpr int kRetryTicks = 25;

// The account the ledger is shown for (普通預金).
const char* const kLedgerAccount = "11200";

int64_t NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

TScreenTour::TScreenTour(std::string Folder, int TimeLimitMs)
    : FFolder(std::move(Folder)), FTimeLimitMs(TimeLimitMs), FTimer(std::make_unique<QTimer>()) {
  std::filesystem::create_directories(FFolder);
  FStartMs = NowMs();
  QObject::connect(FTimer.get(), &QTimer::timeout, [this] { Tick(); });
  FTimer->start(kTickMs);
}

TScreenTour::~TScreenTour() = default;

bool TScreenTour::Done() const {
  return std::all_of(std::begin(kScreenFiles), std::end(kScreenFiles),
                     [this](const char* f) { return FSaved.count(f) != 0; });
}

void TScreenTour::Later(std::function<void()> Action) {
  QTimer::singleShot(0, [this, Action] {
    ++FRunning;
    try {
      Action();
    } catch (const std::exception& e) {
      FLog.push_back(std::string("a step failed: ") + e.what());
    }
    --FRunning;
  });
}

bool TScreenTour::FirstVisit(QWidget* Window) {
  if (!FVisited.insert(Window).second) return false;
  // Acted on once; once the window has settled again it is acted on a second time.
  FActed = false;
  FStableTicks = 0;
  return true;
}

void TScreenTour::Save(QWidget* Window, const char* File) {
  const std::string path = FFolder + "/" + File;
  if (!Window->grab().save(QString::fromStdString(path), "PNG")) FLog.push_back("cannot write " + path);
  else FSaved.insert(File);
}

void TScreenTour::Finish() {
  if (FFinished) return;
  FFinished = true;
  FTimer->stop();
  if (!Done()) FLog.push_back("the tour stopped before every picture was taken");
  ui::Application->Terminate();
  if (ui::TForm* main = ui::Application->MainForm()) main->Close();
}

void TScreenTour::Tick() {
  if (FFinished) return;
  if (NowMs() - FStartMs > FTimeLimitMs) {
    FLog.push_back("the tour ran out of time");
    Finish();
    return;
  }
  ui::TForm* main = ui::Application->MainForm();
  if (main == nullptr || main->Widget() == nullptr) return;
  QWidget* top = QApplication::activeModalWidget();
  ui::TForm* form = ui::Application->Screen().ActiveForm();
  if (top == nullptr) {
    // The main form is on top only when no menu command is still at work.
    if (FRunning > 0 || !main->Widget()->isVisible()) return;
    top = main->Widget();
    form = main;
  }
  if (top != FTop) {
    FTop = top;
    FStableTicks = 0;
    FActed = false;
    FSinceAction = 0;
    return;
  }
  if (++FStableTicks < kSettledTicks) return;
  if (FActed && ++FSinceAction < kRetryTicks) return;
  FActed = true;
  FSinceAction = 0;
  if (top == main->Widget()) {
    ActOnMain(*main);
    return;
  }
  if (form == nullptr || form->Widget() != top) form = nullptr;
  if (!Act(top, form)) {
    FLog.push_back("an unexpected window: " + top->windowTitle().toStdString());
    Later([top] { top->close(); });
  }
}

void TScreenTour::ActOnMain(ui::TForm& Form) {
  auto* main = dynamic_cast<Tmain*>(&Form);
  if (main == nullptr) return;
  // The start-up has opened the data folder once the caption names it.
  if (main->LabelPath->Caption().empty()) {
    FActed = false;
    return;
  }
  auto run = [this](ui::TButton* Command) {
    // The commands work on the department under the grid's cursor: the first input one.
    DM->BumonTB->Locate("code", db::Variant(int32_t(1)), {});
    Later([Command] { Command->Click(); });
  };
  switch (FMainStep++) {
    case 0:
      Save(main->Widget(), "main.png");
      run(main->Button21);  // 振替仕訳入力
      break;
    case 1: run(main->Button8); break;   // 現金・預金入力
    case 2: run(main->Button23); break;  // 試算表
    case 3: run(main->Button22); break;  // 総勘定元帳
    default: Finish(); break;
  }
}

bool TScreenTour::Act(QWidget* Top, ui::TForm* Form) {
  if (auto* box = qobject_cast<QMessageBox*>(Top)) {
    // A box is noted and left the way that changes nothing.
    FBoxes.push_back(box->text().toStdString());
    QAbstractButton* button = box->escapeButton();
    if (button == nullptr) button = box->defaultButton();
    if (button == nullptr && !box->buttons().isEmpty()) button = box->buttons().first();
    if (button != nullptr) Later([button] { button->click(); });
    return true;
  }
  if (Form == nullptr) return false;
  const std::string name = Form->ClassName();
  auto close = [Form] { Form->Close(); };
  if (auto* login = dynamic_cast<TPW*>(Form)) {
    // The dialog comes with the default password of a new program folder filled in.
    Later([login] { login->Button1->Click(); });
  } else if (auto* period = dynamic_cast<TkikanBase*>(Form)) {
    Later([period] { period->RunButton()->Click(); });
  } else if (auto* voucher = dynamic_cast<TInput3*>(Form)) {
    // The form opens on a new voucher: the last one saved is shown first.
    if (FirstVisit(Top)) {
      ui::TButton* last = voucher->DBNavigator1->Button(ui::nbLast);
      Later([last] { last->Click(); });
    } else {
      Save(Top, "voucher.png");
      Later(close);
    }
  } else if (auto* cash = dynamic_cast<Tinput4*>(Form)) {
    // The balances under the list are worked out on request.
    if (FirstVisit(Top)) {
      Later([cash] { cash->Button7->Click(); });
    } else {
      Save(Top, "cashbook.png");
      Later(close);
    }
  } else if (auto* picker = dynamic_cast<Tkamoku_SEL*>(Form)) {
    // The ledger asks for its account: the bank account, busy all year.
    Later([picker] {
      picker->Table1->FindKey({db::Variant(std::string(kLedgerAccount))});
      picker->Close();
    });
  } else if (auto* trial = dynamic_cast<Tshisanhyou1*>(Form)) {
    ui::TButton* next = FSaved.count("trial-balance.png") ? trial->Button2 : trial->Button7;
    Later([next] { next->Click(); });
  } else if (auto* print = dynamic_cast<Tshisanhyou1PForm*>(Form)) {
    ui::TButton* next = FSaved.count("trial-balance.png") ? print->Button4 : print->Button1;
    Later([next] { next->Click(); });
  } else if (auto* preview = dynamic_cast<report::TPreviewForm*>(Form)) {
    // The whole page is too small to read: the page's width fills the window first.
    if (FirstVisit(Top)) {
      Later([preview] { preview->PageWidthButton->Click(); });
    } else {
      Save(Top, "trial-balance.png");
      Later([preview] { preview->CloseButton->Click(); });
    }
  } else if (name == "Tmotocyou") {
    Save(Top, "ledger.png");
    Later(close);
  } else {
    return false;
  }
  return true;
}

}  // namespace app
