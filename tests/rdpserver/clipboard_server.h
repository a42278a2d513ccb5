// The server half of the clipboard channel: announces chosen format lists, answers the
// client's data requests as the test dictates and reports every client message as an event.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <freerdp/server/cliprdr.h>

namespace ravlo::rdpserver {

// How the server answers a data request: with these bytes, or with a failure response.
struct ClipboardAnswer {
    bool ok = false;
    std::vector<std::uint8_t> data;
};

// The answers the test has set up; outlives sessions, shared with the channel thread.
class ClipboardAnswers {
public:
    std::mutex& mutex() { return mutex_; }
    // All members below: call with mutex() held.
    std::optional<ClipboardAnswer> TakeNext();  // one-shot answer first, then the standing one
    std::optional<ClipboardAnswer> one_shot;
    std::optional<ClipboardAnswer> standing;

private:
    std::mutex mutex_;
};

struct ClipboardFormat {
    std::uint32_t id = 0;
    std::string name;  // empty: no name
};

class ClipboardServer {
public:
    ClipboardServer(HANDLE vcm, rdpContext* context, ClipboardAnswers& answers);
    ~ClipboardServer();
    ClipboardServer(const ClipboardServer&) = delete;
    ClipboardServer& operator=(const ClipboardServer&) = delete;

    // Starts the channel thread, which sends capabilities and Monitor Ready.
    bool Start();
    bool SendFormatList(const std::vector<ClipboardFormat>& formats);
    bool RequestData(std::uint32_t format_id);
    // Answers the request that is waiting for an answer; false when none waits.
    bool AnswerPending(const ClipboardAnswer& answer);

private:
    static UINT OnClientCapabilities(CliprdrServerContext* context,
                                     const CLIPRDR_CAPABILITIES* capabilities);
    static UINT OnClientFormatList(CliprdrServerContext* context, const CLIPRDR_FORMAT_LIST* list);
    static UINT OnClientFormatListResponse(CliprdrServerContext* context,
                                           const CLIPRDR_FORMAT_LIST_RESPONSE* response);
    static UINT OnClientFormatDataRequest(CliprdrServerContext* context,
                                          const CLIPRDR_FORMAT_DATA_REQUEST* request);
    static UINT OnClientFormatDataResponse(CliprdrServerContext* context,
                                           const CLIPRDR_FORMAT_DATA_RESPONSE* response);
    UINT SendAnswer(const ClipboardAnswer& answer);  // with answers_.mutex() held

    CliprdrServerContext* context_ = nullptr;
    ClipboardAnswers& answers_;
    bool started_ = false;
    bool request_waiting_ = false;  // guarded by answers_.mutex()
};

}  // namespace ravlo::rdpserver
