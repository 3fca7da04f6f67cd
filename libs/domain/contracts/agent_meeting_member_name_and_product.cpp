/*
 * Writes and reads a member's name and agent product as JSON. Reading first gathers both fields in
 * table order, then converts them one by one, and the first failure ends the read.
 */
#include "domain/contracts/agent_meeting_member_name_and_product.hpp"

#include "core/json.hpp"
#include "domain/detail/record_field_reader.hpp"

#include <array>

namespace talvaro::domain {

namespace {
// The reader below goes by position, 0 for the name and 1 for the product, so table and reader
// must change together.
constexpr std::array<detail::RecordField, 2> kNameAndProductFields{{{"name", true}, {"agentProduct", true}}};
}

void to_json(nlohmann::ordered_json& out, const AgentMeetingMemberNameAndProduct& value)
{
    out = nlohmann::ordered_json::object();
    out["name"] = value.name;
    out["agentProduct"] = value.agent_product;
}

std::string to_json_text(const AgentMeetingMemberNameAndProduct& value)
{
    return core::dump_compact(nlohmann::ordered_json(value));
}

ReadResult<AgentMeetingMemberNameAndProduct> read_agent_meeting_member_name_and_product(const nlohmann::json& value)
{
    // record_fields takes an array as well as an object.
    auto fields = TRY(detail::record_fields(value, "struct AgentMeetingMemberNameAndProduct", kNameAndProductFields));
    AgentMeetingMemberNameAndProduct out;
    out.name = TRY(detail::read_field_string(*fields[0]));
    out.agent_product = TRY(read_agent_product_name(*fields[1]));
    return out;
}

ReadResult<AgentMeetingMemberNameAndProduct> read_agent_meeting_member_name_and_product_text(std::string_view text)
{
    return detail::read_text<AgentMeetingMemberNameAndProduct>(text, read_agent_meeting_member_name_and_product);
}

}  // namespace talvaro::domain
