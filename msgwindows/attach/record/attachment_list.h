// The ordered list in which panes and multipart attachments keep attachments.
// The list owns what it holds.
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

class Attachment;

class AttachmentList {
 public:
  static constexpr size_t growth = 64;

  AttachmentList();
  ~AttachmentList();
  AttachmentList(AttachmentList&&) noexcept;
  AttachmentList& operator=(AttachmentList&&) noexcept;
  AttachmentList(const AttachmentList&) = delete;
  AttachmentList& operator=(const AttachmentList&) = delete;

  void append(std::unique_ptr<Attachment> attachment);
  // An index out of range ends the program with the collections' index error.
  Attachment& at(size_t index) const;
  Attachment& operator[](size_t index) const { return at(index); }
  size_t count() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // Removes the attachment at index and hands it to the caller.
  std::unique_ptr<Attachment> take_at(size_t index);

 private:
  std::vector<std::unique_ptr<Attachment>> items_;
};
