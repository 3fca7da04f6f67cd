#pragma once

// The registry the installer uses is the one npm's own configuration names: `npm_config_registry`
// when it is set, otherwise what the managed runtime's npm answers to `config get registry` (it
// reads the Host's ~/.npmrc and falls back to npm's built-in default). The answer must be https
// (http only for 127.0.0.1); one trailing "/" is dropped.

#include "core/result.hpp"

#include <chrono>
#include <filesystem>
#include <string>

namespace talvaro::agent_installation {

struct NpmRegistryAddressError {
    std::string message;
    const std::string& display() const { return message; }
};

// The runtime directory holds bin/node and lib/node_modules/npm/bin/npm-cli.js; npm runs as
// `bin/node npm-cli.js config get registry`, never as bin/npm, whose first line would pick up
// whatever node the Host has on its PATH.
core::Result<std::string, NpmRegistryAddressError>
npm_registry_address(const std::filesystem::path& runtime_directory,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The check applied to either answer: trimmed, one trailing "/" dropped, https or http on 127.0.0.1.
core::Result<std::string, NpmRegistryAddressError> checked_registry_address(std::string_view text);

}  // namespace talvaro::agent_installation
