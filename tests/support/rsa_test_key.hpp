// An RSA key made in the test, for signed deliveries (webhooks): its public
// half as DER (PKCS#1) or as a PEM "PUBLIC KEY", and SHA-256 signatures.
#pragma once

#include <string>
#include <string_view>

namespace test_support {

class RsaTestKey {
 public:
  explicit RsaTestKey(unsigned bits = 2048);
  ~RsaTestKey();
  RsaTestKey(const RsaTestKey&) = delete;
  RsaTestKey& operator=(const RsaTestKey&) = delete;

  bool usable() const { return key_ != nullptr; }
  // RSAPublicKey (PKCS#1) DER.
  std::string public_der() const;
  // SubjectPublicKeyInfo as PEM, 64 characters a line.
  std::string public_pem() const;
  // RSASSA-PKCS1-v1_5 with SHA-256.
  std::string sign(std::string_view bytes) const;

 private:
  void* key_;  // EVP_PKEY
};

}  // namespace test_support
