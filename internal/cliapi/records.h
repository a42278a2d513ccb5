// The JSON records of the desktop application's local API, the error envelope, and the
// encoding of request bodies.
//
// Decoding rules, the same for every record: the text must be exactly one JSON value; a key that
// names no field is ignored; a key goes to the field with exactly that key, else to one whose key
// differs only in letter case; a later value for the same field wins; null leaves a field as it is;
// a value of the wrong type, or a fractional or out-of-range number for an integer, fails.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "errs/errs.h"

namespace cliapi {

struct StatusResponse {
    std::string Version;
    int64_t PID = 0;
    int64_t HostCount = 0;
    int64_t SessionCount = 0;
};

struct HostView {
    std::string ID;
    std::string Name;
    std::string Address;
    int64_t Port = 0;
    std::string Protocol;
    std::string Group;
    std::vector<std::string> Tags;
};

struct SessionView {
    std::string ID;
    std::string HostID;
    std::string Title;
    std::string Kind;
    std::string State;
};

struct ExecResponse {
    int64_t ExitCode = 0;
    std::string Output;
    bool Truncated = false;
};

struct SftpEntry {
    std::string Name;
    std::string Type;
    int64_t Size = 0;
    std::string ModTime;
};

struct SftpListResponse {
    std::string Path;
    std::vector<SftpEntry> Entries;
    bool Truncated = false;
};

struct SftpReadResponse {
    std::string Path;
    std::string Content;
    int64_t Size = 0;
    bool Truncated = false;
    std::string Hash;
};

struct SftpWriteResponse {
    bool Saved = false;
    bool Conflict = false;
    std::string CurrentHash;
};

// {"error": {"code": ..., "message": ...}}
struct ErrorBody {
    std::string Code;
    std::string Message;
};
struct ErrorEnvelope {
    ErrorBody Error;
};

struct Handshake {
    int64_t Version = 0;
    int64_t Port = 0;
    std::string Token;
    int64_t PID = 0;
};

// Each decodes the whole text into a fresh record; on failure the record is left empty and the
// JSON reader's error is returned.
errs::error Decode(std::string_view text, StatusResponse& out);
errs::error Decode(std::string_view text, std::vector<HostView>& out);
errs::error Decode(std::string_view text, std::vector<SessionView>& out);
errs::error Decode(std::string_view text, SessionView& out);
errs::error Decode(std::string_view text, ExecResponse& out);
errs::error Decode(std::string_view text, SftpListResponse& out);
errs::error Decode(std::string_view text, SftpReadResponse& out);
errs::error Decode(std::string_view text, SftpWriteResponse& out);
errs::error Decode(std::string_view text, ErrorEnvelope& out);
errs::error Decode(std::string_view text, Handshake& out);

// True when two JSON keys are equal under Unicode simple case folding (how a key finds its field
// when no field has exactly that key).
bool KeyFoldEqual(std::string_view a, std::string_view b);

// A request body as one compact JSON object, keys in byte order. Besides the standard escapes,
// "<", ">", "&", U+2028 and U+2029 are written as \u003c, \u003e, \u0026, \u2028, \u2029, and each
// byte that is not valid UTF-8 as \ufffd.
std::string EncodeRequest(const std::map<std::string, std::string>& body);

// The same escaping for one string, quotes included.
std::string EncodeString(std::string_view text);

}  // namespace cliapi
