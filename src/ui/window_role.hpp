#pragma once
// How the program's windows present themselves to assistive technology. A window made from a
// plain QWidget (the main window, the remote window, the consent request, the toolbar, the
// address book, the journal) would be reported as a client area, which screen readers show
// as a filler instead of a window; these get the window role. Dialogs keep their own.

namespace velmo::ui {

// Installs the rule for every window made from now on; call once, after the application.
void presentWindowsAsWindows();

}  // namespace velmo::ui
