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
