// Certificates made for one test run: a test CA with a server certificate for
// 127.0.0.1 signed by it, and a self-signed certificate that nobody trusts.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace murmo::testing {

struct TestPki {
  std::string ca_cert;      // PEM file of the test CA
  std::string server_cert;  // for 127.0.0.1, signed by the test CA
  std::string server_key;
  std::string self_signed_cert;  // for 127.0.0.1, signed by itself
  std::string self_signed_key;
};

// Writes the files into `dir`.
TestPki make_test_pki(const std::string& dir);

}  // namespace murmo::testing
