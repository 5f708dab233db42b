// Temporary file names: a two-character prefix and six characters naming the process
// that made the file, created exclusively so that two builds never share a file.
#include "index/sort.h"

namespace {
constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kAttempts = 36;
}  // namespace

void u3temp_stem(char* six, int attempt) {
  int64_t pid = u4sys->process_id != nullptr ? u4sys->process_id() : 0;
  if (pid < 0) pid = 0;
  pid %= int64_t{36} * 36 * 36 * 36 * 36;
  for (int i = 4; i >= 0; i--) {
    six[i] = kDigits[pid % 36];
    pid /= 36;
  }
  six[5] = kDigits[attempt % kAttempts];
}

int64_t u3temp_owner(const char* six) {
  int64_t pid = 0;
  for (int i = 0; i < 6; i++) {
    const char c = six[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : c >= 'a' && c <= 'z' ? c - 'a' + 10 : -1;
    if (v < 0) return -1;
    if (i < 5) pid = pid * 36 + v;
  }
  return pid;
}

int16_t u4tempfile(char* name) {
  for (int attempt = 0; attempt < kAttempts; attempt++) {
    u3temp_stem(name + 2, attempt);
    name[8] = '\0';
    int16_t file = u4open(name, 1 + 8);
    if (file >= 0) return file;
  }
  u4error(E4CREATE, "Temporary Working File Create");
  return -1;
}
