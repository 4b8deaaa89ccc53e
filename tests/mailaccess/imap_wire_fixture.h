// A stream with an IMAP connection record for wire-layer tests, connected to
// a server on 127.0.0.1 (or to nothing, for parser tests without literals).
#pragma once
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailaccess/drivers/imap4/imap_connection.h"
#include "mailaccess/drivers/imap4/imap_parse.h"
#include "mailaccess/tcp/tcp.h"
#include "mailaccess/rfc822/mime.h"
#include "tests/support/recording_callbacks.h"

namespace mivo_test {

class ImapWire {
 public:
  explicit ImapWire(int port = 0) {
    std::memset(&stream_, 0, sizeof stream_);
    local_ = imap_connection_create();
    stream_.local = local_;
    if (port) {
      std::string host = "127.0.0.1:" + std::to_string(port);
      local_->connection = tcp_open(host.c_str(), "imap", 143);
    }
  }
  ~ImapWire() {
    imap_connection_release(&local_);
    mail_cache_release_all(&stream_);
    os_free(&stream_.flag_string);
    os_free(&stream_.checksum_type);
    os_free(&stream_.text);
    rfc822_reset_name_tables();
  }
  ImapWire(const ImapWire&) = delete;
  ImapWire& operator=(const ImapWire&) = delete;

  MAIL_STREAM* stream() { return &stream_; }
  IMAP_CONNECTION* local() { return local_; }
  bool connected() const { return local_->connection != nullptr; }

  // Hands one untagged line to the parser, as the reply reader would.
  void untagged(const std::string& line) {
    IMAP_REPLY* reply = imap_split_reply(&stream_, line);
    if (reply) imap_handle_untagged(&stream_, reply);
  }

  IMAP_REPLY* send(const char* command, std::vector<COMMAND_ARG> args = {}) {
    std::vector<COMMAND_ARG*> pointers;
    for (COMMAND_ARG& a : args) pointers.push_back(&a);
    pointers.push_back(nullptr);
    return imap_send(&stream_, command, args.empty() ? nullptr : pointers.data());
  }

  // The completion as "TAG KEY TEXT".
  static std::string line_of(const IMAP_REPLY* reply) {
    return std::string(reply->tag) + " " + reply->key + " " + reply->text;
  }

  // Gives the stream n messages without any callback noise.
  void set_count(uint32_t n) {
    for (uint32_t i = 1; i <= n; ++i) mail_elt(&stream_, i);
    stream_.nmsgs = n;
  }

 private:
  MAIL_STREAM stream_;
  IMAP_CONNECTION* local_ = nullptr;
};

inline COMMAND_ARG atom(const char* text) { return {ARG_ATOM, const_cast<char*>(text)}; }
inline COMMAND_ARG astring(const char* text) { return {ARG_ASTRING, const_cast<char*>(text)}; }

}  // namespace mivo_test
