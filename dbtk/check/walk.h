// The checker's own reading of an index file: the file read whole, the header and every
// page reached from the root, walked over the file's bytes with every bound checked and
// every page counted, independently of the engine's index code. The faults it finds,
// by kind.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace dbtk {

// Kinds of fault, in the order they are printed.
enum class Fault {
  kHeader,       // the header is damaged, or its expression no longer fits the table
  kOutside,      // a child page outside the file
  kTwice,        // a page reached twice
  kCount,        // a key count past what the page holds
  kOrder,        // keys out of order
  kSeparator,    // a branch key that is not the last key of the subtree left of it
  kBadRecord,    // an entry naming a record outside the table
  kListedTwice,  // a record listed twice
  kMissing,      // a record without its key
  kStale,        // an entry whose key is not its record's current key
  kDuplicate,    // a key listed twice in a unique index
  kLeafChild,    // a leaf entry after the first whose child field is not 0
  kKinds
};

// The faults found, each kind with its count and up to five instances.
class Faults {
 public:
  void add(Fault kind, const std::string& instance);
  bool any() const;
  int64_t count(Fault kind) const { return counts_[static_cast<int>(kind)]; }
  // One line per kind of fault found: "NAME: 3 missing keys: ...; ...".
  std::string lines(const std::string& name) const;
  // Passes every instance kept through change: a walk on a thread that may not call the
  // engine leaves marks in place of the keys it names, described here afterwards.
  void rewrite(const std::function<std::string(const std::string&)>& change);

 private:
  int64_t counts_[static_cast<int>(Fault::kKinds)] = {};
  std::vector<std::string> instances_[static_cast<int>(Fault::kKinds)];
};

// The header fields of an index file.
struct NdxHeader {
  int32_t root = 0, blocks = 0;
  int key_length = 0, keys_per_block = 0, key_type = 0, entry_size = 0;
  uint16_t unique = 0;
  std::string expression;
};

// What the walk found: every leaf entry in tree order (as offsets of the entry's record
// number in the file's bytes; the key follows it), and the tree's depth.
struct NdxWalk {
  NdxHeader header;
  std::vector<uint64_t> entries;
  int levels = 0;
};

// Reads the header of an index file's bytes. An empty result when it is sound, else
// the reason in words.
std::string read_header(std::span<const uint8_t> file, NdxHeader* h);

// Walks the tree from the root: pages outside the file, pages reached twice and key
// counts past a page end the walk below that page with a fault; keys out of order and
// branch keys that differ from the last key of their left subtree are faults too.
// describe turns a key into its text for a message. Makes no call of the engine's (nor
// does compare_keys), so that it may run beside the engine on another thread.
using Describe = std::function<std::string(const uint8_t* key)>;
void walk_tree(std::span<const uint8_t> file, NdxWalk* walk, Faults* faults, const Describe& describe);

// A file's bytes, read whole into memory that is not cleared first: the read writes
// every byte of it.
struct FileBytes {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  std::span<const uint8_t> bytes() const { return {data.get(), size}; }
};

// The path under which the engine finds a file (the engine's own lookup: call it on
// the engine's thread).
std::string resolved(const std::string& name);

// Reads the whole file at path (already resolved). false with *why set when it cannot
// be read. Calls only the system, never the engine, so that it may run on a worker.
bool read_whole(const std::string& path, FileBytes* out, std::string* why);

// Why an index file the engine could not open is no sound index, read from the file
// (found as the engine finds it): the fault of its header, or engine_reason when the
// header reads as sound. false with *why set when the file cannot be read.
bool header_fault(const std::string& name, const std::string& engine_reason, std::string* fault, std::string* why);

// Asks for 2 MB pages over the part of [p, p + size) that they can cover, before the
// memory is first touched. Only advice; nothing changes when refused.
void large_pages(void* p, size_t size);

// Compares two stored keys as the index orders them: -1, 0, 1 (character keys as
// unsigned bytes, numeric and date keys as numbers).
int compare_keys(const NdxHeader& h, const uint8_t* a, const uint8_t* b);

}  // namespace dbtk
