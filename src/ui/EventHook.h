#pragma once
// Hands one kind of event of a watched object to a handler. Qt offers no
// signal for a double-click in a text field or for a window closing; this
// keeps the window class free of overrides.

#include <QEvent>
#include <QObject>

#include <functional>

class EventHook final : public QObject {
public:
    enum Then { PassOn, Swallow };

    // Owned by `watched`, and gone with it.
    EventHook(QObject *watched, QEvent::Type type, std::function<void()> handler,
              Then then = PassOn);

protected:
    bool eventFilter(QObject *, QEvent *event) override;

private:
    QEvent::Type type_;
    std::function<void()> handler_;
    Then then_;
};
