#include "Quorvane/history/HistorySearchIndex.h"

#include "Quorvane/history/TextFolding.h"

#include <QHash>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numeric>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane {

namespace {

using Item = TranscriptHistory::Item;

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

bool hasLoneSurrogate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

bool isSameString(const QString &a, const QString &b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}

// --- Sketches -----------------------------------------------------------------------------------

// One byte per folded UTF-16 unit: ASCII as itself, everything else spread over the upper half,
// so that an ASCII search never stops in a run of other scripts.
inline uchar sketchByte(char16_t folded)
{
    return folded < 0x80 ? uchar(folded) : uchar(0x80 | ((folded ^ (folded >> 7)) & 0x7f));
}

// The sketch of `text`, one byte per unit, into `out`. A surrogate pair is folded as the code
// point it encodes, the way the case-insensitive comparison folds it.
void sketchInto(QStringView text, uchar *out)
{
    const auto &folds = TextFolding::unitFolds();
    const auto *s = reinterpret_cast<const char16_t *>(text.data());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = s[i];
        if (u < 0x80) {
            out[i] = uchar(unsigned(u - u'A') < 26u ? u + 32 : u);
        } else if (QChar::isHighSurrogate(u) && i + 1 < size && QChar::isLowSurrogate(s[i + 1])) {
            const char32_t folded = QChar::toCaseFolded(QChar::surrogateToUcs4(u, s[i + 1]));
            out[i] = sketchByte(QChar::highSurrogate(folded));
            out[++i] = sketchByte(QChar::lowSurrogate(folded));
        } else {
            out[i] = sketchByte(folds[u]);
        }
    }
}

// The composed normal form of `text` when it differs from `text`, else a null string. Most texts
// are certainly composed already and need no normalising.
QString composedIfDifferent(const QString &text)
{
    if (TextFolding::isCertainlyComposed(text))
        return {};
    QString composed = text.normalized(QString::NormalizationForm_C);
    return composed == text ? QString() : composed;
}

// Calls `verify` with every position where `needle` occurs in `hay`, in order, until it returns
// true. `hay` may be read up to 15 bytes past its end (see `kPadding`).
template <typename Verify>
bool occurrences(const uchar *hay, qsizetype size, const uchar *needle, qsizetype length, Verify verify)
{
    if (length > size)
        return false;
    const qsizetype lastStart = size - length;
#if defined(__SSE2__)
    // Sixteen starts at a time: where the first and the last byte both fit, compare the rest.
    const __m128i first = _mm_set1_epi8(char(needle[0]));
    const __m128i last = _mm_set1_epi8(char(needle[length - 1]));
    for (qsizetype at = 0; at <= lastStart; at += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hay + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hay + at + length - 1));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        if (lastStart - at < 15)
            mask &= (2u << (lastStart - at)) - 1;
        while (mask != 0) {
            const qsizetype start = at + __builtin_ctz(mask);
            if ((length < 3 || std::memcmp(hay + start + 1, needle + 1, std::size_t(length - 2)) == 0) && verify(start))
                return true;
            mask &= mask - 1;
        }
    }
    return false;
#else
    for (const uchar *p = hay, *end = hay + lastStart + 1;
         (p = static_cast<const uchar *>(std::memchr(p, needle[0], std::size_t(end - p)))); ++p) {
        if (p[length - 1] == needle[length - 1]
            && (length < 3 || std::memcmp(p + 1, needle + 1, std::size_t(length - 2)) == 0) && verify(p - hay))
            return true;
    }
    return false;
#endif
}

// What a sketch holds, in brief: the byte values in it, and (hashed into 512 bits) the pairs of
// neighbouring bytes. A text lacking one of a search's bytes or pairs cannot hold the search, and
// most texts lack one of a few letters' pairs: their sketches need no scan.
class Signature
{
public:
    void addAll(const uchar *bytes, qsizetype size)
    {
        for (qsizetype i = 0; i < size; ++i) {
            m_bits[bytes[i] >> 6] |= quint64(1) << (bytes[i] & 63);
            if (i > 0) {
                const unsigned pair = pairBit(bytes[i - 1], bytes[i]);
                m_bits[4 + (pair >> 6)] |= quint64(1) << (pair & 63);
            }
        }
    }
    [[nodiscard]] bool containsAll(const Signature &other) const
    {
        quint64 missing = 0;
        for (std::size_t i = 0; i < m_bits.size(); ++i)
            missing |= other.m_bits[i] & ~m_bits[i];
        return missing == 0;
    }

private:
    static unsigned pairBit(uchar first, uchar second)
    {
        return (((unsigned(first) << 8) | second) * 0x9e3779b1u) >> 23;
    }

    std::array<quint64, 12> m_bits {};
};

// A search in the forms the sketch scan and the confirming comparison take it.
class Needle
{
public:
    explicit Needle(QStringView query)
        : m_sketch(std::size_t(query.size()))
    {
        sketchInto(query, m_sketch.data());
        m_signature.addAll(m_sketch.data(), qsizetype(m_sketch.size()));
        TextFolding::foldInto(query, m_folded);
        m_sketchIsExact = std::all_of(m_folded.begin(), m_folded.end(), [](char32_t c) { return c < 0x80; });
    }

    [[nodiscard]] const Signature &signature() const { return m_signature; }
    // A single character that folds to ASCII: a text holds it exactly when its sketch has the byte.
    [[nodiscard]] bool isOneExactByte() const { return m_sketchIsExact && m_sketch.size() == 1; }

    // Where `text`, whose sketch is `sketch`, first contains the search from `from` on, or -1.
    [[nodiscard]] qsizetype firstIn(const QString &text, const uchar *sketch, qsizetype from = 0) const
    {
        const auto *units = reinterpret_cast<const char16_t *>(text.constData()) + from;
        qsizetype found = -1;
        // A sketch byte below 0x80 is the folded unit itself, and only a unit that is no surrogate
        // folds to ASCII: where a search folds to ASCII throughout, the sketch alone decides, and
        // the text is not read at all.
        (void)occurrences(
            sketch + from, text.size() - from, m_sketch.data(), qsizetype(m_sketch.size()), [&](qsizetype at) {
                if (!m_sketchIsExact && !TextFolding::equalsFolded(units + at, m_folded))
                    return false;
                found = from + at;
                return true;
            });
        return found;
    }

private:
    std::vector<uchar> m_sketch;
    Signature m_signature;
    std::vector<char32_t> m_folded;
    bool m_sketchIsExact = false;
};

constexpr qsizetype kChunkBytes = 4 << 20;
constexpr qsizetype kPrefetchAhead = 8;
// Past the end of every chunk, and after the last sketch of every batch the worker hands over, for
// the scan's whole-block reads past the end of a sketch: these reach only later sketches of the
// same batch or this padding, all written before the batch was handed over, never a sketch the
// worker may be writing while a search reads.
constexpr qsizetype kPadding = 32;
// The sketch of every empty text: no room in the chunks, and as much padding as a chunk's end.
constexpr uchar kNoSketch[kPadding] = {};
// Where a search was found in a text, for a longer search that starts with it: the first place
// in the text as it stands (where the longer one cannot begin any earlier), or not there at all
// (only in the composed form), or not known (0: from the start).
using Start = qint32;
constexpr Start kOnlyComposed = -1;
// A search of at least this many texts while the worker indexes is shared with a second thread,
// in chunks of this many.
constexpr qsizetype kSharedScanFrom = 20'000;
constexpr qsizetype kScanChunk = 2048;
// The threads that share such a scan with the main thread.
constexpr int kScanHelpers = 2;
// The memory made ready for the first searches: this many hits per item.
constexpr qsizetype kWarmAnswers = 3;
// The worker's nice value: about a tenth of the weight of the main thread where they share a
// processor.
constexpr int kWorkerNice = 10;
// How often the worker says how far it got, and looks whether it should stop.
constexpr qsizetype kBuildStep = 256;
// The answers kept for the searches typed since the list changed: at most so many positions in
// all (in lists of this many items), so that a long history keeps a few dozen.
constexpr qsizetype kTrailPositionsPerItem = 8;
constexpr std::size_t kTrailLength = 48;

} // namespace

// Where each text of a new list stands in a list of `oldSize` texts (the very strings, not equal
// ones): the same ones at the front and at the back, and for each one in between, its position
// among the old ones in between, or -1.
struct HistorySearchIndex::Alignment {
    qsizetype oldSize = 0;
    qsizetype prefix = 0;
    qsizetype suffix = 0;
    std::vector<qsizetype> middle;
};

namespace {

using Alignment = HistorySearchIndex::Alignment;

template <typename OldText, typename NewText>
Alignment align(qsizetype oldSize, OldText oldText, qsizetype newSize, NewText newText)
{
    Alignment a;
    a.oldSize = oldSize;
    while (a.prefix < oldSize && a.prefix < newSize && isSameString(newText(a.prefix), oldText(a.prefix)))
        ++a.prefix;
    while (a.suffix < oldSize - a.prefix && a.suffix < newSize - a.prefix
        && isSameString(newText(newSize - 1 - a.suffix), oldText(oldSize - 1 - a.suffix)))
        ++a.suffix;
    const qsizetype newMiddle = newSize - a.prefix - a.suffix;
    if (newMiddle == 0)
        return a;
    a.middle.assign(std::size_t(newMiddle), -1);
    if (oldSize - a.prefix - a.suffix == 0)
        return a;
    QHash<const QChar *, qsizetype> known;
    known.reserve(oldSize - a.prefix - a.suffix);
    for (qsizetype i = a.prefix; i < oldSize - a.suffix; ++i)
        known.insert(oldText(i).constData(), i);
    for (qsizetype i = 0; i < newMiddle; ++i) {
        const QString &text = newText(a.prefix + i);
        const auto it = known.constFind(text.constData());
        if (it != known.cend() && isSameString(oldText(*it), text))
            a.middle[std::size_t(i)] = *it;
    }
    return a;
}

template <typename OldText>
Alignment align(qsizetype oldSize, OldText oldText, const TranscriptHistory::ItemList &items)
{
    return align(oldSize, oldText, items.size(), [&items](qsizetype i) -> const QString & { return items[i].text; });
}

// One item put at the front of a list of `oldSize`.
Alignment onePrepended(qsizetype oldSize)
{
    Alignment a;
    a.oldSize = oldSize;
    a.suffix = oldSize;
    a.middle.assign(1, -1);
    return a;
}

} // namespace

// --- Storage ------------------------------------------------------------------------------------

struct HistorySearchIndex::Entry {
    QString text; // keeps the text alive: its data identifies it between updates
    const uchar *sketch = kNoSketch;
    QString composed; // the composed normal form, when it differs from the text
    const uchar *composedSketch = nullptr;
};

// A search in the forms every way of answering it takes: against an entry's sketch, or against a
// text that has none yet.
class HistorySearchIndex::Query
{
public:
    explicit Query(const QString &query)
        : m_query(query)
        // A query with half a surrogate pair has no sketch that a comparison could confirm: the
        // rule itself decides, text by text.
        , m_byRule(hasLoneSurrogate(query))
    {
        if (m_byRule)
            return;
        m_composedQuery = query.normalized(QString::NormalizationForm_C);
        m_twoForms = m_composedQuery != query;
        m_ascii = isAscii(query);
        m_composesAsItStands = TextFolding::composesOnlyAsItStands(query);
        m_needle.emplace(query);
        m_composedNeedle.emplace(m_composedQuery);
        m_scan.emplace(query);
        if (m_twoForms)
            m_composedScan.emplace(m_composedQuery);
    }

    [[nodiscard]] const QString &text() const { return m_query; }
    // Whether every text that holds a longer search starting with this one holds this one: true
    // unless the rule decides alone or composition changes the search.
    [[nodiscard]] bool narrows() const { return !m_byRule && !m_twoForms; }

    // Whether the entry holds the search, looking at the text as it stands from `from` on (the
    // place a shorter search found, see `Start`); where it was found, into `found`.
    [[nodiscard]] bool inEntry(const Entry &entry, const Signature &signature, Start from, Start &found) const
    {
        found = 0;
        if (m_byRule)
            return containsText(entry.text, m_query);
        const bool mayHold = signature.containsAll(m_needle->signature());
        const bool mayHoldComposed = m_twoForms ? signature.containsAll(m_composedNeedle->signature()) : mayHold;
        if (!mayHold && !mayHoldComposed)
            return false;
        // One ASCII character: having its byte is holding it (in one of the two forms).
        if (m_needle->isOneExactByte())
            return true;
        // The text as it stands, then both in composed form (the text's is itself, mostly).
        if (mayHold && from != kOnlyComposed) {
            const qsizetype at = m_needle->firstIn(entry.text, entry.sketch, from);
            if (at >= 0) {
                found = Start(at);
                return true;
            }
        }
        found = kOnlyComposed;
        if (!entry.composed.isNull())
            return mayHoldComposed && m_composedNeedle->firstIn(entry.composed, entry.composedSketch) >= 0;
        return m_twoForms && mayHoldComposed && m_composedNeedle->firstIn(entry.text, entry.sketch) >= 0;
    }

    // The same answer for a text without a sketch, mostly without normalising it.
    [[nodiscard]] bool inText(const QString &text, Start from, Start &found) const
    {
        found = 0;
        if (m_byRule)
            return containsText(text, m_query);
        if (from != kOnlyComposed) {
            const qsizetype at = m_scan->indexIn(text, from);
            if (at >= 0) {
                found = Start(at);
                return true;
            }
        }
        found = kOnlyComposed;
        // Only a few characters compose to ASCII; a text holding none of them has an ASCII search
        // in its composed form only where it has it as it stands.
        if (m_ascii)
            return TextFolding::mayComposeToAscii(text) && containsText(text, m_query);
        // Nor can a search whose characters composition leaves alone be found there only.
        if (m_composesAsItStands)
            return false;
        if (TextFolding::isCertainlyComposed(text))
            return m_twoForms && m_composedScan->isIn(text);
        return containsText(text, m_query);
    }

private:
    QString m_query;
    bool m_byRule = false;
    QString m_composedQuery;
    bool m_twoForms = false;
    bool m_ascii = false;
    bool m_composesAsItStands = false;
    std::optional<Needle> m_needle;
    std::optional<Needle> m_composedNeedle;
    std::optional<TextFolding::CaseInsensitiveScan> m_scan;
    std::optional<TextFolding::CaseInsensitiveScan> m_composedScan;
};

// The sketches of the texts of one list, in blocks of memory that are filled in turn; the sketch of a
// text that left the list stays until more than half of the memory is such. Kept oldest first, the
// other way round from the list: a dictation put at the front of the list goes to the end here,
// and nothing moves. The worker thread fills one for a list given in full (`Storage(size)`, then
// `fill` in the list's order), which the main thread reads as far as it is filled.
class HistorySearchIndex::Storage
{
public:
    Storage() = default;
    explicit Storage(qsizetype size)
    {
        m_entries.reserve(roomFor(size));
        m_signatures.reserve(roomFor(size));
        m_entries.resize(std::size_t(size));
        m_signatures.resize(std::size_t(size));
    }

    void fill(qsizetype position, const QString &text)
    {
        const std::size_t at = slot(position);
        m_entries[at] = entryFor(text);
        m_signatures[at] = signatureOf(m_entries[at]);
        m_live += liveBytes(m_entries[at]);
    }

    /// Ends a batch of `fill`s that readers may take from now on: the sketches that follow are kept
    /// apart from the last one by a padding (see `kPadding`).
    void endBatch()
    {
        if (m_chunks.empty())
            return;
        // At the end of a chunk its own padding does, and the next sketch goes to a new chunk.
        const qsizetype padding = std::min(kPadding, m_chunkSize - m_used);
        std::memset(m_chunks.back().get() + m_used, 0, std::size_t(padding));
        m_used += padding;
    }

    [[nodiscard]] qsizetype size() const { return qsizetype(m_entries.size()); }
    [[nodiscard]] const Entry &entry(qsizetype position) const { return m_entries[slot(position)]; }

    [[nodiscard]] bool holds(const Query &query, qsizetype position, Start from, Start &found) const
    {
        const std::size_t at = slot(position);
        return query.inEntry(m_entries[at], m_signatures[at], from, found);
    }

    // A search reads a sketch from its start, or from where a shorter search found it: ask for
    // the next ones ahead, or each costs a trip to memory.
    void prefetchSketch(qsizetype position, Start from) const
    {
        __builtin_prefetch(m_entries[slot(position)].sketch + std::max(from, Start(0)));
    }
    // The entry itself, before its sketch (whose address it holds) can be asked for.
    void prefetchEntry(qsizetype position) const
    {
        __builtin_prefetch(&m_entries[slot(position)]);
        const auto *signature = reinterpret_cast<const char *>(&m_signatures[slot(position)]);
        __builtin_prefetch(signature);
        __builtin_prefetch(signature + sizeof(Signature) - 1);
    }

    // In line with `texts` (`text(i)`, `size` of them).
    template <typename Text> void update(qsizetype size, Text text)
    {
        update(align(
                   this->size(), [this](qsizetype position) -> const QString & { return entry(position).text; }, size,
                   text),
            text);
    }

    // `a` says where the texts of the new list (`text(i)`) stood in the list this holds.
    template <typename Text> void update(const Alignment &a, Text text)
    {
        const qsizetype oldSize = size();
        const qsizetype oldMiddle = oldSize - a.prefix - a.suffix;
        const auto newMiddle = qsizetype(a.middle.size());
        if (oldMiddle == 0 && newMiddle == 0)
            return;
        if (oldMiddle == 0 || newMiddle == 0) {
            // Items only added (a dictation at the front: at the end here) or only removed: the
            // others stay where they are.
            const auto at = std::ptrdiff_t(oldSize - a.prefix - oldMiddle);
            for (auto it = m_entries.begin() + at; it != m_entries.begin() + at + oldMiddle; ++it)
                m_live -= liveBytes(*it);
            m_entries.erase(m_entries.begin() + at, m_entries.begin() + at + oldMiddle);
            m_signatures.erase(m_signatures.begin() + at, m_signatures.begin() + at + oldMiddle);
            std::vector<Entry> added;
            std::vector<Signature> addedSignatures;
            for (qsizetype i = newMiddle - 1; i >= 0; --i) {
                added.push_back(entryFor(text(a.prefix + i)));
                addedSignatures.push_back(signatureOf(added.back()));
                m_live += liveBytes(added.back());
            }
            m_entries.insert(
                m_entries.begin() + at, std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
            m_signatures.insert(m_signatures.begin() + at, addedSignatures.begin(), addedSignatures.end());
        } else {
            // The changed middle: texts that were there before keep their sketch, wherever they
            // went. Made in the list's order, then turned round.
            const qsizetype newSize = a.prefix + newMiddle + a.suffix;
            std::vector<Entry> next;
            std::vector<Signature> nextSignatures;
            next.reserve(roomFor(newSize));
            nextSignatures.reserve(roomFor(newSize));
            m_live = 0;
            const auto take = [&](qsizetype position, bool move) {
                const std::size_t at = slot(position);
                next.push_back(move ? std::move(m_entries[at]) : m_entries[at]);
                nextSignatures.push_back(m_signatures[at]);
                m_live += liveBytes(next.back());
            };
            for (qsizetype position = 0; position < a.prefix; ++position)
                take(position, true);
            for (qsizetype i = 0; i < newMiddle; ++i) {
                const qsizetype known = a.middle[std::size_t(i)];
                if (known >= 0) {
                    take(known, false);
                } else {
                    next.push_back(entryFor(text(a.prefix + i)));
                    nextSignatures.push_back(signatureOf(next.back()));
                    m_live += liveBytes(next.back());
                }
            }
            for (qsizetype position = oldSize - a.suffix; position < oldSize; ++position)
                take(position, true);
            std::reverse(next.begin(), next.end());
            std::reverse(nextSignatures.begin(), nextSignatures.end());
            m_entries = std::move(next);
            m_signatures = std::move(nextSignatures);
        }
        compactIfWasteful();
    }

    [[nodiscard]] qsizetype bytes() const { return m_bytes; }

private:
    [[nodiscard]] std::size_t slot(qsizetype position) const { return m_entries.size() - 1 - std::size_t(position); }

    // Room for `size` texts and for some more to come: new dictations are added at the end, and
    // growing would copy every entry into fresh memory.
    static std::size_t roomFor(qsizetype size) { return std::size_t(size + size / 8 + 64); }

    Entry entryFor(const QString &text)
    {
        Entry entry;
        entry.text = text;
        entry.sketch = sketch(text);
        entry.composed = composedIfDifferent(text);
        if (!entry.composed.isNull())
            entry.composedSketch = sketch(entry.composed);
        return entry;
    }

    const uchar *sketch(const QString &text)
    {
        // An empty text has no sketch of its own: room for nothing would be the address of the
        // next text's sketch, and a sketch is known by its address when the memory is compacted.
        if (text.isEmpty())
            return kNoSketch;
        uchar *out = room(text.size());
        sketchInto(text, out);
        return out;
    }

    uchar *room(qsizetype bytes)
    {
        if (m_chunks.empty() || m_used + bytes > m_chunkSize) {
            m_chunkSize = std::max(kChunkBytes, bytes);
            // Not cleared (each sketch is written in full): the scan reads past the end of a sketch
            // but never starts a match there.
            m_chunks.emplace_back(new uchar[std::size_t(m_chunkSize + kPadding)]);
            m_used = 0;
            m_bytes += m_chunkSize;
        }
        uchar *out = m_chunks.back().get() + m_used;
        m_used += bytes;
        return out;
    }

    static Signature signatureOf(const Entry &entry)
    {
        Signature signature;
        signature.addAll(entry.sketch, entry.text.size());
        if (entry.composedSketch)
            signature.addAll(entry.composedSketch, entry.composed.size());
        return signature;
    }

    // The bytes of an entry's sketches.
    static qsizetype liveBytes(const Entry &entry) { return entry.text.size() + entry.composed.size(); }

    // Texts that left the list leave their sketches behind; once they fill more than half of
    // the memory, the live sketches move to fresh blocks.
    void compactIfWasteful()
    {
        if (m_bytes <= 2 * m_live + kChunkBytes)
            return;
        std::vector<std::unique_ptr<uchar[]>> old = std::move(m_chunks);
        m_chunks.clear();
        m_bytes = 0;
        // A sketch that two entries share (the same text twice) moves once.
        QHash<const uchar *, const uchar *> moved;
        const auto move = [&](const uchar *&sketch, qsizetype size) {
            if (!sketch || sketch == kNoSketch)
                return;
            const auto it = moved.constFind(sketch);
            if (it != moved.cend()) {
                sketch = *it;
                return;
            }
            uchar *to = room(size);
            std::memcpy(to, sketch, std::size_t(size));
            moved.insert(sketch, to);
            sketch = to;
        };
        for (Entry &entry : m_entries) {
            move(entry.sketch, entry.text.size());
            move(entry.composedSketch, entry.composed.size());
        }
    }

    std::vector<Entry> m_entries;
    std::vector<Signature> m_signatures; // one per entry, side by side for the scan
    std::vector<std::unique_ptr<uchar[]>> m_chunks;
    qsizetype m_chunkSize = 0;
    qsizetype m_used = 0;
    qsizetype m_bytes = 0;
    // The bytes of the sketches of the entries (the live part of m_bytes).
    qsizetype m_live = 0;
};

// A first indexing on the worker thread: the list it indexes, and its sketches, made in order. The
// main thread reads the entries below `done`; the worker writes only the others.
struct HistorySearchIndex::Build {
    explicit Build(const TranscriptHistory::ItemList &list)
        : items(list)
        , storage(std::make_unique<Storage>(list.size()))
    { }

    // The history as it was when the build began, read by the worker. A change of the history
    // copies the block it changes and leaves these as they are, and the index's own texts are a
    // list apart: a dictation put in front while the worker runs copies neither.
    const TranscriptHistory::ItemList items;
    std::unique_ptr<Storage> storage;
    std::atomic<qsizetype> done = 0;
    std::atomic<bool> cancelled = false;
};

// A long scan while the worker indexes, shared by the main thread and the helpers a chunk of texts
// at a time: whichever is free takes the next chunk. Once none is left, the main thread takes the
// hits of the chunks done and scans again any chunk a helper is still on, rather than wait for a
// helper that the system let wait. A helper still on a chunk finishes it into this object, which
// stays as it is until the helpers have left it (`quiesce`).
struct HistorySearchIndex::SharedScan {
    const HistorySearchIndex *index = nullptr;
    std::optional<Query> query;
    const Hit *candidates = nullptr;
    qsizetype count = 0;
    qsizetype chunks = 0;
    std::atomic<qsizetype> next = 0;
    std::vector<std::vector<Hit>> hits;
    std::unique_ptr<std::atomic<bool>[]> done;
    qsizetype doneRoom = 0;

    void start(const HistorySearchIndex &scanned, const Query &search, const Hit *from, qsizetype texts)
    {
        index = &scanned;
        query = search;
        candidates = from;
        count = texts;
        chunks = (texts + kScanChunk - 1) / kScanChunk;
        if (hits.size() < std::size_t(chunks))
            hits.resize(std::size_t(chunks));
        if (doneRoom < chunks) {
            done = std::make_unique<std::atomic<bool>[]>(std::size_t(chunks));
            doneRoom = chunks;
        }
        for (qsizetype chunk = 0; chunk < chunks; ++chunk)
            done[chunk].store(false, std::memory_order_relaxed);
        next.store(0, std::memory_order_release);
    }

    // Takes chunks until none is left.
    void work()
    {
        for (qsizetype chunk = next.fetch_add(1); chunk < chunks; chunk = next.fetch_add(1)) {
            std::vector<Hit> &out = hits[std::size_t(chunk)];
            out.clear();
            scanChunk(chunk, out);
            done[chunk].store(true, std::memory_order_release);
        }
    }

    void scanChunk(qsizetype chunk, std::vector<Hit> &out) const
    {
        index->scan(*query, candidates, chunk * kScanChunk, std::min(count, (chunk + 1) * kScanChunk), out);
    }
};

// Memory a first search writes into (its hits, its answer), made on the helper as soon as it starts:
// touching fresh memory costs the first time, and more on a virtual machine, which the keystroke
// need not pay.
struct HistorySearchIndex::Warm {
    std::vector<Hit> hits;
    QList<qsizetype> answer;
    std::vector<std::vector<Hit>> chunkHits;
    std::atomic<bool> ready = false;
};

// A thread that shares the long scans while the worker indexes, kept from one keystroke to the
// next rather than started for each. The first one first makes the memory of the first search.
class HistorySearchIndex::ScanHelper
{
public:
    explicit ScanHelper(std::shared_ptr<Warm> warm, qsizetype items)
        : m_thread([this, warm = std::move(warm), items]() { run(warm.get(), items); })
    { }
    ~ScanHelper()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    ScanHelper(const ScanHelper &) = delete;
    ScanHelper &operator=(const ScanHelper &) = delete;

    /// Lets the helper join `scan`.
    void offer(SharedScan *scan)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_offered = scan;
        }
        m_wake.notify_all();
    }
    /// Once the caller has run out of chunks: takes the scan back if the helper did not join it.
    void withdraw()
    {
        const std::lock_guard lock(m_mutex);
        m_offered = nullptr;
    }
    /// Waits until the helper has left the scan it joined.
    void quiesce()
    {
        std::unique_lock lock(m_mutex);
        m_left.wait(lock, [this]() { return !m_inside; });
    }

private:
    void run(Warm *warm, qsizetype items)
    {
        pthread_setname_np(pthread_self(), "history-scan");
        if (warm) {
            // As much as the first search and a few after it can write: every item, then a few
            // narrower answers.
            warm->hits.resize(std::size_t(kWarmAnswers * items));
            warm->hits.clear();
            warm->answer.resize(items);
            warm->answer.clear();
            warm->chunkHits.resize(std::size_t((items + kScanChunk - 1) / kScanChunk));
            for (std::vector<Hit> &hits : warm->chunkHits) {
                hits.resize(std::size_t(kScanChunk));
                hits.clear();
            }
            warm->ready.store(true, std::memory_order_release);
        }

        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this]() { return m_stopping || m_offered; });
            if (m_stopping)
                return;
            SharedScan *scan = std::exchange(m_offered, nullptr);
            m_inside = true;
            lock.unlock();
            scan->work();
            lock.lock();
            m_inside = false;
            m_left.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_left;
    SharedScan *m_offered = nullptr;
    bool m_inside = false;
    bool m_stopping = false;
    std::thread m_thread;
};

// --- Index --------------------------------------------------------------------------------------

HistorySearchIndex::HistorySearchIndex(qsizetype backgroundIndexingFrom, WorkerPace workerPace)
    : m_backgroundIndexingFrom(backgroundIndexingFrom)
    , m_workerPace(std::move(workerPace))
{ }

HistorySearchIndex::~HistorySearchIndex()
{
    stopWorker();
    // Before the scan they may still be on.
    m_helpers.clear();
}

void HistorySearchIndex::quiesce()
{
    for (const auto &helper : m_helpers)
        helper->quiesce();
}

void HistorySearchIndex::stopWorker()
{
    if (m_worker.joinable()) {
        // The worker looks at this between every few hundred texts.
        m_build->cancelled = true;
        m_worker.join();
    }
}

bool HistorySearchIndex::containsText(const QString &text, const QString &query)
{
    if (text.contains(query, Qt::CaseInsensitive))
        return true;
    if (isAscii(query) && isAscii(text))
        return false;
    return text.normalized(QString::NormalizationForm_C)
        .contains(query.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive);
}

void HistorySearchIndex::prepare(const TranscriptHistory::ItemList &items)
{
    quiesce();
    if (isFollowing())
        return;
    setTexts(items);
    forgetTrail();
    (void)startBuild(items);
}

void HistorySearchIndex::setTexts(const TranscriptHistory::ItemList &items)
{
    // With room in front, as the history keeps it: a new dictation goes there in place.
    QList<QString> texts;
    TranscriptHistory::reserveWithRoomInFront(texts, items.size());
    for (const Item &item : items)
        texts.append(item.text);
    TranscriptHistory::openRoomInFront(texts);
    m_texts = std::move(texts);
}

bool HistorySearchIndex::startBuild(const TranscriptHistory::ItemList &items)
{
    qsizetype units = 0;
    for (const QString &text : std::as_const(m_texts))
        units += text.size();
    if (units < m_backgroundIndexingFrom)
        return false;
    m_build = std::make_shared<Build>(items);
    m_toBuild.clear();
    // At the ordinary priority, at once: the first keystroke may come any moment.
    if (m_texts.size() >= kSharedScanFrom) {
        m_warm = std::make_shared<Warm>();
        for (int helper = 0; helper < kScanHelpers; ++helper)
            m_helpers.push_back(std::make_unique<ScanHelper>(helper == 0 ? m_warm : nullptr, m_texts.size()));
    }
    m_worker = std::thread([build = m_build, pace = m_workerPace]() {
        pthread_setname_np(pthread_self(), "history-index");
        // Below the main thread, which may be answering keystrokes meanwhile by scanning the rest
        // itself: a batch thread of lower weight gives way to it at once, on a processor they
        // share, and still gets what nothing else wants.
        const sched_param batch {};
        (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
        (void)setpriority(PRIO_PROCESS, id_t(gettid()), kWorkerNice);
        const qsizetype size = build->items.size();
        auto item = build->items.begin();
        for (qsizetype at = 0; at < size; ++at, ++item) {
            if (at % kBuildStep == 0) {
                if (pace)
                    pace(at);
                if (build->cancelled.load(std::memory_order_relaxed))
                    return;
            }
            build->storage->fill(at, item->text);
            if ((at + 1) % kBuildStep == 0 || at + 1 == size) {
                build->storage->endBatch();
                build->done.store(at + 1, std::memory_order_release);
            }
        }
    });
    return true;
}

void HistorySearchIndex::adoptFinishedBuild()
{
    if (!m_build || m_build->done.load(std::memory_order_acquire) < m_build->items.size())
        return;
    // It has filled every entry: the join returns at once. Scans are not shared any more.
    m_worker.join();
    m_helpers.clear();
    m_warm.reset();
    m_shared.reset();
    m_storage = std::move(m_build->storage);
    m_build.reset();
    m_toBuild = {};
    // The positions stay what they were: the kept answers stay true.
    m_storage->update(m_texts.size(), [this](qsizetype i) -> const QString & { return m_texts[i]; });
}

void HistorySearchIndex::update(const TranscriptHistory::ItemList &items)
{
    quiesce();
    adoptFinishedBuild();
    follow(align(
               m_texts.size(), [this](qsizetype i) -> const QString & { return m_texts[i]; }, items),
        items);
}

void HistorySearchIndex::prepended(const TranscriptHistory::ItemList &items)
{
    quiesce();
    if (!isFollowing()) {
        update(items);
        return;
    }
    adoptFinishedBuild();
    Q_ASSERT(items.size() == m_texts.size() + 1);
    follow(onePrepended(m_texts.size()), items);
}

void HistorySearchIndex::follow(const Alignment &change, const TranscriptHistory::ItemList &items)
{
    const auto newText = [&items](qsizetype i) -> const QString & { return items[i].text; };
    const qsizetype oldMiddle = change.oldSize - change.prefix - change.suffix;
    const auto newMiddle = qsizetype(change.middle.size());
    if (oldMiddle == 0 && newMiddle == 0 && isFollowing())
        return;
    // The texts of the new list: the old ones where they stay, the middle replaced.
    if (change.oldSize == 0) {
        setTexts(items);
    } else if (oldMiddle != 0 || newMiddle != 0) {
        m_texts.remove(change.prefix, oldMiddle);
        if (newMiddle == 1) {
            m_texts.insert(change.prefix, items[change.prefix].text);
        } else if (newMiddle > 0) {
            QList<QString> middle;
            middle.reserve(newMiddle);
            for (qsizetype i = 0; i < newMiddle; ++i)
                middle.append(items[change.prefix + i].text);
            m_texts.insert(change.prefix, newMiddle, QString());
            std::move(middle.begin(), middle.end(), m_texts.begin() + change.prefix);
        }
    }
    if (m_build) {
        // Where the worker's texts went in the new list.
        const TranscriptHistory::ItemList &built = m_build->items;
        if (m_toBuild.empty() && change.prefix == 0 && oldMiddle == 0 && newMiddle == 1) {
            // A dictation in front of the list the worker indexes.
            m_toBuild.resize(std::size_t(items.size()));
            m_toBuild[0] = -1;
            std::iota(m_toBuild.begin() + 1, m_toBuild.end(), qsizetype(0));
        } else if (!m_toBuild.empty() && change.prefix == 0 && oldMiddle == 0 && newMiddle == 1) {
            m_toBuild.insert(m_toBuild.begin(), -1);
        } else {
            const Alignment a = align(
                built.size(), [&built](qsizetype i) -> const QString & { return built[i].text; }, items);
            m_toBuild.resize(std::size_t(items.size()));
            std::iota(m_toBuild.begin(), m_toBuild.begin() + a.prefix, qsizetype(0));
            std::copy(a.middle.begin(), a.middle.end(), m_toBuild.begin() + a.prefix);
            std::iota(m_toBuild.end() - a.suffix, m_toBuild.end(), built.size() - a.suffix);
        }
    } else if (m_storage) {
        m_storage->update(change, newText);
    } else {
        forgetTrail();
        if (startBuild(items))
            return;
        m_storage = std::make_unique<Storage>();
        m_storage->update(items.size(), newText);
        return;
    }
    followInTrail(change.prefix, oldMiddle, newMiddle);
}

void HistorySearchIndex::followInTrail(qsizetype at, qsizetype removed, qsizetype added)
{
    if (m_trail.empty())
        return;
    if (removed == 0 && added == 0)
        return;
    if (removed != 0 && added != 0) {
        forgetTrail();
        return;
    }
    // Items only added (a new dictation) or only removed (a deletion): the last answer stays true
    // for the others, where they went, and the added ones are searched.
    keepNewestOnly();
    Found &found = m_trail.back();
    const auto byPosition = [](Hit hit, qsizetype position) { return hit.position < position; };
    const auto from = std::lower_bound(m_hits.begin(), m_hits.end(), at, byPosition);
    if (removed > 0) {
        const auto to = std::lower_bound(from, m_hits.end(), at + removed, byPosition);
        for (auto it = to; it != m_hits.end(); ++it)
            it->position -= qint32(removed);
        m_hits.erase(from, to);
    } else {
        for (auto it = from; it != m_hits.end(); ++it)
            it->position += qint32(added);
        const Query query(found.query);
        std::vector<Hit> hits;
        for (qsizetype position = at; position < at + added; ++position) {
            Start start = 0;
            if (holds(query, position, 0, start))
                hits.push_back(Hit { qint32(position), start });
        }
        m_hits.insert(from, hits.begin(), hits.end());
    }
    found.end = qsizetype(m_hits.size());
}

void HistorySearchIndex::follow(const TranscriptHistory::ItemList &items)
{
    if (isFollowing())
        update(items);
}

void HistorySearchIndex::release()
{
    quiesce();
    stopWorker();
    m_helpers.clear();
    m_warm.reset();
    m_shared.reset();
    m_build.reset();
    m_storage.reset();
    m_texts = {};
    m_toBuild = {};
    m_trail = {};
    m_hits = {};
    m_answer = {};
}

bool HistorySearchIndex::holds(const Query &query, qsizetype position, qint32 from, qint32 &found) const
{
    if (m_storage)
        return m_storage->holds(query, position, from, found);
    const qsizetype built = m_toBuild.empty() ? position : m_toBuild[std::size_t(position)];
    if (built >= 0 && built < m_build->done.load(std::memory_order_acquire))
        return m_build->storage->holds(query, built, from, found);
    return query.inText(m_texts[position], from, found);
}

HistorySearchIndex::Found HistorySearchIndex::search(const Query &query, const Found *within)
{
    const qsizetype count = within ? within->end - within->begin : m_texts.size();
    // Room for every answer first (`within` is a part of the same memory), and for as many as the
    // trail keeps: it never moves, and its pages are touched only as they fill.
    const std::size_t needed = m_hits.size() + std::size_t(count);
    if (m_hits.capacity() < needed)
        m_hits.reserve(std::max(needed, trailLimit() + std::size_t(m_texts.size())));
    Found found { query.text(), qsizetype(m_hits.size()), 0, query.narrows() };
    const Hit *candidates = within ? m_hits.data() + within->begin : nullptr;
    if (m_storage || count < kSharedScanFrom) {
        scan(query, candidates, 0, count, m_hits);
    } else {
        // While the worker indexes, a search scans much of the history as it stands: a thread of
        // its own takes the second half, so that the keystroke costs this one half as much.
        if (!m_shared)
            m_shared = std::make_unique<SharedScan>();
        SharedScan &shared = *m_shared;
        shared.start(*this, query, candidates, count);
        for (const auto &helper : m_helpers)
            helper->offer(&shared);
        shared.work();
        for (const auto &helper : m_helpers)
            helper->withdraw();
        for (qsizetype chunk = 0; chunk < shared.chunks; ++chunk) {
            if (shared.done[chunk].load(std::memory_order_acquire)) {
                const std::vector<Hit> &hits = shared.hits[std::size_t(chunk)];
                m_hits.insert(m_hits.end(), hits.begin(), hits.end());
            } else {
                shared.scanChunk(chunk, m_hits);
            }
        }
    }
    found.end = qsizetype(m_hits.size());
    return found;
}

void HistorySearchIndex::scan(
    const Query &query, const Hit *candidates, qsizetype begin, qsizetype end, std::vector<Hit> &out) const
{
    const auto hitAt = [&](qsizetype i) { return candidates ? candidates[i] : Hit { qint32(i), 0 }; };
    for (qsizetype i = begin; i < end; ++i) {
        // Each text costs a trip to memory unless asked for ahead: the entry (or the item), then
        // what it points to.
        if (i + 2 * kPrefetchAhead < end)
            prefetchItem(hitAt(i + 2 * kPrefetchAhead).position);
        if (i + kPrefetchAhead < end)
            prefetchText(hitAt(i + kPrefetchAhead));
        const Hit hit = hitAt(i);
        Start start = 0;
        if (holds(query, hit.position, hit.start, start))
            out.push_back(Hit { hit.position, start });
    }
}

void HistorySearchIndex::prefetchItem(qsizetype position) const
{
    if (m_storage)
        m_storage->prefetchEntry(position);
    else
        __builtin_prefetch(&m_texts[position]);
}

void HistorySearchIndex::prefetchText(Hit hit) const
{
    if (m_storage)
        m_storage->prefetchSketch(hit.position, hit.start);
    else
        __builtin_prefetch(m_texts[hit.position].constData());
}

QList<qsizetype> HistorySearchIndex::answer(qsizetype begin, qsizetype end)
{
    // Into the list of the last answer when nothing holds it any more (the pane lets go of it
    // before it searches again): no fresh memory for every keystroke.
    if (!m_answer.isDetached())
        m_answer = QList<qsizetype>();
    m_answer.resize(end - begin);
    std::transform(m_hits.cbegin() + std::ptrdiff_t(begin), m_hits.cbegin() + std::ptrdiff_t(end), m_answer.begin(),
        [](Hit hit) { return qsizetype(hit.position); });
    return m_answer;
}

void HistorySearchIndex::adoptWarmMemory()
{
    if (!m_warm || !m_warm->ready.load(std::memory_order_acquire))
        return;
    // Memory of its own the search has filled already stays.
    if (m_hits.capacity() < m_warm->hits.capacity()) {
        m_warm->hits.assign(m_hits.begin(), m_hits.end());
        m_hits.swap(m_warm->hits);
    }
    if (m_answer.capacity() < m_warm->answer.capacity())
        m_answer.swap(m_warm->answer);
    if (!m_shared)
        m_shared = std::make_unique<SharedScan>();
    if (m_shared->hits.empty())
        m_shared->hits.swap(m_warm->chunkHits);
    m_warm.reset();
}

QList<qsizetype> HistorySearchIndex::find(const QString &query)
{
    quiesce();
    adoptFinishedBuild();
    adoptWarmMemory();
    // Every text contains the empty text, as the rule says; there is no needle to scan for.
    if (query.isEmpty()) {
        QList<qsizetype> all(m_texts.size());
        std::iota(all.begin(), all.end(), qsizetype(0));
        return all;
    }
    // Back to the search this one extends: a backspace finds its answer there.
    while (!m_trail.empty() && !query.startsWith(m_trail.back().query)) {
        m_hits.resize(std::size_t(m_trail.back().begin));
        m_trail.pop_back();
    }
    if (!m_trail.empty() && m_trail.back().query == query)
        return answer(m_trail.back().begin, m_trail.back().end);
    // A search that extends a shorter one is found only where that one was, and no earlier in a
    // text (unless composition has a say in either).
    const Query search(query);
    const bool narrow = !m_trail.empty() && m_trail.back().narrows && search.narrows();
    const Found found = this->search(search, narrow ? &m_trail.back() : nullptr);
    m_trail.push_back(found);
    forgetOldest();
    return answer(m_trail.back().begin, m_trail.back().end);
}

std::size_t HistorySearchIndex::trailLimit() const
{
    return std::size_t(kTrailPositionsPerItem * std::max<qsizetype>(m_texts.size(), 1024));
}

void HistorySearchIndex::forgetTrail()
{
    m_trail.clear();
    m_hits.clear();
}

void HistorySearchIndex::forgetOldest()
{
    if (m_trail.size() > kTrailLength || m_hits.size() > trailLimit())
        keepNewestOnly();
}

void HistorySearchIndex::keepNewestOnly()
{
    // The newest is the one the next keystroke extends.
    Found newest = m_trail.back();
    m_hits.erase(m_hits.begin() + std::ptrdiff_t(newest.end), m_hits.end());
    m_hits.erase(m_hits.begin(), m_hits.begin() + std::ptrdiff_t(newest.begin));
    newest.end -= newest.begin;
    newest.begin = 0;
    m_trail = { newest };
}

bool HistorySearchIndex::isComplete() const
{
    return !m_build || m_build->done.load(std::memory_order_acquire) == m_build->items.size();
}

qsizetype HistorySearchIndex::sketchBytes() const
{
    return m_storage ? m_storage->bytes() : 0;
}

} // namespace quorvane
