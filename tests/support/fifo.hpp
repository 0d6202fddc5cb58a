#pragma once
// FIFOs where the application expects files, and a bound on calls that a
// FIFO could block: a regression fails its test instead of hanging it.
#include <chrono>
#include <filesystem>
#include <functional>

namespace zentrovask::testkit {

// Makes a FIFO at `path`, creating missing folders.
void make_fifo(const std::filesystem::path& path);

// Makes a character device like /dev/null (the same device numbers) at
// `path`, so that a test can put a device where a file is expected without
// ever going near the system's own. False where the process may not make
// devices (not root, or a container that forbids it).
bool make_null_device(const std::filesystem::path& path);

// Runs `work` on a thread of its own and answers whether it returned within
// `bound`. When it did not, `fifo` is opened at both ends again and again
// until the call lets go of it, so that the test goes on to fail.
bool returns_within(const std::function<void()>& work, const std::filesystem::path& fifo,
                    std::chrono::seconds bound = std::chrono::seconds(10));

}  // namespace zentrovask::testkit
