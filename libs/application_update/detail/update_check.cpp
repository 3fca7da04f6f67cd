#include "application_update/detail/update_check.hpp"

#include "application_update/detail/url.hpp"
#include "application_update/detail/version_order.hpp"
#include "core/text.hpp"

namespace talvaro::application_update {
bool valid(const UpdateWebsite& website, const UpdateInformation& information, std::string_view running_version)
{
    const auto offered = UpdateVersion::parse(information.version);
    const auto running = UpdateVersion::parse(running_version);
    if (!offered || !running || !(*offered > *running))
        return false;
    if (!website.accepts_url(information.url))
        return false;
    if (information.release_notes_url) {
        const auto notes = detail::parse_absolute_url(*information.release_notes_url);
        if (!notes || notes->scheme != "https")
            return false;
    }
    return !core::is_blank(information.signature);
}

}  // namespace talvaro::application_update
