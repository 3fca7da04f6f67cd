/*
 * Declares the database status, its optional phase and their JSON writers.
 */
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace talvaro::domain {

enum class DatabasePhase { Opening, Migration };

std::string_view to_wire(DatabasePhase value);

struct DatabaseStatus {
    bool initialized = false;  // open and migrated
    // When empty, the key is missing from the JSON. Nothing in this type ties it to the value of
    // initialized.
    std::optional<DatabasePhase> phase;
    bool operator==(const DatabaseStatus&) const = default;
};

void to_json(nlohmann::ordered_json& out, DatabasePhase value);
void to_json(nlohmann::ordered_json& out, const DatabaseStatus& value);
std::string to_json_text(const DatabaseStatus& value);

}  // namespace talvaro::domain
