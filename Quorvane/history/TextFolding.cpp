#include "Quorvane/history/TextFolding.h"

#include <QChar>

#include <algorithm>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane::TextFolding {

namespace {

// What composition does to a unit of the Basic Multilingual Plane: nothing (a starter it keeps),
// its combining class (a mark it keeps, in canonical order), or it may change it or join it to
// the character before; surrogates are looked at as the pair they make.
constexpr uchar kMayChange = 0xff;
constexpr uchar kSurrogate = 0xfe;

struct Tables {
    std::array<char16_t, 0x10000> folds {};
    std::array<uchar, 0x10000> composition {};
    // Every unit, ordered by its fold: (fold << 16) | unit.
    std::vector<quint32> byFold;
    // The folds of the characters that composition makes, moves, joins or takes apart: a
    // composite, a combining mark, what replaces a singleton or an excluded composite.
    std::vector<bool> composedFolds;
};

bool isHangulSyllable(char32_t c)
{
    return c >= 0xac00 && c <= 0xd7a3;
}

std::unique_ptr<Tables> makeTables()
{
    auto tables = std::make_unique<Tables>();
    tables->byFold.reserve(0x10000);
    std::vector<bool> joinsThePrevious(0x10000);
    for (char32_t c = 0; c < 0x10000; ++c) {
        const auto unit = char16_t(c);
        if (QChar::isSurrogate(c)) {
            tables->folds[unit] = unit;
            tables->composition[unit] = kSurrogate;
        } else {
            tables->folds[unit] = char16_t(QChar::toCaseFolded(c));
            tables->composition[unit] = uchar(QChar::combiningClass(c));
            if (QChar::decompositionTag(c) == QChar::Canonical && !isHangulSyllable(c)) {
                // A character that composition replaces (a singleton, an excluded composite)...
                const QString alone = QString::fromUcs4(&c, 1);
                if (alone.normalized(QString::NormalizationForm_C) != alone)
                    tables->composition[unit] = kMayChange;
                // ...and every character that a composite joins to the one before it.
                const QString parts = QChar::decomposition(c);
                for (qsizetype i = 1; i < parts.size(); ++i)
                    joinsThePrevious[parts[i].unicode()] = true;
            }
        }
        tables->byFold.push_back((quint32(tables->folds[unit]) << 16) | unit);
    }
    // Hangul vowels and trailing consonants join the syllable or consonant before them.
    for (char16_t u = 0x1161; u <= 0x1175; ++u)
        joinsThePrevious[u] = true;
    for (char16_t u = 0x11a8; u <= 0x11c2; ++u)
        joinsThePrevious[u] = true;
    for (std::size_t u = 0; u < joinsThePrevious.size(); ++u) {
        if (joinsThePrevious[u] && !QChar::isSurrogate(char32_t(u)))
            tables->composition[u] = kMayChange;
    }
    std::sort(tables->byFold.begin(), tables->byFold.end());

    std::vector<bool> touched(0x10000);
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (c < 0x10000 && !QChar::isSurrogate(c) && tables->composition[c] != 0)
            touched[c] = true;
        if (QChar::decompositionTag(c) != QChar::Canonical)
            continue;
        if (c < 0x10000)
            touched[c] = true;
        if (isHangulSyllable(c))
            continue;
        const QString alone = QString::fromUcs4(&c, 1);
        const QString composed = alone.normalized(QString::NormalizationForm_C);
        if (composed == alone)
            continue;
        for (const QChar unit : composed)
            touched[unit.unicode()] = true;
    }
    tables->composedFolds.resize(0x10000);
    for (std::size_t u = 0; u < touched.size(); ++u) {
        if (touched[u])
            tables->composedFolds[tables->folds[u]] = true;
    }
    return tables;
}

const Tables &tables()
{
    static const std::unique_ptr<Tables> made = makeTables();
    return *made;
}

// Characters outside the Basic Multilingual Plane that composition leaves alone, in the blocks
// texts use most (emoji and symbols, the CJK extensions up to the compatibility ideographs): none
// of them has a decomposition, a combining class or a composite that ends in it.
bool isPlainSupplementary(char32_t c)
{
    return (c >= 0x1f000 && c <= 0x1ffff) || (c >= 0x20000 && c <= 0x2f7ff) || (c >= 0x30000 && c <= 0x3ffff);
}

// The units that fold to `folded` on their own, into `out` (as many as fit); how many there are.
std::size_t unitsFoldingTo(char32_t folded, std::array<char16_t, 4> &out)
{
    if (folded > 0xffff)
        return 0;
    const auto &byFold = tables().byFold;
    auto it = std::lower_bound(byFold.begin(), byFold.end(), quint32(folded) << 16);
    std::size_t count = 0;
    for (; it != byFold.end() && (*it >> 16) == folded; ++it, ++count) {
        if (count < out.size())
            out[count] = char16_t(*it & 0xffff);
    }
    for (std::size_t i = std::max<std::size_t>(count, 1); i < out.size(); ++i)
        out[i] = out[0];
    return count;
}

#if defined(__SSE2__)
// Four units, each in every lane.
struct Broadcast {
    explicit Broadcast(const std::array<char16_t, 4> &units)
        : values { _mm_set1_epi16(short(units[0])), _mm_set1_epi16(short(units[1])), _mm_set1_epi16(short(units[2])),
            _mm_set1_epi16(short(units[3])) }
    { }

    // Every lane of `units` that equals one of the four.
    [[nodiscard]] __m128i anyEqual(__m128i units) const
    {
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, values[0]), _mm_cmpeq_epi16(units, values[1])),
            _mm_or_si128(_mm_cmpeq_epi16(units, values[2]), _mm_cmpeq_epi16(units, values[3])));
    }

    __m128i values[4];
};

inline __m128i load(const char16_t *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}
#endif

} // namespace

const std::array<char16_t, 0x10000> &unitFolds()
{
    return tables().folds;
}

void foldInto(QStringView text, std::vector<char32_t> &out)
{
    out.resize(std::size_t(text.size()));
    const auto &folds = tables().folds;
    char16_t last = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isLowSurrogate(u) && QChar::isHighSurrogate(last))
            out[std::size_t(i)] = QChar::toCaseFolded(QChar::surrogateToUcs4(last, u));
        else
            out[std::size_t(i)] = folds[u];
        last = u;
    }
}

bool equalsFolded(const char16_t *text, const std::vector<char32_t> &folded)
{
    const auto &folds = tables().folds;
    char16_t last = 0;
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const char16_t u = text[i];
        const char32_t f = QChar::isLowSurrogate(u) && QChar::isHighSurrogate(last)
            ? QChar::toCaseFolded(QChar::surrogateToUcs4(last, u))
            : folds[u];
        if (f != folded[i])
            return false;
        last = u;
    }
    return true;
}

bool isCertainlyComposed(QStringView text)
{
    const auto *s = reinterpret_cast<const char16_t *>(text.data());
    const qsizetype size = text.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    // Nothing below U+0300 changes under composition or joins what stands before it: skip such
    // runs eight units at a time.
    const __m128i below = _mm_set1_epi16(0x2ff);
    while (i + 8 <= size
        && _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(load(s + i), below), _mm_setzero_si128())) == 0xffff)
        i += 8;
#endif
    const auto &composition = tables().composition;
    uchar lastClass = 0;
    for (; i < size; ++i) {
        const char16_t u = s[i];
        const uchar kind = composition[u];
        if (kind == 0) {
            lastClass = 0;
        } else if (kind == kSurrogate) {
            if (!QChar::isHighSurrogate(u) || i + 1 == size || !QChar::isLowSurrogate(s[i + 1])
                || !isPlainSupplementary(QChar::surrogateToUcs4(u, s[i + 1])))
                return false;
            ++i;
            lastClass = 0;
        } else if (kind == kMayChange || kind < lastClass) {
            return false;
        } else {
            lastClass = kind;
        }
    }
    return true;
}

bool mayComposeToAscii(QStringView text)
{
    static constexpr std::array<char16_t, 4> kUnits { 0x037e, 0x1fef, 0x212a, 0x212a };
    const auto *s = reinterpret_cast<const char16_t *>(text.data());
    const qsizetype size = text.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    const Broadcast units(kUnits);
    for (; i + 8 <= size; i += 8) {
        if (_mm_movemask_epi8(units.anyEqual(load(s + i))) != 0)
            return true;
    }
#endif
    return std::any_of(
        s + i, s + size, [](char16_t u) { return std::find(kUnits.begin(), kUnits.end(), u) != kUnits.end(); });
}

bool composesOnlyAsItStands(QStringView query)
{
    const auto &t = tables();
    return std::none_of(
        query.begin(), query.end(), [&t](QChar c) { return c.isSurrogate() || t.composedFolds[t.folds[c.unicode()]]; });
}

CaseInsensitiveScan::CaseInsensitiveScan(QStringView query)
{
    Q_ASSERT(!query.isEmpty());
    foldInto(query, m_folded);
    // The first unit is folded by itself, wherever it stands in the text.
    const std::size_t firsts = unitsFoldingTo(m_folded.front(), m_first);
    // The last one is too, unless it is half of a surrogate pair.
    m_checksLast = query.size() > 1 && !query.back().isSurrogate();
    const std::size_t lasts = m_checksLast ? unitsFoldingTo(m_folded.back(), m_last) : 0;
    m_vectorScan = firsts >= 1 && firsts <= m_first.size() && lasts <= m_last.size() && (!m_checksLast || lasts >= 1);
}

qsizetype CaseInsensitiveScan::indexIn(QStringView text, qsizetype from) const
{
    const auto length = qsizetype(m_folded.size());
    if (length > text.size() - from)
        return -1;
    const auto *s = reinterpret_cast<const char16_t *>(text.data());
    const qsizetype lastStart = text.size() - length;
    qsizetype at = from;
#if defined(__SSE2__)
    if (m_vectorScan) {
        // Eight starts at a time: where the first and the last unit can both fit, compare all.
        const Broadcast first(m_first);
        const Broadcast last(m_last);
        for (; at + 7 <= lastStart; at += 8) {
            __m128i fits = first.anyEqual(load(s + at));
            if (m_checksLast)
                fits = _mm_and_si128(fits, last.anyEqual(load(s + at + length - 1)));
            // Two mask bits per unit. A search of one unit is found wherever a unit fits.
            for (auto mask = unsigned(_mm_movemask_epi8(fits)); mask != 0; mask &= mask - 1, mask &= mask - 1) {
                const qsizetype start = at + __builtin_ctz(mask) / 2;
                if (length == 1 || equalsFolded(s + start, m_folded))
                    return start;
            }
        }
    }
#endif
    const auto &folds = tables().folds;
    for (; at <= lastStart; ++at) {
        if (folds[s[at]] == m_folded.front() && equalsFolded(s + at, m_folded))
            return at;
    }
    return -1;
}

} // namespace quorvane::TextFolding
