/*
 * Verifies the signed update feed, parses its release list and orders version strings. `read`
 * checks the JSON envelope and decodes the payload and signature strictly. It verifies the Ed25519
 * signature with OpenSSL over the raw payload bytes, and only then parses the releases, dropping
 * entries without a version or an https URL with a host. `compareVersions` ranks versions through
 * `parse` and `compareIdentifiers`, and `newestApplicable` uses it to filter and pick the highest
 * release.
 */
#include "platform/UpdateFeed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>

#include <memory>

namespace quorvane::platform {

namespace {

constexpr int publicKeyBytes = 32;
constexpr int signatureBytes = 64;

std::optional<QByteArray> strictBase64(const QString &text)
{
    // Any character outside the base64 alphabet makes decoding fail instead of being skipped, so a
    // damaged string is rejected rather than silently shortened.
    const auto decoded = QByteArray::fromBase64Encoding(
        text.trimmed().toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// A version's numeric core and its pre-release identifiers.
struct ParsedVersion {
    QList<qulonglong> numbers;
    QStringList preRelease;
};

ParsedVersion parse(const QString &version)
{
    ParsedVersion parsed;
    const QString trimmed = version.trimmed();
    // Only the first dash splits, so 2.0.0-rc-1 has the single pre-release identifier rc-1.
    const qsizetype dash = trimmed.indexOf(QLatin1Char('-'));
    const QString core = dash < 0 ? trimmed : trimmed.left(dash);
    // A part that is not a number, such as the x of 1.x, becomes 0, so 1.x compares equal to 1.0.
    for (const QString &part : core.split(QLatin1Char('.')))
        parsed.numbers.append(part.toULongLong());
    if (dash >= 0)
        parsed.preRelease = trimmed.mid(dash + 1).split(QLatin1Char('.'));
    return parsed;
}

int compareIdentifiers(const QString &a, const QString &b)
{
    bool aNumeric = false;
    bool bNumeric = false;
    const qulonglong an = a.toULongLong(&aNumeric);
    const qulonglong bn = b.toULongLong(&bNumeric);
    // Numeric identifiers compare by value (2 before 10), a numeric one ranks below any
    // alphanumeric one, and two alphanumeric ones use QString::compare, whose sign the caller
    // normalises.
    if (aNumeric && bNumeric)
        return an < bn ? -1 : (an > bn ? 1 : 0);
    if (aNumeric != bNumeric)
        return aNumeric ? -1 : 1;
    return a.compare(b);
}

} // namespace

std::optional<QByteArray> UpdateFeed::decodePublicKey(const QString &text)
{
    const auto key = strictBase64(text);
    if (!key || key->size() != publicKeyBytes)
        return std::nullopt;
    return key;
}

bool UpdateFeed::verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    if (publicKey.size() != publicKeyBytes || signature.size() != signatureBytes)
        return false;
    // Building the key from the raw bytes can still fail inside OpenSSL, so a null key counts as a
    // failed check.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
            reinterpret_cast<const unsigned char *>(publicKey.constData()), size_t(publicKey.size())),
        &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, hence the null digest type; EVP_DigestVerify then checks
    // the whole message in one call.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
               size_t(signature.size()), reinterpret_cast<const unsigned char *>(message.constData()),
               size_t(message.size()))
        == 1;
}

std::variant<QList<UpdateFeed::Release>, QString> UpdateFeed::read(const QByteArray &body, const QByteArray &publicKey)
{
    const QJsonDocument envelope = QJsonDocument::fromJson(body);
    if (!envelope.isObject())
        return unreadableMessage;
    const QJsonObject outer = envelope.object();
    const auto payload = strictBase64(outer.value(QLatin1String("feed")).toString());
    const auto signature = strictBase64(outer.value(QLatin1String("signature")).toString());
    // A missing or empty payload is reported as unreadable, while a missing or failing signature
    // gets its own message explaining why the feed was ignored.
    if (!payload || payload->isEmpty())
        return unreadableMessage;
    if (!signature || !verify(publicKey, *payload, *signature))
        return badSignatureMessage;

    const QJsonDocument list = QJsonDocument::fromJson(*payload);
    if (!list.isObject() || !list.object().value(QLatin1String("releases")).isArray())
        return unreadableMessage;
    QList<Release> releases;
    for (const QJsonValue &value : list.object().value(QLatin1String("releases")).toArray()) {
        // A non-object entry becomes an empty object, so it has no version and is skipped below.
        const QJsonObject entry = value.toObject();
        Release release;
        release.version = entry.value(QLatin1String("version")).toString().trimmed();
        release.channel = entry.value(QLatin1String("channel")).toString().trimmed();
        release.downloadPage = QUrl(entry.value(QLatin1String("url")).toString(), QUrl::StrictMode);
        release.notes = entry.value(QLatin1String("notes")).toString();
        if (release.version.isEmpty() || !release.downloadPage.isValid()
            || release.downloadPage.scheme() != QLatin1String("https") || release.downloadPage.host().isEmpty())
            continue;
        releases.append(release);
    }
    return releases;
}

int UpdateFeed::compareVersions(const QString &a, const QString &b)
{
    const ParsedVersion left = parse(a);
    const ParsedVersion right = parse(b);
    const qsizetype parts = std::max(left.numbers.size(), right.numbers.size());
    for (qsizetype i = 0; i < parts; ++i) {
        const qulonglong l = left.numbers.value(i, 0);
        const qulonglong r = right.numbers.value(i, 0);
        if (l != r)
            return l < r ? -1 : 1;
    }
    // With equal numbers, a version without a pre-release tag is newer: 2.0.0 against 2.0.0-beta.2
    // gives 1.
    if (left.preRelease.isEmpty() || right.preRelease.isEmpty())
        return left.preRelease.isEmpty() == right.preRelease.isEmpty() ? 0 : (left.preRelease.isEmpty() ? 1 : -1);
    const qsizetype tags = std::max(left.preRelease.size(), right.preRelease.size());
    for (qsizetype i = 0; i < tags; ++i) {
        // When every shared identifier matches, the shorter list is older: beta ranks below
        // beta.2.
        if (i == left.preRelease.size())
            return -1;
        if (i == right.preRelease.size())
            return 1;
        if (const int c = compareIdentifiers(left.preRelease.at(i), right.preRelease.at(i)); c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

std::optional<UpdateFeed::Release> UpdateFeed::newestApplicable(
    const QList<Release> &releases, const QString &currentVersion, const QSet<QString> &channels)
{
    std::optional<Release> best;
    for (const Release &release : releases) {
        // An empty channel is the default one and always passes; any other must be among
        // `channels`.
        if (!release.channel.isEmpty() && !channels.contains(release.channel))
            continue;
        if (compareVersions(release.version, currentVersion) <= 0)
            continue;
        // Requiring strictly greater keeps the first of several equal versions in list order.
        if (!best || compareVersions(release.version, best->version) > 0)
            best = release;
    }
    return best;
}

} // namespace quorvane::platform
