// The extension slots' defaults that several driver tables share, and the
// dummy driver's message operations, which cannot be reached: a dummy stream
// has no messages, so the generic layer refuses every message number first.
#include "mailaccess/drivers/dummy/dummy_driver.h"

long dummy_echo(MAIL_STREAM*) { return 1; }
void dummy_resetcount(MAIL_STREAM*) {}
void dummy_urgent(MAIL_STREAM*) {}
void dummy_fetchinfo(MAIL_STREAM*, uint32_t, SHORT_INFO*, long) {}
void dummy_checksum(MAIL_STREAM*) {}
long dummy_validchecksum(MAIL_STREAM*, uint32_t, uint32_t) { return 1; }
void dummy_disconnect(MAIL_STREAM*) {}
long dummy_version(MAIL_STREAM*) { return 1; }
char* dummy_fromsender(MAIL_STREAM*, uint32_t) { return nullptr; }
void dummy_checkpoint(MAIL_STREAM*, uint32_t, long) {}
long dummy_uidsync(MAIL_STREAM*, const char*) { return 1; }
long dummy_isimap4(MAIL_STREAM*) { return 1; }

namespace {

// These are reachable only through the table below. Each calls os_fatal with a text naming the
// operation, so reaching one stops the program and shows which slot was called.
long dummy_fetchfast(MAIL_STREAM*, const char*, long) { os_fatal("Impossible dummy_fetchfast"); }
long dummy_fetchflags(MAIL_STREAM*, const char*, long) { os_fatal("Impossible dummy_fetchflags"); }
ENVELOPE* dummy_fetchstructure(MAIL_STREAM*, uint32_t, BODY**, long) { os_fatal("Impossible dummy_fetchstructure"); }
char* dummy_fetchheader(MAIL_STREAM*, uint32_t, STRING_LIST*, uint32_t*, long) {
  os_fatal("Impossible dummy_fetchheader");
}
char* dummy_fetchtext(MAIL_STREAM*, uint32_t, uint32_t*, long) { os_fatal("Impossible dummy_fetchtext"); }
char* dummy_fetchbody(MAIL_STREAM*, uint32_t, const char*, uint32_t*, long) { os_fatal("Impossible dummy_fetchbody"); }
uint32_t dummy_uid(MAIL_STREAM*, uint32_t) { os_fatal("Impossible dummy_uid"); }
long dummy_setflag(MAIL_STREAM*, const char*, const char*, long) { os_fatal("Impossible dummy_setflag"); }
long dummy_clearflag(MAIL_STREAM*, const char*, const char*, long) { os_fatal("Impossible dummy_clearflag"); }
long dummy_set1flag(MAIL_STREAM*, const char*, const char*, long) { os_fatal("Impossible dummy_setflag"); }
long dummy_clear1flag(MAIL_STREAM*, const char*, const char*, long) { os_fatal("Impossible dummy_clearflag"); }
long dummy_copy(MAIL_STREAM*, const char*, const char*, long) { os_fatal("Impossible dummy_copy"); }
// Search, expunge and gc do nothing and return, instead of stopping the program as the fetches and
// flag changes do.
void dummy_search(MAIL_STREAM*, const char*, SEARCH_PROGRAM*, long) {}
void dummy_expunge(MAIL_STREAM*) {}
void dummy_gc(MAIL_STREAM*, long) {}

}  // namespace

// The initializer is positional, so each function is tied to its MAIL_DRIVER slot by place alone,
// and an entry inserted or moved shifts every later one. The subscribe, unsubscribe, status,
// isimap4, searchhook and fetchenvelope slots stay null. The flags mark the driver local and
// listable.
MAIL_DRIVER dummy_driver = {
    "dummy",
    DR_LOCAL | DR_KIND_A | DR_LISTABLE,
    nullptr,
    dummy_accepts,
    dummy_setting,
    dummy_scan,
    dummy_list,
    dummy_lsub,
    nullptr,  // subscribe
    nullptr,  // unsubscribe
    dummy_create,
    dummy_delete,
    dummy_rename,
    nullptr,  // status
    dummy_open,
    dummy_close,
    dummy_fetchfast,
    dummy_fetchflags,
    dummy_fetchstructure,
    dummy_fetchheader,
    dummy_fetchtext,
    dummy_fetchbody,
    dummy_uid,
    dummy_setflag,
    dummy_clearflag,
    dummy_search,
    dummy_ping,
    dummy_check,
    dummy_expunge,
    dummy_copy,
    dummy_append,
    dummy_gc,
    dummy_fromsender,
    dummy_set1flag,
    dummy_clear1flag,
    dummy_version,
    dummy_checkpoint,
    dummy_disconnect,
    dummy_echo,
    dummy_resetcount,
    dummy_urgent,
    dummy_fetchinfo,
    dummy_checksum,
    dummy_validchecksum,
    dummy_uidsync,
    nullptr,  // isimap4
    nullptr,  // searchhook
    nullptr,  // fetchenvelope
};
