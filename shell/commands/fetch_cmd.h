// The mailbox window's fetch commands: they bring the selected messages'
// headers and texts (and with "TextAttachments" every part) into the cache, so
// they can be read offline. Fetching never changes a message's seen state.
#pragma once
#include "shell/commands/mivo_cmd.h"

// "Text", "TextAttachments", "Text of All Msgs" (as "Text") and "Everything"
// (which fetches nothing).
class FetchCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  const char* class_name() const override;
  // True when the last run fetched every selected message.
  bool complete() const { return complete_; }

 private:
  bool complete_ = true;
};
