// Input records as the RDP server receives them, through the test RDP server.
#include "helper_process.h"
#include "rdp_server_fixture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Pins the helper to the fixture's own certificate and clears the variables that would change
// certificate, clipboard or resolution handling, so the settings of the shell that runs the test
// cannot alter the result.
helper_process::options against(const ravlo::testing::RdpServerFixture& server) {
    helper_process::options o;
    o.argument_lines = {"/v:" + server.address(), "/u:x", "/p:", "/bpp:32"};
    o.unset = {"RAVLO_RDP_CERT_INSECURE", "RAVLO_RDP_CLIPBOARD_MODE", "RAVLO_RDP_DYNAMIC_RESOLUTION"};
    o.environment = {{"RAVLO_RDP_CERT_SHA256", server.fingerprint_sha256()}};
    return o;
}

}  // namespace

TEST(HelperInput, RecordsArriveAsRdpInput) {
    ravlo::testing::RdpServerOptions options;
    options.slow_path_input = true;  // keeps the key-down flag visible on the server side
    ravlo::testing::RdpServerFixture server(options);
    helper_process h(against(server));
    ASSERT_TRUE(h.wait_frames(1, 20s)) << h.stderr_text();

    // The expected numbers follow from the record fields: 70000 is 0x11170, whose low 16 bits are
    // 0x1170, or 4464. Scan code 0x11D splits into key 0x1D (29) and the extended flag 0x0100, and
    // 0x4E2D is 20013. One wheel notch down is -120, whose low byte 0x88 joins the wheel and
    // negative flags in 0x0388.
    struct {
        const char* name;
        std::string record;
        std::vector<std::string> events;
    } cases[] = {
        {"move keeps the low 16 bits of x", input_record(1, 70000, 300), {"input mouse 0x0800 4464 300"}},
        {"right button down moves first", input_record(2, 10, 20, 1, 1),
         {"input mouse 0x0800 10 20", "input mouse 0xa000 10 20"}},
        {"right button release", input_record(2, 10, 20, 1, 0), {"input mouse 0x0800 10 20", "input mouse 0x2000 10 20"}},
        {"wheel down one notch", input_record(3, 5, 6, -1, 0), {"input mouse 0x0388 5 6"}},
        {"extended key down", input_record(4, 0, 0, 0x11D, 3), {"input key 0x4100 29"}},
        {"key release", input_record(4, 0, 0, 0x1E, 0), {"input key 0x8000 30"}},
        {"unicode key down", input_record(6, 0, 0, 0x4E2D, 1), {"input unicode 0x4000 20013"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.write_stdin(input_record(3000) + c.record);  // an unknown type first: read and ignored
        for (const auto& e : c.events) EXPECT_TRUE(server.WaitEvent(e, 5s)) << "missing " << e;
    }
    // A button index out of range sends nothing, not even the move.
    h.write_stdin(input_record(2, 1, 2, 3, 1) + input_record(1, 7, 8));
    // The move to 7,8 was written after the refused button, so its arrival shows that the button
    // record has been dealt with. Without this wait the check for the absent move could pass too
    // early.
    EXPECT_TRUE(server.WaitEvent("input mouse 0x0800 7 8", 5s));
    EXPECT_TRUE(server.PendingEvents("input mouse 0x0800 1 2").empty());

    h.write_stdin(input_record(5));
    EXPECT_EQ(h.wait_exit(10s), 0);
    EXPECT_EQ(h.control_lines().back(), "RAVLO-HELPER-EXIT close-event");
}
