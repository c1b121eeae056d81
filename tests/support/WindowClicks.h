#pragma once
// What the window tests do to the window as a person does: click a button,
// and read a field line by line.

#include <QLatin1Char>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>

namespace WindowClicks {

inline void Click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

// The field's lines; none for an empty field.
inline QStringList Lines(const QPlainTextEdit *memo)
{
    const QString text = memo->toPlainText();
    return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
}

} // namespace WindowClicks
