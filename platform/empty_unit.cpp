// Keeps a subsystem target buildable while it has no sources of its own.
