#include "agent_runtimes/sandbox/sandbox_environment.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>

// The builders read the process environment: each case runs in a forked child that sets the
// environment it needs, so no test sees another's variables and none races a thread.
extern char** environ;

namespace talvaro::agent_runtimes::sandbox_environment_test {
namespace {

using domain::AgentProductName;
using namespace sandbox_environment;

struct Outcome {
    std::optional<EnvironmentMap> environment;
    std::string error;
    std::errc kind = std::errc::io_error;
};

enum class Builder { Agent, Authentication };

// Runs the builder in a child whose whole environment is `inherited`; its answer comes back as JSON.
Outcome build_in_child(Builder builder, AgentProductName product, const EnvironmentMap& inherited,
                       const EnvironmentMap& given)
{
    const auto child = test_support::run_in_child([&] {
        ::clearenv();
        for (const auto& [name, value] : inherited)
            ::setenv(name.c_str(), value.c_str(), 1);
        auto result =
            builder == Builder::Agent ? agent_environment(product, given) : authentication_environment(product, given);
        nlohmann::json answer;
        if (result)
            answer["environment"] = *result;
        else
            answer["error"] = {result.error().message, static_cast<int>(result.error().kind)};
        std::cerr << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::flush;
        return 0;
    });
    EXPECT_TRUE(child.exited_with(0)) << child.standard_error;
    const auto answer = nlohmann::json::parse(child.standard_error);
    Outcome outcome;
    if (answer.contains("environment")) {
        outcome.environment = answer["environment"].get<EnvironmentMap>();
    } else {
        outcome.error = answer["error"][0].get<std::string>();
        outcome.kind = static_cast<std::errc>(answer["error"][1].get<int>());
    }
    return outcome;
}

const EnvironmentMap kHostEnvironment = {
    {"HOME", "/home/ada"},
    {"USER", "ada"},
    {"LOGNAME", "ada"},
    {"LANG", "en_GB.UTF-8"},
    {"LC_ALL", "C.UTF-8"},
    {"LC_CTYPE", "C.UTF-8"},
    {"TMPDIR", "/run/user/1000/com.talvaro"},
    {"SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt"},
    {"SSL_CERT_DIR", "/etc/ssl/certs"},
    {"HTTPS_PROXY", "http://127.0.0.1:3128"},
    {"HTTP_PROXY", "http://127.0.0.1:3128"},
    {"NO_PROXY", "localhost"},
    {"https_proxy", "http://127.0.0.1:3129"},
    {"http_proxy", "http://127.0.0.1:3129"},
    {"no_proxy", "127.0.0.1"},
    // Never handed on:
    {"PATH", "/home/ada/bin:/usr/bin"},
    {"DISPLAY", ":0"},
    {"XDG_RUNTIME_DIR", "/run/user/1000"},
    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
    {"WAYLAND_DISPLAY", "wayland-0"},
    {"ANTHROPIC_API_KEY", "sk-host"},
    {"SSH_AUTH_SOCK", "/run/user/1000/ssh"},
    {"TALVARO_DATA_DIR", "/tmp/data"},
    {"LANGUAGE", "en"},
};

EnvironmentMap expected_inherited()
{
    EnvironmentMap expected = kHostEnvironment;
    for (const char* dropped : {"PATH", "DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY",
                                "ANTHROPIC_API_KEY", "SSH_AUTH_SOCK", "TALVARO_DATA_DIR", "LANGUAGE"})
        expected.erase(dropped);
    expected["PATH"] = "/usr/bin:/bin:/usr/sbin:/sbin";
    return expected;
}

TEST(AgentEnvironment, InheritsOnlyTheFixedListAndTheBasePath)
{
    for (auto product : {AgentProductName::ClaudeCode, AgentProductName::Codex, AgentProductName::GrokBuild}) {
        auto outcome = build_in_child(Builder::Agent, product, kHostEnvironment, {});
        ASSERT_TRUE(outcome.environment) << outcome.error;
        EXPECT_EQ(*outcome.environment, expected_inherited());
    }
    auto bare = build_in_child(Builder::Agent, AgentProductName::Codex, {}, {});
    ASSERT_TRUE(bare.environment);
    EXPECT_EQ(*bare.environment, (EnvironmentMap{{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}}));
}

TEST(AgentEnvironment, SkipsInheritedValuesThatAreNotUtf8)
{
    auto outcome =
        build_in_child(Builder::Agent, AgentProductName::GrokBuild, {{"HOME", "/home/\xff"}, {"USER", "ada"}}, {});
    ASSERT_TRUE(outcome.environment);
    EXPECT_EQ(*outcome.environment, (EnvironmentMap{{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}, {"USER", "ada"}}));
}

TEST(AgentEnvironment, AddsTheSuppliedNamesEachProductMayBeGiven)
{
    struct Case {
        AgentProductName product;
        EnvironmentMap supplied;
    };
    const Case cases[] = {
        {AgentProductName::ClaudeCode, {{"ANTHROPIC_API_KEY", "k"}, {"ANTHROPIC_BASE_URL", "http://127.0.0.1:1"}}},
        {AgentProductName::Codex, {{"CODEX_API_KEY", "k"}, {"OPENAI_API_KEY", "o"}, {"NO_BROWSER", "1"}}},
        {AgentProductName::GrokBuild, {{"XAI_API_KEY", "x"}, {"NO_PROXY", "a"}, {"HTTP_PROXY", "b"}}},
        {AgentProductName::ClaudeCode, {{"HTTPS_PROXY", "http://127.0.0.1:9"}}},
    };
    for (const auto& c : cases) {
        auto outcome = build_in_child(Builder::Agent, c.product, kHostEnvironment, c.supplied);
        ASSERT_TRUE(outcome.environment) << outcome.error;
        EnvironmentMap expected = expected_inherited();
        for (const auto& [name, value] : c.supplied)
            expected[name] = value;
        EXPECT_EQ(*outcome.environment, expected);
    }
}

TEST(AgentEnvironment, RefusesEveryOtherSuppliedNameByName)
{
    struct Case {
        AgentProductName product;
        std::string name;
    };
    const Case cases[] = {
        {AgentProductName::ClaudeCode, "PATH"},
        {AgentProductName::Codex, "ANTHROPIC_API_KEY"},
        {AgentProductName::ClaudeCode, "OPENAI_API_KEY"},
        {AgentProductName::GrokBuild, "CODEX_API_KEY"},
        {AgentProductName::Codex, "https_proxy"},
        {AgentProductName::Codex, "no_proxy"},
        {AgentProductName::GrokBuild, "xai_api_key"},
        {AgentProductName::ClaudeCode, "DISPLAY"},
        {AgentProductName::ClaudeCode, "XDG_RUNTIME_DIR"},
        {AgentProductName::ClaudeCode, "DBUS_SESSION_BUS_ADDRESS"},
        {AgentProductName::ClaudeCode, "HOME"},
        {AgentProductName::ClaudeCode, "CLAUDE_CONFIG_DIR"},
        // Sharing a prefix with an allowed name is not being it.
        {AgentProductName::ClaudeCode, "ANTHROPIC_AUTH_TOKEN"},
        {AgentProductName::ClaudeCode, "ANTHROPIC_API_KEY_2"},
        {AgentProductName::ClaudeCode, "ANTHROPIC_API"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = build_in_child(Builder::Agent, c.product, kHostEnvironment, {{c.name, "v"}});
        EXPECT_FALSE(outcome.environment);
        EXPECT_EQ(outcome.error, "Agent environment variable is not allowlisted: " + c.name);
        EXPECT_EQ(outcome.kind, std::errc::permission_denied);
    }
}

TEST(AuthenticationEnvironment, AddsOnlyTheProductsRuntimeVariables)
{
    struct Case {
        AgentProductName product;
        EnvironmentMap runtime;
    };
    const Case cases[] = {
        {AgentProductName::ClaudeCode, {{"CLAUDE_CONFIG_DIR", "/c"}, {"CLAUDE_CODE_EXECUTABLE", "/c/claude"}}},
        {AgentProductName::Codex,
         {{"CODEX_HOME", "/h"}, {"CODEX_PATH", "/h/codex"}, {"DEFAULT_AUTH_REQUEST", "{\"methodId\":\"api-key\"}"}}},
        {AgentProductName::GrokBuild, {{"GROK_HOME", "/g"}}},
    };
    for (const auto& c : cases) {
        auto outcome = build_in_child(Builder::Authentication, c.product, kHostEnvironment, c.runtime);
        ASSERT_TRUE(outcome.environment) << outcome.error;
        EnvironmentMap expected = expected_inherited();
        for (const auto& [name, value] : c.runtime)
            expected[name] = value;
        EXPECT_EQ(*outcome.environment, expected);
    }
}

TEST(AuthenticationEnvironment, RefusesKeysProxiesAndOtherProductsVariablesByName)
{
    struct Case {
        AgentProductName product;
        std::string name;
    };
    const Case cases[] = {
        {AgentProductName::ClaudeCode, "ANTHROPIC_API_KEY"},
        {AgentProductName::Codex, "OPENAI_API_KEY"},
        {AgentProductName::GrokBuild, "XAI_API_KEY"},
        {AgentProductName::Codex, "HTTPS_PROXY"},
        {AgentProductName::GrokBuild, "NO_BROWSER"},
        {AgentProductName::ClaudeCode, "CODEX_HOME"},
        {AgentProductName::Codex, "GROK_HOME"},
        {AgentProductName::GrokBuild, "PATH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = build_in_child(Builder::Authentication, c.product, kHostEnvironment, {{c.name, "v"}});
        EXPECT_FALSE(outcome.environment);
        EXPECT_EQ(outcome.error, "Authentication environment variable is not allowlisted: " + c.name);
        EXPECT_EQ(outcome.kind, std::errc::permission_denied);
    }
}

}  // namespace
}  // namespace talvaro::agent_runtimes::sandbox_environment_test
