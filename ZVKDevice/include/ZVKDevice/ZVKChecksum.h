#pragma once
// Digests of byte buffers.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

using ZVKSHA256Digest = std::array<uint8_t, 32>;

// The SHA-256 digest of the bytes; nothing when the digest cannot be made.
std::optional<ZVKSHA256Digest> ZVKSHA256(std::span<const uint8_t> bytes);
