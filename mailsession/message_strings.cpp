// Small text helpers of message access.
#include <algorithm>
#include <cstring>

#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"

STRING_LIST* MailSession::new_string_list(const char* text) {
  // The node holds text_copy of the text, with null taken as an empty string, and its size is the
  // strlen of that stored text.
  STRING_LIST* node = mail_stringlist_create();
  node->text = text_copy(text ? text : "");
  node->size = static_cast<uint32_t>(std::strlen(node->text));
  return node;
}

void MailSession::append_string_list(STRING_LIST** list, const char* text) {
  // A null head pointer does nothing; an empty list (*list null) gets the new node as its head.
  if (!list) return;
  STRING_LIST** end = list;
  while (*end) end = &(*end)->next;
  *end = new_string_list(text);
}

size_t MailSession::strip_cr(std::string& text) {
  // Every CR is removed, not only CRs before an LF; the new length is returned.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text.size();
}
