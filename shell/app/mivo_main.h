// The mivo program's whole body. No command-line argument or environment
// variable changes what it does (beyond Qt's own and the XDG directories).
#pragma once

// Makes the QApplication, then runs mivo_run in it; answers the exit code.
int mivo_main(int argc, char** argv);

// The program inside an existing QApplication: the application object, its
// start-up, the event loop until both window lists are empty, and the end.
// Answers the exit code.
int mivo_run();
