// The test RDP server against a real FreeRDP client (the probe): connection and certificate,
// frames, clipboard, display control, desktop resizes, input, and the control protocol.
#include <gtest/gtest.h>

#include <freerdp/input.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "probe_client.h"
#include "rdp_server_fixture.h"

namespace ravlo::testing {
namespace {

using namespace std::chrono_literals;

// An upper limit, not a delay: waits return as soon as their condition holds.
constexpr auto kWait = 15s;

// A server plus a connected probe client, waited until the session is active.
struct Session {
    // Takes the first "activated" event, so a later wait for that prefix in a test sees a
    // reactivation or another client. Other events that arrived meanwhile, such as "connected",
    // stay queued.
    explicit Session(RdpServerOptions options = {}) : server(options) {
        probe = std::make_unique<ProbeClient>(server.port());
        EXPECT_TRUE(server.WaitEvent("activated", kWait)) << server.Diagnostics();
        // The server's "activated" says nothing about how far the client has got, so the probe is
        // waited for separately. connect_finished only ends the wait; the next line checks that
        // the connection succeeded.
        EXPECT_TRUE(probe->WaitUntil([](const ProbeObservations& o) { return o.connect_finished; }, kWait));
        EXPECT_TRUE(probe->Snapshot().connected);
    }
    // The client leaves first; the server must then end cleanly (no crash, no leak report).
    ~Session() {
        // Runs even when an ASSERT has left the test early, so each test using Session also checks
        // the server's exit code.
        probe.reset();
        const ExitStatus status = server.Stop();
        EXPECT_EQ(status.ToString(), "exit 0") << server.Diagnostics();
    }
    bool ProbeSees(const std::function<bool(const ProbeObservations&)>& done) { return probe->WaitUntil(done, kWait); }

    // Declared before probe because the probe needs its port, and so that it is destroyed after
    // the probe.
    RdpServerFixture server;
    std::unique_ptr<ProbeClient> probe;
};

TEST(RdpServer, ClientConnectsOverTlsAndSeesTheFixtureCertificate) {
    Session s;
    // A SHA-256 digest has 32 bytes, hence 64 hex digits. The check also keeps two empty strings
    // from passing the comparison below.
    EXPECT_EQ(s.server.fingerprint_sha256().size(), 64u);
    EXPECT_EQ(s.probe->Snapshot().certificate_sha256, s.server.fingerprint_sha256());
    // A short wait will do, because Session's wait for "activated" left this event in the queue if
    // it had come before.
    EXPECT_TRUE(s.server.WaitEvent("connected", 1s));
}

TEST(RdpServer, PaintsTheStartColourAtActivationAndWhatCommandsAsk) {
    RdpServerOptions options;
    options.colour = {255, 0, 0};
    Session s(options);
    // The fields are R G B, then X Y W H: the start colour over the whole 1024x768 desktop,
    // without a paint command.
    EXPECT_EQ(s.server.WaitEvent("painted", kWait), "painted 255 0 0 0 0 1024 768");
    // Colours are packed with red in the top byte and alpha in the lowest, so 255,0,0 becomes
    // 0xff0000ff.
    ASSERT_TRUE(s.ProbeSees([](const ProbeObservations& o) { return o.centre_rgba == 0xff0000ffu; }))
        << std::hex << s.probe->Snapshot().centre_rgba;
    EXPECT_EQ(s.probe->Snapshot().width, 1024u);

    ASSERT_EQ(s.server.Command("paint 0 255 0"), "ok");
    EXPECT_TRUE(s.ProbeSees([](const ProbeObservations& o) { return o.centre_rgba == 0x00ff00ffu; }));

    ASSERT_EQ(s.server.Command("paint 0 0 255 10 20 30 40"), "ok");
    // The full colour is in the prefix because the "painted 0 255 0" event of the previous command
    // is still queued and would match plain "painted".
    EXPECT_EQ(s.server.WaitEvent("painted 0 0 255", kWait), "painted 0 0 255 10 20 30 40");
    EXPECT_TRUE(s.ProbeSees([](const ProbeObservations& o) { return o.last_paint_rgba == 0x0000ffffu; }));
    // The rectangle covers x 10 to 39 and y 20 to 59, far from the centre near 512,384, which must
    // still be green. Waiting for last_paint_rgba first ensures that the new paint has arrived
    // before the centre is read.
    EXPECT_EQ(s.probe->Snapshot().centre_rgba, 0x00ff00ffu);
    // 1000 + 100 is 1100, past the desktop width of 1024.
    EXPECT_EQ(s.server.Command("paint 1 2 3 1000 0 100 10"), "error rectangle outside the desktop");
}

TEST(RdpServer, SendsNoFrameAtAllWhileFramesAreOff) {
    RdpServerOptions options;
    options.frames = false;
    Session s(options);
    EXPECT_EQ(s.server.Command("paint 1 2 3"), "error frames are off");
    // Absence cannot be waited for, so the test gives an unwanted frame time to show up before it
    // looks.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(s.probe->Snapshot().paints, 0);
    EXPECT_TRUE(s.server.PendingEvents("painted").empty());

    ASSERT_EQ(s.server.Command("frames on"), "ok");
    ASSERT_EQ(s.server.Command("paint 1 2 3"), "ok");
    // The colour must come from the second paint command, as the first was refused.
    EXPECT_TRUE(s.ProbeSees([](const ProbeObservations& o) { return o.paints > 0 && o.centre_rgba == 0x010203ffu; }));
}

TEST(RdpServer, ClipboardServerAnnouncesFormatsAndAnswersAsTold) {
    Session s;
    EXPECT_TRUE(s.server.WaitEvent("cliprdr open", kWait));
    EXPECT_TRUE(s.server.WaitEvent("cliprdr ready", kWait));
    EXPECT_TRUE(s.ProbeSees([](const ProbeObservations& o) { return o.monitor_ready; }));
    // No IDs follow, so the client's first list is empty. It has to be taken before the formats
    // command below, since this prefix also matches "cliprdr formatlistresponse".
    EXPECT_EQ(s.server.WaitEvent("cliprdr formatlist", kWait), "cliprdr formatlist");

    // Each entry is ID:NAME, and "13:" has an empty name. The comparison below also checks that
    // the order is kept.
    ASSERT_EQ(s.server.Command("cliprdr formats 13: 49291:UnicodeText 1:"), "ok");
    ASSERT_TRUE(s.ProbeSees([](const ProbeObservations& o) { return o.server_format_lists == 1; }));
    const std::vector<std::pair<std::uint32_t, std::string>> expected{{13, ""}, {49291, "UnicodeText"}, {1, ""}};
    EXPECT_EQ(s.probe->Snapshot().server_formats, expected);
    EXPECT_EQ(s.server.WaitEvent("cliprdr formatlistresponse", kWait), "cliprdr formatlistresponse ok");

    // No answer set up: the request waits until the test answers it.
    ASSERT_TRUE(s.probe->RequestServerData(13));
    EXPECT_EQ(s.server.WaitEvent("cliprdr datarequest", kWait), "cliprdr datarequest 13");
    std::this_thread::sleep_for(300ms);
    // The pause gives a premature answer time to arrive; the count must stay 0 until the respond
    // command.
    EXPECT_EQ(s.probe->Snapshot().server_data_responses, 0);
    // Sixteen hex digits make eight bytes, and the client must receive all eight, trailing zeros
    // included.
    ASSERT_EQ(s.server.Command("cliprdr respond ok 6800690000000000"), "ok");
    EXPECT_EQ(s.server.WaitEvent("cliprdr answered", kWait), "cliprdr answered ok 6800690000000000");
    ASSERT_TRUE(s.ProbeSees([](const ProbeObservations& o) { return o.server_data_responses == 1; }));
    EXPECT_EQ(s.probe->Snapshot().server_data, (std::vector<std::uint8_t>{0x68, 0, 0x69, 0, 0, 0, 0, 0}));

    // One-shot failure for the next request, then the standing answer.
    ASSERT_EQ(s.server.Command("cliprdr respond fail"), "ok");
    // Both answers are set before any request is made. The next request uses up the one-shot
    // failure, although a standing answer exists by then.
    ASSERT_EQ(s.server.Command("cliprdr autorespond ok 41e90000"), "ok");
    ASSERT_TRUE(s.probe->RequestServerData(1));
    ASSERT_TRUE(s.ProbeSees([](const ProbeObservations& o) { return o.server_data_responses == 2; }));
    // The probe held eight bytes from the previous answer, so an empty value shows that the failed
    // response replaced them.
    EXPECT_FALSE(s.probe->Snapshot().server_data.has_value());
    // round is the total number of responses expected: two have arrived above, so these are the
    // third and fourth. Two rounds show that the standing answer is not used up.
    for (int round = 3; round <= 4; ++round) {
        ASSERT_TRUE(s.probe->RequestServerData(1));
        ASSERT_TRUE(s.ProbeSees([round](const ProbeObservations& o) { return o.server_data_responses == round; }));
        EXPECT_EQ(s.probe->Snapshot().server_data, (std::vector<std::uint8_t>{0x41, 0xe9, 0, 0}));
    }
}

TEST(RdpServer, ClipboardServerReportsTheClientsListAndData) {
    Session s;
    // Takes the list the client sends on its own, so that the next wait for this prefix sees the
    // list sent below.
    ASSERT_TRUE(s.server.WaitEvent("cliprdr formatlist", kWait));
    ASSERT_TRUE(s.probe->SendFormatList({13, 1}));
    EXPECT_EQ(s.server.WaitEvent("cliprdr formatlist", kWait), "cliprdr formatlist 13: 1:");
    // Uses >= because the server acknowledges the earlier list too, so the count may already be
    // past 1.
    EXPECT_TRUE(s.ProbeSees([](const ProbeObservations& o) { return o.format_list_responses >= 1; }));

    // Set before the request goes out, because the probe answers when the request reaches it.
    s.probe->SetDataAnswer(std::vector<std::uint8_t>{0x61, 0, 0x62, 0, 0, 0});
    ASSERT_EQ(s.server.Command("cliprdr request 13"), "ok");
    EXPECT_EQ(s.server.WaitEvent("cliprdr data", kWait), "cliprdr data ok 610062000000");
    // With no data to give, the probe answers with a failure, which the server reports as "fail"
    // without hex.
    s.probe->SetDataAnswer(std::nullopt);
    ASSERT_EQ(s.server.Command("cliprdr request 49"), "ok");
    EXPECT_EQ(s.server.WaitEvent("cliprdr data", kWait), "cliprdr data fail");
    // The refused request is recorded as well, in order of arrival.
    EXPECT_EQ(s.probe->Snapshot().server_data_requests, (std::vector<std::uint32_t>{13, 49}));
}

TEST(RdpServer, DisplayControlLayoutIsReportedAndAppliedAsDesktopResize) {
    Session s;
    EXPECT_TRUE(s.server.WaitEvent("disp open", kWait));
    EXPECT_EQ(s.server.WaitEvent("disp caps sent", kWait), "disp caps sent 16");
    ASSERT_TRUE(s.ProbeSees([](const ProbeObservations& o) { return o.disp_caps; }));
    EXPECT_EQ(s.probe->Snapshot().disp_max_monitors, 16u);

    // Takes the paint made at activation, so the wait for "painted" after the resize sees the
    // repaint.
    ASSERT_TRUE(s.server.WaitEvent("painted", kWait));
    ASSERT_TRUE(s.probe->SendMonitorLayout(1920, 1080));
    // After the size come the physical size, the orientation (0) and the desktop and device scales
    // (100 each).
    EXPECT_EQ(s.server.WaitEvent("disp layout", kWait), "disp layout 1920 1080 650 366 0 100 100");
    EXPECT_EQ(s.server.WaitEvent("desktop", kWait), "desktop 1920 1080");
    EXPECT_EQ(s.server.WaitEvent("activated", kWait), "activated 1920 1080");
    // No paint command was sent: the reactivation itself repaints the default colour 32,64,128
    // (0x20, 0x40, 0x80) over the new size.
    EXPECT_EQ(s.server.WaitEvent("painted", kWait), "painted 32 64 128 0 0 1920 1080");
    ASSERT_TRUE(s.ProbeSees([](const ProbeObservations& o) {
        return o.desktop_resizes == 1 && o.width == 1920 && o.height == 1080 && o.centre_rgba == 0x204080ffu;
    }));
    // One layout, one resize: nothing repeats on its own.
    std::this_thread::sleep_for(1s);
    // The single expected events were taken above, so whatever is left under these prefixes would
    // be a repeat.
    EXPECT_TRUE(s.server.PendingEvents("disp layout").empty());
    EXPECT_TRUE(s.server.PendingEvents("desktop").empty());
    EXPECT_EQ(s.probe->Snapshot().desktop_resizes, 1);
}

TEST(RdpServer, WithheldCapabilitiesGoOutOnCommandAndIgnoredLayoutsChangeNothing) {
    RdpServerOptions options;
    options.disp_caps = false;
    options.disp_apply = false;
    Session s(options);
    ASSERT_TRUE(s.server.WaitEvent("disp open", kWait));
    std::this_thread::sleep_for(500ms);
    // "disp open" has been seen, so the channel exists and only the capabilities are being held
    // back.
    EXPECT_FALSE(s.probe->Snapshot().disp_caps);
    ASSERT_EQ(s.server.Command("disp caps send"), "ok");
    ASSERT_TRUE(s.ProbeSees([](const ProbeObservations& o) { return o.disp_caps; }));

    ASSERT_TRUE(s.probe->SendMonitorLayout(640, 480));
    EXPECT_EQ(s.server.WaitEvent("disp layout", kWait), "disp layout 640 480 217 163 0 100 100");
    std::this_thread::sleep_for(500ms);
    // The layout is reported but, with disp_apply off, must not lead to a resize.
    EXPECT_TRUE(s.server.PendingEvents("desktop").empty());
    EXPECT_EQ(s.probe->Snapshot().desktop_resizes, 0);

    // A server-side resize works without any layout.
    ASSERT_EQ(s.server.Command("resize 800 600"), "ok");
    // Session took the first activation, so this one comes from the resize command, which
    // disp_apply does not hold back.
    EXPECT_EQ(s.server.WaitEvent("activated", kWait), "activated 800 600");
    EXPECT_TRUE(s.ProbeSees([](const ProbeObservations& o) { return o.width == 800 && o.height == 600; }));
}

TEST(RdpServer, WithoutTheDisplayControlChannelNothingOpens) {
    RdpServerOptions options;
    options.disp = false;
    Session s(options);
    std::this_thread::sleep_for(800ms);
    // The prefix covers "disp open", "disp caps sent" and "disp layout" alike, but not
    // "disconnected".
    EXPECT_TRUE(s.server.PendingEvents("disp").empty());
    EXPECT_FALSE(s.probe->Snapshot().disp_caps);
    EXPECT_EQ(s.server.Command("disp caps send"), "error display-control channel not open");
}

TEST(RdpServer, ReportsAClientThatDidNotJoinTheClipboardChannel) {
    RdpServerFixture server;
    // Built without Session, whose probe is created with the default clipboard setting. The probe
    // is declared after the server and so leaves first here too.
    ProbeClient probe(server.port(), /*clipboard=*/false);
    ASSERT_TRUE(server.WaitEvent("activated", kWait));
    EXPECT_TRUE(server.WaitEvent("cliprdr absent", kWait));
    EXPECT_EQ(server.Command("cliprdr formats 13:"), "error no clipboard channel");
    EXPECT_TRUE(server.PendingEvents("cliprdr ready").empty());
}

// One input to send and the full event line the server must print for it. slow_path selects the
// session the case runs in, and name labels a failure.
struct InputCase {
    const char* name;
    bool slow_path;
    std::function<bool(ProbeClient&)> send;
    const char* expected;
};

TEST(RdpServer, ReportsInputEventsAsTheServerReceivesThem) {
    // Codes are sent in hex and reported in decimal: 0x1e is 30, 0x1d is 29 and 0x263a is 9786.
    // Flags are reported in hex: release (0x8000) with extended (0x0100) gives 0x8100. Fast-path
    // input carries no "down" flag, so the same key press reads 0x0000 there and 0x4000 on the
    // slow path.
    const std::vector<InputCase> cases{
        {"fast-path key down", false, [](ProbeClient& p) { return p.SendKey(KBD_FLAGS_DOWN, 0x1e); }, "input key 0x0000 30"},
        {"fast-path extended key up", false,
         [](ProbeClient& p) { return p.SendKey(KBD_FLAGS_RELEASE | KBD_FLAGS_EXTENDED, 0x1d); }, "input key 0x8100 29"},
        {"slow-path key down", true, [](ProbeClient& p) { return p.SendKey(KBD_FLAGS_DOWN, 0x1e); }, "input key 0x4000 30"},
        {"unicode key", false, [](ProbeClient& p) { return p.SendUnicode(0, 0x263a); }, "input unicode 0x0000 9786"},
        {"mouse move", false, [](ProbeClient& p) { return p.SendMouse(PTR_FLAGS_MOVE, 100, 200); },
         "input mouse 0x0800 100 200"},
    };
    // The input path is fixed when the server starts, so each needs its own session; the cases for
    // one path share it.
    for (bool slow_path : {false, true}) {
        RdpServerOptions options;
        options.slow_path_input = slow_path;
        Session s(options);
        for (const InputCase& c : cases) {
            if (c.slow_path != slow_path) continue;
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(c.send(*s.probe));
            const std::string expected = c.expected;
            // Position 6 is just past "input ", so the search finds the end of the second word:
            // "input key 0x0000 30" gives "input key". A wrong flag or code then shows up as a
            // mismatch rather than a timeout.
            const std::string prefix = expected.substr(0, expected.find(' ', 6));
            EXPECT_EQ(s.server.WaitEvent(prefix, kWait), expected);
        }
    }
}

TEST(RdpServer, DropsAClientOnCommandAndServesTheNextOne) {
    Session s;
    ASSERT_EQ(s.server.Command("disconnect"), "ok");
    EXPECT_TRUE(s.server.WaitEvent("disconnected", kWait));
    EXPECT_TRUE(s.ProbeSees([](const ProbeObservations& o) { return o.disconnected; }));

    // The server listens for a new client only when it has no session, so this connection depends
    // on the first one having ended. Being declared after s, it is also destroyed before Session
    // stops the server.
    ProbeClient second(s.server.port());
    // Session already took the first client's activation, so this line belongs to the second.
    EXPECT_TRUE(s.server.WaitEvent("activated 1024 768", kWait));
    EXPECT_TRUE(second.WaitUntil([](const ProbeObservations& o) { return o.paints > 0; }, kWait));
}

TEST(RdpServer, ControlProtocolRepliesToEveryLine) {
    RdpServerFixture server;
    // The cases run in order on one server without a client, so settings carry over. Bad arguments
    // are reported even where a client or channel is lacking too ("paint 256 0 0", "cliprdr
    // formats x:"), and a lacking client is reported before "frames off" matters. A single hex
    // digit is refused as half a byte, while "respond ok 41" is accepted and kept for a later
    // request.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ping", "ok"},
        {"bogus", "error unknown command bogus"},
        {"frames maybe", "error expected on or off"},
        {"frames off", "ok"},
        {"paint 1 2", "error expected paint R G B [X Y W H]"},
        {"paint 256 0 0", "error bad number 256"},
        {"paint 1 2 3", "error no client connected"},
        {"resize 800 600", "error no client connected"},
        {"cliprdr formats 13:", "error no clipboard channel"},
        {"cliprdr formats x:", "error bad format entry x:"},
        {"cliprdr respond ok 4", "error expected respond ok [<hex>] or respond fail"},
        {"cliprdr respond ok 41", "ok"},
        {"cliprdr autorespond off", "ok"},
        {"cliprdr request 13", "error no clipboard channel"},
        {"disp caps off", "ok"},
        {"disp caps send", "error display-control channel not open"},
        {"disp apply on", "ok"},
        {"disconnect", "error no client connected"},
    };
    for (const auto& [command, reply] : cases) EXPECT_EQ(server.Command(command), reply) << command;
    // AllEvents does not read by itself, but each Command has read everything up to its reply.
    // Only the "ready" line may be there, so no command caused an event.
    EXPECT_EQ(server.AllEvents(), std::vector<std::string>{"ready " + std::to_string(server.port())});
}

TEST(RdpServer, EndsCleanlyAtEndOfInput) {
    RdpServerFixture server;
    // Closes the input without sending "quit", so the end of input alone must stop the server.
    server.process().CloseStdin();
    const std::optional<ExitStatus> status = server.process().Wait(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
}

TEST(RdpServer, RefusesToStartWithoutAUsableCertificate) {
    TemporaryCertificate cert;
    // The program is started directly because the fixture's constructor would throw and give no
    // exit code.
    const std::string server_path = RAVLO_TEST_RDP_SERVER_PATH;
    // Code 2 stands for options refused while parsing, code 1 for files that cannot be loaded. The
    // size case has a good certificate and key, so the size alone is at fault; the third case
    // passes the key file as the certificate.
    const struct {
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        {{"--key", cert.key_path()}, 2, "ravlo-test-rdp-server: --cert and --key are required"},
        {{"--cert", cert.cert_path(), "--key", cert.key_path(), "--size", "10x10"}, 2, "ravlo-test-rdp-server: bad size"},
        {{"--cert", cert.key_path(), "--key", cert.key_path()}, 1, "ravlo-test-rdp-server: cannot load the certificate"},
        {{"--cert", cert.cert_path(), "--key", "/nonexistent/key"}, 1, "ravlo-test-rdp-server: cannot load the certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ChildOptions options;
        options.argv = {server_path};
        options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
        ChildProcess server(options);
        const std::optional<ExitStatus> status = server.Wait(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->ToString(), "exit " + std::to_string(c.code));
        // Only the start is compared, because the certificate message goes on with the file paths.
        EXPECT_TRUE(server.WaitForLinePrefix(Stream::kStderr, c.message, 5s)) << server.TakeOutput(Stream::kStderr);
        // Nothing may appear on standard output, above all no "ready" line, which a fixture would
        // take as a successful start.
        EXPECT_FALSE(server.ReadLine(Stream::kStdout, 1s));
    }
}

}  // namespace
}  // namespace ravlo::testing
