// A recording error hook: every report's number and context texts, in order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/base.h"

struct Report {
  int16_t number;
  std::vector<std::string> texts;
  bool operator==(const Report&) const = default;
};

class ErrorRecorder {
 public:
  ErrorRecorder();
  ~ErrorRecorder();
  ErrorRecorder(const ErrorRecorder&) = delete;
  ErrorRecorder& operator=(const ErrorRecorder&) = delete;

  std::vector<int16_t> numbers() const;
  void clear() { reports.clear(); }

  std::vector<Report> reports;

 private:
  ErrorRecorder* outer_;
  U4ErrorHook old_hook_;
};
