#include "Quorvane/history/MediumDateFormat.h"

#include <QDateTime>
#include <QTimeZone>

#include <unicode/udat.h>

#include <iterator>

namespace quorvane {

struct MediumDateFormat::Formatter {
    UDateFormat *format = nullptr;
    ~Formatter()
    {
        if (format)
            udat_close(format);
    }
};

namespace {

// ICU's name of the locale: "en_US", "de_DE"; the C locale is ICU's POSIX English.
QByteArray icuLocaleName(const QLocale &locale)
{
    if (locale.language() == QLocale::C)
        return QByteArrayLiteral("en_US_POSIX");
    return locale.name().toLatin1();
}

} // namespace

MediumDateFormat::MediumDateFormat(const QLocale &locale)
    : m_locale(locale)
    , m_formatter(std::make_unique<Formatter>())
{
    UErrorCode status = U_ZERO_ERROR;
    // Days are formatted at noon UTC in UTC, so no time zone can move them to another day.
    UDateFormat *format
        = udat_open(UDAT_NONE, UDAT_MEDIUM, icuLocaleName(locale).constData(), u"UTC", -1, nullptr, -1, &status);
    if (U_SUCCESS(status))
        m_formatter->format = format;
    else if (format)
        udat_close(format);
}

MediumDateFormat::~MediumDateFormat() = default;

QString MediumDateFormat::format(const QDate &date) const
{
    if (m_formatter->format && date.isValid()) {
        const UDate at = UDate(QDateTime(date, QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch());
        UChar buffer[128];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length
            = udat_format(m_formatter->format, at, buffer, int32_t(std::size(buffer)), nullptr, &status);
        if (U_SUCCESS(status) && length <= int32_t(std::size(buffer)))
            return QString::fromUtf16(buffer, length);
    }
    // Without ICU's data for the locale: Qt's short style, still in the locale's order.
    return m_locale.toString(date, QLocale::ShortFormat);
}

} // namespace quorvane
