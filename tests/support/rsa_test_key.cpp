#include "support/rsa_test_key.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace test_support {

namespace {
EVP_PKEY* as_key(void* key) { return static_cast<EVP_PKEY*>(key); }
}  // namespace

RsaTestKey::RsaTestKey(unsigned bits) : key_(EVP_RSA_gen(bits)) {}

RsaTestKey::~RsaTestKey() { EVP_PKEY_free(as_key(key_)); }

std::string RsaTestKey::public_der() const {
  unsigned char* out = nullptr;
  const int n = i2d_PublicKey(as_key(key_), &out);
  if (n <= 0) return {};
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  OPENSSL_free(out);
  return der;
}

std::string RsaTestKey::public_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, as_key(key_));
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

std::string RsaTestKey::sign(std::string_view bytes) const {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::size_t length = 0;
  EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, as_key(key_));
  EVP_DigestSign(md, nullptr, &length, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string signature(length, '\0');
  EVP_DigestSign(md, reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  EVP_MD_CTX_free(md);
  signature.resize(length);
  return signature;
}

}  // namespace test_support
