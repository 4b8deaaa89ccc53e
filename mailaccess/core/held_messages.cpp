/*
 * Pins cache elements: hold raises an element's lock count and records it. The destructor releases
 * each recorded element through the release that the stream's cache form needs.
 */
#include "mailaccess/core/held_messages.h"

HeldMessages::~HeldMessages() {
  for (CACHE_ELEMENT* elt : held_) {
    CACHE_ELEMENT* slot = elt;
    if (stream_flag(stream_, STREAM_SHORT_CACHE))
      mail_element_release(&slot);
    else
      mail_long_element_release(&slot);
  }
}

bool HeldMessages::hold(uint32_t msgno) {
  CACHE_ELEMENT* elt = mail_elt(stream_, msgno);
  const uint32_t locks = elt_get(elt, ELT_LOCK_COUNT);
  if (locks >= (1u << ELT_LOCK_COUNT.width) - 1) return false;
  elt_set(elt, ELT_LOCK_COUNT, locks + 1);
  held_.push_back(elt);
  return true;
}
