// The events the program takes while a wait the user may end goes on:
// repaints, timers and the window system's own, so the windows stay painted
// and alive. All other input is dropped and so are close requests, so no
// command, click or close runs while a stream is in the middle of an answer;
// the Stop key (Escape) and a close request for the waiting window are only
// noted, for the wait to end them.
#pragma once

class QWidget;

// Delivers the pending events so; true when Escape was pressed among them.
// *close_asked (when given) tells whether waiting was asked to close.
bool pump_events_for_stop(const QWidget* waiting = nullptr, bool* close_asked = nullptr);
