/*
 * Generates synthetic transcript histories for benchmarks: a uniform one, and a realistic one
 * whose texts come from RealisticText and whose timestamps come from dictationTimesOverYears.
 * RealisticText draws every choice (language, words, quotes, separators, stops, emoji and length)
 * from one seeded Mersenne Twister, so its texts repeat for a given seed. Item ids are fresh
 * random UUIDs on every run. Both generators order items newest first.
 */
#pragma once

#include "Quorvane/history/TranscriptHistory.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace quorvane::bench {

/// A long-time user's history: one dictation a minute, newest first, ending at `newest` (10,000
/// span a week, 100,000 about ten weeks); every third synced, every eleventh a favourite.
inline QList<TranscriptHistory::Item> historyItems(int count, const QDateTime &newest)
{
    // Every item uses the same sentence; the appended index makes each text distinct.
    const QString sentence = QStringLiteral("Remind me to send the quarterly numbers to the team before Friday, "
                                            "and book the meeting room for the review. ");
    QList<TranscriptHistory::Item> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        TranscriptHistory::Item item;
        item.id = QUuid::createUuid();
        item.text = sentence + QString::number(i);
        // Item i is i minutes older than newest, so index 0 is the newest; for example, i = 1440
        // is exactly one day back.
        item.createdAt = newest.addSecs(-60LL * i);
        // Durations cycle through 4.5, 5.5 … 10.5 seconds as i % 7 runs from 0 to 6.
        item.durationSeconds = 4.5 + (i % 7);
        // Indices 0, 3, 6 … get a remote id ("rec_0", "rec_3"), which marks them as synced.
        if (i % 3 == 0)
            item.remoteID = QStringLiteral("rec_%1").arg(i);
        item.deviceLabel = QStringLiteral("Desk");
        // Items 0, 11, 22 … are favourites.
        item.favorite = i % 11 == 0;
        items.append(item);
    }
    return items;
}

/// Dictated text as people produce it: sentences in nine scripts (Latin with its accents and the
/// Turkish dotted and dotless i, Cyrillic, Greek, Arabic, Hebrew, Devanagari, Chinese, Japanese
/// and Korean), mostly English, with numbers, quotes, emoji (with skin tones, joiners, flags and
/// variation selectors), line breaks and paragraphs. Deterministic for a given seed.
class RealisticText
{
public:
    // The same seed yields the same texts for the same calls made in the same order.
    explicit RealisticText(std::uint32_t seed = 2024)
        : m_random(seed)
    { }

    /// A transcript of about `length` UTF-16 units (never fewer than `length`, at most 2,000).
    QString transcript(int length)
    {
        // The transcript's main language is chosen once, by weight. It also decides whether the
        // separators between sentences are spaces.
        const Language &language = pickLanguage();
        QString text;
        bool hasFullStop = false;
        while (text.size() < length) {
            // About one sentence in twelve (8%) switches to the first, English entry, so languages
            // mix within one transcript.
            const Language &sentenceLanguage = chance(0.08) ? languages()[0] : language;
            const bool fullStop = appendSentence(text, sentenceLanguage);
            hasFullStop = hasFullStop || fullStop;
            if (text.size() >= length)
                break;
            // The separator checks apply in turn: 3% get a paragraph break, then 7% of the rest
            // get a line break, which is about 6.8% overall.
            if (chance(0.03))
                text += QStringLiteral("\n\n");
            else if (chance(0.07))
                text += QLatin1Char('\n');
            else if (language.spaced || chance(0.3))
                text += QLatin1Char(' ');
        }
        // The last sentence can overshoot the target. Cutting at the last space at or before index
        // 1999 leaves at most 1999 units; a text with no such space, or with one before index 20,
        // is cut hard at 2000.
        if (text.size() > 2000) {
            qsizetype cut = text.lastIndexOf(QLatin1Char(' '), 1999);
            if (cut < 20)
                cut = 2000;
            // A hard cut must not split a surrogate pair: if the unit before the cut is a high
            // surrogate, it is dropped too, which leaves 1999 units.
            if (text.at(cut - 1).isHighSurrogate())
                --cut;
            text.truncate(cut);
        }
        // Every transcript holds a full stop somewhere (Chinese and Japanese ones often end their
        // sentences with 。 only), so that "." is a query that matches every item.
        if (!hasFullStop && !text.contains(QLatin1Char('.')))
            text += QLatin1Char('.');
        return text;
    }

    /// A transcript length as dictations come: from 20 to 2,000 characters, about 430 on average.
    int transcriptLength()
    {
        // Lengths are log-normal with a median of e^5.65 ≈ 284 units and a long right tail, then
        // clamped to the range 20 to 1960.
        std::lognormal_distribution<double> lengths(5.65, 0.85);
        return std::clamp(int(lengths(m_random)), 20, 1960);
    }

    // Exposes the generator so that callers can draw further values from the same seeded sequence.
    std::mt19937 &random() { return m_random; }

private:
    // weight is the chance of picking the language, and spaced says whether words and sentences
    // are separated by spaces. Stops are drawn uniformly, so a duplicated entry doubles its odds.
    struct Language {
        double weight;
        bool spaced;
        QStringList words;
        QStringList stops; // sentence ends
        QString openQuote;
        QString closeQuote;
    };

    static const QList<Language> &languages()
    {
        // The list is built once, on first use, and shared by every RealisticText.
        static const QList<Language> all = [] {
            // Splits a word list on spaces. For unspaced languages those spaces only separate
            // tokens and are never written, because appendSentence adds no spaces between their
            // words.
            const auto words = [](const char16_t *list) {
                return QString::fromUtf16(list).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            };
            QList<Language> list;
            // The first entry is also the fallback in pickLanguage and the language mixed into the
            // others.
            list.append({ 0.55, true,
                words(u"so I think we should move the meeting to Thursday afternoon because Sarah is out on Monday "
                      u"and the client wants to review the draft before we send it okay let's also remember to "
                      u"buy milk eggs coffee email the invoice project deadline next week update slides budget "
                      u"quarterly numbers call mom tonight pick up kids from school at 3:30 doctor's appointment "
                      u"don't forget password reset server deploy fix the bug on login page really great job "
                      u"thanks everyone Kubernetes GitHub Slack Zoom API PDF iPhone 2024 42% $120 it's we're "
                      u"can you please check whether the new build passes all tests I'll follow up tomorrow"),
                { QStringLiteral("."), QStringLiteral("."), QStringLiteral("."), QStringLiteral("?"),
                    QStringLiteral("!") },
                QStringLiteral("\""), QStringLiteral("\"") });
            list.append({ 0.05, true,
                words(u"ich denke wir müssen das Meeting auf Donnerstag verschieben weil Frau Müller krank ist "
                      u"bitte schick mir die Präsentation bis morgen früh Grüße aus Köln Straße Größe übermorgen "
                      u"schön Außerdem brauchen wir neue Äpfel für das Büro"),
                { QStringLiteral("."), QStringLiteral("?") }, QStringLiteral("„"), QStringLiteral("“") });
            list.append({ 0.04, true,
                words(u"je pense qu'il faut décaler la réunion à jeudi parce que François n'est pas là "
                      u"n'oublie pas d'acheter du pain et des œufs très bientôt été garçon ça c'est déjà fait "
                      u"où est le rapport"),
                { QStringLiteral("."), QStringLiteral(" ?"), QStringLiteral(" !") }, QStringLiteral("« "),
                QStringLiteral(" »") });
            list.append({ 0.03, true,
                words(u"mañana tenemos que revisar el informe con José antes de la reunión puedes enviarme el "
                      u"archivo año niño corazón gracias también está aquí"),
                { QStringLiteral("."), QStringLiteral("?") }, QStringLiteral("“"), QStringLiteral("”") });
            list.append({ 0.02, true,
                words(u"İstanbul'a yarın gidiyorum ışık iş toplantısı saat üçte lütfen dosyayı gönder "
                      u"teşekkürler çok güzel Ilgın İzmir'de ılık"),
                { QStringLiteral("."), QStringLiteral("?") }, QStringLiteral("“"), QStringLiteral("”") });
            list.append({ 0.06, true,
                words(u"привет я думаю что нам нужно перенести встречу на четверг потому что Сергей заболел "
                      u"пожалуйста отправь мне отчёт до завтра спасибо хорошо ёлка Москва проект"),
                { QStringLiteral("."), QStringLiteral("?"), QStringLiteral("!") }, QStringLiteral("«"),
                QStringLiteral("»") });
            list.append({ 0.03, true,
                words(u"καλημέρα πρέπει να μεταφέρουμε τη συνάντηση την Πέμπτη γιατί ο Νίκος είναι άρρωστος "
                      u"ευχαριστώ πολύ αύριο σήμερα λογαριασμός ΟΔΟΣ Σωκράτης"),
                { QStringLiteral("."), QStringLiteral(";") }, QStringLiteral("«"), QStringLiteral("»") });
            list.append({ 0.03, true,
                words(u"مرحبا يجب أن نؤجل الاجتماع إلى يوم الخميس لأن أحمد مريض من فضلك أرسل لي التقرير غدا "
                      u"شكرا جزيلا المشروع"),
                { QStringLiteral("."), QStringLiteral("؟") }, QStringLiteral("«"), QStringLiteral("»") });
            list.append({ 0.02, true,
                words(u"שלום צריך לדחות את הפגישה ליום חמישי כי דני חולה בבקשה שלח לי את הדוח מחר תודה רבה"),
                { QStringLiteral("."), QStringLiteral("?") }, QStringLiteral("\""), QStringLiteral("\"") });
            list.append({ 0.04, true,
                words(u"नमस्ते हमें मीटिंग को गुरुवार तक टालना होगा क्योंकि राहुल बीमार है कृपया मुझे रिपोर्ट "
                      u"भेजो कल धन्यवाद ठीक है प्रोजेक्ट"),
                { QStringLiteral("।"), QStringLiteral("."), QStringLiteral("?") }, QStringLiteral("“"),
                QStringLiteral("”") });
            // For this unspaced entry, sentences join without spaces except 30% of the time, and
            // first words are not capitalised.
            list.append({ 0.05, false,
                words(u"我们 需要 把 会议 改到 星期四 因为 小王 生病了 请 把 报告 发给我 明天 谢谢 好的 项目 "
                      u"进度 客户 问题 3.5 版本 PDF"),
                { QStringLiteral("。"), QStringLiteral("。"), QStringLiteral("."), QStringLiteral("？") },
                QStringLiteral("“"), QStringLiteral("”") });
            list.append({ 0.04, false,
                words(u"会議を 木曜日に 変更 しましょう 田中さんが 風邪を ひいたので 明日までに レポートを 送って "
                      u"ください ありがとうございます よろしく お願いします プロジェクト スケジュール"),
                { QStringLiteral("。"), QStringLiteral("。"), QStringLiteral(".") }, QStringLiteral("「"),
                QStringLiteral("」") });
            list.append({ 0.04, true,
                words(u"안녕하세요 회의를 목요일로 미뤄야 합니다 민수가 아파서요 내일까지 보고서를 보내 주세요 "
                      u"감사합니다 프로젝트 일정"),
                { QStringLiteral("."), QStringLiteral("?") }, QStringLiteral("“"), QStringLiteral("”") });
            return list;
        }();
        return all;
    }

    static const QStringList &emoji()
    {
        static const QStringList all = QString::fromUtf16(
            u"👍 🎉 😂 ❤️ 🙏 👩‍💻 👍🏽 🇩🇪 ✅ 🔥 😅 🚀 👨‍👩‍👧")
                                           .split(QLatin1Char(' '));
        return all;
    }

    // Each call consumes one draw, uniform in [0, 1), so chance(0) is always false and chance(1)
    // is always true.
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < p; }
    // The result is uniform in 0 to n − 1, so n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    const Language &pickLanguage()
    {
        // Roulette selection subtracts each weight in turn until x drops below zero. The weights
        // add up to 1.00. For example, x = 0.62 leaves 0.07 after the first entry and 0.02 after
        // the second, and goes negative at the third.
        double x = std::uniform_real_distribution<double>(0.0, 1.0)(m_random);
        for (const Language &language : languages()) {
            x -= language.weight;
            if (x < 0)
                return language;
        }
        // Reached only if rounding leaves x at or above zero after every weight has been
        // subtracted.
        return languages()[0];
    }

    // One sentence; true when it ends with a full stop.
    bool appendSentence(QString &text, const Language &language)
    {
        // A sentence has 4 to 17 words.
        const int count = 4 + below(14);
        // One sentence in ten opens a quote before a random word. The quote closes 1 to 4 words
        // later or at the last word; for example, count 5, quoteAt 3 and quoteLength 4 close at
        // index 4.
        const int quoteAt = chance(0.1) ? below(count) : -1;
        const int quoteLength = 1 + below(4);
        for (int i = 0; i < count; ++i) {
            QString word = language.words[below(int(language.words.size()))];
            // Spaced languages start with a capital; toUpper leaves uncased scripts unchanged.
            if (i == 0 && language.spaced)
                word[0] = word[0].toUpper();
            if (i > 0 && language.spaced)
                text += i % 7 == 6 && chance(0.5) ? QStringLiteral(", ") : QStringLiteral(" ");
            if (i == quoteAt)
                text += language.openQuote;
            text += word;
            // The quoteAt >= 0 test stops a sentence without a quote from closing one, since with
            // quoteAt = −1 the index could still match.
            if (i == std::min(quoteAt + quoteLength, count - 1) && quoteAt >= 0)
                text += language.closeQuote;
        }
        const QString &stop = language.stops[below(int(language.stops.size()))];
        text += stop;
        // 8% of sentences end with a space and one emoji.
        if (chance(0.08))
            text += QLatin1Char(' ') + emoji()[below(int(emoji().size()))];
        // Only the ASCII full stop counts; "。" and "।" do not.
        return stop == QLatin1String(".");
    }

    std::mt19937 m_random;
};

/// When `count` dictations of a long-time user were made, newest first, the newest at `newest`:
/// spread over `days` days (about three years) as people dictate, more on weekdays than at
/// weekends, none on some days (holidays), at times of the day from 7:00 to 23:30 (UTC), several
/// minutes apart. 100,000 over 1,050 days is some 95 a day.
inline QList<QDateTime> dictationTimesOverYears(
    int count, const QDateTime &newest, int days = 1050, std::uint32_t seed = 3)
{
    // Timestamps have their own generator, independent of RealisticText, so they are the same for
    // a given count, newest, days and seed.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::lognormal_distribution<double> busy(0.0, 0.5);
    const QDate lastDay = newest.toUTC().date();
    std::vector<double> weights(std::size_t(days), 0.0);
    double total = 0;
    for (int d = 0; d < days; ++d) {
        // Day d counts back from the newest day, so d = 0 is that day itself.
        const bool weekend = lastDay.addDays(-d).dayOfWeek() >= 6;
        // 6% of days get no dictations. The others take a log-normal busyness with a median of 1,
        // scaled by 0.35 at weekends.
        const double weight = unit(random) < 0.06 ? 0.0 : (weekend ? 0.35 : 1.0) * busy(random);
        // The floor also keeps total above zero, so the share computed below never divides by
        // zero.
        weights[std::size_t(d)] = d == 0 ? std::max(weight, 0.5) : weight; // the newest day has some
        total += weights[std::size_t(d)];
    }
    QList<QDateTime> times;
    times.reserve(count);
    double cumulative = 0;
    qint64 placed = 0;
    for (int d = 0; d < days && placed < count; ++d) {
        cumulative += weights[std::size_t(d)];
        // Each day's quota is the rounded cumulative share minus what is already placed, so
        // rounding errors never accumulate, and the last day takes the remainder. For example,
        // with total 10, count 100 and a day-0 weight of 0.5, upTo is 5.
        const qint64 upTo = d == days - 1 ? count : std::min<qint64>(count, std::llround(cumulative / total * count));
        const int today = int(upTo - placed);
        // Zero-weight days, and days whose share rounds away, get nothing.
        if (today <= 0)
            continue;
        const QDateTime dayStart(lastDay.addDays(-d), QTime(0, 0), Qt::UTC);
        // The newest day ends at `newest`; the others run from 7:00 to 23:30.
        const qint64 to = d == 0 ? dayStart.secsTo(newest) : 23 * 3600 + 1800;
        // If newest falls before 7:00, from equals to, and every time on that day equals newest.
        const qint64 from = std::min<qint64>(7 * 3600, to);
        std::vector<qint64> seconds(static_cast<std::size_t>(today));
        for (qint64 &s : seconds)
            s = from + qint64(unit(random) * double(to - from));
        // Times are sorted descending within a day, and days run from newest to oldest, so the
        // whole list is newest first.
        std::sort(seconds.begin(), seconds.end(), std::greater<>());
        for (const qint64 s : seconds)
            times.append(dayStart.addSecs(s));
        placed = upTo;
    }
    // The random times on day 0 fall at or before newest, so the first one is pinned to newest
    // exactly.
    if (!times.isEmpty())
        times.first() = newest.toUTC();
    return times;
}

/// The same history as `historyItems` with realistic texts (`RealisticText`): 20 to 2,000
/// characters, about 430 on average, a few devices, durations as a recording gives them, made over
/// about three years (`dictationTimesOverYears`). About 8 MB of history.json for 10,000 items.
inline QList<TranscriptHistory::Item> realisticHistoryItems(int count, const QDateTime &newest, std::uint32_t seed = 7)
{
    // Times use their own default span and seed; the seed parameter here drives only the texts.
    const QList<QDateTime> times = dictationTimesOverYears(count, newest);
    RealisticText texts(seed);
    const QString devices[] = { QStringLiteral("Desk"), QStringLiteral("Anna’s ThinkPad"), QStringLiteral("Büro") };
    QList<TranscriptHistory::Item> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        TranscriptHistory::Item item;
        item.id = QUuid::createUuid();
        // Length and text draw from the same generator, so the texts depend on the seed and the
        // order of items.
        item.text = texts.transcript(texts.transcriptLength());
        item.createdAt = times[i];
        // A 16 kHz recording at about 14 characters a second.
        item.durationSeconds = double(qint64(item.text.size()) * 16000 / 14 + i % 997) / 16000.0;
        if (i % 3 == 0)
            item.remoteID = QStringLiteral("rec_%1").arg(i);
        // Nine in ten items use the first label. When i % 10 == 9 the index is 1 + i % 2; for
        // example, i = 9 gives 2.
        item.deviceLabel = devices[i % 10 == 9 ? 1 + i % 2 : 0];
        item.favorite = i % 11 == 0;
        items.append(item);
    }
    return items;
}

} // namespace quorvane::bench
