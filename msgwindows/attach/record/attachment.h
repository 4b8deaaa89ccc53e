// One attachment of a message shown in a viewer or of a message being composed:
// its names, MIME type, contents and their state, the program that opens it and,
// for a multipart, its children. Built by the mail session for a message's parts,
// by the composer for files, and copied deeply when dragged into a composer.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mailaccess/core/mail.h"
#include "msgwindows/attach/record/attachment_hooks.h"
#include "msgwindows/attach/record/attachment_list.h"
#include "shell/app/mime_entry.h"

struct PartAttributes;
class ViewAttachArea;

// Where an attachment's contents are.
enum AttachmentState : int32_t {
  ATTACH_AT_SESSION = 0,  // the session holds them: fetching needs no server
  ATTACH_HERE = 1,        // in the attachment (read from a file, copied, fetched)
  ATTACH_ON_SERVER = 2,   // on the server, and the session is online
  ATTACH_NOT_HERE = 3,    // on the server, and the session is offline
};

// Icons drawn when the opening program gives none.
inline constexpr int32_t mail_data_icon_id = 122;
inline constexpr int32_t file_data_icon_id = 123;

// Access types of an external body, as codes.
enum AttachmentAccess : int32_t { ACCESS_OTHER = 0, ACCESS_ANON_FTP = 1, ACCESS_MAIL_SERVER = 2 };

class Attachment {
 public:
  // From a message part. name is the part's name; subtype and description may
  // be null, attributes too.
  Attachment(const char* name, uint16_t body_type, const char* subtype, bool available, uint32_t size,
             const char* section, bool offline, bool compressed, const char* description,
             const PartAttributes* attributes);
  // From a local file, read whole; null when it cannot be read or is too large
  // for an attachment's size.
  static std::unique_ptr<Attachment> from_file(const std::string& path);
  // A deep copy for another pane: texts, contents and children are duplicated,
  // the icon and the attachment window are not.
  Attachment(const Attachment& other, ViewAttachArea* new_pane);
  virtual ~Attachment();
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

  void set_pane(ViewAttachArea* new_pane) { pane = new_pane; }
  // Looks the open method up, gives an empty display name the data type (or
  // "Unknown") and makes the icon, at 0,0 or left to the next layout.
  virtual void create_icon();
  virtual void create_icon_in_place();
  virtual const char* class_name() const { return "Attachment"; }

  // Finds the data type, the open command and the icon ids, and fills in a
  // missing description and MIME type.
  void lookup_open_method();
  void free_contents() { contents.reset(); }

  // The steps of the lookup, each usable alone.
  void set_display_name(const char* name, uint16_t type, const char* sub);
  void check_compressed();
  void open_method_by_extension(const std::string& name);
  void open_method_by_type(const std::string& type_name);
  void mime_type_from_data_type();
  void copy_external_params(const PartAttributes* attributes);
  // The data type a MIME type and subtype imply; nullopt for none.
  static std::optional<std::string> data_type_from_mime(uint16_t type, const char* sub, const char* name);

  // ---- opening ----
  // (Defined with the program's windows, in msgwindows/attach/attach_open*.cpp.)
  // Fetches the contents through the pane's session unless they are here; true
  // when they are at hand. quiet: no box when the server has nothing.
  bool fetch_contents(bool quiet = false);
  // Open: a multipart in its attachment window, mail as a mailbox window, any
  // other attachment in its program after the user's yes.
  void executeOpenMethod();
  // Shows the contents in the desktop's text viewer.
  void view_as_text();
  // A fresh path for a private copy of name in directory (null: the private
  // attachment directory); name is sanitised in place. False when no free name
  // or no private directory could be had.
  bool temp_file_name(const char* directory, std::string& name, std::string& path);
  // Writes the contents to a new file at path (never an existing one), then
  // prepare_uncompressed_name; path may change. False after telling the user.
  bool write_temp_file(std::string& path);
  // A compressed copy at path ("....Z") is decompressed beside it and path loses
  // its ".Z"; when that cannot be done, path stays the compressed copy.
  void prepare_uncompressed_name(std::string& path);
  // Turns the copy at path into a mailbox file; path becomes the new file's.
  bool write_mailbox_file(std::string& path);
  // Shows the mailbox file at path in a new mailbox window that deletes it when closed.
  bool open_mailbox_window(const std::string& path);
  // ---- end opening ----

  std::unique_ptr<AttachmentWindowBase> attachment_window;
  const MimeTable* mime_table = nullptr;
  uint32_t size = 0;
  int32_t large_icon_id = 0;
  int32_t small_icon_id = 0;
  std::string open_command;
  std::unique_ptr<AttachmentIconBase> icon;
  ViewAttachArea* pane = nullptr;  // not owned
  std::string display_name;
  int32_t state = ATTACH_HERE;
  std::optional<std::string> contents;
  std::optional<std::string> section;
  bool deleted = false;
  std::optional<std::string> data_type;
  std::optional<std::string> mime_data_type;
  uint16_t body_type = TYPE_TEXT;
  std::optional<std::string> subtype;
  bool binary = false;
  std::string description;
  bool compressed = false;
  std::optional<std::string> access_type;
  std::optional<std::string> expiration;
  std::optional<std::string> permission;
  std::optional<std::string> site;
  std::optional<std::string> directory;
  std::optional<std::string> mode;
  std::optional<std::string> server;
  std::optional<std::string> subject;
  std::optional<std::string> name_parameter;  // for a file: its full path
  int32_t external = 0;
  int32_t access_code = ACCESS_OTHER;
  std::unique_ptr<AttachmentList> children;
  bool uudecoded = false;
  bool base64_decoded = false;

 private:
  Attachment() = default;
  void make_icon(bool at_origin);
  // The open command and data type from the desktop's association of the name's extension.
  void open_method_from_desktop(const std::optional<std::string>& extension);
};

// The body type of a MIME main-type name, without regard to case: "application"
// 3, "audio" 4, "image" 5, "message" 2, "text" 0, "video" 6, any other 7.
uint16_t mime_body_type(const char* type_name);
// True when a byte is neither printable nor white space (bytes of 128 and more count).
bool is_binary_data(const char* data, size_t length);
