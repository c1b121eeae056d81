#include "ErrorBox.h"

#include "SafeText.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <memory>

namespace ErrorBox {

namespace {

// QMessageBox settles its size only when shown, so centre it then.
class CentredMessageBox : public QMessageBox {
protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        // The frame (caption and border, where the system draws one) is
        // centred, not just the inner area: move() places the frame.
        if (const QScreen *screen = this->screen()) {
            const QRect frame = frameGeometry();
            move(screen->availableGeometry().center() - (frame.center() - frame.topLeft()));
        }
    }
};

} // namespace

QMessageBox *Make(const DeviceAccess::ErrorReport &failure)
{
    // Built by hand rather than with QMessageBox::critical(), which plays the
    // platform's alert sound.
    auto *box = new CentredMessageBox();
    box->setIcon(QMessageBox::Critical);
    box->setWindowTitle(QStringLiteral("Error"));
    // The reason is the driver's and may quote what a module or another
    // program calls itself: both texts are plain text, never markup or links.
    box->setText(SafeText::ForWindow(QString::fromLocal8Bit(failure.text)));
    box->setTextFormat(Qt::PlainText);
    if (!failure.reason.empty())
        box->setInformativeText(SafeText::ForWindow(QString::fromLocal8Bit(failure.reason)));
    // The informative text has a label of its own, which guesses its format
    // and opens links; setTextFormat() does not reach it.
    for (QLabel *label : box->findChildren<QLabel *>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    QPushButton *ok = box->addButton(QMessageBox::Ok);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void Show(const DeviceAccess::ErrorReport &failure)
{
    std::unique_ptr<QMessageBox> box(Make(failure));
    box->exec();
}

} // namespace ErrorBox
