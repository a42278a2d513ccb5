// The one-entry remote cache: what reaches the parent and what is suppressed.
#include "clipboard.h"
#include "stderr_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Runs the clipboard cleanup before the delete, since the cleanup still needs the context. Tests
// that store text use this deleter in place of a plain delete.
struct ContextFree {
    void operator()(helper_context* ctx) const {
        helper_clipboard_cleanup(ctx);
        delete ctx;
    }
};

std::unique_ptr<helper_context, ContextFree> new_context() {
    // The braces value-initialise the context, so no field starts out indeterminate.
    return std::unique_ptr<helper_context, ContextFree>(new helper_context{});
}

// aGk= is the Base64 form of "hi"; both expected lines include their newline.
const std::string kHi = "RAVLO-CLIPBOARD-B64 aGk=\n";
const std::string kEmpty = "RAVLO-CLIPBOARD-EMPTY\n";

TEST(ReportRemote, SameTextIsReportedOnceUnlessForced) {
    auto ctx = new_context();
    StderrCapture err;
    clipboard_report_remote(ctx.get(), "hi", 2, false);
    EXPECT_EQ(err.Take(), kHi);
    clipboard_report_remote(ctx.get(), "hi", 2, false);
    EXPECT_EQ(err.Take(), "");
    // Forcing skips the comparison with the cache, so text that was just suppressed is printed
    // again.
    clipboard_report_remote(ctx.get(), "hi", 2, true);
    EXPECT_EQ(err.Take(), kHi);
    EXPECT_TRUE(ctx->remote_cached);
    EXPECT_FALSE(ctx->remote_empty);
    EXPECT_EQ(ctx->remote_text_len, 2u);
}

TEST(ReportRemote, EmptyStateIsReportedOnceAndTextAfterItAgain) {
    auto ctx = new_context();
    StderrCapture err;
    clipboard_report_remote(ctx.get(), "hi", 2, false);
    clipboard_report_remote(ctx.get(), nullptr, 0, false);
    clipboard_report_remote(ctx.get(), "x", 0, false);  // a count of 0 is empty too
    clipboard_report_remote(ctx.get(), "hi", 2, false);
    // Four calls give three lines: the second empty report matches the cache, while the second
    // "hi" counts as new because the empty state replaced the first.
    EXPECT_EQ(err.Take(), kHi + kEmpty + kHi);
    clipboard_report_remote(ctx.get(), nullptr, 0, true);
    clipboard_report_remote(ctx.get(), nullptr, 0, true);
    EXPECT_EQ(err.Take(), kEmpty + kEmpty);
}

TEST(ReportRemote, DifferentTextOfTheSameLengthIsReported) {
    auto ctx = new_context();
    StderrCapture err;
    clipboard_report_remote(ctx.get(), "ab", 2, false);
    clipboard_report_remote(ctx.get(), "ac", 2, false);
    // The count decides, not the terminator: with 3 bytes the NUL belongs to the text, which
    // therefore differs from the cached "ac" and encodes as YWMA.
    clipboard_report_remote(ctx.get(), "ac\0", 3, false);
    EXPECT_EQ(err.Take(), "RAVLO-CLIPBOARD-B64 YWI=\nRAVLO-CLIPBOARD-B64 YWM=\nRAVLO-CLIPBOARD-B64 YWMA\n");
}

TEST(ReportRemote, ForcedReportOfTheCachedBufferItself) {
    // A clipboard-get record re-reports the cache from its own buffer.
    auto ctx = new_context();
    StderrCapture err;
    clipboard_report_remote(ctx.get(), "hi", 2, false);
    // Drops the first report, so that only the answers to the two get records are compared.
    err.Take();
    helper_clipboard_get_record(ctx.get());
    // The second call would expose a first one that freed or altered the buffer while reporting
    // from it.
    helper_clipboard_get_record(ctx.get());
    EXPECT_EQ(err.Take(), kHi + kHi);
    EXPECT_EQ(std::string(ctx->remote_text, ctx->remote_text_len), "hi");
}

TEST(ReportRemote, LargeTextIsOneLine) {
    auto ctx = new_context();
    const std::string text(300000, 'z');
    StderrCapture err;
    clipboard_report_remote(ctx.get(), text.data(), text.size(), false);
    const std::string out = err.Take();
    // 300000 bytes are 100000 groups of three, each giving four characters, so there is no
    // padding. The search below then shows that the encoder inserts no line breaks of its own.
    ASSERT_EQ(out.size(), std::string("RAVLO-CLIPBOARD-B64 \n").size() + 400000);
    EXPECT_EQ(out.find('\n'), out.size() - 1);
}

TEST(ClipboardGet, WithoutChannelOrFormatAnswersEmptyEveryTime) {
    auto ctx = new_context();
    StderrCapture err;
    helper_clipboard_get_record(ctx.get());
    // The first answer has already cached the empty state, yet this one is printed too: a get
    // record must always be answered here.
    helper_clipboard_get_record(ctx.get());
    EXPECT_EQ(err.Take(), kEmpty + kEmpty);
    EXPECT_TRUE(ctx->remote_cached);
    EXPECT_TRUE(ctx->remote_empty);
}

// A session whose server granted no clipboard channel (the test server cannot decline FreeRDP's
// static channel, so this is shown here): the line unless the mode is "off".
TEST(MissingChannel, LineOnlyWhenTheModeWantsAChannel) {
    auto ctx = new_context();
    StderrCapture err;
    ctx->clipboard_mask = 17;
    helper_clipboard_missing_channel_check(ctx.get());
    EXPECT_EQ(err.Take(), "FreeRDP helper 本次会话没有剪贴板通道（服务器未分配 cliprdr）\n");
    ctx->clipboard_mask = 0;
    helper_clipboard_missing_channel_check(ctx.get());
    EXPECT_EQ(err.Take(), "");
}

TEST(LocalText, StoreReplacesAndEmptyPayloadIsSetButEmpty) {
    auto ctx = new_context();
    StderrCapture err;
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_TRUE(clipboard_store_local_text(ctx.get(), abc, 3));
    // Reads one byte beyond the stored length to check that a terminating NUL follows the text.
    EXPECT_EQ(std::string(ctx->local_text, 4), std::string("abc\0", 4));
    EXPECT_TRUE(clipboard_store_local_text(ctx.get(), nullptr, 0));
    // An empty payload differs from no payload: the flag is set although the pointer is null and
    // the length 0.
    EXPECT_TRUE(ctx->local_text_set);
    EXPECT_EQ(ctx->local_text, nullptr);
    EXPECT_EQ(ctx->local_text_len, 0u);
    // A null pointer with a non-zero length is refused, and no update line is printed for it.
    EXPECT_FALSE(clipboard_store_local_text(ctx.get(), nullptr, 5));
    EXPECT_EQ(err.Take(), "FreeRDP helper 本机剪贴板文本已更新（3 字节）\nFreeRDP helper 本机剪贴板文本已更新（0 字节）\n");
}

}  // namespace
