// dbtk browse's orders: natural order by record number, and index order walked entry
// by entry through the engine's search and skip, the index let go after every move so
// that other programs may change the table meanwhile.
#include <cstring>

#include "browse/browse.h"
#include "index/index.h"
#include "table/table.h"

namespace dbtk {

int32_t BrowseOrder::count() const { return d4reccount(); }

char BrowseOrder::key_kind() const {
  if (natural()) return 0;
  const IndexState* x = i3index(index_);
  if (i3h_key_type(x) == 0) return 'C';
  return x->key_kind == 'D' ? 'D' : 'N';
}

int BrowseOrder::key_length() const { return natural() ? 0 : i3h_key_length(i3index(index_)); }

BrowseEntry BrowseOrder::here() const {
  BrowseEntry e;
  e.recno = i4recno(index_);
  const uint8_t* k = i4keyptr(index_);
  if (k != nullptr) e.key.assign(reinterpret_cast<const char*>(k), static_cast<size_t>(key_length()));
  return e;
}

bool BrowseOrder::first(BrowseEntry* e) {
  if (natural()) {
    if (count() <= 0) return false;
    *e = BrowseEntry{1, ""};
    return true;
  }
  const int16_t r = i4top(index_);
  const bool ok = r == 0 && i4recno(index_) > 0;
  if (ok) *e = here();
  i4unlock(index_);
  return ok;
}

bool BrowseOrder::last(BrowseEntry* e) {
  if (natural()) {
    const int32_t n = count();
    if (n <= 0) return false;
    *e = BrowseEntry{n, ""};
    return true;
  }
  // The bottom is read under the lock, which sees the change counter: keys that
  // another program added since the last move are found.
  const int16_t r = i4bottom(index_);
  const bool ok = r == 0 && i4recno(index_) > 0;
  if (ok) *e = here();
  i4unlock(index_);
  return ok;
}

bool BrowseOrder::find(const BrowseEntry& from) {
  const auto* key = reinterpret_cast<const uint8_t*>(from.key.data());
  // Most moves start where the last one ended. The lock checks the cached path against
  // the change counter and drops it when another program changed the index; a path
  // that survives is still on its entry, and no search is needed (a search would walk
  // every entry of an equal key before this one).
  if (i4lock(index_, 1) == 0 && i4recno(index_) == from.recno) {
    const uint8_t* k = i4keyptr(index_);
    if (k != nullptr && std::memcmp(k, key, static_cast<size_t>(key_length())) == 0) return true;
  }
  const int16_t r = i3go(index_, key, static_cast<int16_t>(key_length()), from.recno);
  // 0 on the entry; 1 and 2 on the first entry after where it would be.
  return (r == 0 || r == 1 || r == 2) && i4recno(index_) > 0;
}

int32_t BrowseOrder::walk(const BrowseEntry& from, int32_t n, BrowseEntry* to, std::vector<BrowseEntry>* along) {
  if (along != nullptr) along->clear();
  if (natural()) {
    const int32_t records = count();
    if (records <= 0) return kLost;
    // A table cut short by another program walks from its new last record.
    int32_t at = from.recno < 1 ? 1 : (from.recno > records ? records : from.recno);
    int32_t target = at + n;
    if (target < 1) target = 1;
    if (target > records) target = records;
    if (along != nullptr) {
      const int32_t step = target >= at ? 1 : -1;
      for (int32_t r = at;; r += step) {
        along->push_back(BrowseEntry{r, ""});
        if (r == target) break;
      }
    }
    *to = BrowseEntry{target, ""};
    return target - at;
  }
  if (key_length() != static_cast<int>(from.key.size())) return kLost;
  if (!find(from)) {
    // Past the end: the entry and everything after it went; walk from the last one.
    if (i4bottom(index_) != 0 || i4recno(index_) <= 0) {
      i4unlock(index_);
      return kLost;
    }
  }
  BrowseEntry at = here();
  if (along != nullptr) along->push_back(at);
  const int32_t step = n >= 0 ? 1 : -1;
  int32_t walked = 0;
  while (walked != n) {
    if (i4skip(index_, step) != step || i4recno(index_) <= 0) break;
    at = here();
    if (along != nullptr) along->push_back(at);
    walked += step;
  }
  *to = at;
  i4unlock(index_);
  return walked;
}

int BrowseOrder::seek(const std::string& stored_key, BrowseEntry* e) {
  if (natural()) {
    int64_t n = 0;
    for (char c : stored_key) {
      if (c < '0' || c > '9' || n > INT32_MAX) return 1;
      n = n * 10 + (c - '0');
    }
    if (stored_key.empty() || n < 1 || n > count()) return 1;
    *e = BrowseEntry{static_cast<int32_t>(n), ""};
    return 0;
  }
  // A character key shorter than the key length finds the first key beginning with it.
  std::string key = stored_key;
  key.push_back('\0');
  const int16_t r = i4seek(index_, reinterpret_cast<const uint8_t*>(key.data()));
  int rc = 1;
  if (r < 0) {
    rc = -1;
  } else if ((r == 0 || (r == 1 && key_kind() == 'C')) && i4recno(index_) > 0) {
    *e = here();
    rc = 0;
  }
  i4unlock(index_);
  return rc;
}

}  // namespace dbtk
