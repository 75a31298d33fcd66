/*
 * Helpers shared by the fuzz targets: a Qt message handler that keeps only critical and fatal
 * messages, a failure reporter that aborts, converters from fuzz bytes to QString and QByteArray,
 * a Gregorian date reference computed without Qt, and a QCoreApplication created on demand. The
 * handler is installed while this file's statics are initialized, before any target runs. Targets
 * report broken properties through fail, often via require.
 */
#include "fuzz/FuzzSupport.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorvane::fuzz {

namespace {

// Warnings of the code under test (refused inputs are expected) would only slow the runs down.
void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Debug, info and warning messages are dropped; only critical and fatal ones reach stderr.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

const bool installed = [] {
    qInstallMessageHandler(quietHandler);
    return true;
}();

} // namespace

// The report is flushed before abort so it is not lost in the buffer, and the abort is what makes
// libFuzzer keep the input as a crash.
void fail(const char *property, const QString &detail)
{
    std::fprintf(stderr, "\n*** property does not hold: %s\n", property);
    if (!detail.isEmpty())
        std::fprintf(stderr, "*** %s\n", detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

// Plain bytes collect in run and are decoded as UTF-8 whenever an escape interrupts them. For
// example, 'a', 0x01, 0xD8, 0x00, 'b' gives 'a', the lone unit U+D800 and 'b'. An escape needs two
// bytes after it, so a 0x01 among the last two bytes stays an ordinary byte.
QString text(std::string_view bytes)
{
    QString out;
    std::string run;
    const auto flush = [&] {
        out += QString::fromUtf8(run.data(), static_cast<qsizetype>(run.size()));
        run.clear();
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\x01' && i + 2 < bytes.size()) {
            flush();
            const auto high = static_cast<unsigned char>(bytes[i + 1]);
            const auto low = static_cast<unsigned char>(bytes[i + 2]);
            out += QChar(static_cast<char16_t>((high << 8) | low));
            i += 2;
            continue;
        }
        run += bytes[i];
    }
    flush();
    return out;
}

QString consumeText(FuzzedDataProvider &data, std::size_t maxBytes)
{
    return text(data.ConsumeRandomLengthString(maxBytes));
}

QString remainingText(FuzzedDataProvider &data)
{
    return text(data.ConsumeRemainingBytesAsString());
}

QByteArray remainingBytes(FuzzedDataProvider &data)
{
    const std::string rest = data.ConsumeRemainingBytesAsString();
    return QByteArray(rest.data(), static_cast<qsizetype>(rest.size()));
}

QString consumeLetters(FuzzedDataProvider &data, const char *alphabet, int least, int most)
{
    // The alphabet must not be empty, because the upper index bound is letters.size() - 1.
    const std::string letters(alphabet);
    const int length = data.ConsumeIntegralInRange(least, most);
    QString out;
    for (int i = 0; i < length; ++i)
        out += QLatin1Char(letters[data.ConsumeIntegralInRange<std::size_t>(0, letters.size() - 1)]);
    return out;
}

// Worked check: 1970-01-01 gives y = 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra
// 135080, so days = 584388 + 135080 - 719468 = 0.
qint64 secondsSinceEpoch(qint64 year, int month, int day, int hour, int minute, int second)
{
    // Days from civil: years start in March so that the leap day ends the year.
    const qint64 y = year - (month <= 2 ? 1 : 0);
    // Subtracting 399 makes the division round down for negative years, so each era covers 400
    // whole years.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yearOfEra = y - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const qint64 days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

int daysInMonth(qint64 year, int month)
{
    static const int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

QString quoted(const QString &text)
{
    QString shown;
    for (const QChar c : text.left(400)) {
        if (c.unicode() < 0x20 || c.isSurrogate() || c.unicode() == 0x7f)
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return QLatin1Char('"') + shown + (text.size() > 400 ? QStringLiteral("...\"") : QStringLiteral("\""));
}

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // These are static because QCoreApplication keeps references to argc and argv, which must
    // outlive it.
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = { name, nullptr };
    // The application is created once and never deleted, so it stays alive until the process
    // exits.
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    (void)app;
    (void)installed;
}

} // namespace quorvane::fuzz
