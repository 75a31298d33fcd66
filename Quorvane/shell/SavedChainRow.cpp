/*
 * Builds one row of the saved-chains list: a clickable summary with a chevron, a clamped preview
 * of the joined chain and its part count, a numbered list of the segments, and a row of action
 * buttons. Clicking the summary toggles expansion through setExpanded. That calls showExpansion to
 * update the chevron, the preview's line limit and the segment list, and the list then fades in
 * through animateOpening when it opens. Each action passes the orchestrator a copy of the chain,
 * because the orchestrator may delete the row in response.
 */
#include "Quorvane/shell/SavedChainRow.h"

#include "Quorvane/ui/ClampedLabel.h"
#include "Quorvane/ui/PlainButton.h"
#include "Quorvane/ui/Theme.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// The clickable summary: its labels let clicks through to it.
class SummaryButton final : public QAbstractButton
{
public:
    using QAbstractButton::QAbstractButton;

protected:
    // Painting nothing leaves only the child labels visible, while the whole summary area stays
    // one clickable button.
    void paintEvent(QPaintEvent *) override { }
};

QLabel *captionLabel(const QString &text, Theme::TextStyle style, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Plain text, so the caption is never interpreted as rich-text markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(style));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

} // namespace

SavedChainRow::SavedChainRow(
    DictationOrchestrator::Chain chain, DictationOrchestrator &orchestrator, bool expanded, QWidget *parent)
    : QWidget(parent)
    , m_chain(std::move(chain))
    , m_orchestrator(orchestrator)
    , m_expanded(expanded)
{
    setObjectName(QStringLiteral("savedChainRow"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 3, 0, 3);
    column->setSpacing(4);

    auto *summary = new SummaryButton(this);
    summary->setObjectName(QStringLiteral("summaryButton"));
    summary->setCursor(Qt::PointingHandCursor);
    summary->setFocusPolicy(Qt::NoFocus);
    // Its preview wraps to the width it gets: it asks for no more than that, and takes the height
    // of the lines it wraps to, so a row narrowed (by a scroll bar, say) makes room for them.
    summary->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto *summaryRow = new QHBoxLayout(summary);
    summaryRow->setContentsMargins(0, 0, 0, 0);
    summaryRow->setSpacing(6);
    m_chevron = new QLabel(summary);
    m_chevron->setObjectName(QStringLiteral("chevron"));
    m_chevron->setFixedWidth(10);
    m_chevron->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    summaryRow->addWidget(m_chevron, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_preview = new ClampedLabel(DictationOrchestrator::joinChain(m_chain), collapsedLines, summary);
    m_preview->setObjectName(QStringLiteral("chainPreview"));
    m_preview->setFont(Theme::font(previewSize));
    m_preview->setColor(Theme::primaryText());
    // Only the horizontal policy changes; the vertical one that ClampedLabel set is kept.
    m_preview->setSizePolicy(QSizePolicy::Expanding, m_preview->sizePolicy().verticalPolicy());
    texts->addWidget(m_preview);
    auto *parts = captionLabel(partCount(m_chain.size()), Theme::TextStyle::Caption2, Theme::tertiaryText(), summary);
    parts->setObjectName(QStringLiteral("chainPartCount"));
    texts->addWidget(parts);
    summaryRow->addLayout(texts, 1);
    column->addWidget(summary);
    connect(summary, &QAbstractButton::clicked, this, [this]() {
        // setExpanded runs first so that showExpansion has made the list visible before
        // animateOpening checks it; the signal then reports the new state.
        setExpanded(!m_expanded);
        if (m_expanded)
            animateOpening();
        Q_EMIT expandedChanged(m_expanded);
    });

    // The numbered segments, shown while expanded when there is more than one.
    m_segments = new QWidget(this);
    m_segments->setObjectName(QStringLiteral("segmentList"));
    auto *list = new QVBoxLayout(m_segments);
    list->setContentsMargins(listIndent, 0, 0, 0);
    list->setSpacing(2);
    // A line is built for every segment, even for a one-part chain, whose list stays hidden.
    for (qsizetype i = 0; i < m_chain.size(); ++i) {
        auto *line = new QHBoxLayout;
        line->setSpacing(6);
        auto *number = captionLabel(
            QStringLiteral("%1.").arg(i + 1), Theme::TextStyle::Caption2, Theme::tertiaryText(), m_segments);
        number->setObjectName(QStringLiteral("segmentNumber"));
        number->setFixedWidth(16);
        number->setAlignment(Qt::AlignRight | Qt::AlignTop);
        line->addWidget(number, 0, Qt::AlignTop);
        // Each segment text gets 0 for its line count, the same value showExpansion gives the
        // preview while expanded.
        auto *text = new ClampedLabel(m_chain[i].text, 0, m_segments);
        text->setObjectName(QStringLiteral("segmentText"));
        text->setFont(Theme::font(previewSize));
        text->setColor(Theme::withAlpha(Theme::primaryText(), 0.85));
        text->setSizePolicy(QSizePolicy::Expanding, text->sizePolicy().verticalPolicy());
        line->addWidget(text, 1);
        list->addLayout(line);
    }
    column->addWidget(m_segments);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(12);
    actions->addSpacing(16);
    const QFont caption = Theme::font(Theme::TextStyle::Caption);
    struct Action {
        const char *name;
        const char *title;
        const char *help;
        void (DictationOrchestrator::*operation)(const DictationOrchestrator::Chain &);
    };
    // Each entry pairs a button's name, title and tooltip with the orchestrator operation it runs,
    // held as a pointer to a member function.
    static constexpr Action actionTable[] = {
        { "appendButton", "Append", "Add this chain onto the end of the active chain",
            &DictationOrchestrator::appendChainToCurrent },
        { "makeCurrentButton", "Make current", "Replace the active chain with this one",
            &DictationOrchestrator::restoreChain },
        { "copyChainButton", "Copy", "Copy this chain's text to the clipboard", &DictationOrchestrator::copyChainText },
    };
    for (const Action &action : actionTable) {
        auto *button = new PlainButton(QString::fromLatin1(action.title), caption, Theme::accent(), this);
        button->setObjectName(QLatin1String(action.name));
        button->setToolTip(QString::fromLatin1(action.help));
        const auto operation = action.operation;
        connect(button, &QAbstractButton::clicked, this, [this, operation]() {
            // The call may rebuild the list and delete this row: work on a copy.
            const DictationOrchestrator::Chain chain = m_chain;
            (m_orchestrator.*operation)(chain);
        });
        actions->addWidget(button);
    }
    actions->addStretch(1);
    auto *trash
        = new PlainButton(Theme::Symbol::Trash, caption.pixelSize(), Theme::withAlpha(Theme::red(), 0.55), this);
    trash->setObjectName(QStringLiteral("deleteChainButton"));
    trash->setToolTip(QStringLiteral("Delete this saved chain"));
    connect(trash, &QAbstractButton::clicked, this, [this]() {
        // The same copy as for the other actions, since deleting the chain may delete this row.
        const DictationOrchestrator::Chain chain = m_chain;
        m_orchestrator.deleteSavedChain(chain);
    });
    actions->addWidget(trash);
    column->addLayout(actions);

    // Applies the initial `expanded` value, which setExpanded would skip as unchanged.
    showExpansion();
}

void SavedChainRow::setExpanded(bool expanded)
{
    // An unchanged value returns early, so a fade in progress is not cut short.
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    showExpansion();
}

QString SavedChainRow::partCount(qsizetype count)
{
    // For example, 1 gives "1 part", 3 gives "3 parts" and 0 gives "0 parts".
    return QStringLiteral("%1 part%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

void SavedChainRow::animateOpening()
{
    // The list stays hidden for a one-part chain, so there is nothing to fade.
    if (!m_segments->isVisible())
        return;
    // The segments fade in rather than appear at once, so the eye can follow where they came from.
    // Only their opacity changes: the window takes its final size at once, as without the fade.
    auto *fade = new QGraphicsOpacityEffect(m_segments);
    fade->setOpacity(0);
    // The list takes the effect, and replacing or removing it deletes the effect.
    m_segments->setGraphicsEffect(fade);
    auto *opening = new QPropertyAnimation(fade, "opacity", this);
    opening->setDuration(expandMilliseconds);
    opening->setEasingCurve(QEasingCurve::OutCubic);
    opening->setStartValue(0.0);
    opening->setEndValue(1.0);
    // Drawn without the effect once opaque: an effect renders the list through an extra buffer.
    connect(opening, &QPropertyAnimation::finished, m_segments,
        [segments = m_segments]() { segments->setGraphicsEffect(nullptr); });
    m_opening = opening;
    // DeleteWhenStopped frees the animation whether it finishes or is stopped.
    opening->start(QAbstractAnimation::DeleteWhenStopped);
}

void SavedChainRow::showExpansion()
{
    if (m_opening) {
        m_opening->stop(); // stopping deletes it and skips `finished`
        // Because `finished` does not run after a stop, the effect is removed here, which leaves
        // the list opaque.
        m_segments->setGraphicsEffect(nullptr);
    }
    const int size = Theme::font(Theme::TextStyle::Caption2).pixelSize();
    m_chevron->setPixmap(Theme::symbolPixmap(m_expanded ? Theme::Symbol::Expanded : Theme::Symbol::Collapsed,
        Theme::secondaryText(), qMin(size, 10), devicePixelRatioF()));
    m_preview->setMaxLines(m_expanded ? 0 : collapsedLines);
    // The segment list shows only while expanded and only for a chain of more than one part.
    m_segments->setVisible(m_expanded && m_chain.size() > 1);
}

} // namespace quorvane
