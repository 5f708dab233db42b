// The error entry point: every report of the engine passes through here once.
#include "base/base.h"

namespace {
U4ErrorHook installed_hook = nullptr;
}

U4ErrorHook u4error_hook(U4ErrorHook hook) {
  U4ErrorHook old = installed_hook;
  installed_hook = hook;
  return old;
}

int16_t u4error_list(int16_t number, const char* const* texts) {
  static const char* const none[] = {nullptr};
  g_engine.last_error = number;
  if (installed_hook == nullptr) return 1;
  return installed_hook(number, texts != nullptr ? texts : none);
}
