/*
 * Builds the permissions step page: a scrolling column with the microphone and keyboard rows, a
 * restart banner, a start-at-login card and a sync note, above a footer holding Continue. The
 * constructor builds every widget once and connects each change signal of the services to render.
 * Render re-reads the services and sets all texts, visibility and enabled states, so all
 * state-to-view logic lives there. showEvent starts the permissions service's observation;
 * hideEvent and the destructor stop it, and m_observing pairs each start with one stop. Continue,
 * by button or by Return, calls onContinue only while both permissions are granted.
 */
#include "Quorvane/onboarding/views/OnboardingPermissionsView.h"

#include "Quorvane/dictation/DictationKeyWords.h"
#include "Quorvane/dictation/HotkeyChoice.h"
#include "Quorvane/dictation/HotkeyPreference.h"
#include "Quorvane/dictation/LaunchAtLoginService.h"
#include "Quorvane/dictation/Pasteboard.h"
#include "Quorvane/dictation/PermissionsService.h"
#include "Quorvane/onboarding/views/OnboardingKeyChoice.h"
#include "Quorvane/onboarding/views/OnboardingStyle.h"
#include "Quorvane/ui/PathText.h"
#include "Quorvane/ui/Theme.h"
#include "platform/KeyboardKeys.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvane {

namespace {

using Status = PermissionsService::Status;

// This is the maximum width of the rows, the banner, the launch card and the disclosure. The
// header alone is allowed 440.
constexpr int columnWidth = 420;

// A page element at most `maxWidth` wide, as wide as that when there is room, centred. Centred by
// stretches rather than an alignment: an aligned item gets its preferred width, and its wrapping
// texts would be measured for another width than they get.
void addCentred(QVBoxLayout *layout, QWidget *widget, int maxWidth)
{
    widget->setMaximumWidth(maxWidth);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    row->addStretch(1);
    // The stretch factor of 1000 against the side stretches' 1 gives the widget nearly all spare
    // width up to its maximum. Whatever is left over is split between the two sides.
    row->addWidget(widget, 1000);
    row->addStretch(1);
    layout->addLayout(row);
}

QLabel *symbolLabel(Theme::Symbol symbol, const QColor &colour, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFixedSize(size, size);
    // The pixmap is rendered at the parent's device pixel ratio, so parent must not be null. The
    // ratio is read once, when the label is made.
    label->setPixmap(Theme::symbolPixmap(symbol, colour, size, parent->devicePixelRatioF()));
    return label;
}

QPushButton *smallButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFont(Theme::font(12, QFont::Medium));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

OnboardingPermissionsView::OnboardingPermissionsView(
    OnboardingServices services, QString appName, std::function<void()> onContinue, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_appName(std::move(appName))
    , m_onContinue(std::move(onContinue))
{
    setObjectName(QStringLiteral("permissionsPage"));
    // The outer layout holds the scrolling content above the fixed footer, with no margins of its
    // own.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // This widget has no parent yet. It is handed to OnboardingStyle::transparentScroll once the
    // column is filled.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(32, 8, 32, 16);
    column->setSpacing(18);

    auto *header = new QWidget(content);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(8);
    QLabel *title = OnboardingStyle::label(heading, QStringLiteral("permissionsTitle"),
        OnboardingStyle::rounded(20, QFont::Bold), OnboardingStyle::white(), header);
    title->setAlignment(Qt::AlignHCenter);
    headerLayout->addWidget(title);
    QLabel *subtitle = OnboardingStyle::label(
        QStringLiteral("Two permissions make dictation work. Grant each when you\u2019re ready."),
        QStringLiteral("permissionsSubtitle"), Theme::font(16), Theme::secondaryText(), header);
    subtitle->setAlignment(Qt::AlignHCenter);
    headerLayout->addWidget(subtitle);
    // The header is capped at 440, slightly wider than the 420 column of rows below it.
    addCentred(column, header, 440);

    auto *rows = new QWidget(content);
    auto *rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(10);
    // The Row struct holds only widget pointers, so returning it by value shares the widgets the
    // frame owns.
    m_microphone = buildRow(QStringLiteral("microphone"), QStringLiteral("Microphone"), rows);
    m_microphone.detail->setText(QStringLiteral("Uses your microphone to capture speech."));
    // A desktop grants the microphone to every program; a missing device is what can be wrong.
    m_microphone.missing = OnboardingStyle::label(QStringLiteral("No microphone found"),
        QStringLiteral("microphoneMissingLabel"), Theme::font(13), Theme::orange(), m_microphone.frame);
    m_microphone.missing->setWordWrap(false);
    // Index 3 places the label after the symbol (0), the texts (1) and Granted (2), and before
    // Enable, following buildRow's order. The cast relies on the frame's layout being the
    // QHBoxLayout that buildRow made.
    qobject_cast<QHBoxLayout *>(m_microphone.frame->layout())->insertWidget(3, m_microphone.missing, 0, Qt::AlignTop);
    connect(m_microphone.enable, &QPushButton::clicked, this, [this]() {
        // The request's result is not used here. The page updates through the service signals that
        // are connected to render below.
        if (PermissionsService *permissions = m_services.permissions)
            (void)permissions->requestMicrophone();
    });
    rowsLayout->addWidget(m_microphone.frame);
    m_keyboard = buildRow(QStringLiteral("keyboard"), QStringLiteral("Keyboard access"), rows);
    connect(m_keyboard.enable, &QPushButton::clicked, this, [this]() {
        // The request reads the access again at once; with no settings pane to open on this
        // desktop, a grant still missing is said here rather than nowhere.
        if (PermissionsService *permissions = m_services.permissions)
            m_enableFailed = permissions->requestInputMonitoring(true) != Status::granted;
        // render also clears m_enableFailed again if the keyboards turn out to be granted by then.
        render();
    });
    // Where the keyboards belong to a group, joining it is the grant; it applies from the next login.
    m_keyboardNote = new QWidget(m_keyboard.frame);
    // This note block, the command it holds and the failure text stay hidden until render finds a
    // command or a failed Enable.
    m_keyboardNote->setObjectName(QStringLiteral("keyboardAccessNote"));
    auto *noteLayout = new QVBoxLayout(m_keyboardNote);
    noteLayout->setContentsMargins(0, 6, 0, 0);
    noteLayout->setSpacing(6);
    m_keyboardNoteText = OnboardingStyle::label(
        {}, QStringLiteral("keyboardAccessText"), Theme::font(13), OnboardingStyle::white(0.75), m_keyboardNote);
    noteLayout->addWidget(m_keyboardNoteText);
    m_keyboardCommand = OnboardingStyle::label(
        {}, QStringLiteral("keyboardAccessCommand"), Theme::font(13), OnboardingStyle::white(0.92), m_keyboardNote);
    QFont mono = Theme::font(13);
    // Setting the family and a Monospace style hint together asks for a fixed-width face for the
    // command.
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    m_keyboardCommand->setFont(mono);
    // The command is selectable, so it can be copied by hand even where no Copy Command button is
    // shown.
    m_keyboardCommand->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    noteLayout->addWidget(m_keyboardCommand);
    m_stillNoAccess = OnboardingStyle::label(
        {}, QStringLiteral("keyboardStillNoAccess"), Theme::font(13), Theme::orange(), m_keyboardNote);
    noteLayout->addWidget(m_stillNoAccess);
    m_copyCommand = smallButton(QStringLiteral("Copy Command"), QStringLiteral("copyCommandButton"), m_keyboardNote);
    connect(m_copyCommand, &QPushButton::clicked, this, [this]() {
        // render shows Copy only when a pasteboard exists, and this check guards the click in the
        // same way. The write's result is ignored.
        if (m_services.pasteboard)
            (void)m_services.pasteboard->writeText(m_keyboardCommand->text());
    });
    noteLayout->addWidget(m_copyCommand, 0, Qt::AlignLeft);
    // The detail label's parent is the texts column widget from buildRow. The note and the key
    // choice are appended under the detail text there.
    auto *keyboardTexts = qobject_cast<QVBoxLayout *>(m_keyboard.detail->parentWidget()->layout());
    keyboardTexts->addWidget(m_keyboardNote);
    // The key choice takes the same preference and keyboards as this page, so both react to the
    // same changes.
    m_keyChoice = new OnboardingKeyChoice(m_services.hotkeyPreference, m_services.keyboardKeys, m_keyboard.frame);
    keyboardTexts->addWidget(m_keyChoice);
    rowsLayout->addWidget(m_keyboard.frame);
    addCentred(column, rows, columnWidth);

    // Kept as a member so render can show the banner only while a restart is needed.
    m_relaunchBanner = buildRelaunchBanner(content);
    addCentred(column, m_relaunchBanner, columnWidth);
    addCentred(column, buildLaunchAtLoginCard(content), columnWidth);
    addCentred(column, buildSyncDisclosure(content), columnWidth);
    column->addStretch(1);
    // Only the content scrolls. Stretch 1 gives the scroll area all the height that the footer
    // below leaves free.
    outer->addWidget(OnboardingStyle::transparentScroll(content, this), 1);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(20, 20, 20, 20);
    footer->addStretch(1);
    m_continue = OnboardingStyle::prominentButton(QStringLiteral("Continue"), QStringLiteral("continueButton"), this);
    connect(m_continue, &QPushButton::clicked, this, [this]() {
        // Readiness is checked again on click, so Continue moves on only with both grants. A
        // missing callback makes the click do nothing.
        if (permissionsReady() && m_onContinue)
            m_onContinue();
    });
    footer->addWidget(m_continue);
    outer->addLayout(footer);

    // Every service signal that can change what render shows is connected to it. A null service
    // adds no connections, and render falls back to its defaults for that part.
    if (PermissionsService *permissions = m_services.permissions) {
        connect(permissions, &PermissionsService::microphoneChanged, this, &OnboardingPermissionsView::render);
        connect(permissions, &PermissionsService::inputMonitoringChanged, this, &OnboardingPermissionsView::render);
        connect(permissions, &PermissionsService::needsRelaunchForInputMonitoringChanged, this,
            &OnboardingPermissionsView::render);
        connect(permissions, &PermissionsService::microphoneFoundChanged, this, &OnboardingPermissionsView::render);
    }
    if (LaunchAtLoginService *launchAtLogin = m_services.launchAtLogin) {
        connect(launchAtLogin, &LaunchAtLoginService::isEnabledChanged, this, &OnboardingPermissionsView::render);
        connect(
            launchAtLogin, &LaunchAtLoginService::requiresApprovalChanged, this, &OnboardingPermissionsView::render);
        connect(launchAtLogin, &LaunchAtLoginService::isRunningFromTranslocationChanged, this,
            &OnboardingPermissionsView::render);
        connect(
            launchAtLogin, &LaunchAtLoginService::userIntendsEnabledChanged, this, &OnboardingPermissionsView::render);
    }
    if (HotkeyPreference *preference = m_services.hotkeyPreference)
        connect(preference, &HotkeyPreference::choiceChanged, this, &OnboardingPermissionsView::render);
    if (const platform::KeyboardKeys *keyboards = m_services.keyboardKeys)
        connect(keyboards, &platform::KeyboardKeys::keyboardsChanged, this, &OnboardingPermissionsView::render);
    // The first render fills the texts, symbols and visibility that the build left empty.
    render();
}

OnboardingPermissionsView::~OnboardingPermissionsView()
{
    // If the page is destroyed while shown, this balances showEvent's startObserving. Otherwise
    // stopObserving returns at once.
    stopObserving();
}

// Adds the symbol, the texts column, the Granted label and the Enable button left to right. The
// constructor's insert at index 3 depends on this order. missing stays null here, and the symbol
// and border are set later by renderRow.
OnboardingPermissionsView::Row OnboardingPermissionsView::buildRow(
    const QString &name, const QString &title, QWidget *parent)
{
    Row row;
    row.frame = new QFrame(parent);
    row.frame->setObjectName(name + QStringLiteral("Row"));
    auto *layout = new QHBoxLayout(row.frame);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    row.symbol = new QLabel(row.frame);
    row.symbol->setFixedSize(20, 20);
    layout->addWidget(row.symbol, 0, Qt::AlignTop);

    auto *texts = new QWidget(row.frame);
    auto *textLayout = new QVBoxLayout(texts);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(2);
    textLayout->addWidget(OnboardingStyle::label(
        title, name + QStringLiteral("Title"), Theme::font(14, QFont::DemiBold), OnboardingStyle::white(0.92), texts));
    row.detail = OnboardingStyle::label(
        {}, name + QStringLiteral("Detail"), Theme::font(13), OnboardingStyle::white(0.55), texts);
    textLayout->addWidget(row.detail);
    layout->addWidget(texts, 1);

    row.granted = OnboardingStyle::label(
        QStringLiteral("Granted"), name + QStringLiteral("GrantedLabel"), Theme::font(13), Theme::green(), row.frame);
    row.granted->setWordWrap(false);
    layout->addWidget(row.granted, 0, Qt::AlignTop);
    row.enable = smallButton(QStringLiteral("Enable"), name + QStringLiteral("EnableButton"), row.frame);
    layout->addWidget(row.enable, 0, Qt::AlignTop);
    return row;
}

QWidget *OnboardingPermissionsView::buildRelaunchBanner(QWidget *parent)
{
    auto *banner = new QFrame(parent);
    banner->setObjectName(QStringLiteral("relaunchBanner"));
    banner->setStyleSheet(OnboardingStyle::cardSheet(QStringLiteral("relaunchBanner"),
        Theme::withAlpha(Theme::accent(), 0.14), Theme::withAlpha(Theme::accent(), 0.35), 12));
    auto *layout = new QVBoxLayout(banner);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(8);
    m_relaunchTitle = OnboardingStyle::label(
        {}, QStringLiteral("relaunchTitle"), Theme::font(13, QFont::DemiBold), OnboardingStyle::white(), banner);
    m_relaunchTitle->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_relaunchTitle);
    m_relaunchDetail = OnboardingStyle::label(
        {}, QStringLiteral("relaunchDetail"), Theme::font(13), OnboardingStyle::white(0.65), banner);
    m_relaunchDetail->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_relaunchDetail);
    QPushButton *restart = OnboardingStyle::prominentButton(
        QStringLiteral("Restart ") + m_appName, QStringLiteral("restartButton"), banner);
    connect(restart, &QPushButton::clicked, this, [this]() {
        if (PermissionsService *permissions = m_services.permissions)
            permissions->relaunchApp();
    });
    layout->addWidget(restart, 0, Qt::AlignHCenter);
    return banner;
}

// Holds two alternatives, and render shows exactly one of them. The translocation notice appears
// while the app runs from a temporary location; otherwise the toggle block appears, with its
// approval note.
QWidget *OnboardingPermissionsView::buildLaunchAtLoginCard(QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("launchAtLoginCard"));
    card->setStyleSheet(OnboardingStyle::cardSheet(
        QStringLiteral("launchAtLoginCard"), OnboardingStyle::white(0.06), Qt::transparent, 12));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);

    m_translocationNotice = new QWidget(card);
    m_translocationNotice->setObjectName(QStringLiteral("translocationNotice"));
    auto *notice = new QHBoxLayout(m_translocationNotice);
    notice->setContentsMargins(0, 0, 0, 0);
    notice->setSpacing(10);
    notice->addWidget(symbolLabel(Theme::Symbol::Warning, Theme::orange(), 20, m_translocationNotice), 0, Qt::AlignTop);
    auto *noticeTexts = new QVBoxLayout;
    noticeTexts->setSpacing(4);
    noticeTexts->addWidget(OnboardingStyle::label(QStringLiteral("Move Quorvane to Applications first"), {},
        Theme::font(13, QFont::Bold), OnboardingStyle::white(0.92), m_translocationNotice));
    noticeTexts->addWidget(OnboardingStyle::label(
        QStringLiteral("It's running from a temporary location. Drag it to Applications, relaunch, then turn on "
                       "Start at login from Settings."),
        {}, Theme::font(13), OnboardingStyle::white(0.6), m_translocationNotice));
    // The reveal button is made only when the services supply revealApplication, so its click
    // handler can call it without a check.
    if (m_services.revealApplication) {
        QPushButton *reveal = smallButton(
            QStringLiteral("Show in File Manager"), QStringLiteral("revealButton"), m_translocationNotice);
        connect(reveal, &QPushButton::clicked, this, [this]() { m_services.revealApplication(); });
        noticeTexts->addWidget(reveal, 0, Qt::AlignLeft);
    }
    notice->addLayout(noticeTexts, 1);
    layout->addWidget(m_translocationNotice);

    m_launchToggleBlock = new QWidget(card);
    auto *block = new QVBoxLayout(m_launchToggleBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(8);
    auto *toggleRow = new QHBoxLayout;
    toggleRow->setSpacing(12);
    auto *toggleTexts = new QVBoxLayout;
    toggleTexts->setSpacing(2);
    toggleTexts->addWidget(OnboardingStyle::label(QStringLiteral("Start Quorvane when I log in"),
        QStringLiteral("launchAtLoginTitle"), Theme::font(13), OnboardingStyle::white(0.92), m_launchToggleBlock));
    toggleTexts->addWidget(OnboardingStyle::label(
        QStringLiteral("Recommended \u2014 the hold-to-talk hotkey only works while Quorvane is running."), {},
        Theme::font(13), OnboardingStyle::white(0.6), m_launchToggleBlock));
    toggleRow->addLayout(toggleTexts, 1);
    m_launchToggle = new QCheckBox(m_launchToggleBlock);
    m_launchToggle->setObjectName(QStringLiteral("launchAtLoginToggle"));
    m_launchToggle->setAccessibleName(QStringLiteral("Start Quorvane when I log in"));
    m_launchToggle->setCursor(Qt::PointingHandCursor);
    // clicked fires only on user action, not on render's setChecked. Showing the service's state
    // therefore never calls setEnabled again.
    connect(m_launchToggle, &QCheckBox::clicked, this, [this](bool on) {
        if (LaunchAtLoginService *launchAtLogin = m_services.launchAtLogin)
            (void)launchAtLogin->setEnabled(on, QStringLiteral("onboarding"));
        // The switch shows what the service holds afterwards, not the click.
        render();
    });
    toggleRow->addWidget(m_launchToggle, 0, Qt::AlignTop);
    block->addLayout(toggleRow);

    m_approvalNote = new QWidget(m_launchToggleBlock);
    m_approvalNote->setObjectName(QStringLiteral("approvalNote"));
    auto *approval = new QHBoxLayout(m_approvalNote);
    approval->setContentsMargins(0, 0, 0, 0);
    approval->setSpacing(6);
    approval->addWidget(symbolLabel(Theme::Symbol::About, Theme::orange(), 14, m_approvalNote), 0, Qt::AlignTop);
    auto *approvalTexts = new QVBoxLayout;
    approvalTexts->setSpacing(6);
    approvalTexts->addWidget(
        OnboardingStyle::label(QStringLiteral("Your desktop needs you to approve this login item."), {},
            Theme::font(13), OnboardingStyle::white(0.85), m_approvalNote));
    // The same action as the General pane's: the desktop switched the entry off in its own
    // startup settings, and asking for it again switches it back on.
    QPushButton *approve
        = smallButton(QStringLiteral("Turn It Back On"), QStringLiteral("approvalButton"), m_approvalNote);
    // Asks the service to enable again, then re-renders so the toggle and the approval note
    // reflect the result.
    connect(approve, &QPushButton::clicked, this, [this]() {
        if (LaunchAtLoginService *launchAtLogin = m_services.launchAtLogin)
            (void)launchAtLogin->setEnabled(true, QStringLiteral("onboarding"));
        render();
    });
    approvalTexts->addWidget(approve, 0, Qt::AlignLeft);
    approvalTexts->addWidget(OnboardingStyle::label(
        QStringLiteral("It was turned off in your desktop's startup applications. Turning it back on starts "
                       "Quorvane each time you log in."),
        QStringLiteral("approvalDetail"), Theme::font(12), OnboardingStyle::white(0.6), m_approvalNote));
    approval->addLayout(approvalTexts, 1);
    block->addWidget(m_approvalNote);
    layout->addWidget(m_launchToggleBlock);
    return card;
}

QWidget *OnboardingPermissionsView::buildSyncDisclosure(QWidget *parent)
{
    auto *disclosure = new QWidget(parent);
    disclosure->setObjectName(QStringLiteral("syncDisclosure"));
    auto *layout = new QHBoxLayout(disclosure);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(symbolLabel(Theme::Symbol::ShieldCheck, Theme::accent(), 16, disclosure), 0, Qt::AlignTop);
    layout->addWidget(
        OnboardingStyle::label(syncNote, {}, Theme::font(13), OnboardingStyle::white(0.6), disclosure), 1);
    return disclosure;
}

// Returns false when there is no permissions service. Both values must be Status::granted, so
// notDetermined or any other status keeps Continue disabled.
bool OnboardingPermissionsView::permissionsReady() const
{
    const PermissionsService *permissions = m_services.permissions;
    return permissions && permissions->microphone() == Status::granted
        && permissions->inputMonitoring() == Status::granted;
}

HotkeyChoice OnboardingPermissionsView::hotkey() const
{
    // globeFn is the same default that OnboardingKeyChoice uses when no preference is given.
    return m_services.hotkeyPreference ? m_services.hotkeyPreference->choice() : HotkeyChoice::globeFn;
}

// missing wins over granted. A granted microphone with no device gets the orange warning symbol
// and border, and its Granted label is hidden. Enable's visibility depends on granted alone.
void OnboardingPermissionsView::renderRow(Row &row, bool granted, bool missing)
{
    const qreal ratio = devicePixelRatioF();
    if (missing)
        row.symbol->setPixmap(Theme::symbolPixmap(Theme::Symbol::Warning, Theme::orange(), 20, ratio));
    else if (granted)
        row.symbol->setPixmap(Theme::symbolPixmap(Theme::Symbol::Checkmark, Theme::green(), 20, ratio));
    else
        row.symbol->setPixmap(Theme::symbolPixmap(Theme::Symbol::Circle, Theme::accent(), 20, ratio));
    const QColor border = missing ? Theme::withAlpha(Theme::orange(), 0.35)
        : granted                 ? Theme::withAlpha(Theme::green(), 0.35)
                                  : OnboardingStyle::white(0.10);
    // The sheet is built from the frame's object name, such as microphoneRow, so it styles only
    // this frame. It is rebuilt on every render.
    row.frame->setStyleSheet(
        OnboardingStyle::cardSheet(row.frame->objectName(), OnboardingStyle::white(0.06), border, 10));
    row.granted->setVisible(granted && !missing);
    // Only the microphone row has a missing label; for the keyboard row it stays null.
    if (row.missing)
        row.missing->setVisible(missing);
    // Nothing to enable without a device; a refused grant still has its button.
    row.enable->setVisible(!granted);
}

void OnboardingPermissionsView::render()
{
    const PermissionsService *permissions = m_services.permissions;
    // Without a service both rows count as not granted, so both show Enable and Continue stays
    // disabled.
    const bool micGranted = permissions && permissions->microphone() == Status::granted;
    const bool keysGranted = permissions && permissions->inputMonitoring() == Status::granted;
    // missing needs a grant, so an ungranted microphone shows Enable rather than the device
    // warning. For example, granted with no device found yields the warning.
    renderRow(m_microphone, micGranted, micGranted && permissions && !permissions->isMicrophoneFound());
    renderRow(m_keyboard, keysGranted);
    // The key choice is refreshed here as well as through its own connections, so its note and
    // visibility match this render.
    m_keyChoice->refresh();

    // While no keyboard reports the chosen key (said just below), nothing here promises it will work.
    const bool reported = m_keyChoice->chosenKeyReported();
    m_keyboard.detail->setText(PathText::keptWhole(DictationKeyWords::keyboardAccessDetail(hotkey(), reported)));
    // A group is asked for only while the keyboards are ungranted and the hook exists. A command
    // exists only when joinGroupCommand yields one for that group. Without a command, the two
    // labels are hidden but keep their old texts.
    const std::optional<QString> group
        = !keysGranted && m_services.keyboardAccessGroup ? m_services.keyboardAccessGroup() : std::nullopt;
    const std::optional<QString> command = group ? DictationKeyWords::joinGroupCommand(*group) : std::nullopt;
    if (command) {
        m_keyboardNoteText->setText(DictationKeyWords::joinGroupSteps(*group));
        m_keyboardCommand->setText(*command);
    }
    m_keyboardNoteText->setVisible(command.has_value());
    m_keyboardCommand->setVisible(command.has_value());
    // A grant clears the failure. The "still no" text then goes away and returns only after
    // another failed Enable.
    m_enableFailed = m_enableFailed && !keysGranted;
    if (m_enableFailed) {
        // Cases are tried in this order. With a command, the group text says the group applies
        // after a new login. Otherwise, notDetermined gives the no-keyboard text. Any other status
        // asks for read access under /dev/input.
        const bool noKeyboard = permissions && permissions->inputMonitoring() == Status::notDetermined;
        m_stillNoAccess->setText(PathText::keptWhole(command ? stillNoGroupAccess
                : noKeyboard
                ? QStringLiteral("Still no keyboard found under /dev/input. A keyboard you connect is used at once.")
                : QStringLiteral("Still no access: give your user read access to the keyboards under /dev/input, "
                                 "then log out and back in.")));
    }
    m_stillNoAccess->setVisible(m_enableFailed);
    // Copy appears only when all three hold: a failed Enable, a command and a pasteboard.
    m_copyCommand->setVisible(m_enableFailed && command && m_services.pasteboard);
    // The note block is shown while either the command or the failure text is. The key choice is a
    // sibling widget and is not affected by it.
    m_keyboardNote->setVisible(command.has_value() || m_enableFailed);

    // Without a service no restart is reported, so the banner stays hidden.
    const bool needsRelaunch = permissions && permissions->needsRelaunchForInputMonitoring();
    m_relaunchBanner->setVisible(needsRelaunch);
    // The banner texts are set even while it is hidden, so they are already correct when it
    // appears.
    m_relaunchTitle->setText(DictationKeyWords::restartHeading(reported));
    m_relaunchDetail->setText(DictationKeyWords::restartReason(hotkey(), reported));

    const LaunchAtLoginService *launchAtLogin = m_services.launchAtLogin;
    const bool translocated = launchAtLogin && launchAtLogin->isRunningFromTranslocation();
    // The notice and the toggle block are exclusive. A translocated app offers no toggle, because
    // the notice says to move it first.
    m_translocationNotice->setVisible(translocated);
    m_launchToggleBlock->setVisible(!translocated);
    // The toggle is checked when the service is enabled, or when the user intends it to be even
    // though it is not enabled. With no service it is unchecked.
    m_launchToggle->setChecked(launchAtLogin && (launchAtLogin->isEnabled() || launchAtLogin->userIntendsEnabled()));
    // The approval note sits inside the toggle block, so a translocated app hides it whatever this
    // value is.
    m_approvalNote->setVisible(launchAtLogin && launchAtLogin->requiresApproval());

    // Continue's enabled state follows the same test that its click and Return recheck.
    m_continue->setEnabled(permissionsReady());
}

void OnboardingPermissionsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimised window. They
    // neither start observing nor refresh, matching hideEvent's rule.
    if (event->spontaneous())
        return;
    // While m_observing is set, a repeated show does not start a second observation.
    if (PermissionsService *permissions = m_services.permissions; permissions && !m_observing) {
        permissions->startObserving();
        m_observing = true;
    }
    if (LaunchAtLoginService *launchAtLogin = m_services.launchAtLogin)
        (void)launchAtLogin->refresh();
    render();
}

void OnboardingPermissionsView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Minimising hides the page without leaving the step; the polling goes on.
    if (!event->spontaneous())
        stopObserving();
}

void OnboardingPermissionsView::keyPressEvent(QKeyEvent *event)
{
    // Both Return and keypad Enter press Continue, but only while it is enabled. Any other key, or
    // a disabled button, goes to QWidget.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_continue->isEnabled()) {
        m_continue->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OnboardingPermissionsView::stopObserving()
{
    // std::exchange clears the flag and returns its old value. Only the first call after a start
    // reaches the service; later calls, such as the destructor after a hide, return early.
    if (!std::exchange(m_observing, false))
        return;
    if (PermissionsService *permissions = m_services.permissions)
        permissions->stopObserving();
}

} // namespace quorvane
