/*
 * Drives the openssl command line to build two certificate authorities and the server certificates
 * they sign, all as files in one temporary directory. Both public issue functions go through the
 * same signing routine and differ only in the authority they name. The files disappear with the
 * object, so the paths in a pair are usable only while it lives.
 */
#include "support/TestCertificates.h"

#include <fstream>
#include <stdexcept>

#include "support/Process.h"

namespace testsupport {
namespace {

void run(const std::vector<std::string>& argv) {
    auto result = runProcess(argv);
    if (result.exitCode != 0) throw std::runtime_error("openssl failed: " + result.errors);
}

// These arguments are spliced into each "openssl req" call to make a fresh P-256 key. -nodes
// leaves the key unencrypted, so no passphrase is asked for.
std::vector<std::string> newKey(const std::string& keyFile) {
    return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", keyFile};
}

}  // namespace

TestCertificates::TestCertificates() {
    // Both authorities must exist before anything is issued, because signing reads their
    // certificate and key files.
    makeCa("ca");
    makeCa("untrusted-ca");
    caFile_ = dir_.file("ca.crt");
    localhost = issue("localhost", {"localhost"}, {"127.0.0.1"});
    otherHost = issue("other-host", {"other.example"});
    untrustedLocalhost = issueUntrusted("untrusted-localhost", {"localhost"});
}

void TestCertificates::makeCa(const std::string& name) {
    std::vector<std::string> argv = {"openssl", "req", "-x509"};
    for (auto& a : newKey(dir_.file(name + ".key")))
        argv.push_back(a);
    // Both authorities get the same subject name, so they differ by key and not by name.
    for (auto a : {"-days", "3", "-subj", "/CN=Wendgate test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                   "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-out"})
        argv.push_back(a);
    argv.push_back(dir_.file(name + ".crt"));
    run(argv);
}

CertificatePair TestCertificates::issueBy(const std::string& ca, const std::string& name,
                                          const std::vector<std::string>& dnsNames,
                                          const std::vector<std::string>& ipAddresses) {
    // The name is the stem of all the files made here, so issuing again under a used name
    // overwrites the earlier pair.
    CertificatePair pair{dir_.file(name + ".crt"), dir_.file(name + ".key")};
    std::vector<std::string> request = {"openssl", "req"};
    for (auto& a : newKey(pair.keyFile))
        request.push_back(a);
    for (auto a : {"-subj", "/CN=test server", "-out"})
        request.push_back(a);
    request.push_back(dir_.file(name + ".csr"));
    run(request);

    // Joins the names with commas: localhost plus one IP address gives "DNS:localhost,IP:"
    // followed by that address.
    std::string names;
    for (const auto& dns : dnsNames)
        names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    for (const auto& ip : ipAddresses)
        names += (names.empty() ? "IP:" : ",IP:") + ip;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(dir_.file(name + ".ext"))
        << "subjectAltName=" << names << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    // Signs the request with the authority's key; -CAcreateserial makes the serial number file
    // when there is none yet.
    run({"openssl", "x509", "-req", "-in", dir_.file(name + ".csr"), "-CA", dir_.file(ca + ".crt"), "-CAkey",
         dir_.file(ca + ".key"), "-CAcreateserial", "-days", "3", "-extfile", dir_.file(name + ".ext"), "-out",
         pair.certificateFile});
    return pair;
}

CertificatePair TestCertificates::issue(const std::string& name, const std::vector<std::string>& dnsNames,
                                        const std::vector<std::string>& ipAddresses) {
    return issueBy("ca", name, dnsNames, ipAddresses);
}

CertificatePair TestCertificates::issueUntrusted(const std::string& name, const std::vector<std::string>& dnsNames) {
    return issueBy("untrusted-ca", name, dnsNames, {});
}

TestCertificates& TestCertificates::shared() {
    // Construction runs openssl eight times, once per authority and twice per certificate; the
    // static does that once, even when threads race for the first use.
    static TestCertificates certificates;
    return certificates;
}

}  // namespace testsupport
