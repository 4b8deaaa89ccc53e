// Starting the program that opens an attachment: by argument list, never
// through a shell, detached so the program runs on its own.
#pragma once
#include <functional>
#include <string>
#include <vector>

// Starts program with arguments; false when it could not be started.
using ProgramStarter = std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;

// Installs starter (an empty function: the desktop's own) and answers the one before.
ProgramStarter install_program_starter(ProgramStarter starter);

// Starts the program with the installed starter.
bool start_program(const std::string& program, const std::vector<std::string>& arguments);

// The desktop's own: a detached process (QProcess::startDetached).
bool start_detached_program(const std::string& program, const std::vector<std::string>& arguments);
