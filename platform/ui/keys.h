// Key codes as the forms compare them (Enter is 13, F7 is 118) and the shift state, with
// the translation from Qt's key numbers.
#pragma once

#include <cstdint>

#include "platform/dataset/types.h"

namespace ui {

constexpr uint16_t VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_SHIFT = 16, VK_CONTROL = 17,
                   VK_MENU = 18, VK_ESCAPE = 27, VK_SPACE = 32, VK_PRIOR = 33, VK_NEXT = 34,
                   VK_END = 35, VK_HOME = 36, VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39,
                   VK_DOWN = 40, VK_INSERT = 45, VK_DELETE = 46, VK_F1 = 112, VK_F2 = 113,
                   VK_F3 = 114, VK_F4 = 115, VK_F5 = 116, VK_F6 = 117, VK_F7 = 118,
                   VK_F8 = 119, VK_F9 = 120, VK_F10 = 121, VK_F11 = 122, VK_F12 = 123;

enum TShiftFlag { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = db::SetOf<TShiftFlag>;

// The code of a Qt key (Qt::Key); 0 for keys the forms have no code for.
uint16_t KeyCodeFromQt(int qtKey);
// The Qt key of a code; 0 when there is none.
int QtKeyFromKeyCode(uint16_t key);
// The shift state of Qt keyboard modifiers.
TShiftState ShiftFromQt(int qtModifiers);

}  // namespace ui
