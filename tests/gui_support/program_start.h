// What the tests that run the whole program share: waiting for its start-up
// to end inside its own event loop, and answering its login as a user would.
#pragma once
#include <functional>

class QDialog;
class MivoApp;
class MivoMenuWindow;

namespace mivo_test {

// Runs fn once start-up is over and control is back in the program's event
// loop (a network wait during start-up runs nested loops too).
void when_started(std::function<void()> fn);

// Runs the whole program; once its start-up is over, fn with the application
// and its primary window, then Exit. True when fn ran and the program ended
// with status 0.
bool run_program_then(std::function<void(MivoApp& app, MivoMenuWindow& window)> fn);

// Answers the login dialog as the test user types it: the offered name kept,
// the test peers' password typed.
void type_test_password(QDialog* dialog);

}  // namespace mivo_test
