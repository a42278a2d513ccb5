// A throw-away self-signed TLS certificate for test servers, made with the openssl command.
#pragma once

#include <string>

namespace ravlo::testing {

class TemporaryCertificate {
public:
    // Generates an RSA-2048 key and a self-signed certificate (subject CN=`common_name`) in a
    // fresh directory under $TMPDIR (or /tmp). Throws std::runtime_error on failure.
    explicit TemporaryCertificate(const std::string& common_name = "ravlo-test-server");
    ~TemporaryCertificate();
    TemporaryCertificate(const TemporaryCertificate&) = delete;
    TemporaryCertificate& operator=(const TemporaryCertificate&) = delete;

    const std::string& directory() const { return directory_; }
    const std::string& cert_path() const { return cert_path_; }
    const std::string& key_path() const { return key_path_; }
    // SHA-256 of the certificate's DER encoding: 64 lower-case hexadecimal digits.
    const std::string& sha256() const { return sha256_; }

private:
    std::string directory_;
    std::string cert_path_;
    std::string key_path_;
    std::string sha256_;
};

// SHA-256 fingerprint (64 lower-case hex digits) of the first certificate in a PEM file,
// computed with OpenSSL. Throws std::runtime_error when the file holds no certificate.
std::string CertificateFileSha256(const std::string& pem_path);

}  // namespace ravlo::testing
