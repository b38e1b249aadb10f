#pragma once
// The limits every script's Lua state gets, from two settings:
//   WENDGATE_SCRIPT_CPU_SECONDS  CPU time one run of a script may spend, in
//                                seconds (default 10; 0: no limit);
//   WENDGATE_SCRIPT_MEMORY_MB    memory one Lua state may hold, in MiB
//                                (default 512; 0: no limit).
// Each reader reads its setting afresh and fails with a UserError whose one
// line names the setting, the value and what is expected.

#include <cstddef>
#include <string>

#include "lua/StateLimits.h"

namespace wendgate {

double scriptCpuSecondsSetting();
std::size_t scriptMemoryBytesSetting();
lua::StateLimits scriptLimitSettings();

// The error text of a run stopped by its CPU limit.
std::string cpuLimitStopMessage(double seconds);
// The error text of a run whose memory cap refused an allocation.
std::string memoryLimitMessage(std::size_t bytes);

}  // namespace wendgate
