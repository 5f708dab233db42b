// What index and reindex share: the sort's memory sized to the table, and one build
// run with its progress bar.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace dbtk {

// The length of the key text the sort orders for an expression over the current table
// (evaluated on a blank record), and the keys a page of its index holds. false after
// the reports of the failure were made.
bool key_form(const char* expression, int* text_length, int* keys_per_block);

// Replaces the engine's arena by one sized for sorting every key of the current table
// in memory, within a sound share of the machine's memory (the sort spools beyond it).
void size_sort_memory(int key_text_length);

// The keys an index holds (its leaves walked once), or -1 after the reports of a
// failure; the index is unlocked afterwards.
int64_t index_keys(int16_t index);

// Runs build (which returns the engine's result) with the progress bar watching it.
int16_t with_progress(int keys_per_block, const std::function<int16_t()>& build);

}  // namespace dbtk
