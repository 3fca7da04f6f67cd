#include "api_key_storage/detail/base64.hpp"

#include "core/base64.hpp"

namespace talvaro::api_key_storage {

WipedBuffer encode_base64(std::string_view bytes)
{
    WipedBuffer text(core::base64_encoded_size(bytes.size()));
    core::encode_base64_into(bytes, text.data());
    return text;
}

std::optional<WipedBuffer> decode_base64(std::string_view text)
{
    // Decoded straight into the wiped buffer: a refused text leaves its bytes there, wiped on drop.
    WipedBuffer bytes(core::base64_decoded_capacity(text.size()));
    const auto written = core::decode_base64_into(text, bytes.data());
    if (!written)
        return std::nullopt;
    bytes.truncate(*written);
    return bytes;
}

}  // namespace talvaro::api_key_storage
