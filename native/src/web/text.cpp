#include "web/text.h"

#include <openssl/evp.h>

namespace tarvelle::web {

std::optional<std::string> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3 + 3, '\0');
    EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
    if (!ctx) return std::nullopt;
    EVP_DecodeInit(ctx);
    int written = 0;
    int tail = 0;
    const int rc = EVP_DecodeUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                                    reinterpret_cast<const unsigned char*>(text.data()),
                                    static_cast<int>(text.size()));
    const int final_rc =
        rc < 0 ? -1 : EVP_DecodeFinal(ctx, reinterpret_cast<unsigned char*>(out.data()) + written, &tail);
    EVP_ENCODE_CTX_free(ctx);
    if (rc < 0 || final_rc < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(written + tail));

    // The decoder tolerates white space, missing padding and stray low bits; the canonical
    // encoding of what it decoded must be the text itself.
    std::string again(4 * ((out.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(again.data()),
                                       reinterpret_cast<const unsigned char*>(out.data()),
                                       static_cast<int>(out.size()));
    again.resize(static_cast<std::size_t>(length));
    if (again != text) return std::nullopt;
    return out;
}

}  // namespace tarvelle::web
