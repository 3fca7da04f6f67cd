#include "meeting_formation/testing/fake_agent_client_factory.hpp"
