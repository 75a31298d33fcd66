/*
 * Shows a form for adding a vocabulary term and a list of the store's saved terms, which is
 * rebuilt from scratch whenever the store emits entriesChanged. Typing a correct spelling enables
 * Add. The button, or Return in either field, passes both texts to the store and clears the form.
 * Each saved row keeps a copy of its entry so that its trash button can ask the store to remove
 * it. The pane never edits the list itself.
 */
#include "Quorvane/dictation/views/VocabularyPane.h"

#include "Quorvane/dictation/VocabularyStore.h"
#include "Quorvane/ui/Theme.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// The trash symbol, tinted red at 70 % opacity. The shared drawing, not the widget style's
// stand-in, which is a shapeless block once tinted.
QIcon trashIcon(const QWidget *widget)
{
    // Drawn at the style's small-icon size and at the widget's device pixel ratio, so the icon
    // stays sharp on high-density screens.
    const int extent = widget->style()->pixelMetric(QStyle::PM_SmallIconSize);
    return QIcon(Theme::symbolPixmap(
        Theme::Symbol::Trash, Theme::withAlpha(Theme::red(), 0.7), extent, widget->devicePixelRatioF()));
}

QColor secondaryColor(const QWidget *widget)
{
    // The palette's placeholder colour serves as the muted colour for secondary labels.
    return widget->palette().color(QPalette::PlaceholderText);
}

} // namespace

VocabularyPane::VocabularyPane(VocabularyStore &store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    auto *layout = new QVBoxLayout(this);

    auto *addSection = new QGroupBox(QStringLiteral("Add term"), this);
    addSection->setObjectName(QStringLiteral("addTermSection"));
    auto *form = new QFormLayout(addSection);
    m_misheardField = new QLineEdit(addSection);
    m_misheardField->setObjectName(QStringLiteral("misheardField"));
    m_misheardField->setPlaceholderText(QStringLiteral("Optional: what was transcribed instead"));
    form->addRow(QStringLiteral("Misheard (optional)"), m_misheardField);
    m_correctField = new QLineEdit(addSection);
    m_correctField->setObjectName(QStringLiteral("correctField"));
    m_correctField->setPlaceholderText(QStringLiteral("How it should appear, e.g. \"Acme Labs\""));
    form->addRow(QStringLiteral("Correct"), m_correctField);
    m_addButton = new QPushButton(QStringLiteral("Add"), addSection);
    m_addButton->setObjectName(QStringLiteral("addButton"));
    form->addRow(QString(), m_addButton);
    layout->addWidget(addSection);

    m_savedSection = new QGroupBox(this);
    m_savedSection->setObjectName(QStringLiteral("savedSection"));
    m_savedLayout = new QVBoxLayout(m_savedSection);
    layout->addWidget(m_savedSection);
    layout->addStretch(1);

    connect(m_correctField, &QLineEdit::textChanged, this, &VocabularyPane::updateAddButton);
    connect(m_addButton, &QPushButton::clicked, this, &VocabularyPane::addTerm);
    // Return in either field adds the term, like pressing the button.
    connect(m_correctField, &QLineEdit::returnPressed, this, &VocabularyPane::addTerm);
    connect(m_misheardField, &QLineEdit::returnPressed, this, &VocabularyPane::addTerm);
    // The list follows the store: each change to its entries rebuilds every row.
    connect(&m_store, &VocabularyStore::entriesChanged, this, &VocabularyPane::rebuildSaved);

    // Both run once, so the button starts disabled for the empty form and the list shows the
    // store's current entries.
    updateAddButton();
    rebuildSaved();
}

QString VocabularyPane::newMisheard() const
{
    return m_misheardField->text();
}

QString VocabularyPane::newCorrect() const
{
    return m_correctField->text();
}

void VocabularyPane::setNewMisheard(const QString &text)
{
    m_misheardField->setText(text);
}

void VocabularyPane::setNewCorrect(const QString &text)
{
    m_correctField->setText(text);
}

void VocabularyPane::updateAddButton()
{
    // Only the correct spelling is required. Whitespace alone keeps the button off.
    m_addButton->setEnabled(!m_correctField->text().trimmed().isEmpty());
}

void VocabularyPane::addTerm()
{
    // Return bypasses the button, so this check guards that path too: with a blank correct field
    // nothing is added and the typed texts stay.
    if (!m_addButton->isEnabled())
        return;
    // The store trims; the texts go as typed.
    m_store.add(m_misheardField->text(), m_correctField->text());
    // Clearing the correct field emits textChanged, which disables the button again.
    m_misheardField->clear();
    m_correctField->clear();
}

void VocabularyPane::rebuildSaved()
{
    const QList<VocabularyStore::Entry> &entries = m_store.entries();
    m_savedSection->setTitle(QStringLiteral("Saved (%1)").arg(entries.size()));

    // Every old row goes before the rebuild. deleteLater is used because this can run while a
    // row's own remove button is still handling its click.
    while (QLayoutItem *item = m_savedLayout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }

    // With no entries, one smaller, muted hint label stands in for the rows.
    if (entries.isEmpty()) {
        auto *empty
            = new QLabel(QStringLiteral("No terms yet. Add proper nouns, technical jargon, and brand names that "
                                        "dictation consistently mishears."),
                m_savedSection);
        empty->setObjectName(QStringLiteral("emptyLabel"));
        empty->setWordWrap(true);
        QFont font = empty->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        empty->setFont(font);
        QPalette palette = empty->palette();
        palette.setColor(QPalette::WindowText, secondaryColor(this));
        empty->setPalette(palette);
        m_savedLayout->addWidget(empty);
        return;
    }

    // Built once and shared by every row's button.
    const QIcon trash = trashIcon(this);
    for (const VocabularyStore::Entry &entry : entries) {
        auto *row = new QWidget(m_savedSection);
        row->setObjectName(QStringLiteral("vocabularyRow"));
        row->setProperty("entryId", entry.id);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);

        auto *texts = new QVBoxLayout;
        auto *correct = new QLabel(entry.correct, row);
        correct->setObjectName(QStringLiteral("correctLabel"));
        // Plain text, so user-typed terms containing markup show as typed.
        correct->setTextFormat(Qt::PlainText);
        texts->addWidget(correct);
        // The "was:" line appears only when the entry has a misheard form, which may be empty.
        if (!entry.misheard.isEmpty()) {
            auto *was = new QLabel(QStringLiteral("was: ") + entry.misheard, row);
            was->setObjectName(QStringLiteral("misheardLabel"));
            was->setTextFormat(Qt::PlainText);
            QFont font = was->font();
            font.setPointSizeF(font.pointSizeF() * 0.75);
            was->setFont(font);
            QPalette palette = was->palette();
            palette.setColor(QPalette::WindowText, secondaryColor(this));
            was->setPalette(palette);
            texts->addWidget(was);
        }
        rowLayout->addLayout(texts);
        rowLayout->addStretch(1);

        auto *remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("removeButton"));
        remove->setAutoRaise(true);
        remove->setIcon(trash);
        remove->setAccessibleName(QStringLiteral("Remove %1").arg(entry.correct));
        // The entry is copied: the list it came from is replaced when the store changes.
        connect(remove, &QToolButton::clicked, this, [this, entry]() { m_store.remove(entry); });
        rowLayout->addWidget(remove);

        m_savedLayout->addWidget(row);
    }
}

} // namespace quorvane
