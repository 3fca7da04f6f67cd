/*
 * Drives DefaultProviderApiKeyService through real child processes: shell scripts play the
 * provider programs and a scripted agent answers the probe. A login takes the key, for Codex first
 * hands it to the codex program, then opens a session and sends a prompt; the tests look at the
 * status, the store and the log afterwards. Scripts and scenario have to be in place before login
 * is called, because the child processes read them as they run. The last test calls login_failure
 * directly and needs no process.
 */
#include "agent_installation/installation/provider_api_key_service.hpp"
#include "api_key_storage/api_key_storage.hpp"
#include "platform/secret_store/file_secret_store.hpp"
#include "platform/testing/recording_url_opener.hpp"
#include "provider_fixture.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace talvaro::agent_installation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using domain::AgentProvider;
using nlohmann::json;

constexpr std::string_view kKey = "sk-planted-key-5b2c8e";

// A rule for scenario(): the agent answers session/new with a session id, so the probe can go on
// to its prompt.
json ok_session()
{
    return {{"method", "session/new"}, {"result", {{"sessionId", "s1"}}}};
}
// The agent answers session/new with a JSON-RPC error, so the probe ends before a prompt and the
// status may quote the message.
json refused_session(std::string message)
{
    return {{"method", "session/new"}, {"error", {{"code", -32000}, {"message", std::move(message)}}}};
}

class ProviderApiKeyServiceTest : public provider_testing::ProviderTree {
protected:
    // The node script reaches claude.sh only when its second argument is --cli. A key login that
    // took that path would meet exit 1 here instead of the exit 0 the base class writes.
    ProviderApiKeyServiceTest() { script("claude.sh", "exit 1\n"); }

    // A null store means the fixture's own store_. A store passed in changes where the service
    // saves, while factory() still builds its clients with store_.
    DefaultProviderApiKeyService service(std::shared_ptr<api_key_storage::PersistentApiKeyStore> store = nullptr)
    {
        ProviderAuthSettings auth_settings;
        // Lies inside the temporary tree, so a Codex configuration on the machine running the
        // tests has no say in the result.
        auth_settings.codex_system_paths.config_file = base_ / "etc/codex/config.toml";
        auto operations = std::make_shared<DefaultProviderAuthOperations>(
            paths(), [](const auto&) {}, std::make_shared<platform::testing::RecordingUrlOpener>(), auth_settings);
        return DefaultProviderApiKeyService(
            default_provider_api_key_adapters(factory(), operations, log_, ApiKeyProbeSettings{2s}),
            store ? std::move(store) : store_);
    }

    // Reads the key back through the store's callback. A lookup that yields nothing gives nullopt,
    // so one comparison covers both "not stored" and "stored with this value".
    std::optional<std::string> stored_key(AgentProvider provider)
    {
        std::optional<std::string> key;
        if (!store_->use_stored_api_key(provider, [&](std::string k) { key = std::move(k); }))
            return std::nullopt;
        return key;
    }

    // Neither an answer nor a log line ever carries the key.
    void expect_key_nowhere(const ProviderAuthStatus& status)
    {
        EXPECT_EQ(status.message.value_or("").find(kKey), std::string::npos);
        for (const auto& entry : log_->entries()) {
            EXPECT_EQ(entry.message.find(kKey), std::string::npos) << entry.message;
            EXPECT_EQ(entry.meta.dump().find(kKey), std::string::npos) << entry.meta.dump();
        }
    }
};

TEST_F(ProviderApiKeyServiceTest, AWorkingKeyIsProvedAndKeptAsEntered)
{
    scenario(ok_session());
    // The trailing space would vanish if the key were trimmed on its way to the agent's
    // environment or to the store; both are compared with the full string.
    const std::string key = std::string(kKey) + " ";
    auto keys = service();
    EXPECT_EQ(keys.login(AgentProvider::Anthropic, key),
              (ProviderAuthStatus{AgentProvider::Anthropic, ProviderAuthState::LoggedIn, std::nullopt}));
    EXPECT_EQ(agent_environment().at("ANTHROPIC_API_KEY"), key);
    EXPECT_TRUE(agent_received("session/prompt"));
    EXPECT_EQ(stored_key(AgentProvider::Anthropic), key);

    // A second working key replaces the first.
    EXPECT_EQ(keys.login(AgentProvider::Anthropic, "sk-second").state, ProviderAuthState::LoggedIn);
    EXPECT_EQ(stored_key(AgentProvider::Anthropic), "sk-second");
    // An empty status has no message, so this call checks the log alone.
    expect_key_nowhere({});
}

TEST_F(ProviderApiKeyServiceTest, AWorkingKeyThatCannotBeSavedIsAProviderError)
{
    // The store's directory cannot be made: a plain file stands where it would go.
    test_support::write_file(base_ / "blocked", "");
    auto refusing = api_key_storage::create_persistent_api_key_store(
        base_ / "blocked" / "keys", std::make_shared<platform::FileSecretStore>(base_ / "secrets"), log_);
    scenario(ok_session());
    const auto status = service(refusing).login(AgentProvider::Anthropic, std::string(kKey));
    EXPECT_EQ(status,
              (ProviderAuthStatus{AgentProvider::Anthropic, ProviderAuthState::ProviderError,
                                  "Login succeeded, but the API key could not be saved."}));
    EXPECT_TRUE(agent_received("session/prompt")) << "the key was proved before it was kept";
    // The refusing store is asked directly, since stored_key() reads store_ and would say nothing
    // about this one.
    EXPECT_FALSE(refusing->use_stored_api_key(AgentProvider::Anthropic, [](std::string) {}).has_value());
    expect_key_nowhere(status);
}

TEST_F(ProviderApiKeyServiceTest, ABlankKeyStartsNothing)
{
    // The third key holds a no-break space and an ideographic space, so blank means more than
    // ASCII white space.
    for (const std::string key : {"   ", "\t\n", "\u00a0\u3000 "}) {
        EXPECT_EQ(service().login(AgentProvider::Xai, key),
                  (ProviderAuthStatus{AgentProvider::Xai, ProviderAuthState::LoggedOut, "Enter an API key."}));
    }
    // The file agent_started() looks for stays once it is written, so one check after the loop
    // covers the three keys.
    EXPECT_FALSE(agent_started());
}

TEST_F(ProviderApiKeyServiceTest, ARefusalQuotingTheKeyIsRedacted)
{
    // The agent quotes the key back: "The key sk-planted-key-5b2c8e is not valid" has to come out
    // as "The key [redacted] is not valid", with the rest of the text kept.
    scenario(refused_session("The key " + std::string(kKey) + " is not valid"));
    const auto status = service().login(AgentProvider::Anthropic, std::string(kKey));
    EXPECT_EQ(status.state, ProviderAuthState::LoggedOut);
    ASSERT_TRUE(status.message);
    EXPECT_NE(status.message->find("The key [redacted] is not valid"), std::string::npos) << *status.message;
    EXPECT_EQ(stored_key(AgentProvider::Anthropic), std::nullopt);
    expect_key_nowhere(status);
}

TEST_F(ProviderApiKeyServiceTest, AHungProbeFailsAfterItsLimit)
{
    // Without a prompt answer the scenario ignores session/prompt: the session opens, then nothing
    // comes. The probe's limit of 2 s runs out long before the 20 s request timeout set in
    // factory(), so the message is the probe's own.
    scenario(ok_session(), std::nullopt);
    const auto status = service().login(AgentProvider::Anthropic, std::string(kKey));
    EXPECT_EQ(status,
              (ProviderAuthStatus{AgentProvider::Anthropic, ProviderAuthState::ProviderError,
                                  "API-key readiness check timed out."}));
    EXPECT_EQ(stored_key(AgentProvider::Anthropic), std::nullopt);
}

TEST_F(ProviderApiKeyServiceTest, CodexTakesTheKeyItselfAndDropsItWhenTheProbeRefusesIt)
{
    // Copies standard input to a file, which shows the exact bytes the codex program was given.
    const std::string record = "cat > '" + scripts().string() + "/codex-key'\n";
    // The pattern looks at the joined arguments, so it matches wherever --with-api-key stands.
    // Standard input is drained before the exit, since writing to a pipe whose reader has gone
    // would fail and hide the exit code 5.
    script("codex.sh", "case \"$*\" in *--with-api-key*) cat > /dev/null; exit 5;; esac\nexit 0\n");
    auto keys = service();
    EXPECT_EQ(
        keys.login(AgentProvider::OpenAi, std::string(kKey)),
        (ProviderAuthStatus{AgentProvider::OpenAi, ProviderAuthState::ProviderError, "Codex auth exited with code 5"}));
    // Codex turned the key down itself, so there was nothing left to probe.
    EXPECT_FALSE(agent_started());

    // script() appends to the arguments file; without the removal the searches below would also
    // see the run that ended with code 5.
    fs::remove(scripts() / "codex.sh.args");
    script("codex.sh", "case \"$*\" in *--with-api-key*) " + record + ";; esac\nexit 0\n");
    scenario(refused_session("Incorrect API key provided"));
    const auto refused = keys.login(AgentProvider::OpenAi, std::string(kKey));
    EXPECT_EQ(refused.state, ProviderAuthState::LoggedOut) << refused.message.value_or("");
    EXPECT_EQ(test_support::read_file(scripts() / "codex-key"), kKey);
    const auto runs = test_support::read_file(scripts() / "codex.sh.args");
    EXPECT_NE(runs.find("\nlogin\n--with-api-key\n"), std::string::npos);
    EXPECT_NE(runs.find("\nlogout\n"), std::string::npos) << "the refused key is signed out of Codex again";
    EXPECT_EQ(stored_key(AgentProvider::OpenAi), std::nullopt);
    expect_key_nowhere(refused);

    fs::remove(scripts() / "codex.sh.args");
    // The empty object asks scenario() for its ordinary end_turn answer, and "agent" becomes the
    // mode the agent reports after session/set_config_option.
    scenario(ok_session(), json::object(), "agent");
    const auto accepted = keys.login(AgentProvider::OpenAi, std::string(kKey));
    EXPECT_EQ(accepted.state, ProviderAuthState::LoggedIn) << accepted.message.value_or("");
    // The file was removed before this login, so a sign-out found here could come only from the
    // accepted key.
    EXPECT_EQ(test_support::read_file(scripts() / "codex.sh.args").find("\nlogout\n"), std::string::npos);
    EXPECT_EQ(stored_key(AgentProvider::OpenAi), std::nullopt) << "Codex keeps its key in its own home";
}

TEST_F(ProviderApiKeyServiceTest, AFailedCodexSignOutIsLoggedAndChangesNothing)
{
    // Taking the key succeeds by falling through to exit 0, and only the sign-out after the
    // refused probe fails, with code 7.
    script("codex.sh", "case \"$*\" in *--with-api-key*) cat > /dev/null;; *logout*) exit 7;; esac\nexit 0\n");
    scenario(refused_session("Incorrect API key provided: " + std::string(kKey)));
    const auto refused = service().login(AgentProvider::OpenAi, std::string(kKey));
    EXPECT_EQ(refused.state, ProviderAuthState::LoggedOut);
    const auto logged = log_->entries_with_message("provider:api-key:codex-logout:failed");
    ASSERT_EQ(logged.size(), 1u);
    // The whole meta object is compared, so an extra field, such as one with program output, fails
    // the test.
    EXPECT_EQ(logged[0].meta, (json{{"subsystem", "provider-auth"}, {"provider", "openai"}}));
    expect_key_nowhere(refused);
}

// GCC 12 takes the optional message of a table entry for uninitialised where it is not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(LoginFailure, FallsBackOnBlankMessagesAndRedactsTheKey)
{
    using Kind = ApiKeyLoginFailure::Kind;
    struct Case {
        ApiKeyLoginFailure failure;
        ProviderAuthState state;
        std::string message;
    };
    // A missing or blank message is replaced by a text chosen by the kind, and the kind also picks
    // the state: Rejected gives LoggedOut, Failed gives ProviderError. With the key "k1" the last
    // row shows that each occurrence is redacted, not just the first.
    const Case cases[] = {
        {{std::nullopt, Kind::Rejected}, ProviderAuthState::LoggedOut, "The provider rejected this API key."},
        {{" \t", Kind::Rejected}, ProviderAuthState::LoggedOut, "The provider rejected this API key."},
        {{std::nullopt, Kind::Failed}, ProviderAuthState::ProviderError, "API-key login failed."},
        {{"k1 and k1", Kind::Failed}, ProviderAuthState::ProviderError, "[redacted] and [redacted]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(login_failure(AgentProvider::Xai, c.failure, "k1"),
                  (ProviderAuthStatus{AgentProvider::Xai, c.state, c.message}));
    }
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace talvaro::agent_installation
