// Index files laid out byte by byte in the shapes other writers leave within the file
// format: pages partly filled, leaves at different depths, blocks in any order with
// unreferenced ones among them, meaningless filler bytes, any change counter, bytes
// after the expression.
#pragma once
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "le_bytes.h"
#include "search_tables.h"

namespace foreign {

// A tree shape: a leaf holding the next `keys` entries in order, or a branch over its
// subtrees (one separator each but the last, which is the last child).
struct Node {
  int keys = 0;
  std::vector<Node> children;
};
inline Node leaf(int keys) { return Node{keys, {}}; }
inline Node branch(std::vector<Node> children) { return Node{0, std::move(children)}; }

struct Layout {
  std::string expression;
  std::string after_expression = " ";  // bytes right after the expression in its field
  int key_length = 10;
  int key_type = 0;
  int entry_size = 20;
  int keys_per_block = 5;
  uint16_t unique = 0;
  int32_t change = 0;
  int unreferenced = 2;  // blocks of garbage that no entry leads to
  unsigned seed = 1;     // block order and filler bytes
};

namespace detail {

using lebytes::put16;
using lebytes::put32;

inline int count_nodes(const Node& n) {
  int total = 1;
  for (const Node& c : n.children) total += count_nodes(c);
  return total;
}

struct Writer {
  const Layout& layout;
  const std::vector<search_tables::Entry>& entries;
  std::string& file;
  std::vector<int32_t> numbers;  // block numbers still to hand out, in shuffled order
  size_t next_entry = 0;

  size_t entry_at(int32_t block, int i) const {
    return static_cast<size_t>(block) * 512 + 4 + static_cast<size_t>(i) * static_cast<size_t>(layout.entry_size);
  }

  // Lays out node in a block of its own; returns the block and the largest key below.
  std::pair<int32_t, std::string> place(const Node& node) {
    int32_t block = numbers.back();
    numbers.pop_back();
    const size_t kl = static_cast<size_t>(layout.key_length);
    std::string largest;
    if (node.children.empty()) {
      put32(file, static_cast<size_t>(block) * 512, static_cast<uint32_t>(node.keys));
      put32(file, entry_at(block, 0), 0);  // a leaf, even an empty one
      for (int i = 0; i < node.keys; i++) {
        const search_tables::Entry& e = entries.at(next_entry++);
        size_t at = entry_at(block, i);
        put32(file, at, 0);
        put32(file, at + 4, static_cast<uint32_t>(e.record));
        file.replace(at + 8, kl, e.key);
        largest = e.key;
      }
      return {block, largest};
    }
    int n = static_cast<int>(node.children.size()) - 1;
    put32(file, static_cast<size_t>(block) * 512, static_cast<uint32_t>(n));
    for (int i = 0; i <= n; i++) {
      auto [child, key] = place(node.children[static_cast<size_t>(i)]);
      size_t at = entry_at(block, i);
      put32(file, at, static_cast<uint32_t>(child));
      // A branch entry's record number is 0, also in the last child's entry (whose key
      // bytes mean nothing): readers that list entries by record number rely on it.
      put32(file, at + 4, 0);
      if (i < n) file.replace(at + 8, kl, key);
      largest = key;
    }
    return {block, largest};
  }
};

}  // namespace detail

// The bytes of an index file holding entries (in key order) in the given shape; the
// leaves' key counts must add up to the number of entries.
inline std::string index_bytes(const Layout& layout, const std::vector<search_tables::Entry>& entries,
                               const Node& root) {
  const int nodes = detail::count_nodes(root);
  const int32_t blocks = 1 + nodes + layout.unreferenced;
  std::mt19937 rng(layout.seed);
  std::string file(static_cast<size_t>(blocks) * 512, '\0');
  for (size_t i = 512; i < file.size(); i++) file[i] = static_cast<char>(rng());  // filler without meaning

  detail::Writer w{layout, entries, file, {}, 0};
  for (int32_t b = 1; b < blocks; b++) w.numbers.push_back(b);
  std::shuffle(w.numbers.begin(), w.numbers.end(), rng);
  int32_t root_block = w.place(root).first;

  detail::put32(file, 0, static_cast<uint32_t>(root_block));
  detail::put32(file, 4, static_cast<uint32_t>(blocks));
  detail::put32(file, 8, static_cast<uint32_t>(layout.change));
  detail::put16(file, 12, static_cast<uint32_t>(layout.key_length));
  detail::put16(file, 14, static_cast<uint32_t>(layout.keys_per_block));
  detail::put16(file, 16, static_cast<uint32_t>(layout.key_type));
  detail::put16(file, 18, static_cast<uint32_t>(layout.entry_size));
  detail::put16(file, 22, layout.unique);
  std::string expression = layout.expression + layout.after_expression;
  file.replace(24, expression.size(), expression);
  return file;
}

// Keys of a shape: the sum of its leaves' key counts.
inline int keys_of(const Node& n) {
  int total = n.keys;
  for (const Node& c : n.children) total += keys_of(c);
  return total;
}

// A shape for n entries with at most keys_per_block keys a page: leaves partly filled
// at random, branches of two to keys_per_block + 1 children, and now and then a page
// handed up a level unchanged, so that leaves end at different depths.
inline Node random_shape(int n, int keys_per_block, std::mt19937& rng) {
  if (n == 0) return leaf(0);
  std::vector<Node> level;
  for (int left = n; left > 0;) {
    int k = 1 + static_cast<int>(rng() % static_cast<unsigned>(std::min(keys_per_block, left)));
    level.push_back(leaf(k));
    left -= k;
  }
  while (level.size() > 1) {
    std::vector<Node> up;
    size_t i = 0;
    while (i < level.size()) {
      size_t left = level.size() - i;
      if (left == 1 || (rng() % 5 == 0 && up.size() + left > 2)) {
        up.push_back(level[i++]);
        continue;
      }
      size_t most = std::min(left, static_cast<size_t>(keys_per_block) + 1);
      size_t take = 2 + rng() % (most - 1);
      up.push_back(branch(std::vector<Node>(level.begin() + static_cast<std::ptrdiff_t>(i),
                                            level.begin() + static_cast<std::ptrdiff_t>(i + take))));
      i += take;
    }
    if (up.size() == level.size()) {  // nothing grouped this time: group the first two
      up.erase(up.begin(), up.begin() + 2);
      up.insert(up.begin(), branch({level[0], level[1]}));
    }
    level = std::move(up);
  }
  return level[0];
}

}  // namespace foreign
