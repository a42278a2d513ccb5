// Server certificate pinning: the report lines and the trust decision.
#pragma once

#include <freerdp/freerdp.h>

#include <cstddef>

constexpr size_t HELPER_PIN_MAX = 255;

extern bool certificate_reported;
extern bool certificate_insecure_reported;
extern bool certificate_rejected;

// Normalises a pinned fingerprint: colons and C white space dropped, A-Z lowered, at most 255
// bytes kept. `out` has room for HELPER_PIN_MAX + 1 bytes; returns the kept length.
size_t helper_normalise_pin(const char* value, char out[HELPER_PIN_MAX + 1]);

enum class helper_cert_decision { accept_insecure, need_trust, mismatch, accept };

// The decision for a fingerprint (64 lower-case hex digits, or "") against the switches.
helper_cert_decision helper_decide_certificate(const char* insecure_value, const char* normalised_pin,
                                               const char* fingerprint);

// SHA-256 of DER bytes as 64 lower-case hex digits into out[65]; false when the digest fails.
bool cert_write_hex(const unsigned char* der, size_t length, char out[65]);

int helper_verify_x509_certificate(freerdp* instance, const BYTE* data, size_t length, const char* hostname,
                                   UINT16 port, DWORD flags);
