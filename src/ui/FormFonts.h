#pragma once
// The window's fonts: the classic 8-point dialog face and the system's
// status-bar face, each with a sans-serif stand-in behind it for systems
// that do not have it (Wine, Linux), never a serif one.

#include <QFont>

class QWidget;

namespace FormFonts {

// "MS Sans Serif" at 8 points, or a sans-serif face that is installed when
// that one is not.
QFont FormFont();

// The system's status-bar font for `statusBar`, kept to a sans-serif face in
// the same way (under Wine it names Tahoma, which may not be installed).
QFont StatusBarFont(const QWidget *statusBar);

} // namespace FormFonts
