/*
 * Provides the fixtures for database tests: a temporary directory, and on top of it an initialized
 * database whose pool is ready once SetUp has passed.
 */
#pragma once

#include "agent_persistence/database.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace talvaro::agent_persistence::testing {

using test_support::eventually;
using test_support::read_file;

// A fresh directory per test, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    test_support::TempDir dir_{"talvaro-db"};
};

// A fresh database in the test's directory, opened before each test.
class DatabaseTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        auto pool = initialize_database(state_, dir() / "talvaro.sqlite");
        ASSERT_TRUE(pool.has_value()) << pool.error().display();
        pool_ = std::move(*pool);
    }

    DatabaseStateCell state_;
    std::optional<sqlite::ConnectionPool> pool_;
};

// Appends to the file name without a separator, unlike operator/=: "talvaro.sqlite" with "-wal"
// gives "talvaro.sqlite-wal" in the same directory.
inline std::filesystem::path side_file(std::filesystem::path path, const char* suffix)
{
    path += suffix;
    return path;
}

}  // namespace talvaro::agent_persistence::testing
