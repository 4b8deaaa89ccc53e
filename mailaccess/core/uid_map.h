// The UID of every message of a mailbox by its number, as the server gave them:
// the map a network driver fetches once the mailbox is selected, so that a change
// names its messages by UID without asking the server first. Four bytes a message,
// grown only by the UIDs received (never to a count the server announces),
// renumbered by every expunge and cut by a count that falls; none for a mailbox
// whose UIDs are 1 to its count, held as that count until an expunge breaks it.
#pragma once
#include <cstddef>
#include <cstdint>

struct MAIL_STREAM;

// The UID the map holds for message msgno, or 0.
uint32_t mail_uid_map_get(const MAIL_STREAM* stream, uint32_t msgno);
// Notes the UID the server gave for message msgno (within the count).
void mail_uid_map_note(MAIL_STREAM* stream, uint32_t msgno, uint32_t uid);
// Messages 1 to count (at most the count of the stream) have the UIDs 1 to count.
void mail_uid_map_contiguous(MAIL_STREAM* stream, uint32_t count);
// Room for the UIDs of messages 1 to count (at most the count of the stream), when
// an answer is known to give that many: the map then holds no more than it needs.
void mail_uid_map_reserve(MAIL_STREAM* stream, uint32_t count);
// Message msgno went: the ones after it move down by one.
void mail_uid_map_expunged(MAIL_STREAM* stream, uint32_t msgno);
// The count is now count: the numbers above it name no message.
void mail_uid_map_count(MAIL_STREAM* stream, uint32_t count);
// Forgets every UID, before the map is fetched anew.
void mail_uid_map_clear(MAIL_STREAM* stream);
// The map is owed: the driver takes it at its next UID question, before a row is
// named by it. Clears what the map held.
void mail_uid_map_owe(MAIL_STREAM* stream);
bool mail_uid_map_owed(const MAIL_STREAM* stream);
// The map holds a UID for every message (noted one by one from the server's FETCH answers,
// or fetched whole).
bool mail_uid_map_complete(const MAIL_STREAM* stream);
// An owed map is owed no more, what it holds kept.
void mail_uid_map_settle(MAIL_STREAM* stream);
// Takes an owed map now (at idle, once the first screen is drawn); nothing when none is owed.
void mail_uid_map_take(MAIL_STREAM* stream);
// Frees the map (with the cache).
void mail_uid_map_release(MAIL_STREAM* stream);
// Expunges seen since the stream opened: a caller holding message numbers across a
// command compares it before and after to know whether they still name the messages meant.
uint32_t mail_uid_map_expunges(const MAIL_STREAM* stream);
// The highest message number the map has room for (0 without a map).
uint32_t mail_uid_map_extent(const MAIL_STREAM* stream);
// The bytes the map holds.
size_t mail_uid_map_bytes(const MAIL_STREAM* stream);
