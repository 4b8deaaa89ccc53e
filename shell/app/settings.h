// The settings record: every key of section "init" of the settings file with
// its type and default, read once at start-up and written back whole. Qt-free.
//
// Twelve text keys are held twice: as read, and the working copy that
// settings_apply makes; the program uses and writes back only the working copy.
// Byte keys keep the low 8 bits of the number read and are written back as that
// byte taken as signed; MvX and MvY the same with 16 bits. Numbers the program
// acts on are bounded where they leave the file.
#pragma once
#include <cstdint>
#include <string>

class IniFile;

struct SettingText {
  std::string as_read;
  std::string working;  // empty until settings_apply
};

struct MivoSettings {
  // Longest text value taken from the file; longer ones are cut.
  static constexpr size_t text_max = 1023;
  // Seconds between new-mail checks: never a 0 ms timer.
  static constexpr int32_t interval_min = 10;
  static constexpr int32_t interval_max = 86400;
  static constexpr int32_t mv_size_min = 10;
  static constexpr int32_t mv_size_max = 32767;
  static constexpr int16_t mv_position_max = 2000;
  static constexpr int32_t headers_max = 100000;  // InitialFastHeaders, InitialSlowHeaders

  SettingText mail_server;    // MailServer
  SettingText mail_files;     // MailFiles: the program directory with a final "/"
  SettingText in_box{"INBOX", ""};                 // InBox
  SettingText log_file{"mivolog.log", ""};         // LogFile
  int32_t interval = 300;                          // Interval, seconds
  uint8_t delete_on_copy = 1;                      // DeleteOnCopy
  uint8_t copy_same_mailbox = 1;                   // CopySameMailbox
  uint8_t keep_mime = 1;                           // KeepMime
  uint8_t show_outbox = 1;                         // ShowOutbox
  uint8_t display_personal = 1;                    // DisplayPersonal
  int32_t display_chars_wide = 80;                 // DisplayCharsWide (kept only)
  int32_t display_lines_of_text = 30;              // DisplayLinesOfText (kept only)
  int32_t sendwin_width = 600;                     // SendwinWidth (kept only)
  int32_t deliver_on_connect_time = 60;            // DeliverOnConnectTime: nonzero delivers
  SettingText included_text{"> ", ""};             // IncludedText
  SettingText mail_host;                           // MailHost
  std::string user_name = "myusername";            // Username
  std::string full_name = "My Full Name";          // Fullname
  SettingText smtp_server;                         // SmtpServer
  uint8_t log_message = 0;                         // LogMessage
  uint8_t oxa_format = 0;                          // OxaFormat
  uint8_t hide_attachments = 0;                    // HideAttachments
  uint8_t send_80_col = 1;                         // Send80Col
  uint8_t return_receipt = 0;                      // ReturnReceipt
  // The colour keys are not applied; a value found is written back as read, a
  // missing one as 0.
  std::string data_background;                     // DataBackground
  std::string data_foreground;                     // DataForeground
  std::string window_background;                   // WindowBackground
  std::string window_color;                        // WindowColor
  SettingText list_text_font;                      // ListTextFont (kept only)
  SettingText button_font;                         // ButtonFont (kept only)
  int32_t mv_width = 600;                          // MvWidth
  int32_t mv_height = 300;                         // MvHeight
  int16_t mv_x = 0;                                // MvX
  int16_t mv_y = 0;                                // MvY
  int32_t display_headers = 15;                    // DisplayHeaders (kept only)
  uint8_t display_deleted = 1;                     // DisplayDeleted
  int32_t display_log_lines = 0;                   // DisplayLogLines (kept only)
  SettingText print_script;                        // PrintScript (kept only)
  SettingText ftp_command;                         // FtpCommand (kept only)
  SettingText ftp_directory;                       // FtpDirectory (kept only)
  int32_t beep_signals = 1;                        // BeepSignals (kept only)
  int32_t flash_signals = 1;                       // FlashSignals (kept only)
  uint8_t debug = 1;                               // Debug
  uint8_t exit_confirm = 1;                        // ExitConfirm
  int32_t blink_rate = 500;                        // BlinkRate (kept only)
  uint8_t fast_net = 1;                            // FastNet
  int32_t initial_fast_headers = 50;               // InitialFastHeaders
  int32_t initial_slow_headers = 25;               // InitialSlowHeaders
  uint8_t conn_startup = 1;                        // ConnStartup
  uint8_t save_cache_exit = 1;                     // SaveCacheExit
  uint8_t save_cache_on = 1;                       // SaveCacheOn (kept only)
  uint8_t save_cache_disc = 1;                     // SaveCacheDisc
  uint8_t save_cache_inbox = 1;                    // SaveCacheInbox
  uint8_t simple_search = 1;                       // SimpleSearch
  int32_t save_cache_min = 20;                     // SaveCacheMin (kept only)
};

// The section every key above lives in.
inline constexpr const char* settings_section = "init";
// The caption's file name, kept from the program's first platform.
inline constexpr const char* settings_file_name = "MIVO4.INI";

// $XDG_CONFIG_HOME/mivo/MIVO4.INI, by default ~/.config/mivo/MIVO4.INI.
std::string settings_file_path();

// The default of MailFiles: the program directory with a final "/".
std::string settings_default_mail_files();

// Reads every key of "init" (missing keys give their defaults) into s.
void settings_read(const IniFile& ini, MivoSettings* s);
// Makes the working copies of the twelve doubled text keys.
void settings_apply(MivoSettings* s);
// Writes every key of "init" in the file's order, the texts from the working copies.
void settings_write(const MivoSettings& s, IniFile* ini);

// The same over the file at path. Load answers false when the file exists but
// cannot be read (s then holds the defaults); save answers false when the file
// could not be written (the old one is then untouched).
bool settings_load(const std::string& path, MivoSettings* s);
bool settings_save(const std::string& path, const MivoSettings& s);
// "Debug" alone, read before everything else at start-up.
uint8_t settings_read_debug(const std::string& path);

// The working SmtpServer (MailHost) when not empty, else the host of the working
// MailServer (its port and options left out: SMTP has its own port).
std::string settings_smtp_server(const MivoSettings& s);
std::string settings_mail_host(const MivoSettings& s);

// A Fullname still at its default is no one's name and would go out in the From
// line: it becomes system_name (the user's name from the system; empty leaves
// it for the login to fill). A name the user set is kept.
void settings_offer_full_name(MivoSettings* s, const std::string& system_name);

// The window placement setters: store and answer true when the value is
// acceptable (sizes mv_size_min..mv_size_max, positions 0..mv_position_max),
// else answer false and keep the old value.
bool settings_set_mv_width(MivoSettings* s, uint32_t width);
bool settings_set_mv_height(MivoSettings* s, uint32_t height);
bool settings_set_mv_x(MivoSettings* s, int16_t x);
bool settings_set_mv_y(MivoSettings* s, int16_t y);

// Interval brought into interval_min..interval_max.
int32_t settings_bound_interval(int32_t seconds);
