// The attachment-format seam of the mailbox reader: messages in the X-Oxa
// format are handed to its reader and come back as MIME.
#include "mailaccess/drivers/berkeley/berkeley_convert.h"

#include <string>
#include <string_view>

#include "mailaccess/attachfmt/oxa_read.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"

namespace {

berkeley_convert_t installed = berkeley_convert_oxa;

// A record for the converted text after the old record's From line, keeping
// what the reader knows of the old one: where it stands in the file and
// whether the file held status lines for it.
std::unique_ptr<BERKELEY_MESSAGE> converted_record(const BERKELEY_MESSAGE& old, const std::string& converted) {
  std::string data = std::string(old.text.view().substr(0, old.header)) + converted;
  BERKELEY_HEADER_FACTS facts;
  std::unique_ptr<BERKELEY_MESSAGE> record = berkeley_message_build(data.data(), data.size(), &facts);
  bool length_wrong = false;
  berkeley_scan_header(data.data(), data.size(), 0, &record->content_length, &length_wrong);
  record->status_flag = old.status_flag;
  record->file_offset = old.file_offset;
  record->status_lines = old.status_lines;
  record->checksum = old.checksum;
  return record;
}

}  // namespace

int berkeley_convert_message(MAIL_STREAM* stream, BERKELEY_MESSAGE* message, uint32_t mime) {
  return installed(stream, message, mime);
}

berkeley_convert_t berkeley_set_converter(berkeley_convert_t converter) {
  berkeley_convert_t previous = installed;
  installed = converter ? converter : berkeley_convert_oxa;
  return previous;
}

int berkeley_convert_none(MAIL_STREAM*, BERKELEY_MESSAGE*, uint32_t) { return 0; }

int berkeley_convert_oxa(MAIL_STREAM*, BERKELEY_MESSAGE* message, uint32_t mime) {
  // Ordinary mail is passed by in place: a copy of every message would cost an open as much as its reading.
  const std::string_view stored = message->text.view().substr(message->header);
  if (!oxa_header_may_convert(stored.data(), stored.size())) return 0;
  auto record = std::make_unique<OXA_RECORD>();
  record->text.assign(stored);
  std::size_t length = record->text.size();
  if (!oxa_scan_header(&record, &length, mime ? 1 : 0)) return 0;
  if (record->replacement) {
    message->converted = converted_record(*message, record->replacement->text);
  } else {
    std::unique_ptr<BERKELEY_MESSAGE> replaced = converted_record(*message, record->text);
    *message = std::move(*replaced);
  }
  return 1;
}
