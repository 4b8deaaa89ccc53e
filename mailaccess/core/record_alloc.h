// Allocation of the plain library records: zeroed blocks from os_alloc.
#pragma once
#include <new>
#include <type_traits>

#include "mailaccess/os/os.h"

template <class T>
T* mail_new_record() {
  static_assert(std::is_trivially_destructible_v<T>, "library records are plain structures");
  return new (os_alloc(sizeof(T))) T{};
}
