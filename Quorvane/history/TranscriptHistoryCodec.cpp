#include "Quorvane/history/TranscriptHistoryCodec.h"

#include "platform/IsoJson.h"

#include <QLocale>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace quorvane {

using Item = TranscriptHistory::Item;

namespace {

// --- Calendar -----------------------------------------------------------------------------------

// Days from 1970-01-01 to a proleptic Gregorian date, and back.
constexpr qint64 daysFromCivil(qint64 year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

struct Civil {
    qint64 year;
    int month;
    int day;
};

constexpr Civil civilFromDays(qint64 days)
{
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    return { yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day };
}

constexpr qint64 kFirstSecond = daysFromCivil(1, 1, 1) * 86400; // 0001-01-01T00:00:00Z
constexpr qint64 kLastSecond = daysFromCivil(10000, 1, 1) * 86400 - 1; // 9999-12-31T23:59:59Z

constexpr bool isLeapYear(qint64 year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int daysInMonth(qint64 year, int month)
{
    constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// --- Writing ------------------------------------------------------------------------------------

// A byte buffer written through a cursor: room is made in large steps, then filled directly. With
// a sink, whatever has been written goes to it each time the buffer holds a piece's worth, and the
// buffer starts over: its memory is reused. Once the sink has refused a piece (a full disk), what
// is written is dropped at every piece's worth, so the buffer never grows past its usual size.
class Writer
{
public:
    Writer(QByteArray &bytes, qsizetype pieceSize, const TranscriptHistoryCodec::Sink *sink)
        : m_bytes(bytes)
        , m_pieceSize(pieceSize)
        , m_sink(sink)
    {
        if (m_bytes.size() < pieceSize)
            m_bytes.resize(pieceSize);
    }

    char *room(qsizetype bytes)
    {
        if (m_used + bytes > m_bytes.size()) {
            if (m_sink && (m_failed || m_used >= m_pieceSize / 2)) {
                (void)flush(); // the buffer starts over, whether the sink took the piece or not
                if (bytes <= m_bytes.size())
                    return m_bytes.data();
            }
            m_bytes.resize(std::max(m_bytes.size() * 2, m_used + bytes));
        }
        return m_bytes.data() + m_used;
    }
    void advanceTo(const char *end)
    {
        m_used = end - m_bytes.constData();
        if (m_sink && m_used >= m_pieceSize)
            flush();
    }
    void append(const char *text, qsizetype size)
    {
        std::memcpy(room(size), text, size_t(size));
        advanceTo(m_bytes.constData() + m_used + size);
    }
    template <qsizetype N> void append(const char (&literal)[N]) { append(literal, N - 1); }
    void append(const QByteArray &bytes) { append(bytes.constData(), bytes.size()); }
    // Hands over what is written (after a refusal: drops it); false once the sink has refused a
    // piece.
    bool flush()
    {
        if (!m_failed && m_used > 0 && !(*m_sink)(QByteArrayView(m_bytes.constData(), m_used)))
            m_failed = true;
        m_used = 0;
        return !m_failed;
    }
    [[nodiscard]] bool failed() const { return m_failed; }
    // Cuts the buffer to what was written (its memory stays).
    void finish() { m_bytes.truncate(m_used); }

private:
    QByteArray &m_bytes;
    qsizetype m_pieceSize;
    const TranscriptHistoryCodec::Sink *m_sink;
    qsizetype m_used = 0;
    bool m_failed = false;
};

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// A JSON string as the generic writer escapes it: the quote, the backslash and control
// characters escaped (with the short forms where JSON has them), everything else in UTF-8, and an
// unpaired surrogate or U+FEFF as a \u escape.
void writeString(Writer &out, const QString &text)
{
    const char16_t *s = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype size = text.size();
    char *p = out.room(size * 6 + 2);
    *p++ = '"';
    for (qsizetype i = 0; i < size; ++i) {
#if defined(__SSE2__)
        // Eight units at a time while they are printable ASCII other than the quote and the
        // backslash, which is most of every transcript: narrowed to bytes as they are.
        while (size - i >= 8 && s[i] < 0x80) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
            // From 0x20 to 0x7f (the comparisons are signed: units from 0x8000 up fail the first).
            const __m128i printable = _mm_and_si128(
                _mm_cmpgt_epi16(units, _mm_set1_epi16(0x1f)), _mm_cmplt_epi16(units, _mm_set1_epi16(0x80)));
            const __m128i special = _mm_or_si128(
                _mm_cmpeq_epi16(units, _mm_set1_epi16('"')), _mm_cmpeq_epi16(units, _mm_set1_epi16('\\')));
            if (_mm_movemask_epi8(_mm_andnot_si128(special, printable)) != 0xffff)
                break;
            _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(units, units));
            p += 8;
            i += 8;
        }
        if (i >= size)
            break;
#endif
        const char16_t u = s[i];
        if (u < 0x80) {
            if (u >= 0x20 && u != u'"' && u != u'\\') {
                *p++ = char(u);
                continue;
            }
            *p++ = '\\';
            switch (u) {
            case u'"':
                *p++ = '"';
                break;
            case u'\\':
                *p++ = '\\';
                break;
            case 0x08:
                *p++ = 'b';
                break;
            case 0x0c:
                *p++ = 'f';
                break;
            case 0x0a:
                *p++ = 'n';
                break;
            case 0x0d:
                *p++ = 'r';
                break;
            case 0x09:
                *p++ = 't';
                break;
            default:
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = kLowerHex[u >> 4];
                *p++ = kLowerHex[u & 0xf];
            }
        } else if (u < 0x800) {
            *p++ = char(0xc0 | (u >> 6));
            *p++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && i + 1 < size && QChar::isLowSurrogate(s[i + 1])) {
            const char32_t c = QChar::surrogateToUcs4(u, s[++i]);
            *p++ = char(0xf0 | (c >> 18));
            *p++ = char(0x80 | ((c >> 12) & 0x3f));
            *p++ = char(0x80 | ((c >> 6) & 0x3f));
            *p++ = char(0x80 | (c & 0x3f));
        } else if (QChar::isSurrogate(u) || u == 0xfeff) {
            // U+FEFF as an escape too, as the generic writer does: Qt's reader drops one that
            // begins a string.
            *p++ = '\\';
            *p++ = 'u';
            *p++ = kLowerHex[(u >> 12) & 0xf];
            *p++ = kLowerHex[(u >> 8) & 0xf];
            *p++ = kLowerHex[(u >> 4) & 0xf];
            *p++ = kLowerHex[u & 0xf];
        } else {
            *p++ = char(0xe0 | (u >> 12));
            *p++ = char(0x80 | ((u >> 6) & 0x3f));
            *p++ = char(0x80 | (u & 0x3f));
        }
    }
    *p++ = '"';
    out.advanceTo(p);
}

void writeDigits(char *p, qint64 value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        p[i] = char('0' + value % 10);
        value /= 10;
    }
}

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, the fraction of a second dropped.
void writeDate(Writer &out, const QDateTime &date)
{
    const qint64 seconds = floorDiv(date.toMSecsSinceEpoch(), 1000);
    if (seconds < kFirstSecond || seconds > kLastSecond) {
        // Years that do not take four digits: the general formatter decides.
        out.append("\"");
        out.append(platform::IsoJson::formatDate(date).toLatin1());
        out.append("\"");
        return;
    }
    const qint64 days = floorDiv(seconds, 86400);
    const qint64 ofDay = seconds - days * 86400;
    const Civil civil = civilFromDays(days);
    char *p = out.room(22);
    std::memcpy(p, "\"0000-00-00T00:00:00Z\"", 22);
    writeDigits(p + 1, civil.year, 4);
    writeDigits(p + 6, civil.month, 2);
    writeDigits(p + 9, civil.day, 2);
    writeDigits(p + 12, ofDay / 3600, 2);
    writeDigits(p + 15, ofDay / 60 % 60, 2);
    writeDigits(p + 18, ofDay % 60, 2);
    out.advanceTo(p + 22);
}

// Upper-case 8-4-4-4-12 form.
void writeUuid(Writer &out, const QUuid &id)
{
    char *p = out.room(38);
    *p++ = '"';
    const auto hex = [&p](quint64 value, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            *p++ = kUpperHex[(value >> (4 * i)) & 0xf];
    };
    hex(id.data1, 8);
    *p++ = '-';
    hex(id.data2, 4);
    *p++ = '-';
    hex(id.data3, 4);
    *p++ = '-';
    hex(id.data4[0], 2);
    hex(id.data4[1], 2);
    *p++ = '-';
    for (int i = 2; i < 8; ++i)
        hex(id.data4[i], 2);
    *p++ = '"';
    out.advanceTo(p);
}

// Numbers as the generic writer prints them: whole numbers that a double holds exactly as
// integers, everything else in the shortest form that reads back the same.
void writeNumber(Writer &out, double value)
{
    if (value == std::trunc(value) && std::fabs(value) <= 9007199254740992.0) {
        char *p = out.room(24);
        const auto result = std::to_chars(p, p + 24, qint64(value));
        out.advanceTo(result.ptr);
        return;
    }
    out.append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
}

// --- Reading ------------------------------------------------------------------------------------

// Checked UTF-8 to a string, keeping byte order marks at the start: the plain conversion drops
// one there, which the document reader does only for strings without escapes.
QString fromUtf8KeepingMarks(QByteArrayView bytes)
{
    static constexpr char kByteOrderMark[] = "\xef\xbb\xbf";
    QString marks;
    while (bytes.startsWith(QByteArrayView(kByteOrderMark, 3))) {
        marks.append(QChar(0xfeff));
        bytes = bytes.sliced(3);
    }
    return marks.isEmpty() ? QString::fromUtf8(bytes) : marks + QString::fromUtf8(bytes);
}

// A cursor over the file. Every `false` means "not the common form": the caller gives up.
class Reader
{
public:
    explicit Reader(QByteArrayView data)
        : m_p(reinterpret_cast<const uchar *>(data.data()))
        , m_end(m_p + data.size())
    { }

    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    bool take(char c)
    {
        skipSpace();
        if (m_p < m_end && *m_p == uchar(c)) {
            ++m_p;
            return true;
        }
        return false;
    }
    [[nodiscard]] bool atEnd() const { return m_p == m_end; }
    [[nodiscard]] bool peekIs(char c)
    {
        skipSpace();
        return m_p < m_end && *m_p == uchar(c);
    }

    // A string's raw bytes (between the quotes), checked: well-formed UTF-8, no control
    // characters, only escapes JSON defines. `escaped` tells whether it holds any.
    bool rawString(QByteArrayView &raw, bool &escaped)
    {
        if (!take('"'))
            return false;
        const uchar *start = m_p;
        escaped = false;
        for (;;) {
            // Plain ASCII runs: the bulk of every transcript.
            while (m_p < m_end && *m_p >= 0x20 && *m_p < 0x80 && *m_p != '"' && *m_p != '\\')
                ++m_p;
            if (m_p >= m_end)
                return false;
            const uchar c = *m_p;
            if (c == '"')
                break;
            if (c == '\\') {
                escaped = true;
                if (m_end - m_p < 2)
                    return false;
                const uchar e = m_p[1];
                if (e == 'u') {
                    if (m_end - m_p < 6)
                        return false;
                    for (int i = 2; i < 6; ++i) {
                        if (hexValue(m_p[i]) < 0)
                            return false;
                    }
                    m_p += 6;
                } else if (std::strchr("\"\\/bfnrt", e) && e != 0) {
                    m_p += 2;
                } else {
                    return false;
                }
            } else if (c < 0x20) {
                return false;
            } else if (!skipUtf8Sequence()) {
                return false;
            }
        }
        raw = QByteArrayView(reinterpret_cast<const char *>(start), m_p - start);
        ++m_p;
        return true;
    }

    bool string(QString &out)
    {
        QByteArrayView raw;
        bool escaped = false;
        if (!rawString(raw, escaped))
            return false;
        out = escaped ? unescape(raw) : QString::fromUtf8(raw);
        return true;
    }

    // A string checked as `rawString` checks it, and unescaped and turned into UTF-16 in the same
    // pass, through `scratch` (kept by the caller), so that the string itself is made once, at
    // its exact length.
    bool text(QString &out, std::vector<char16_t> &scratch)
    {
        skipSpace();
        // A byte order mark opening the string is where the plain conversion and the one of
        // escaped strings part ways: the slower reading decides.
        if (m_end - m_p >= 4 && m_p[0] == '"' && m_p[1] == 0xef && m_p[2] == 0xbb && m_p[3] == 0xbf)
            return string(out);
        if (!take('"'))
            return false;
        if (scratch.size() < 64)
            scratch.resize(4096);
        char16_t *w = scratch.data();
        for (;;) {
            if (scratch.data() + scratch.size() - w < 16) {
                const std::size_t used = std::size_t(w - scratch.data());
                scratch.resize(scratch.size() * 2);
                w = scratch.data() + used;
            }
#if defined(__SSE2__)
            // Sixteen bytes at a time while they are plain ASCII: widened and stored whole, kept
            // up to the first byte that needs a look.
            if (m_end - m_p >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m_p));
                const __m128i special = _mm_or_si128(
                    _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                    _mm_cmplt_epi8(v, _mm_set1_epi8(0x20))); // signed: control characters and non-ASCII
                const unsigned mask = unsigned(_mm_movemask_epi8(special));
                const __m128i zero = _mm_setzero_si128();
                _mm_storeu_si128(reinterpret_cast<__m128i *>(w), _mm_unpacklo_epi8(v, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(w + 8), _mm_unpackhi_epi8(v, zero));
                const int plain = mask != 0 ? __builtin_ctz(mask) : 16;
                w += plain;
                m_p += plain;
                if (plain == 16)
                    continue;
            }
#endif
            if (m_p >= m_end)
                return false;
            const uchar c = *m_p;
            if (c == '"') {
                ++m_p;
                break;
            }
            if (c == '\\') {
                if (!unescapeOne(w))
                    return false;
            } else if (c < 0x20) {
                return false;
            } else if (c < 0x80) {
                *w++ = c;
                ++m_p;
            } else if (!decodeUtf8Sequence(w)) {
                return false;
            }
        }
        out = QString(reinterpret_cast<const QChar *>(scratch.data()), w - scratch.data());
        return true;
    }

    bool literal(const char *word)
    {
        skipSpace();
        const size_t size = std::strlen(word);
        if (size_t(m_end - m_p) < size || std::memcmp(m_p, word, size) != 0)
            return false;
        m_p += size;
        return true;
    }

    // JSON's number grammar, read as the generic reader reads it: the nearest double, and no
    // negative zero (whole numbers are held as integers there).
    bool number(double &out)
    {
        skipSpace();
        const uchar *start = m_p;
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        if (m_p < m_end && *m_p == '0') {
            ++m_p;
        } else if (!digits()) {
            return false;
        }
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            if (!digits())
                return false;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (!digits())
                return false;
        }
        // Long forms are left to the generic reader.
        if (m_p - start > 40)
            return false;
        const auto result
            = std::from_chars(reinterpret_cast<const char *>(start), reinterpret_cast<const char *>(m_p), out);
        if (result.ec != std::errc() || result.ptr != reinterpret_cast<const char *>(m_p) || !std::isfinite(out))
            return false;
        if (out == 0.0)
            out = 0.0;
        return true;
    }

    // A value of a key this reader does not use: any scalar, checked as the generic reader would.
    bool skipScalar()
    {
        skipSpace();
        if (m_p >= m_end)
            return false;
        switch (*m_p) {
        case '"': {
            QByteArrayView raw;
            bool escaped = false;
            return rawString(raw, escaped);
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default: {
            double ignored = 0;
            return number(ignored);
        }
        }
    }

private:
    static int hexValue(uchar c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool digits()
    {
        const uchar *start = m_p;
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
            ++m_p;
        return m_p > start;
    }

    // One escape at the cursor, written as the unit it stands for (a \u escape's unit as it is).
    bool unescapeOne(char16_t *&w)
    {
        if (m_end - m_p < 2)
            return false;
        char16_t unit = 0;
        switch (m_p[1]) {
        case 'b':
            unit = 0x08;
            break;
        case 'f':
            unit = 0x0c;
            break;
        case 'n':
            unit = 0x0a;
            break;
        case 'r':
            unit = 0x0d;
            break;
        case 't':
            unit = 0x09;
            break;
        case '"':
        case '\\':
        case '/':
            unit = m_p[1];
            break;
        case 'u':
            if (m_end - m_p < 6)
                return false;
            for (int k = 2; k < 6; ++k) {
                const int digit = hexValue(m_p[k]);
                if (digit < 0)
                    return false;
                unit = char16_t(unit * 16 + digit);
            }
            m_p += 4;
            break;
        default:
            return false;
        }
        m_p += 2;
        *w++ = unit;
        return true;
    }

    // One well-formed UTF-8 sequence, as `skipUtf8Sequence` accepts it, written as UTF-16.
    bool decodeUtf8Sequence(char16_t *&w)
    {
        const uchar *start = m_p;
        if (!skipUtf8Sequence())
            return false;
        const auto length = m_p - start;
        char32_t c = 0;
        if (length == 2)
            c = char32_t(start[0] & 0x1f) << 6 | (start[1] & 0x3f);
        else if (length == 3)
            c = char32_t(start[0] & 0x0f) << 12 | char32_t(start[1] & 0x3f) << 6 | (start[2] & 0x3f);
        else
            c = char32_t(start[0] & 0x07) << 18 | char32_t(start[1] & 0x3f) << 12 | char32_t(start[2] & 0x3f) << 6
                | (start[3] & 0x3f);
        if (c < 0x10000) {
            *w++ = char16_t(c);
        } else {
            *w++ = QChar::highSurrogate(c);
            *w++ = QChar::lowSurrogate(c);
        }
        return true;
    }

    // One well-formed UTF-8 sequence of two to four bytes (no overlong forms, no surrogates,
    // nothing above U+10FFFF).
    bool skipUtf8Sequence()
    {
        const uchar c = *m_p;
        int length = 0;
        uchar low = 0x80;
        uchar high = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            if (c == 0xe0)
                low = 0xa0;
            else if (c == 0xed)
                high = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            if (c == 0xf0)
                low = 0x90;
            else if (c == 0xf4)
                high = 0x8f;
        } else {
            return false;
        }
        if (m_end - m_p < length || m_p[1] < low || m_p[1] > high)
            return false;
        for (int i = 2; i < length; ++i) {
            if (m_p[i] < 0x80 || m_p[i] > 0xbf)
                return false;
        }
        m_p += length;
        return true;
    }

public:
    // Decodes a checked string with escapes; every \u escape gives its UTF-16 unit as it stands.
    static QString unescape(QByteArrayView raw)
    {
        QString out;
        out.reserve(raw.size());
        qsizetype runStart = 0;
        qsizetype i = 0;
        while (i < raw.size()) {
            if (raw[i] != '\\') {
                ++i;
                continue;
            }
            out.append(fromUtf8KeepingMarks(raw.sliced(runStart, i - runStart)));
            const char e = raw[i + 1];
            switch (e) {
            case 'b':
                out.append(QChar(0x08));
                break;
            case 'f':
                out.append(QChar(0x0c));
                break;
            case 'n':
                out.append(QChar(0x0a));
                break;
            case 'r':
                out.append(QChar(0x0d));
                break;
            case 't':
                out.append(QChar(0x09));
                break;
            case 'u': {
                char16_t unit = 0;
                for (int k = 2; k < 6; ++k)
                    unit = char16_t(unit * 16 + hexValue(uchar(raw[i + k])));
                out.append(QChar(unit));
                i += 4;
                break;
            }
            default: // '"', '\\' and '/'
                out.append(QLatin1Char(e));
            }
            i += 2;
            runStart = i;
        }
        out.append(fromUtf8KeepingMarks(raw.sliced(runStart)));
        return out;
    }

private:
    const uchar *m_p;
    const uchar *m_end;
};

int digitsAt(QByteArrayView text, qsizetype at, qsizetype count)
{
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// 8-4-4-4-12 hexadecimal digits, either case.
std::optional<QUuid> parseUuid(QByteArrayView text)
{
    if (text.size() != 36)
        return std::nullopt;
    uchar bytes[16];
    int nibble = 0;
    for (qsizetype i = 0; i < 36; ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return std::nullopt;
            continue;
        }
        int value = -1;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        if (value < 0)
            return std::nullopt;
        if (nibble % 2 == 0)
            bytes[nibble / 2] = uchar(value << 4);
        else
            bytes[nibble / 2] |= uchar(value);
        ++nibble;
    }
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(bytes), 16));
}

enum Field : unsigned {
    fieldId = 1,
    fieldText = 2,
    fieldCreatedAt = 4,
    fieldDuration = 8,
    fieldRemoteID = 16,
    fieldDeviceLabel = 32,
    fieldFavorite = 64,
};

Field fieldNamed(QByteArrayView key)
{
    if (key == "id")
        return fieldId;
    if (key == "text")
        return fieldText;
    if (key == "createdAt")
        return fieldCreatedAt;
    if (key == "durationSeconds")
        return fieldDuration;
    if (key == "remoteID")
        return fieldRemoteID;
    if (key == "deviceLabel")
        return fieldDeviceLabel;
    if (key == "favorite")
        return fieldFavorite;
    return Field(0);
}

bool readOptionalString(Reader &reader, std::optional<QString> &out)
{
    if (reader.peekIs('n'))
        return reader.literal("null");
    QString value;
    if (!reader.string(value))
        return false;
    out = std::move(value);
    return true;
}

// Most items of a file carry one of a few device labels: an item whose label has the bytes of
// the one before shares its string instead of decoding a copy.
struct LastLabel {
    QByteArrayView raw;
    QString value;
};

bool readLabel(Reader &reader, std::optional<QString> &out, LastLabel &last)
{
    if (reader.peekIs('n'))
        return reader.literal("null");
    QByteArrayView raw;
    bool escaped = false;
    if (!reader.rawString(raw, escaped))
        return false;
    if (escaped || raw != last.raw || last.raw.data() == nullptr) {
        last.value = escaped ? Reader::unescape(raw) : QString::fromUtf8(raw);
        last.raw = escaped ? QByteArrayView() : raw;
    }
    out = last.value;
    return true;
}

bool readItem(Reader &reader, Item &item, LastLabel &lastLabel, std::vector<char16_t> &scratch)
{
    if (!reader.take('{'))
        return false;
    unsigned seen = 0;
    do {
        QByteArrayView key;
        bool escaped = false;
        if (!reader.rawString(key, escaped) || escaped || !reader.take(':'))
            return false;
        const Field field = fieldNamed(key);
        // A repeated key: the generic reader's rule (the last one counts) is left to it.
        if (seen & field)
            return false;
        seen |= field;
        bool ok = true;
        switch (field) {
        case fieldId: {
            QByteArrayView raw;
            ok = reader.rawString(raw, escaped) && !escaped;
            const auto id = ok ? parseUuid(raw) : std::nullopt;
            ok = id.has_value();
            if (ok)
                item.id = *id;
            break;
        }
        case fieldText:
            ok = reader.text(item.text, scratch);
            break;
        case fieldCreatedAt: {
            QByteArrayView raw;
            ok = reader.rawString(raw, escaped) && !escaped;
            const auto msecs = ok ? TranscriptHistoryCodec::parseDate(raw) : std::nullopt;
            ok = msecs.has_value();
            if (ok)
                item.createdAt = QDateTime::fromMSecsSinceEpoch(*msecs, Qt::UTC);
            break;
        }
        case fieldDuration:
            ok = reader.number(item.durationSeconds);
            break;
        case fieldRemoteID:
            ok = readOptionalString(reader, item.remoteID);
            break;
        case fieldDeviceLabel:
            ok = readLabel(reader, item.deviceLabel, lastLabel);
            break;
        case fieldFavorite:
            if (reader.peekIs('n')) {
                ok = reader.literal("null");
            } else if (reader.peekIs('t')) {
                ok = reader.literal("true");
                item.favorite = true;
            } else {
                ok = reader.literal("false");
            }
            break;
        default:
            ok = reader.skipScalar();
        }
        if (!ok)
            return false;
    } while (reader.take(','));
    constexpr unsigned required = fieldId | fieldText | fieldCreatedAt | fieldDuration;
    return reader.take('}') && (seen & required) == required;
}

} // namespace

namespace {

void writeItems(Writer &out, const TranscriptHistory::ItemList &items)
{
    if (items.isEmpty()) {
        out.append("[\n\n]");
        return;
    }
    out.append("[\n");
    // Nothing after a refused piece reaches the file: the rest is not encoded at all.
    for (auto it = items.begin(); it != items.end() && !out.failed(); ++it) {
        const Item &item = *it;
        // Keys in sorted order, as the generic writer sorts them.
        out.append("  {\n    \"createdAt\" : ");
        writeDate(out, item.createdAt);
        if (item.deviceLabel) {
            out.append(",\n    \"deviceLabel\" : ");
            writeString(out, *item.deviceLabel);
        }
        out.append(",\n    \"durationSeconds\" : ");
        writeNumber(out, item.durationSeconds);
        out.append(item.favorite ? ",\n    \"favorite\" : true,\n    \"id\" : "
                                 : ",\n    \"favorite\" : false,\n    \"id\" : ");
        writeUuid(out, item.id);
        if (item.remoteID) {
            out.append(",\n    \"remoteID\" : ");
            writeString(out, *item.remoteID);
        }
        out.append(",\n    \"text\" : ");
        writeString(out, item.text);
        out.append(it.index() + 1 < items.size() ? "\n  },\n" : "\n  }\n");
    }
    out.append("]");
}

} // namespace

bool TranscriptHistoryCodec::canEncode(const TranscriptHistory::ItemList &items)
{
    // JSON has no form for NaN or infinity; such a list cannot be stored faithfully.
    return std::all_of(items.begin(), items.end(),
        [](const Item &item) { return std::isfinite(item.durationSeconds) && item.createdAt.isValid(); });
}

QByteArray TranscriptHistoryCodec::encode(const TranscriptHistory::ItemList &items, bool *ok)
{
    QByteArray bytes;
    const bool encoded = encodeInto(items, bytes);
    if (ok)
        *ok = encoded;
    return bytes;
}

bool TranscriptHistoryCodec::encodeInto(const TranscriptHistory::ItemList &items, QByteArray &bytes)
{
    if (!canEncode(items))
        return false;
    qsizetype expected = 16;
    for (const Item &item : items) {
        expected += 200 + item.text.size() + (item.remoteID ? item.remoteID->size() : 0)
            + (item.deviceLabel ? item.deviceLabel->size() : 0);
    }
    Writer out(bytes, expected, nullptr);
    writeItems(out, items);
    out.finish();
    return true;
}

bool TranscriptHistoryCodec::encodeTo(
    const TranscriptHistory::ItemList &items, QByteArray &buffer, qsizetype pieceSize, const Sink &sink)
{
    if (!canEncode(items))
        return false;
    Writer out(buffer, pieceSize, &sink);
    writeItems(out, items);
    return out.flush();
}

std::optional<QList<Item>> TranscriptHistoryCodec::decodeCommonForm(QByteArrayView data)
{
    Reader reader(data);
    if (!reader.take('['))
        return std::nullopt;
    // With room in front, as the history keeps a list it loads.
    QList<Item> items;
    TranscriptHistory::reserveWithRoomInFront(items, data.size() / 320);
    LastLabel lastLabel;
    std::vector<char16_t> scratch;
    if (!reader.take(']')) {
        do {
            Item item;
            if (!readItem(reader, item, lastLabel, scratch))
                return std::nullopt;
            items.append(std::move(item));
        } while (reader.take(','));
        if (!reader.take(']'))
            return std::nullopt;
    }
    // Whatever follows the array is the generic reader's to judge.
    if (!reader.atEnd())
        return std::nullopt;
    TranscriptHistory::openRoomInFront(items);
    return items;
}

std::optional<qint64> TranscriptHistoryCodec::parseDate(QByteArrayView text)
{
    // 2024-05-01T12:00:00Z or 2024-05-01T12:00:00+02:00
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59
        || second < 0 || second > 59 || day > daysInMonth(year, month))
        return std::nullopt;
    int offset = 0;
    if (text.size() == 20) {
        if (text[19] != 'Z' && text[19] != 'z')
            return std::nullopt;
    } else {
        const int offsetHours = digitsAt(text, 20, 2);
        const int offsetMinutes = digitsAt(text, 23, 2);
        if ((text[19] != '+' && text[19] != '-') || text[22] != ':' || offsetHours < 0 || offsetHours > 23
            || offsetMinutes < 0 || offsetMinutes > 59)
            return std::nullopt;
        offset = (offsetHours * 3600 + offsetMinutes * 60) * (text[19] == '-' ? -1 : 1);
    }
    const qint64 seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    if (seconds < kFirstSecond || seconds > kLastSecond)
        return std::nullopt;
    return seconds * 1000;
}

} // namespace quorvane
