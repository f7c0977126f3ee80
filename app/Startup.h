#pragma once

// The program's start-up order: application set-up, the main window, the start-up data module.
// Returns once both exist; the window is not shown yet.
void createApplicationObjects();
// What the process is set up with before anything else runs (its heaps); the first part of
// createApplicationObjects.
void setUpProcess();
// Shows the main window maximized and runs the message loop until it closes; then releases
// the window and the module. Returns the process's exit code.
int runApplication();
// The process's end after runApplication, with its exit code. Work that a closing window
// cancelled may still be running: a connection being opened to a server that never answers
// waits for the driver's time-out, and the application object's end would wait with it. This
// waits for such work until a short while after the message loop ended. When some is still
// running then, it ends the process at once with the code, after flushing its output; the
// kernel closes whatever connection that work still holds. Otherwise it returns, and the
// process ends as usual.
void endApplication(int code);
