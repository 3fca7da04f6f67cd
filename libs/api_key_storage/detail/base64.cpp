#include "api_key_storage/detail/base64.hpp"

#include <openssl/evp.h>

namespace talvaro::api_key_storage {

std::string encode_base64(std::string_view bytes)
{
    std::string text((bytes.size() + 2) / 3 * 4, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::optional<std::string> decode_base64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes(text.size() / 4 * 3, '\0');
    const int decoded =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (decoded < 0)
        return std::nullopt;
    // The block decoder counts padding as zero bytes and tolerates white space and stray padding;
    // strip what the padding stood for, then keep only canonical text (the one text that encodes
    // these bytes), so two texts never decode to the same key.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    if (static_cast<std::size_t>(decoded) < padding)
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(decoded) - padding);
    if (encode_base64(bytes) != text)
        return std::nullopt;
    return bytes;
}

}  // namespace talvaro::api_key_storage
