#include "ui/window_role.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include <utility>

namespace velmo::ui {
namespace {

// Asked for each object that needs an accessible interface; null leaves it to the toolkit.
QAccessibleInterface* windowRole(const QString& className, QObject* object) {
  // Our window classes declare no meta-object of their own, so they are reported as QWidget.
  if (className != QLatin1String("QWidget") || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (!widget->isWindow()) return nullptr;
  return new QAccessibleWidget(widget, QAccessible::Window);
}

}  // namespace

void presentWindowsAsWindows() {
  static bool installed = false;
  if (std::exchange(installed, true)) return;
  QAccessible::installFactory(windowRole);
}

}  // namespace velmo::ui
