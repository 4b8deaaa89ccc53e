// Ending a connection while keeping the cache for disconnected work
// (disconnect and checkpoint), and building a structure from cached texts.
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/drivers/imap4/imap_dialect.h"
#include "mailaccess/drivers/imap4/imap_text.h"
#include "mailaccess/rfc822/header.h"

namespace {

struct EndTexts {
  const char* logout_failed;
  const char* done;
};

// Every message gets its UID while the server is there: the saved UID set and
// a later resynchronisation can only name messages whose UID is known. Each
// request takes along the following messages without one.
void learn_uids(MAIL_STREAM* stream) {
  if (!imap_is_imap4(stream)) return;
  for (uint32_t i = 1; i <= stream->nmsgs && imap_local(stream)->connection; ++i) {
    if (mail_elt(stream, i)->uid) continue;
    // A server that answers without the UID would be asked once per message.
    if (!imap4_uid(stream, i)) break;
  }
}

void cache_for_checkpoint(MAIL_STREAM* stream, uint32_t first) {
  if (stream_flag(stream, STREAM_SHORT_CACHE)) return;
  for (uint32_t i = first ? first : 1; i <= stream->nmsgs && imap_local(stream)->connection; ++i) {
    imap4_fetchinfo(stream, i, nullptr, 0);
    uint32_t length = 0;
    imap4_fetchheader(stream, i, nullptr, &length, 0);
    imap_parse_cached_message(stream, i);
  }
}

void end_connection(MAIL_STREAM* stream, uint32_t first, bool checkpoint, const EndTexts& texts) {
  IMAP_CONNECTION* local = stream ? imap_local(stream) : nullptr;
  if (!local) return;
  const bool was_connected = local->connection != nullptr;
  if (was_connected) {
    imap4_checksum(stream);
    learn_uids(stream);
    if (checkpoint) cache_for_checkpoint(stream, first);
  }
  os_free(&stream->saved_uid_set);
  if (stream->nmsgs) {
    std::string all = "1:" + std::to_string(stream->nmsgs);
    stream->saved_uid_set = mail_uid_set_from_msgnos(stream, all.c_str(), local->connection ? 0 : 1);
  } else {
    stream->saved_uid_set = text_copy("");
  }
  if (local->connection) {
    IMAP_REPLY* reply = imap_command(stream, "LOGOUT", {});
    if (!imap_reply_ok(stream, reply)) {
      mm_report(imap_format(texts.logout_failed, reply->text).c_str(), MM_WARNING);
      mm_server_numbered(stream, reply->text);
    }
  }
  imap_close_connection(stream);
  stream->checkpoint_imap4 = (local->flags & IMAP_SPEAKS_IMAP4) ? 1 : 0;
  stream->checkpointed = 1;
  stream->checkpoint_first = checkpoint ? first : 1;
  stream->checkpoint_nmsgs = stream->nmsgs;
  // New opens skip the network driver until record mode is left.
  imap4_driver.flags |= DR_DISABLED;
  mm_report(texts.done, MM_INFO);
  mm_numbered(stream, "136 imapd: Disconnected");
  imap_connection_release(&local);
  stream->local = nullptr;
}

}  // namespace

void map_disconned(MAIL_STREAM* stream) {
  end_connection(stream, 1, false, {"map_disconned logout failed: %.80s", "Stream successfully disconnected"});
}

void map_checkpoing(MAIL_STREAM* stream, uint32_t first, long /*options*/) {
  end_connection(stream, first, true,
                 {"map_checkpoing:Error in logout: %.80s", "Stream successfully checkpointed"});
}

void imap_parse_cached_message(MAIL_STREAM* stream, uint32_t n) {
  if (stream_flag(stream, STREAM_SHORT_CACHE)) return;
  LONG_CACHE_ELEMENT* lelt = mail_lelt(stream, n);
  const CACHE_ELEMENT& elt = lelt->elt;
  if (!elt.header || !elt.body_text || (lelt->env && lelt->body)) return;
  // The parser reads texts as the cache hands them out, terminated.
  imap_parse_cached_text(stream, &lelt->env, &lelt->body, mail_cached_text(&lelt->elt.header, elt.header_size),
                         elt.header_size, mail_cached_text(&lelt->elt.body_text, elt.body_size), elt.body_size);
}

void imap_parse_cached_text(MAIL_STREAM* stream, ENVELOPE** env, BODY** body, const char* header,
                            uint32_t header_size, const char* text, uint32_t text_size) {
  mail_envelope_release(env);
  mail_body_release(body);
  NETWORK_NAME name;
  std::string host = stream->mailbox && mail_parse_network_name(stream->mailbox, &name) ? name.host : "";
  TEXT_SOURCE source;
  mail_text_source_init(&source, text, text_size);
  rfc822_parse_message(env, body, header, header_size, &source, host.c_str());
}
