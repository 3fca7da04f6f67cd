/*
 * Writes the database status and its phase as JSON.
 */
#include "domain/contracts/database_status.hpp"

#include "core/json.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::domain {

std::string_view to_wire(DatabasePhase value)
{
    // Any value but Opening gives "migration", so a further phase would need a branch here.
    return value == DatabasePhase::Opening ? "opening" : "migration";
}

void to_json(nlohmann::ordered_json& out, DatabasePhase value)
{
    out = to_wire(value);
}

void to_json(nlohmann::ordered_json& out, const DatabaseStatus& value)
{
    out = nlohmann::ordered_json::object();
    out["initialized"] = value.initialized;
    // Without a phase the key is left out, as in {"initialized":true}.
    if (value.phase)
        out["phase"] = *value.phase;
}

std::string to_json_text(const DatabaseStatus& value)
{
    return core::dump_compact(nlohmann::ordered_json(value));
}

}  // namespace talvaro::domain
