/*
 * Gives the two phases of a database start-up, opening and migrating.
 */
#pragma once

namespace talvaro::agent_persistence {
enum class DatabasePhase { Opening, Migration };
}
