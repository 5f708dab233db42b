// Replacing builds: an index built into a temporary file beside its name, written
// through and renamed into place, so that a failed build leaves the old file as it was.
#include "index/replace.h"

#include <cstring>

#include "index/sort.h"
#include "table/table.h"

namespace {

// The temporary file of the build in progress ("" when none).
char g_temp[U4NAME_MAX + 8];

// Makes and reserves a free temporary name in the directory of final: true, with the
// name in g_temp and the file created (empty), or false (nothing reported).
bool reserve_temp(const char* final_name) {
  size_t dir = 0;
  for (size_t i = 0; final_name[i] != '\0'; i++)
    if (final_name[i] == '/' || final_name[i] == '\\') dir = i + 1;
  // "N4" + the six characters of u3temp_stem + ".TMP": the index state holds names of up to 63 characters.
  if (dir + 12 > 63) return false;
  for (int attempt = 0; attempt < 36; attempt++) {
    std::memcpy(g_temp, final_name, dir);
    char* p = g_temp + dir;
    p[0] = 'N';
    p[1] = '4';
    u3temp_stem(p + 2, attempt);
    std::memcpy(p + 8, ".TMP", 5);
    int16_t file = u4open(g_temp, 1 + 8);
    if (file >= 0) {
      u4close(file);
      return true;
    }
  }
  g_temp[0] = '\0';
  return false;
}

}  // namespace

const char* i4replace_file() { return g_temp; }

void i4replace_abandon() {
  if (g_temp[0] == '\0') return;
  u4remove(g_temp);
  g_temp[0] = '\0';
}

int16_t i4replace(const char* name, const char* expression, int16_t unique, I4Filter filter,
                  uint32_t change_counter) {
  char final_name[U4NAME_MAX + 8];
  u4name_ext(final_name, name, ".NDX");
  int16_t open = i4lookup(final_name);
  if (open >= 0 && i4close(open) < 0) return -1;
  if (d4ptr() == nullptr) {
    u4error(E4CREATE, final_name);
    return -1;
  }
  if (!reserve_temp(final_name)) {
    u4error(E4CREATE, final_name);
    return -1;
  }
  int16_t index = i4create(g_temp, expression, unique, 0, filter);
  if (index < 0) {
    i4replace_abandon();
    return index;
  }
  if (change_counter != 0) {
    if (i4lock(index, 1) < 0) {
      i4close(index);
      i4replace_abandon();
      return -1;
    }
    u4put32(i3index(index)->header + I4H_CHANGE, change_counter);
    if (i4unlock(index) < 0) {
      i4close(index);
      i4replace_abandon();
      return -1;
    }
  }
  IndexState* x = i3index(index);
  if (u4sys->sync(x->file) != 0) {
    u4error(E4WRITE, final_name);
    i4close(index);
    i4replace_abandon();
    return -1;
  }
  if (u4sys->rename(g_temp, final_name) != 0) {
    u4error(E4CREATE, final_name);
    i4close(index);
    i4replace_abandon();
    return -1;
  }
  g_temp[0] = '\0';
  x = i3index(index);
  std::memset(x->name, 0, sizeof x->name);
  size_t length = std::strlen(final_name);
  std::memcpy(x->name, final_name, length < sizeof x->name ? length : sizeof x->name - 1);
  return index;
}
