// The attachment record: its constructors, its display name and its icon.
#include "msgwindows/attach/record/attachment.h"

#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "mailsession/part_attributes.h"

namespace {

// Null gives nullopt rather than "", so a missing section stays distinct from an empty one.
std::optional<std::string> copy_of(const char* text) {
  if (!text) return std::nullopt;
  return std::string(text);
}

// The test is case-sensitive: a name ending in ".z" is left as it is.
bool ends_with_dot_z(const std::string& text) {
  return text.size() >= 2 && text.compare(text.size() - 2, 2, ".Z") == 0;
}

// The file name a sender's name leaves: the text after its last separator, with
// control characters made harmless; "." and ".." name no file.
std::string base_name(const char* name) {
  // For example, "C:\\dir\\x.txt" and "../a/x.txt" both give "x.txt", a tab becomes '_', and a
  // bare ".." gives "".
  std::string text(name ? name : "");
  const size_t separator = text.find_last_of("\\/");
  if (separator != std::string::npos) text.erase(0, separator + 1);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  if (text == "." || text == "..") text.clear();
  return text;
}

// The names are compared without regard to case; an absent or unrecognised access type is
// ACCESS_OTHER.
int32_t access_code_of(const std::optional<std::string>& access) {
  if (!access) return ACCESS_OTHER;
  if (strcasecmp(access->c_str(), "ANON-FTP") == 0) return ACCESS_ANON_FTP;
  if (strcasecmp(access->c_str(), "MAIL-SERVER") == 0) return ACCESS_MAIL_SERVER;
  return ACCESS_OTHER;
}

bool read_whole_file(const std::string& path, std::string& data) {
  // Opened without waiting and checked on the open file: a FIFO or device put
  // in the file's place after its check must not hang the program.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat status {};
  // The check is made on the opened descriptor, so it applies to the very file that will be read.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return false;
  }
  // Once fdopen succeeds, the FILE owns fd and fclose closes it; only a failed fdopen needs the
  // close below.
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    ::close(fd);
    return false;
  }
  char block[65536];
  size_t n = 0;
  bool too_large = false;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) {
    // Reading stops once the total, including anything already in data, would pass the 32-bit
    // limit, so the size fits Attachment::size; that case returns false.
    if (data.size() + n > std::numeric_limits<uint32_t>::max()) {
      too_large = true;
      break;
    }
    data.append(block, n);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return !failed && !too_large;
}

}  // namespace

Attachment::Attachment(const char* name, uint16_t type, const char* sub, bool available, uint32_t part_size,
                       const char* part_section, bool offline, bool is_compressed, const char* part_description,
                       const PartAttributes* attributes)
    : body_type(type) {
  // The data type is taken from the MIME type and subtype (the name is passed too), and is stored
  // as the MIME data type.
  mime_data_type = data_type_from_mime(type, sub, name);
  subtype = std::string(sub ? sub : "");
  copy_external_params(attributes);
  // external is 1 for the subtype EXTERNAL-BODY in any case; the main type is not checked here.
  external = strcasecmp(subtype->c_str(), "EXTERNAL-BODY") == 0 ? 1 : 0;
  size = part_size;
  compressed = is_compressed;
  // This must follow copy_external_params and the compressed assignment, because set_display_name
  // reads access_type and compressed.
  set_display_name(name, type, sub);
  // An available part is ATTACH_AT_SESSION whatever offline says. Otherwise it is ATTACH_NOT_HERE
  // when offline and ATTACH_ON_SERVER when online.
  state = available ? ATTACH_AT_SESSION : offline ? ATTACH_NOT_HERE : ATTACH_ON_SERVER;
  section = copy_of(part_section);
  description = part_description ? part_description : "";
}

std::unique_ptr<Attachment> Attachment::from_file(const std::string& path) {
  struct stat status {};
  // stat rejects non-regular and over-4 GiB files before any read, and read_whole_file checks both
  // again on the opened file.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  if (static_cast<uint64_t>(status.st_size) > std::numeric_limits<uint32_t>::max()) return nullptr;
  std::string data;
  data.reserve(static_cast<size_t>(status.st_size));
  if (!read_whole_file(path, data)) return nullptr;
  std::unique_ptr<Attachment> attachment(new Attachment());
  // The size is the count of bytes actually read, which can differ from st_size if the file
  // changed in between.
  attachment->size = static_cast<uint32_t>(data.size());
  attachment->binary = is_binary_data(data.data(), data.size());
  attachment->contents = std::move(data);
  attachment->state = ATTACH_HERE;
  // TYPE_TEXT with a null subtype leaves the display name as the path's base name, with no
  // external-body renaming.
  attachment->set_display_name(path.c_str(), TYPE_TEXT, nullptr);
  attachment->name_parameter = path;
  return attachment;
}

Attachment::Attachment(const Attachment& other, ViewAttachArea* new_pane)
    : mime_table(other.mime_table),
      size(other.size),
      open_command(other.open_command),
      pane(new_pane),
      display_name(other.display_name),
      state(other.state),
      contents(other.contents),
      section(other.section),
      deleted(other.deleted),
      data_type(other.data_type),
      mime_data_type(other.mime_data_type),
      body_type(other.body_type),
      subtype(other.subtype),
      binary(other.binary),
      description(other.description),
      compressed(other.compressed),
      access_type(other.access_type),
      expiration(other.expiration),
      permission(other.permission),
      site(other.site),
      directory(other.directory),
      mode(other.mode),
      server(other.server),
      subject(other.subject),
      name_parameter(other.name_parameter),
      external(other.external),
      access_code(other.access_code),
      uudecoded(other.uudecoded),
      base64_decoded(other.base64_decoded) {
  // Each child is built with this same constructor, so grandchildren are copied too, and every
  // copy points at new_pane.
  if (other.children) {
    children = std::make_unique<AttachmentList>();
    for (size_t i = 0; i < other.children->count(); ++i)
      children->append(std::make_unique<Attachment>(other.children->at(i), new_pane));
  }
}

Attachment::~Attachment() = default;

void Attachment::create_icon() { make_icon(true); }
void Attachment::create_icon_in_place() { make_icon(false); }

void Attachment::make_icon(bool at_origin) {
  // The lookup runs first because it may set data_type, which the next line uses for an empty
  // display name.
  lookup_open_method();
  if (display_name.empty()) display_name = data_type && !data_type->empty() ? *data_type : "Unknown";
  icon = make_attachment_icon(*this, at_origin);
}

void Attachment::set_display_name(const char* name, uint16_t type, const char* sub) {
  display_name = base_name(name);
  // ".Z" is cut only when the part is marked compressed, so "notes.txt.Z" becomes "notes.txt".
  if (compressed && ends_with_dot_z(display_name)) display_name.resize(display_name.size() - 2);
  // An external body with a known access type is named by it, for example "EXTERNAL/ANON-FTP".
  if (type == TYPE_MESSAGE && sub && strcasecmp(sub, "EXTERNAL-BODY") == 0 && access_type)
    display_name = "EXTERNAL/" + *access_type;
}

void Attachment::check_compressed() {
  if (!contents) return;
  // The bytes 0x1F 0x9D open data made by Unix compress.
  if (contents->size() >= 2 && static_cast<unsigned char>((*contents)[0]) == 0x1F &&
      static_cast<unsigned char>((*contents)[1]) == 0x9D)
    compressed = true;
  // The name loses ".Z" whether or not the contents passed the test above; the "> 2" keeps a bare
  // ".Z" as it is.
  if (name_parameter && name_parameter->size() > 2 && ends_with_dot_z(*name_parameter))
    name_parameter->resize(name_parameter->size() - 2);
}

void Attachment::copy_external_params(const PartAttributes* attributes) {
  if (!attributes) {
    access_type = expiration = permission = site = directory = mode = server = subject = name_parameter =
        std::nullopt;
  } else {
    access_type = attributes->access_type;
    expiration = attributes->expiration;
    permission = attributes->permission;
    site = attributes->site;
    directory = attributes->directory;
    mode = attributes->mode;
    server = attributes->server;
    subject = attributes->subject;
    name_parameter = attributes->name;
  }
  // The code is derived again on every call, so it always follows the access_type just set,
  // nullopt included.
  access_code = access_code_of(access_type);
}
