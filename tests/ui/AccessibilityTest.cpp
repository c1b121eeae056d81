// What a screen reader hears for each control: a name of its own, so the two
// text fields and the four buttons can be told apart, and a status bar that
// reads out its message and announces every new one.

#include "DeviceAccess.h"
#include "SimulatedDriver.h"
#include "u_main.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

TEST(Accessibility, EveryControlHasItsOwnName)
{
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
        {form.StatBar, QAccessible::StatusBar, "Start programu"},
    };
    std::set<QString> names;
    for (const auto &c : cases) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(c.control);
        ASSERT_NE(face, nullptr) << c.name;
        EXPECT_EQ(face->role(), c.role) << c.name;
        EXPECT_EQ(face->text(QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_FALSE(face->text(QAccessible::Description).isEmpty()) << c.name;
        names.insert(face->text(QAccessible::Name));
    }
    EXPECT_EQ(names.size(), std::size(cases)) << "two controls share a name";
    DeviceAccess::ResetState();
}

// The name changes an assistive technology was told about, in order.
std::vector<QObject *> announcedFor;

void RecordNameChanges(QAccessibleEvent *event)
{
    if (event->type() == QAccessible::NameChanged)
        announcedFor.push_back(event->object());
}

// Qt tells assistive technologies about changes only while one listens; this
// plays the listener, as Qt's own accessibility tests do.
class AssistiveTechnologyListening {
public:
    AssistiveTechnologyListening()
    {
        QAccessible::installUpdateHandler(RecordNameChanges);
        Platform()->setActive(true);
    }
    ~AssistiveTechnologyListening()
    {
        Platform()->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
    }
    AssistiveTechnologyListening(const AssistiveTechnologyListening &) = delete;
    AssistiveTechnologyListening &operator=(const AssistiveTechnologyListening &) = delete;

private:
    static QPlatformAccessibility *Platform()
    {
        return QGuiApplicationPrivate::platformIntegration()->accessibility();
    }
};

TEST(Accessibility, StatusBarReadsAndAnnouncesEachNewMessage)
{
    SimulatedDriver::Reset();
    DeviceAccess::UseDriver(&SimulatedDriver::Driver());
    ModuleOpen = false;
    TFtdiForm form;
    form.show();
    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(form.StatBar);
    ASSERT_NE(bar, nullptr);
    const QString description = bar->text(QAccessible::Description);
    EXPECT_EQ(description, QStringLiteral("What happened last"));
    // The driver the run talks through is the bar's tool tip.
    EXPECT_EQ(form.StatBar->toolTip(), QStringLiteral("simulated module"));

    const AssistiveTechnologyListening listening;
    ASSERT_TRUE(QAccessible::isActive());
    const struct {
        QPushButton *button;
        const char *message;
    } steps[] = {
        {form.BT_List, "1"},
        {form.BT_open, "Moduł usb otwarty"},
        {form.BT_close, "Moduł usb zamknięty"},
        {form.BT_open, "Moduł usb otwarty"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.message);
        announcedFor.clear();
        step.button->click();
        EXPECT_EQ(bar->text(QAccessible::Name), QString::fromUtf8(step.message));
        EXPECT_EQ(bar->text(QAccessible::Description), description);
        EXPECT_EQ(announcedFor, std::vector<QObject *>{form.StatBar});
    }
    form.BT_close->click();
    DeviceAccess::ResetState();
}

} // namespace
