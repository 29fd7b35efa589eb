/*
 * Turns raw bytes into login text: random bytes become a verifier or a state, and a SHA-256 digest
 * becomes a challenge. Both base64 forms go through base64_with, whose wrappers choose the
 * alphabet and the padding. Nothing is kept between calls, so the caller must hold on to the
 * verifier whose challenge it sends.
 */
#include "platform/spotify/encoding.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace listferry::spotify {

namespace {

// Bytes of randomness behind a verifier (64 characters) and a state (32 characters).
constexpr std::size_t VERIFIER_BYTES = 48;
constexpr std::size_t STATE_BYTES = 24;

std::string random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    // Any result but 1 throws, so the zero-filled buffer is never returned as if it were random.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("no cryptographic random source available");
    return bytes;
}

std::string base64_with(std::string_view bytes, const char* alphabet, bool pad) {
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 because size() - 2 would wrap round for an input of zero or one byte.
    while (i + 2 < bytes.size()) {
        // Without the casts, a byte from 0x80 up could sign-extend over its neighbours' bits.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
        i += 3;
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left: "M" (0x4D) gives indexes 19 and 16, so "TQ", or "TQ==" when padded.
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad) out += "=";
    }
    return out;
}

std::string base64url(std::string_view bytes) {
    return base64_with(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

}  // namespace

std::string make_code_verifier() { return base64url(random_bytes(VERIFIER_BYTES)); }

std::string code_challenge(std::string_view verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
    // The explicit length keeps zero bytes inside the digest; its 32 bytes become 43 characters.
    return base64url(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string make_state() { return base64url(random_bytes(STATE_BYTES)); }

std::string base64(std::string_view bytes) {
    return base64_with(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

}  // namespace listferry::spotify
