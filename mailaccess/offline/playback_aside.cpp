// Keeping a recording whose changes did not all reach the server, instead of deleting it.
#include <string>

#include "mailaccess/offline/offline_files.h"
#include "mailaccess/offline/playback.h"

std::string playback_keep_aside(const std::string& path) { return offline_keep_aside(path, ".unplayed"); }
