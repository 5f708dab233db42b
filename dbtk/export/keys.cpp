// Index expressions in SQL: the compiled expression (the engine's postfix code, laid
// out in expr/expr.h) is read back into a tree, and the tree's few shapes that have an
// SQL index of the same order become index columns.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "export/export.h"
#include "expr/expr.h"

namespace dbtk::sql {
namespace {

int16_t get16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

struct Node {
  enum class Kind { kField, kText, kNumber, kOperator } kind;
  int field = -1;     // kField
  double number = 0;  // kNumber
  std::string name;   // kOperator: "UPPER", "+", ...
  char result = 0;    // kOperator: its result type letter
  std::vector<int> args;
};

// The tree of compiled code, its root last; false for code it cannot read.
bool tree_of(const uint8_t* compiled, std::vector<Node>* nodes) {
  const int16_t text_length = get16(compiled + 2);
  const uint8_t* p = compiled + 4 + text_length + 2;
  std::vector<int> stack;
  // Far more elements than any expression text of an index can give.
  for (int steps = 0; steps < 4096; steps++) {
    const int16_t kind = get16(p);
    if (kind == -1) {
      if (stack.size() != 1) return false;
      return true;
    }
    Node node{};
    if (kind >= 0 && kind <= 5) {
      node.kind = Node::Kind::kField;
      node.field = get16(p + 2);
      p += 6;
    } else if (kind == 6) {
      node.kind = Node::Kind::kText;
      p += 4 + get16(p + 2);
    } else if (kind == 7) {
      node.kind = Node::Kind::kNumber;
      uint64_t bits = 0;
      for (int i = 7; i >= 0; i--) bits = bits << 8 | p[2 + i];
      std::memcpy(&node.number, &bits, sizeof node.number);
      p += 10;
    } else {
      int16_t count = 0;
      const char* name = e4operator(kind, &count, &node.result);
      if (name == nullptr || count < 0 || static_cast<size_t>(count) > stack.size()) return false;
      node.kind = Node::Kind::kOperator;
      node.name = name;
      node.args.assign(stack.end() - count, stack.end());
      stack.resize(stack.size() - static_cast<size_t>(count));
      p += 2;
    }
    nodes->push_back(node);
    stack.push_back(static_cast<int>(nodes->size()) - 1);
  }
  return false;
}

bool whole_number(const Node& n, double low) {
  return n.kind == Node::Kind::kNumber && n.number >= low && n.number <= 1e9 && std::floor(n.number) == n.number;
}

struct Translation {
  const std::vector<Node>& nodes;
  const std::vector<Column>& columns;

  // The column of a field, or nullptr when the table's columns have none.
  const Column* column(const Node& n, const char* letters) const {
    if (n.kind != Node::Kind::kField) return nullptr;
    for (const Column& c : columns)
      if (c.field == n.field && std::strchr(letters, c.letter)) return &c;
    return nullptr;
  }

  // One index column of text from node i: a C field, UPPER or SUBSTR of one. *plain
  // tells whether it is the bare column.
  bool text(int i, std::string* out, bool* plain) const {
    const Node& n = nodes[static_cast<size_t>(i)];
    if (const Column* c = column(n, "C")) {
      *out = quoted(c->name);
      *plain = true;
      return true;
    }
    if (n.kind != Node::Kind::kOperator) return false;
    std::string inner;
    bool inner_plain = false;
    if (n.name == "UPPER" && n.args.size() == 1 && text(n.args[0], &inner, &inner_plain)) {
      *out = "upper(" + inner + ")";
      *plain = false;
      return true;
    }
    if (n.name == "SUBSTR" && n.args.size() == 3 && text(n.args[0], &inner, &inner_plain) &&
        whole_number(nodes[static_cast<size_t>(n.args[1])], 1) &&
        whole_number(nodes[static_cast<size_t>(n.args[2])], 0)) {
      *out = "substr(" + inner + ", " +
             std::to_string(static_cast<int64_t>(nodes[static_cast<size_t>(n.args[1])].number)) + ", " +
             std::to_string(static_cast<int64_t>(nodes[static_cast<size_t>(n.args[2])].number)) + ")";
      *plain = false;
      return true;
    }
    return false;
  }

  // The index columns of node i, in key order.
  bool keys(int i, std::vector<std::string>* out, std::vector<bool>* expression) const {
    const Node& n = nodes[static_cast<size_t>(i)];
    // Texts joined: each part its own column (the key's parts have fixed widths, so
    // the joined key sorts as the parts do one after the other).
    if (n.kind == Node::Kind::kOperator && n.name == "+" && n.result == 'C' && n.args.size() == 2)
      return keys(n.args[0], out, expression) && keys(n.args[1], out, expression);
    // UPPER of joined texts: UPPER of each.
    if (n.kind == Node::Kind::kOperator && n.name == "UPPER" && n.args.size() == 1) {
      const Node& a = nodes[static_cast<size_t>(n.args[0])];
      if (a.kind == Node::Kind::kOperator && a.name == "+" && a.result == 'C') {
        std::vector<std::string> parts;
        std::vector<bool> ignored;
        if (!keys(n.args[0], &parts, &ignored)) return false;
        for (const std::string& part : parts) {
          out->push_back("upper(" + part + ")");
          expression->push_back(true);
        }
        return true;
      }
    }
    // A number, a date, DTOS of a date, STR of a number: the column, whose order is the
    // key's (a blank date, a NULL, sorts apart).
    const Node* base = &n;
    if (n.kind == Node::Kind::kOperator && (n.name == "DTOS" || n.name == "STR") && !n.args.empty())
      base = &nodes[static_cast<size_t>(n.args[0])];
    if (const Column* c = column(*base, n.kind == Node::Kind::kOperator ? (n.name == "DTOS" ? "D" : "NF") : "NFD")) {
      out->push_back(quoted(c->name));
      expression->push_back(false);
      return true;
    }
    std::string t;
    bool plain = false;
    if (!text(i, &t, &plain)) return false;
    out->push_back(t);
    expression->push_back(!plain);
    return true;
  }
};

}  // namespace

std::string expression_text(const uint8_t* compiled) {
  const int16_t length = get16(compiled + 2);
  return std::string(
      reinterpret_cast<const char*>(compiled + 4),
      strnlen(reinterpret_cast<const char*>(compiled + 4), static_cast<size_t>(length > 0 ? length : 0)));
}

bool translate_index(const uint8_t* compiled, const std::vector<Column>& columns, std::vector<std::string>* keys,
                     std::vector<bool>* expression) {
  std::vector<Node> nodes;
  keys->clear();
  expression->clear();
  if (!tree_of(compiled, &nodes) || nodes.empty()) return false;
  const Translation t{nodes, columns};
  return t.keys(static_cast<int>(nodes.size()) - 1, keys, expression);
}

}  // namespace dbtk::sql
