// The history's list type: it reads and changes as a QList does, and a copy of it (the writer's
// snapshot) shares its blocks, so that a change copies a block, never the whole list.
#include "Quorvane/history/SharedBlockList.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>

using quorvane::SharedBlockList;

namespace {

// A value that counts its copies.
struct Counted {
    int value = 0;
    static inline int copies = 0;

    Counted() = default;
    explicit Counted(int v)
        : value(v)
    { }
    Counted(const Counted &other)
        : value(other.value)
    {
        ++copies;
    }
    Counted(Counted &&other) noexcept = default;
    Counted &operator=(const Counted &other)
    {
        value = other.value;
        ++copies;
        return *this;
    }
    Counted &operator=(Counted &&other) noexcept = default;
    bool operator==(const Counted &) const = default;
};

QList<int> valuesOf(const SharedBlockList<int> &list)
{
    QList<int> out;
    for (const int value : list)
        out.append(value);
    return out;
}

// Random changes of every kind, with copies taken along the way: the list always reads as a QList
// changed the same way (by position, by iterator, from either end), and every copy keeps the
// values it had when it was taken.
TEST(SharedBlockList, ReadsAndChangesAsAListWhileCopiesKeepTheirValues)
{
    std::mt19937 random(7);
    const auto below
        = [&](qsizetype n) { return qsizetype(std::uniform_int_distribution<qsizetype>(0, n - 1)(random)); };
    QList<int> start(3 * SharedBlockList<int>::blockSize + 17);
    std::iota(start.begin(), start.end(), 0);
    SharedBlockList<int> list = start;
    QList<int> expected = start;
    std::vector<std::pair<SharedBlockList<int>, QList<int>>> copies;
    int next = 100'000;
    for (int step = 0; step < 4000; ++step) {
        switch (below(expected.isEmpty() ? 2 : 8)) {
        case 0:
            list.prepend(next);
            expected.prepend(next++);
            break;
        case 1: {
            const qsizetype at = below(expected.size() + 1);
            list.insert(at, next);
            expected.insert(at, next++);
            break;
        }
        case 2:
        case 3: {
            const qsizetype at = below(expected.size());
            list.modify(at) = next;
            expected[at] = next++;
            break;
        }
        case 4: {
            const int modulus = int(2 + below(400));
            const int rest = int(below(modulus));
            const auto drop = [&](int value) { return value % modulus == rest; };
            EXPECT_EQ(list.removeIf(drop), expected.removeIf(drop));
            break;
        }
        case 5:
            if (below(50) == 0) {
                list.clear();
                expected.clear();
            }
            break;
        default:
            if (copies.size() < 20)
                copies.emplace_back(list, expected);
        }
        ASSERT_EQ(list.size(), expected.size()) << "step " << step;
        if (step % 50 != 0)
            continue;
        ASSERT_EQ(valuesOf(list), expected) << "step " << step;
        ASSERT_TRUE(list == expected);
        for (qsizetype i = 0; i < expected.size(); i += 1 + below(40))
            ASSERT_EQ(list[i], expected[i]) << "position " << i;
        if (!expected.isEmpty()) {
            const qsizetype at = below(expected.size());
            const auto it = list.iteratorAt(at);
            EXPECT_EQ(it - list.begin(), at);
            EXPECT_EQ(*it, expected[at]);
            EXPECT_EQ(*(list.end() - 1), expected.last());
            EXPECT_EQ(list.end() - list.begin(), expected.size());
            EXPECT_TRUE(std::is_sorted(list.begin(), list.end()) == std::is_sorted(expected.begin(), expected.end()));
        }
        for (const auto &[copy, values] : copies)
            ASSERT_EQ(copy.toList(), values) << "a copy changed with the list, step " << step;
    }
}

// A copy of a long list (as the writer holds it) costs no value copied; a change made while it is
// held copies the one block it touches, and the copy keeps the old value. A list made from a QList
// reads that QList's own values.
TEST(SharedBlockList, AChangeWhileACopyIsHeldCopiesOnlyTheBlockItTouches)
{
    constexpr int size = 100'000;
    QList<Counted> values;
    values.reserve(size);
    for (int i = 0; i < size; ++i)
        values.append(Counted(i));

    Counted::copies = 0;
    SharedBlockList<Counted> list = values;
    EXPECT_EQ(&list[size / 2], &std::as_const(values)[size / 2]) << "made without a copy";
    const SharedBlockList<Counted> snapshot = list;
    EXPECT_EQ(Counted::copies, 0);

    const struct {
        const char *name;
        std::function<void(SharedBlockList<Counted> &)> change;
    } changes[] = {
        { "a value changed", [](auto &l) { l.modify(size / 3).value = -1; } },
        { "a value put in front", [](auto &l) { l.prepend(Counted(-2)); } },
        { "a value inserted", [](auto &l) { l.insert(size / 4, Counted(-3)); } },
        { "a value removed", [](auto &l) { (void)l.removeIf([](const Counted &c) { return c.value == size / 5; }); } },
    };
    for (const auto &c : changes) {
        SharedBlockList<Counted> live = snapshot;
        const Counted *far = &live[size - 10];
        Counted::copies = 0;
        c.change(live);
        EXPECT_LE(Counted::copies, SharedBlockList<Counted>::blockSize) << c.name;
        EXPECT_EQ(&live[live.size() - 10], far) << c.name << ": the untouched values are still shared";
        EXPECT_TRUE(snapshot == values) << c.name << ": the copy kept its values";
    }
    // A list shared with nothing changes its own blocks in place.
    SharedBlockList<Counted> alone = snapshot;
    alone.modify(7).value = 1;
    Counted::copies = 0;
    alone.modify(8).value = 2;
    alone.prepend(Counted(3));
    EXPECT_EQ(Counted::copies, 0);
}

// Many values put in front one by one, as dictations arrive over years: the blocks stay about
// their size, so that finding a position stays a short search.
TEST(SharedBlockList, BlocksKeepTheirSizeAsValuesArriveAndGo)
{
    SharedBlockList<QString> list;
    for (int i = 0; i < 10'000; ++i)
        list.prepend(QString::number(i));
    EXPECT_LE(list.blockCount(), 10'000 / SharedBlockList<QString>::blockSize + 1);
    for (int i = 0; i < 3'000; ++i)
        list.insert(5'000, QStringLiteral("x"));
    EXPECT_LE(list.blockCount(), 13'000 / SharedBlockList<QString>::blockSize + 3);
    (void)list.removeIf([](const QString &text) { return text != QStringLiteral("x") && text.toInt() % 7 != 0; });
    EXPECT_EQ(list.size(), 3'000 + 1'429);
    EXPECT_LE(list.blockCount(), 2 * (list.size() / SharedBlockList<QString>::blockSize + 1));
    EXPECT_EQ(list.first(), QStringLiteral("9996"));
    EXPECT_EQ(list.last(), QStringLiteral("0"));
}

} // namespace
