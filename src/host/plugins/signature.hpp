#pragma once
// Update signatures in the minisign format, checked with libsodium (Ed25519).
//
// The public key is the base64 of a two-line key file: a comment line, then
// a line of base64 holding "Ed", an 8-byte key id and the 32-byte key.
// A signature is the base64 of a four-line file: comment, base64 of the
// algorithm ("Ed": the data itself is signed; "ED": its BLAKE2b-512 hash),
// key id and 64-byte signature, a trusted comment, and base64 of the
// signature over the first signature and the trusted comment's text.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zentrovask::host::plugins {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the data
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_key_file);
std::expected<Signature, std::string> parse_signature(std::string_view base64_signature_file);

// Checks a signature read from the update manifest; `message` is the data
// itself, or its BLAKE2b-512 hash for a prehashed signature.
std::expected<void, std::string> verify_signature(const PublicKey& key, const Signature& signature,
                                                  std::span<const uint8_t> message);

// Incremental BLAKE2b-512, for prehashed signatures over large downloads.
class Blake2b512 {
 public:
  Blake2b512();
  void update(std::string_view bytes);
  std::array<uint8_t, 64> finish();

 private:
  crypto_generichash_state state_;
};

}  // namespace zentrovask::host::plugins
