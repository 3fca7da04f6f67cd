#pragma once

// Reading one message the page posts to the bridge. The text is the page's: it may be anything,
// nested as deep as the page likes. Copying or destroying a JSON tree recurses once per level, so
// a tree deeper than kMaxPageMessageDepth is never built: the parse goes on past that depth only
// to find the call's id and command, wherever they stand in the message.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::shell::detail {

// Objects and arrays inside one another, the message's own object counting as the first.
inline constexpr std::size_t kMaxPageMessageDepth = 512;

// A message `{"kind": "invoke", "id": <integer>, "cmd": <text>, "args": <any>}`.
struct PageCall {
    std::int64_t id = 0;
    std::string command;
    nlohmann::json arguments = nlohmann::json::object();  // an empty object when "args" is absent
    // The message was nested deeper than the limit: `arguments` was not built and the call must
    // be refused.
    bool too_deep = false;
};

// The call the message makes; none when it is not JSON, not an object, not an invocation, or
// its id or command is missing or of another type.
std::optional<PageCall> read_page_call(std::string_view message);

}  // namespace talvaro::shell::detail
