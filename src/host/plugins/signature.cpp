/*
 * Turns key and signature files into fixed-size arrays and checks Ed25519 signatures with
 * libsodium; failures come back as error texts. Both parsers undo two layers of base64: the outer
 * one yields the file's text, which is split into lines, and the inner one yields the binary
 * record held on a line. The parsers check shape only; whether a signature belongs to a key and a
 * message is settled in verify_signature. For a prehashed signature the caller feeds the data to
 * Blake2b512 and passes the digest as the message.
 */
#include "host/plugins/signature.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace zentrovask::host::plugins {

namespace {

bool sodium_ready() {
  // The static runs sodium_init once, even when first calls race. It returns 1 if the library was
  // already set up, so only a negative result is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::expected<std::vector<uint8_t>, std::string> decode_base64(std::string_view text, const char* what) {
  // Four characters carry three bytes, and the extra 3 make up for the division rounding down: 10
  // characters get room for 9 bytes.
  std::vector<uint8_t> bytes(text.size() / 4 * 3 + 3);
  size_t length = 0;
  // Blanks and line breaks are skipped. With a null end pointer, characters left over after the
  // base64 make the call fail instead of being ignored.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \r\n\t", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(std::string(what) + " is not valid base64");
  }
  bytes.resize(length);
  return bytes;
}

// The lines of a decoded key or signature file.
std::vector<std::string> lines_of(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (uint8_t b : bytes) {
    if (b == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line.push_back(static_cast<char>(b));
    }
  }
  // Keeps a last line that has no newline; a file ending in a newline gets no extra empty line.
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_key_file) {
  auto file = decode_base64(base64_key_file, "the update public key");
  if (!file) return std::unexpected(file.error());
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) {
    return std::unexpected(std::string("the update public key is not a key file"));
  }
  auto key = decode_base64(lines[1], "the update public key");
  if (!key) return std::unexpected(key.error());
  // 2 algorithm bytes + 8 of key id + 32 of key = 42. The size is tested first, so the indexing
  // and the copies below stay in bounds.
  if (key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') {
    return std::unexpected(std::string("the update public key is not an Ed25519 key"));
  }
  PublicKey parsed;
  std::memcpy(parsed.key_id.data(), key->data() + 2, 8);
  std::memcpy(parsed.key.data(), key->data() + 10, 32);
  return parsed;
}

std::expected<Signature, std::string> parse_signature(std::string_view base64_signature_file) {
  if (base64_signature_file.empty()) return std::unexpected(std::string("the update is not signed"));
  auto file = decode_base64(base64_signature_file, "the update signature");
  if (!file) return std::unexpected(file.error());
  auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(std::string("the update signature is not a signature file"));
  }
  auto sig = decode_base64(lines[1], "the update signature");
  if (!sig) return std::unexpected(sig.error());
  auto global = decode_base64(lines[3], "the update signature");
  if (!global) return std::unexpected(global.error());
  // Here the record is 2 + 8 + 64 = 74 bytes, while the global signature is a bare 64 bytes with
  // no algorithm or id.
  if (sig->size() != 74 || global->size() != 64 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D')) {
    return std::unexpected(std::string("the update signature is not an Ed25519 signature"));
  }
  Signature parsed;
  parsed.prehashed = (*sig)[1] == 'D';
  std::memcpy(parsed.key_id.data(), sig->data() + 2, 8);
  std::memcpy(parsed.signature.data(), sig->data() + 10, 64);
  parsed.trusted_comment = lines[2].substr(kTrusted.size());
  std::memcpy(parsed.global_signature.data(), global->data(), 64);
  return parsed;
}

std::expected<void, std::string> verify_signature(const PublicKey& key, const Signature& signature,
                                                  std::span<const uint8_t> message) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature check is not available"));
  // Comparing ids gives a wrong key its own message; the proof lies in the two checks that follow.
  if (signature.key_id != key.key_id) {
    return std::unexpected(std::string("the update was signed with another key"));
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the update's signature does not match"));
  }
  // The trusted comment is signed together with the signature.
  std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
  // The order matters: the 64 signature bytes, then the comment's text without the prefix that
  // parse_signature cut off.
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) !=
      0) {
    return std::unexpected(std::string("the update's trusted comment does not match its signature"));
  }
  return {};
}

Blake2b512::Blake2b512() {
  sodium_ready();
  crypto_generichash_init(&state_, nullptr, 0, 64);
}

void Blake2b512::update(std::string_view bytes) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Ends the hash state, so call it once, after the last update. The length must equal the 64 given
// to crypto_generichash_init.
std::array<uint8_t, 64> Blake2b512::finish() {
  std::array<uint8_t, 64> hash{};
  crypto_generichash_final(&state_, hash.data(), hash.size());
  return hash;
}

}  // namespace zentrovask::host::plugins
