// The driver list, driver choice and the numbered settings.
#include <cstring>

#include "mailaccess/core/driver.h"
#include "mailaccess/os/os.h"

namespace {

// Drivers are kept in registration order, which is the order mail_find_driver tries them. They are
// linked through their own next fields and never freed here.
MAIL_DRIVER* driver_list = nullptr;
transport_setting_t transport_setting = nullptr;
void* literal_reader = nullptr;
void* default_user_context = nullptr;

bool is_dummy(const MAIL_DRIVER* d) {
  return d && d->name && std::strcmp(d->name, "dummy") == 0;
}

// Settings 1 and 2: the driver whose name equals value.
void* enable_driver(void* value, bool enable) {
  MAIL_DRIVER* d = value ? mail_driver_named(static_cast<const char*>(value)) : nullptr;
  if (d) d->flags = enable ? (d->flags & ~DR_DISABLED) : (d->flags | DR_DISABLED);
  return d;
}

// Asks the stream's driver, or every registered driver (the last non-null answer counts).
void* driver_setting(MAIL_STREAM* stream, int32_t code, void* value) {
  if (stream && stream->driver)
    return stream->driver->setting ? stream->driver->setting(code, value) : nullptr;
  void* answer = nullptr;
  for (MAIL_DRIVER* d = driver_list; d; d = d->next)
    if (d->setting)
      if (void* r = d->setting(code, value)) answer = r;
  return answer;
}

}  // namespace

// Appending at the tail keeps registration order. next is cleared so a stale link from earlier use
// cannot pull other drivers into the list.
void mail_register_driver(MAIL_DRIVER* driver) {
  if (!driver) return;
  MAIL_DRIVER** tail = &driver_list;
  for (; *tail; tail = &(*tail)->next)
    if (*tail == driver) return;  // registered already: appending again would make the list a ring
  driver->next = nullptr;
  *tail = driver;
}

MAIL_DRIVER* mail_drivers() {
  return driver_list;
}

// A null name finds nothing.
MAIL_DRIVER* mail_driver_named(const char* name) {
  for (MAIL_DRIVER* d = driver_list; d; d = d->next)
    if (name && d->name && std::strcmp(d->name, name) == 0) return d;
  return nullptr;
}

void mail_set_transport_setting(transport_setting_t handler) {
  transport_setting = handler;
}

// The codes below are answered here. Any other code goes to the driver, the environment and the
// transport hook, all three of which are always asked. The transport's non-null answer wins, then
// the environment's, then the driver's.
void* mail_setting(MAIL_STREAM* stream, int32_t code, void* value) {
  switch (code) {
    case ENABLE_DRIVER:
      return enable_driver(value, true);
    case DISABLE_DRIVER:
      return enable_driver(value, false);
    case GET_DRIVERS:
      return driver_list;
    case SET_DRIVERS:
      os_fatal("SET_DRIVERS not permitted");
    case GET_LITERAL_READER:
      return literal_reader;
    case SET_LITERAL_READER:
      return literal_reader = value;
    case GET_CACHE_HOOK:
      return reinterpret_cast<void*>(mail_cache_hook);
    case SET_CACHE_HOOK:
      mail_cache_hook = reinterpret_cast<mailcache_t>(value);
      return value;
    case SET_USER_CONTEXT:
      default_user_context = value;
      // Unlike the other setters, this one answers null.
      return nullptr;
    case GET_USER_CONTEXT:
      return default_user_context;
    default:
      break;
  }
  void* from_driver = driver_setting(stream, code, value);
  void* from_environment = os_env_setting(code, value);
  void* from_transport = transport_setting ? transport_setting(code, value) : nullptr;
  if (from_transport) return from_transport;
  if (from_environment) return from_environment;
  return from_driver;
}

// The first enabled driver that accepts the name wins. Remote "{...}" names skip DR_LOCAL drivers,
// and "#" names are offered only to DR_NAMESPACE drivers. A null name is tried as "".
MAIL_DRIVER* mail_find_driver(MAIL_STREAM* stream, const char* name, const char* purpose) {
  if (!name) name = "";
  bool remote = name[0] == '{';
  bool hash = name[0] == '#';
  MAIL_DRIVER* chosen = nullptr;
  for (MAIL_DRIVER* d = driver_list; d && !chosen; d = d->next) {
    if (d->flags & DR_DISABLED) continue;
    if (remote && (d->flags & DR_LOCAL)) continue;
    if (hash && !(d->flags & DR_NAMESPACE)) continue;
    if (d->accepts && d->accepts(name)) chosen = d;
  }
  // When the stream already has another driver, a dummy choice falls back to the stream's own
  // driver, and any other choice fails.
  if (chosen && stream && stream->driver && stream->driver != chosen)
    chosen = is_dummy(chosen) ? stream->driver : nullptr;
  // With a null purpose the failure is silent. Otherwise it is reported, e.g. "Can't open {x}y:
  // invalid remote specification".
  if (!chosen && purpose) {
    std::string text = std::string("Can't ") + purpose + " " + name + ": " +
                       (remote ? "invalid remote specification" : "no such mailbox");
    mm_report(text.c_str(), MM_ERROR);
  }
  return chosen;
}

// Every driver is unlinked so it can be registered again from a clean state. The hooks and context
// are cleared with it.
void mail_library_reset() {
  for (MAIL_DRIVER* d = driver_list; d;) {
    MAIL_DRIVER* next = d->next;
    d->next = nullptr;
    d = next;
  }
  driver_list = nullptr;
  transport_setting = nullptr;
  literal_reader = nullptr;
  default_user_context = nullptr;
  mail_records_reset();
  os_reset();
  mm_writefailed_reset();
}
