// The recording error hook used by the tests.
#include "recorder.h"

namespace {
// Installs a hook that copies each reported error's number and texts into the innermost live
// recorder; recorders nest as a stack, so they must be destroyed in reverse order of construction.
ErrorRecorder* active = nullptr;

int16_t record(int16_t number, const char* const* texts) {
  if (active == nullptr) return 1;
  Report r{number, {}};
  // A null pointer ends the texts.
  for (const char* const* t = texts; *t != nullptr; t++) r.texts.emplace_back(*t);
  active->reports.push_back(r);
  return 1;
}
}  // namespace

ErrorRecorder::ErrorRecorder() : outer_(active), old_hook_(u4error_hook(record)) { active = this; }

ErrorRecorder::~ErrorRecorder() {
  active = outer_;
  u4error_hook(old_hook_);
}

std::vector<int16_t> ErrorRecorder::numbers() const {
  std::vector<int16_t> out;
  for (const Report& r : reports) out.push_back(r.number);
  return out;
}
