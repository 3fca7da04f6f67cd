#pragma once

#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace talvaro::agent_persistence::testing {

using test_support::read_file;

inline bool eventually(const std::function<bool()>& condition)
{
    return test_support::eventually(condition, std::chrono::seconds(20));
}

// A fresh directory per test, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    test_support::TempDir dir_{"talvaro-db"};
};

inline std::filesystem::path side_file(std::filesystem::path path, const char* suffix)
{
    path += suffix;
    return path;
}

}  // namespace talvaro::agent_persistence::testing
