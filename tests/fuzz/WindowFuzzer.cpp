// The window's Devices, Open, Send and Close, in any order, over a driver
// that answers anything (FuzzDriver.h), with each failure's error box made
// as the window shows it. The device line stays one line that shows nothing
// that acts, and every box's texts are plain text.

#include "DeviceAccess.h"
#include "ErrorBox.h"
#include "FuzzCheck.h"
#include "FuzzDriver.h"
#include "FuzzInput.h"
#include "TextChecks.h"
#include "u_main.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

TFtdiForm *form = nullptr;

void CheckBox(const DeviceAccess::ErrorReport &failure)
{
    const std::unique_ptr<QMessageBox> box(ErrorBox::Make(failure));
    Require(TextChecks::ShowsNothingThatActs(box->text()),
            "the box's text shows nothing that acts");
    Require(TextChecks::ShowsNothingThatActs(box->informativeText()),
            "the box's reason shows nothing that acts", box->informativeText().toStdString());
    for (const QLabel *label : box->findChildren<QLabel *>())
        Require(label->textFormat() == Qt::PlainText && !label->openExternalLinks(),
                "the box's texts are plain text", label->objectName().toStdString());
}

} // namespace

// libFuzzer's signature; Qt keeps the count by reference.
// NOLINTNEXTLINE(readability-non-const-parameter)
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv); // for the whole run
    form = new TFtdiForm;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    DeviceAccess::ResetState();
    ModuleOpen = false;
    form->FormCreate();
    form->DevMemoDblClick();
    form->RcvMemoDblClick();
    FuzzDriver::Use(input,
                    (input.Byte() & 1) != 0 ? NameEncoding::Windows1250 : NameEncoding::Utf8);
    DeviceAccess::UseDriver(&FuzzDriver::Table());
    DeviceAccess::SetErrorReporter(CheckBox);
    for (int step = 0; step < 16 && !input.Empty(); ++step) {
        switch (input.Byte() % 6) {
        case 0: {
            form->BT_ListClick();
            if (DeviceAccess::DeviceCount != 0)
                Require(form->DevMemo->document()->blockCount() == 1, "the device line is one line",
                        form->DevMemo->toPlainText().toStdString());
            break;
        }
        case 1:
            form->BT_openClick();
            break;
        case 2:
            form->BT_SendClick();
            break;
        case 3:
            form->BT_closeClick();
            break;
        case 4:
            form->FormClose();
            break;
        default:
            form->DevMemoDblClick();
            break;
        }
        Require(TextChecks::ShowsNothingThatActs(form->DevMemo->toPlainText(), U"\n"),
                "the device field shows nothing that acts",
                form->DevMemo->toPlainText().toStdString());
    }
    DeviceAccess::SetErrorReporter({});
    // What Qt left for its event loop (updates, boxes to delete) goes now,
    // so that an input's memory is all given back by its end: libFuzzer
    // looks for leaks whenever it is not, which makes a run slow.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
