/*
 * Hashes a byte span with SHA-256 through OpenSSL's EVP interface, giving nothing when a step
 * fails.
 */
#include <ZVKDevice/ZVKChecksum.h>

#include <openssl/evp.h>

#include <memory>

std::optional<ZVKSHA256Digest> ZVKSHA256(std::span<const uint8_t> bytes)
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context)
        return std::nullopt;
    ZVKSHA256Digest digest;
    unsigned int digestLength = 0;
    // Init, update and final must run in this order; the first failure skips the rest, so no
    // partial digest is returned.
    if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1
        || EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1
        || EVP_DigestFinal_ex(context.get(), digest.data(), &digestLength) != 1 || digestLength != digest.size())
        return std::nullopt;
    return digest;
}
