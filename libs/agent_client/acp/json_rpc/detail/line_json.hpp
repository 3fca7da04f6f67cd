#pragma once

// A JSON reader for the agent's lines: simdjson parses the text with the parser kept for the
// calling thread, and its result is copied straight into nlohmann::json, several times faster
// than nlohmann's own parser (whose lexer dominates the cost of a line). It accepts exactly
// RFC 8259 JSON text, with the same value kinds nlohmann produces (a non-negative integer is
// unsigned, a negative one signed, anything else a double; a repeated member keeps the last
// value). The rare lines simdjson cannot read as nlohmann would (integers beyond 64 bits, "-0")
// go to nlohmann's parser.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace talvaro::agent_client {

// One JSON value surrounded by nothing but white space; nullopt otherwise (also for invalid
// UTF-8 in a string and for nesting deeper than 1000 levels).
std::optional<nlohmann::json> parse_line_json(std::string_view text);

// The same into `target`, reusing the members, array slots and string buffers it already holds
// (what the text does not name is removed). False for text that is not JSON; `target` is then
// some valid value that must not be used.
bool parse_line_json_into(std::string_view text, nlohmann::json& target);

}  // namespace talvaro::agent_client
