#include "agent_client/testing/scripted_agent_client.hpp"
#include "agent_installation/installation/default_provider_service.hpp"
#include "agent_installation/installation/provider_readiness.hpp"
#include "agent_installation/installation/provider_service.hpp"
#include "platform/testing/recording_url_opener.hpp"
#include "provider_fixture.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>

namespace talvaro::agent_installation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;
using agent_client::testing::ScriptedAgentClient;
using domain::AgentAuthMethod;
using domain::AgentInstallationState;
using domain::AgentProvider;
using nlohmann::json;

json ok_session()
{
    return {{"method", "session/new"}, {"result", {{"sessionId", "s1"}}}};
}
json ignored_session()
{
    return {{"method", "session/new"}, {"ignore", true}};
}
json refused_session(std::string message)
{
    return {{"method", "session/new"}, {"error", {{"code", -32000}, {"message", std::move(message)}}}};
}

std::string json_text(const ProviderStatus& status)
{
    nlohmann::ordered_json out;
    to_json(out, status);
    return out.dump();
}

// Answers every product's status with the one it is given.
class FixedInstallationService final : public AgentInstallationService {
public:
    explicit FixedInstallationService(AgentInstallationStatusPayload status) : status_(std::move(status)) {}
    void register_adapter(std::shared_ptr<AgentInstallationAdapter>) override {}
    std::shared_ptr<AgentInstallationAdapter> get_adapter(domain::AgentProductName) const override { return nullptr; }
    AgentInstallationStatusPayload install(domain::AgentProductName, AgentInstallationInstallOptions) override
    {
        return status_;
    }
    VerificationOutcome verify(domain::AgentProductName) override { return {}; }
    AgentInstallationStatusPayload get_status(domain::AgentProductName product) override
    {
        auto status = status_;
        status.agent_product = product;
        return status;
    }

private:
    AgentInstallationStatusPayload status_;
};

// The fixture's factory, noting which of its two calls each client came from.
class CallRecordingFactory final : public agent_client::AgentClientFactory {
public:
    explicit CallRecordingFactory(std::shared_ptr<const agent_client::AgentClientFactory> inner)
        : inner_(std::move(inner))
    {
    }
    core::Result<std::shared_ptr<agent_client::AgentClient>, AgentClientError>
    create(const domain::AgentType& type, agent_client::CreateAgentClientOptions options) const override
    {
        note("create");
        return inner_->create(type, std::move(options));
    }
    core::Result<std::shared_ptr<agent_client::AgentClient>, AgentClientError>
    create_with_stored_api_key(const domain::AgentType& type,
                               agent_client::CreateAgentClientOptions options) const override
    {
        note("create_with_stored_api_key");
        return inner_->create_with_stored_api_key(type, std::move(options));
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void note(std::string call) const
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::shared_ptr<const agent_client::AgentClientFactory> inner_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
};

class ProviderServiceTest : public provider_testing::ProviderTree {
protected:
    ProviderServiceTest() { script("claude.sh", "exit 1\n"); }

    std::shared_ptr<DefaultProviderService>
    service(AgentInstallationState state = AgentInstallationState::Installed,
            std::optional<std::string> error = std::nullopt,
            std::shared_ptr<const agent_client::AgentClientFactory> factory = nullptr)
    {
        auto installation = std::make_shared<FixedInstallationService>(AgentInstallationStatusPayload{
            domain::AgentProductName::ClaudeCode, state, std::string("/installed/claude"), std::move(error)});
        auto operations = std::make_shared<DefaultProviderAuthOperations>(
            paths(), [](const auto&) {}, std::make_shared<platform::testing::RecordingUrlOpener>());
        return std::make_shared<DefaultProviderService>(factory ? std::move(factory) : this->factory(), installation,
                                                        operations, log_, ProviderServiceSettings{600ms});
    }
};

TEST_F(ProviderServiceTest, AProductNotInstalledIsAnsweredFromItsInstallationWithoutAnAgent)
{
    const auto status = service(AgentInstallationState::Missing, "Claude is not installed")
                            ->get_status(AgentProvider::Anthropic, AgentAuthMethod::ApiKey);
    EXPECT_EQ(
        json_text(status),
        R"({"provider":"anthropic","state":"missing","installedPath":"/installed/claude","diagnostic":"Claude is not installed"})");
    EXPECT_FALSE(agent_started());
}

TEST_F(ProviderServiceTest, AnInstalledProductIsAvailableOnceItsSessionStartsAndStops)
{
    scenario(ok_session());
    const auto status = service()->get_status(AgentProvider::Anthropic, std::nullopt);
    EXPECT_EQ(
        json_text(status),
        R"({"provider":"anthropic","state":"available","installedPath":"/installed/claude","authMethod":"subscription"})");
    EXPECT_TRUE(agent_received("session/new"));
    EXPECT_FALSE(agent_received("session/prompt"));
    EXPECT_EQ(service()->get_availability(AgentProvider::Anthropic),
              (ProviderAvailability{AgentProvider::Anthropic, true}));
}

TEST_F(ProviderServiceTest, InApiKeyModeTheStoredKeyAnswersOnePrompt)
{
    ASSERT_TRUE(store_->save_api_key(AgentProvider::Anthropic, "sk-ant-stored-3a9f").has_value());
    scenario(ok_session());
    const auto status = service()->get_status(AgentProvider::Anthropic, AgentAuthMethod::ApiKey);
    EXPECT_EQ(status.state, AgentInstallationState::Available) << status.diagnostic.value_or("");
    EXPECT_EQ(status.auth_method, AgentAuthMethod::ApiKey);
    EXPECT_TRUE(agent_received("session/prompt"));
    EXPECT_EQ(agent_environment().at("ANTHROPIC_API_KEY"), "sk-ant-stored-3a9f");
}

TEST_F(ProviderServiceTest, InApiKeyModeOnlyAgentsThatTakeTheStoredKeyAreBuiltWithIt)
{
    ASSERT_TRUE(store_->save_api_key(AgentProvider::Anthropic, "sk-ant-stored-3a9f").has_value());
    struct Case {
        AgentProvider provider;
        std::string mode;  // the product's session mode
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        // Codex holds its key in its own home after its API-key sign-in.
        {AgentProvider::OpenAi, "agent", {"create"}},
        {AgentProvider::Anthropic, "acceptEdits", {"create_with_stored_api_key"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(domain::to_wire(c.provider)));
        scenario(ok_session(), json::object(), c.mode);
        auto recording = std::make_shared<CallRecordingFactory>(factory());
        const auto status = service(AgentInstallationState::Installed, std::nullopt, recording)
                                ->get_status(c.provider, AgentAuthMethod::ApiKey);
        EXPECT_EQ(status.state, AgentInstallationState::Available) << status.diagnostic.value_or("");
        EXPECT_EQ(status.auth_method, AgentAuthMethod::ApiKey);
        EXPECT_EQ(recording->calls(), c.calls);
        EXPECT_TRUE(agent_received("session/prompt"));
    }
}

TEST_F(ProviderServiceTest, AHungAgentIsStoppedWhenTheLimitPasses)
{
    ASSERT_TRUE(store_->save_api_key(AgentProvider::Anthropic, "sk-ant-stored-3a9f").has_value());
    struct Case {
        std::string name;
        json session;
        std::optional<json> prompt;
        std::optional<AgentAuthMethod> method;
        std::string diagnostic;
    };
    const Case cases[] = {
        {"the reply never ends", ok_session(), std::nullopt, AgentAuthMethod::ApiKey,
         "API-key readiness check timed out."},
        {"the session never starts, with a key", ignored_session(), json::object(), AgentAuthMethod::ApiKey,
         "API-key readiness check timed out."},
        {"the session never starts", ignored_session(), json::object(), std::nullopt, "Readiness check timed out."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scenario(c.session, c.prompt);
        const auto began = std::chrono::steady_clock::now();
        const auto status = service()->get_status(AgentProvider::Anthropic, c.method);
        EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
        EXPECT_EQ(status.state, AgentInstallationState::Failed);
        EXPECT_EQ(status.diagnostic, c.diagnostic);
        EXPECT_EQ(status.installed_path, "/installed/claude");
        EXPECT_EQ(status.auth_method, std::nullopt);
    }
}

TEST_F(ProviderServiceTest, ARefusedSubscriptionAsksForASignInAndReadsAsExpired)
{
    scenario(refused_session("Your session token expired"));
    const auto status = service()->get_status(AgentProvider::Anthropic, std::nullopt);
    ASSERT_TRUE(status.diagnostic);
    EXPECT_EQ(status.state, AgentInstallationState::AuthRequired) << *status.diagnostic;
    EXPECT_NE(status.diagnostic->find("Your session token expired"), std::string::npos);
    EXPECT_EQ(status.next_action, "Sign in to anthropic using its managed provider runtime.");
    EXPECT_NE(json_text(status).find(R"("nextAction":"Sign in to anthropic using its managed provider runtime.")"),
              std::string::npos);
    const auto auth = service()->get_auth_status(AgentProvider::Anthropic);
    EXPECT_EQ(auth.state, ProviderAuthState::Expired);
    EXPECT_EQ(auth.message, status.diagnostic);
}

TEST_F(ProviderServiceTest, SignInIsConfirmedByAFreshProbeAndSignOutIsNot)
{
    scenario(ok_session());
    script("claude.sh", "exit 0\n");
    EXPECT_EQ(service()->login(AgentProvider::Anthropic),
              (ProviderAuthStatus{AgentProvider::Anthropic, ProviderAuthState::LoggedIn, std::nullopt}));
    const auto completed = log_->entries_with_message("provider:auth:complete");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].meta,
              (json{{"subsystem", "provider-auth"},
                    {"provider", "anthropic"},
                    {"operation", "login"},
                    {"state", "logged-in"}}));

    fs::remove(scripts() / "agent-env");
    EXPECT_EQ(service()->logout(AgentProvider::Anthropic),
              (ProviderAuthStatus{AgentProvider::Anthropic, ProviderAuthState::LoggedOut, std::nullopt}));
    EXPECT_FALSE(agent_started());

    script("claude.sh", "exit 1\n");
    EXPECT_EQ(service()->login(AgentProvider::Anthropic),
              (ProviderAuthStatus{AgentProvider::Anthropic, ProviderAuthState::ProviderError,
                                  "Claude login exited with code 1"}));
    const auto failed = log_->entries_with_message("provider:auth:failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].meta,
              (json{{"subsystem", "provider-auth"}, {"provider", "anthropic"}, {"operation", "login"}}));
}

TEST_F(ProviderServiceTest, ASignInWhoseCallerGivesUpEndsItsProgram)
{
    script("claude.sh", "exec sleep 60\n");
    std::stop_source stop;
    auto providers = service();
    auto running =
        std::async(std::launch::async, [&] { return providers->login(AgentProvider::Anthropic, stop.get_token()); });
    ASSERT_TRUE(test_support::eventually([&] { return fs::exists(scripts() / "claude.sh.pid"); }));
    stop.request_stop();
    ASSERT_EQ(running.wait_for(test_support::kMustHappen), std::future_status::ready);
    EXPECT_EQ(running.get(),
              (ProviderAuthStatus{AgentProvider::Anthropic, ProviderAuthState::ProviderError,
                                  "Claude login exited with code unknown"}));
}

TEST(NamesExpiredSignIn, MatchesOnlyWholeWords)
{
    struct Case {
        std::string_view diagnostic;
        bool expired;
    };
    constexpr Case kCases[] = {
        {"Token EXPIRED", true},       {"HTTP 401 returned", true}, {"auth_expired", true},
        {"invalid credentials", true}, {"key was revoked.", true},  {"Unauthorized", true},
        {"status401", false},          {"expiredtoken", false},     {"Sign in required", false},
        {"\u00e9expired", false},      {"\u4e2d401\u4e2d", false},  {"", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.diagnostic);
        EXPECT_EQ(names_expired_sign_in(c.diagnostic), c.expired);
    }
}

TEST(NormalizedAuthStatus, MapsEachInstallationState)
{
    using State = AgentInstallationState;
    struct Case {
        State state;
        std::optional<std::string> diagnostic;
        ProviderAuthState auth;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {State::Missing, "gone", ProviderAuthState::Unavailable, "gone"},
        {State::Installing, std::nullopt, ProviderAuthState::Unavailable, std::nullopt},
        {State::AuthRequired, "Token Expired", ProviderAuthState::Expired, "Token Expired"},
        {State::AuthRequired, "Sign in", ProviderAuthState::LoggedOut, "Sign in"},
        {State::AuthRequired, std::nullopt, ProviderAuthState::LoggedOut, std::nullopt},
        {State::Available, "ignored", ProviderAuthState::LoggedIn, std::nullopt},
        {State::Installed, "odd", ProviderAuthState::ProviderError, "odd"},
        {State::Degraded, std::nullopt, ProviderAuthState::ProviderError, std::nullopt},
        {State::Failed, "broke", ProviderAuthState::ProviderError, "broke"},
        {State::Repairing, std::nullopt, ProviderAuthState::ProviderError, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(domain::to_wire(c.state)));
        ProviderStatus status;
        status.provider = AgentProvider::Xai;
        status.state = c.state;
        status.diagnostic = c.diagnostic;
        EXPECT_EQ(normalized_auth_status(status), (ProviderAuthStatus{AgentProvider::Xai, c.auth, c.message}));
    }
}

TEST(ProviderReadinessFailure, FoldsEachErrorIntoAStatus)
{
    using State = AgentInstallationState;
    struct Case {
        std::string name;
        ReadinessError error;
        bool api_key;
        State state;
        std::string diagnostic;
        std::optional<std::string> next_action;
    };
    const std::string sign_in = "Sign in to openai using its managed provider runtime.";
    const Case cases[] = {
        {"key refused, blank",
         {AgentClientError(AgentClientErrorCode::AuthRequired, " ")},
         true,
         State::AuthRequired,
         "The provider rejected API-key authentication.",
         std::nullopt},
        {"key, no runtime, blank",
         {AgentClientError(AgentClientErrorCode::UnavailableRuntime, "")},
         true,
         State::Missing,
         "Provider runtime unavailable.",
         std::nullopt},
        {"key, other, blank",
         {AgentClientError(AgentClientErrorCode::Busy, "")},
         true,
         State::Failed,
         "API-key readiness check failed.",
         std::nullopt},
        {"key, timed out",
         {ReadinessTimedOut{"API-key readiness check timed out."}},
         true,
         State::Failed,
         "API-key readiness check timed out.",
         std::nullopt},
        {"key refused, kept with its spaces",
         {AgentClientError(AgentClientErrorCode::AuthRequired, " no ")},
         true,
         State::AuthRequired,
         " no ",
         std::nullopt},
        {"subscription refused",
         {AgentClientError(AgentClientErrorCode::AuthRequired, "")},
         false,
         State::AuthRequired,
         "",
         sign_in},
        {"subscription, no runtime",
         {AgentClientError(AgentClientErrorCode::UnavailableRuntime, "gone")},
         false,
         State::Missing,
         "gone",
         std::nullopt},
        {"subscription, other",
         {AgentClientError(AgentClientErrorCode::StreamFailure, "broke")},
         false,
         State::Failed,
         "broke",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto status = provider_readiness_failure(AgentProvider::OpenAi, c.error, "/p", c.api_key);
        EXPECT_EQ(status,
                  (ProviderStatus{AgentProvider::OpenAi, c.state, "/p", c.diagnostic, c.next_action, std::nullopt}));
    }
}

TEST(RunProbe, AFailureToStopWinsOverASuccessfulProbe)
{
    ScriptedAgentClient failing(
        {}, {.stop_error = AgentClientError(AgentClientErrorCode::StreamFailure, "could not stop")});
    const auto probed = run_probe(failing, true, 5s, kApiKeyReadinessTimedOut);
    ASSERT_FALSE(probed.has_value());
    EXPECT_EQ(probed.error().message(), "could not stop");
    EXPECT_EQ(failing.stops(), 1u);

    ScriptedAgentClient fine({}, {});
    EXPECT_TRUE(run_probe(fine, true, 5s, kApiKeyReadinessTimedOut).has_value());
    EXPECT_EQ(fine.stops(), 1u);
}

}  // namespace
}  // namespace talvaro::agent_installation
