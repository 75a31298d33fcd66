#pragma once

// Random texts for the search's randomised tests: texts made of a few pieces, many of them case
// forms or other spellings of each other, and queries cut from the texts, their case or normal
// form changed now and then. The same for the same seed.

#include <QString>
#include <QStringList>

#include <algorithm>
#include <random>

namespace quorvane::test {

class RandomTexts
{
public:
    /// Pieces that fold, compose or pair in every way the search must follow.
    static QStringList trickyPieces()
    {
        const auto u = [](const char16_t *text) { return QString::fromUtf16(text); };
        return { u(u"a"), u(u"A"), u(u"b"), u(u" "), u(u" "), u(u"."), u(u"\n"), u(u"\""), u(u"\u00e9"), u(u"e\u0301"),
            u(u"E\u0301"), u(u"e"), u(u"\u0301"), u(u"\u00df"), u(u"\u1e9e"), u(u"ss"), u(u"\u0130"), u(u"i"),
            u(u"\u0131"), u(u"I"), u(u"k"), u(u"\u212a"), u(u"\u017f"), u(u"s"), u(u"\u03c3"), u(u"\u03c2"),
            u(u"\u03a3"), u(u"\U0001f600"), u(u"\U0001f44d\U0001f3fd"), u(u"\u200d"), u(u"\U0001f1e9\U0001f1ea"),
            u(u"\U00010400"), u(u"\U00010428"), u(u"\u4f1a"), u(u"\u8bae"), u(u"\u8b70"), u(u"\u0430"), u(u"\u0410"),
            u(u"\u1100\u1161"), u(u"\uac00"), u(u"\u00b8"), u(u"\u0438"), u(u"\u037e"), u(u";"), u(u"\u212b"),
            u(u"\u00c5") };
    }

    explicit RandomTexts(std::uint32_t seed, QStringList pieces = trickyPieces())
        : m_random(seed)
        , m_pieces(std::move(pieces))
    { }

    /// Up to `maxPieces` pieces; now and then half a surrogate pair somewhere.
    QString text(int maxPieces)
    {
        QString out;
        const int count = below(maxPieces + 1);
        for (int i = 0; i < count; ++i)
            out += m_pieces[below(int(m_pieces.size()))];
        if (below(60) == 0)
            out.insert(below(int(out.size()) + 1), QChar(below(2) ? 0xd800 : 0xdc00));
        return out;
    }

    /// Up to six units of `text` (or a few new pieces), in another case or normal form now and then.
    QString queryFrom(const QString &text)
    {
        QString query;
        if (text.isEmpty() || below(5) == 0) {
            query = this->text(3);
        } else {
            const int from = below(int(text.size()));
            query = text.mid(from, 1 + below(6));
        }
        switch (below(6)) {
        case 0:
            query = query.toUpper();
            break;
        case 1:
            query = query.toLower();
            break;
        case 2:
            query = query.normalized(QString::NormalizationForm_D);
            break;
        case 3:
            query = query.normalized(QString::NormalizationForm_C);
            break;
        default:
            break;
        }
        return query.isEmpty() ? QStringLiteral("a") : query;
    }

    int below(int n) { return int(std::uniform_int_distribution<int>(0, std::max(n - 1, 0))(m_random)); }

private:
    std::mt19937 m_random;
    QStringList m_pieces;
};

} // namespace quorvane::test
