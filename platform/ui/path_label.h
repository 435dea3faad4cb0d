// TPathLabel: a label for text that holds a folder or file path, which may be as long as
// the system allows. The label keeps the width it is given; each line too wide for it is
// shortened in the middle with "…" (the path's start and its last folders stay
// readable), and the whole text is the label's hint. Its height grows to hold every line.
#pragma once

#include <string>

#include "platform/ui/std_controls.h"

namespace ui {

class TPathLabel : public TLabel {
 public:
  explicit TPathLabel(db::TComponent* owner);
  void SetCaption(const std::string& value) override;
  // The text as the label shows it.
  std::string ShownText() const;
  std::string ClassName() const override { return "TPathLabel"; }

 protected:
  void Resized() override;
  void ApplyLook() override;

 private:
  void Shorten();
  bool shortening_ = false;
};

}  // namespace ui
