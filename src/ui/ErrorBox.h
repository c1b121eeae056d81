#pragma once
// The modal box in which the window shows a failed driver call. The window's
// run installs Show as the layer's error reporter; the layer itself knows no
// window.

#include "DeviceAccess.h"

class QMessageBox;

namespace ErrorBox {

// Builds the box for `failure`: critical icon, caption "Error", the text, the
// reason (if any) as informative text, and one OK button for Enter and Esc.
QMessageBox *Make(const DeviceAccess::ErrorReport &failure);

// Shows the box modally, centred on the screen, and waits for the user.
void Show(const DeviceAccess::ErrorReport &failure);

} // namespace ErrorBox
