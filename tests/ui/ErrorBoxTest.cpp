#include "ErrorBox.h"

#include <QAbstractButton>
#include <QApplication>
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
