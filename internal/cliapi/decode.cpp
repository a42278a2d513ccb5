/*
 * Turns JSON text into the record types in two stages. ParseJSON checks and repairs the text and
 * has keysInOrder build a value tree that keeps repeated keys; then the `set` overloads walk that
 * tree, each record listing its keys with `bind` and decodeObject matching them. Inside the walk a
 * mismatch is thrown as decodeFailure, which decodeTop turns into an error value, so callers of
 * Decode get an error or a filled record. Running out of memory is the exception that passes
 * through both stages.
 */
#include <unicode/uchar.h>

#include <functional>
#include <limits>
#include <vector>
#include <new>
#include <nlohmann/json.hpp>

#include "errs/quote.h"
#include "json_text.h"
#include "records.h"
#include "utf8/utf8.h"

namespace cliapi {
namespace {

using json = nlohmann::ordered_json;

// Thrown inside the decoder only; Decode turns it into an error value.
struct decodeFailure {
    std::string text;
};

const char* kindOf(const json& v) {
    switch (v.type()) {
        case json::value_t::string: return "string";
        case json::value_t::boolean: return "boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return "number";
        case json::value_t::array: return "array";
        case json::value_t::object: return "object";
        default: return "null";
    }
}

// An empty key stands for the value at the top of the text, so the message then names no key: the
// text 5 read as a record gives "cannot decode number as object". Elements of a list are reported
// under the key of the list.
[[noreturn]] void wrongType(const json& v, const char* want, std::string_view key) {
    std::string where = key.empty() ? std::string() : " for key " + errs::Quote(key);
    throw decodeFailure{"cannot decode " + std::string(kindOf(v)) + " as " + want + where};
}

void set(const json& v, std::string& out, std::string_view key) {
    if (!v.is_string()) wrongType(v, "text", key);
    out = v.get<std::string>();
}

void set(const json& v, bool& out, std::string_view key) {
    if (!v.is_boolean()) wrongType(v, "boolean", key);
    out = v.get<bool>();
}

// The parser stores a literal without a minus sign as unsigned and a negative one as signed, so
// both kinds are accepted here. 9223372036854775807 fits; 9223372036854775808 is reported as out
// of range. A number with a fraction or exponent is a float and is refused even when it is whole,
// as 1.0 is, and so is an integer too large for 64 bits, which the parser also stores as a float.
void set(const json& v, int64_t& out, std::string_view key) {
    // is_number_integer is true for unsigned values as well, so they are excluded here and get
    // their range check below.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        out = v.get<int64_t>();
        return;
    }
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            out = static_cast<int64_t>(u);
            return;
        }
        throw decodeFailure{"number " + v.dump() + " out of range for key " + errs::Quote(key)};
    }
    if (v.is_number_float()) {
        throw decodeFailure{"cannot decode number " + v.dump() + " as integer for key " + errs::Quote(key)};
    }
    wrongType(v, "integer", key);
}

// These declarations have to stand before `bind`. Its call to `set` sits in a template, where
// ordinary lookup sees only what is declared earlier, and argument-dependent lookup does not
// search this unnamed namespace.
template <class T>
void set(const json& v, std::vector<T>& out, std::string_view key);
void set(const json& v, StatusResponse& r, std::string_view key);
void set(const json& v, HostView& r, std::string_view key);
void set(const json& v, SessionView& r, std::string_view key);
void set(const json& v, ExecResponse& r, std::string_view key);
void set(const json& v, SftpEntry& r, std::string_view key);
void set(const json& v, SftpListResponse& r, std::string_view key);
void set(const json& v, SftpReadResponse& r, std::string_view key);
void set(const json& v, SftpWriteResponse& r, std::string_view key);
void set(const json& v, ErrorBody& r, std::string_view key);
void set(const json& v, ErrorEnvelope& r, std::string_view key);
void set(const json& v, Handshake& r, std::string_view key);

// One key a record knows, with the action that decodes a value into its member.
struct field {
    const char* key;
    std::function<void(const json&)> assign;
};

// The lambda holds a reference to the member and the bare key pointer, so a field may be used only
// while the record lives, and the key has to be a string that outlives it, such as a literal.
template <class T>
field bind(const char* key, T& target) {
    return {key, [key, &target](const json& v) { set(v, target, key); }};
}

// Walks the members in the order written and assigns each as it comes, so of two that match the
// same field the later one wins: {"pid":1,"PID":2} leaves 2. Keys that match no field are ignored,
// and fields that get no value keep what the record held before.
void decodeObject(const json& v, std::vector<field> fields, std::string_view key) {
    if (!v.is_object()) wrongType(v, "object", key);
    for (const auto& [name, value] : v.items()) {
        const field* hit = nullptr;
        for (const auto& f : fields) {
            if (name == f.key) { hit = &f; break; }
        }
        if (!hit) {
            // Tried only after no field matched exactly, so an exact spelling takes precedence
            // over one that differs in case.
            for (const auto& f : fields) {
                if (KeyFoldEqual(name, f.key)) { hit = &f; break; }
            }
        }
        // A null leaves the member as it is: {"pid":1,"pid":null} keeps 1.
        if (hit && !value.is_null()) hit->assign(value);
    }
}

void set(const json& v, StatusResponse& r, std::string_view key) {
    decodeObject(v, {bind("version", r.Version), bind("pid", r.PID), bind("hostCount", r.HostCount),
                     bind("sessionCount", r.SessionCount)}, key);
}

void set(const json& v, HostView& r, std::string_view key) {
    decodeObject(v, {bind("id", r.ID), bind("name", r.Name), bind("address", r.Address), bind("port", r.Port),
                     bind("protocol", r.Protocol), bind("group", r.Group), bind("tags", r.Tags)}, key);
}

void set(const json& v, SessionView& r, std::string_view key) {
    decodeObject(v, {bind("id", r.ID), bind("hostId", r.HostID), bind("title", r.Title), bind("kind", r.Kind),
                     bind("state", r.State)}, key);
}

void set(const json& v, ExecResponse& r, std::string_view key) {
    decodeObject(v, {bind("exitCode", r.ExitCode), bind("output", r.Output), bind("truncated", r.Truncated)}, key);
}

void set(const json& v, SftpEntry& r, std::string_view key) {
    decodeObject(v, {bind("name", r.Name), bind("type", r.Type), bind("size", r.Size), bind("modTime", r.ModTime)},
                 key);
}

// `entries` goes through the list overload, which calls the SftpEntry overload for each element
// that is not null.
void set(const json& v, SftpListResponse& r, std::string_view key) {
    decodeObject(v, {bind("path", r.Path), bind("entries", r.Entries), bind("truncated", r.Truncated)}, key);
}

void set(const json& v, SftpReadResponse& r, std::string_view key) {
    decodeObject(v, {bind("path", r.Path), bind("content", r.Content), bind("size", r.Size),
                     bind("truncated", r.Truncated), bind("hash", r.Hash)}, key);
}

void set(const json& v, SftpWriteResponse& r, std::string_view key) {
    decodeObject(v, {bind("saved", r.Saved), bind("conflict", r.Conflict), bind("currentHash", r.CurrentHash)},
                 key);
}

void set(const json& v, ErrorBody& r, std::string_view key) {
    decodeObject(v, {bind("code", r.Code), bind("message", r.Message)}, key);
}

// A repeated "error" object is decoded into the same ErrorBody, so the two merge: a code from the
// first stays when the second has only a message.
void set(const json& v, ErrorEnvelope& r, std::string_view key) {
    decodeObject(v, {bind("error", r.Error)}, key);
}

void set(const json& v, Handshake& r, std::string_view key) {
    decodeObject(v, {bind("version", r.Version), bind("port", r.Port), bind("token", r.Token), bind("pid", r.PID)},
                 key);
}

template <class T>
void set(const json& v, std::vector<T>& out, std::string_view key) {
    if (!v.is_array()) wrongType(v, "list", key);
    // A repeated key replaces the earlier list instead of adding to it.
    out.clear();
    out.reserve(v.size());
    for (const auto& element : v) {
        T item{};
        // A null element still takes its place as a default item, so [null, {"id":"a"}] gives two
        // items and positions agree with the text.
        if (!element.is_null()) set(element, item, key);
        out.push_back(std::move(item));
    }
}

// The reader's message without its "[json.exception.parse_error.101] " tag.
std::string readerMessage(const std::exception& e) {
    std::string text = e.what();
    if (!text.empty() && text[0] == '[') {
        // Without a closing "] " the message is left whole.
        auto close = text.find("] ");
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    return text;
}

// Text strings may carry bytes that are not UTF-8; each such byte reads as U+FFFD. Outside a string
// such a byte is a syntax error either way.
std::string withValidUTF8(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    while (!text.empty()) {
        size_t size = 0;
        if (errs::DecodeRune(text, size) < 0) {
            clean += "\xEF\xBF\xBD";
        } else {
            clean.append(text.substr(0, size));
        }
        text.remove_prefix(size);
    }
    return clean;
}

// Builds the value as the reader's own parse would, except that a key written twice in one object
// is kept twice, each in its place (the reader's object keeps one: the first place, the last
// value), so that decoding meets every key and value in the order written.
class keysInOrder {
public:
    explicit keysInOrder(json& root) : root_(root) {}

    bool null() { return place(nullptr) != nullptr; }
    bool boolean(bool v) { return place(v) != nullptr; }
    bool number_integer(json::number_integer_t v) { return place(v) != nullptr; }
    bool number_unsigned(json::number_unsigned_t v) { return place(v) != nullptr; }
    bool number_float(json::number_float_t v, const json::string_t&) { return place(v) != nullptr; }
    bool string(json::string_t& v) { return place(std::move(v)) != nullptr; }
    bool binary(json::binary_t& v) { return place(json::binary(std::move(v))) != nullptr; }
    // The new container is put in its place first and filled there through the pointer on the
    // stack. For {"a":[1,2]} the object becomes the root, the array goes into the value of "a", 1
    // and 2 are appended to the array, and the two end calls empty the stack.
    bool start_object(std::size_t) {
        open_.push_back(place(json::object()));
        return true;
    }
    bool key(json::string_t& name) {
        // The ordered object is a vector of pairs underneath. Its own emplace looks for an equal
        // key and would not add a second one, so the member is appended through the vector base.
        auto& members = static_cast<json::object_t::Container&>(*open_.back()->get_ptr<json::object_t*>());
        members.emplace_back(std::move(name), nullptr);
        // One pointer is enough for all depths: a nested object overwrites it, but the outer
        // object reads its next key, which sets it again, before it needs it.
        member_ = &members.back().second;
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open_.push_back(place(json::array()));
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    // Throwing takes the error straight to the catch in ParseJSON. The other handlers return true,
    // so the result of sax_parse carries nothing more.
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        throw e;
    }

private:
    // Puts a value where the text has got to; a container stays open until its end. An open
    // container grows only after its newest member is closed, so the pointers stay valid.
    json* place(json v) {
        // With no container open this is the outermost value of the text.
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        json& top = *open_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        *member_ = std::move(v);
        return member_;
    }

    json& root_;
    std::vector<json*> open_;
    json* member_ = nullptr;  // the value of the key just read
};

// `out` is reset first and the record is built aside, so after an error the caller holds a default
// record, not a half-filled one. A text that is just null succeeds and leaves the default too.
template <class T>
errs::error decodeTop(std::string_view text, T& out) {
    out = T{};
    json v;
    if (errs::error e = ParseJSON(text, v)) return e;
    if (v.is_null()) return nullptr;
    try {
        T result{};
        set(v, result, "");
        out = std::move(result);
        return nullptr;
    } catch (const decodeFailure& f) {
        return errs::New(f.text);
    } catch (const std::bad_alloc&) {
        throw;  // out of memory is no property of the text: the run ends on it
    } catch (const std::exception& e) {
        return errs::New(readerMessage(e));
    }
}

}  // namespace

// Builds into a local value and moves it out at the end, so `out` is untouched when an error is
// returned.
errs::error ParseJSON(std::string_view text, json& out) {
    // The reader would skip a byte-order mark; it is no JSON.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return errs::New("invalid character 'ï' looking for beginning of value");
    // The reader would also take a NUL byte for the end of the text and ignore what follows; a raw
    // NUL is valid nowhere in JSON.
    if (text.find('\0') != std::string_view::npos) return errs::New("invalid character '\\x00' in JSON text");
    // Declared outside the branch because `text` may point into it until the parse is over.
    std::string cleaned;
    if (!utf8::Valid(text)) {
        cleaned = withValidUTF8(text);
        text = cleaned;
    }
    try {
        json value;
        keysInOrder builder(value);
        // The parse is strict by default: anything but white space after the value is an error.
        json::sax_parse(text.begin(), text.end(), &builder);
        out = std::move(value);
        return nullptr;
    } catch (const std::bad_alloc&) {
        throw;  // out of memory is no property of the text: the run ends on it
    } catch (const std::exception& e) {
        return errs::New(readerMessage(e));
    }
}

// Compares one code point at a time with simple case folding, so "PID" equals "pid", while "ß"
// does not equal "ss", since no character folds to two. The two sides advance by their own sizes:
// the Kelvin sign takes three bytes and folds to the one-byte "k". A byte that does not decode is
// never folded.
bool KeyFoldEqual(std::string_view a, std::string_view b) {
    while (!a.empty() && !b.empty()) {
        size_t na = 0, nb = 0;
        int ra = errs::DecodeRune(a, na);
        int rb = errs::DecodeRune(b, nb);
        if (ra != rb && (ra < 0 || rb < 0 ||
                         u_foldCase(ra, U_FOLD_CASE_DEFAULT) != u_foldCase(rb, U_FOLD_CASE_DEFAULT))) {
            return false;
        }
        a.remove_prefix(na);
        b.remove_prefix(nb);
    }
    return a.empty() && b.empty();
}

// These overloads are the ways in from outside, as decodeTop is local to this file. SftpEntry and
// ErrorBody have none and are decoded only as parts of other records.
errs::error Decode(std::string_view text, StatusResponse& out) { return decodeTop(text, out); }
errs::error Decode(std::string_view text, std::vector<HostView>& out) { return decodeTop(text, out); }
errs::error Decode(std::string_view text, std::vector<SessionView>& out) { return decodeTop(text, out); }
errs::error Decode(std::string_view text, SessionView& out) { return decodeTop(text, out); }
errs::error Decode(std::string_view text, ExecResponse& out) { return decodeTop(text, out); }
errs::error Decode(std::string_view text, SftpListResponse& out) { return decodeTop(text, out); }
errs::error Decode(std::string_view text, SftpReadResponse& out) { return decodeTop(text, out); }
errs::error Decode(std::string_view text, SftpWriteResponse& out) { return decodeTop(text, out); }
errs::error Decode(std::string_view text, ErrorEnvelope& out) { return decodeTop(text, out); }
errs::error Decode(std::string_view text, Handshake& out) { return decodeTop(text, out); }

}  // namespace cliapi
