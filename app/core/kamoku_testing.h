// Test helpers of the account forms and pickers: what colour a grid row's text is drawn
// in, read from the grid's painted pixels.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QWidget>

#include "platform/ui/db_grid.h"

namespace app::testing {

enum class TextColour { Plain, Blue, Red };

// The colour of the text of window row Row (0 = the first data row shown): pixels of the
// text are far from the background in one channel only.
inline TextColour RowTextColour(ui::TDBGrid& Grid, int Row) {
  QImage shot = static_cast<QAbstractScrollArea*>(Grid.Widget())->viewport()->grab().toImage();
  const int titles = Grid.Options().Contains(ui::dgTitles) ? 1 : 0;
  const int indicator = Grid.Options().Contains(ui::dgIndicator) ? 1 : 0;
  int blue = 0, red = 0;
  for (int c = 0; c < Grid.Columns().Count(); ++c) {
    const ui::TRect r = Grid.CellRect(c + indicator, Row + titles);
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) {
        const QColor p = shot.pixelColor(x, y);
        if (p.blue() > 180 && p.red() < 110 && p.green() < 110) ++blue;
        if (p.red() > 180 && p.blue() < 110 && p.green() < 110) ++red;
      }
  }
  if (blue > 3 && blue > red) return TextColour::Blue;
  if (red > 3) return TextColour::Red;
  return TextColour::Plain;
}

}  // namespace app::testing
