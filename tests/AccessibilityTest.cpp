// What a screen reader hears for each control: a name of its own, so the two
// text fields and the four buttons can be told apart.

#include "DeviceAccess.h"
#include "drivers/SimulatedDriver.h"
#include "u_main.h"

#include <QAccessible>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <set>

namespace {

// Asks Qt's accessibility interface rather than the widgets' own properties, so role, name and
// description are checked as assistive software receives them.
TEST(Accessibility, EveryControlHasItsOwnName)
{
    // Chosen before the form is built, because its constructor reads the current driver for the
    // status bar's tool tip.
    DeviceAccess::UseDriver(&SimulatedDriver::Driver());
    TFtdiForm form;
    form.show();
    const struct {
        QWidget *control;
        QAccessible::Role role;
        const char *name;
    } cases[] = {
        {form.DevMemo, QAccessible::EditableText, "Devices and transfer counts"},
        {form.BT_List, QAccessible::Button, "Devices"},
        {form.BT_open, QAccessible::Button, "Open"},
        {form.BT_close, QAccessible::Button, "Close"},
        {form.BT_Send, QAccessible::Button, "Send"},
        {form.RcvMemo, QAccessible::EditableText, "Received bytes"},
        {form.StatBar, QAccessible::StatusBar, "Status"},
    };
    std::set<QString> names;
    for (const auto &c : cases) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(c.control);
        // Fatal, unlike the checks below it, which dereference this pointer; those let the loop go
        // on to the remaining controls.
        ASSERT_NE(face, nullptr) << c.name;
        EXPECT_EQ(face->role(), c.role) << c.name;
        EXPECT_EQ(face->text(QAccessible::Name), c.name);
        EXPECT_FALSE(face->text(QAccessible::Description).isEmpty()) << c.name;
        names.insert(face->text(QAccessible::Name));
    }
    // The set drops duplicates: seven controls with two names alike would leave six entries
    // against seven cases.
    EXPECT_EQ(names.size(), std::size(cases)) << "two controls share a name";
    DeviceAccess::ResetState();
}

} // namespace
