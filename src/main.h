// The entry of the tool: the window wired to the runs, and ending the tool.
#pragma once

// Builds the window, reads the settings file and runs the event loop.
// Returns the exit status.
int app_main(int argc, char** argv);

// Builds the window with its buttons wired to the runs and its close
// request to quit_all; needs a QApplication.
void build_window();
// Ends the tool as closing its window does: every browser quit, the window
// destroyed, every event loop ended.
void quit_all();
