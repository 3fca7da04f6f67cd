#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace talvaro::core {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Skips a run of ASCII bytes, eight at a time where possible.
std::size_t skip_ascii(std::string_view bytes, std::size_t at)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    while (at + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, data + at, 8);
        if (word & 0x8080808080808080ULL)
            break;
        at += 8;
    }
    while (at < size && data[at] < 0x80)
        ++at;
    return at;
}

// Length of the well-formed sequence starting at `at`, or 0 when it is ill-formed; then
// `*subpart` holds the length of its maximal ill-formed subpart (at least 1).
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t* subpart) noexcept
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char lead = data[at];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // overlong
        else if (lead == 0xED)
            high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;  // overlong
        else if (lead == 0xF4)
            high = 0x8F;  // above U+10FFFF
    } else {
        *subpart = 1;
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= bytes.size()) {
            *subpart = k;
            return 0;
        }
        const unsigned char byte = data[at + k];
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (byte < lo || byte > hi) {
            *subpart = k;
            return 0;
        }
    }
    return length;
}

// Offset of the first ill-formed byte, or bytes.size() when all is well-formed.
std::size_t first_invalid(std::string_view bytes, std::size_t at)
{
    std::size_t subpart = 0;
    for (;;) {
        at = skip_ascii(bytes, at);
        if (at >= bytes.size())
            return bytes.size();
        const std::size_t length = sequence_length(bytes, at, &subpart);
        if (length == 0)
            return at;
        at += length;
    }
}

}  // namespace

DecodedScalar decode_scalar(std::string_view bytes, std::size_t at) noexcept
{
    std::size_t subpart = 0;
    const std::size_t length = sequence_length(bytes, at, &subpart);
    if (length == 0)
        return {U'\uFFFD', subpart};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t scalar = data[0] & kLeadBits[length];
    for (std::size_t k = 1; k < length; ++k)
        scalar = (scalar << 6) | (data[k] & 0x3Fu);
    return {scalar, length};
}

bool is_valid_utf8(std::string_view bytes)
{
    return first_invalid(bytes, 0) == bytes.size();
}

std::string decode_lossy(std::string_view bytes)
{
    std::size_t at = first_invalid(bytes, 0);
    if (at == bytes.size())
        return std::string(bytes);

    std::string text;
    text.reserve(bytes.size() + 16);
    text.append(bytes.substr(0, at));
    while (at < bytes.size()) {
        std::size_t subpart = 0;
        const std::size_t length = sequence_length(bytes, at, &subpart);
        if (length == 0) {
            text.append(kReplacementCharacter);
            at += subpart;
            continue;
        }
        const std::size_t valid_end = first_invalid(bytes, at);
        text.append(bytes.substr(at, valid_end - at));
        at = valid_end;
    }
    return text;
}

}  // namespace talvaro::core
