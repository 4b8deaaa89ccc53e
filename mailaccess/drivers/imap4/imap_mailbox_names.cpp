// Mailbox names between the program (UTF-8) and the server (modified UTF-7).
#include "mailaccess/core/callbacks.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/os/modified_utf7.h"
#include "mailaccess/os/utf8_text.h"

// Encodes the UTF-8 name into modified UTF-7 in wire; when the name is not valid UTF-8, it reports
// an error showing a repaired form of the name and answers false, so nothing goes to the server.
bool imap_wire_mailbox(const std::string& mailbox, std::string* wire) {
  if (mutf7_encode(mailbox, wire)) return true;
  const std::string text = "Mailbox name is not valid UTF-8, so it was not sent to the server: " +
                           utf8_repaired(mailbox);
  mm_report(text.c_str(), MM_ERROR);
  return false;
}

// The answer is mutf7_decode's own; a name that fails to decode is not reported here.
bool imap_program_mailbox(const std::string& wire, std::string* mailbox) { return mutf7_decode(wire, mailbox); }
