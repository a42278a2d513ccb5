/*
 * Checks the three steps of judging a certificate: cleaning up a configured pin, deciding from the
 * pin and the fingerprint, and writing a digest as hex. The decision cases clean the pin first,
 * because the decision compares it with a fingerprint that is already bare lower-case hex.
 */
#include "certificate.h"

#include <gtest/gtest.h>

#include <string>

namespace {
const std::string kPrint = "a464ac72616317a1cab365f4615c7520d121c4bea22f339d6eedc1682bea2482";

std::string normalise(const char* value) {
    char out[HELPER_PIN_MAX + 1];
    const size_t n = helper_normalise_pin(value, out);
    // The returned length has to match the terminated string, also when input was dropped or cut.
    EXPECT_EQ(n, std::string(out).size());
    return out;
}
}  // namespace

TEST(CertificatePin, Normalises) {
    struct {
        const char* value;
        std::string expected;
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {" :\t\n\v\f\r::", ""},
        {"A4:64:AC", "a464ac"},
        {"a4 64\tac\r\n72", "a464ac72"},
        {"sha256=A4", "sha256=a4"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise(c.value), c.expected) << (c.value ? c.value : "(unset)");
    // Of 300 digits 255 remain, and the result is still terminated.
    EXPECT_EQ(normalise(std::string(300, 'F').c_str()), std::string(255, 'f'));
    EXPECT_EQ(normalise((std::string(255, 'F') + ":::").c_str()), std::string(255, 'f'));
}

TEST(CertificatePin, Decides) {
    using D = helper_cert_decision;
    // Puts a colon before each pair but the first, giving "A4:64:AC" and so on: 64 digits and 31
    // colons.
    const std::string upper_colons = [] {
        std::string s;
        for (size_t i = 0; i < kPrint.size(); i += 2) s += (i ? ":" : "") + kPrint.substr(i, 2);
        for (auto& c : s) c = static_cast<char>(toupper(c));
        return s;
    }();
    // Only the exact text "1" switches checking off; "01" and "1 " fall through to the pin. An
    // empty pin asks for trust, while a pin that cannot be matched, even for lack of a
    // fingerprint, is a mismatch.
    struct {
        const char* name;
        const char* insecure;
        std::string pin;
        std::string fingerprint;
        D expected;
    } cases[] = {
        {"insecure accepts without pin", "1", "", kPrint, D::accept_insecure},
        {"insecure accepts a differing pin", "1", "00", kPrint, D::accept_insecure},
        {"insecure accepts without fingerprint", "1", "", "", D::accept_insecure},
        {"insecure with trailing blank stays on", "1 ", "", kPrint, D::need_trust},
        {"insecure 01 stays on", "01", "", kPrint, D::need_trust},
        {"insecure word stays on", "yes", kPrint, kPrint, D::accept},
        {"no pin", nullptr, "", kPrint, D::need_trust},
        {"pin without fingerprint", nullptr, kPrint, "", D::mismatch},
        {"differing pin", nullptr, "00" + kPrint.substr(2), kPrint, D::mismatch},
        {"one digit more", nullptr, kPrint + "0", kPrint, D::mismatch},
        {"label in front", nullptr, "sha256" + kPrint, kPrint, D::mismatch},
        {"upper case with colons", nullptr, upper_colons, kPrint, D::accept},
    };
    for (const auto& c : cases) {
        char pin[HELPER_PIN_MAX + 1];
        helper_normalise_pin(c.pin.c_str(), pin);
        EXPECT_EQ(helper_decide_certificate(c.insecure, pin, c.fingerprint.c_str()), c.expected) << c.name;
    }
}

TEST(CertificatePin, FingerprintIsLowerCaseSha256) {
    // 32 digest bytes give 64 digits, plus the terminator.
    char hex[65];
    const unsigned char abc[] = {'a', 'b', 'c'};
    ASSERT_TRUE(cert_write_hex(abc, sizeof abc, hex));
    EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
