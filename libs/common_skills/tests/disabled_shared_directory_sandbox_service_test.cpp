/*
 * Checks through the selected alias that the sandbox service offers no directories, begins a
 * meeting only when none are asked for, and refuses changes with a fixed error.
 */
#include "common_skills/shared_directory_sandbox/implementation/selected.hpp"

#include <gtest/gtest.h>

namespace talvaro::common_skills {
namespace {

TEST(DisabledSharedDirectorySandboxService, OffersNoDirectories)
{
    SharedDirectorySandboxServiceImplementation service;
    EXPECT_TRUE(service.shared_directories().empty());
    EXPECT_TRUE(service.meeting_directories("meeting-1-0").empty());
    service.finish_meeting("meeting-1-0");
}

TEST(DisabledSharedDirectorySandboxService, BeginsAMeetingOnlyWithoutDirectories)
{
    SharedDirectorySandboxServiceImplementation service;
    EXPECT_TRUE(service.begin_meeting("m", std::nullopt));
    EXPECT_TRUE(service.begin_meeting("m", std::vector<std::string>{}));
    auto refused = service.begin_meeting("m", std::vector<std::string>{"/home/host/project"});
    // Has to be an ASSERT: calling error() on a result that holds a value is undefined.
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, std::errc::operation_not_supported);
    EXPECT_EQ(refused.error().display(), kSharedDirectoriesUnavailableMessage);
    // The refused start must leave no directories behind for the same meeting id.
    EXPECT_TRUE(service.meeting_directories("m").empty());
}

TEST(DisabledSharedDirectorySandboxService, RefusesChanges)
{
    SharedDirectorySandboxServiceImplementation service;
    // The empty replacement is included because it is refused too, although begin_meeting accepts
    // an empty list.
    for (const auto& result :
         {service.replace({"/home/host/a"}), service.replace({}), service.remove("/home/host/a")}) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, std::errc::operation_not_supported);
        EXPECT_EQ(result.error().display(), kSharedDirectoriesUnavailableMessage);
    }
}

}  // namespace
}  // namespace talvaro::common_skills
