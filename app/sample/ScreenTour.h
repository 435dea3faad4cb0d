// The screen tour: while the program runs on the sample year, a timer acts as a user
// would (logs in, opens the voucher form, the cash book, the trial balance's print
// preview and the general ledger from the main menu, closes each again) and saves a
// picture of each window into a folder, then ends the program. It only clicks the
// buttons a user clicks; every window comes up through the program's own menu.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QTimer;
class QWidget;

namespace ui {
class TForm;
}

namespace app {

// The pictures the tour writes, in the order it takes them.
inline constexpr const char* kScreenFiles[] = {"main.png", "voucher.png", "cashbook.png", "trial-balance.png",
                                              "ledger.png"};

class TScreenTour {
 public:
  // Starts the timer: the tour runs once the program's message loop runs. Folder is
  // made when missing. The tour gives up (and ends the program) after TimeLimitMs.
  TScreenTour(std::string Folder, int TimeLimitMs);
  ~TScreenTour();
  TScreenTour(const TScreenTour&) = delete;
  TScreenTour& operator=(const TScreenTour&) = delete;

  // Whether every picture was written.
  bool Done() const;
  // What went wrong on the way (unexpected windows, failed steps, the time running out).
  const std::vector<std::string>& Log() const { return FLog; }
  // The texts of the message boxes the program showed on the way (each was left with its
  // cancelling button, or its only one).
  const std::vector<std::string>& Boxes() const { return FBoxes; }

 private:
  void Tick();
  // Acts on the window on top: false when it is one the tour does not know.
  bool Act(QWidget* Top, ui::TForm* Form);
  void ActOnMain(ui::TForm& Main);
  void Save(QWidget* Window, const char* File);
  // True the first time the tour acts on Window; the window is then acted on again once
  // it has settled (a second step on the same window).
  bool FirstVisit(QWidget* Window);
  // Runs Action from the message loop, so that a modal window it opens does not hold
  // up the tour's timer.
  void Later(std::function<void()> Action);
  void Finish();

  std::string FFolder;
  int FTimeLimitMs;
  std::unique_ptr<QTimer> FTimer;
  int64_t FStartMs = 0;
  std::set<std::string> FSaved;
  std::set<QWidget*> FVisited;
  std::vector<std::string> FLog;
  std::vector<std::string> FBoxes;
  // The window on top and since when, so that the tour acts once on a window that has
  // settled and not again until another one is on top (or it stays too long).
  QWidget* FTop = nullptr;
  int FStableTicks = 0;
  bool FActed = false;
  int FSinceAction = 0;
  int FMainStep = 0;
  // Menu commands the tour started that have not returned yet (their windows are open).
  int FRunning = 0;
  bool FFinished = false;
};

}  // namespace app
