// The "Trelvo-Deprecation" reply header and version comparison. Every notice read from a header is
// written back in the header's grammar and read again as the same notice, and its expiry can be
// written as a date; versions compare as a reference written from the documented rules does.
#include "fuzz/FuzzSupport.h"

#include "TrelvoAccount/client/Semver.h"
#include "TrelvoAccount/client/TrelvoDeprecationParser.h"
#include "platform/IsoJson.h"

#include <charconv>
#include <string>
#include <vector>

using namespace trelvo;
using quorvane::fuzz::quoted;
using quorvane::fuzz::require;

namespace {

QString header(const TrelvoDeprecationNotice &notice, bool withReplacement)
{
    QString text;
    if (notice.kind == TrelvoDeprecationNotice::Kind::endpoint) {
        text = QStringLiteral("endpoint");
        if (notice.replacement && withReplacement)
            text += QStringLiteral("; replacement=") + notice.replacement->toString(QUrl::FullyEncoded);
        if (notice.expires)
            text += QStringLiteral("; expires=") + quorvane::platform::IsoJson::formatDate(*notice.expires);
    } else {
        text = QStringLiteral("client; min-version=") + notice.minVersion;
        if (notice.currentVersion)
            text += QStringLiteral("; current=") + *notice.currentVersion;
    }
    if (notice.reason)
        text += QStringLiteral("; reason=") + *notice.reason;
    return text;
}

void checkNotice(const TrelvoDeprecationNotice &notice)
{
    if (notice.expires) {
        const QString written = quorvane::platform::IsoJson::formatDate(*notice.expires);
        const auto reread = quorvane::platform::IsoJson::parseDateWholeSeconds(written);
        require(reread && *reread == *notice.expires, "an expiry can be written as a date and read back", written);
    }
    // A replacement whose encoded form holds a separator of the header cannot be written back into one.
    const QString encoded = notice.replacement ? notice.replacement->toString(QUrl::FullyEncoded) : QString();
    const bool withReplacement = !encoded.contains(QLatin1Char(',')) && !encoded.contains(QLatin1Char(';'));
    TrelvoDeprecationNotice expected = notice;
    if (!withReplacement)
        expected.replacement.reset();
    const QString text = header(notice, withReplacement);
    QList<TrelvoDeprecationNotice> reread = TrelvoDeprecationParser::parse(text);
    // The replacement compares by its encoded form: QUrl keeps a Unicode noncharacter it was given
    // as it is but one read from its percent-encoded form encoded, and then finds the two unequal.
    if (reread.size() == 1 && reread.first().replacement && expected.replacement
        && reread.first().replacement->toString(QUrl::FullyEncoded) == encoded)
        reread.first().replacement = expected.replacement;
    require(reread.size() == 1 && reread.first() == expected, "a notice written back reads as the same notice",
        quoted(text));
}

// A component: an optional sign, then ASCII digits within 64 bits; anything else is 0.
qint64 component(const std::string &part)
{
    std::size_t start = 0;
    if (!part.empty() && part[0] == '+') {
        start = 1;
        if (part.size() == 1 || part[1] == '-')
            return 0;
    }
    qint64 value = 0;
    const char *first = part.data() + start;
    const char *last = part.data() + part.size();
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last ? value : 0;
}

std::vector<qint64> components(const QString &version)
{
    std::vector<qint64> result;
    std::string part;
    for (const char c : version.toStdString() + '.') {
        if (c != '.') {
            part += c;
        } else if (!part.empty()) {
            result.push_back(component(part));
            part.clear();
        }
    }
    return result;
}

int referenceCompare(const QString &a, const QString &b)
{
    std::vector<qint64> left = components(a);
    std::vector<qint64> right = components(b);
    left.resize(std::max(left.size(), right.size()));
    right.resize(left.size());
    return left < right ? -1 : left == right ? 0 : 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    const QString a = quorvane::fuzz::consumeText(provider, 40);
    const QString b = quorvane::fuzz::consumeText(provider, 40);
    const QString value = quorvane::fuzz::remainingText(provider);

    for (const TrelvoDeprecationNotice &notice : TrelvoDeprecationParser::parse(value)) {
        require(notice.kind != TrelvoDeprecationNotice::Kind::client || !notice.minVersion.isEmpty(),
            "a client notice names its minimum version");
        checkNotice(notice);
    }
    for (const auto &[x, y] : { std::pair { a, b }, std::pair { b, value }, std::pair { a, a } }) {
        require(Semver::compare(x, y) == referenceCompare(x, y), "versions compare as the reference does",
            quoted(x) + QStringLiteral(" vs ") + quoted(y));
    }
    return 0;
}
