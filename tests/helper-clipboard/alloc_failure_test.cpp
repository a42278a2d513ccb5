// Channel callbacks run on FreeRDP's channel threads: when C++ allocations fail there, they
// must still answer as a failed allocation asks (the empty state) and let nothing escape. The
// same holds for the frame writer inside FreeRDP's paint callbacks.
#include "clipboard.h"
#include "display_control.h"
#include "failing_new.h"
#include "frame_output.h"
#include "stderr_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct ContextFree {
    void operator()(helper_context* ctx) const {
        helper_clipboard_cleanup(ctx);
        delete ctx;
    }
};

// What the callbacks sent through the channel.
struct Sent {
    int list_responses = 0;
    std::vector<uint32_t> data_requests;
    std::vector<uint32_t> format_lists;  // number of formats of each list
    std::vector<uint32_t> data_responses;  // dataLen of each response
    int capabilities = 0;
};
Sent sent;

UINT on_list_response(CliprdrClientContext*, const CLIPRDR_FORMAT_LIST_RESPONSE*) {
    ++sent.list_responses;
    return CHANNEL_RC_OK;
}
UINT on_data_request(CliprdrClientContext*, const CLIPRDR_FORMAT_DATA_REQUEST* r) {
    sent.data_requests.push_back(r->requestedFormatId);
    return CHANNEL_RC_OK;
}
UINT on_format_list(CliprdrClientContext*, const CLIPRDR_FORMAT_LIST* l) {
    sent.format_lists.push_back(l->numFormats);
    return CHANNEL_RC_OK;
}
UINT on_data_response(CliprdrClientContext*, const CLIPRDR_FORMAT_DATA_RESPONSE* r) {
    sent.data_responses.push_back(r->common.dataLen);
    return CHANNEL_RC_OK;
}
UINT on_capabilities(CliprdrClientContext*, const CLIPRDR_CAPABILITIES*) {
    ++sent.capabilities;
    return CHANNEL_RC_OK;
}

class ChannelUnderFailingAllocations : public ::testing::Test {
protected:
    void SetUp() override {
        sent = Sent{};
        // Room for what the callbacks send, so that recording it needs no allocation.
        sent.data_requests.reserve(8);
        sent.format_lists.reserve(8);
        sent.data_responses.reserve(8);
        ctx.reset(new helper_context{});
        ctx->clipboard_mask = 17;
        channel.ClientFormatListResponse = on_list_response;
        channel.ClientFormatDataRequest = on_data_request;
        channel.ClientFormatList = on_format_list;
        channel.ClientFormatDataResponse = on_data_response;
        channel.ClientCapabilities = on_capabilities;
        StderrCapture quiet;
        helper_clipboard_channel_connected(ctx.get(), &channel);
    }

    // Runs `call` with every C++ allocation of this thread refused; nullopt when it threw.
    template <class Call>
    static std::optional<UINT> failing(Call call) {
        FailingAllocations fail;
        try {
            return call();
        } catch (...) {
            return std::nullopt;
        }
    }

    UINT data_response(uint32_t format, const std::string& bytes) {
        ctx->remote_format_id = format;
        CLIPRDR_FORMAT_DATA_RESPONSE response{};
        response.common.msgType = CB_FORMAT_DATA_RESPONSE;
        response.common.msgFlags = CB_RESPONSE_OK;
        response.common.dataLen = static_cast<UINT32>(bytes.size());
        response.requestedFormatData = reinterpret_cast<const BYTE*>(bytes.data());
        return helper_cliprdr_server_format_data_response(&channel, &response);
    }

    std::unique_ptr<helper_context, ContextFree> ctx;
    CliprdrClientContext channel{};
};

TEST_F(ChannelUnderFailingAllocations, RemoteTextThatCannotBeConvertedIsReportedEmpty) {
    struct {
        const char* name;
        uint32_t format;
        std::string data;
    } cases[] = {
        {"unicode text", 13, std::string("h\0i\0\0\0", 6)},
        {"8-bit text", 1, "Caf\xE9 au lait, s'il vous pla\xEEt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StderrCapture err;
        clipboard_report_remote(ctx.get(), "old", 3, false);
        err.Take();
        const auto status = failing([&] { return data_response(c.format, c.data); });
        EXPECT_GT(FailingAllocations::refused(), 0u);
        EXPECT_EQ(status, std::optional<UINT>(CHANNEL_RC_OK));
        EXPECT_EQ(err.Take(), "RAVLO-CLIPBOARD-EMPTY\n");
        EXPECT_TRUE(ctx->remote_cached);
        EXPECT_TRUE(ctx->remote_empty);
        EXPECT_FALSE(ctx->remote_request_pending);
    }
}

TEST_F(ChannelUnderFailingAllocations, LongRemoteTextStillLeavesInOneWholeLine) {
    const std::string text(3000, 'a');  // its line is far longer than any short line
    StderrCapture err;
    const auto status = failing([&] {
        clipboard_report_remote(ctx.get(), text.data(), text.size(), false);
        return UINT{0};
    });
    EXPECT_EQ(status, std::optional<UINT>(0));
    std::string base64;
    for (int i = 0; i < 1000; ++i) base64 += "YWFh";  // "aaa"
    EXPECT_EQ(err.Take(), "RAVLO-CLIPBOARD-B64 " + base64 + "\n");
    EXPECT_EQ(ctx->remote_text_len, text.size());
}

TEST_F(ChannelUnderFailingAllocations, EveryOtherCallbackAnswersWithoutThrowing) {
    StderrCapture err;
    ASSERT_TRUE(clipboard_store_local_text(ctx.get(), reinterpret_cast<const uint8_t*>("abc"), 3));

    EXPECT_EQ(failing([&] { return helper_cliprdr_monitor_ready(&channel, nullptr); }), std::optional<UINT>(0));
    EXPECT_EQ(sent.capabilities, 1);
    EXPECT_EQ(sent.format_lists, std::vector<uint32_t>{2});

    CLIPRDR_FORMAT formats[] = {{1, nullptr}, {13, nullptr}};
    CLIPRDR_FORMAT_LIST list{};
    list.numFormats = 2;
    list.formats = formats;
    EXPECT_EQ(failing([&] { return helper_cliprdr_server_format_list(&channel, &list); }), std::optional<UINT>(0));
    EXPECT_EQ(sent.list_responses, 1);
    EXPECT_EQ(sent.data_requests, std::vector<uint32_t>{13});

    for (uint32_t format : {13u, 1u}) {
        CLIPRDR_FORMAT_DATA_REQUEST request{};
        request.requestedFormatId = format;
        EXPECT_EQ(failing([&] { return helper_cliprdr_server_format_data_request(&channel, &request); }),
                  std::optional<UINT>(0));
    }
    EXPECT_EQ(sent.data_responses, (std::vector<uint32_t>{8, 4}));

    ctx->dynres_enabled = true;
    DispClientContext disp{};
    helper_display_channel_connected(ctx.get(), &disp);
    EXPECT_EQ(failing([&] { return helper_disp_control_caps(&disp, 16, 0, 0); }), std::optional<UINT>(0));
    EXPECT_TRUE(ctx->disp_caps_ready);
    helper_display_channel_disconnected(ctx.get());
}

}  // namespace

// The frame writer runs inside FreeRDP's paint callbacks: a staging buffer it cannot have is a
// failed write, not an exception through FreeRDP's frames. This is the first frame of the
// program, so the buffer is not there yet.
TEST(AllocationFailure, FrameWriterWithoutMemoryFailsTheWrite) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const uint32_t width = 4, height = 2, stride = width * 4;
    std::vector<uint8_t> surface(stride * height, 0x7F);
    uint8_t header[HELPER_FRAME_HEADER_SIZE] = {};
    bool written = true;
    {
        FailingAllocations failing;
        EXPECT_NO_THROW(written = helper_write_frame(fds[1], header, surface.data(), stride, {0, 0, width, height}));
    }
    EXPECT_FALSE(written);
    // With memory again the next frame goes out whole.
    EXPECT_TRUE(helper_write_frame(fds[1], header, surface.data(), stride, {0, 0, width, height}));
    close(fds[1]);
    std::vector<uint8_t> got(HELPER_FRAME_HEADER_SIZE + stride * height + 1);
    size_t total = 0;
    for (ssize_t n; (n = read(fds[0], got.data() + total, got.size() - total)) > 0;) total += static_cast<size_t>(n);
    close(fds[0]);
    EXPECT_EQ(total, HELPER_FRAME_HEADER_SIZE + stride * height);
}
