/*
 * Keeps attachments in the order they were appended and owns each one through a unique_ptr, so the
 * list can be moved but never copied. Storage grows in steps of `growth` slots. An index that is
 * out of range, or a slot that holds no attachment, ends the process through index_error rather
 * than returning an error.
 */
#include "msgwindows/attach/record/attachment_list.h"

#include <cstdio>
#include <cstdlib>

#include "msgwindows/attach/record/attachment.h"

namespace {

// Writes the index and the element count to stderr and exits with status 1, so callers of at and
// take_at never get control back on a bad index.
[[noreturn]] void index_error(size_t index, size_t count) {
  std::fprintf(stderr, "Fatal Error: [INDEXERR] Illegal Index (%zu) for collection with %zu elements\n", index,
               count);
  std::exit(1);
}

}  // namespace

AttachmentList::AttachmentList() { items_.reserve(growth); }
AttachmentList::~AttachmentList() = default;
AttachmentList::AttachmentList(AttachmentList&&) noexcept = default;
AttachmentList& AttachmentList::operator=(AttachmentList&&) noexcept = default;

void AttachmentList::append(std::unique_ptr<Attachment> attachment) {
  if (!attachment) return;
  // Capacity grows by 64 at a time rather than doubling: with 64 items and a full vector, the list
  // reserves 128.
  if (items_.size() == items_.capacity()) items_.reserve(items_.size() + growth);
  // A null pointer was turned away above, so every slot appended here holds an attachment.
  items_.push_back(std::move(attachment));
}

Attachment& AttachmentList::at(size_t index) const {
  // A slot that holds no attachment is also refused, so the dereference below cannot hit null.
  if (index >= items_.size() || !items_[index]) index_error(index, items_.size());
  return *items_[index];
}

std::unique_ptr<Attachment> AttachmentList::take_at(size_t index) {
  if (index >= items_.size()) index_error(index, items_.size());
  std::unique_ptr<Attachment> taken = std::move(items_[index]);
  // Erasing shifts every later attachment down by one index, so a caller walking the list must not
  // advance after a take_at.
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  return taken;
}
