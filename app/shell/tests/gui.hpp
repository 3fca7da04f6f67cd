#pragma once

// Turning the GTK main loop from a test: waiting for a condition, running script in a page.

#include "support/must_happen.hpp"

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

namespace talvaro::shell::testing {

// Turns the main loop until `condition` holds or `timeout` passes; whether it held.
bool spin_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = test_support::kMustHappen);
// Turns the main loop for `duration`.
void spin_for(std::chrono::milliseconds duration);

// Runs `body` as the body of an async function in the page and answers the JSON of what it
// returns (awaited); "error: <message>" when it throws.
std::string call_in_page(WebKitWebView* view, const std::string& body);

}  // namespace talvaro::shell::testing
