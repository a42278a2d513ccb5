// The exit-reason slot and the single exit line, shared by the main thread and the watchdog.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> helper_watchdog_stop;
extern std::atomic<int32_t> helper_exit_reported;
extern std::atomic<const char*> helper_exit_reason;

// Records a reason unless one is recorded already; true when this call set it.
bool helper_record_exit_reason(const char* reason);

// The recorded reason, or nullptr.
const char* helper_recorded_exit_reason();

// Writes "RAVLO-HELPER-EXIT <reason>" unless an exit line was written already; the reason is the
// recorded one, or "remote-disconnect" when none was recorded.
void helper_report_exit();
