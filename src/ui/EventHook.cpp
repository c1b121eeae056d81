/*
 * Filters one event type of the object that owns the hook; an empty handler is skipped, so a hook
 * can merely swallow.
 */
#include "EventHook.h"

#include <utility>

EventHook::EventHook(QObject *watched, QEvent::Type type, std::function<void()> handler, Then then)
    : QObject(watched), type_(type), handler_(std::move(handler)), then_(then)
{
    watched->installEventFilter(this);
}

bool EventHook::eventFilter(QObject *, QEvent *event)
{
    if (event->type() != type_)
        return false;
    if (handler_)
        handler_();
    return then_ == Swallow;
}
