// The clipboard bridge against the test RDP server: modes, the local text as the server reads
// it, the format the helper picks from server lists, and remote data as the parent sees it.
#include "session.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlo::testing {
namespace {

const std::string kEmpty = "RAVLO-CLIPBOARD-EMPTY";

std::string B64Line(std::string_view text) { return "RAVLO-CLIPBOARD-B64 " + Base64(text); }

std::string Utf16(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// ---- modes ----------------------------------------------------------------------------------

struct ModeCase {
    const char* label;
    std::optional<std::string> mode;
    const char* direction;
    bool channel;           // the clipboard channel is hooked at all
    bool local_to_remote;   // the server can read the parent's text
    bool remote_to_local;   // the parent hears of the server's clipboard
};

class ClipboardModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ClipboardModes, DirectionsAsTheModeAllows) {
    const ModeCase& c = GetParam();
    HelperEnv env;
    env.clipboard_mode = c.mode;
    Session s(env);
    ASSERT_TRUE(s.helper->WaitLine(std::string("剪贴板：方向=") + c.direction + " 内容=text", kWait))
        << s.helper->StderrSoFar();
    s.WaitActive();
    if (c.channel) {
        s.WaitClipboard();
        // MonitorReady answered with one general set: version 2, long format names.
        EXPECT_EQ(s.server.WaitEvent("cliprdr capabilities", kWait), "cliprdr capabilities 1 general 2 0x00000002");
    }

    // Local to remote: the parent's text is announced and served.
    ASSERT_TRUE(s.helper->SetClipboard("abc"));
    ASSERT_TRUE(s.helper->WaitLine("FreeRDP helper 本机剪贴板文本已更新（3 字节）", kWait));
    if (c.local_to_remote) {
        EXPECT_EQ(s.server.WaitEvent(Session::Event("cliprdr formatlist"), kWait), "cliprdr formatlist 13: 1:");
    }
    if (c.channel) {
        ASSERT_EQ(s.server.Command("cliprdr request 13"), "ok");
        EXPECT_EQ(s.server.WaitEvent("cliprdr data", kWait),
                  c.local_to_remote ? "cliprdr data ok 6100620063000000" : "cliprdr data fail");
    } else {
        EXPECT_EQ(s.server.Command("cliprdr request 13"), "error no clipboard channel");
    }

    // Remote to local: a server list is read and reported.
    if (c.channel) {
        ASSERT_EQ(s.server.Command("cliprdr autorespond ok " + Hex(Utf16("hi") + std::string(2, '\0'))), "ok");
        ASSERT_EQ(s.server.Command("cliprdr formats 13:"), "ok");
        if (c.remote_to_local) {
            EXPECT_EQ(s.server.WaitEvent("cliprdr formatlistresponse", kWait), "cliprdr formatlistresponse ok");
            EXPECT_EQ(s.helper->WaitPrefix("RAVLO-CLIPBOARD-", kWait), B64Line("hi")) << s.helper->StderrSoFar();
        } else {
            EXPECT_FALSE(s.server.WaitEvent("cliprdr datarequest", kQuiet));
        }
    }

    // Without the remote direction the parent only ever hears the empty state.
    ASSERT_TRUE(s.helper->GetClipboard());
    EXPECT_EQ(s.helper->WaitPrefix("RAVLO-CLIPBOARD-", kWait), c.remote_to_local ? B64Line("hi") : kEmpty);

    if (c.channel) {
        EXPECT_TRUE(s.helper->LinesWith("FreeRDP helper 本次会话没有剪贴板通道").empty());
    } else {
        EXPECT_TRUE(s.helper->LinesWith("FreeRDP helper 剪贴板通道已就绪").empty());
        EXPECT_TRUE(s.helper->LinesWith("FreeRDP helper 本次会话没有剪贴板通道").empty());
        // The server saw no clipboard channel at all.
        for (const std::string& event : s.server.PendingEvents("cliprdr")) EXPECT_EQ(event, "cliprdr absent");
    }
    // Answers to the server's requests are logged only when the helper itself answered.
    EXPECT_EQ(s.helper->LinesWith("FreeRDP helper 回应远端粘贴请求").size(), c.local_to_remote ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ClipboardModes,
    ::testing::Values(ModeCase{"unset", std::nullopt, "both", true, true, true},
                      ModeCase{"both", std::string("both"), "both", true, true, true},
                      ModeCase{"off", std::string("off"), "off", false, false, false},
                      ModeCase{"local_to_remote", std::string("local-to-remote"), "local-to-remote", true, true, false},
                      ModeCase{"remote_to_local", std::string("remote-to-local"), "remote-to-local", true, false, true}),
    [](const auto& info) { return std::string(info.param.label); });

// The mode decides, whatever clipboard options the argument lines carry.
TEST(ClipboardModes, ArgumentLinesDoNotOverrideTheMode) {
    {
        HelperEnv env;
        env.clipboard_mode = "off";
        env.extra_args = {"+clipboard"};
        Session s(env);
        s.WaitActive();
        ASSERT_TRUE(s.helper->GetClipboard());
        EXPECT_TRUE(s.helper->WaitLine(kEmpty, kWait));
        EXPECT_TRUE(s.helper->LinesWith("FreeRDP helper 剪贴板通道已就绪").empty()) << s.helper->StderrSoFar();
        EXPECT_EQ(s.server.Command("cliprdr request 13"), "error no clipboard channel");
    }
    {
        HelperEnv env;
        env.extra_args = {"-clipboard"};
        Session s(env);
        s.WaitActive();
        s.WaitClipboard();
    }
}

// ---- the local text as the server reads it ----------------------------------------------------

struct LocalCase {
    const char* label;
    std::string text;
    const char* offered;  // the format list event after the text is set
    std::uint32_t id;     // the format the server asks for
    std::string data;     // the data event
    const char* log;      // the answer's log line
};

class LocalText : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LocalText, OfferedAndAnsweredWithExactBytes) {
    const LocalCase& c = GetParam();
    Session s;
    s.WaitActive();
    s.WaitClipboard();
    ASSERT_TRUE(s.helper->SetClipboard(c.text));
    EXPECT_EQ(s.server.WaitEvent(Session::Event("cliprdr formatlist"), kWait), c.offered);
    ASSERT_EQ(s.server.Command("cliprdr request " + std::to_string(c.id)), "ok");
    EXPECT_EQ(s.server.WaitEvent("cliprdr data", kWait), c.data);
    EXPECT_TRUE(s.helper->WaitLine(c.log, kWait)) << s.helper->StderrSoFar();
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LocalText,
    ::testing::Values(
        LocalCase{"abc_as_13", "abc", "cliprdr formatlist 13: 1:", 13, "cliprdr data ok 6100620063000000",
                  "FreeRDP helper 回应远端粘贴请求（格式 13，8 字节）"},
        LocalCase{"abc_as_1", "abc", "cliprdr formatlist 13: 1:", 1, "cliprdr data ok 61626300",
                  "FreeRDP helper 回应远端粘贴请求（格式 1，4 字节）"},
        LocalCase{"abc_as_49", "abc", "cliprdr formatlist 13: 1:", 49, "cliprdr data fail",
                  "FreeRDP helper 回应远端粘贴请求（格式 49，0 字节）"},
        LocalCase{"non_ascii_offered_as_13_only", "\xC3\xA9t\xC3\xA9", "cliprdr formatlist 13:", 13,
                  "cliprdr data ok e9007400e9000000", "FreeRDP helper 回应远端粘贴请求（格式 13，8 字节）"},
        LocalCase{"non_ascii_as_1_is_its_utf8", "\xC3\xA9", "cliprdr formatlist 13:", 1, "cliprdr data ok c3a900",
                  "FreeRDP helper 回应远端粘贴请求（格式 1，3 字节）"},
        LocalCase{"inner_nul_as_1_keeps_all", std::string("a\0b", 3), "cliprdr formatlist 13: 1:", 1,
                  "cliprdr data ok 61006200", "FreeRDP helper 回应远端粘贴请求（格式 1，4 字节）"},
        LocalCase{"inner_nul_as_13_stops_there", std::string("a\0b", 3), "cliprdr formatlist 13: 1:", 13,
                  "cliprdr data ok 61000000", "FreeRDP helper 回应远端粘贴请求（格式 13，4 字节）"},
        LocalCase{"large_text_as_1", std::string(5000, 'x'), "cliprdr formatlist 13: 1:", 1,
                  "cliprdr data ok " + Hex(std::string(5000, 'x') + std::string(1, '\0')),
                  "FreeRDP helper 回应远端粘贴请求（格式 1，5001 字节）"},
        // Answers of a little under 4 KiB: one channel chunk that just fits FreeRDP's send buffer
        // only while the chunk size stays small.
        LocalCase{"text_near_4_kib_as_1", std::string(4069, 'y'), "cliprdr formatlist 13: 1:", 1,
                  "cliprdr data ok " + Hex(std::string(4069, 'y') + std::string(1, '\0')),
                  "FreeRDP helper 回应远端粘贴请求（格式 1，4070 字节）"},
        LocalCase{"text_near_4_kib_as_13", std::string(2036, 'y'), "cliprdr formatlist 13: 1:", 13,
                  "cliprdr data ok " + Hex(Utf16(std::string(2036, 'y')) + std::string(2, '\0')),
                  "FreeRDP helper 回应远端粘贴请求（格式 13，4074 字节）"},
        LocalCase{"large_text_as_13", std::string(100000, 'w'), "cliprdr formatlist 13: 1:", 13,
                  "cliprdr data ok " + Hex(Utf16(std::string(100000, 'w')) + std::string(2, '\0')),
                  "FreeRDP helper 回应远端粘贴请求（格式 13，200002 字节）"},
        LocalCase{"invalid_utf8_as_1_is_sent_as_it_came", "a\xFF", "cliprdr formatlist 13:", 1,
                  "cliprdr data ok 61ff00", "FreeRDP helper 回应远端粘贴请求（格式 1，3 字节）"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LocalText, ClearedTextIsNoLongerServed) {
    Session s;
    s.WaitActive();
    s.WaitClipboard();
    ASSERT_TRUE(s.helper->SetClipboard("abc"));
    EXPECT_EQ(s.server.WaitEvent(Session::Event("cliprdr formatlist"), kWait), "cliprdr formatlist 13: 1:");
    ASSERT_TRUE(s.helper->SetClipboard(""));
    ASSERT_TRUE(s.helper->WaitLine("FreeRDP helper 本机剪贴板文本已更新（0 字节）", kWait));
    // FreeRDP forwards an empty list only as the first list of the channel: the server keeps
    // offering the old text, and a paste now gets a failure response.
    EXPECT_FALSE(s.server.WaitEvent(Session::Event("cliprdr formatlist"), kQuiet));
    ASSERT_EQ(s.server.Command("cliprdr request 13"), "ok");
    EXPECT_EQ(s.server.WaitEvent("cliprdr data", kWait), "cliprdr data fail");
    EXPECT_TRUE(s.helper->WaitLine("FreeRDP helper 回应远端粘贴请求（格式 13，0 字节）", kWait));
}

// ---- the server's clipboard as the parent hears it ------------------------------------------

struct RemoteCase {
    const char* label;
    const char* formats;  // the server's format list
    std::uint32_t requested;
    std::string answer;   // "fail" or "ok <hex>"
    std::string line;     // what the parent receives
};

class RemoteData : public ::testing::TestWithParam<RemoteCase> {};

TEST_P(RemoteData, ChosenFormatReadAndReported) {
    const RemoteCase& c = GetParam();
    Session s;
    s.WaitActive();
    s.WaitClipboard();
    ASSERT_EQ(s.server.Command("cliprdr autorespond " + c.answer), "ok");
    ASSERT_EQ(s.server.Command(std::string("cliprdr formats ") + c.formats), "ok");
    EXPECT_EQ(s.server.WaitEvent("cliprdr formatlistresponse", kWait), "cliprdr formatlistresponse ok");
    EXPECT_EQ(s.server.WaitEvent("cliprdr datarequest", kWait), "cliprdr datarequest " + std::to_string(c.requested));
    EXPECT_EQ(s.helper->WaitPrefix("RAVLO-CLIPBOARD-", kWait), c.line) << s.helper->StderrSoFar();
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RemoteData,
    ::testing::Values(
        RemoteCase{"unicode_chosen_over_text", "1: 13:", 13, "ok " + Hex(Utf16("hi") + std::string(4, '\0')),
                   B64Line("hi")},
        RemoteCase{"unicode_by_name_49291", "49291:UnicodeText 1:", 49291, "ok " + Hex(Utf16("hi")), B64Line("hi")},
        RemoteCase{"text_by_name_49300_is_latin1", "49300:CF_TEXT", 49300, "ok 41e90000", B64Line("A\xC3\xA9")},
        RemoteCase{"latin1_8_bit", "1:", 1, "ok 41e90000", B64Line("A\xC3\xA9")},
        RemoteCase{"latin1_all_nul", "1:", 1, "ok 0000", kEmpty},
        RemoteCase{"utf16_odd_length", "13:", 13, "ok 61006200630064", B64Line("abc")},
        RemoteCase{"utf16_length_one", "13:", 13, "ok 61", kEmpty},
        RemoteCase{"utf16_all_nul", "13:", 13, "ok 00000000", kEmpty},
        RemoteCase{"failure_response", "13:", 13, "fail", kEmpty},
        RemoteCase{"large_text_in_one_line", "13:", 13, "ok " + Hex(Utf16(std::string(100000, 'q'))),
                   B64Line(std::string(100000, 'q'))}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RemoteData, NoTextFormatIsEmptyOnceAndTheSameListAgainIsQuiet) {
    Session s;
    s.WaitActive();
    s.WaitClipboard();
    ASSERT_EQ(s.server.Command("cliprdr formats 2: 49400:PNG"), "ok");
    EXPECT_EQ(s.server.WaitEvent("cliprdr formatlistresponse", kWait), "cliprdr formatlistresponse ok");
    EXPECT_EQ(s.helper->WaitPrefix("RAVLO-CLIPBOARD-", kWait), kEmpty);
    ASSERT_EQ(s.server.Command("cliprdr formats 2: 49400:PNG"), "ok");
    EXPECT_EQ(s.server.WaitEvent("cliprdr formatlistresponse", kWait), "cliprdr formatlistresponse ok");
    EXPECT_FALSE(s.server.WaitEvent("cliprdr datarequest", kQuiet));
    EXPECT_EQ(s.helper->LinesWith("RAVLO-CLIPBOARD-").size(), 1u);
    // With no format chosen, every clipboard-get record answers with the empty state.
    ASSERT_TRUE(s.helper->GetClipboard());
    ASSERT_TRUE(s.helper->GetClipboard());
    EXPECT_TRUE(s.helper->WaitLine(kEmpty, kWait));
    EXPECT_TRUE(s.helper->WaitLine(kEmpty, kWait));
}

TEST(RemoteData, SameTextReportedOnceThenAgainOnAClipboardGet) {
    Session s;
    s.WaitActive();
    s.WaitClipboard();
    const std::string hi = B64Line("hi");
    ASSERT_EQ(s.server.Command("cliprdr autorespond ok " + Hex(Utf16("hi") + std::string(4, '\0'))), "ok");
    ASSERT_EQ(s.server.Command("cliprdr formats 13:"), "ok");
    ASSERT_EQ(s.helper->WaitPrefix("RAVLO-CLIPBOARD-", kWait), hi);

    // The same text again: the server is answered, the parent hears nothing.
    ASSERT_EQ(s.server.Command("cliprdr formats 13:"), "ok");
    ASSERT_TRUE(s.server.WaitEvent("cliprdr answered", kWait));
    ASSERT_TRUE(s.server.WaitEvent("cliprdr answered", kWait));
    // Another text afterwards: the channel thread handles messages in order, so once its line is
    // there the repeated answer has been handled.
    ASSERT_EQ(s.server.Command("cliprdr autorespond ok " + Hex(Utf16("yo"))), "ok");
    ASSERT_EQ(s.server.Command("cliprdr formats 13:"), "ok");
    ASSERT_EQ(s.helper->WaitPrefix("RAVLO-CLIPBOARD-", kWait), B64Line("yo")) << s.helper->StderrSoFar();
    EXPECT_EQ(s.helper->LinesWith(hi).size(), 1u) << s.helper->StderrSoFar();

    // A clipboard-get record reports the cached text again, without asking the server: once the
    // server has recorded its three requests (one per list), no further one comes.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(s.server.WaitEvent("cliprdr datarequest", kWait), "cliprdr datarequest 13") << "request " << i;
    ASSERT_TRUE(s.helper->GetClipboard());
    EXPECT_EQ(s.helper->WaitPrefix("RAVLO-CLIPBOARD-", kWait), B64Line("yo"));
    EXPECT_FALSE(s.server.WaitEvent("cliprdr datarequest", kQuiet));
}

TEST(RemoteData, ClipboardGetWithARequestPendingIsEmptyAtOnceThenTheText) {
    Session s;
    s.WaitActive();
    s.WaitClipboard();
    ASSERT_EQ(s.server.Command("cliprdr formats 13:"), "ok");
    ASSERT_EQ(s.server.WaitEvent("cliprdr datarequest", kWait), "cliprdr datarequest 13");
    ASSERT_TRUE(s.helper->GetClipboard());
    EXPECT_EQ(s.helper->WaitPrefix("RAVLO-CLIPBOARD-", kWait), kEmpty);
    ASSERT_EQ(s.server.Command("cliprdr respond ok " + Hex(Utf16("late"))), "ok");
    EXPECT_EQ(s.helper->WaitPrefix("RAVLO-CLIPBOARD-", kWait), B64Line("late")) << s.helper->StderrSoFar();
}

// The server drops the session while both texts are held: the helper ends normally, releasing
// them (the sanitizer build reports anything left behind as a failed exit).
TEST(Cleanup, ServerDisconnectWithBothTextsHeld) {
    Session s;
    s.WaitActive();
    s.WaitClipboard();
    ASSERT_TRUE(s.helper->SetClipboard("local text"));
    ASSERT_TRUE(s.server.WaitEvent(Session::Event("cliprdr formatlist"), kWait));
    ASSERT_EQ(s.server.Command("cliprdr autorespond ok " + Hex(Utf16("remote text"))), "ok");
    ASSERT_EQ(s.server.Command("cliprdr formats 13:"), "ok");
    ASSERT_EQ(s.helper->WaitPrefix("RAVLO-CLIPBOARD-", kWait), B64Line("remote text"));
    ASSERT_EQ(s.server.Command("disconnect"), "ok");
    EXPECT_TRUE(s.helper->WaitLine("RAVLO-HELPER-EXIT remote-disconnect", kWait)) << s.helper->StderrSoFar();
    const auto status = s.helper->WaitExit(kWait);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited && status->code == 0) << status->ToString() << s.helper->StderrSoFar();
}

// The parent replaces its text while the server keeps pasting: every answer is one whole text
// that the parent sent (the sanitizer build catches a buffer read while it is replaced).
TEST(Concurrency, LocalTextReplacedWhileTheServerPastes) {
    Session s;
    s.WaitActive();
    s.WaitClipboard();
    constexpr int kRounds = 60;
    auto text = [](int i) { return "text-" + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 97, 'x'); };
    ASSERT_TRUE(s.helper->SetClipboard(text(0)));
    ASSERT_TRUE(s.server.WaitEvent(Session::Event("cliprdr formatlist"), kWait));
    for (int i = 1; i <= kRounds; ++i) {
        ASSERT_TRUE(s.helper->SetClipboard(text(i))) << s.helper->StderrSoFar();
        ASSERT_EQ(s.server.Command("cliprdr request 1"), "ok");
    }
    for (int i = 1; i <= kRounds; ++i) {
        const auto data = s.server.WaitEvent("cliprdr data", kWait);
        ASSERT_TRUE(data) << "answer " << i;
        bool known = false;
        for (int j = 0; j <= kRounds && !known; ++j) known = *data == "cliprdr data ok " + Hex(text(j) + std::string(1, '\0'));
        EXPECT_TRUE(known) << data->substr(0, 80);
    }
}

// Server lists and the parent's clipboard-get records cross: the parent ends with the last text.
TEST(Concurrency, RemoteListsCrossClipboardGets) {
    Session s;
    s.WaitActive();
    s.WaitClipboard();
    constexpr int kRounds = 40;
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(s.server.Command("cliprdr autorespond ok " + Hex(Utf16("remote-" + std::to_string(i)))), "ok");
        ASSERT_EQ(s.server.Command("cliprdr formats 13:"), "ok");
        ASSERT_TRUE(s.helper->GetClipboard());
    }
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(s.server.WaitEvent("cliprdr answered", kWait)) << i;
    ASSERT_TRUE(s.helper->WaitLine(B64Line("remote-" + std::to_string(kRounds - 1)), kWait)) << s.helper->StderrSoFar();
    ASSERT_TRUE(s.helper->GetClipboard());
    EXPECT_EQ(s.helper->WaitPrefix("RAVLO-CLIPBOARD-", kWait), B64Line("remote-" + std::to_string(kRounds - 1)));
}

}  // namespace
}  // namespace ravlo::testing
