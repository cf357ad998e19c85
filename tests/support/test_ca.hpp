// A certificate authority made in the test, for TLS peers on loopback:
// clients trust its certificate (a PEM file the test passes in), servers
// present certificates it issued. Keys are P-256, valid from an hour ago
// for a day. Nothing here turns any check off.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace test_support {

struct IssuedCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

class TestCa {
 public:
  explicit TestCa(const std::string& common_name = "Kivo Test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& certificate_pem() const { return certificate_pem_; }
  // A server certificate for these DNS names and IP addresses (its
  // subjectAltName), signed by this CA.
  IssuedCertificate issue(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string certificate_pem_;
};

}  // namespace test_support
