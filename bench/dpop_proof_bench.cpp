// Proof signing throughput: every authorised identity request makes one proof.
#include "TrelvoAccount/client/DPoPSigner.h"
#include "TrelvoAccount/client/InMemoryStorage.h"

#include <benchmark/benchmark.h>

#include <QUrl>

namespace {

void BM_GenerateProof(benchmark::State &state)
{
    const trelvo::DPoPSigner signer(std::make_shared<trelvo::InMemoryStorage>());
    const QUrl target(QStringLiteral("https://id.trelvo.dev/api/app-data-token"));
    const QString token = QStringLiteral("tas_0123456789abcdef0123456789abcdef");
    // Each call signs the same target, method and token, so every iteration is one proof, counted
    // as an item.
    for (auto _ : state)
        benchmark::DoNotOptimize(signer.generateProof(target, QStringLiteral("POST"), token));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenerateProof);

void BM_DerToRaw(benchmark::State &state)
{
    QByteArray der("\x30\x44\x02\x20", 4);
    der += QByteArray(32, '\x11') + QByteArray("\x02\x20", 2) + QByteArray(32, '\x22');
    // The same fixed input every iteration, so only the conversion with its component size of 32
    // is timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(trelvo::DPoPSigner::derToJoseECDSA(der, 32));
}
BENCHMARK(BM_DerToRaw);

} // namespace
