// Python's imaplib as the second, independent client of a test's private server.
#pragma once
#include <string>

#include "tests/support/process.h"

namespace mivo_test {

// Appends a short message with the given subject to INBOX as another client would;
// out is "OK\n" when the server took it.
ProcessResult append_by_second_client(int port, const std::string& user, const std::string& password,
                                      const std::string& subject);

// Runs commands, one per line, as another client logged in to the server, and answers
// what it printed. Commands: "select BOX", "expunge SUBJECT" (of the selected box),
// "append BOX SUBJECT", "delete BOX", "create BOX", "rename BOX NEW", "sleep SECONDS", and "dump BOX..."
// which prints "BOX SUBJECT FLAGS" per message (\Recent left out, flags sorted) or
// "BOX missing"; with list_boxes each dump ends with "boxes" and every mailbox's name.
// With ca_file it speaks TLS from the first byte (imaplib's IMAP4_SSL) and checks the
// server's certificate against that CA.
ProcessResult run_other_client(int port, const std::string& user, const std::string& password,
                               const std::string& commands, bool list_boxes, const std::string& ca_file = "");

// Runs commands, one per line, on INBOX as another client: "flag UID FLAG" adds a flag,
// "expunge UID" removes the message, "append" adds a seen one, "dump" prints "UID FLAGS"
// per message (\Recent left out, flags sorted). Answers what it printed.
ProcessResult run_uid_flag_client(int port, const std::string& user, const std::string& password,
                                  const std::string& commands);

// Runs commands, one per line with tab-separated words, as another client that names
// mailboxes in UTF-8 and puts them into modified UTF-7 itself (its own encoder, not the
// program's): "create NAME", "create-wire WIRE" (sent as it stands), "append NAME SUBJECT",
// "count NAME" prints the number of messages or "missing", "subjects NAME" prints the
// subjects, "list" prints "WIRE<tab>NAME" of every mailbox the server lists, sorted.
ProcessResult run_names_client(int port, const std::string& user, const std::string& password,
                               const std::string& commands);

}  // namespace mivo_test
