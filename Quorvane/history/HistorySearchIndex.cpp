#include "Quorvane/history/HistorySearchIndex.h"

#include <QHash>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <numeric>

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

// --- Sketches -----------------------------------------------------------------------------------

// The case-folded form of every UTF-16 unit below U+0300 (the Latin letters and their accents),
// looked up instead of asking the Unicode tables for each of the most common characters.
const std::array<char16_t, 0x300> &latinFolds()
{
    static const std::array<char16_t, 0x300> table = [] {
        std::array<char16_t, 0x300> folds {};
        for (char16_t u = 0; u < 0x300; ++u)
            folds[u] = char16_t(QChar::toCaseFolded(char32_t(u)));
        return folds;
    }();
    return table;
}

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
    const auto &folds = latinFolds();
    const auto *s = reinterpret_cast<const char16_t *>(text.data());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = s[i];
        if (u < 0x80) {
            out[i] = uchar(unsigned(u - u'A') < 26u ? u + 32 : u);
        } else if (u < 0x300) {
            out[i] = sketchByte(folds[u]);
        } else if (QChar::isHighSurrogate(u) && i + 1 < size && QChar::isLowSurrogate(s[i + 1])) {
            const char32_t folded = QChar::toCaseFolded(QChar::surrogateToUcs4(u, s[i + 1]));
            out[i] = sketchByte(QChar::highSurrogate(folded));
            out[++i] = sketchByte(QChar::lowSurrogate(folded));
        } else {
            out[i] = sketchByte(char16_t(QChar::toCaseFolded(char32_t(u))));
        }
    }
}

// The case-folded value of each UTF-16 unit of `text` as the case-insensitive comparison of two
// strings folds it: a low surrogate after a high one as the pair's code point, every other unit
// (a lone surrogate too) by itself.
void foldInto(QStringView text, std::vector<char32_t> &out)
{
    out.resize(std::size_t(text.size()));
    const auto &folds = latinFolds();
    char16_t last = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x300)
            out[std::size_t(i)] = folds[u];
        else if (QChar::isLowSurrogate(u) && QChar::isHighSurrogate(last))
            out[std::size_t(i)] = QChar::toCaseFolded(QChar::surrogateToUcs4(last, u));
        else
            out[std::size_t(i)] = QChar::toCaseFolded(char32_t(u));
        last = u;
    }
}

// Whether `text` from `at` equals the folded query, folded the same way from `at` on: what
// `QStringView::compare` with Qt::CaseInsensitive says of the two, without its per-call cost.
bool equalsFolded(const char16_t *text, const std::vector<char32_t> &folded)
{
    const auto &folds = latinFolds();
    char16_t last = 0;
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const char16_t u = text[i];
        char32_t f = 0;
        if (u < 0x300)
            f = folds[u];
        else if (QChar::isLowSurrogate(u) && QChar::isHighSurrogate(last))
            f = QChar::toCaseFolded(QChar::surrogateToUcs4(last, u));
        else
            f = QChar::toCaseFolded(char32_t(u));
        if (f != folded[i])
            return false;
        last = u;
    }
    return true;
}

// The composed normal form of `text` when it differs from `text`, else a null string. Characters
// below U+0300 never change under composition: most texts need no further look.
QString composedIfDifferent(const QString &text)
{
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x300; }))
        return {};
    QString composed = text.normalized(QString::NormalizationForm_C);
    return composed == text ? QString() : composed;
}

// Calls `verify` with every position where `needle` occurs in `hay`, in order, until it returns
// true. `hay` may be read up to 32 bytes past its end.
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

// A search in the forms the scan and the confirming comparison take it.
class Needle
{
public:
    explicit Needle(QStringView query)
        : m_sketch(std::size_t(query.size()))
    {
        sketchInto(query, m_sketch.data());
        m_signature.addAll(m_sketch.data(), qsizetype(m_sketch.size()));
        foldInto(query, m_folded);
        m_sketchIsExact = std::all_of(m_folded.begin(), m_folded.end(), [](char32_t c) { return c < 0x80; });
    }

    [[nodiscard]] const Signature &signature() const { return m_signature; }
    // A single character that folds to ASCII: a text holds it exactly when its sketch has the byte.
    [[nodiscard]] bool isOneExactByte() const { return m_sketchIsExact && m_sketch.size() == 1; }

    // Whether `text`, whose sketch is `sketch`, contains the search.
    [[nodiscard]] bool isIn(const QString &text, const uchar *sketch) const
    {
        const auto *units = reinterpret_cast<const char16_t *>(text.constData());
        // A sketch byte below 0x80 is the folded unit itself, and only a unit that is no surrogate
        // folds to ASCII: where a search folds to ASCII throughout, the sketch alone decides, and
        // the text is not read at all.
        return occurrences(sketch, text.size(), m_sketch.data(), qsizetype(m_sketch.size()),
            [&](qsizetype at) { return m_sketchIsExact || equalsFolded(units + at, m_folded); });
    }

private:
    std::vector<uchar> m_sketch;
    Signature m_signature;
    std::vector<char32_t> m_folded;
    bool m_sketchIsExact = false;
};

constexpr qsizetype kChunkBytes = 4 << 20;
constexpr std::size_t kPrefetchAhead = 8;
// Past the end of every chunk, for the scan's whole-block reads.
constexpr qsizetype kPadding = 32;
// The sketch of every empty text: no room in the chunks, and as much padding as a chunk's end.
constexpr uchar kNoSketch[kPadding] = {};

} // namespace

// --- Storage ------------------------------------------------------------------------------------

struct HistorySearchIndex::Entry {
    QString text; // keeps the text alive: its data identifies it between updates
    const uchar *sketch = nullptr;
    QString composed; // the composed normal form, when it differs from the text
    const uchar *composedSketch = nullptr;
};

// The sketches of the texts of one list, in blocks of memory that are filled in turn; the sketch of a
// text that left the list stays until more than half of the memory is such.
class HistorySearchIndex::Storage
{
public:
    static std::unique_ptr<Storage> build(const std::vector<QString> &texts, const std::atomic<bool> &cancelled)
    {
        auto storage = std::make_unique<Storage>();
        storage->m_entries.reserve(texts.size());
        storage->m_signatures.reserve(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i % 1024 == 0 && cancelled.load(std::memory_order_relaxed))
                return nullptr;
            storage->m_entries.push_back(storage->entryFor(texts[i]));
            storage->m_signatures.push_back(signatureOf(storage->m_entries.back()));
        }
        return storage;
    }

    void update(const QList<Item> &items)
    {
        // The very list of the last update: it cannot have changed, as this holds a share of it.
        if (items.constData() == m_list.constData() && items.size() == m_list.size()
            && m_entries.size() == std::size_t(items.size()))
            return;
        m_list = items;
        const auto same
            = [](const QString &a, const QString &b) { return a.constData() == b.constData() && a.size() == b.size(); };
        const qsizetype oldSize = qsizetype(m_entries.size());
        const qsizetype newSize = items.size();
        qsizetype prefix = 0;
        while (prefix < oldSize && prefix < newSize && same(items[prefix].text, m_entries[std::size_t(prefix)].text))
            ++prefix;
        qsizetype suffix = 0;
        while (suffix < oldSize - prefix && suffix < newSize - prefix
            && same(items[newSize - 1 - suffix].text, m_entries[std::size_t(oldSize - 1 - suffix)].text))
            ++suffix;
        if (prefix == oldSize && prefix == newSize)
            return;

        // The changed middle: texts that were there before keep their sketch, wherever they went.
        QHash<const QChar *, std::size_t> known;
        known.reserve(oldSize - prefix - suffix);
        for (qsizetype i = prefix; i < oldSize - suffix; ++i)
            known.insert(m_entries[std::size_t(i)].text.constData(), std::size_t(i));
        std::vector<Entry> next;
        std::vector<Signature> nextSignatures;
        next.reserve(std::size_t(newSize));
        nextSignatures.reserve(std::size_t(newSize));
        std::move(m_entries.begin(), m_entries.begin() + prefix, std::back_inserter(next));
        nextSignatures.insert(nextSignatures.end(), m_signatures.begin(), m_signatures.begin() + prefix);
        for (qsizetype i = prefix; i < newSize - suffix; ++i) {
            const QString &text = items[i].text;
            const auto it = known.constFind(text.constData());
            if (it != known.cend() && same(m_entries[*it].text, text)) {
                next.push_back(m_entries[*it]);
                nextSignatures.push_back(m_signatures[*it]);
            } else {
                next.push_back(entryFor(text));
                nextSignatures.push_back(signatureOf(next.back()));
            }
        }
        std::move(m_entries.end() - suffix, m_entries.end(), std::back_inserter(next));
        nextSignatures.insert(nextSignatures.end(), m_signatures.end() - suffix, m_signatures.end());
        m_entries = std::move(next);
        m_signatures = std::move(nextSignatures);
        compactIfWasteful();
    }

    [[nodiscard]] QList<qsizetype> find(const QString &query) const
    {
        QList<qsizetype> found;
        // Every text contains the empty text, as the rule says; there is no needle to scan for.
        if (query.isEmpty()) {
            found.resize(qsizetype(m_entries.size()));
            std::iota(found.begin(), found.end(), qsizetype(0));
            return found;
        }
        // A query with half a surrogate pair has no sketch that a comparison could confirm: the
        // rule itself decides, text by text.
        if (hasLoneSurrogate(query)) {
            for (std::size_t i = 0; i < m_entries.size(); ++i) {
                if (containsText(m_entries[i].text, query))
                    found.append(qsizetype(i));
            }
            return found;
        }
        const QString composedQuery = query.normalized(QString::NormalizationForm_C);
        const bool twoForms = composedQuery != query;
        const Needle needle(query);
        const Needle composedNeedle(composedQuery);
        found.reserve(qsizetype(m_entries.size()));
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            const Signature &signature = m_signatures[i];
            const bool mayHold = signature.containsAll(needle.signature());
            const bool mayHoldComposed = twoForms ? signature.containsAll(composedNeedle.signature()) : mayHold;
            if (!mayHold && !mayHoldComposed)
                continue;
            // One ASCII character: having its byte is holding it (in one of the two forms).
            if (needle.isOneExactByte()) {
                found.append(qsizetype(i));
                continue;
            }
            const Entry &entry = m_entries[i];
            // A search that is found early in every text reads only the start of each sketch: ask
            // for the next ones ahead, or each costs a trip to memory.
            if (i + kPrefetchAhead < m_entries.size())
                __builtin_prefetch(m_entries[i + kPrefetchAhead].sketch);
            // The text as it stands, then both in composed form (the text's is itself, mostly).
            bool hit = mayHold && needle.isIn(entry.text, entry.sketch);
            if (!hit && !entry.composed.isNull())
                hit = mayHoldComposed && composedNeedle.isIn(entry.composed, entry.composedSketch);
            else if (!hit && twoForms)
                hit = mayHoldComposed && composedNeedle.isIn(entry.text, entry.sketch);
            if (hit)
                found.append(qsizetype(i));
        }
        return found;
    }

    [[nodiscard]] qsizetype bytes() const { return m_bytes; }

private:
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

    // Texts that left the list leave their sketches behind; once they fill more than half of
    // the memory, the live sketches move to fresh blocks.
    void compactIfWasteful()
    {
        qsizetype live = 0;
        for (const Entry &entry : m_entries)
            live += entry.text.size() + entry.composed.size();
        if (m_bytes <= 2 * live + kChunkBytes)
            return;
        std::vector<std::unique_ptr<uchar[]>> old = std::move(m_chunks);
        m_chunks.clear();
        m_bytes = 0;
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
    QList<Item> m_list; // the list of the last update
    std::vector<std::unique_ptr<uchar[]>> m_chunks;
    qsizetype m_chunkSize = 0;
    qsizetype m_used = 0;
    qsizetype m_bytes = 0;
};

// --- Index --------------------------------------------------------------------------------------

HistorySearchIndex::HistorySearchIndex(qsizetype backgroundIndexingFrom)
    : m_backgroundIndexingFrom(backgroundIndexingFrom)
{ }

HistorySearchIndex::~HistorySearchIndex()
{
    if (m_worker.joinable()) {
        m_cancelled = true;
        waitForWorker();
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

void HistorySearchIndex::prepare(const QList<Item> &items)
{
    if (m_storage || m_worker.joinable())
        return;
    qsizetype units = 0;
    for (const Item &item : items)
        units += item.text.size();
    if (units < m_backgroundIndexingFrom)
        return;
    std::vector<QString> texts;
    texts.reserve(std::size_t(items.size()));
    for (const Item &item : items)
        texts.push_back(item.text);
    m_worker = std::thread([this, texts = std::move(texts)]() {
        // Only on time the rest of the app leaves over, so that the window keeps drawing and
        // answering meanwhile, until a search needs the result (see `waitForWorker`).
        {
            std::lock_guard lock(m_priorityMutex);
            if (!m_urgent) {
                const sched_param idle {};
                pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
            }
        }
        m_built = Storage::build(texts, m_cancelled);
    });
}

void HistorySearchIndex::waitForWorker()
{
    {
        // Back to the ordinary share of the processor: other programs must not hold up a search
        // (or the end of an indexing given up).
        std::lock_guard lock(m_priorityMutex);
        m_urgent = true;
        const sched_param ordinary {};
        pthread_setschedparam(m_worker.native_handle(), SCHED_OTHER, &ordinary);
    }
    // Joining orders everything the worker wrote before what follows here.
    m_worker.join();
    m_storage = std::move(m_built);
}

void HistorySearchIndex::update(const QList<Item> &items)
{
    if (m_worker.joinable())
        waitForWorker();
    if (!m_storage)
        m_storage = std::make_unique<Storage>();
    m_storage->update(items);
}

void HistorySearchIndex::follow(const QList<Item> &items)
{
    if (m_storage && !m_worker.joinable())
        m_storage->update(items);
}

QList<qsizetype> HistorySearchIndex::find(const QString &query) const
{
    return m_storage ? m_storage->find(query) : QList<qsizetype> {};
}

qsizetype HistorySearchIndex::sketchBytes() const
{
    return m_storage ? m_storage->bytes() : 0;
}

} // namespace quorvane
