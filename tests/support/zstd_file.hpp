#pragma once
// zstd frames for test fixtures.
#include <string>
#include <string_view>

namespace zentrovask::testkit {

// One zstd frame holding `text`.
std::string zstd_compress(std::string_view text, int level = 3);

}  // namespace zentrovask::testkit
