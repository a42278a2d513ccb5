/*
 * Builds the errors of the client. Three fixed values name common failures; cannotReach wraps the
 * first of them, adding the cause to its message. Usage and API errors have types of their own and
 * are made through the functions here.
 */
#include "client.h"
#include "cliapi/records.h"

namespace ravlo {

const errs::error errCannotReach = errs::New("cannot reach the Ravlo app");
const errs::error errUnauthorized = errs::New("unauthorized");
const errs::error errHandshakeMissing = errs::New("handshake file is missing or invalid");

errs::error newUsageError(std::string text) { return std::make_shared<usageError>(std::move(text)); }

std::string apiError::message() const {
    std::string suffix = " (HTTP " + std::to_string(status) + ")";
    // With status 409 and code "CONFLICT", an empty message gives "CONFLICT (HTTP 409)", without a
    // dangling colon.
    if (msg.empty()) return code + suffix;
    return code + ": " + msg + suffix;
}

errs::error newAPIError(int status, std::string code, std::string message) {
    return std::make_shared<apiError>(status, std::move(code), std::move(message));
}

errs::error decodeAPIError(int status, std::string_view body) {
    cliapi::ErrorEnvelope envelope;
    // Null here means that the body is no usable error envelope, not that the call succeeded;
    // callers must be ready for it.
    if (cliapi::Decode(body, envelope) || envelope.Error.Code.empty()) return nullptr;
    return newAPIError(status, envelope.Error.Code, envelope.Error.Message);
}

errs::error cannotReach(const errs::error& cause) {
    return errs::Wrap(errCannotReach->message() + ": " + errs::text(cause), {errCannotReach, cause});
}

errs::error cannotReach(const std::string& cause) {
    return errs::Wrap(errCannotReach->message() + ": " + cause, errCannotReach);
}

}  // namespace ravlo
