/*
 * Decides whether to accept a server certificate and reports the decision as lines for the parent.
 * The callback turns the PEM data into a SHA-256 fingerprint of the DER form, reports it with
 * subject and issuer, then compares it with the pin from the environment after normalising that
 * pin. The global flags outlive a single call, so repeated checks do not repeat the certificate
 * report.
 */
#include "certificate.h"

#include "output.h"

#include <freerdp/crypto/certificate.h>
#include <winpr/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool certificate_reported = false;
bool certificate_insecure_reported = false;
// Set on a missing pin as well as on a mismatch, and not cleared again by a later acceptance.
bool certificate_rejected = false;

size_t helper_normalise_pin(const char* value, char out[HELPER_PIN_MAX + 1]) {
    size_t kept = 0;
    if (value) {
        for (const char* p = value; *p; ++p) {
            const char c = *p;
            // Separators are skipped before the length check, so they do not count towards the
            // limit: "AB:cd" is kept as "abcd", length 4.
            if (c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
            if (kept == HELPER_PIN_MAX) break;
            out[kept++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    out[kept] = '\0';
    return kept;
}

helper_cert_decision helper_decide_certificate(const char* insecure_value, const char* normalised_pin,
                                               const char* fingerprint) {
    // The override is tested first and so wins over any pin. It takes exactly "1"; values such as
    // "true" or "01" leave the check on.
    if (insecure_value && strcmp(insecure_value, "1") == 0) return helper_cert_decision::accept_insecure;
    if (normalised_pin[0] == '\0') return helper_cert_decision::need_trust;
    // An empty fingerprint means the certificate could not be read or hashed; with a pin set that
    // counts as a mismatch, not as a missing pin.
    if (fingerprint[0] == '\0' || strcmp(fingerprint, normalised_pin) != 0) return helper_cert_decision::mismatch;
    return helper_cert_decision::accept;
}

bool cert_write_hex(const unsigned char* der, size_t length, char out[65]) {
    static const char digits[] = "0123456789abcdef";
    unsigned char digest[32];
    if (!winpr_Digest(WINPR_MD_SHA256, der, length, digest, sizeof digest)) return false;
    for (size_t i = 0; i < sizeof digest; ++i) {
        // High half first: the byte 0xA7 gives index 10, "a", then index 7, "7".
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 0x0F];
    }
    out[64] = '\0';
    return true;
}

namespace {

// Each report field takes one line, so a line break inside a certificate name would split the
// report; it becomes a blank.
void one_line(char* text) {
    if (!text) return;
    for (char* p = text; *p; ++p) {
        if (*p == '\r' || *p == '\n') *p = ' ';
    }
}

}  // namespace

// Returns 1 to accept and 0 to refuse. A certificate that cannot be parsed still goes through the
// decision, with an empty fingerprint.
int helper_verify_x509_certificate(freerdp*, const BYTE* data, size_t length, const char*, UINT16, DWORD) {
    char fingerprint[65] = "";
    char* subject = nullptr;
    char* issuer = nullptr;

    if (data && length != 0) {
        // The extra zeroed byte ends the PEM text, which the parser takes as a C string without a
        // length.
        char* pem = static_cast<char*>(calloc(length + 1, 1));
        if (pem) {
            memcpy(pem, data, length);
            rdpCertificate* cert = freerdp_certificate_new_from_pem(pem);
            free(pem);
            if (cert) {
                size_t der_length = 0;
                BYTE* der = freerdp_certificate_get_der(cert, &der_length);
                if (der && der_length != 0 && !cert_write_hex(der, der_length, fingerprint)) fingerprint[0] = '\0';
                free(der);
                subject = freerdp_certificate_get_subject(cert);
                issuer = freerdp_certificate_get_issuer(cert);
                one_line(subject);
                one_line(issuer);
                freerdp_certificate_free(cert);
            }
        }
    }

    // The report comes before the decision, so the parent has the fingerprint even when the
    // connection is then refused.
    if (!certificate_reported) {
        certificate_reported = true;
        helper_line("RAVLO-CERT-SHA256 %s\n", fingerprint);
        helper_line("RAVLO-CERT-SUBJECT %s\n", subject ? subject : "");
        helper_line("RAVLO-CERT-ISSUER %s\n", issuer ? issuer : "");
    }

    char pin[HELPER_PIN_MAX + 1];
    helper_normalise_pin(getenv("RAVLO_RDP_CERT_SHA256"), pin);
    int result = 0;
    switch (helper_decide_certificate(getenv("RAVLO_RDP_CERT_INSECURE"), pin, fingerprint)) {
        case helper_cert_decision::accept_insecure:
            if (!certificate_insecure_reported) {
                certificate_insecure_reported = true;
                helper_line("RAVLO-CERT-INSECURE\n");
            }
            result = 1;
            break;
        case helper_cert_decision::need_trust:
            // Unlike the insecure notice, the two refusal lines are printed on every refused call.
            helper_line("RAVLO-CERT-NEED-TRUST\n");
            certificate_rejected = true;
            break;
        case helper_cert_decision::mismatch:
            helper_line("RAVLO-CERT-MISMATCH\n");
            certificate_rejected = true;
            break;
        case helper_cert_decision::accept:
            result = 1;
            break;
    }
    free(subject);
    free(issuer);
    return result;
}
