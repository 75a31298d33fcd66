// The DER-to-raw conversion of ECDSA signatures against OpenSSL's own decoder: every signature
// OpenSSL reads (whole, with components that fit P-256) converts to OpenSSL's r and s; whatever
// converts, re-encoded by OpenSSL, converts back to the same bytes; failures are only the
// documented TrelvoError.
#include "fuzz/FuzzSupport.h"

#include "TrelvoAccount/client/DPoPSigner.h"
#include "TrelvoAccount/client/TrelvoError.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <memory>

using namespace trelvo;
using quorvane::fuzz::require;

namespace {

// Each P-256 component takes 32 bytes, so the raw form is 64 bytes.
constexpr int componentLength = 32;

// Lets unique_ptr release the signature with OpenSSL's own free function.
struct SigDeleter {
    void operator()(ECDSA_SIG *sig) const { ECDSA_SIG_free(sig); }
};
using Sig = std::unique_ptr<ECDSA_SIG, SigDeleter>;

// A TrelvoError of any kind other than dpopUnavailable fails the run, and other exception types
// are not caught here.
std::optional<QByteArray> convert(const QByteArray &der)
{
    try {
        return DPoPSigner::derToJoseECDSA(der, componentLength);
    } catch (const TrelvoError &error) {
        require(error.kind() == TrelvoError::Kind::dpopUnavailable, "a malformed signature is dpopUnavailable");
        return std::nullopt;
    }
}

// OpenSSL's reading of the whole input as r‖s, when its components are non-negative and fit.
std::optional<QByteArray> openSslReading(const QByteArray &der)
{
    // d2i_ECDSA_SIG moves cursor past what it read. Requiring cursor to reach the end rejects
    // inputs with trailing bytes, so only a reading of the whole input counts.
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.constData());
    Sig sig(d2i_ECDSA_SIG(nullptr, &cursor, der.size()));
    if (!sig || cursor != reinterpret_cast<const unsigned char *>(der.constData()) + der.size())
        return std::nullopt;
    const BIGNUM *r = ECDSA_SIG_get0_r(sig.get());
    const BIGNUM *s = ECDSA_SIG_get0_s(sig.get());
    // Negative components, or ones longer than 32 bytes, have no place in the fixed raw form.
    if (BN_is_negative(r) || BN_is_negative(s) || BN_num_bytes(r) > componentLength
        || BN_num_bytes(s) > componentLength)
        return std::nullopt;
    QByteArray raw(2 * componentLength, '\0');
    auto *out = reinterpret_cast<unsigned char *>(raw.data());
    // The component is left-padded with zeros to exactly 32 bytes; for example, a 31-byte r gets
    // one leading zero.
    BN_bn2binpad(r, out, componentLength);
    BN_bn2binpad(s, out + componentLength, componentLength);
    return raw;
}

QByteArray openSslEncoding(const QByteArray &raw)
{
    Sig sig(ECDSA_SIG_new());
    const auto *bytes = reinterpret_cast<const unsigned char *>(raw.constData());
    // BN_bin2bn ignores leading zero bytes, so the padding does not reach the DER encoding. On
    // success, ECDSA_SIG_set0 takes ownership of r and s.
    BIGNUM *r = BN_bin2bn(bytes, componentLength, nullptr);
    BIGNUM *s = BN_bin2bn(bytes + componentLength, componentLength, nullptr);
    require(sig && r && s && ECDSA_SIG_set0(sig.get(), r, s) == 1, "OpenSSL takes the components");
    unsigned char *der = nullptr;
    // Given a pointer to null, i2d_ECDSA_SIG allocates the buffer; it is freed with OPENSSL_free
    // once the bytes are copied.
    const int length = i2d_ECDSA_SIG(sig.get(), &der);
    require(length > 0, "OpenSSL encodes the signature");
    QByteArray result(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray der(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto raw = convert(der);
    // Only inputs OpenSSL accepts are compared; the converter may accept more.
    if (const auto expected = openSslReading(der)) {
        require(raw.has_value(), "a signature OpenSSL reads converts");
        require(*raw == *expected, "to OpenSSL's r and s");
    }
    if (!raw)
        return 0;
    require(raw->size() == 2 * componentLength, "the raw form has two components");
    // OpenSSL writes the same r and s in its own encoding, which must convert back to the
    // identical 64 bytes.
    const QByteArray canonical = openSslEncoding(*raw);
    require(convert(canonical) == raw, "OpenSSL's encoding of the result converts back to it");
    require(openSslReading(canonical) == raw, "and OpenSSL reads it as the same");
    return 0;
}
