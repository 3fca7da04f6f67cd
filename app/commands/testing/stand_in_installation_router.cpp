#include "commands/testing/stand_in_installation_router.hpp"

namespace talvaro::commands::testing {

nlohmann::ordered_json StandInInstallationRouter::record(std::string call, domain::AgentProvider provider)
{
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    return nlohmann::ordered_json{{"provider", domain::to_wire(provider)},
                                  {"answeredBy", call.substr(0, call.find(' '))}};
}

nlohmann::ordered_json StandInInstallationRouter::get_availability(domain::AgentProvider provider)
{
    return record("get_availability " + std::string(domain::to_wire(provider)), provider);
}

nlohmann::ordered_json StandInInstallationRouter::get_status(const domain::AgentMeetingMemberNameAndProduct& member,
                                                             domain::AgentProvider provider)
{
    return record("get_status " + std::string(domain::to_wire(provider)) + " " + member.name, provider);
}

nlohmann::ordered_json StandInInstallationRouter::get_auth_status(domain::AgentProvider provider)
{
    return record("get_auth_status " + std::string(domain::to_wire(provider)), provider);
}

nlohmann::ordered_json StandInInstallationRouter::login(const domain::AgentMeetingMemberNameAndProduct& member,
                                                        domain::AgentProvider provider)
{
    return record("login " + std::string(domain::to_wire(provider)) + " " + member.name, provider);
}

void StandInInstallationRouter::cancel_login(domain::AgentProvider provider)
{
    record("cancel_login " + std::string(domain::to_wire(provider)), provider);
}

nlohmann::ordered_json StandInInstallationRouter::logout(domain::AgentProvider provider)
{
    return record("logout " + std::string(domain::to_wire(provider)), provider);
}

nlohmann::ordered_json
StandInInstallationRouter::login_with_api_key(const domain::AgentMeetingMemberNameAndProduct& member,
                                              domain::AgentProvider provider, std::string api_key)
{
    return record("login_with_api_key " + std::string(domain::to_wire(provider)) + " " + member.name + " " + api_key,
                  provider);
}

std::vector<std::string> StandInInstallationRouter::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace talvaro::commands::testing
