// The client's model of one open mailbox for one mailbox window.
//
// This holds what the session's text services need: the address checker, the
// alias store and the header character-set coding. Opening the mailbox, the
// stream and the status line come with the rest of the session.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mailsession/header_charset.h"

class MivoMenuWindow;
struct ENVELOPE;

class MailSession {
 public:
  using AliasTable = std::unordered_map<std::string, std::string>;

  MailSession(MivoMenuWindow* window, const char* mailbox_name);
  ~MailSession();
  MailSession(const MailSession&) = delete;
  MailSession& operator=(const MailSession&) = delete;

  // Address syntax checker: answers 0 for a good line, else the code of the
  // first error, with rest (when given) at the start of the failing address.
  static int check_address_syntax(const char* line, const char** rest);
  static const char* address_error_text(int code);

  // Alias store, read from "mailrc" in app_directory on first use.
  void load_aliases();
  int add_alias(const char* name, const char* value);
  void remove_alias(int index);
  AliasTable& alias_table();
  std::vector<std::string>& alias_names();
  // The line with every alias item replaced by its expansion; nullopt for a
  // blank line or a recursive alias.
  std::optional<std::string> expand_aliases(const char* line);

  // Header character sets and transfer decoding.
  // out must hold strlen(text) + 1 bytes; decoded words never leave control characters in it.
  void decode_header(const char* text, char* out);
  static bool needs_encoding(const char* text, size_t* count_8bit_bytes);
  static bool is_binary(const char* data, size_t length);
  bool encode_header_text(const char* text, std::string& encoded);
  void encode_headers(ENVELOPE* envelope);
  static bool envelope_needs_encoding(const ENVELOPE* envelope);
  // Decoded bytes of uuencoded data; length is the data's length on entry and the result's on return.
  std::optional<std::string> uudecode(const char* data, size_t& length);

  const std::string& construction_name() const { return construction_name_; }

  // The owner window, not owned; every window operation is skipped when it is null.
  MivoMenuWindow* window = nullptr;
  // Copied from the application at construction; fixed for the run.
  const char* header_charset = default_header_charset;
  int header_mode = default_header_mode;
  bool header_decoding = default_header_decoding;

 private:

  std::string construction_name_;
  bool aliases_loaded_ = false;
  AliasTable alias_table_;
  std::vector<std::string> alias_names_;
  int alias_depth_ = 0;
  // Buffer for formatted status texts and for the charset name of an encoded word.
  char scratch_[1536] = {};
};
