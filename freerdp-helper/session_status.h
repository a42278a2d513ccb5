// The status of a session whose connection failed.
#pragma once

#include <cstdint>

// Decides the exit status after freerdp_connect failed, writing the exit line where one is due:
// a recorded reason (the watchdog aborted the connect) gives 0 with its line; a rejected
// certificate gives 5 without a line; no error code gives 1 without a line; otherwise the line
// carries "connect-failed:0x%08X" and the status is the code, or 1 when the code's low eight
// bits are 0 (the process status would otherwise read as success).
int helper_connect_failure_status(uint32_t last_error);
