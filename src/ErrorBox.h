#pragma once
// The modal box in which a failed driver call is shown to the user.

#include "DeviceAccess.h"

class QMessageBox;

namespace DeviceAccess {

// Builds the box for `failure`: critical icon, caption "Error", the text, the
// reason (if any) as informative text, and one OK button for Enter and Esc.
QMessageBox *MakeErrorBox(const ErrorReport &failure);

// Shows the box modally, centred on the screen, and waits for the user.
void ShowErrorBox(const ErrorReport &failure);

} // namespace DeviceAccess
