// The free side of adopted ranges, for os_free_block.
#pragma once

// Hands p to the owner of the adopted range it lies in → true; false when it lies in none.
bool os_free_in_range(void* p);
