/*
 * Holds the one installed SessionApp, falling back to a static default instance.
 */
#include "mailsession/session_app.h"

namespace {

SessionApp quiet_app;
SessionApp* installed_app = &quiet_app;

}  // namespace

SessionApp& session_app() { return *installed_app; }

void session_install_app(SessionApp* app) { installed_app = app ? app : &quiet_app; }
