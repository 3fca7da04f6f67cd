#pragma once

// The parts a test forms meetings of real agent processes over: the agents' task runner, a
// directory for their scenarios and records, the log, the formation's task runner, the session
// registry and the meeting cache.

#include "agents/active_agent_session_registry.hpp"
#include "core/task_runner.hpp"
#include "domain/meeting/meeting_cache.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace talvaro::meeting_formation::testing {

class AgentProcessFixture : public ::testing::Test {
protected:
    // The agents' runner first, so that it goes last.
    std::shared_ptr<core::TaskRunner> client_tasks_ = std::make_shared<core::TaskRunner>();
    test_support::TempDir dir_;
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    std::shared_ptr<core::TaskRunner> tasks_ = std::make_shared<core::TaskRunner>();
    std::shared_ptr<agents::ActiveAgentSessionRegistry> sessions_ =
        std::make_shared<agents::ActiveAgentSessionRegistry>();
    std::shared_ptr<domain::MeetingCache> cache_ = std::make_shared<domain::MeetingCache>();
};

}  // namespace talvaro::meeting_formation::testing
