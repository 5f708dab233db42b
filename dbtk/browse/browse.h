// dbtk browse's view of a table in an order: natural (by record number) or through an
// open index. Positions are entries; moving between them reads only the index blocks
// on the way, never the whole table.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace dbtk {

// One place in the order: a record number, and in index order the entry's stored key
// (key length bytes), which finds the entry again after the index was let go.
struct BrowseEntry {
  int32_t recno = 0;
  std::string key;
};

class BrowseOrder {
 public:
  static constexpr int32_t kLost = INT32_MIN;
  // Natural order of the current table, or the order of an open index of it (-1: none).
  explicit BrowseOrder(int16_t index) : index_(index) {}
  bool natural() const { return index_ < 0; }
  int16_t index() const { return index_; }
  // The table's record count as the file has it now (records appended by another
  // program included); -1 when it cannot be had.
  int32_t count() const;
  // The first and the last entry; false when there is none (or the index cannot be
  // read: the reports say why).
  bool first(BrowseEntry* e);
  bool last(BrowseEntry* e);
  // Walks from `from` up to |n| entries forward (n > 0) or backward and returns the
  // number walked (same sign as n); *to is the entry reached (from itself for 0).
  // When `along` is given it receives every entry from `from` (included) to *to, in
  // the order walked. An entry that another program removed is walked from the first
  // entry after where it was. -1 when from can no longer be found at all.
  int32_t walk(const BrowseEntry& from, int32_t n, BrowseEntry* to, std::vector<BrowseEntry>* along = nullptr);
  // The first entry whose key is the search key (natural order: the record number);
  // false when there is none. 0 found, 1 not found, -1 index failure.
  int seek(const std::string& stored_key, BrowseEntry* e);
  // The index's key type: 'C' character, 'N' numeric, 'D' date; 0 in natural order.
  char key_kind() const;
  int key_length() const;

 private:
  // Puts the index on `from`'s entry (or the first after it); false when past the end.
  bool find(const BrowseEntry& from);
  // The index's current entry.
  BrowseEntry here() const;
  int16_t index_;
};

}  // namespace dbtk
