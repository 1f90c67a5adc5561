#pragma once
// A self-signed certificate for 127.0.0.1 and localhost, made with the openssl
// tool at test time, for the TLS mode of the fake.

#include <filesystem>

namespace qv::test {

struct TestCert {
  std::filesystem::path cert;  // PEM; also the CA file a client must trust
  std::filesystem::path key;   // PEM, unencrypted
};

// Writes cert.pem and key.pem into `dir`; throws when openssl fails.
TestCert make_test_cert(const std::filesystem::path& dir);

}  // namespace qv::test
