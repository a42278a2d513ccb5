#include "exit_report.h"

#include "output.h"

std::atomic<int32_t> helper_watchdog_stop{0};
std::atomic<int32_t> helper_exit_reported{0};
std::atomic<const char*> helper_exit_reason{nullptr};

bool helper_record_exit_reason(const char* reason) {
    const char* expected = nullptr;
    return helper_exit_reason.compare_exchange_strong(expected, reason);
}

const char* helper_recorded_exit_reason() { return helper_exit_reason.load(); }

void helper_report_exit() {
    int32_t expected = 0;
    if (!helper_exit_reported.compare_exchange_strong(expected, 1)) return;
    const char* reason = helper_recorded_exit_reason();
    // The line goes straight to the descriptor, as frame records do: no stream of the helper's
    // holds a byte to flush, and no stream lock is taken, so the watchdog's forced exit cannot
    // wait here for a lock that a blocked main thread holds.
    helper_line("RAVLO-HELPER-EXIT %s\n", reason ? reason : "remote-disconnect");
}
