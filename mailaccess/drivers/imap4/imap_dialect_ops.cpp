// The dialect's checksum, validation and UID resynchronisation commands, and
// the small connection operations (echo, byte count, urgent counter).
#include <cstring>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/drivers/imap4/imap_dialect.h"
#include "mailaccess/drivers/imap4/imap_text.h"
#include "mailaccess/tcp/tcp.h"

namespace {

TCP_STREAM* connection_of(MAIL_STREAM* stream) {
  IMAP_CONNECTION* local = stream ? imap_local(stream) : nullptr;
  return local ? local->connection : nullptr;
}

void report_refusal(MAIL_STREAM* stream, const char* pattern, IMAP_REPLY* reply) {
  mm_report(imap_format(pattern, reply->text).c_str(), MM_ERROR);
  mm_server_numbered(stream, reply->text);
}

// A checksum type fits inside the quoted validation atom only when it holds
// nothing that would end the quotes or the line.
bool quotable(const char* text) {
  for (const char* p = text; *p; ++p)
    if (*p == '"' || *p == '\\' || *p == '\r' || *p == '\n') return false;
  return true;
}

}  // namespace

const char* imap_host_name(MAIL_STREAM* stream) {
  TCP_STREAM* tcp = connection_of(stream);
  return tcp ? tcp_remote_host(tcp) : "<closed stream>";
}

long imap_port_number(MAIL_STREAM* stream) {
  TCP_STREAM* tcp = connection_of(stream);
  return tcp ? tcp_remote_port(tcp) : -1;
}

void imap4_checksum(MAIL_STREAM* stream) {
  IMAP_CONNECTION* local = imap_local(stream);
  if (!stream->extension_active || !local) return;
  // The status operation answers a server without STATUS through a stream of
  // its own, where the CHECKSUM answer would not reach this stream: such a
  // server is asked on this stream directly.
  if (imap_is_imap4(stream) && (local->flags & IMAP_HAS_STATUS)) {
    local->flags |= IMAP_CHECKSUM_RUNNING;
    imap4_status(stream, stream->mailbox, SA_UIDVALIDITY | SA_CHECKSUM, stream->user_context);
    if (imap_local(stream)) imap_local(stream)->flags &= ~IMAP_CHECKSUM_RUNNING;
    return;
  }
  imap_command(stream, "CHECKSUM", {});
}

long imap4_validchecksum(MAIL_STREAM* stream, uint32_t sum, uint32_t size) {
  stream->checksum_valid = 0;
  if (!stream->extension_active || !imap_local(stream)) return 0;
  const unsigned sum16 = sum & 0xffffu;
  IMAP_REPLY* reply;
  if (imap_is_imap4(stream)) {
    std::string value = imap_format("%05u%u", sum16, static_cast<unsigned>(size));
    reply = imap_command(stream, "VALIDCHECKSUM", {imap_arg(ARG_ATOM, value.c_str())});
  } else {
    const char* type = stream->checksum_type ? stream->checksum_type : "tavrino";
    std::string numbers = imap_format("\"%u\" \"%u\"", sum16, static_cast<unsigned>(size));
    if (quotable(type)) {
      std::string value = numbers + " \"" + type + "\"";
      reply = imap_command(stream, "VALIDCHECKSUM", {imap_arg(ARG_ATOM, value.c_str())});
    } else {
      // A type the server sent with quotes or line ends in it goes as a literal.
      reply = imap_command(stream, "VALIDCHECKSUM",
                           {imap_arg(ARG_ATOM, numbers.c_str()), imap_arg(ARG_ASTRING, type)});
    }
  }
  if (!imap_reply_ok(stream, reply)) {
    // A refused validation validates nothing, whatever came before the refusal.
    stream->checksum_valid = 0;
    report_refusal(stream, "Checksum validation rejected: %.80s", reply);
  }
  return stream->checksum_valid;
}

long imap4_uidsync(MAIL_STREAM* stream, const char* uid_set) {
  if (imap_refused_without_connection(stream)) return 0;
  if (!imap_is_imap4(stream)) return 1;
  char* made = nullptr;
  if (!uid_set) {
    if (stream->nmsgs == 0) return 0;
    std::string all = "1:" + std::to_string(stream->nmsgs);
    made = mail_uid_set_from_msgnos(stream, all.c_str(), 1);
    uid_set = made;
  }
  IMAP_CONNECTION* local = imap_local(stream);
  local->flags |= IMAP_UID_RESYNC;
  local->resync_cursor = 1;
  // A standard server gives the flags in the same pass, for the flag fetch that follows;
  // the dialect keeps its own form.
  const bool with_flags = !stream->extension_active;
  if (with_flags) local->flags |= IMAP_RESYNC_FLAGS;
  long result = 0;
  if (*uid_set) {
    IMAP_REPLY* reply = imap_command(stream, "UID FETCH",
                                     {imap_arg(ARG_ATOM, uid_set), imap_arg(ARG_ATOM, with_flags ? "(UID FLAGS)" : "UID")});
    result = imap_reply_ok(stream, reply);
    if (!result) mm_report(reply->text, MM_ERROR);
  }
  if (imap_local(stream)) {
    imap_local(stream)->flags &= ~(IMAP_UID_RESYNC | IMAP_RESYNC_FLAGS);
    if (!result) imap_local(stream)->resync_flags.clear();
  }
  os_free(&made);
  return result;
}

long imap4_echo(MAIL_STREAM* stream) {
  NETWORK_NAME name;
  if (!stream->mailbox || !mail_parse_network_name(stream->mailbox, &name) || name.host.empty()) {
    mm_report("ECHO: Host not specified", MM_ERROR);
    return 0;
  }
  long default_port = mail_setting_value(imap4_setting(GET_IMAP_PORT, nullptr));
  std::string host = name.host;
  if (name.port)
    host = imap_format("%s:%ld", name.host.c_str(), static_cast<long>(name.port));
  else if (default_port)
    host = imap_format("%s:%ld", name.host.c_str(), default_port);
  TCP_STREAM* probe = tcp_open(host.c_str(), "imap", name.ssl ? 993 : 143);
  if (!probe) return 0;
  tcp_close_stream(probe);
  return 1;
}

void imap4_resetcount(MAIL_STREAM* stream) {
  if (TCP_STREAM* tcp = connection_of(stream)) tcp_reset_byte_count(tcp);
}

void imap4_urgent(MAIL_STREAM* stream) {
  if (TCP_STREAM* tcp = connection_of(stream)) os_send_urgent(tcp);
}
