// Allocation and release of the plain library records: zeroed blocks from
// os_alloc, lists freed node by node (no recursion along a list).
#pragma once
#include <new>
#include <type_traits>

#include "mailaccess/os/os.h"

template <class T>
T* mail_new_record() {
  static_assert(std::is_trivially_destructible_v<T>, "library records are plain structures");
  return new (os_alloc(sizeof(T))) T{};
}

// Frees every node of the list at *head, after release_fields(node) has
// freed what the node owns; clears *head.
template <class T, class F>
void mail_release_list(T** head, F release_fields) {
  while (T* node = *head) {
    *head = node->next;
    release_fields(node);
    os_free(&node);
  }
}
