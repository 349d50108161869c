#pragma once
// Console output for a program that may have been started without a console of its own.

namespace velmo::servicecmd {

// Binds standard output and standard error to the console of the parent process, when there
// is one (Windows); elsewhere the streams already are the terminal's.
void attachConsole();

}  // namespace velmo::servicecmd
