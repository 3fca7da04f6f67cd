/*
 * Tags JSON fields with their subsystem and logs them at debug level.
 */
#include "discussion/detail/discussion_diagnostics.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::discussion::discussion_diagnostics {

void log(logging::MainLog& log, std::string_view event, nlohmann::json fields)
{
    if (!fields.is_object())
        return;
    // Overwrites a caller's own value for this key.
    fields["subsystem"] = "discussion";
    log.debug(event, fields);
}

}  // namespace talvaro::discussion::discussion_diagnostics
