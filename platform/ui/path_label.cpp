// A label that shows a path of any length inside its width.
#include "platform/ui/path_label.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <algorithm>

#include "platform/ui/qt_text.h"

namespace ui {

TPathLabel::TPathLabel(db::TComponent* owner) : TLabel(owner) {
  SetAutoSize(false);
  SetShowHint(true);
}

void TPathLabel::SetCaption(const std::string& value) {
  TLabel::SetCaption(value);
  SetHint(value);
  Shorten();
}

std::string TPathLabel::ShownText() const {
  return Widget() ? static_cast<QLabel*>(Widget())->text().toStdString() : std::string();
}

void TPathLabel::Resized() {
  TLabel::Resized();
  Shorten();
}

void TPathLabel::ApplyLook() {
  TLabel::ApplyLook();
  Shorten();
}

void TPathLabel::Shorten() {
  auto* label = static_cast<QLabel*>(Widget());
  if (label == nullptr || shortening_) return;
  shortening_ = true;
  QString text = Q(Caption());
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const QFontMetrics metrics(label->font());
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines) line = metrics.elidedText(line, Qt::ElideMiddle, std::max(0, Width()));
  label->setText(lines.join(QLatin1Char('\n')));
  // Every line shows: the label grows downwards when the text has more lines than room.
  const int needed = label->sizeHint().height();
  if (Height() < needed) SetBounds(Left(), Top(), Width(), needed);
  shortening_ = false;
}

}  // namespace ui
