/*
 * Tests DefaultModelConfigurationService over two persistences: the one
 * create_meeting_persistence() supplies, and a scripted one whose answers a test sets. Over the
 * first, listing and validating work while selections are unavailable and saves are refused. Over
 * the second, each answer of the persistence is followed to the status or error the caller gets. A
 * save must reach the persistence only after the member was found and the configuration fits that
 * member's product.
 */
#include "meeting_formation/model_configuration_service.hpp"
#include "meeting_transcript_persistence/meeting_persistence_services.hpp"

#include <gtest/gtest.h>

namespace talvaro::meeting_formation {
namespace {

using domain::AgentProductName;
using persistence::PersistenceError;
using Kind = PersistenceError::Kind;
using Status = persistence::GetSelectedModelConfigurationsResult::Status;

// Kept in the order in which the service's map iterates, since the listing test walks both side by
// side.
constexpr AgentProductName kProducts[] = {AgentProductName::ClaudeCode, AgentProductName::Codex,
                                          AgentProductName::GrokBuild};

// A persistence whose answers a test sets, and which records what it is asked to save.
class ScriptedPersistence final : public persistence::ModelConfigurationPersistence {
public:
    // Returned for whatever id is asked, so the "m" the tests pass has no meaning of its own. An
    // answer stays in force until the test replaces it.
    core::Result<std::optional<persistence::StoredModelConfigurationMeeting>, PersistenceError> meeting;
    core::Result<std::optional<domain::AgentMeetingMemberNameAndProduct>, PersistenceError> member;
    // Filled in call order, so an empty list proves that the service refused before it tried to
    // save.
    std::vector<persistence::SaveMeetingMemberModelConfigurationRequest> saved;

    core::Result<std::optional<persistence::StoredModelConfigurationMeeting>, PersistenceError>
    get_meeting(std::string_view) override
    {
        return meeting;
    }
    core::Result<std::optional<domain::AgentMeetingMemberNameAndProduct>, PersistenceError>
    find_agent_meeting_member(std::int64_t) override
    {
        return member;
    }
    core::Result<void, PersistenceError> save_meeting_member_model_configuration(
        const persistence::SaveMeetingMemberModelConfigurationRequest& request) override
    {
        saved.push_back(request);
        // An empty result is success, so a save over this persistence can fail only at the member
        // lookup or the validation.
        return {};
    }
};

DefaultModelConfigurationService over_this_build()
{
    return DefaultModelConfigurationService(persistence::create_meeting_persistence()->model_configuration_persistence);
}

TEST(ModelConfigurationService, ListsEveryProductWithItsTableAndDefault)
{
    const auto options = over_this_build().get_supported_model_configurations();
    // Asserted before the walk, because the loop steps the iterator three times without checking
    // for the end.
    ASSERT_EQ(options.size(), 3u);
    auto it = options.begin();
    for (const auto product : kProducts) {
        SCOPED_TRACE(domain::to_wire(product));
        ASSERT_EQ(it->first, product);
        EXPECT_EQ(it->second.agent_product, product);
        const auto table = domain::get_supported_model_configurations_for_agent_product(product);
        // Compares length as well as each element in order, so a missing, extra or moved
        // configuration fails.
        EXPECT_TRUE(std::ranges::equal(it->second.configurations, table));
        EXPECT_EQ(it->second.default_configuration, domain::default_model_configuration(product));
        ++it;
    }
}

TEST(ModelConfigurationService, ValidatesAgainstTheGivenProduct)
{
    const auto service = over_this_build();
    // The same configuration is accepted for Codex and refused for ClaudeCode, which shows that
    // the check depends on the product and not on the configuration alone.
    const auto codex = domain::default_model_configuration(AgentProductName::Codex);
    EXPECT_TRUE(service.validate_model_configuration(AgentProductName::Codex, codex));
    EXPECT_FALSE(service.validate_model_configuration(AgentProductName::ClaudeCode, codex));
    // Only the model differs from a supported configuration, and that is enough for a refusal.
    auto unknown = codex;
    unknown.model = "no-such-model";
    EXPECT_FALSE(service.validate_model_configuration(AgentProductName::Codex, unknown));
}

TEST(ModelConfigurationService, InThisBuildSelectionsAreUnavailableAndSavesRefused)
{
    auto service = over_this_build();
    // Both ids get Unavailable and not MeetingNotFound: without a persistence the service cannot
    // tell whether a meeting exists.
    for (const auto* id : {"meeting-1-0", "unknown"})
        EXPECT_EQ(service.get_selected_model_configurations(id).status, Status::Unavailable);
    // The configuration is GrokBuild's own default, so the refusal comes from the unavailable
    // persistence and not from validation.
    auto saved = service.save_meeting_member_model_configuration(
        {1, domain::default_model_configuration(AgentProductName::GrokBuild)});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().display(), "Meeting Member model configuration persistence is unavailable");
}

TEST(ModelConfigurationService, UnavailabilityIsTheErrorsCaseNotItsText)
{
    auto scripted = std::make_shared<ScriptedPersistence>();
    DefaultModelConfigurationService service(scripted);
    // A database error with the wording of the unavailable one: a service that compared texts
    // would answer Unavailable here and fail the test.
    scripted->meeting =
        std::unexpected(PersistenceError::database("Meeting Member model configuration persistence is unavailable"));
    EXPECT_EQ(service.get_selected_model_configurations("m").status, Status::PersistenceFailure);
    scripted->meeting = std::unexpected(PersistenceError::of(Kind::ModelConfigurationPersistenceUnavailable));
    EXPECT_EQ(service.get_selected_model_configurations("m").status, Status::Unavailable);
}

TEST(ModelConfigurationService, MapsStoredMeetings)
{
    auto scripted = std::make_shared<ScriptedPersistence>();
    DefaultModelConfigurationService service(scripted);
    const auto claude = domain::default_model_configuration(AgentProductName::ClaudeCode);
    const auto grok = domain::default_model_configuration(AgentProductName::GrokBuild);

    // The lookup succeeded but found nothing, which is kept apart from a failed lookup.
    scripted->meeting = std::nullopt;
    EXPECT_EQ(service.get_selected_model_configurations("m").status, Status::MeetingNotFound);

    // In {10, 100, claude} the 10 is the meeting member's id and the 100 the agent meeting
    // member's id. Selections come back in the stored order.
    scripted->meeting = persistence::StoredModelConfigurationMeeting{1, {{10, 100, claude}, {11, 101, grok}}};
    auto found = service.get_selected_model_configurations("m");
    ASSERT_EQ(found.status, Status::Success);
    ASSERT_EQ(found.selections.size(), 2u);
    EXPECT_EQ(found.selections[0].meeting_member_id, 10);
    EXPECT_EQ(found.selections[0].agent_meeting_member_id, 100);
    EXPECT_EQ(found.selections[1].model_configuration, grok);

    // One member without a configuration fails the whole answer: member 10's valid choice is
    // withheld too, so a caller does not get a partial list.
    scripted->meeting = persistence::StoredModelConfigurationMeeting{1, {{10, 100, claude}, {11, 101, std::nullopt}}};
    auto partial = service.get_selected_model_configurations("m");
    EXPECT_EQ(partial.status, Status::PersistenceFailure);
    EXPECT_TRUE(partial.selections.empty());

    scripted->meeting = std::unexpected(PersistenceError::database("disk I/O error"));
    EXPECT_EQ(service.get_selected_model_configurations("m").status, Status::PersistenceFailure);
}

TEST(ModelConfigurationService, SavesOnlyASupportedConfigurationOfTheMembersProduct)
{
    auto scripted = std::make_shared<ScriptedPersistence>();
    DefaultModelConfigurationService service(scripted);
    const auto codex = domain::default_model_configuration(AgentProductName::Codex);

    // The member is looked up first, so an unknown member is reported before the configuration is
    // judged.
    scripted->member = std::nullopt;
    EXPECT_EQ(service.save_meeting_member_model_configuration({5, codex}).error().display(),
              "Agent Meeting Member does not exist");

    // Codex's default is valid in itself but Ada runs ClaudeCode. The product comes from the
    // stored member, as the request carries only an id and a configuration.
    scripted->member = domain::AgentMeetingMemberNameAndProduct{"Ada", AgentProductName::ClaudeCode};
    EXPECT_EQ(service.save_meeting_member_model_configuration({5, codex}).error().display(),
              "Unsupported Meeting Member model configuration");

    scripted->member = domain::AgentMeetingMemberNameAndProduct{"Ada", AgentProductName::Codex};
    // Now the product matches and only the reasoning level is unknown, so this refusal comes from
    // the product's table.
    auto unknown = codex;
    unknown.reasoning = "no-such-level";
    EXPECT_EQ(service.save_meeting_member_model_configuration({5, unknown}).error().kind,
              Kind::UnsupportedModelConfiguration);
    // Covers the three refusals above: none of them got as far as the persistence.
    EXPECT_TRUE(scripted->saved.empty());

    ASSERT_TRUE(service.save_meeting_member_model_configuration({5, codex}).has_value());
    ASSERT_EQ(scripted->saved.size(), 1u);
    EXPECT_EQ(scripted->saved[0].agent_meeting_member_id, 5);
    EXPECT_EQ(scripted->saved[0].model_configuration, codex);

    // A failed lookup is passed on unchanged, and is not turned into "does not exist".
    scripted->member = std::unexpected(PersistenceError::database("database is locked"));
    EXPECT_EQ(service.save_meeting_member_model_configuration({5, codex}).error(),
              PersistenceError::database("database is locked"));
}

}  // namespace
}  // namespace talvaro::meeting_formation
