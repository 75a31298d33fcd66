/*
 * Builds the status window's widgets once, then keeps them in step with the dictation
 * orchestrator, the transcript history, the level meter and the optional keyboard access status
 * through their signals. Each change runs a refresh method that rewrites one section's text or
 * rows; chooseSections then picks which sections are visible, and refit or fit sets the window's
 * fixed height from what the layouts measure. fit sizes the scroll area holding the middle
 * sections so the whole window stays within any height limit, and emits sizeChanged when the size
 * moves. History changes are held back while the window is hidden and applied as it is shown, and
 * hiding scrolls back to the top and collapses expanded saved-chain rows.
 */
#include "Quorvane/shell/MenuBarView.h"

#include "Quorvane/dictation/AudioLevelMeter.h"
#include "Quorvane/dictation/Pasteboard.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/shell/DictationStatusText.h"
#include "Quorvane/shell/KeyboardAccessStatus.h"
#include "Quorvane/shell/SavedChainRow.h"
#include "Quorvane/ui/AudioWaveformView.h"
#include "Quorvane/ui/ClampedLabel.h"
#include "Quorvane/ui/MenuBarRowButton.h"
#include "Quorvane/ui/PathText.h"
#include "Quorvane/ui/PlainButton.h"
#include "Quorvane/ui/RelativeTime.h"
#include "Quorvane/ui/Theme.h"
#include "platform/Clock.h"
#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorvane {

namespace {

using O = DictationOrchestrator;

// Side of the idle/working state dot in logical pixels; circle() paints at this size and the dot
// label is fixed to it.
constexpr int dotSize = 8;
// The least of the sections kept in view on a screen too low for the rest.
constexpr int minimumSectionsHeight = 60;
// The live waveform takes the dot's place while recording, so the status row holds one or the
// other, never both.
constexpr QSize stateWaveformSize { 30, 16 };
// Width of the icon column in each segment row; the icon itself is drawn at the smaller of this
// and the caption's line height.
constexpr int segmentIconWidth = 14;

// Plain-text format keeps transcript text that happens to look like markup from being rendered as
// rich text; the colour goes through the palette's WindowText role.
QLabel *textLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

// Paints at physical resolution: with a device pixel ratio of 2 the pixmap is 16×16 pixels, yet it
// still lays out and draws as an 8×8 circle.
QPixmap circle(const QColor &colour, qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(dotSize, dotSize) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0, 0, dotSize, dotSize));
    return pixmap;
}

// Idle, and any tone the switch does not return for, falls through to the secondary text colour at
// 40% opacity.
QColor dotColour(DictationStatusText::Tone tone)
{
    switch (tone) {
    case DictationStatusText::Tone::Working:
        return Theme::yellow();
    case DictationStatusText::Tone::Success:
        return Theme::green();
    case DictationStatusText::Tone::Warning:
        return Theme::orange();
    case DictationStatusText::Tone::Idle:
        break;
    }
    return Theme::withAlpha(Theme::secondaryText(), 0.4);
}

// Drops a row now from the view's children, and its object on the next turn: the row may be the
// sender of the click that led here.
void discard(QWidget *row)
{
    row->hide();
    // Unparented at once so the layout, refit's findChildren pass and the next fit stop counting
    // it; the object itself lives until the event loop runs deleteLater.
    row->setParent(nullptr);
    row->deleteLater();
}

} // namespace

// Every dependency but systemLog, keyboardAccess and the action callbacks is dereferenced without
// a check, here or in a handler, so each must be non-null and outlive the view.
MenuBarView::MenuBarView(Dependencies deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
{
    setObjectName(QStringLiteral("statusWindow"));
    setWindowTitle(QStringLiteral("Quorvane"));
    setAccessibleName(QStringLiteral("Quorvane"));
    Theme::apply(this);

    // Top to bottom: header, status row, scrolled sections, action rows; the build methods also
    // fill the member pointers the refresh methods use later.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);
    column->addWidget(buildHeader());
    column->addWidget(divider());
    column->addWidget(buildStatusRow());
    column->addWidget(buildSections());
    column->addWidget(divider());
    column->addWidget(buildActions());

    O *orchestrator = m_deps.orchestrator;
    // Both signals change the status sentence, which reads the state and whether the next
    // dictation appends to the current chain.
    connect(orchestrator, &O::stateChanged, this, &MenuBarView::refreshState);
    connect(orchestrator, &O::appendingCurrentChanged, this, &MenuBarView::refreshState);
    // A chain change can move the chain between fewer than two parts and two or more, so the
    // visible section is chosen again before measuring.
    connect(orchestrator, &O::currentChainChanged, this, [this]() {
        refreshCurrentChain();
        chooseSections();
        refit();
    });
    connect(orchestrator, &O::savedChainsChanged, this, [this]() {
        refreshSavedChains();
        chooseSections();
        refit();
    });
    connect(m_deps.history, &TranscriptHistory::itemsChanged, this, &MenuBarView::historyChanged);
    connect(m_deps.levelMeter, &AudioLevelMeter::samplesChanged, this,
        [this]() { m_stateWaveform->setSamples(m_deps.levelMeter->samples()); });
    // The signal reports only later changes; this seeds the waveform with the samples the meter
    // holds now. It relies on buildStatusRow having run above.
    m_stateWaveform->setSamples(m_deps.levelMeter->samples());
    // Without a keyboard access status the key counts as readable: the remedy stays hidden and the
    // state text never shows a key problem.
    if (KeyboardAccessStatus *access = m_deps.keyboardAccess) {
        connect(access, &KeyboardAccessStatus::changed, this, [this]() {
            refreshState();
            refreshKeyboardRemedy();
            refit();
        });
    }

    // Fills every section once; chooseSections comes after the refreshes and refit comes last, so
    // the first height is measured from final texts and visibility.
    refreshState();
    refreshKeyboardRemedy();
    refreshRecentTranscript();
    refreshCurrentChain();
    refreshSavedChains();
    chooseSections();
    refit();
}

MenuBarView::~MenuBarView() = default;

// The keyboard remedy, last transcription or active chain, and saved chains sit in one column
// inside a scroll area whose height fit alone sets.
QWidget *MenuBarView::buildSections()
{
    m_sections = new QWidget;
    m_sections->setObjectName(QStringLiteral("sections"));
    auto *column = new QVBoxLayout(m_sections);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    column->addWidget(buildKeyboardRemedy());
    column->addWidget(divider());
    column->addWidget(buildRecentTranscript());
    column->addWidget(buildCurrentChain());
    m_savedDivider = divider();
    column->addWidget(m_savedDivider);
    column->addWidget(buildSavedChains());

    m_sectionsArea = new QScrollArea(this);
    m_sectionsArea->setObjectName(QStringLiteral("sectionsArea"));
    m_sectionsArea->setFrameShape(QFrame::NoFrame);
    m_sectionsArea->setWidgetResizable(true);
    m_sectionsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Starts at zero; fit reads the area's minimum height as the height it currently shows and
    // replaces it with the measured one.
    m_sectionsArea->setFixedHeight(0);
    // As wide as the window leaves them, as they were outside the scroll area: rows that would
    // like more room share what there is rather than reach past the right edge.
    m_sections->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_sectionsArea->setWidget(m_sections);
    // The window's own background shows through.
    m_sectionsArea->viewport()->setAutoFillBackground(false);
    m_sections->setAutoFillBackground(false);
    // A section that changes its size inside the scroll area tells only the scroll area.
    m_sections->installEventFilter(this);
    return m_sectionsArea;
}

// Logo, app title and a one-line hint; nothing here changes after construction.
QWidget *MenuBarView::buildHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *logo = new QLabel(header);
    logo->setObjectName(QStringLiteral("appLogo"));
    logo->setFixedSize(22, 22);
    // Rendered at the widget's device pixel ratio so the 22-pixel logo stays sharp on scaled
    // screens.
    logo->setPixmap(Theme::appLogo().pixmap(QSize(22, 22), devicePixelRatioF()));
    row->addWidget(logo, 0, Qt::AlignVCenter);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(
        textLabel(QStringLiteral("Quorvane"), Theme::font(Theme::TextStyle::Headline), Theme::primaryText(), header));
    auto *subtitle = textLabel(QStringLiteral("Hold or tap to dictate, paste with Ctrl+V"),
        Theme::font(Theme::TextStyle::Caption), Theme::secondaryText(), header);
    subtitle->setObjectName(QStringLiteral("headerSubtitle"));
    titles->addWidget(subtitle);
    row->addLayout(titles);
    row->addStretch(1);
    return header;
}

// refreshState keeps this row current; the dot widget holds both the waveform and the circle, and
// only one is visible at a time.
QWidget *MenuBarView::buildStatusRow()
{
    auto *status = new QWidget(this);
    status->setObjectName(QStringLiteral("statusRow"));
    auto *row = new QHBoxLayout(status);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    m_stateDot = new QWidget(status);
    m_stateDot->setObjectName(QStringLiteral("stateDot"));
    auto *dot = new QHBoxLayout(m_stateDot);
    dot->setContentsMargins(0, 0, 0, 0);
    // Needs the scheduler and clock from the dependencies; both are dereferenced here.
    m_stateWaveform = new AudioWaveformView(true, *m_deps.scheduler, *m_deps.clock, m_stateDot);
    m_stateWaveform->setObjectName(QStringLiteral("stateWaveform"));
    m_stateWaveform->setTint(Theme::accent());
    m_stateWaveform->setFixedSize(stateWaveformSize);
    dot->addWidget(m_stateWaveform);
    m_stateCircle = new QLabel(m_stateDot);
    m_stateCircle->setObjectName(QStringLiteral("stateCircle"));
    m_stateCircle->setFixedSize(dotSize, dotSize);
    dot->addWidget(m_stateCircle);
    row->addWidget(m_stateDot, 0, Qt::AlignVCenter);

    // Starts clamped to one line; refreshState switches it to 0 when a key problem is shown.
    m_stateText = new ClampedLabel(QString(), 1, status);
    m_stateText->setObjectName(QStringLiteral("stateText"));
    m_stateText->setFont(Theme::font(Theme::TextStyle::Subheadline));
    m_stateText->setColor(Theme::primaryText());
    row->addWidget(m_stateText, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return status;
}

// Hidden unless a keyboard access status reports the key unreadable; refreshKeyboardRemedy fills
// the sentence and the optional command.
QWidget *MenuBarView::buildKeyboardRemedy()
{
    // The whole sentence, wrapped: the one line of the status row (and of the recording panel)
    // cannot hold it, and without it nothing after onboarding tells how to fix the key.
    m_keyboardRemedy = new QWidget(this);
    m_keyboardRemedy->setObjectName(QStringLiteral("keyboardRemedy"));
    auto *column = new QVBoxLayout(m_keyboardRemedy);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_keyboardRemedyText
        = textLabel(QString(), Theme::font(Theme::TextStyle::Caption), Theme::primaryText(), m_keyboardRemedy);
    m_keyboardRemedyText->setObjectName(QStringLiteral("keyboardRemedyText"));
    m_keyboardRemedyText->setWordWrap(true);
    m_keyboardRemedyText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_keyboardRemedyText);

    m_keyboardCommandRow = new QWidget(m_keyboardRemedy);
    auto *row = new QHBoxLayout(m_keyboardCommandRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The command is shown in the system's fixed-pitch font, sized to the caption's pixel size so
    // it lines up with the text around it.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(Theme::font(Theme::TextStyle::Caption).pixelSize());
    m_keyboardCommand = textLabel(QString(), mono, Theme::primaryText(), m_keyboardCommandRow);
    m_keyboardCommand->setObjectName(QStringLiteral("keyboardRemedyCommand"));
    m_keyboardCommand->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    row->addWidget(m_keyboardCommand, 1);
    auto *copy = new PlainButton(
        QStringLiteral("Copy"), Theme::font(Theme::TextStyle::Caption), Theme::accent(), m_keyboardCommandRow);
    copy->setObjectName(QStringLiteral("copyKeyboardCommandButton"));
    // Reads the command at click time rather than capturing it, so it copies whatever the access
    // status offers now; with no status or no command it does nothing.
    connect(copy, &QAbstractButton::clicked, this, [this]() {
        const KeyboardAccessStatus *access = m_deps.keyboardAccess;
        if (const auto command = access ? access->command() : std::nullopt)
            (void)m_deps.pasteboard->writeText(*command);
    });
    row->addWidget(copy, 0, Qt::AlignVCenter);
    column->addWidget(m_keyboardCommandRow);
    return m_keyboardRemedy;
}

QWidget *MenuBarView::buildRecentTranscript()
{
    m_recentTranscript = new QWidget(this);
    m_recentTranscript->setObjectName(QStringLiteral("recentTranscript"));
    auto *column = new QVBoxLayout(m_recentTranscript);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Shown instead of the last transcription while the history has no items.
    m_placeholder = textLabel(QStringLiteral("No transcriptions yet \u2014 hold or tap your trigger to record."),
        Theme::font(Theme::TextStyle::Caption), Theme::secondaryText(), m_recentTranscript);
    m_placeholder->setObjectName(QStringLiteral("noTranscriptions"));
    m_placeholder->setWordWrap(true);
    column->addWidget(m_placeholder);

    m_lastTranscription = new QWidget(m_recentTranscript);
    m_lastTranscription->setObjectName(QStringLiteral("lastTranscription"));
    auto *last = new QVBoxLayout(m_lastTranscription);
    last->setContentsMargins(0, 0, 0, 0);
    last->setSpacing(4);
    last->addWidget(textLabel(QStringLiteral("Last transcription"), Theme::font(Theme::TextStyle::Caption),
        Theme::secondaryText(), m_lastTranscription));
    // Long transcripts are clamped to three lines; Copy again still copies the full text from the
    // history.
    m_lastText = new ClampedLabel(QString(), 3, m_lastTranscription);
    m_lastText->setObjectName(QStringLiteral("lastTranscriptionText"));
    m_lastText->setFont(Theme::font(transcriptSize));
    m_lastText->setColor(Theme::primaryText());
    last->addWidget(m_lastText);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *copyAgain = new PlainButton(
        QStringLiteral("Copy again"), Theme::font(Theme::TextStyle::Caption), Theme::accent(), m_lastTranscription);
    copyAgain->setObjectName(QStringLiteral("copyAgainButton"));
    // Copies the first history item, the one refreshRecentTranscript shows as the newest; an empty
    // history makes it do nothing.
    connect(copyAgain, &QAbstractButton::clicked, this, [this]() {
        const TranscriptHistory::ItemList &items = m_deps.history->items();
        if (!items.isEmpty())
            (void)m_deps.pasteboard->writeText(items.first().text);
    });
    row->addWidget(copyAgain);
    row->addStretch(1);
    m_lastTime
        = textLabel(QString(), Theme::font(Theme::TextStyle::Caption2), Theme::tertiaryText(), m_lastTranscription);
    m_lastTime->setObjectName(QStringLiteral("lastTranscriptionTime"));
    row->addWidget(m_lastTime);
    last->addLayout(row);
    column->addWidget(m_lastTranscription);
    return m_recentTranscript;
}

// Shown instead of the last transcription when the current chain has two or more parts; its
// segment rows are rebuilt by refreshCurrentChain.
QWidget *MenuBarView::buildCurrentChain()
{
    m_currentChain = new QWidget(this);
    m_currentChain->setObjectName(QStringLiteral("currentChainSection"));
    auto *column = new QVBoxLayout(m_currentChain);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    const QFont caption = Theme::font(Theme::TextStyle::Caption);
    m_chainHeader = textLabel(QString(), caption, Theme::secondaryText(), m_currentChain);
    m_chainHeader->setObjectName(QStringLiteral("chainHeader"));
    header->addWidget(m_chainHeader);
    header->addStretch(1);
    auto *copy = new PlainButton(QStringLiteral("Copy"), caption, Theme::accent(), m_currentChain);
    copy->setObjectName(QStringLiteral("chainCopyButton"));
    // Connected straight to the orchestrator's slots, so they run in the orchestrator's context;
    // its signals then refresh this view.
    connect(copy, &QAbstractButton::clicked, m_deps.orchestrator, &O::copyCurrentChain);
    header->addWidget(copy);
    auto *clear
        = new PlainButton(QStringLiteral("Clear"), caption, Theme::withAlpha(Theme::red(), 0.7), m_currentChain);
    clear->setObjectName(QStringLiteral("chainClearButton"));
    connect(clear, &QAbstractButton::clicked, m_deps.orchestrator, &O::clearCurrentChain);
    header->addWidget(clear);
    header->addWidget(textLabel(QStringLiteral("Ctrl+V to paste"), Theme::font(Theme::TextStyle::Caption2),
        Theme::tertiaryText(), m_currentChain));
    column->addLayout(header);

    // Holds only segment rows, which refreshCurrentChain empties and fills anew on each chain
    // change.
    m_segmentRows = new QVBoxLayout;
    m_segmentRows->setSpacing(6);
    column->addLayout(m_segmentRows);
    return m_currentChain;
}

QWidget *MenuBarView::buildSavedChains()
{
    m_savedChains = new QWidget(this);
    m_savedChains->setObjectName(QStringLiteral("savedChainsSection"));
    auto *column = new QVBoxLayout(m_savedChains);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    header->setContentsMargins(0, 0, 0, 2);
    const QFont caption = Theme::font(Theme::TextStyle::Caption);
    auto *icon = new QLabel(m_savedChains);
    // The icon is square and as tall as one caption line, so it matches the header text beside it.
    const int iconSize = QFontMetrics(caption).height();
    icon->setFixedSize(iconSize, iconSize);
    icon->setPixmap(
        Theme::symbolPixmap(Theme::Symbol::RecentChains, Theme::secondaryText(), iconSize, devicePixelRatioF()));
    header->addWidget(icon);
    m_savedHeader = textLabel(QString(), caption, Theme::secondaryText(), m_savedChains);
    m_savedHeader->setObjectName(QStringLiteral("savedChainsHeader"));
    header->addWidget(m_savedHeader);
    header->addStretch(1);
    column->addLayout(header);

    // Filled with at most maxSavedChainRows rows by refreshSavedChains.
    m_savedRowsLayout = new QVBoxLayout;
    m_savedRowsLayout->setSpacing(4);
    column->addLayout(m_savedRowsLayout);
    return m_savedChains;
}

QWidget *MenuBarView::buildActions()
{
    auto *actions = new QWidget(this);
    actions->setObjectName(QStringLiteral("actions"));
    auto *column = new QVBoxLayout(actions);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);

    auto *settings = new MenuBarRowButton(Theme::Symbol::Settings, QStringLiteral("Settings\u2026"), actions);
    settings->setObjectName(QStringLiteral("settingsRow"));
    connect(settings, &QAbstractButton::clicked, this, &MenuBarView::openSettings);
    column->addWidget(settings);

    m_updatesRow = new MenuBarRowButton(Theme::Symbol::Updates, QStringLiteral("Check for Updates\u2026"), actions);
    m_updatesRow->setObjectName(QStringLiteral("updatesRow"));
    // Disabled until setCanCheckForUpdates enables it; when clicked without a callback it does
    // nothing.
    m_updatesRow->setEnabled(false);
    connect(m_updatesRow, &QAbstractButton::clicked, this, [this]() {
        if (m_deps.actions.checkForUpdates)
            m_deps.actions.checkForUpdates();
    });
    column->addWidget(m_updatesRow);

    auto *quit = new MenuBarRowButton(Theme::Symbol::Quit, QStringLiteral("Quit Quorvane"), actions);
    quit->setObjectName(QStringLiteral("quitRow"));
    // Without a quit callback the application's event loop is told to quit directly.
    connect(quit, &QAbstractButton::clicked, this, [this]() {
        if (m_deps.actions.quit)
            m_deps.actions.quit();
        else
            QCoreApplication::quit();
    });
    column->addWidget(quit);
    return actions;
}

// A one-pixel line painted in the separator colour; each call makes a new child, so one is needed
// per place it appears.
QWidget *MenuBarView::divider()
{
    auto *line = new QWidget(this);
    line->setObjectName(QStringLiteral("divider"));
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, Theme::separator());
    line->setPalette(p);
    return line;
}

// Only toggles the row's enabled state; no layout change, so no refit.
void MenuBarView::setCanCheckForUpdates(bool canCheck)
{
    m_canCheckForUpdates = canCheck;
    m_updatesRow->setEnabled(canCheck);
}

// An unchanged limit returns early. A new one only changes how the measured heights are split, so
// fit suffices, without refit's remeasuring.
void MenuBarView::setHeightLimit(std::optional<int> limit)
{
    if (m_heightLimit == limit)
        return;
    m_heightLimit = limit;
    fit();
}

QString MenuBarView::stateText() const
{
    return m_stateText->text();
}

// The key problem sentence, when present, replaces the dictation sentence and turns the dot
// orange.
void MenuBarView::refreshState()
{
    const O::State &state = m_deps.orchestrator->state();
    const bool saved = m_deps.history->isSavingEnabled();
    // Asked with the current state, so the access status can word its sentence for what the
    // dictation is doing.
    const std::optional<QString> keyProblem
        = m_deps.keyboardAccess ? m_deps.keyboardAccess->statusSentence(state) : std::nullopt;
    m_stateText->setText(keyProblem.value_or(
        DictationStatusText::statusSentence(state, m_deps.orchestrator->isAppendingCurrent(), saved)));
    // The dictation's sentences fit the one line; what keeps the key from working is said whole.
    const int lines = keyProblem ? 0 : 1;
    // A different line count changes the label's height, so the window refits only then, not on
    // every state change.
    if (m_stateText->maxLines() != lines) {
        m_stateText->setMaxLines(lines);
        refit();
    }
    // Recording shows the live waveform; every other state shows the coloured dot, which is
    // repainted only while visible.
    const bool recording = std::holds_alternative<O::Recording>(state);
    m_stateWaveform->setVisible(recording);
    m_stateCircle->setVisible(!recording);
    if (!recording) {
        const DictationStatusText::Tone tone
            = keyProblem ? DictationStatusText::Tone::Warning : DictationStatusText::tone(state);
        m_stateCircle->setPixmap(circle(dotColour(tone), devicePixelRatioF()));
    }
}

// Hides the whole remedy when there is no access status or the key is readable, and then leaves
// its texts as they were.
void MenuBarView::refreshKeyboardRemedy()
{
    const KeyboardAccessStatus *access = m_deps.keyboardAccess;
    const bool shown = access && !access->isReadable();
    m_keyboardRemedy->setVisible(shown);
    if (!shown)
        return;
    m_keyboardRemedyText->setText(PathText::keptWhole(access->remedy()));
    const std::optional<QString> command = access->command();
    m_keyboardCommand->setText(command.value_or(QString()));
    // The command row, with its Copy button, appears only when the status offers a command.
    m_keyboardCommandRow->setVisible(command.has_value());
}

void MenuBarView::historyChanged()
{
    // The history changes on every star and link, and the window is mostly hidden: it looks only
    // at the newest item, and lays itself out again only when that is shown and another one.
    if (!isVisible()) {
        // The flag makes catchUp refresh once on the next show, however many changes came in
        // meanwhile.
        m_historyChangedWhileHidden = true;
        return;
    }
    const TranscriptHistory::ItemList &items = m_deps.history->items();
    // Id, text and creation time together identify what is shown; a star or change to an older
    // item leaves all three equal and returns early.
    std::optional<Shown> newest;
    if (!items.isEmpty())
        newest = Shown { items.first().id, items.first().text, items.first().createdAt };
    if (newest == m_shownTranscript)
        return;
    refreshRecentTranscript();
    refit();
}

void MenuBarView::catchUp()
{
    // std::exchange clears the flag and returns its old value, so a second call without a new
    // hidden change does nothing.
    if (!std::exchange(m_historyChangedWhileHidden, false))
        return;
    refreshRecentTranscript();
    refit();
}

// Treats the first history item as the newest. Records what it shows so historyChanged can tell
// whether a later change matters.
void MenuBarView::refreshRecentTranscript()
{
    const TranscriptHistory::ItemList &items = m_deps.history->items();
    m_placeholder->setVisible(items.isEmpty());
    m_lastTranscription->setVisible(!items.isEmpty());
    if (items.isEmpty()) {
        // Cleared so a first item added later compares unequal to it and is shown.
        m_shownTranscript.reset();
        return;
    }
    const TranscriptHistory::Item &newest = items.first();
    m_shownTranscript = Shown { newest.id, newest.text, newest.createdAt };
    m_lastText->setText(newest.text);
    // The time is relative to the clock's now at this call, which is why showEvent calls this on
    // every opening.
    m_lastTime->setText(RelativeTime::abbreviated(newest.createdAt, platform::toDateTime(m_deps.clock->now())));
}

// Rebuilds all segment rows rather than patching them, so the rows always match the chain in order
// and count.
void MenuBarView::refreshCurrentChain()
{
    const O::Chain &chain = m_deps.orchestrator->currentChain();
    m_chainHeader->setText(QStringLiteral("Active chain (%1 parts)").arg(chain.size()));
    // takeAt(0) until empty removes every item; each row goes through discard, and the layout item
    // wrapper is deleted here.
    while (QLayoutItem *item = m_segmentRows->takeAt(0)) {
        if (QWidget *row = item->widget())
            discard(row);
        delete item;
    }
    for (const O::ChainSegment &segment : chain) {
        auto *row = new QWidget(m_currentChain);
        row->setObjectName(QStringLiteral("segmentRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 1, 0, 1);
        line->setSpacing(8);
        const QFont caption = Theme::font(Theme::TextStyle::Caption);
        const int iconSize = QFontMetrics(caption).height();
        auto *icon = new QLabel(row);
        // Appended segments get their own object name, symbol and accent colour, so they can be
        // told apart from the chain's first recording.
        icon->setObjectName(segment.isAppended ? QStringLiteral("appendedSegmentIcon") : QStringLiteral("segmentIcon"));
        icon->setFixedWidth(segmentIconWidth);
        icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        icon->setPixmap(
            Theme::symbolPixmap(segment.isAppended ? Theme::Symbol::AppendedSegment : Theme::Symbol::Segment,
                segment.isAppended ? Theme::accent() : Theme::secondaryText(), qMin(iconSize, segmentIconWidth),
                devicePixelRatioF()));
        line->addWidget(icon, 0, Qt::AlignTop);
        auto *text = new ClampedLabel(segment.text, 3, row);
        text->setObjectName(QStringLiteral("segmentText"));
        text->setFont(Theme::font(transcriptSize));
        text->setColor(Theme::primaryText());
        // Expanding horizontally lets the text take the width left between the fixed icon column
        // and the remove button.
        text->setSizePolicy(QSizePolicy::Expanding, text->sizePolicy().verticalPolicy());
        line->addWidget(text, 1, Qt::AlignTop);
        auto *remove
            = new PlainButton(Theme::Symbol::RemoveSegment, transcriptSize, Theme::withAlpha(Theme::red(), 0.6), row);
        remove->setObjectName(QStringLiteral("removeSegmentButton"));
        remove->setToolTip(QStringLiteral("Remove this segment from the chain"));
        // The segment's id is captured, not its position, so removal still hits the right segment
        // if the chain changed before the click is handled.
        const QUuid id = segment.id;
        connect(remove, &QAbstractButton::clicked, m_deps.orchestrator,
            [orchestrator = m_deps.orchestrator, id]() { orchestrator->removeSegment(id); });
        line->addWidget(remove, 0, Qt::AlignTop);
        m_segmentRows->addWidget(row);
        // Shown now rather than on the layout's next pass, so the window's size counts it at once.
        row->show();
    }
}

// Like the segment rows, the saved-chain rows are discarded and rebuilt on each change.
void MenuBarView::refreshSavedChains()
{
    const QList<O::Chain> &chains = m_deps.orchestrator->savedChains();
    m_savedHeader->setText(QStringLiteral("Recent chains (%1)").arg(chains.size()));
    for (SavedChainRow *row : std::as_const(m_savedRows))
        discard(row);
    m_savedRows.clear();
    // At most maxSavedChainRows (10) rows are built, though the header counts every saved chain.
    const qsizetype shown = std::min<qsizetype>(chains.size(), maxSavedChainRows);
    // Keeps expansion by position: with [false, true, false] and five chains now shown it becomes
    // [false, true, false, false, false], so the second row still opens expanded.
    m_expanded.resize(shown, false);
    for (qsizetype i = 0; i < shown; ++i) {
        auto *row = new SavedChainRow(chains[i], *m_deps.orchestrator, m_expanded[i], m_savedChains);
        // Captures the row's index, so the flag belongs to the position in m_expanded; each toggle
        // changes the row's height and refits.
        connect(row, &SavedChainRow::expandedChanged, this, [this, i](bool expanded) {
            m_expanded[i] = expanded;
            refit();
        });
        m_savedRowsLayout->addWidget(row);
        row->show();
        m_savedRows.append(row);
    }
}

// The active chain replaces the last transcription from two parts on; a one-part chain still shows
// the last transcription. The saved section and its divider appear only when there are saved
// chains.
void MenuBarView::chooseSections()
{
    const bool chain = m_deps.orchestrator->currentChain().size() >= 2;
    m_currentChain->setVisible(chain);
    m_recentTranscript->setVisible(!chain);
    const bool saved = !m_deps.orchestrator->savedChains().isEmpty();
    m_savedDivider->setVisible(saved);
    m_savedChains->setVisible(saved);
}

// Logs the tap only when a system log was given and has this category enabled; it opens settings
// only when a presentSettings callback is set.
void MenuBarView::openSettings()
{
    const bool hasSettings = static_cast<bool>(m_deps.actions.presentSettings);
    const QString subsystem = QStringLiteral("dev.trelvo.quorvane");
    const QString category = QStringLiteral("settings");
    if (m_deps.systemLog != nullptr
        && m_deps.systemLog->isEnabled(subsystem, category, platform::SystemLogType::Default)) {
        m_deps.systemLog->write(subsystem, category, platform::SystemLogType::Default,
            QStringLiteral("menubar: settings tapped, hasShared=%1")
                .arg(hasSettings ? QStringLiteral("true") : QStringLiteral("false")));
    }
    if (hasSettings)
        m_deps.actions.presentSettings();
}

void MenuBarView::refit()
{
    // A layout keeps each widget's sizes until that widget announces new ones, and a section
    // whose text changed inside it announces them only once its own layout has run again, on a
    // later turn and never while the window is hidden. Measured from those kept sizes, the window
    // came out too short for a remedy that wraps anew, and squeezed the rows below it.
    for (QWidget *widget : findChildren<QWidget *>())
        widget->updateGeometry();
    fit();
}

// The window's height is the rest of the content plus the scroll area, whose height is the
// sections' own unless a limit cuts it down; width stays at 340.
void MenuBarView::fit()
{
    // Activates the layout first so its measurements are current; when height-for-width gives no
    // positive answer, the size hint's height stands in.
    const auto heightOf = [](QLayout *layout, int width) {
        layout->activate();
        const int height = layout->totalHeightForWidth(width);
        return height > 0 ? height : layout->totalSizeHint().height();
    };
    // The sections as tall as they are, unless the window would then pass its limit: what the
    // rest leaves them, scrolled. The window's height moves one for one with theirs.
    const int sections = heightOf(m_sections->layout(), fixedWidth - 2 * margin);
    const int shown = m_sectionsArea->minimumHeight();
    // The window measured with the area at its current height, with that height swapped for the
    // sections' full height: the height needing no scrolling.
    const int whole = heightOf(layout(), fixedWidth) - shown + sections;
    int area = sections;
    // Sections 500, area shown 200, layout 700: whole is 1000. A limit of 800 gives area max(300,
    // 60) = 300 and height 800. A limit of 300 gives max(−200, 60) = 60, so the window goes to 560
    // and keeps 60 pixels of sections in view.
    if (m_heightLimit && whole > *m_heightLimit)
        area = std::max(sections - (whole - *m_heightLimit), std::min(sections, minimumSectionsHeight));
    if (area != shown)
        m_sectionsArea->setFixedHeight(area);
    const int height = whole - sections + area;
    const QSize size(fixedWidth, height);
    // Skips setFixedSize and the signal when both size and minimum already match, which also stops
    // fit's own layout requests from repeating without end.
    if (size == this->size() && minimumSize() == size)
        return;
    setFixedSize(size);
    Q_EMIT sizeChanged();
}

bool MenuBarView::event(QEvent *event)
{
    // The base class runs first, so a LayoutRequest has already re-laid the window out before fit
    // measures it.
    const bool handled = QWidget::event(event);
    // A section changed size by itself (its fonts once polished, a text laid out on the way to
    // the screen): the window follows rather than squeezing it. The layouts have measured anew on
    // their way here, so the kept sizes are current.
    if (event->type() == QEvent::LayoutRequest)
        fit();
    return handled;
}

// The sections live inside the scroll area, so their layout requests reach the scroll area and not
// this window; this filter, installed in buildSections, catches them.
bool MenuBarView::eventFilter(QObject *watched, QEvent *event)
{
    // As for the window's own layout below: the scrolled sections changed size by themselves.
    if (watched == m_sections && event->type() == QEvent::LayoutRequest)
        fit();
    // Never consumes the event, so the sections handle their own layout request as usual.
    return QWidget::eventFilter(watched, event);
}

void MenuBarView::showEvent(QShowEvent *event)
{
    // Applies history changes made while hidden before the window reaches the screen, so it opens
    // at its new size.
    catchUp();
    // The relative time is as of opening the window, and so is the keyboard access.
    refreshRecentTranscript();
    // Asks the access status to check again on each opening.
    if (KeyboardAccessStatus *access = m_deps.keyboardAccess)
        access->refresh();
    QWidget::showEvent(event);
}

void MenuBarView::hideEvent(QHideEvent *event)
{
    // Runs after the base handler, so the resets happen while the window is already hidden and
    // show only on the next opening.
    QWidget::hideEvent(event);
    // The window opens at the top of its sections, with the rows collapsed.
    m_sectionsArea->verticalScrollBar()->setValue(0);
    // Refits only when at least one row was expanded; otherwise collapsing changes nothing and the
    // measuring is skipped.
    if (std::any_of(m_expanded.cbegin(), m_expanded.cend(), [](bool expanded) { return expanded; })) {
        m_expanded.fill(false);
        for (SavedChainRow *row : std::as_const(m_savedRows))
            row->setExpanded(false);
        refit();
    }
}

} // namespace quorvane
