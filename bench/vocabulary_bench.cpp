#include "Quorvane/dictation/VocabularyStore.h"

#include "bench/BenchHistoryItems.h"
#include "platform/fake/FakeTime.h"
#include "tests/Quorvane/dictation/ReferenceCorrections.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <random>

using namespace quorvane;

namespace {

// About 2,000 words of dictation: the longest transcript a single recording produces.
QString dictationText()
{
    static const QStringList words {
        QStringLiteral("the"),
        QStringLiteral("deploy"),
        QStringLiteral("cluster"),
        QStringLiteral("ackme"),
        QStringLiteral("meeting"),
        QStringLiteral("cubernetes"),
        QStringLiteral("and"),
        QStringLiteral("review"),
        QStringLiteral("Zürich"),
        QStringLiteral("pipeline"),
        QStringLiteral("we"),
        QStringLiteral("should"),
        QStringLiteral("roll"),
        QStringLiteral("back"),
        QStringLiteral("tomorrow"),
        QStringLiteral("okay"),
    };
    QRandomGenerator random(42);
    QString text;
    while (text.size() < 12'000) {
        text += words[random.bounded(words.size())];
        text += random.bounded(12) == 0 ? QStringLiteral(". ") : QStringLiteral(" ");
    }
    text.truncate(12'000);
    return text;
}

// A store of `count` terms; a few of them occur in the text, the rest do not.
std::unique_ptr<VocabularyStore> storeOf(int count, const QTemporaryDir &dir, const platform::Clock &clock)
{
    QList<VocabularyStore::Entry> entries;
    const QDateTime added = QDateTime::fromSecsSinceEpoch(1'714'566'896, Qt::UTC);
    for (int i = 0; i < count; ++i) {
        QString misheard = QStringLiteral("term%1").arg(i);
        QString correct = QStringLiteral("Term %1").arg(i);
        if (i == 0) {
            misheard = QStringLiteral("ackme");
            correct = QStringLiteral("Acme");
        } else if (i == 1) {
            misheard = QStringLiteral("cubernetes");
            correct = QStringLiteral("Kubernetes");
        }
        entries.append({ QUuid::createUuid(), misheard, correct, added });
    }
    const QString path = dir.filePath(QStringLiteral("vocabulary-%1.json").arg(count));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(VocabularyStore::encode(entries));
    file.close();
    return std::make_unique<VocabularyStore>(path, clock, [](const QString &, const QVariantMap &) {});
}

void BM_ApplyCorrections(benchmark::State &state)
{
    QTemporaryDir dir;
    platform::FakeTime clock;
    const auto store = storeOf(static_cast<int>(state.range(0)), dir, clock);
    const QString text = dictationText();
    for (auto _ : state)
        benchmark::DoNotOptimize(store->applyCorrections(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["chars"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ApplyCorrections)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The first correction after a change of the list, which builds the scan.
void BM_FirstCorrectionAfterAChange(benchmark::State &state)
{
    QTemporaryDir dir;
    platform::FakeTime clock;
    const auto store = storeOf(static_cast<int>(state.range(0)), dir, clock);
    const QString text = dictationText();
    for (auto _ : state) {
        state.PauseTiming();
        store->add(QStringLiteral("ackme"), QStringLiteral("Acme"));
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->applyCorrections(text));
    }
}
BENCHMARK(BM_FirstCorrectionAfterAChange)->Arg(1000)->Unit(benchmark::kMillisecond);

// The rule-by-rule form kept in the tests, on the same list and text, with its patterns compiled
// once beforehand (as the store kept them between calls).
void BM_ReferenceCorrections(benchmark::State &state)
{
    QTemporaryDir dir;
    platform::FakeTime clock;
    const auto store = storeOf(static_cast<int>(state.range(0)), dir, clock);
    std::vector<std::pair<QRegularExpression, QString>> rules;
    for (const auto &entry : store->entries()) {
        rules.emplace_back(
            QRegularExpression(
                QStringLiteral("\\b") + QRegularExpression::escape(entry.misheard) + QStringLiteral("\\b"),
                QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption),
            entry.correct);
    }
    const QString text = dictationText();
    for (auto _ : state) {
        QString result = text;
        for (const auto &[pattern, correct] : rules)
            result = test::reference::replaceAll(result, pattern, correct);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ReferenceCorrections)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// --- Realistic vocabularies ----------------------------------------------------------------------
// Terms as users add them: names of people, places, companies and products, and jargon, mostly in
// Latin script, some in the eight other scripts of the realistic transcripts; seven in ten with
// the form dictation produced instead (split up, respelled, in lower case), the others only with
// their spelling for the prompt. Term i is the same in every list, so a longer list extends a
// shorter one.

struct Script {
    QStringList syllables;
    bool spaced;
};

const std::vector<Script> &scripts()
{
    static const std::vector<Script> all = [] {
        const auto list
            = [](const char16_t *text) { return QString::fromUtf16(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); };
        return std::vector<Script> {
            { list(u"ka zen tri lo va mar ex qui dor fen lis rho bex tor nu shi gal pra vi oss um ber cle dro ith jun "
                   u"kor lux mo nex pol ryn sal tev ulm wex yor zed ph ant ix ol ük ör ça ñe"),
                true },
            { list(u"ка зен три ло ва мар екс дор фен лис бек тор ну ши гал пра ви ос ум бер"), true },
            { list(u"κα ζεν τρι λο βα μαρ ξε δορ φεν λις ρο τορ νυ γαλ πρα βι"), true },
            { list(u"كا زن تري لو فا مار دور فن لس بك تور نو شي غال برا في"), true },
            { list(u"קה זן טרי לו וה מר דור פן ליס בק טור נו שי גל פרה וי"), true },
            { list(u"का ज़ेन त्री लो वा मार डोर फ़ेन लिस बेक टोर नू शी गाल प्रा वी"), true },
            { list(u"卡 森 特 洛 瓦 马 多 芬 利 贝 托 努 西 加 普 维 泽 克"), false },
            { list(u"カ ゼン トリ ロ ヴァ マル ドル フェン リス ベク トル ヌ シ ガル プラ ヴィ"), false },
            { list(u"카 젠 트리 로 바 마르 도르 펜 리스 벡 토르 누 시 갈 프라 비"), false },
        };
    }();
    return all;
}

// What dictation tends to make of a Latin name: respelled, in lower case, split after a syllable.
QString mishear(const QStringList &syllables, std::mt19937 &random)
{
    QString out;
    for (qsizetype i = 0; i < syllables.size(); ++i) {
        if (i > 0 && random() % 2 == 0)
            out += QLatin1Char(' ');
        out += syllables[i];
    }
    out = out.toLower();
    out.replace(QStringLiteral("k"), QStringLiteral("c"));
    out.replace(QStringLiteral("x"), QStringLiteral("cks"));
    out.replace(QStringLiteral("ph"), QStringLiteral("f"));
    out.replace(QStringLiteral("qu"), QStringLiteral("kw"));
    return out;
}

VocabularyStore::Entry realisticTerm(int index)
{
    std::mt19937 random(std::uint32_t(index) * 2654435761u + 17u);
    const double pick = std::uniform_real_distribution<double>(0, 1)(random);
    const Script &script = scripts()[pick < 0.72 ? 0 : 1 + std::size_t(random() % (scripts().size() - 1))];
    const auto syllable = [&]() { return script.syllables[qsizetype(random() % script.syllables.size())]; };
    QStringList words;
    QStringList misheardWords;
    const int wordCount = random() % 4 == 0 ? 2 : 1;
    for (int w = 0; w < wordCount; ++w) {
        QStringList syllables;
        const int count = 2 + int(random() % 3);
        for (int k = 0; k < count; ++k)
            syllables.append(syllable());
        QString word = syllables.join(QString());
        if (script.spaced)
            word[0] = word[0].toUpper();
        words.append(word);
        if (&script == &scripts()[0]) {
            misheardWords.append(mishear(syllables, random));
        } else {
            // Another spelling of the same sounds: one syllable swapped for a similar one.
            syllables[qsizetype(random() % syllables.size())] = syllable();
            misheardWords.append(syllables.join(QString()));
        }
    }
    const QString separator = script.spaced ? QStringLiteral(" ") : QString();
    const QString correct = words.join(separator);
    QString misheard = random() % 10 < 7 ? misheardWords.join(separator) : QString();
    if (misheard == correct)
        misheard.clear();
    return { QUuid::createUuid(), misheard, correct, QDateTime::fromSecsSinceEpoch(1'714'566'896 + index, Qt::UTC) };
}

// About 12,000 characters of realistic dictation in which 24 misheard forms of terms among the
// first 1,000 occur (so that every list size corrects the same ones).
QString realisticDictation()
{
    static const QString text = [] {
        bench::RealisticText texts(99);
        QStringList words;
        QString all;
        while (all.size() < 12'000)
            all += texts.transcript(texts.transcriptLength()) + QLatin1Char(' ');
        words = all.split(QLatin1Char(' '));
        int inserted = 0;
        for (int term = 0; inserted < 24 && term < 1000; term += 37) {
            const auto entry = realisticTerm(term);
            if (entry.misheard.isEmpty())
                continue;
            words.insert(qsizetype(words.size() * (inserted + 1) / 25), entry.misheard);
            ++inserted;
        }
        QString text = words.join(QLatin1Char(' '));
        text.truncate(12'000);
        if (text.back().isHighSurrogate())
            text.chop(1);
        return text;
    }();
    return text;
}

std::unique_ptr<VocabularyStore> realisticStoreOf(int count, const QTemporaryDir &dir, const platform::Clock &clock)
{
    QList<VocabularyStore::Entry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i)
        entries.append(realisticTerm(i));
    const QString path = dir.filePath(QStringLiteral("realistic-%1.json").arg(count));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(VocabularyStore::encode(entries));
    file.close();
    return std::make_unique<VocabularyStore>(path, clock, [](const QString &, const QVariantMap &) {});
}

// The result must be the rule-by-rule one: checked once per list size, outside the measurement.
bool sameAsRuleByRule(const VocabularyStore &store, const QString &text)
{
    static std::map<qsizetype, bool> checked;
    const auto known = checked.find(store.entries().size());
    if (known != checked.end())
        return known->second;
    QList<std::pair<QString, QString>> rules;
    for (const auto &entry : store.entries())
        rules.append({ entry.misheard, entry.correct });
    const bool same = test::reference::applyCorrections(rules, text) == store.applyCorrections(text);
    checked[store.entries().size()] = same;
    return same;
}

void realisticSizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Arg(1000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
}

// A dictation corrected with a realistic vocabulary: the goal is no cliff, 10,000 terms at most 4x
// and 50,000 at most 10x the cost of 1,000.
void BM_RealisticCorrections(benchmark::State &state)
{
    QTemporaryDir dir;
    platform::FakeTime clock;
    const auto store = realisticStoreOf(int(state.range(0)), dir, clock);
    const QString text = realisticDictation();
    if (!sameAsRuleByRule(*store, text)) {
        state.SkipWithError("the corrections differ from the rule-by-rule result");
        return;
    }
    // The first correction after a change builds the scan and compiles the patterns it needs
    // (BM_RealisticFirstCorrectionAfterAChange); every later dictation costs what is measured here.
    benchmark::DoNotOptimize(store->applyCorrections(text));
    QString corrected;
    for (auto _ : state)
        benchmark::DoNotOptimize(corrected = store->applyCorrections(text));
    state.counters["chars"] = double(text.size());
    state.counters["changed"] = double(corrected != text);
}
BENCHMARK(BM_RealisticCorrections)->Apply(realisticSizes);

// The first dictation after a change of a realistic list: the scan is built again.
void BM_RealisticFirstCorrectionAfterAChange(benchmark::State &state)
{
    QTemporaryDir dir;
    platform::FakeTime clock;
    const auto store = realisticStoreOf(int(state.range(0)), dir, clock);
    const QString text = realisticDictation();
    for (auto _ : state) {
        state.PauseTiming();
        store->add(QStringLiteral("ackme"), QStringLiteral("Acme"));
        store->flush();
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->applyCorrections(text));
    }
}
BENCHMARK(BM_RealisticFirstCorrectionAfterAChange)->Apply(realisticSizes);

} // namespace
