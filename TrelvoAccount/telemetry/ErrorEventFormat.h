#pragma once

#include "platform/Clock.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace trelvo {

/// The pure computations behind anonymous error reports: message templates, frame digests,
/// fingerprints and the daily token. Hashes are SHA-256 in lower-case hexadecimal, cut to a prefix.
class ErrorEventFormat
{
public:
    ErrorEventFormat() = delete;

    /// Fixed salt of the daily token, the same in every installation.
    static inline const QString dailyTokenTag = QStringLiteral("trelvo-errors-v1");

    static constexpr int fingerprintLength = 16;
    static constexpr int dailyTokenLength = 16;
    static constexpr int frameDigestLength = 12;
    static constexpr int maxTemplateCharacters = 256;

    /// Turns a log message into an anonymous template: e-mail addresses, timestamps, UUIDs,
    /// account ids, paths, hex runs and long numbers become placeholders, the text is lower-cased
    /// and its white space collapsed. Very short results are completed with the exception type.
    [[nodiscard]] static QString normalizeMessage(
        const QString &message, const std::optional<QString> &exceptionType = std::nullopt);

    /// The unqualified name of an error type: the text after the last "." or "::".
    [[nodiscard]] static QString typeName(const QString &qualifiedTypeName);

    /// 12 hex characters identifying the first three stack frames, ignoring argument lists,
    /// "->" suffixes, surrounding blanks and letter case.
    [[nodiscard]] static QString computeFrameDigest(const QStringList &frames);

    /// 16 hex characters identifying one kind of problem of one app on one platform. Takes the
    /// whole template, before any cut.
    [[nodiscard]] static QString fingerprint(const QString &appSlug, const QString &platform, const QString &severity,
        const QString &category, const QString &messageTemplate, const std::optional<QString> &frameDigest);

    /// "yyyy-MM-dd" of `now` in UTC.
    [[nodiscard]] static QString utcDateString(quorvane::platform::TimePoint now);

    /// 16 hex characters standing for the install during the UTC day of `now`.
    [[nodiscard]] static QString computeDailyToken(const QString &installId, quorvane::platform::TimePoint now);

    /// SHA-256 of the UTF-8 text, lower-case hex, cut to `length` characters.
    [[nodiscard]] static QString sha256Hex(const QString &text, int length);

    /// The first `count` user-perceived characters of `text`, never splitting a character.
    [[nodiscard]] static QString leftCharacters(const QString &text, int count);
};

} // namespace trelvo
