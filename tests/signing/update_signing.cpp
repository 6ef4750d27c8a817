/*
 * Signs update installers with Ed25519 keys that are either freshly generated or read from a PEM
 * file. The installer's bytes enter the signature only through their SHA-256, which is put into a
 * short text together with the name and version; that text is what gets signed. Signatures and
 * public keys leave as base64, and an empty string means that OpenSSL refused.
 */
#include "tests/signing/update_signing.h"

#include <openssl/pem.h>

#include <cstdio>

namespace update_signing {

std::string base64(std::string_view raw) {
  // EVP_EncodeBlock also writes a closing NUL that its result does not count: 32 bytes need 45
  // here and are cut to 44.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    out += pair;
  }
  return out;
}

// A verifier must rebuild this text byte for byte, including the last newline.
std::string statement(std::string_view name, std::string_view version, std::string_view installer) {
  return "pelix-update-v1\n" + std::string(name) + "\n" + std::string(version) + "\n" + sha256_hex(installer) + "\n";
}

// Copies of a Key share one EVP_PKEY, freed with the last of them.
Key generate_key() { return Key{std::shared_ptr<EVP_PKEY>(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free)}; }

std::string test_key_file() { return PELIX_UPDATER_TEST_KEY; }

std::optional<Key> test_key() {
  std::FILE* f = std::fopen(PELIX_UPDATER_TEST_KEY, "r");
  if (!f) return std::nullopt;
  EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!pkey) return std::nullopt;
  return Key{std::shared_ptr<EVP_PKEY>(pkey, EVP_PKEY_free)};
}

std::string public_key_base64(const Key& key) {
  unsigned char raw[32];
  // Goes in as the buffer's capacity and comes back as the bytes written.
  std::size_t length = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key.pkey.get(), raw, &length) != 1) return "";
  return base64(std::string_view(reinterpret_cast<const char*>(raw), length));
}

std::string sign_base64(const Key& key, std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  // The digest stays null because Ed25519 does its own hashing, and the message goes in as a whole
  // in one call.
  const bool ok = ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.pkey.get()) == 1 &&
                  EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()) == 1;
  return ok ? base64(std::string_view(reinterpret_cast<const char*>(signature), length)) : "";
}

std::string sign_installer(const Key& key, std::string_view name, std::string_view version,
                           std::string_view installer) {
  return sign_base64(key, statement(name, version, installer));
}

}  // namespace update_signing
