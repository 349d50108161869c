/*
 * Queues work as a functor on the event loop of context's thread and never calls it directly.
 */
#include "ui/ui_thread.hpp"

#include <QMetaObject>

namespace velmo::ui {

void postToUi(QObject* context, std::function<void()> work) {
  QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

}  // namespace velmo::ui
