// The events a window may take while a stoppable fetch waits for the server:
// repaints and the window system's own, and the Stop key (Escape). All other
// input is dropped and timers and close requests are held back, so no command,
// click or timer runs while the stream is in the middle of an answer.
#pragma once

// Delivers the pending events so; true when Escape was pressed among them.
bool pump_events_for_stop();

// How often a wait delivers them: each pass costs about what a whole network
// tick does, and a big fetch has thousands of ticks.
constexpr unsigned stop_pump_interval_ms = 100;

// True when the last pass is stop_pump_interval_ms or more behind on the
// network wait's clock (or there was none), and then counted as done now.
bool stop_pump_due();
