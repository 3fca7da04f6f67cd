/*
 * Checks how the router connects sign-ins with the authentication method saved for a meeting
 * member. The provider services are scripted, while the member and method stores work on a real
 * SQLite database in a temporary directory. A sign-in goes to a scripted service first, and its
 * method is saved if the answer is LoggedIn; a status question reads the saved method and hands it
 * to the provider service. When a store fails, the router answers with an error state carrying the
 * store's text.
 */
#include "agent_installation/installation/installation_router.hpp"
#include "agent_persistence/agent_installation_repository.hpp"
#include "agent_persistence/database.hpp"
#include "agent_persistence/sqlite_agent_stores.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <vector>

namespace talvaro::agent_installation {
namespace {

using domain::AgentAuthMethod;
using domain::AgentInstallationState;
using domain::AgentProductName;
using domain::AgentProvider;

// Answers sign-ins as it is told and notes the method every status question came with.
class ScriptedProviderService final : public ProviderService {
public:
    ProviderStatus get_status(AgentProvider provider, std::optional<AgentAuthMethod> method) override
    {
        // The method is noted before answering, so an empty list proves that the service was not
        // asked. The answer also returns the method, which lets a test read it from the router's
        // result.
        asked_with.push_back(method);
        return ProviderStatus{provider, AgentInstallationState::Available, std::nullopt, std::nullopt, std::nullopt,
                              method};
    }
    ProviderAvailability get_availability(AgentProvider provider) override { return {provider, true}; }
    ProviderAuthStatus get_auth_status(AgentProvider provider) override { return {provider, answer, std::nullopt}; }
    ProviderAuthStatus login(AgentProvider provider, std::stop_token) override
    {
        return {provider, answer, std::nullopt};
    }
    ProviderAuthStatus logout(AgentProvider provider, std::stop_token) override
    {
        return {provider, ProviderAuthState::LoggedOut, std::nullopt};
    }
    void cancel_login(AgentProvider) override { ++cancels; }

    // Sign-ins succeed unless a test changes this, so a failure seen with the default answer has
    // its cause outside the service.
    ProviderAuthState answer = ProviderAuthState::LoggedIn;
    std::vector<std::optional<AgentAuthMethod>> asked_with;
    int cancels = 0;
};

class ScriptedApiKeyService final : public ProviderApiKeyService {
public:
    ProviderAuthStatus login(AgentProvider provider, const std::string&) override
    {
        // The key is ignored; the outcome depends on the scripted answer alone.
        return {provider, answer, std::nullopt};
    }
    ProviderAuthState answer = ProviderAuthState::LoggedIn;
};

class InstallationRouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto pool = agent_persistence::initialize_database(database_state_, dir_.path() / "talvaro.sqlite");
        ASSERT_TRUE(pool.has_value()) << pool.error().display();
        // The pool has to be in its member before the stores are built, because they are
        // constructed from it.
        pool_ = std::move(*pool);
        // A member can be stored only for a product that has an installation record. GrokBuild
        // gets none here, and the test of the missing record relies on that.
        ASSERT_TRUE(agent_persistence::ensure_agent_installation_record(*pool_, AgentProductName::ClaudeCode));
        members_ = std::make_shared<agent_persistence::SqliteAgentMeetingMemberStore>(*pool_);
        methods_ = std::make_shared<agent_persistence::SqliteAgentAuthMethodStore>(*pool_);
        // The second argument is null, so a test added to this fixture must not reach a router
        // path that uses it.
        router_ = std::make_shared<DefaultInstallationRouter>(providers_, nullptr, keys_, methods_, members_, log_);
    }

    std::optional<AgentAuthMethod> saved_method(const domain::AgentMeetingMemberNameAndProduct& member)
    {
        // Asking creates the member if it does not exist yet, so this helper works before any
        // sign-in; it then returns nullopt, as no method has been saved.
        auto id = members_->find_or_create_agent_meeting_member_id(member);
        EXPECT_TRUE(id.has_value());
        auto method = methods_->load(*id);
        EXPECT_TRUE(method.has_value());
        return *method;
    }

    const domain::AgentMeetingMemberNameAndProduct ada_{"Ada", AgentProductName::ClaudeCode};
    test_support::TempDir dir_;
    agent_persistence::DatabaseStateCell database_state_;
    // Declared before the stores and the router, the pool is destroyed after them, and the
    // temporary directory with the database file goes last of all.
    std::optional<agent_persistence::sqlite::ConnectionPool> pool_;
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    std::shared_ptr<ScriptedProviderService> providers_ = std::make_shared<ScriptedProviderService>();
    std::shared_ptr<ScriptedApiKeyService> keys_ = std::make_shared<ScriptedApiKeyService>();
    std::shared_ptr<agent_persistence::SqliteAgentMeetingMemberStore> members_;
    std::shared_ptr<agent_persistence::SqliteAgentAuthMethodStore> methods_;
    std::shared_ptr<DefaultInstallationRouter> router_;
};

TEST_F(InstallationRouterTest, OnlyASuccessfulSignInSavesItsMethod)
{
    // The unsuccessful states come first, while nothing is saved. After a success, a method left
    // from it would hide whether a failed sign-in had written one.
    for (const auto state : {ProviderAuthState::LoggedOut, ProviderAuthState::Expired, ProviderAuthState::Unavailable,
                             ProviderAuthState::ProviderError}) {
        SCOPED_TRACE(std::string(to_wire(state)));
        providers_->answer = state;
        keys_->answer = state;
        EXPECT_EQ(router_->login(ada_, AgentProvider::Anthropic).state, state);
        EXPECT_EQ(router_->login_with_api_key(ada_, AgentProvider::Anthropic, "sk-x").state, state);
        EXPECT_EQ(saved_method(ada_), std::nullopt);
    }
    providers_->answer = ProviderAuthState::LoggedIn;
    keys_->answer = ProviderAuthState::LoggedIn;
    EXPECT_EQ(router_->login_with_api_key(ada_, AgentProvider::Anthropic, "sk-x").state, ProviderAuthState::LoggedIn);
    EXPECT_EQ(saved_method(ada_), AgentAuthMethod::ApiKey);
    // The second successful sign-in replaces the saved ApiKey, so a member has one method at a
    // time: that of the latest success.
    EXPECT_EQ(router_->login(ada_, AgentProvider::Anthropic).state, ProviderAuthState::LoggedIn);
    EXPECT_EQ(saved_method(ada_), AgentAuthMethod::Subscription);
}

TEST_F(InstallationRouterTest, AStatusIsAskedWithTheMembersSavedMethod)
{
    // Ada has not signed in yet, so Subscription is the router's fallback for a member without a
    // saved method.
    EXPECT_EQ(router_->get_status(ada_, AgentProvider::Anthropic).auth_method, AgentAuthMethod::Subscription);
    ASSERT_EQ(router_->login_with_api_key(ada_, AgentProvider::Anthropic, "sk-x").state, ProviderAuthState::LoggedIn);
    EXPECT_EQ(router_->get_status(ada_, AgentProvider::Anthropic).auth_method, AgentAuthMethod::ApiKey);
    EXPECT_EQ(providers_->asked_with,
              (std::vector<std::optional<AgentAuthMethod>>{AgentAuthMethod::Subscription, AgentAuthMethod::ApiKey}));

    // Signing out leaves the saved method as it was.
    EXPECT_EQ(router_->logout(AgentProvider::Anthropic).state, ProviderAuthState::LoggedOut);
    EXPECT_EQ(saved_method(ada_), AgentAuthMethod::ApiKey);
    // The cancellation names a provider but no member, and it is passed straight on to the
    // service.
    router_->cancel_login(AgentProvider::Xai);
    EXPECT_EQ(providers_->cancels, 1);
}

TEST_F(InstallationRouterTest, AMemberOfAProductWithoutRecordFailsWithTheStoresText)
{
    const domain::AgentMeetingMemberNameAndProduct grok{"Gus", AgentProductName::GrokBuild};
    const auto status = router_->get_status(grok, AgentProvider::Xai);
    EXPECT_EQ(status.state, AgentInstallationState::Failed);
    ASSERT_TRUE(status.diagnostic);
    EXPECT_FALSE(status.diagnostic->empty());
    // The method could not be determined, so the router answered by itself without asking the
    // provider service.
    EXPECT_TRUE(providers_->asked_with.empty());
    const auto signed_in = router_->login(grok, AgentProvider::Xai);
    // The scripted service would have answered LoggedIn, but the store's failure takes precedence,
    // with the same text that the status question gave.
    EXPECT_EQ(signed_in, (ProviderAuthStatus{AgentProvider::Xai, ProviderAuthState::ProviderError, status.diagnostic}));

    const auto logged = log_->entries_with_message("provider:auth:persistence-failed");
    // One entry comes from the status question and one from the sign-in, so both paths log the
    // failure.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].level, logging::LogLevel::Error);
    EXPECT_EQ(logged[0].meta,
              (nlohmann::json{{"subsystem", "provider-auth"}, {"provider", "xai"}, {"error", *status.diagnostic}}));
}

TEST_F(InstallationRouterTest, AStoreFailureAfterASignInIsTheAnswer)
{
    // Closing the pool after the fixture is complete leaves the scripted sign-in working and makes
    // just the saving fail.
    pool_->close();
    const auto signed_in = router_->login(ada_, AgentProvider::Anthropic);
    // The provider accepted the sign-in, yet the caller is told of an error, because a success
    // whose method is not saved would mislead the next status question.
    EXPECT_EQ(signed_in.state, ProviderAuthState::ProviderError);
    EXPECT_TRUE(signed_in.message && !signed_in.message->empty());
}

}  // namespace
}  // namespace talvaro::agent_installation
