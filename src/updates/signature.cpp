#include "signature.h"

#include "release.h"
#include "utf8.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavori {

namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

// Sizes of the minisign formats: algorithm (2 bytes), key id (8), then the Ed25519 key (32) or
// signature (64).
constexpr std::size_t kAlgorithmSize = 2;
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kPublicKeySize = kAlgorithmSize + kKeyIdSize + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureSize = kAlgorithmSize + kKeyIdSize + crypto_sign_BYTES;

// The library reads a byte above 127 as a symbol of the alphabet; none is one.
std::size_t ascii_prefix(std::string_view in) {
    return static_cast<std::size_t>(
        std::ranges::find_if(in, [](char c) { return static_cast<unsigned char>(c) > 0x7f; }) - in.begin());
}

// The number of Base64 symbols the text starts with: unpadded decoding stops at the first byte
// outside the alphabet and says where.
std::size_t leading_symbols(std::string_view in) {
    in = in.substr(0, ascii_prefix(in));
    std::string scratch(in.size() / 4 * 3 + 3, '\0');
    const char* end = in.data();
    (void)sodium_base642bin(reinterpret_cast<unsigned char*>(scratch.data()), scratch.size(), in.data(), in.size(),
                            nullptr, nullptr, &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    return static_cast<std::size_t>(end - in.data());
}

// Why the text is not Base64, naming the first thing wrong: a byte outside the alphabet (or a "="
// with data after it), a length that no encoding has, wrong padding, or a last symbol with bits left
// over.
std::string base64_error(std::string_view in) {
    const std::size_t data = leading_symbols(in);
    const std::size_t pads = std::min(in.find_first_not_of('=', data), in.size()) - data;
    if (const std::size_t at = data + pads; at < in.size()) {
        if (pads > 0 && leading_symbols(in.substr(at, 1)) == 1)
            return "Invalid symbol " + std::to_string(static_cast<int>('=')) + ", offset " + std::to_string(data) + ".";
        return "Invalid symbol " + std::to_string(static_cast<unsigned char>(in[at])) + ", offset " +
               std::to_string(at) + ".";
    }
    if (data % 4 == 1) return "Invalid input length.";
    if (pads > 2 || (data + pads) % 4 != 0 || (pads > 0 && data % 4 == 0)) return "Invalid padding";
    // All else holds, so the last symbol is the one wrong.
    return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(in[data - 1])) + ", offset " +
           std::to_string(data - 1) + ".";
}

// Standard Base64 with the "=" padding required: nothing outside the alphabet, no data after the
// padding, no bits left over in the last symbol.
Result<std::string> base64_decode(std::string_view in) {
    std::string out(in.size() / 4 * 3 + 3, '\0');
    std::size_t size = 0;
    if (ascii_prefix(in) != in.size() ||
        sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), in.data(), in.size(), nullptr,
                          &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return Error{base64_error(in)};
    out.resize(size);
    return out;
}

// Lines as a text file has them: split at "\n", one "\r" before it dropped, no empty line after a
// final "\n".
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        start = next;
    }
    return out;
}

std::string_view trim_ascii(std::string_view s) {
    constexpr std::string_view space = " \t\r\n\v\f";
    auto b = s.find_first_not_of(space);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(space) - b + 1);
}

// A Base64 line inside a minisign file, of exactly `size` bytes; anything else is a malformed file.
std::optional<std::string> minisign_line(std::string_view line, std::size_t size) {
    auto bytes = base64_decode(trim_ascii(line));
    if (!bytes || bytes->size() != size) return std::nullopt;
    return std::move(*bytes);
}

struct PublicKey {
    std::string bin;  // "Ed", key id, Ed25519 key
};

struct Signature {
    std::string bin;              // algorithm, key id, Ed25519 signature
    std::string trusted_comment;  // without its "trusted comment: " prefix
    std::string global;           // Ed25519 signature of bin's signature part and the trusted comment
};

// The untrusted comment lines are not looked at: nothing vouches for them.
Result<PublicKey> parse_public_key(std::string_view text) {
    auto l = lines(text);
    if (l.size() < 2) return Error{std::string(kInvalidEncoding)};
    auto bin = minisign_line(l[1], kPublicKeySize);
    if (!bin || bin->compare(0, kAlgorithmSize, "Ed") != 0) return Error{std::string(kInvalidEncoding)};
    return PublicKey{std::move(*bin)};
}

Result<Signature> parse_signature(std::string_view text) {
    auto l = lines(text);
    if (l.size() < 4) return Error{std::string(kInvalidEncoding)};
    auto bin = minisign_line(l[1], kSignatureSize);
    if (!bin || l[2].substr(0, kTrustedCommentPrefix.size()) != kTrustedCommentPrefix)
        return Error{std::string(kInvalidEncoding)};
    auto global = minisign_line(l[3], crypto_sign_BYTES);
    if (!global) return Error{std::string(kInvalidEncoding)};
    return Signature{std::move(*bin), std::string(l[2].substr(kTrustedCommentPrefix.size())), std::move(*global)};
}

const unsigned char* bytes_of(const std::string& s, std::size_t offset = 0) {
    return reinterpret_cast<const unsigned char*>(s.data()) + offset;
}

Status sodium_ready() {
    // sodium_init picks the fastest BLAKE2b and Ed25519 code for this processor; without it the
    // portable reference code runs.
    static std::once_flag once;
    static int result = -1;
    std::call_once(once, [] { result = sodium_init(); });
    if (result < 0) return Error{"The cryptography library could not be initialised"};
    return {};
}

Status check_minisign(const PublicKey& key, const Signature& sig, const std::uint8_t* bytes, std::size_t size) {
    bool prehashed;
    if (sig.bin.compare(0, kAlgorithmSize, "ED") == 0)
        prehashed = true;
    else if (sig.bin.compare(0, kAlgorithmSize, "Ed") == 0)
        prehashed = false;
    else
        return Error{"Unexpected signature algorithm"};
    if (std::memcmp(key.bin.data() + kAlgorithmSize, sig.bin.data() + kAlgorithmSize, kKeyIdSize) != 0)
        return Error{"The signature was created with a different key than the one provided"};

    const unsigned char* public_key = bytes_of(key.bin, kAlgorithmSize + kKeyIdSize);
    const unsigned char* signature = bytes_of(sig.bin, kAlgorithmSize + kKeyIdSize);
    int verified;
    if (prehashed) {
        // One pass over the buffer as it lies in memory: no copy, whatever its size.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, hash.size());
        crypto_generichash_update(&state, bytes, size);
        crypto_generichash_final(&state, hash.data(), hash.size());
        verified = crypto_sign_verify_detached(signature, hash.data(), hash.size(), public_key);
    } else {
        verified = crypto_sign_verify_detached(signature, bytes, size, public_key);
    }
    if (verified != 0) return Error{"The signature verification failed"};

    std::string global_message(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
    global_message += sig.trusted_comment;
    if (crypto_sign_verify_detached(bytes_of(sig.global), bytes_of(global_message), global_message.size(),
                                    public_key) != 0)
        return Error{"The signature verification failed"};
    return {};
}

// The first TAB-separated field of the trusted comment that starts with "version:", without it.
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
    constexpr std::string_view prefix = "version:";
    std::size_t start = 0;
    while (true) {
        std::size_t tab = trusted_comment.find('\t', start);
        std::string_view field =
            trusted_comment.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (field.substr(0, prefix.size()) == prefix) return field.substr(prefix.size());
        if (tab == std::string_view::npos) return std::nullopt;
        start = tab + 1;
    }
}

bool same_version(std::string_view signed_text, std::string_view announced_text) {
    std::string_view a = without_leading_v(signed_text), b = without_leading_v(announced_text);
    auto x = parse_semver(a), y = parse_semver(b);
    if (x && y) return same_semver(*x, *y);
    return a == b;
}

// A minisign file as the manifest or the build carries it: Base64 of UTF-8 text.
Result<std::string> decode_text(std::string_view base64, const char* not_text) {
    auto text = base64_decode(base64);
    if (!text) return text.error();
    std::string checked = *text;
    std::ranges::replace(checked, '\0', ' ');  // a NUL byte is text here, though not to is_utf8
    if (!is_utf8(checked)) return Error{not_text};
    return text;
}

}  // namespace

Status verify(const AvailableUpdate& update, const std::uint8_t* bytes, std::size_t size) {
    if (auto ok = sodium_ready(); !ok) return ok;

    auto key_text = decode_text(update.settings.pubkey,
                                "The public key could not be decoded. It must be a valid Base64 string of the "
                                "contents of a minisign public-key file.");
    if (!key_text) return key_text.error();
    auto key = parse_public_key(*key_text);
    if (!key) return key.error();

    auto sig_text = decode_text(update.signature,
                                "The update signature could not be decoded. It must be a valid Base64 string, and "
                                "it must be the contents of the .sig file made at packaging time, as a string.");
    if (!sig_text) return sig_text.error();
    auto sig = parse_signature(*sig_text);
    if (!sig) return sig.error();

    if (auto ok = check_minisign(*key, *sig, bytes, size); !ok) return ok;

    auto found = signed_version(sig->trusted_comment);
    if (!found) {
        if (update.settings.require_signed_version)
            return Error{"The update signature does not specify the version it was signed for, which "
                         "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
                         "`requireSignedVersion`."};
        return {};
    }
    if (!same_version(*found, update.version))
        return Error{"The update was signed for version " + std::string(*found) +
                     " but the update endpoint announced version " + update.version +
                     ". The endpoint response may have been tampered with to force installing a different release."};
    return {};
}

}  // namespace tavori
