/*
 * Turns a failed connect into an exit status; a recorded reason wins over a rejected certificate,
 * and that over the error code.
 */
#include "session_status.h"

#include "certificate.h"
#include "exit_report.h"

#include <cstdio>

namespace {
char connect_failed_reason[64];
}

int helper_connect_failure_status(uint32_t last_error) {
    if (helper_recorded_exit_reason()) {
        helper_report_exit();
        return 0;
    }
    if (certificate_rejected) return 5;
    if (last_error == 0) return 1;
    snprintf(connect_failed_reason, sizeof connect_failed_reason, "connect-failed:0x%08X", last_error);
    helper_record_exit_reason(connect_failed_reason);
    helper_report_exit();
    // 0x00020009 ends the process as 9; 0x00020100 would end it as 0, so it gives 1.
    return (last_error & 0xFFu) == 0 ? 1 : static_cast<int>(last_error);
}
