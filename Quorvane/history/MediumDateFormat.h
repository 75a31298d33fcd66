#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

#include <memory>

namespace quorvane {

/// Dates in a locale's medium style ("May 1, 2024" in American English, "1 May 2024" in British
/// English, "01.05.2024" in German). Qt knows only a short and a long style, so the pattern comes
/// from ICU's locale data. Opening the formatter is costly: make one and keep it.
class MediumDateFormat
{
public:
    explicit MediumDateFormat(const QLocale &locale);
    ~MediumDateFormat();
    MediumDateFormat(const MediumDateFormat &) = delete;
    MediumDateFormat &operator=(const MediumDateFormat &) = delete;

    /// `date` as a calendar day (no time zone applies).
    [[nodiscard]] QString format(const QDate &date) const;

private:
    struct Formatter;
    QLocale m_locale;
    std::unique_ptr<Formatter> m_formatter;
};

} // namespace quorvane
