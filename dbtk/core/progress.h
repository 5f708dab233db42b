// The progress bar of index builds: on standard error when it is a terminal and the
// build has run for about a second, the records read and then the keys written.
#pragma once
#include <cstdint>

#include "index/index.h"

namespace dbtk {

class Progress {
 public:
  // Starts watching a build over records records with keys_per_block keys a page.
  Progress(int64_t records, int keys_per_block);
  // Stops the watch and clears the bar.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // The filter function to give the build: it counts the records read and indexes
  // every one.
  static I4Filter filter();
};

}  // namespace dbtk
