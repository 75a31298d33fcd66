#include "Quorvane/dictation/VocabularyStore.h"

#include "platform/fake/FakeTime.h"
#include "tests/Quorvane/dictation/ReferenceCorrections.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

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

} // namespace
