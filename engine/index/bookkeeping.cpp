// Open-index bookkeeping: finding an open index by file name, the selected index of
// the current table, filter functions, and closing an index with all it holds.
#include <cstring>

#include "index/index_internal.h"
#include "table/table.h"

namespace {

// Index states are linked into one chain per table, starting at index_head, and the functions here
// walk or edit those chains. Closing checks membership first and frees the pool slot last, so an
// early failure leaves the index on its chain. Each table has its own selection, and without one
// the head of the chain serves as current index.
bool on_chain(int16_t table, int16_t index) {
  TableState* t = d3table(table);
  if (t == nullptr) return false;
  for (int16_t h = t->index_head; h >= 0; h = i3index(h)->next)
    if (h == index) return true;
  return false;
}

}  // namespace

int16_t i4close(int16_t index) {
  if (index < 0 || g_engine.index_pool == nullptr || index >= h4count(g_engine.index_pool)) {
    u4error(E4INDEX_CLOSE);
    return -1;
  }
  // b4get starts its search at this cursor, so it must not keep naming a freed slot; -1 makes the
  // search start at the asking index.
  if (g_engine.settings.steal_cursor == index) g_engine.settings.steal_cursor = -1;
  int16_t table = i3index(index)->table;
  if (table < 0 || !on_chain(table, index)) {
    u4error(E4INDEX_CLOSE);
    return -1;
  }
  // Releasing writes changed blocks, so it has to come before the file is closed.
  if (b4release(index) < 0 || i4unlock(index) < 0) return -1;
  IndexState* x = i3index(index);
  // A create that failed before opening its file arrives here with -1.
  if (x->file >= 0) {
    if (u4close(x->file) < 0) {
      u4error(E4INDEX_CLOSE);
      return -1;
    }
    x->file = -1;
  }
  u4free(x->expression);
  x->expression = nullptr;
  TableState* t = d3table(table);
  int16_t neighbour = h4free(&g_engine.index_pool, index);
  if (t->index_head == index) t->index_head = neighbour;
  if (t->selected_index == index) t->selected_index = -1;
  return 0;
}

int16_t i4lookup(const char* name) {
  char want[U4NAME_MAX + 8];
  u4name_ext(want, name, ".NDX");
  size_t n = 0;
  while (want[n] != '\0' && want[n] != ' ' && n < 63) n++;
  want[n] = '\0';
  for (size_t i = 0; i < n; i++)
    if (want[i] >= 'a' && want[i] <= 'z') want[i] = static_cast<char>(want[i] - 32);
  if (g_engine.table_pool == nullptr || g_engine.index_pool == nullptr) return -1;
  for (int16_t t = g_engine.table_head; t >= 0; t = h4rec<TableState>(g_engine.table_pool, t)->next) {
    for (int16_t h = h4rec<TableState>(g_engine.table_pool, t)->index_head; h >= 0; h = i3index(h)->next) {
      const char* stored = i3index(h)->name;
      // The character after the match must end the stored name; otherwise A.NDX would also match
      // A.NDX2.
      if (std::strncmp(stored, want, n) == 0 && (stored[n] == ' ' || stored[n] == '\0')) return h;
    }
  }
  return -1;
}

// Returns the earlier selection, or -1. An index outside the current table's chain leaves nothing
// selected.
int16_t i4select(int16_t index) {
  TableState* t = d4ptr();
  if (t == nullptr) return -1;
  int16_t before = t->selected_index;
  i4deselect();
  if (index >= 0 && on_chain(g_engine.current, index)) d4ptr()->selected_index = index;
  return before;
}

void i4deselect() {
  TableState* t = d4ptr();
  if (t == nullptr || t->selected_index < 0) return;
  i4unlock(t->selected_index);  // result not examined: the selection goes regardless
  d4ptr()->selected_index = -1;
}

int16_t i4current() {
  TableState* t = d4ptr();
  if (t == nullptr) return -1;
  return t->selected_index >= 0 ? t->selected_index : t->index_head;
}

void i4set_filter(I4Filter filter) {
  int16_t index = i4current();
  if (index >= 0) i3index(index)->filter = filter;
}
