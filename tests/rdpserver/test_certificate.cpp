/*
 * Creates a temporary key and certificate by running the openssl command, and computes the
 * certificate's SHA-256 fingerprint through the OpenSSL library. The constructor makes the
 * directory, runs the command, then hashes the resulting file; the destructor removes the
 * directory with everything in it.
 */
#include "test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "child_process.h"

namespace ravlo::testing {

namespace {
// An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the X characters in place, hence
// the writable, null-terminated copy of the pattern.
std::string MakeTempDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ravlo-cert-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    return buffer.data();
}
}  // namespace

std::string CertificateFileSha256(const std::string& pem_path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pem_path.c_str(), "rb"), std::fclose);
    if (!file) throw std::runtime_error("cannot open " + pem_path);
    std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), X509_free);
    if (!cert) throw std::runtime_error("no certificate in " + pem_path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A SHA-256 digest has 32 bytes, which the loop below turns into 64 digits.
    if (X509_digest(cert.get(), EVP_sha256(), digest, &length) != 1 || length != 32)
        throw std::runtime_error("cannot hash the certificate in " + pem_path);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 0x0F]);
    }
    return hex;
}

TemporaryCertificate::TemporaryCertificate(const std::string& common_name) : directory_(MakeTempDirectory()) {
    cert_path_ = directory_ + "/server.crt";
    key_path_ = directory_ + "/server.key";
    // The destructor does not run for an object whose constructor throws, so the directory has to
    // be removed here before the exception is passed on.
    try {
        ChildProcess openssl(ChildOptions{{"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                           key_path_, "-out", cert_path_, "-days", "2", "-subj",
                                           "/CN=" + common_name},
                                          {},
                                          {},
                                          {},
                                          {}});
        openssl.CloseStdin();
        const std::optional<ExitStatus> status = openssl.Wait(std::chrono::seconds(60));
        // No status is reported as a time-out; an exit that was not normal, or a non-zero code,
        // also counts as failure. The message carries the command's standard error text.
        if (!status || !status->exited || status->code != 0) {
            openssl.Wait(std::chrono::seconds(1));
            throw std::runtime_error("openssl req failed (" + (status ? status->ToString() : "time-out") +
                                     "): " + openssl.TakeOutput(Stream::kStderr));
        }
        sha256_ = CertificateFileSha256(cert_path_);
    } catch (...) {
        // The error_code overload reports a failed removal without throwing, so the original
        // exception is the one rethrown.
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
        throw;
    }
}

TemporaryCertificate::~TemporaryCertificate() {
    // Removal errors are dropped because an exception leaving a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace ravlo::testing
