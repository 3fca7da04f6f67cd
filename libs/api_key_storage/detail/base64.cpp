#include "api_key_storage/detail/base64.hpp"

#include <openssl/evp.h>

namespace talvaro::api_key_storage {

WipedBuffer encode_base64(std::string_view bytes)
{
    // One more byte for the terminator the block encoder writes.
    WipedBuffer text((bytes.size() + 2) / 3 * 4 + 1);
    const int written = EVP_EncodeBlock(text.bytes(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    text.truncate(static_cast<std::size_t>(written));
    return text;
}

std::optional<WipedBuffer> decode_base64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    WipedBuffer bytes(text.size() / 4 * 3);
    const int decoded = EVP_DecodeBlock(bytes.bytes(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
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
    bytes.truncate(static_cast<std::size_t>(decoded) - padding);
    if (encode_base64(bytes.view()).view() != text)
        return std::nullopt;
    return bytes;
}

}  // namespace talvaro::api_key_storage
