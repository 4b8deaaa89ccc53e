// The events a window may take while a stoppable fetch waits for the server:
// repaints and the window system's own, and the Stop key (Escape). All other
// input is dropped and timers and close requests are held back, so no command,
// click or timer runs while the stream is in the middle of an answer.
#pragma once

// Delivers the pending events so; true when Escape was pressed among them.
bool pump_events_for_stop();
