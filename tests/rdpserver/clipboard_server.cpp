/*
 * Wraps FreeRDP's server-side clipboard context and turns the client's clipboard messages into
 * event lines for the test. The library calls static callbacks, and the one that needs the object
 * finds it through the context's custom pointer. A data request is answered at once from the
 * prepared answers, or marked as waiting until AnswerPending supplies one. The mutex in
 * ClipboardAnswers covers both the prepared answers and the waiting mark, because requests arrive
 * on the channel thread while commands come from elsewhere. Start has to succeed before messages
 * can flow.
 */
#include "clipboard_server.h"

#include <cstdio>
#include <stdexcept>

#include "server_output.h"

namespace ravlo::rdpserver {

// The one-shot answer is used up, while the standing one is copied and stays. With a one-shot
// "fail" and a standing "ok", the first request fails and later ones succeed; with neither set the
// result is empty.
std::optional<ClipboardAnswer> ClipboardAnswers::TakeNext() {
    if (one_shot) {
        std::optional<ClipboardAnswer> answer = std::move(one_shot);
        // Moving from an optional leaves it engaged, so without the reset the next request would
        // get a hollowed-out answer.
        one_shot.reset();
        return answer;
    }
    return standing;
}

ClipboardServer::ClipboardServer(HANDLE vcm, rdpContext* context, ClipboardAnswers& answers)
    : context_(cliprdr_server_context_new(vcm)), answers_(answers) {
    if (!context_) throw std::runtime_error("cliprdr_server_context_new failed");
    // The context keeps a raw pointer to this object, so the object must stay at its address until
    // the context is freed; the deleted copy operations help to keep that so.
    context_->custom = this;
    context_->rdpcontext = context;
    context_->autoInitializationSequence = TRUE;
    context_->useLongFormatNames = TRUE;
    context_->streamFileClipEnabled = FALSE;
    context_->fileClipNoFilePaths = FALSE;
    context_->canLockClipData = FALSE;
    context_->ClientCapabilities = OnClientCapabilities;
    context_->ClientFormatList = OnClientFormatList;
    context_->ClientFormatListResponse = OnClientFormatListResponse;
    context_->ClientFormatDataRequest = OnClientFormatDataRequest;
    context_->ClientFormatDataResponse = OnClientFormatDataResponse;
}

ClipboardServer::~ClipboardServer() {
    // Stopping comes before freeing because the channel thread uses the context and calls back
    // into this object.
    if (started_) context_->Stop(context_);
    cliprdr_server_context_free(context_);
}

// A second call after a success does nothing. After a failure started_ stays false, so the
// destructor skips Stop and another attempt is possible.
bool ClipboardServer::Start() {
    if (started_) return true;
    started_ = context_->Start(context_) == CHANNEL_RC_OK;
    return started_;
}

bool ClipboardServer::SendFormatList(const std::vector<ClipboardFormat>& formats) {
    std::vector<CLIPRDR_FORMAT> entries(formats.size());
    for (std::size_t i = 0; i < formats.size(); ++i) {
        entries[i].formatId = formats[i].id;
        // The entries borrow the strings of the caller's list, which must therefore live until
        // ServerFormatList returns. The cast is there only because the C structure has a non-const
        // field.
        entries[i].formatName = formats[i].name.empty() ? nullptr : const_cast<char*>(formats[i].name.c_str());
    }
    CLIPRDR_FORMAT_LIST list{};
    list.common.msgType = CB_FORMAT_LIST;
    list.numFormats = static_cast<UINT32>(entries.size());
    list.formats = entries.empty() ? nullptr : entries.data();
    return context_->ServerFormatList(context_, &list) == CHANNEL_RC_OK;
}

bool ClipboardServer::RequestData(std::uint32_t format_id) {
    CLIPRDR_FORMAT_DATA_REQUEST request{};
    request.common.msgType = CB_FORMAT_DATA_REQUEST;
    // Four bytes is the size of the single 32-bit format id that follows the header.
    request.common.dataLen = 4;  // the library sizes the packet from it
    request.requestedFormatId = format_id;
    return context_->ServerFormatDataRequest(context_, &request) == CHANNEL_RC_OK;
}

bool ClipboardServer::AnswerPending(const ClipboardAnswer& answer) {
    std::lock_guard<std::mutex> lock(answers_.mutex());
    if (!request_waiting_) return false;
    // Cleared before sending, so that one request gets no more than one answer. A false return
    // tells the caller to store the answer for a later request instead.
    request_waiting_ = false;
    SendAnswer(answer);
    return true;
}

// A failure goes out with length zero and no data, even if the answer holds bytes. A successful
// answer may be empty too; it then differs from a failure only in its flag.
UINT ClipboardServer::SendAnswer(const ClipboardAnswer& answer) {
    CLIPRDR_FORMAT_DATA_RESPONSE response{};
    response.common.msgType = CB_FORMAT_DATA_RESPONSE;
    response.common.msgFlags = answer.ok ? CB_RESPONSE_OK : CB_RESPONSE_FAIL;
    response.common.dataLen = answer.ok ? static_cast<UINT32>(answer.data.size()) : 0;
    response.requestedFormatData = answer.ok && !answer.data.empty() ? answer.data.data() : nullptr;
    const UINT status = context_->ServerFormatDataResponse(context_, &response);
    if (answer.ok) {
        EmitLine("cliprdr answered ok" +
                 (answer.data.empty() ? std::string() : " " + HexEncode(answer.data.data(), answer.data.size())));
    } else {
        EmitLine("cliprdr answered fail");
    }
    return status;
}

UINT ClipboardServer::OnClientCapabilities(CliprdrServerContext*, const CLIPRDR_CAPABILITIES* capabilities) {
    // The client's capability sets: their number, and the first set's version and general flags
    // when it is the general set (FreeRDP lays out only that one as a whole record).
    if (capabilities && capabilities->capabilitySets && capabilities->cCapabilitiesSets > 0 &&
        capabilities->capabilitySets[0].capabilitySetType == CB_CAPSTYPE_GENERAL) {
        const auto* general = reinterpret_cast<const CLIPRDR_GENERAL_CAPABILITY_SET*>(capabilities->capabilitySets);
        char line[96];
        snprintf(line, sizeof line, "cliprdr capabilities %u general %u 0x%08X", capabilities->cCapabilitiesSets,
                 general->version, general->generalFlags);
        EmitLine(line);
    } else {
        EmitLine("cliprdr capabilities " + std::to_string(capabilities ? capabilities->cCapabilitiesSets : 0));
    }
    // Reported after the client's capabilities have arrived, which gives the test a point to wait
    // for before it sends clipboard commands.
    EmitLine("cliprdr ready");
    return CHANNEL_RC_OK;
}

UINT ClipboardServer::OnClientFormatList(CliprdrServerContext* context, const CLIPRDR_FORMAT_LIST* list) {
    std::string line = "cliprdr formatlist";
    // A null list skips the loop, so the event line then carries no entries and the list is still
    // acknowledged.
    for (UINT32 i = 0; list && i < list->numFormats; ++i) {
        const CLIPRDR_FORMAT& format = list->formats[i];
        line += " " + std::to_string(format.formatId) + ":";
        // The name is hex encoded so that a space in it cannot split the event line. Format 13
        // without a name appears as "13:".
        if (format.formatName) line += HexEncode(format.formatName);
    }
    EmitLine(line);
    CLIPRDR_FORMAT_LIST_RESPONSE response{};
    response.common.msgType = CB_FORMAT_LIST_RESPONSE;
    response.common.msgFlags = CB_RESPONSE_OK;
    return context->ServerFormatListResponse(context, &response);
}

UINT ClipboardServer::OnClientFormatListResponse(CliprdrServerContext*,
                                                 const CLIPRDR_FORMAT_LIST_RESPONSE* response) {
    const bool ok = response && (response->common.msgFlags & CB_RESPONSE_OK);
    EmitLine(ok ? "cliprdr formatlistresponse ok" : "cliprdr formatlistresponse fail");
    return CHANNEL_RC_OK;
}

UINT ClipboardServer::OnClientFormatDataRequest(CliprdrServerContext* context,
                                                const CLIPRDR_FORMAT_DATA_REQUEST* request) {
    auto* self = static_cast<ClipboardServer*>(context->custom);
    // Held until the answer is sent or the request is marked as waiting. A test that reacts to the
    // event line at once therefore blocks in AnswerPending until that mark is set, and does not
    // miss the request.
    std::lock_guard<std::mutex> lock(self->answers_.mutex());
    EmitLine("cliprdr datarequest " + std::to_string(request ? request->requestedFormatId : 0));
    std::optional<ClipboardAnswer> answer = self->answers_.TakeNext();
    if (!answer) {
        // The client gets no reply yet; returning OK keeps the channel running until a later
        // command answers.
        self->request_waiting_ = true;
        return CHANNEL_RC_OK;
    }
    return self->SendAnswer(*answer);
}

UINT ClipboardServer::OnClientFormatDataResponse(CliprdrServerContext*,
                                                 const CLIPRDR_FORMAT_DATA_RESPONSE* response) {
    // Success needs the OK flag set and the FAIL flag clear, so a response with neither flag, or
    // with both, counts as a failure.
    if (!response || (response->common.msgFlags & CB_RESPONSE_FAIL) ||
        !(response->common.msgFlags & CB_RESPONSE_OK)) {
        EmitLine("cliprdr data fail");
        return CHANNEL_RC_OK;
    }
    std::string line = "cliprdr data ok";
    if (response->common.dataLen > 0 && response->requestedFormatData)
        line += " " + HexEncode(response->requestedFormatData, response->common.dataLen);
    EmitLine(line);
    return CHANNEL_RC_OK;
}

}  // namespace ravlo::rdpserver
