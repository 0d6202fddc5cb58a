/*
 * Makes minisign-style keys and signatures with libsodium, so that tests can produce signed
 * updates themselves. The constructor creates the key pair and a random key id; sign then puts
 * that same id into each signature, which lets a verifier match it to the public key.
 */
#include "support/update_signer.hpp"

#include <sodium.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace zentrovask::testkit {

std::string base64(std::string_view bytes) {
  // The length counts a terminating zero, which the resize below removes: 3 bytes need 5
  // characters here and end as 4.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

UpdateSigner::UpdateSigner() {
  // sodium_init returns 1 when already initialised, so only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  crypto_sign_keypair(public_.data(), secret_.data());
  randombytes_buf(key_id_.data(), key_id_.size());
  std::string blob = "Ed";
  blob.append(reinterpret_cast<const char*>(key_id_.data()), 8);
  blob.append(reinterpret_cast<const char*>(public_.data()), 32);
  public_key_ = base64("untrusted comment: minisign public key test\n" + base64(blob) + "\n");
}

UpdateSigner::~UpdateSigner() { sodium_memzero(secret_.data(), secret_.size()); }

std::string UpdateSigner::sign(std::string_view data, bool prehashed, std::string_view trusted_comment) const {
  std::vector<unsigned char> message(data.begin(), data.end());
  // The hash replaces the message but is computed from data, so resizing message first loses
  // nothing.
  if (prehashed) {
    message.resize(64);
    crypto_generichash(message.data(), 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
  }
  unsigned char signature[64];
  crypto_sign_detached(signature, nullptr, message.data(), message.size(), secret_.data());
  // The tag tells a verifier whether to hash first. With it the blob is 2 + 8 + 64 = 74 bytes.
  std::string blob = prehashed ? "ED" : "Ed";
  blob.append(reinterpret_cast<const char*>(key_id_.data()), 8);
  blob.append(reinterpret_cast<const char*>(signature), 64);

  // The second signature covers the first plus the comment text, without its "trusted comment: "
  // label, so changing either one invalidates it.
  std::string global_message(reinterpret_cast<const char*>(signature), 64);
  global_message.append(trusted_comment);
  unsigned char global[64];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), secret_.data());
  std::string file = "untrusted comment: signature from test key\n" + base64(blob) +
                     "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
                     base64(std::string_view(reinterpret_cast<const char*>(global), 64)) + "\n";
  return base64(file);
}

}  // namespace zentrovask::testkit
