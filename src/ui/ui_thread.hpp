#pragma once
// Handing work to the UI thread. Widgets are touched only there; the engine, the viewer
// connections and background tasks call in from their own threads and post what they want
// done.

#include <QObject>

#include <functional>

namespace velmo::ui {

// Runs `work` on the thread that owns `context` (the UI thread for every widget), after
// whatever is already queued there, in the order posted. The caller never waits, also when it
// is the UI thread itself. Work posted to a context that is destroyed before it runs is
// dropped.
void postToUi(QObject* context, std::function<void()> work);

}  // namespace velmo::ui
