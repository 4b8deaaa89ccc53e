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

// How often a wait delivers them: each pass costs about what a whole network
// tick does, and a big fetch has thousands of ticks.
constexpr unsigned stop_pump_interval_ms = 100;

// True when the last pass is stop_pump_interval_ms or more behind on the
// network wait's clock (or there was none), and then counted as done now.
bool stop_pump_due();
