#include "ErrorBox.h"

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
    box->setText(QString::fromLocal8Bit(failure.text));
    box->setTextFormat(Qt::PlainText);
    if (!failure.reason.empty())
        box->setInformativeText(QString::fromLocal8Bit(failure.reason));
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
