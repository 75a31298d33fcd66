/*
 * Tests how the orchestrator joins chain segments into one text and how it manages the current
 * chain and the list of saved chains, using the shared DictationFixture fakes. Each mutation is
 * checked on three outputs: the chain itself, the texts written to the fake pasteboard and the
 * analytics events. Saved chains are compared by their joined text, newest first, and the tests
 * show that duplicates are detected and removed by that text rather than by segment ids.
 */
#include "DictationFixture.h"

namespace quorvane::test {
namespace {

using O = DictationOrchestrator;

// The static counter gives each segment a createdAt one second later than the last, counting from
// a fixed epoch second, so times stay distinct across tests; ids are random on each call.
O::ChainSegment segment(const QString &text, bool appended = false)
{
    static int tick = 0;
    return O::ChainSegment{
        QUuid::createUuid(), text, appended, platform::TimePoint{std::chrono::seconds{1'700'000'000 + ++tick}}};
}

// Only the first segment starts the chain; every later one is marked appended.
O::Chain chainOf(const QStringList &texts)
{
    O::Chain chain;
    for (qsizetype i = 0; i < texts.size(); ++i)
        chain.append(segment(texts[i], i > 0));
    return chain;
}

// The separator is ". " unless the previous kept text already ends in ".", "!" or "?", in which
// case it is just a space. Segments are trimmed, including no-break and ideographic spaces, and
// blank ones are dropped, so {"", "b"} gives "b" with no leading separator.
TEST(DictationChainJoin, JoinsTrimmedSegmentsWithSentenceSeparators)
{
    const std::pair<QStringList, QString> cases[] = {
        {{}, ""},
        {{"  a  "}, "a"},
        {{"\n a \n"}, "a"},
        {{"hello", "world"}, "hello. world"},
        {{"Done!", "next"}, "Done! next"},
        {{"a?", " b"}, "a? b"},
        {{"a.", "b"}, "a. b"},
        {{"a", "", "b"}, "a. b"},
        {{" ", "\t", ""}, ""},
        {{"", "b"}, "b"},
        // A newline dictated at the end of a later segment stays, and counts as its last character.
        {{"a", "b\n", "c"}, "a. b\n. c"},
        {{"a", "\n"}, "a. \n"},
        // Only a whole character "." ends a sentence; one carrying an accent does not.
        {{QString::fromUtf16(u"x.\u0301"), "y"}, QString::fromUtf16(u"x.\u0301. y")},
        {{QString::fromUtf16(u"caf\u00E9"), QString::fromUtf16(u"\u00A0ol\u00E9\u3000")},
            QString::fromUtf16(u"caf\u00E9. ol\u00E9")},
    };
    for (const auto &[texts, joined] : cases) {
        // The trace joins the segments with '|' so a failing case shows its inputs.
        SCOPED_TRACE(texts.join('|').toStdString());
        EXPECT_EQ(O::joinChain(chainOf(texts)), joined);
    }
}

// Adds helpers that set up state directly through restoreChain and read the saved list as joined
// texts, newest first.
class DictationChainsTest : public DictationFixture
{
public:
    // Makes `texts` the current chain with no trace in the pasteboard or analytics.
    void setCurrent(const QStringList &texts)
    {
        // restoreChain also saves the chain it replaces, so setCurrent can add to the saved list;
        // clearing the fakes afterwards hides only its pasteboard write and events.
        orchestrator->restoreChain(chainOf(texts));
        pasteboard.writes.clear();
        analytics.events.clear();
    }
    [[nodiscard]] QStringList savedTexts() const
    {
        QStringList out;
        for (const O::Chain &chain : orchestrator->savedChains())
            out << O::joinChain(chain);
        return out;
    }
};

TEST_F(DictationChainsTest, SavingSkipsBlankAndRepeatedChainsAndKeepsTen)
{
    // A new dictation without Command saves the chain before it, unless the newest saved one reads the same.
    transcriber.replyText = "same";
    // Three dictations of the same text: the second saves the first, and the third's save is
    // skipped because the newest saved chain reads the same, leaving one entry.
    for (int i = 0; i < 3; ++i) {
        dictate();
        wait(1500);
    }
    EXPECT_EQ(savedTexts(), QStringList{"same"});

    // setCurrent also tries to save the current "same" chain, which is skipped as a repeat;
    // clearing then meets a blank chain.
    setCurrent({" ", "\n"});
    orchestrator->clearCurrentChain();
    EXPECT_EQ(savedTexts(), QStringList{"same"}) << "a blank chain is never saved";

    // Worked count: the first restore replaces an empty chain, so nothing is saved; the next ten
    // save chain 0 to chain 9, making eleven entries with "same", and the cap drops the oldest,
    // "same".
    for (int i = 0; i < 11; ++i)
        orchestrator->restoreChain(chainOf({QStringLiteral("chain %1").arg(i)}));
    // Each restore saved the chain before it: "same"'s successor is gone with the cap.
    ASSERT_EQ(orchestrator->savedChains().size(), O::maxSavedChains);
    EXPECT_EQ(savedTexts().first(), "chain 9");
    EXPECT_EQ(savedTexts().last(), "chain 0");
}

TEST_F(DictationChainsTest, RemoveSegment)
{
    setCurrent({"a", "b", "c"});
    const O::Chain before = orchestrator->currentChain();

    // An unknown id changes nothing and neither writes to the pasteboard nor records an event.
    orchestrator->removeSegment(QUuid::createUuid());
    EXPECT_EQ(orchestrator->currentChain(), before);
    EXPECT_TRUE(pasteboard.writes.isEmpty());
    EXPECT_TRUE(analytics.events.isEmpty());

    // Removing the first segment promotes the next one, keeping its id and time but clearing its
    // appended flag, then rewrites the pasteboard.
    orchestrator->removeSegment(before[0].id);
    ASSERT_EQ(orchestrator->currentChain().size(), 2);
    const O::ChainSegment first = orchestrator->currentChain()[0];
    EXPECT_EQ(first.id, before[1].id);
    EXPECT_FALSE(first.isAppended) << "the new first segment starts the chain";
    EXPECT_EQ(first.createdAt, before[1].createdAt);
    EXPECT_TRUE(orchestrator->currentChain()[1].isAppended);
    EXPECT_EQ(pasteboard.current(), "b. c");
    EXPECT_EQ(analytics.last("segment_removed"), (QVariantMap{{"remaining_segments", 2LL}}));

    orchestrator->removeSegment(before[2].id);
    orchestrator->removeSegment(before[1].id);
    EXPECT_TRUE(orchestrator->currentChain().isEmpty());
    // Each removal writes the rejoined text, ending with an empty write once the chain is gone.
    EXPECT_EQ(pasteboard.writes, (QStringList{"b. c", "b", ""}));
    EXPECT_EQ(analytics.last("segment_removed"), (QVariantMap{{"remaining_segments", 0LL}}));
}

TEST_F(DictationChainsTest, RestoreSavesTheCurrentChainAndDropsEveryCopy)
{
    const O::Chain target = chainOf({"x", "y"});
    setCurrent({"x", "y"});
    orchestrator->clearCurrentChain(); // saved: [x. y]
    setCurrent({"other"});
    orchestrator->clearCurrentChain(); // saved: [other, x. y]
    transcriber.replyText = "x. y"; // a dictated chain reading the same
    dictate();
    wait(1500);
    // The dictated "x. y" is saved here, so two saved chains read "x. y" with "other" between
    // them.
    setCurrent({"current"}); // saves the dictated chain
    ASSERT_EQ(savedTexts(), (QStringList{"x. y", "other", "x. y"}));

    // Restoring saves "current" and removes every saved chain whose text matches the target, not
    // just one, so both "x. y" entries go.
    orchestrator->restoreChain(target);
    EXPECT_EQ(orchestrator->currentChain(), target) << "ids, flags and times are kept";
    EXPECT_EQ(savedTexts(), (QStringList{"current", "other"}));
    EXPECT_EQ(pasteboard.writes, QStringList{"x. y"});
    // characters is 4 because it counts the joined "x. y", not the segments' own texts, which
    // total 2.
    EXPECT_EQ(analytics.last("chain_restored"), (QVariantMap{{"segments", 2LL}, {"characters", 4LL}}));

    analytics.events.clear();
    // An empty chain is ignored: the current chain stays and nothing is recorded.
    orchestrator->restoreChain({});
    EXPECT_EQ(orchestrator->currentChain(), target);
    EXPECT_TRUE(analytics.events.isEmpty());
}

TEST_F(DictationChainsTest, AppendSavedChainToCurrent)
{
    const O::Chain saved = chainOf({"p", "q"});

    // On an empty current chain the saved chain's ids are kept and its first segment stays
    // unappended.
    orchestrator->appendChainToCurrent(saved);
    ASSERT_EQ(orchestrator->currentChain().size(), 2);
    EXPECT_FALSE(orchestrator->currentChain()[0].isAppended) << "it starts the empty chain";
    EXPECT_TRUE(orchestrator->currentChain()[1].isAppended);
    EXPECT_EQ(orchestrator->currentChain()[0].id, saved[0].id);
    EXPECT_EQ(pasteboard.current(), "p. q");
    EXPECT_EQ(
        analytics.last("chain_appended_from_saved"), (QVariantMap{{"added_segments", 2LL}, {"current_segments", 2LL}}));

    // Onto a non-empty chain every copy is appended, and saved chains reading the same go.
    setCurrent({"one"});
    orchestrator->clearCurrentChain();
    setCurrent({"p", "q"});
    orchestrator->clearCurrentChain();
    setCurrent({"start"});
    ASSERT_EQ(savedTexts(), (QStringList{"p. q", "one"}));
    // Appending a chain that reads "p. q" removes the saved "p. q" even though this copy has fresh
    // ids, and the existing segment stays first.
    orchestrator->appendChainToCurrent(chainOf({"p", "q"}));
    EXPECT_EQ(orchestrator->currentChain().size(), 3);
    EXPECT_TRUE(orchestrator->currentChain()[1].isAppended);
    EXPECT_EQ(pasteboard.current(), "start. p. q");
    EXPECT_EQ(savedTexts(), QStringList{"one"});
    EXPECT_EQ(
        analytics.last("chain_appended_from_saved"), (QVariantMap{{"added_segments", 2LL}, {"current_segments", 3LL}}));

    analytics.events.clear();
    pasteboard.writes.clear();
    orchestrator->appendChainToCurrent({});
    EXPECT_TRUE(analytics.events.isEmpty());
    EXPECT_TRUE(pasteboard.writes.isEmpty());
}

TEST_F(DictationChainsTest, DeleteClearAndCopy)
{
    setCurrent({"keep"});
    orchestrator->clearCurrentChain();
    EXPECT_TRUE(orchestrator->currentChain().isEmpty());
    // Clearing writes the empty string to the pasteboard and saves the cleared chain.
    EXPECT_EQ(pasteboard.writes, QStringList{""});
    EXPECT_EQ(savedTexts(), QStringList{"keep"});
    EXPECT_EQ(analytics.names(), QStringList{"chain_cleared"});

    analytics.events.clear();
    pasteboard.writes.clear();
    orchestrator->clearCurrentChain();
    orchestrator->copyCurrentChain();
    orchestrator->copyChainText(chainOf({" ", ""}));
    EXPECT_TRUE(analytics.events.isEmpty()) << "empty chains neither copy nor record";
    EXPECT_TRUE(pasteboard.writes.isEmpty());

    // A fresh chain with new ids but the same text removes the saved one; a second delete finds
    // nothing yet still records an event.
    orchestrator->deleteSavedChain(chainOf({"keep"}));
    EXPECT_TRUE(orchestrator->savedChains().isEmpty());
    orchestrator->deleteSavedChain(chainOf({"keep"}));
    EXPECT_EQ(analytics.names(), (QStringList{"saved_chain_deleted", "saved_chain_deleted"}));

    analytics.events.clear();
    setCurrent({"a", "b"});
    orchestrator->copyCurrentChain();
    orchestrator->copyChainText(chainOf({QString::fromUtf16(u"\U0001F44B\U0001F3FD hi")}));
    EXPECT_EQ(pasteboard.writes, (QStringList{"a. b", QString::fromUtf16(u"\U0001F44B\U0001F3FD hi")}));
    EXPECT_EQ(analytics.names(), (QStringList{"chain_recopied", "chain_text_copied"}));
    // The wave and skin tone form one character, so the count is 4 rather than the 7 UTF-16 units
    // the string holds.
    EXPECT_EQ(analytics.last("chain_text_copied"), (QVariantMap{{"characters", 4LL}}));
    // Recopying records no properties; last also returns an empty map for an event never recorded,
    // so the names check above is what proves it fired.
    EXPECT_EQ(analytics.last("chain_recopied"), QVariantMap{});
}

} // namespace
} // namespace quorvane::test
