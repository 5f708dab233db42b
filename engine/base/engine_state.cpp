// The engine-wide state, in a file of its own: every module reads it, and start-up
// (init.cpp), which fills it, calls up into the modules, so the two stay apart.
#include "base/base.h"

// The engine-wide state: pools, the current table, the work buffer, the settings and
// the last error. Start-up fills it; u4reset_all returns it to these load-time values.
EngineState g_engine;
