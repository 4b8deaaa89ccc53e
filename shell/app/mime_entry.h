// One row of the MIME open-method table (section "MIME" of the settings file):
// which program opens files of a MIME type and which file extensions belong to it.
// Qt-free, so the attachment record can consult the table without the windows.
#pragma once
#include <string>
#include <vector>

struct MimeEntry {
  // Each field holds at most field_max characters; longer text is cut where it enters.
  static constexpr size_t field_max = 63;
  std::string type;         // MIME main type, e.g. "application"
  std::string subtype;      // e.g. "postscript"
  std::string extensions;   // the file extensions of the type, e.g. "ps eps"
  std::string open_method;  // the command that opens such a file, or "unknown"
};

using MimeTable = std::vector<MimeEntry>;
