// Bulk transfers: filling, copying and comparing memory blocks of any size, and
// reading and writing them from files in pieces a 16-bit offset can address.
#include "base/base.h"

namespace {
constexpr int32_t kFilePiece = 65520;  // largest file transfer in one call
constexpr int32_t kCopyPiece = 65535;  // largest memory copy in one call
}  // namespace

void u4fill(void* address, uint8_t byte, int32_t count) {
  if (count > 0) std::memset(address, byte, static_cast<size_t>(count));
}

// The areas must not overlap.
void u4copy(void* dest, const void* source, int32_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  auto* s = static_cast<const uint8_t*>(source);
  while (count > kCopyPiece) {
    std::memcpy(d, s, kCopyPiece);
    d += kCopyPiece;
    s += kCopyPiece;
    count -= kCopyPiece;
  }
  if (count > 0) std::memcpy(d, s, static_cast<size_t>(count));
}

int16_t u4compare(const void* a, const void* b, uint16_t count) {
  int rc = std::memcmp(a, b, count);  // compares as unsigned bytes
  return static_cast<int16_t>(rc < 0 ? -1 : rc > 0 ? 1 : 0);
}

// From the file's current position. A system error reports 140 (no context) and gives
// -1; a piece that comes back short ends the read with the total that arrived.
int32_t u4read(int16_t file, void* address, int32_t count) {
  auto* p = static_cast<uint8_t*>(address);
  int32_t total = 0;
  while (count > 0) {
    int32_t piece = count > kFilePiece ? kFilePiece : count;
    int64_t got = u4sys->read(file, p + total, static_cast<size_t>(piece));
    if (got < 0) {
      u4error(E4READ);
      return -1;
    }
    total += static_cast<int32_t>(got);
    if (got < piece) break;
    count -= piece;
  }
  return total;
}

// At the file's current position. Any piece written short: 160 (no context), -1.
int16_t u4write(int16_t file, const void* address, int32_t count) {
  auto* p = static_cast<const uint8_t*>(address);
  while (count > 0) {
    int32_t piece = count > kFilePiece ? kFilePiece : count;
    if (u4sys->write(file, p, static_cast<size_t>(piece)) != piece) {
      u4error(E4WRITE);
      return -1;
    }
    p += piece;
    count -= piece;
  }
  return 0;
}
