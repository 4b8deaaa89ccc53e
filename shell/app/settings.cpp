/*
 * Maps each key of section "init" onto a MivoSettings member through a table of member pointers.
 * read_key and write_key switch on each entry's kind, and reading, applying and writing all walk
 * the same table, so the file's key order comes from the table. Loading fills every key from the
 * IniFile, falling back to a fresh record's defaults, and then bounds the numbers the program acts
 * on. Saving reloads the file and overwrites only these keys. The window setters check the range
 * and leave the old value in place on a rejected one.
 */
#include "shell/app/settings.h"

#include <algorithm>
#include <cstdlib>

#include "mailsession/outgoing_message.h"
#include "platform/app_directory.h"
#include "platform/ini_file.h"

namespace {

// Cut to at most max bytes, never inside a UTF-8 character.
std::string cut_text(const std::string& text, size_t max) {
  // text[max] exists here because size > max; a continuation byte (10xxxxxx) there makes the loop
  // back up to the start of that character, which is dropped whole. Example: max 1023 with a
  // two-byte character at bytes 1022 and 1023 gives end 1022, so the result is 1022 bytes.
  if (text.size() <= max) return text;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Needs lo <= hi; every caller in this file passes constant bounds with lo below hi.
int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

// One key of "init": how it is read and written. The table keeps the file's order.
enum class Kind { text, text_twice, integer, byte, word, colour };

// The kind says which member pointer is set and the builders below leave the rest null; colour
// keys reuse the text pointer.
struct Key {
  const char* name;
  Kind kind;
  // exactly one of these points into the record, by kind
  SettingText MivoSettings::*twice = nullptr;
  std::string MivoSettings::*text = nullptr;
  int32_t MivoSettings::*integer = nullptr;
  uint8_t MivoSettings::*byte = nullptr;
  int16_t MivoSettings::*word = nullptr;
};

// Positional aggregate initialisation: each builder puts its member pointer in the slot that
// matches its kind.
constexpr Key T2(const char* n, SettingText MivoSettings::*m) { return {n, Kind::text_twice, m}; }
constexpr Key T(const char* n, std::string MivoSettings::*m) { return {n, Kind::text, nullptr, m}; }
constexpr Key C(const char* n, std::string MivoSettings::*m) { return {n, Kind::colour, nullptr, m}; }
constexpr Key I(const char* n, int32_t MivoSettings::*m) {
  return {n, Kind::integer, nullptr, nullptr, m};
}
constexpr Key B(const char* n, uint8_t MivoSettings::*m) {
  return {n, Kind::byte, nullptr, nullptr, nullptr, m};
}
constexpr Key W(const char* n, int16_t MivoSettings::*m) {
  return {n, Kind::word, nullptr, nullptr, nullptr, nullptr, m};
}

using S = MivoSettings;
// The order of this table is the order in which settings_write sets the keys.
const Key init_keys[] = {
    T2("MailServer", &S::mail_server),
    T2("MailFiles", &S::mail_files),
    T2("InBox", &S::in_box),
    T2("LogFile", &S::log_file),
    I("Interval", &S::interval),
    B("DeleteOnCopy", &S::delete_on_copy),
    B("CopySameMailbox", &S::copy_same_mailbox),
    B("KeepMime", &S::keep_mime),
    B("ShowOutbox", &S::show_outbox),
    B("DisplayPersonal", &S::display_personal),
    I("DisplayCharsWide", &S::display_chars_wide),
    I("DisplayLinesOfText", &S::display_lines_of_text),
    I("SendwinWidth", &S::sendwin_width),
    I("DeliverOnConnectTime", &S::deliver_on_connect_time),
    T2("IncludedText", &S::included_text),
    T2("MailHost", &S::mail_host),
    T("Username", &S::user_name),
    T("Fullname", &S::full_name),
    T2("SmtpServer", &S::smtp_server),
    B("LogMessage", &S::log_message),
    B("OxaFormat", &S::oxa_format),
    B("HideAttachments", &S::hide_attachments),
    B("Send80Col", &S::send_80_col),
    B("ReturnReceipt", &S::return_receipt),
    C("DataBackground", &S::data_background),
    C("DataForeground", &S::data_foreground),
    C("WindowBackground", &S::window_background),
    C("WindowColor", &S::window_color),
    T2("ListTextFont", &S::list_text_font),
    T2("ButtonFont", &S::button_font),
    I("MvWidth", &S::mv_width),
    I("MvHeight", &S::mv_height),
    W("MvX", &S::mv_x),
    W("MvY", &S::mv_y),
    I("DisplayHeaders", &S::display_headers),
    B("DisplayDeleted", &S::display_deleted),
    I("DisplayLogLines", &S::display_log_lines),
    T2("PrintScript", &S::print_script),
    T2("FtpCommand", &S::ftp_command),
    T2("FtpDirectory", &S::ftp_directory),
    I("BeepSignals", &S::beep_signals),
    I("FlashSignals", &S::flash_signals),
    B("Debug", &S::debug),
    B("ExitConfirm", &S::exit_confirm),
    I("BlinkRate", &S::blink_rate),
    B("FastNet", &S::fast_net),
    I("InitialFastHeaders", &S::initial_fast_headers),
    I("InitialSlowHeaders", &S::initial_slow_headers),
    B("ConnStartup", &S::conn_startup),
    B("SaveCacheExit", &S::save_cache_exit),
    B("SaveCacheOn", &S::save_cache_on),
    B("SaveCacheDisc", &S::save_cache_disc),
    B("SaveCacheInbox", &S::save_cache_inbox),
    B("SimpleSearch", &S::simple_search),
    I("SaveCacheMin", &S::save_cache_min),
};

// The defaults record is a fresh MivoSettings with only MailFiles filled in, so a missing key
// takes its declared default. For doubled texts only as_read is set here; working stays as it was
// until settings_apply. Colour keys default to "" whatever the record says.
void read_key(const IniFile& ini, const Key& k, const MivoSettings& defaults, MivoSettings* s) {
  const char* sec = settings_section;
  switch (k.kind) {
    case Kind::text_twice:
      (s->*k.twice).as_read =
          cut_text(ini.get_string(sec, k.name, (defaults.*k.twice).as_read), MivoSettings::text_max);
      break;
    case Kind::text:
      s->*k.text = cut_text(ini.get_string(sec, k.name, defaults.*k.text), MivoSettings::text_max);
      break;
    case Kind::colour:
      // Kept as read, so a save gives the user's value back.
      s->*k.text = cut_text(ini.get_string(sec, k.name, ""), MivoSettings::text_max);
      break;
    case Kind::integer:
      s->*k.integer = ini.get_int(sec, k.name, defaults.*k.integer);
      break;
    case Kind::byte:
      // Keeps the low 8 bits: 300 reads as 44 and -1 as 255.
      s->*k.byte = static_cast<uint8_t>(ini.get_int(sec, k.name, defaults.*k.byte) & 0xFF);
      break;
    case Kind::word:
      // The low 16 bits taken as signed: 65535 reads as -1 and 70000 as 4464.
      s->*k.word = static_cast<int16_t>(
          static_cast<uint16_t>(ini.get_int(sec, k.name, defaults.*k.word) & 0xFFFF));
      break;
  }
}

// Doubled texts are written from their working copies, which stay empty until settings_apply.
void write_key(const MivoSettings& s, const Key& k, IniFile* ini) {
  const char* sec = settings_section;
  switch (k.kind) {
    case Kind::text_twice:
      ini->set_string(sec, k.name, (s.*k.twice).working);
      break;
    case Kind::text:
      ini->set_string(sec, k.name, s.*k.text);
      break;
    case Kind::colour:
      if ((s.*k.text).empty())
        ini->set_int(sec, k.name, 0);
      else
        ini->set_string(sec, k.name, s.*k.text);
      break;
    case Kind::integer:
      ini->set_int(sec, k.name, s.*k.integer);
      break;
    case Kind::byte:
      // The byte is written as signed, so 255 goes out as -1; reading -1 back keeps 255, which
      // makes the round trip stable.
      ini->set_int(sec, k.name, static_cast<int8_t>(s.*k.byte));
      break;
    case Kind::word:
      ini->set_int(sec, k.name, s.*k.word);
      break;
  }
}

// The bounds of the numbers the program acts on, applied where they leave the file.
void bound_numbers(MivoSettings* s) {
  s->interval = settings_bound_interval(s->interval);
  s->mv_width = clamp(s->mv_width, MivoSettings::mv_size_min, MivoSettings::mv_size_max);
  s->mv_height = clamp(s->mv_height, MivoSettings::mv_size_min, MivoSettings::mv_size_max);
  s->initial_fast_headers = clamp(s->initial_fast_headers, 0, MivoSettings::headers_max);
  s->initial_slow_headers = clamp(s->initial_slow_headers, 0, MivoSettings::headers_max);
}

// The comparison is done unsigned, so a value above mv_size_max, such as 4000000000, is rejected
// before the cast and can never reach the field as a negative number.
bool set_size(int32_t* field, uint32_t value) {
  if (value < static_cast<uint32_t>(MivoSettings::mv_size_min) ||
      value > static_cast<uint32_t>(MivoSettings::mv_size_max))
    return false;
  *field = static_cast<int32_t>(value);
  return true;
}

// A rejected position leaves the field unchanged; 0 and 2000 are both accepted.
bool set_position(int16_t* field, int16_t value) {
  if (value < 0 || value > MivoSettings::mv_position_max) return false;
  *field = value;
  return true;
}

}  // namespace

// A relative XDG_CONFIG_HOME is ignored; without it the path falls back to $HOME/.config, or to
// ./.config when HOME is unset or empty.
std::string settings_file_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string dir;
  if (config && config[0] == '/') {
    dir = config;
  } else {
    const char* home = std::getenv("HOME");
    dir = std::string(home && *home ? home : ".") + "/.config";
  }
  return dir + "/mivo/" + settings_file_name;
}

std::string settings_default_mail_files() { return app_directory() + "/"; }

// Every key in the table is assigned, so whatever s held before is fully replaced. The MailFiles
// default is worked out from the program directory on each call.
void settings_read(const IniFile& ini, MivoSettings* s) {
  MivoSettings defaults;
  defaults.mail_files.as_read = settings_default_mail_files();
  for (const Key& k : init_keys) read_key(ini, k, defaults, s);
  bound_numbers(s);
}

// Only the doubled texts are copied. Calling it again resets their working copies to the values as
// read, which drops any change made by set_mail_server or set_in_box.
void settings_apply(MivoSettings* s) {
  for (const Key& k : init_keys)
    if (k.kind == Kind::text_twice) (s->*k.twice).working = (s->*k.twice).as_read;
}

void settings_write(const MivoSettings& s, IniFile* ini) {
  for (const Key& k : init_keys) write_key(s, k, ini);
}

// settings_read runs whether or not the load succeeded; the result only tells the caller whether
// it did.
bool settings_load(const std::string& path, MivoSettings* s) {
  IniFile ini;
  const bool ok = ini.load(path);
  settings_read(ini, s);
  return ok;
}

bool settings_save(const std::string& path, const MivoSettings& s) {
  // Fresh from disk: the other sections are written by their own owners.
  IniFile ini;
  // When the existing file cannot be loaded, nothing is written at all.
  if (!ini.load(path)) return false;
  settings_write(s, &ini);
  return ini.save(path);
}

// A missing Debug key gives 1, the same as the record's default.
uint8_t settings_read_debug(const std::string& path) {
  return static_cast<uint8_t>(ini_read_profile_int(path, settings_section, "Debug", 1) & 0xFF);
}

void settings_offer_full_name(MivoSettings* s, const std::string& system_name) {
  // The name is replaced only when it still equals a fresh record's default exactly, and it is
  // replaced even when system_name is empty.
  if (s->full_name == MivoSettings{}.full_name) s->full_name = system_name;
}

// The mail server's port and options are IMAP's: SMTP and the sender's host take its host alone.
std::string settings_smtp_server(const MivoSettings& s) {
  return s.smtp_server.working.empty() ? server_host_name(s.mail_server.working) : s.smtp_server.working;
}

std::string settings_mail_host(const MivoSettings& s) {
  return s.mail_host.working.empty() ? server_host_name(s.mail_server.working) : s.mail_host.working;
}

bool settings_set_mv_width(MivoSettings* s, uint32_t width) { return set_size(&s->mv_width, width); }
bool settings_set_mv_height(MivoSettings* s, uint32_t height) {
  return set_size(&s->mv_height, height);
}
bool settings_set_mv_x(MivoSettings* s, int16_t x) { return set_position(&s->mv_x, x); }
bool settings_set_mv_y(MivoSettings* s, int16_t y) { return set_position(&s->mv_y, y); }

// Example: 5 becomes 10 and 100000 becomes 86400.
int32_t settings_bound_interval(int32_t seconds) {
  return clamp(seconds, MivoSettings::interval_min, MivoSettings::interval_max);
}
