// Proving that package bytes come from the publisher: minisign signatures (Ed25519; BLAKE2b-512
// pre-hashing for "ED", the bytes themselves for the legacy "Ed") plus the signed-version rule.
#pragma once

#include "release.h"
#include "result.h"

#include <cstddef>
#include <string_view>

namespace tavori {

// Checks `bytes` against the update's signature with the update's settings. Writes nothing anywhere.
Status verify(const AvailableUpdate& update, const std::uint8_t* bytes, std::size_t size);
inline Status verify(const AvailableUpdate& update, const Bytes& bytes) {
    return verify(update, bytes.data(), bytes.size());
}

}  // namespace tavori
