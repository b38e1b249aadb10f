#pragma once
// Certificates for TLS tests, made at run time with the openssl tool: a test
// CA, server certificates it signs, and certificates from a second CA that
// nobody trusts. Point SSL_CERT_FILE at caFile() to trust the test CA.

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace testsupport {

struct CertificatePair {
    std::string certificateFile;
    std::string keyFile;
};

class TestCertificates {
public:
    TestCertificates();

    const std::string& caFile() const { return caFile_; }

    // Made with the set: for localhost and 127.0.0.1; for another host name
    // only; for localhost from the untrusted CA.
    CertificatePair localhost, otherHost, untrustedLocalhost;

    // A server certificate from the test CA for the given DNS names and
    // IP addresses.
    CertificatePair issue(const std::string& name, const std::vector<std::string>& dnsNames,
                          const std::vector<std::string>& ipAddresses = {});
    // A server certificate for the names from a CA that is not trusted.
    CertificatePair issueUntrusted(const std::string& name, const std::vector<std::string>& dnsNames);

    // One shared set per test program (made on first use).
    static TestCertificates& shared();

private:
    CertificatePair issueBy(const std::string& ca, const std::string& name, const std::vector<std::string>& dnsNames,
                            const std::vector<std::string>& ipAddresses);
    void makeCa(const std::string& name);

    TempDir dir_;
    std::string caFile_;
};

}  // namespace testsupport
