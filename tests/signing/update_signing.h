#pragma once
// Update statements signed the way a release pipeline signs them, for the tests and the
// benchmarks. Built on OpenSSL alone, apart from the shell's own code, so that a fault in
// the shell's statement is not repeated here.
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace update_signing {

[[nodiscard]] std::string base64(std::string_view raw);
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// "pelix-update-v1\n<name>\n<version>\n<lower-case hex SHA-256 of installer>\n"
[[nodiscard]] std::string statement(std::string_view name, std::string_view version, std::string_view installer);

// An Ed25519 key pair.
struct Key {
  std::shared_ptr<EVP_PKEY> pkey;
};

[[nodiscard]] Key generate_key();
// The private key file that the test build of the shell trusts (PEM, made at configure time).
[[nodiscard]] std::string test_key_file();
// That key; none when the file cannot be read.
[[nodiscard]] std::optional<Key> test_key();

// Base64 of the 32 raw bytes, as the build setting takes it.
[[nodiscard]] std::string public_key_base64(const Key& key);
// Base64 of the 64 signature bytes over message.
[[nodiscard]] std::string sign_base64(const Key& key, std::string_view message);
// The signature of the installer's statement.
[[nodiscard]] std::string sign_installer(const Key& key, std::string_view name, std::string_view version,
                                         std::string_view installer);

}  // namespace update_signing
