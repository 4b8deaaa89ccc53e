// What the mailbox windows and the application do to the compose windows as a
// whole: detach those of a mailbox window that goes, and close them all on exit.
#pragma once
#include <vector>

class SendMsgWindow;

// Each composer of the queue forgets its mailbox window and that window's session.
void detach_compose_windows(const std::vector<SendMsgWindow*>& queue);
// Hides and destroys every compose window of the application, asking first
// about one with unsent text; a window the user keeps stays open.
void close_compose_windows();
