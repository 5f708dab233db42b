// tblmake's definition parser: one field a line into a list of descriptor images.
#pragma once
#include <cstddef>
#include <cstdint>

#include "scan.h"

namespace tblmake {

constexpr size_t descriptor_size = 32;

// The most fields whose header length (32 per field plus 33) fits its 16-bit field,
// and the largest sum of field lengths whose record length (the sum plus 1) does.
constexpr uint32_t max_fields = 2046;
constexpr uint32_t max_length_sum = 65534;

// One field: its 32-byte descriptor exactly as it will stand in the table file.
struct FieldNode {
  uint8_t image[descriptor_size];
  FieldNode* next;
};

// Allocation of field nodes; tests replace it to make an allocation fail. Returns
// null when no memory is left.
extern void* (*node_alloc)(size_t size);
extern void (*node_free)(void* p);

// The fields in definition order.
class FieldList {
 public:
  FieldList() = default;
  ~FieldList();
  FieldList(const FieldList&) = delete;
  FieldList& operator=(const FieldList&) = delete;

  // Adds a copy of the image at the end; false when no memory is left.
  bool append(const uint8_t* image);
  const FieldNode* first() const { return head_; }

 private:
  FieldNode* head_ = nullptr;
  FieldNode* tail_ = nullptr;
};

// The length a descriptor image gives its field: byte 16 alone for "N", bytes 16
// and 17 as one 16-bit number for every other type.
uint32_t field_length(const uint8_t* image);

// Reads the whole definition from src into fields. True when it is complete and
// valid; otherwise the Diag holds the one message (a line error, a scanner failure
// or running out of memory) and fields holds what was parsed before it.
bool parse_definition(Source src, FieldList& fields, Diag& diag);

}  // namespace tblmake
