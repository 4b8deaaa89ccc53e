// The desktop's file associations behind the attachment record's lookup hook:
// an extension's file class is its MIME type in the desktop's MIME database
// (shared-mime-info), and its open command is the desktop's default application
// for that type (mimeapps.list and its .desktop entry), else xdg-open.
//
// Open commands come in the record's form: the program and its arguments, with
// "%1" where the file goes. They are run later with an argument list, never
// through a shell.
#pragma once
#include <optional>
#include <string>

#include "msgwindows/attach/record/attachment_hooks.h"

// The association of an extension (without its dot); nullopt when the MIME
// database does not know it.
std::optional<FileAssociation> desktop_file_association(const std::string& extension);

// The command of the desktop's default application for a MIME type (its
// aliases and parent types tried after it); nullopt when none is set or installed.
std::optional<std::string> desktop_default_command(const std::string& mime_type);

// The Exec value of a desktop entry in the record's form: the first file or URL
// field code becomes "%1", the other field codes are dropped, "%%" is a "%".
std::string command_from_desktop_exec(const std::string& exec);

// Installs desktop_file_association as the record's lookup.
void install_desktop_file_associations();
