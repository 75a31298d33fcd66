#include "Quorvane/dictation/VocabularyCorrector.h"

#include <QHash>
#include <QRegularExpressionMatchIterator>

#include <algorithm>
#include <deque>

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

// A case-folded multi-pattern automaton over the rules' misheard forms: a table-driven scan that
// reports every form occurring anywhere in a stretch of text, overlapping ones included.
class VocabularyCorrector::Scanner
{
public:
    // Nothing when the forms need more states than the table allows.
    static std::unique_ptr<Scanner> build(const QList<Rule> &rules)
    {
        auto scanner = std::unique_ptr<Scanner>(new Scanner);
        return scanner->init(rules) ? std::move(scanner) : nullptr;
    }

    // What one correction run has found so far.
    struct Findings {
        std::vector<char> rules; // per rule: its form occurs
        std::vector<char> states; // per state: its forms are already recorded
    };

    [[nodiscard]] Findings newFindings(qsizetype ruleCount) const
    {
        return { std::vector<char>(std::size_t(ruleCount), 0), std::vector<char>(m_dictionaryLink.size(), 0) };
    }

    [[nodiscard]] int longestForm() const { return m_longestForm; }

    void scan(QStringView text, qsizetype from, qsizetype to, Findings &findings) const
    {
        const char16_t *units = text.utf16();
        const std::uint16_t *next = m_next.data();
        const std::int32_t *links = m_dictionaryLink.data();
        std::uint32_t state = 0;
        for (qsizetype i = from; i < to; ++i) {
            const char16_t unit = units[i];
            std::uint32_t symbol = m_unitSymbols[unit];
            if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(units[i + 1]))
                symbol = wideSymbolOf(QChar::surrogateToUcs4(unit, units[++i]));
            state = next[state * m_width + symbol];
            if (links[state] >= 0)
                record(state, findings);
        }
    }

private:
    // Forms with more kinds of characters than this share columns: the scan then reports a few
    // forms that do not occur (their rules run and find nothing), never misses one that does.
    static constexpr std::uint32_t kMaxSymbols = 64;
    static constexpr std::size_t kMaxStates = 65535;

    Scanner() = default;

    // The column of a code point above U+FFFF. Folding is idempotent, so a folded character's
    // own entry holds its column.
    [[nodiscard]] std::uint32_t wideSymbolOf(char32_t c) const
    {
        const char32_t key = scanKey(c);
        return key < 0x10000 ? m_unitSymbols[key] : m_wideSymbols.value(key, 0);
    }

    // Records the forms that end at `state`, and those ending at shorter suffixes of its path.
    void record(std::uint32_t state, Findings &findings) const
    {
        for (std::int32_t t = m_dictionaryLink[state]; t >= 0 && !findings.states[std::size_t(t)];
             t = m_dictionaryLink[m_fail[std::size_t(t)]]) {
            findings.states[std::size_t(t)] = 1;
            for (std::int32_t k = m_outputStart[std::size_t(t)]; k < m_outputStart[std::size_t(t) + 1]; ++k)
                findings.rules[std::size_t(m_outputRules[std::size_t(k)])] = 1;
        }
    }

    bool init(const QList<Rule> &rules)
    {
        // Each distinct folded character gets a column (symbol); 0 is every other character.
        std::vector<std::vector<char32_t>> forms(std::size_t(rules.size()));
        QHash<char32_t, std::uint32_t> keys;
        for (qsizetype i = 0; i < rules.size(); ++i) {
            forEachCodePoint(rules[i].misheard, [&](char32_t c) {
                const char32_t key = scanKey(c);
                forms[std::size_t(i)].push_back(key);
                keys.insert(key, 0);
            });
            m_longestForm = std::max(m_longestForm, int(forms[std::size_t(i)].size()));
        }
        std::uint32_t symbol = 0;
        for (auto it = keys.begin(); it != keys.end(); ++it)
            it.value() = keys.size() <= qsizetype(kMaxSymbols) ? ++symbol : 1 + it.key() % kMaxSymbols;
        m_width = std::min<std::uint32_t>(std::uint32_t(keys.size()), kMaxSymbols) + 1;

        m_unitSymbols.resize(0x10000);
        for (char32_t unit = 0; unit < 0x10000; ++unit)
            m_unitSymbols[unit] = std::uint8_t(keys.value(scanKey(unit), 0));
        for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
            if (it.key() >= 0x10000)
                m_wideSymbols.insert(it.key(), std::uint8_t(it.value()));
        }

        // The trie of the forms; edges go to states above 0, so 0 in a trie row means "none".
        m_next.assign(m_width, 0);
        std::vector<std::vector<std::int32_t>> ending(1);
        for (std::size_t i = 0; i < forms.size(); ++i) {
            if (forms[i].empty())
                continue;
            std::uint32_t state = 0;
            for (const char32_t key : forms[i]) {
                std::uint16_t &edge = m_next[state * m_width + keys.value(key)];
                if (edge == 0) {
                    if (ending.size() > kMaxStates)
                        return false;
                    edge = std::uint16_t(ending.size());
                    ending.emplace_back();
                    m_next.resize(m_next.size() + m_width, 0);
                }
                state = m_next[state * m_width + keys.value(key)];
            }
            ending[state].push_back(std::int32_t(i));
        }

        // Breadth first: each state's failure link, then its row completed into a full table.
        const std::size_t states = ending.size();
        m_fail.assign(states, 0);
        m_dictionaryLink.assign(states, -1);
        std::deque<std::uint32_t> queue { 0 };
        while (!queue.empty()) {
            const std::uint32_t state = queue.front();
            queue.pop_front();
            const std::uint32_t fail = m_fail[state];
            if (state != 0) {
                m_dictionaryLink[state] = !ending[state].empty() ? std::int32_t(state) : m_dictionaryLink[fail];
            }
            for (std::uint32_t s = 0; s < m_width; ++s) {
                std::uint16_t &edge = m_next[state * m_width + s];
                if (edge != 0) {
                    m_fail[edge] = state == 0 ? 0 : m_next[fail * m_width + s];
                    queue.push_back(edge);
                } else if (state != 0) {
                    edge = m_next[fail * m_width + s];
                }
            }
        }

        m_outputStart.assign(states + 1, 0);
        for (std::size_t s = 0; s < states; ++s) {
            m_outputStart[s + 1] = m_outputStart[s] + std::int32_t(ending[s].size());
            m_outputRules.insert(m_outputRules.end(), ending[s].begin(), ending[s].end());
        }
        return true;
    }

    std::uint32_t m_width = 1;
    std::vector<std::uint8_t> m_unitSymbols; // by UTF-16 unit
    QHash<char32_t, std::uint8_t> m_wideSymbols; // by folded code point above U+FFFF
    std::vector<std::uint16_t> m_next; // state × symbol → state
    std::vector<std::uint32_t> m_fail;
    // The nearest state at or behind each state (through failure links) where a form ends.
    std::vector<std::int32_t> m_dictionaryLink;
    std::vector<std::int32_t> m_outputStart; // rules ending at state s: m_outputRules[start[s] .. start[s + 1])
    std::vector<std::int32_t> m_outputRules;
    int m_longestForm = 0;
};

VocabularyCorrector::VocabularyCorrector(QList<Rule> rules)
    : m_rules(std::move(rules))
    , m_patterns(std::size_t(m_rules.size()))
{
    const auto withForm
        = std::count_if(m_rules.cbegin(), m_rules.cend(), [](const Rule &rule) { return !rule.misheard.isEmpty(); });
    if (withForm >= scanThreshold)
        m_scanner = Scanner::build(m_rules);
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

    auto findings = m_scanner->newFindings(m_rules.size());
    m_scanner->scan(result, 0, result.size(), findings);
    // A new occurrence after a replacement overlaps what was written: scan that much around it.
    const qsizetype margin = 2 * qsizetype(std::max(m_scanner->longestForm() - 1, 0));
    std::vector<std::pair<qsizetype, qsizetype>> written;
    for (qsizetype i = 0; i < m_rules.size(); ++i) {
        if (!findings.rules[std::size_t(i)])
            continue;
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
