#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quorvane {

/// Applies a vocabulary's corrections to a transcript: rule by rule in list order, every
/// whole-word, case-insensitive occurrence of a rule's misheard form is replaced by its correct
/// form (a replacement template: "$0" is the match, a backslash escapes), and later rules see what
/// earlier ones wrote. Long lists are fast: one case-folded scan of the text with all misheard
/// forms at once finds the rules that can match at all, and only those run; after a rule changes
/// the text, the changed stretches are scanned again. Built once per list; not thread-safe (the
/// compiled patterns are made on first use).
class VocabularyCorrector
{
public:
    struct Rule {
        QString misheard; // empty: the rule changes nothing
        QString correct;
    };

    /// Lists shorter than this run every rule: a scan would cost more than it saves.
    static constexpr qsizetype scanThreshold = 16;

    explicit VocabularyCorrector(QList<Rule> rules);
    ~VocabularyCorrector();
    VocabularyCorrector(const VocabularyCorrector &) = delete;
    VocabularyCorrector &operator=(const VocabularyCorrector &) = delete;

    [[nodiscard]] QString apply(const QString &text) const;

    /// Whether the list is long enough, and its forms few enough in kind, for the scan.
    [[nodiscard]] bool usesScan() const { return m_scanner != nullptr; }
    /// Whether the list is long enough for the scan but its forms are too long in all for one:
    /// corrections run rule by rule, which is slow on a list that long.
    [[nodiscard]] bool isTooLongToScan() const { return m_tooLongToScan; }

    /// The key under which the scan compares characters: two characters that case-insensitive
    /// matching treats as equal have the same key.
    [[nodiscard]] static char32_t scanKey(char32_t c);

private:
    class Scanner;

    // Replaces every match of rule `index` in `text`; the stretches of the result that were
    // written are appended to `written` (start, end) when it is given. False when nothing matched.
    bool applyRule(qsizetype index, QString &text, std::vector<std::pair<qsizetype, qsizetype>> *written) const;

    QList<Rule> m_rules;
    mutable std::vector<std::optional<QRegularExpression>> m_patterns;
    std::unique_ptr<Scanner> m_scanner;
    bool m_tooLongToScan = false;
};

} // namespace quorvane
