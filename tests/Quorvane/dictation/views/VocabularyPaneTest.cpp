/*
 * Drives a VocabularyPane shown over a real VocabularyStore whose file lives in a temporary
 * folder, finding the pane's widgets by object name and checking them against the store. Typing
 * and clicks sent through QTest reach the store through the pane. Changes made straight on the
 * store are expected to reshape the pane's rows, its section title and its empty-state label, so
 * the pane must follow the store's change signal rather than only its own actions.
 */
#include "Quorvane/dictation/views/VocabularyPane.h"
#include "Quorvane/dictation/VocabularyStore.h"

#include "platform/fake/FakeTime.h"
#include "tests/support/RunTask.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace quorvane;

namespace {

class VocabularyPaneTest : public test::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The event callback throws every event away; these tests judge by the store's entries,
        // not by its recorded events.
        m_store = std::make_unique<VocabularyStore>(
            filePath(QStringLiteral("vocabulary.json")), m_time, [](const QString &, const QVariantMap &) {});
        // The pane keeps a reference to the store, so the store has to outlive it; members are
        // destroyed in reverse order, and m_pane is declared after m_store.
        m_pane = std::make_unique<VocabularyPane>(*m_store);
        // Shown so that the key and mouse events QTest sends are delivered to the fields and
        // buttons.
        m_pane->show();
    }

    // Yields null when no child of type T has that object name; callers that dereference at once
    // rely on the pane having built it.
    template <typename T> T *child(const char *name) const { return m_pane->findChild<T *>(QString::fromLatin1(name)); }

    // Rows still on screen (removed rows are deleted on the next event-loop turn).
    QList<QWidget *> rows() const
    {
        // Runs pending deleteLater requests first, so rows the pane has already dropped no longer
        // turn up in findChildren.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return m_pane->findChildren<QWidget *>(QStringLiteral("vocabularyRow"));
    }

    QString savedTitle() const { return child<QGroupBox>("savedSection")->title(); }

    platform::FakeTime m_time;
    std::unique_ptr<VocabularyStore> m_store;
    std::unique_ptr<VocabularyPane> m_pane;
};

TEST_F(VocabularyPaneTest, AddIsEnabledOnlyWithACorrectSpellingAndClearsTheFields)
{
    auto *misheard = child<QLineEdit>("misheardField");
    auto *correct = child<QLineEdit>("correctField");
    auto *add = child<QPushButton>("addButton");
    EXPECT_EQ(misheard->placeholderText(), QStringLiteral("Optional: what was transcribed instead"));
    EXPECT_EQ(correct->placeholderText(), QStringLiteral("How it should appear, e.g. \"Acme Labs\""));
    EXPECT_FALSE(add->isEnabled());

    QTest::keyClicks(misheard, QStringLiteral(" ackme "));
    // Only whitespace in the correct field keeps Add disabled, even with a misheard form typed:
    // the check is made on trimmed text.
    QTest::keyClicks(correct, QStringLiteral("   "));
    EXPECT_FALSE(add->isEnabled());
    QTest::keyClicks(correct, QStringLiteral("Acme Labs "));
    EXPECT_TRUE(add->isEnabled());

    // Both fields were typed with surrounding spaces; the entry is stored trimmed, and the pane
    // then empties both fields, which disables Add again.
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(m_store->entries().size(), 1);
    EXPECT_EQ(m_store->entries()[0].correct, QStringLiteral("Acme Labs"));
    EXPECT_EQ(m_store->entries()[0].misheard, QStringLiteral("ackme"));
    EXPECT_EQ(m_pane->newMisheard(), QString());
    EXPECT_EQ(m_pane->newCorrect(), QString());
    EXPECT_FALSE(add->isEnabled());

    // Return in the form adds too, but never a blank term.
    QTest::keyClick(correct, Qt::Key_Return);
    // The Return above, on an empty field, added nothing; the entry count of 2 below shows only
    // this second Return went through.
    QTest::keyClicks(correct, QStringLiteral("Kubernetes"));
    QTest::keyClick(correct, Qt::Key_Return);
    ASSERT_EQ(m_store->entries().size(), 2);
    EXPECT_EQ(m_store->entries()[0].correct, QStringLiteral("Kubernetes"));
    EXPECT_EQ(m_pane->newCorrect(), QString());
}

TEST_F(VocabularyPaneTest, SavedSectionFollowsTheStore)
{
    EXPECT_EQ(savedTitle(), QStringLiteral("Saved (0)"));
    ASSERT_NE(child<QLabel>("emptyLabel"), nullptr);
    EXPECT_EQ(child<QLabel>("emptyLabel")->text(),
        QStringLiteral("No terms yet. Add proper nouns, technical jargon, and brand names that dictation "
                       "consistently mishears."));

    // Added on the store directly, bypassing the pane, so the title and rows below can only come
    // from the store's notification.
    m_store->add(QString(), QStringLiteral("Kubernetes"));
    m_store->add(QStringLiteral("ackme"), QStringLiteral("Acme Labs"));
    EXPECT_EQ(savedTitle(), QStringLiteral("Saved (2)"));
    const QList<QWidget *> shown = rows();
    ASSERT_EQ(shown.size(), 2);
    // Newest first; "was:" only for an entry with a misheard form.
    EXPECT_EQ(shown[0]->findChild<QLabel *>(QStringLiteral("correctLabel"))->text(), QStringLiteral("Acme Labs"));
    EXPECT_EQ(shown[0]->findChild<QLabel *>(QStringLiteral("misheardLabel"))->text(), QStringLiteral("was: ackme"));
    EXPECT_EQ(shown[1]->findChild<QLabel *>(QStringLiteral("correctLabel"))->text(), QStringLiteral("Kubernetes"));
    EXPECT_EQ(shown[1]->findChild<QLabel *>(QStringLiteral("misheardLabel")), nullptr);

    // The trash button removes its own row's entry, without asking.
    QTest::mouseClick(shown[0]->findChild<QToolButton *>(QStringLiteral("removeButton")), Qt::LeftButton);
    ASSERT_EQ(m_store->entries().size(), 1);
    EXPECT_EQ(m_store->entries()[0].correct, QStringLiteral("Kubernetes"));
    EXPECT_EQ(savedTitle(), QStringLiteral("Saved (1)"));
    EXPECT_EQ(rows().size(), 1);

    // Removing the last entry empties the list, and the empty-state label is expected back.
    m_store->remove(m_store->entries()[0]);
    EXPECT_EQ(rows().size(), 0);
    EXPECT_NE(child<QLabel>("emptyLabel"), nullptr);
}

} // namespace
