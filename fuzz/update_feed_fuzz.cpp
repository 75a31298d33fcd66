// The signed update feed. Nothing unsigned is ever read; a release list signed with the build's key
// yields only releases with a version and an https page; versions compare as a total order with a
// pre-release before its release; the release offered is the newest applicable one.
#include "fuzz/FuzzSupport.h"

#include "platform/UpdateFeed.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>

#include <memory>

using quorvane::fuzz::quoted;
using quorvane::fuzz::require;
using quorvane::platform::UpdateFeed;

namespace {

// A key pair standing for the build's: the fuzzer signs its own release lists with it.
struct SigningKey {
    // Generates a fresh Ed25519 key; a failed generation leaves a null pointer, which the
    // constructor rejects.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key { EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
        &EVP_PKEY_free };
    QByteArray publicKey;

    SigningKey()
    {
        // An Ed25519 raw public key is 32 bytes; the length is passed in as the buffer size and
        // comes back as the size written.
        std::size_t length = 32;
        publicKey.resize(32);
        require(key
                && EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(publicKey.data()), &length)
                    == 1,
            "a signing key can be made");
    }

    [[nodiscard]] QByteArray sign(const QByteArray &message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // Ed25519 signatures are 64 bytes, and Ed25519 is signed in one step with no digest given,
        // so the init call passes null for the digest.
        QByteArray signature(64, '\0');
        std::size_t length = 64;
        require(context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
                && EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(message.constData()), std::size_t(message.size()))
                    == 1,
            "the key signs");
        return signature;
    }
};

QByteArray envelope(const QByteArray &feed, const QByteArray &signature)
{
    // Both the feed and the signature go into the JSON object base64-encoded, under the keys that
    // the mode 0 check reads back.
    return QJsonDocument(QJsonObject { { QStringLiteral("feed"), QString::fromLatin1(feed.toBase64()) },
                             { QStringLiteral("signature"), QString::fromLatin1(signature.toBase64()) } })
        .toJson();
}

void checkVersions(const QString &a, const QString &b, const QString &c)
{
    const auto cmp = [](const QString &x, const QString &y) { return UpdateFeed::compareVersions(x, y); };
    require(cmp(a, a) == 0, "a version equals itself", quoted(a));
    require(cmp(a, b) == -cmp(b, a), "comparison is antisymmetric", quoted(a) + QLatin1Char(' ') + quoted(b));
    // Transitivity can only be tested when both premises hold for the fuzzed triple.
    if (cmp(a, b) <= 0 && cmp(b, c) <= 0)
        require(cmp(a, c) <= 0, "comparison is transitive",
            quoted(a) + QLatin1Char(' ') + quoted(b) + QLatin1Char(' ') + quoted(c));
    // Skips versions that already contain '-' or are blank; appending "-rc.1" to such a version
    // would not make a pre-release of it.
    if (!a.contains(QLatin1Char('-')) && !a.trimmed().isEmpty())
        require(cmp(a.trimmed() + QStringLiteral("-rc.1"), a) < 0, "a pre-release comes before its release", quoted(a));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Static, so the key is generated once and every input is signed with it and checked against
    // it.
    static const SigningKey signer;
    FuzzedDataProvider provider(data, size);
    const QString current = quorvane::fuzz::consumeText(provider, 24);
    const QString a = quorvane::fuzz::consumeText(provider, 24);
    const QString b = quorvane::fuzz::consumeText(provider, 24);
    // The same three texts are used again below: current as the installed version and a as the
    // single channel.
    checkVersions(current, a, b);

    // 0: any bytes as the envelope; 1: the bytes signed as a feed; 2: signed and then altered by
    // one bit.
    const int mode = provider.ConsumeIntegralInRange(0, 2);
    const QByteArray bytes = quorvane::fuzz::remainingBytes(provider);
    if (mode == 0) {
        // Any envelope: a list comes out only when its signature is the key's.
        const auto result = UpdateFeed::read(bytes, signer.publicKey);
        if (std::holds_alternative<QList<UpdateFeed::Release>>(result)) {
            // Extracts the feed and signature from the same bytes a second time, so the result of
            // read is checked by a separate verification.
            const QJsonObject outer = QJsonDocument::fromJson(bytes).object();
            const QByteArray feed = QByteArray::fromBase64(outer.value(QStringLiteral("feed")).toString().toLatin1());
            const QByteArray signature
                = QByteArray::fromBase64(outer.value(QStringLiteral("signature")).toString().toLatin1());
            require(UpdateFeed::verify(signer.publicKey, feed, signature), "only a signed feed is read");
        }
        return 0;
    }
    // A release list signed with the key (mode 2: then changed by one byte, which voids the signature).
    const QByteArray signature = signer.sign(bytes);
    QByteArray feed = bytes;
    // Flips one bit of the middle byte: a 5-byte feed has index 2 altered. An empty feed has no
    // byte to change, so it is treated as mode 1.
    if (mode == 2 && !feed.isEmpty())
        feed[feed.size() / 2] = char(feed[feed.size() / 2] ^ 0x20);
    const auto result = UpdateFeed::read(envelope(feed, signature), signer.publicKey);
    if (mode == 2 && !feed.isEmpty()) {
        require(std::get_if<QString>(&result) && *std::get_if<QString>(&result) == UpdateFeed::badSignatureMessage,
            "a changed feed is refused for its signature");
        return 0;
    }
    const auto *releases = std::get_if<QList<UpdateFeed::Release>>(&result);
    // A properly signed feed may still be refused, but only as unreadable; if the result is not a
    // list it is taken to be an error message.
    if (!releases) {
        require(*std::get_if<QString>(&result) == UpdateFeed::unreadableMessage,
            "a signed feed is never refused for its signature");
        return 0;
    }
    for (const auto &release : *releases) {
        require(!release.version.isEmpty() && release.version == release.version.trimmed(), "a release has a version");
        require(release.downloadPage.isValid() && release.downloadPage.scheme() == QLatin1String("https")
                && !release.downloadPage.host().isEmpty(),
            "a release's page is an https address", release.downloadPage.toString());
    }
    const QSet<QString> channels { a.trimmed() };
    const auto offered = UpdateFeed::newestApplicable(*releases, current, channels);
    // An independent definition: the release has no channel or one in the set, and is strictly
    // newer than current.
    const auto applicable = [&](const UpdateFeed::Release &release) {
        return (release.channel.isEmpty() || channels.contains(release.channel))
            && UpdateFeed::compareVersions(release.version, current) > 0;
    };
    // No applicable release may be newer than the one offered.
    for (const auto &release : *releases) {
        if (!applicable(release))
            continue;
        require(offered.has_value(), "an applicable release is offered");
        require(UpdateFeed::compareVersions(offered->version, release.version) >= 0, "the newest one",
            quoted(offered->version) + QStringLiteral(" < ") + quoted(release.version));
    }
    // The offered release must itself be applicable and come from this feed.
    if (offered)
        require(applicable(*offered) && releases->contains(*offered), "the release offered is one of the feed's");
    return 0;
}
