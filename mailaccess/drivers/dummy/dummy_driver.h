// The "dummy" driver: local names that exist on disk but are no mailbox the
// Berkeley-format driver takes (directories, empty and unknown files). It
// lists directories, creates, deletes and renames mailbox files, and opens
// an empty file as a mailbox without messages. Its defaults also fill the
// extension slots of the other local tables.
#pragma once
#include <cstdint>
#include <string>

#include "mailaccess/core/driver.h"

extern MAIL_DRIVER dummy_driver;

// The file path of a local mailbox name (absolute, or under the program directory).
std::string dummy_file_name(const char* name);
// Reference and pattern merged into one name → false when they cannot be.
bool dummy_canonical_name(const char* ref, const char* pat, std::string* merged);
// Reports the names of directory (null: the program directory) that match
// pattern through mm_folder, descending to the directory-scan depth.
void dummy_list_directory(MAIL_STREAM* stream, const char* directory, const char* pattern, int32_t depth);

MAIL_DRIVER* dummy_accepts(const char* name);
void* dummy_setting(int32_t code, void* value);
void dummy_scan(MAIL_STREAM* stream, const char* ref, const char* pat, const char* contents);
void dummy_list(MAIL_STREAM* stream, const char* ref, const char* pat);
void dummy_lsub(MAIL_STREAM* stream, const char* ref, const char* pat);
long dummy_create(MAIL_STREAM* stream, const char* mailbox);
long dummy_delete(MAIL_STREAM* stream, const char* mailbox);
long dummy_rename(MAIL_STREAM* stream, const char* old_name, const char* new_name);
MAIL_STREAM* dummy_open(MAIL_STREAM* stream);
void dummy_close(MAIL_STREAM* stream, long options);
long dummy_ping(MAIL_STREAM* stream);
void dummy_check(MAIL_STREAM* stream);
long dummy_append(MAIL_STREAM* stream, const char* mailbox, const char* flags, const char* date, TEXT_SOURCE* message);

// The defaults of the extension slots shared by the local and record tables.
long dummy_echo(MAIL_STREAM* stream);
void dummy_resetcount(MAIL_STREAM* stream);
void dummy_urgent(MAIL_STREAM* stream);
void dummy_fetchinfo(MAIL_STREAM* stream, uint32_t msgno, SHORT_INFO* info, long options);
void dummy_checksum(MAIL_STREAM* stream);
long dummy_validchecksum(MAIL_STREAM* stream, uint32_t sum, uint32_t size);
void dummy_disconnect(MAIL_STREAM* stream);
long dummy_version(MAIL_STREAM* stream);
char* dummy_fromsender(MAIL_STREAM* stream, uint32_t msgno);
void dummy_checkpoint(MAIL_STREAM* stream, uint32_t first, long options);
long dummy_uidsync(MAIL_STREAM* stream, const char* uid_set);
long dummy_isimap4(MAIL_STREAM* stream);
