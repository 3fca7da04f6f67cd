/*
 * Decides whether an offered update may be shown, by checks that each refuse on their own and need
 * no network. Versions come first, then the two addresses, then the signature, which is only
 * tested for being blank.
 */
#include "application_update/detail/update_check.hpp"

#include "application_update/detail/url.hpp"
#include "application_update/detail/version_order.hpp"

#include <cstdint>

namespace talvaro::application_update {
namespace {

// Unicode's White_Space property.
bool is_white_space(std::uint32_t c) noexcept
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
        (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Whether the UTF-8 text holds anything but white space (trimmed at both ends, nothing is left).
bool is_blank(std::string_view text) noexcept
{
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte gives the length and the top bits. C2 A0 is two bytes: 0x02 shifted by 6,
        // joined with 0x20, gives 0xa0, a no-break space. The loop's bound keeps a sequence cut
        // off at the end from reading past the text.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        std::uint32_t c = length == 1 ? lead : length == 2 ? lead & 0x1f : length == 3 ? lead & 0x0f : lead & 0x07;
        for (std::size_t i = 1; i < length && at + i < text.size(); ++i)
            c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
        if (!is_white_space(c))
            return false;
        at += length;
    }
    return true;
}

}  // namespace

bool valid(const UpdateWebsite& website, const UpdateInformation& information, std::string_view running_version)
{
    const auto offered = UpdateVersion::parse(information.version);
    const auto running = UpdateVersion::parse(running_version);
    // An equal version is refused, while "1.2.0+2" counts as newer than "1.2.0+1", because the
    // order includes build metadata.
    if (!offered || !running || !(*offered > *running))
        return false;
    if (!website.accepts_url(information.url))
        return false;
    if (information.release_notes_url) {
        const auto notes = detail::parse_absolute_url(*information.release_notes_url);
        if (!notes || notes->scheme != "https")
            return false;
    }
    return !is_blank(information.signature);
}

}  // namespace talvaro::application_update
