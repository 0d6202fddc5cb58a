#pragma once
// A throwaway update-signing key for tests, in the same file formats as a
// release key: the public key and signatures as base64 of their text files.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zentrovask::testkit {

class UpdateSigner {
 public:
  UpdateSigner();  // a fresh key pair
  ~UpdateSigner();

  // Base64 of "untrusted comment: ...\n<base64 of Ed, key id, key>\n".
  const std::string& public_key() const { return public_key_; }
  // Base64 of the four-line signature file; `prehashed` signs BLAKE2b-512 of the data.
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string_view trusted_comment = "timestamp:0\tfile:zentrovask") const;

 private:
  std::array<uint8_t, 8> key_id_{};
  std::array<uint8_t, 32> public_{};
  std::array<uint8_t, 64> secret_{};
  std::string public_key_;
};

std::string base64(std::string_view bytes);

}  // namespace zentrovask::testkit
