// The build's progress bar. The build calls the filter once per record read, which
// counts; a second thread draws the bar from that count, then (while the keys are
// sorted and written) from the write position in the index file: keys written ~ pages
// x keys per page.
// The thread touches nothing of the engine.
#include "core/progress.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace dbtk {
namespace {

std::atomic<int64_t> g_read{0};
std::atomic<int> g_fd{-1};

struct Watch {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  bool drawn = false;
};
Watch* g_watch = nullptr;

int16_t count_record() {
  if (g_fd.load(std::memory_order_relaxed) < 0) {
    const int16_t x = i4building();
    if (x >= 0) g_fd.store(i3index(x)->file, std::memory_order_relaxed);
  }
  g_read.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void draw(const char* what, int64_t done, int64_t total) {
  if (done > total) done = total;
  const int width = 30;
  const int filled = total > 0 ? static_cast<int>(done * width / total) : width;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), '.');
  std::fprintf(stderr, "\r%-13s [%s] %3d%%  %lld of %lld\033[K", what, bar.c_str(),
               total > 0 ? static_cast<int>(done * 100 / total) : 100, static_cast<long long>(done),
               static_cast<long long>(total));
  std::fflush(stderr);
}

}  // namespace

Progress::Progress(int64_t records, int keys_per_block) {
  g_read = 0;
  g_fd = -1;
  if (!isatty(STDERR_FILENO) || records <= 0) return;
  g_watch = new Watch;
  g_watch->thread = std::thread([records, keys_per_block] {
    using namespace std::chrono;
    const auto begin = steady_clock::now();
    int64_t written = 0;
    std::unique_lock<std::mutex> lock(g_watch->mutex);
    while (!g_watch->stop) {
      g_watch->wake.wait_for(lock, milliseconds(200));
      if (g_watch->stop || steady_clock::now() - begin < seconds(1)) continue;
      const int64_t read = g_read.load(std::memory_order_relaxed);
      const int fd = g_fd.load(std::memory_order_relaxed);
      if (read < records || fd < 0) {
        draw("records read", read, records);
      } else {
        // The tree is written from page 1 on; the header last, at the start of the file.
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (at > 512 && (at - 512) / 512 * keys_per_block > written) written = (at - 512) / 512 * keys_per_block;
        if (written == 0)
          draw("sorting keys", read, records);
        else
          draw("keys written", written, records);
      }
      g_watch->drawn = true;
    }
  });
}

Progress::~Progress() {
  if (g_watch == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_watch->mutex);
    g_watch->stop = true;
  }
  g_watch->wake.notify_all();
  g_watch->thread.join();
  if (g_watch->drawn) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
  delete g_watch;
  g_watch = nullptr;
}

I4Filter Progress::filter() { return count_record; }

}  // namespace dbtk
