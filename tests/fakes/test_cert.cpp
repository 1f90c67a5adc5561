/*
 * Runs the openssl tool through the shell to write a one-day P-256 certificate and its key into a
 * directory, creating that directory first if needed.
 */
#include "fakes/test_cert.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qv::test {

TestCert make_test_cert(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  TestCert c{dir / "cert.pem", dir / "key.pem"};
  // The single quotes keep a path with spaces as one argument.
  const std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
      c.key.string() + "' -out '" + c.cert.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
  return c;
}

}  // namespace qv::test
