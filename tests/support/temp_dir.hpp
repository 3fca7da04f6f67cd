#pragma once

// A fresh private directory for one test, removed with everything in it when the value is dropped.

#include <filesystem>
#include <string_view>

namespace talvaro::test_support {

class TempDir {
public:
    // Made under the system's temporary directory as "<prefix>-XXXXXX", mode 0700. When it cannot be
    // made, the constructor throws with the operating system's reason, which GoogleTest reports as a
    // failure of the test that asked for it; no test runs on without its directory.
    explicit TempDir(std::string_view prefix = "talvaro-test");
    // Removes the tree, first giving back owner permissions a test may have taken away. Never throws.
    ~TempDir();

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace talvaro::test_support
