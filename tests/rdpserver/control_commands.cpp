/*
 * Splits a command line into words, picks a handler by the first word and returns the reply text.
 * Handlers check their arguments first, then change a switch, store a clipboard answer or call the
 * current session. The session may be null, so commands that need a client test for it, while
 * switches and prepared answers can be set before anyone connects. Quit and disconnect only raise
 * flags in the target, which the caller has to act on after the reply.
 */
#include "control_commands.h"

#include <charconv>
#include <vector>

#include "server_output.h"

namespace ravlo::rdpserver {

namespace {
// The words are views into the line and are valid only as long as its text is. Runs of spaces
// count as one separator, so "a  b " gives "a" and "b"; tabs do not separate.
std::vector<std::string_view> Split(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        // Reached when the line ends in spaces; without it an empty last word would be added.
        if (pos == line.size()) break;
        std::size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        words.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// Parses into 64 bits so that a value just past 32 bits, such as 4294967296, is read correctly and
// then refused by the limit instead of wrapping to 0. Signs, trailing characters and empty text
// are refused, and out is written only on success.
bool Number(std::string_view text, std::uint32_t& out, std::uint32_t max = 0xFFFFFFFFu) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value > max) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

bool OnOff(std::string_view word, bool& out) {
    if (word == "on") out = true;
    else if (word == "off") out = false;
    else return false;
    return true;
}

std::string Error(std::string_view reason) { return "error " + std::string(reason); }
const std::string kOk = "ok";

// "ok <hex>" / "ok" (no data) / "fail".
bool ParseAnswer(const std::vector<std::string_view>& words, std::size_t first, ClipboardAnswer& answer) {
    // Here first is the index of the word "ok" or "fail", and its absence is an error.
    if (first >= words.size()) return false;
    if (words[first] == "fail") {
        answer = ClipboardAnswer{};
        return words.size() == first + 1;
    }
    if (words[first] != "ok" || words.size() > first + 2) return false;
    answer.ok = true;
    answer.data.clear();
    // A lone "ok" means success with no bytes. If the hex text is bad, answer has already been
    // changed, so callers may use it only after a true result.
    return words.size() == first + 1 || HexDecode(words[first + 1], answer.data);
}

// Expects the on/off word at index 2 and leaves the flag alone when the word is wrong.
std::string Switch(const std::vector<std::string_view>& w, std::atomic<bool>& flag) {
    bool value = false;
    if (w.size() != 3 || !OnOff(w[2], value)) return Error("expected on or off");
    flag = value;
    return kOk;
}

std::string Clipboard(const std::vector<std::string_view>& w, CommandTarget& target) {
    if (w.size() < 2) return Error("missing cliprdr command");
    // Null both without a client and when the session has no clipboard channel. The respond and
    // autorespond commands still work then, because they can store their answer.
    ClipboardServer* clipboard = target.session ? target.session->clipboard() : nullptr;
    if (w[1] == "respond") {
        ClipboardAnswer answer;
        if (!ParseAnswer(w, 2, answer)) return Error("expected respond ok [<hex>] or respond fail");
        // A request that is already waiting takes the answer now. Otherwise it is kept for the
        // next request, replacing a one-shot answer not yet used.
        if (clipboard && clipboard->AnswerPending(answer)) return kOk;
        std::lock_guard<std::mutex> lock(target.answers.mutex());
        target.answers.one_shot = std::move(answer);
        return kOk;
    }
    if (w[1] == "autorespond") {
        // "off" differs from "fail": with "off", requests wait for a respond command, while a
        // standing "fail" refuses each of them at once.
        if (w.size() == 3 && w[2] == "off") {
            std::lock_guard<std::mutex> lock(target.answers.mutex());
            target.answers.standing.reset();
            return kOk;
        }
        ClipboardAnswer answer;
        if (!ParseAnswer(w, 2, answer)) return Error("expected autorespond ok [<hex>], fail or off");
        std::lock_guard<std::mutex> lock(target.answers.mutex());
        target.answers.standing = std::move(answer);
        return kOk;
    }
    if (w[1] == "formats") {
        std::vector<ClipboardFormat> formats;
        for (std::size_t i = 2; i < w.size(); ++i) {
            const auto colon = w[i].find(':');
            ClipboardFormat format;
            // Without a colon substr takes the whole word, so "13" is an id with no name and
            // "49152:Rich" has both. Names cannot contain spaces, since the line was split on
            // them. One bad entry stops the command before anything is sent.
            if (!Number(w[i].substr(0, colon), format.id)) return Error("bad format entry " + std::string(w[i]));
            if (colon != std::string_view::npos) format.name = std::string(w[i].substr(colon + 1));
            formats.push_back(std::move(format));
        }
        if (!clipboard) return Error("no clipboard channel");
        return clipboard->SendFormatList(formats) ? kOk : Error("sending the format list failed");
    }
    if (w[1] == "request") {
        std::uint32_t id = 0;
        if (w.size() != 3 || !Number(w[2], id)) return Error("expected request <formatId>");
        if (!clipboard) return Error("no clipboard channel");
        return clipboard->RequestData(id) ? kOk : Error("sending the data request failed");
    }
    return Error("unknown cliprdr command");
}

std::string Display(const std::vector<std::string_view>& w, CommandTarget& target) {
    if (w.size() != 3) return Error("expected disp caps on|off|send or disp apply on|off");
    // Has to come before the plain "caps" case, where Switch would refuse "send" as neither on nor
    // off.
    if (w[1] == "caps" && w[2] == "send") {
        DisplayControlServer* display = target.session ? target.session->display() : nullptr;
        if (!display) return Error("display-control channel not open");
        return display->SendCaps() ? kOk : Error("sending the capabilities failed");
    }
    if (w[1] == "caps") return Switch(w, target.switches.disp_caps);
    if (w[1] == "apply") return Switch(w, target.switches.disp_apply);
    return Error("unknown disp command");
}

std::string Paint(const std::vector<std::string_view>& w, CommandTarget& target) {
    if (w.size() != 4 && w.size() != 8) return Error("expected paint R G B [X Y W H]");
    // Words 1 to 7 land in v[0] to v[6]: three colour values up to 255, then X, Y, W and H up to
    // 8192. That limit also keeps X + W at 16384 or less, so the bounds check in
    // PeerSession::Paint cannot wrap around.
    std::uint32_t v[7] = {};
    for (std::size_t i = 1; i < w.size(); ++i)
        if (!Number(w[i], v[i - 1], i <= 3 ? 255 : 8192)) return Error("bad number " + std::string(w[i]));
    std::optional<PaintRect> rect;
    if (w.size() == 8) rect = PaintRect{v[3], v[4], v[5], v[6]};
    if (!target.session) return Error("no client connected");
    const std::string error = target.session->Paint(static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]),
                                                    static_cast<std::uint8_t>(v[2]), rect);
    return error.empty() ? kOk : Error(error);
}
}  // namespace

std::string RunCommand(std::string_view line, CommandTarget& target) {
    const std::vector<std::string_view> w = Split(line);
    if (w.empty()) return Error("empty command");
    if (w[0] == "ping") return kOk;
    if (w[0] == "quit") {
        target.quit = true;
        return kOk;
    }
    if (w[0] == "disconnect") {
        if (!target.session) return Error("no client connected");
        target.disconnect = true;
        return kOk;
    }
    if (w[0] == "frames") {
        if (w.size() != 2) return Error("expected frames on|off");
        // Switch reads its value from the third word, so the command name is repeated to move "on"
        // or "off" there.
        std::vector<std::string_view> as_switch{w[0], w[0], w[1]};
        return Switch(as_switch, target.switches.frames);
    }
    if (w[0] == "paint") return Paint(w, target);
    if (w[0] == "resize") {
        std::uint32_t width = 0, height = 0;
        if (w.size() != 3 || !Number(w[1], width) || !Number(w[2], height)) return Error("expected resize W H");
        if (!target.session) return Error("no client connected");
        // No range check happens here; Resize does it and returns the reason as text, with an
        // empty string meaning success.
        const std::string error = target.session->Resize(width, height);
        return error.empty() ? kOk : Error(error);
    }
    if (w[0] == "cliprdr") return Clipboard(w, target);
    if (w[0] == "disp") return Display(w, target);
    return Error("unknown command " + std::string(w[0]));
}

}  // namespace ravlo::rdpserver
