#include "Quorvane/dictation/VocabularyCorrector.h"

#include <QHash>
#include <QRegularExpressionMatchIterator>

#include <algorithm>
#include <deque>
#include <functional>

namespace quorvane {

namespace {

// Expands a replacement template: a backslash makes the next character literal (a trailing one is
// dropped), "$" and a digit stand for that capture group (group 0 is the match; a group the
// pattern does not have gives nothing), and any other "$" is literal.
void appendExpanded(QString &out, const QString &templ, const QRegularExpressionMatch &match)
{
    const qsizetype groups = match.lastCapturedIndex() + 1;
    for (qsizetype i = 0; i < templ.size(); ++i) {
        const QChar c = templ.at(i);
        if (c == QLatin1Char('\\')) {
            if (++i < templ.size())
                out.append(templ.at(i));
            continue;
        }
        if (c == QLatin1Char('$') && i + 1 < templ.size() && templ.at(i + 1).isDigit()
            && templ.at(i + 1).unicode() < 128) {
            // The pattern has at most 9 groups (it has none), so one digit names the group.
            const int group = templ.at(++i).unicode() - '0';
            if (group < groups)
                out.append(match.capturedView(group));
            continue;
        }
        out.append(c);
    }
}

// `text` as a pattern that matches exactly it. QRegularExpression::escape writes a NUL as "\0",
// which a digit after it would turn into a longer octal escape ("\00" is a single NUL): a NUL is
// written as a hexadecimal escape instead.
QString escaped(const QString &text)
{
    QString out;
    qsizetype from = 0;
    for (qsizetype nul = text.indexOf(QChar(0)); nul >= 0; nul = text.indexOf(QChar(0), from)) {
        out += QRegularExpression::escape(QStringView(text).mid(from, nul - from)) + QStringLiteral("\\x{0}");
        from = nul + 1;
    }
    return out + QRegularExpression::escape(QStringView(text).mid(from));
}

QRegularExpression patternFor(const QString &misheard)
{
    // Unicode properties make \b and case folding treat every letter, digit and underscore as a
    // word character, not only ASCII ones.
    return QRegularExpression(QStringLiteral("\\b") + escaped(misheard) + QStringLiteral("\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}

// The code points of `text`; an unpaired surrogate stands for itself.
template <typename Visit> void forEachCodePoint(QStringView text, Visit visit)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
            visit(QChar::surrogateToUcs4(unit, text[++i].unicode()));
        else
            visit(char32_t(unit));
    }
}

} // namespace

char32_t VocabularyCorrector::scanKey(char32_t c)
{
    // Simple case folding joins every group of characters that case-insensitive matching treats
    // as equal (K and the Kelvin sign, s and long s, the three sigmas...); a test checks this
    // against the regular-expression engine for every code point.
    return QChar::toCaseFolded(c);
}

// A case-folded multi-pattern automaton over the rules' misheard forms: a scan that reports every
// form occurring anywhere in a stretch of text, overlapping ones included. Its size grows with the
// total length of the forms only: each state keeps the few characters that lead on from it (the
// first state, where every scan restarts, a full table), and a character that leads nowhere
// follows the state's fallback to the longest shorter path that can go on.
class VocabularyCorrector::Scanner
{
public:
    // Nothing when the forms are longer in all than the scan takes.
    static std::unique_ptr<Scanner> build(const QList<Rule> &rules)
    {
        auto scanner = std::unique_ptr<Scanner>(new Scanner);
        return scanner->init(rules) ? std::move(scanner) : nullptr;
    }

    // What one correction run has found: the rules whose forms occur, each reported once.
    class Findings
    {
    public:
        explicit Findings(const Scanner &scanner)
            : m_scanner(scanner)
            , m_run(scanner.nextRun())
        { }
        // The next rule found after `after`, or -1. Rules found later that are not after `after`
        // are dropped: their turn has passed.
        qsizetype next(qsizetype after)
        {
            while (!m_rules.empty()) {
                std::pop_heap(m_rules.begin(), m_rules.end(), std::greater<>());
                const qsizetype rule = m_rules.back();
                m_rules.pop_back();
                if (rule > after)
                    return rule;
            }
            return -1;
        }

    private:
        friend class Scanner;
        [[nodiscard]] bool has(std::int32_t rule) const { return m_scanner.m_ruleRun[std::size_t(rule)] == m_run; }
        void add(std::int32_t rule)
        {
            if (m_scanner.m_ruleRun[std::size_t(rule)] == m_run)
                return;
            m_scanner.m_ruleRun[std::size_t(rule)] = m_run;
            m_rules.push_back(rule);
            std::push_heap(m_rules.begin(), m_rules.end(), std::greater<>());
        }

        const Scanner &m_scanner;
        std::uint32_t m_run;
        std::vector<qsizetype> m_rules; // a min-heap
    };

    [[nodiscard]] int longestForm() const { return m_longestForm; }

    void scan(QStringView text, qsizetype from, qsizetype to, Findings &findings) const
    {
        const char16_t *units = text.utf16();
        std::uint32_t state = 0;
        for (qsizetype i = from; i < to; ++i) {
            const char16_t unit = units[i];
            std::uint32_t symbol = m_unitSymbols[unit];
            if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(units[i + 1]))
                symbol = wideSymbolOf(QChar::surrogateToUcs4(unit, units[++i]));
            state = step(state, symbol);
            if (m_dictionaryLink[state] >= 0)
                record(state, text, i + 1, findings);
        }
    }

private:
    // The scan gives up on lists whose forms hold more characters than this in all (its tables
    // would take about 100 MB): such a list is corrected rule by rule.
    static constexpr std::size_t kMaxStates = 4'000'000;

    Scanner() = default;

    [[nodiscard]] std::uint32_t nextRun() const
    {
        if (++m_run == 0) {
            // After four billion runs the marks start again from clean tables.
            std::fill(m_stateRun.begin(), m_stateRun.end(), 0);
            std::fill(m_ruleRun.begin(), m_ruleRun.end(), 0);
            m_run = 1;
        }
        return m_run;
    }

    // The scan key of every UTF-16 unit (a surrogate's is itself), worked out once per process.
    static const std::vector<char16_t> &unitKeys()
    {
        static const std::vector<char16_t> keys = [] {
            std::vector<char16_t> all(0x10000);
            for (char32_t unit = 0; unit < 0x10000; ++unit)
                all[unit] = char16_t(scanKey(unit));
            return all;
        }();
        return keys;
    }

    // The symbol of a code point above U+FFFF. Folding is idempotent, so a folded character's own
    // entry holds its symbol.
    [[nodiscard]] std::uint32_t wideSymbolOf(char32_t c) const
    {
        const char32_t key = scanKey(c);
        return key < 0x10000 ? m_unitSymbols[key] : m_wideSymbols.value(key, 0);
    }

    // The state reached from `state` on `symbol` (0 is the first state, and the symbol of every
    // character that no form holds).
    [[nodiscard]] std::uint32_t step(std::uint32_t state, std::uint32_t symbol) const
    {
        if (symbol == 0)
            return 0;
        while (state != 0) {
            if (const std::uint32_t next = child(state, symbol))
                return next;
            state = m_fail[state];
        }
        return m_rootNext[symbol];
    }

    // The state `state` leads to on `symbol` along the forms themselves, or 0.
    [[nodiscard]] std::uint32_t child(std::uint32_t state, std::uint32_t symbol) const
    {
        const std::uint32_t *begin = m_edgeSymbols.data() + m_edgeStart[state];
        const std::uint32_t *end = m_edgeSymbols.data() + m_edgeStart[state + 1];
        if (end - begin <= 8) {
            for (const std::uint32_t *it = begin; it != end; ++it) {
                if (*it == symbol)
                    return m_edgeTargets[std::size_t(it - m_edgeSymbols.data())];
            }
            return 0;
        }
        const std::uint32_t *it = std::lower_bound(begin, end, symbol);
        return it != end && *it == symbol ? m_edgeTargets[std::size_t(it - m_edgeSymbols.data())] : 0;
    }

    // Records the rules whose forms end at `state` (at `end` in `text`), and those whose forms end
    // at shorter suffixes of its path, unless the pattern's word boundaries certainly fail there.
    void record(std::uint32_t state, QStringView text, qsizetype end, Findings &findings) const
    {
        for (std::int32_t t = m_dictionaryLink[state]; t >= 0; t = m_dictionaryLink[m_fail[std::size_t(t)]]) {
            if (m_stateRun[std::size_t(t)] == findings.m_run)
                continue;
            bool allFound = true;
            for (std::int32_t k = m_outputStart[std::size_t(t)]; k < m_outputStart[std::size_t(t) + 1]; ++k) {
                const std::int32_t rule = m_outputRules[std::size_t(k)];
                if (findings.has(rule))
                    continue;
                if (boundaryCertainlyFails(text, end - m_formUnits[std::size_t(rule)], end)) {
                    allFound = false;
                    continue;
                }
                findings.add(rule);
            }
            if (allFound)
                m_stateRun[std::size_t(t)] = findings.m_run;
        }
    }

    // Whether the pattern's \b cannot hold at one end of an occurrence at [start, end): decided
    // only where both characters at that end are ASCII (or the text ends there), whose word
    // characters are the same for every regular-expression engine and Unicode version. A text
    // holds most short forms inside longer words: those rules need not run at all.
    static bool boundaryCertainlyFails(QStringView text, qsizetype start, qsizetype end)
    {
        if (start < 0 || start >= end)
            return false;
        // 1: a word character, 0: not, -1: not known here.
        const auto kind = [&](qsizetype at) {
            if (at < 0 || at >= text.size())
                return 0;
            const char16_t c = text[at].unicode();
            if (c >= 0x80)
                return -1;
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ? 1
                                                                                                                 : 0;
        };
        const int before = kind(start - 1);
        const int first = kind(start);
        if (before >= 0 && first >= 0 && before == first)
            return true;
        const int last = kind(end - 1);
        const int after = kind(end);
        return last >= 0 && after >= 0 && last == after;
    }

    bool init(const QList<Rule> &rules)
    {
        std::size_t units = 0;
        for (const Rule &rule : rules)
            units += std::size_t(rule.misheard.size());
        if (units >= kMaxStates)
            return false;

        // Each distinct folded character of the forms gets a symbol, from 1 on.
        std::vector<std::vector<std::uint32_t>> forms(std::size_t(rules.size()));
        QHash<char32_t, std::uint32_t> symbols;
        for (qsizetype i = 0; i < rules.size(); ++i) {
            auto &form = forms[std::size_t(i)];
            forEachCodePoint(rules[i].misheard, [&](char32_t c) {
                const char32_t key = scanKey(c);
                auto it = symbols.find(key);
                if (it == symbols.end())
                    it = symbols.insert(key, std::uint32_t(symbols.size()) + 1);
                form.push_back(it.value());
            });
            m_longestForm = std::max(m_longestForm, int(form.size()));
        }
        m_formUnits.resize(std::size_t(rules.size()));
        for (qsizetype i = 0; i < rules.size(); ++i)
            m_formUnits[std::size_t(i)] = rules[i].misheard.size();
        const std::uint32_t symbolCount = std::uint32_t(symbols.size()) + 1;

        std::vector<std::uint32_t> byKey(0x10000, 0);
        for (auto it = symbols.cbegin(); it != symbols.cend(); ++it) {
            if (it.key() < 0x10000)
                byKey[it.key()] = it.value();
        }
        const auto &keys = unitKeys();
        m_unitSymbols.resize(0x10000);
        for (std::size_t unit = 0; unit < 0x10000; ++unit)
            m_unitSymbols[unit] = byKey[keys[unit]];
        for (auto it = symbols.cbegin(); it != symbols.cend(); ++it) {
            if (it.key() >= 0x10000)
                m_wideSymbols.insert(it.key(), it.value());
        }

        // The trie of the forms, its edges first kept as (state, symbol) -> state.
        QHash<std::uint64_t, std::uint32_t> trie;
        trie.reserve(qsizetype(units));
        std::vector<std::vector<std::int32_t>> ending(1);
        for (std::size_t i = 0; i < forms.size(); ++i) {
            if (forms[i].empty())
                continue;
            std::uint32_t state = 0;
            for (const std::uint32_t symbol : forms[i]) {
                const std::uint64_t key = (std::uint64_t(state) << 32) | symbol;
                auto it = trie.find(key);
                if (it == trie.end()) {
                    it = trie.insert(key, std::uint32_t(ending.size()));
                    ending.emplace_back();
                }
                state = it.value();
            }
            ending[state].push_back(std::int32_t(i));
        }
        const std::size_t states = ending.size();

        // Each state's edges side by side, in order of symbol; the first state's as a full table.
        m_edgeStart.assign(states + 1, 0);
        m_rootNext.assign(symbolCount, 0);
        for (auto it = trie.cbegin(); it != trie.cend(); ++it) {
            const auto from = std::uint32_t(it.key() >> 32);
            if (from == 0)
                m_rootNext[std::uint32_t(it.key())] = it.value();
            ++m_edgeStart[from + 1];
        }
        for (std::size_t s = 0; s < states; ++s)
            m_edgeStart[s + 1] += m_edgeStart[s];
        m_edgeSymbols.assign(trie.size(), 0);
        m_edgeTargets.assign(trie.size(), 0);
        {
            std::vector<std::uint32_t> filled(m_edgeStart.begin(), m_edgeStart.end() - 1);
            for (auto it = trie.cbegin(); it != trie.cend(); ++it) {
                const auto from = std::uint32_t(it.key() >> 32);
                m_edgeSymbols[filled[from]] = std::uint32_t(it.key());
                m_edgeTargets[filled[from]++] = it.value();
            }
        }
        for (std::size_t s = 0; s < states; ++s) {
            const std::uint32_t begin = m_edgeStart[s];
            const std::uint32_t count = m_edgeStart[s + 1] - begin;
            if (count < 2)
                continue;
            std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
            for (std::uint32_t k = begin; k < begin + count; ++k)
                edges.emplace_back(m_edgeSymbols[k], m_edgeTargets[k]);
            std::sort(edges.begin(), edges.end());
            for (std::uint32_t k = 0; k < count; ++k) {
                m_edgeSymbols[begin + k] = edges[k].first;
                m_edgeTargets[begin + k] = edges[k].second;
            }
        }
        trie = {};

        // Breadth first: each state's fallback, the longest proper suffix of its path that is
        // also a path, and the nearest state on that chain where a form ends.
        m_fail.assign(states, 0);
        m_dictionaryLink.assign(states, -1);
        std::deque<std::uint32_t> queue { 0 };
        while (!queue.empty()) {
            const std::uint32_t state = queue.front();
            queue.pop_front();
            if (state != 0) {
                m_dictionaryLink[state]
                    = !ending[state].empty() ? std::int32_t(state) : m_dictionaryLink[m_fail[state]];
            }
            for (std::uint32_t k = m_edgeStart[state]; k < m_edgeStart[state + 1]; ++k) {
                const std::uint32_t next = m_edgeTargets[k];
                m_fail[next] = state == 0 ? 0 : step(m_fail[state], m_edgeSymbols[k]);
                queue.push_back(next);
            }
        }

        m_outputStart.assign(states + 1, 0);
        for (std::size_t s = 0; s < states; ++s) {
            m_outputStart[s + 1] = m_outputStart[s] + std::int32_t(ending[s].size());
            m_outputRules.insert(m_outputRules.end(), ending[s].begin(), ending[s].end());
        }
        m_stateRun.assign(states, 0);
        m_ruleRun.assign(std::size_t(rules.size()), 0);
        return true;
    }

    std::vector<std::uint32_t> m_unitSymbols; // by UTF-16 unit
    QHash<char32_t, std::uint32_t> m_wideSymbols; // by folded code point above U+FFFF
    std::vector<std::uint32_t> m_rootNext; // the first state's edges, by symbol
    std::vector<std::uint32_t> m_edgeStart; // state s's edges: [start[s], start[s + 1])
    std::vector<std::uint32_t> m_edgeSymbols;
    std::vector<std::uint32_t> m_edgeTargets;
    std::vector<std::uint32_t> m_fail;
    // The nearest state at or behind each state (through fallbacks) where a form ends.
    std::vector<std::int32_t> m_dictionaryLink;
    std::vector<std::int32_t> m_outputStart; // rules ending at state s: m_outputRules[start[s] .. start[s + 1])
    std::vector<std::int32_t> m_outputRules;
    std::vector<qsizetype> m_formUnits; // each rule's form, in UTF-16 units
    int m_longestForm = 0;
    // Which run last recorded each state and each rule, so that a run starts without clearing them.
    mutable std::uint32_t m_run = 0;
    mutable std::vector<std::uint32_t> m_stateRun;
    mutable std::vector<std::uint32_t> m_ruleRun;
};

VocabularyCorrector::VocabularyCorrector(QList<Rule> rules)
    : m_rules(std::move(rules))
    , m_patterns(std::size_t(m_rules.size()))
{
    const auto withForm
        = std::count_if(m_rules.cbegin(), m_rules.cend(), [](const Rule &rule) { return !rule.misheard.isEmpty(); });
    if (withForm < scanThreshold)
        return;
    m_scanner = Scanner::build(m_rules);
    m_tooLongToScan = !m_scanner;
}

VocabularyCorrector::~VocabularyCorrector() = default;

QString VocabularyCorrector::apply(const QString &text) const
{
    QString result = text;
    if (!m_scanner) {
        for (qsizetype i = 0; i < m_rules.size(); ++i)
            applyRule(i, result, nullptr);
        return result;
    }

    Scanner::Findings findings(*m_scanner);
    m_scanner->scan(result, 0, result.size(), findings);
    // A new occurrence after a replacement overlaps what was written: scan that much around it.
    const qsizetype margin = 2 * qsizetype(std::max(m_scanner->longestForm() - 1, 0));
    std::vector<std::pair<qsizetype, qsizetype>> written;
    for (qsizetype i = findings.next(-1); i >= 0; i = findings.next(i)) {
        written.clear();
        if (!applyRule(i, result, &written))
            continue;
        qsizetype from = -1;
        qsizetype to = -1;
        const auto flush = [&]() {
            if (from < 0)
                return;
            // Never start between the two halves of a surrogate pair.
            if (from > 0 && result[from].isLowSurrogate() && result[from - 1].isHighSurrogate())
                --from;
            m_scanner->scan(result, from, to, findings);
        };
        for (const auto &[start, end] : written) {
            const qsizetype windowFrom = std::max<qsizetype>(start - margin, 0);
            const qsizetype windowTo = std::min(end + margin, result.size());
            if (from >= 0 && windowFrom <= to) {
                to = std::max(to, windowTo);
                continue;
            }
            flush();
            from = windowFrom;
            to = windowTo;
        }
        flush();
    }
    return result;
}

bool VocabularyCorrector::applyRule(
    qsizetype index, QString &text, std::vector<std::pair<qsizetype, qsizetype>> *written) const
{
    const Rule &rule = m_rules[index];
    if (rule.misheard.isEmpty())
        return false;
    auto &pattern = m_patterns[std::size_t(index)];
    if (!pattern)
        pattern = patternFor(rule.misheard);
    if (!pattern->isValid())
        return false;
    QRegularExpressionMatchIterator it = pattern->globalMatch(text);
    if (!it.hasNext())
        return false;
    const QString &templ = rule.correct;
    const bool literal = !templ.contains(QLatin1Char('\\')) && !templ.contains(QLatin1Char('$'));
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out.append(QStringView(text).mid(last, match.capturedStart() - last));
        const qsizetype start = out.size();
        if (literal)
            out.append(templ);
        else
            appendExpanded(out, templ, match);
        if (written)
            written->emplace_back(start, out.size());
        last = match.capturedEnd();
    }
    out.append(QStringView(text).mid(last));
    text = std::move(out);
    return true;
}

} // namespace quorvane
