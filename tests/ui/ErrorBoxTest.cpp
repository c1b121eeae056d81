#include "ErrorBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(ErrorBox, HasOneOkButtonForEnterAndEsc)
{
    std::unique_ptr<QMessageBox> box(
        ErrorBox::Make({"FT_Read - General IO Error...", "/dev/ttyUSB0: Input/output error"}));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->windowTitle(), "Error");
    EXPECT_EQ(box->text(), "FT_Read - General IO Error...");
    EXPECT_EQ(box->informativeText(), "/dev/ttyUSB0: Input/output error");
    ASSERT_EQ(box->buttons().size(), 1);
    QAbstractButton *ok = box->buttons().front();
    EXPECT_EQ(box->standardButton(ok), QMessageBox::Ok);
    EXPECT_EQ(box->defaultButton(), ok);
    EXPECT_EQ(box->escapeButton(), ok);
}

TEST(ErrorBox, NoReasonMeansNoInformativeText)
{
    std::unique_ptr<QMessageBox> box(ErrorBox::Make({"FT_Close - Invalid Handle...", ""}));
    EXPECT_TRUE(box->informativeText().isEmpty());
}

// A reason may quote what a module or another program calls itself (a
// process can give itself any name): both texts show as plain text, with no
// markup, no link to follow and nothing a terminal would act on.
TEST(ErrorBox, TextsAreShownAsPlainTextWithWhatWouldActEscaped)
{
    std::unique_ptr<QMessageBox> box(
        ErrorBox::Make({"Open_USB_Device_By_Device_Description - Device Not Opened...",
                        "/dev/ttyUSB0 is open in another program (<a "
                        "href=\"file:///\">x</a>\x1b\n, process 7)."}));
    EXPECT_EQ(box->informativeText(),
              "/dev/ttyUSB0 is open in another program (<a href=\"file:///\">x</a>\\x1b\\x0a, "
              "process 7).");
    const QList<QLabel *> labels = box->findChildren<QLabel *>();
    ASSERT_GE(labels.size(), 2);
    for (const QLabel *label : labels) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        EXPECT_FALSE(label->openExternalLinks()) << label->objectName().toStdString();
    }
}

// The real box, while it is open: modal, centred, and closed by Enter or Esc.
TEST(ErrorBox, ShownModallyCentredAndClosedByKeys)
{
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen = true;
            EXPECT_EQ(box->text(), "FT_Write - Invalid Handle...");
            const QPoint screenCentre = box->screen()->availableGeometry().center();
            const QPoint boxCentre = box->frameGeometry().center();
            EXPECT_LE((screenCentre - boxCentre).manhattanLength(), 4);
            QTest::keyClick(box, key);
        });
        ErrorBox::Show({"FT_Write - Invalid Handle...", ""});
        EXPECT_TRUE(seen) << "key " << key;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

} // namespace
