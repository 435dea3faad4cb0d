// Translation between Qt's key numbers and the key codes the forms use.
#include "platform/ui/keys.h"

#include <Qt>

namespace ui {

namespace {
// Maps key numbers both ways through one shared table, then by range for digits, letters and
// function keys, and turns Qt modifier bits into a shift set. Both lookups take the first matching
// row, and a key found in neither the table nor the ranges gives 0.
struct KeyPair {
  int qt;
  uint16_t code;
};
// Order matters where two Qt keys share a code: Tab stands before Backtab and Return before Enter,
// so code 9 goes back to Qt::Key_Tab and 13 to Qt::Key_Return.
constexpr KeyPair kKeys[] = {
    {Qt::Key_Backspace, VK_BACK}, {Qt::Key_Tab, VK_TAB},       {Qt::Key_Backtab, VK_TAB},
    {Qt::Key_Return, VK_RETURN},  {Qt::Key_Enter, VK_RETURN},  {Qt::Key_Shift, VK_SHIFT},
    {Qt::Key_Control, VK_CONTROL}, {Qt::Key_Alt, VK_MENU},     {Qt::Key_Escape, VK_ESCAPE},
    {Qt::Key_Space, VK_SPACE},    {Qt::Key_PageUp, VK_PRIOR},  {Qt::Key_PageDown, VK_NEXT},
    {Qt::Key_End, VK_END},        {Qt::Key_Home, VK_HOME},     {Qt::Key_Left, VK_LEFT},
    {Qt::Key_Up, VK_UP},          {Qt::Key_Right, VK_RIGHT},   {Qt::Key_Down, VK_DOWN},
    {Qt::Key_Insert, VK_INSERT},  {Qt::Key_Delete, VK_DELETE},
};
}  // namespace

uint16_t KeyCodeFromQt(int qtKey) {
  for (const KeyPair& k : kKeys)
    if (k.qt == qtKey) return k.code;
  // Qt numbers these keys by their ASCII characters, so the value is already the code.
  if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z))
    return static_cast<uint16_t>(qtKey);
  // F7 lies six past F1, which gives 112 + 6 = 118.
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
    return static_cast<uint16_t>(VK_F1 + (qtKey - Qt::Key_F1));
  return 0;
}

int QtKeyFromKeyCode(uint16_t key) {
  for (const KeyPair& k : kKeys)
    if (k.code == key) return k.qt;
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return key;
  if (key >= VK_F1 && key <= VK_F1 + 23) return Qt::Key_F1 + (key - VK_F1);
  return 0;
}

TShiftState ShiftFromQt(int m) {
  TShiftState s;
  if (m & Qt::ShiftModifier) s.Include(ssShift);
  if (m & Qt::ControlModifier) s.Include(ssCtrl);
  if (m & Qt::AltModifier) s.Include(ssAlt);
  return s;
}

}  // namespace ui
