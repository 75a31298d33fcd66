/*
 * Builds the History pane: a header with the save toggle and sync row, a control bar with search,
 * favorites filter and select button, a stacked body showing the list or a placeholder, and a
 * footer with the append banner and the selection buttons. The controls write into the
 * HistoryPaneModel. The pane reads everything back in updateState and updateBody whenever the
 * model emits stateChanged or rowsChanged. The list keeps its top row across row changes:
 * rememberTopRow notes the top row and its key after a scroll or a finished change, and
 * restoreTopRow finds that key again. While a change is under way, m_listChanging blocks those
 * notes.
 */
#include "Quorvane/history/views/HistoryPane.h"

#include "Quorvane/history/views/HistoryRowDelegate.h"
#include "Quorvane/ui/Theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// A one-pixel strip in the theme's separator colour, painted by filling the widget's background
// with the palette's Window colour.
QWidget *divider(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Theme::separator());
    line->setPalette(palette);
    return line;
}

// The colour is set through the label's WindowText palette role.
QLabel *styledLabel(const QString &objectName, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QPixmap symbolPixmap(const QWidget *widget, Theme::Symbol symbol, const QColor &colour, int extent)
{
    // The widget's device pixel ratio is used so the artwork is drawn at the resolution of the
    // widget's screen.
    return Theme::symbolPixmap(symbol, colour, extent, widget->devicePixelRatioF());
}

QIcon symbolIcon(const QWidget *widget, Theme::Symbol symbol, const QColor &colour, int extent)
{
    return QIcon(symbolPixmap(widget, symbol, colour, extent));
}

} // namespace

HistoryPane::HistoryPane(HistoryPaneModel::Dependencies deps, QWidget *parent)
    : QWidget(parent)
    , m_model(new HistoryPaneModel(std::move(deps), this))
{
    setObjectName(QStringLiteral("historyPane"));
    setPalette(Theme::palette());
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The body gets a stretch of 1, so it takes all the height the header, control bar and footer
    // leave.
    layout->addWidget(buildHeader());
    layout->addWidget(divider(this));
    layout->addWidget(buildControlBar());
    layout->addWidget(divider(this));
    layout->addWidget(buildBody(), 1);
    layout->addWidget(buildFooter());

    connect(m_model, &HistoryPaneModel::stateChanged, this, &HistoryPane::updateState);
    connect(m_model, &HistoryPaneModel::rowsChanged, this, &HistoryPane::updateBody);
    // Both are run once here, so the widgets show the model's state before its first signal.
    updateState();
    updateBody();
}

// Children are deleted in the order they were created, and the model was created first. Left to
// that order, the model would go before the list, delegate and list model that read it.
HistoryPane::~HistoryPane()
{
    // The view goes before what it shows, and that before the state it reads.
    delete m_list;
    delete m_delegate;
    delete m_listModel;
    delete m_model;
}

QWidget *HistoryPane::buildHeader()
{
    auto *header = new QWidget(this);
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    m_saveToggle = new QCheckBox(QStringLiteral("Save dictations"), header);
    m_saveToggle->setObjectName(QStringLiteral("saveDictationsToggle"));
    // The checked state is set before the toggle is connected, so building the pane sends nothing
    // to the model.
    m_saveToggle->setChecked(m_model->saveDictationsDraft());
    connect(m_saveToggle, &QCheckBox::toggled, m_model, &HistoryPaneModel::setSaveDictationsDraft);
    column->addWidget(m_saveToggle);

    m_savingCaption = styledLabel(
        QStringLiteral("savingCaption"), Theme::font(Theme::TextStyle::Caption), Theme::secondaryText(), header);
    m_savingCaption->setWordWrap(true);
    column->addWidget(m_savingCaption);

    m_syncRow = new QWidget(header);
    m_syncRow->setObjectName(QStringLiteral("syncRow"));
    auto *row = new QHBoxLayout(m_syncRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *icon = new QLabel(m_syncRow);
    icon->setPixmap(symbolPixmap(this, Theme::Symbol::Sync, Theme::secondaryText(), 12));
    row->addWidget(icon);
    m_syncStatus = styledLabel(
        QStringLiteral("syncStatusLabel"), Theme::font(Theme::TextStyle::Caption), Theme::secondaryText(), m_syncRow);
    row->addWidget(m_syncStatus, 1);
    m_syncNow = new QPushButton(QStringLiteral("Sync now"), m_syncRow);
    m_syncNow->setObjectName(QStringLiteral("syncNowButton"));
    m_syncNow->setFlat(true);
    m_syncNow->setFont(Theme::font(Theme::TextStyle::Caption));
    connect(m_syncNow, &QPushButton::clicked, m_model, &HistoryPaneModel::syncNow);
    row->addWidget(m_syncNow);
    column->addWidget(m_syncRow);

    auto *note = styledLabel(
        QStringLiteral("syncNote"), Theme::font(Theme::TextStyle::Caption2), Theme::tertiaryText(), header);
    note->setWordWrap(true);
    note->setText(QStringLiteral("Saved dictations are kept on this computer and (when you're signed in) synced to "
                                 "your other Quorvane devices — the transcript text only, never the audio."));
    column->addWidget(note);
    return header;
}

QWidget *HistoryPane::buildControlBar()
{
    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(10);

    // The search field: a rounded, lightly filled box holding the symbol, the text and its clear button.
    class SearchBox : public QWidget
    {
    public:
        using QWidget::QWidget;

    protected:
        // Paints a white fill at 6% opacity with 7-pixel corners. The line edit inside has a
        // transparent base, so the fill shows through it.
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::withAlpha(Qt::white, 0.06));
            painter.drawRoundedRect(rect(), 7, 7);
        }
    };
    auto *box = new SearchBox(bar);
    auto *field = new QHBoxLayout(box);
    field->setContentsMargins(8, 5, 8, 5);
    field->setSpacing(6);
    auto *glass = new QLabel(box);
    glass->setPixmap(symbolPixmap(this, Theme::Symbol::Search, Theme::secondaryText(), 12));
    field->addWidget(glass);
    m_search = new QLineEdit(box);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Search transcripts"));
    m_search->setFrame(false);
    QPalette searchPalette = m_search->palette();
    searchPalette.setColor(QPalette::Base, Qt::transparent);
    m_search->setPalette(searchPalette);
    // Each edit sets the model's query. updateState writes the query back only when it differs, so
    // the signal does not loop.
    connect(m_search, &QLineEdit::textChanged, m_model, &HistoryPaneModel::setHistoryQuery);
    field->addWidget(m_search, 1);
    m_clearSearch = new QToolButton(box);
    m_clearSearch->setObjectName(QStringLiteral("clearSearchButton"));
    m_clearSearch->setAutoRaise(true);
    m_clearSearch->setAccessibleName(QStringLiteral("Clear search"));
    m_clearSearch->setIcon(symbolIcon(this, Theme::Symbol::ClearText, Theme::tertiaryText(), 12));
    // The query is cleared in the model, not in the field. updateState then empties the field and
    // hides this button.
    connect(m_clearSearch, &QToolButton::clicked, this, [this]() { m_model->setHistoryQuery(QString()); });
    field->addWidget(m_clearSearch);
    row->addWidget(box, 1);

    m_favoritesFilter = new QToolButton(bar);
    m_favoritesFilter->setObjectName(QStringLiteral("favoritesFilterButton"));
    m_favoritesFilter->setAutoRaise(true);
    m_favoritesFilter->setAccessibleName(QStringLiteral("Favorites only"));
    connect(m_favoritesFilter, &QToolButton::clicked, this,
        [this]() { m_model->setHistoryFavoritesOnly(!m_model->historyFavoritesOnly()); });
    row->addWidget(m_favoritesFilter);

    m_select = new QPushButton(bar);
    m_select->setObjectName(QStringLiteral("selectButton"));
    m_select->setFlat(true);
    connect(m_select, &QPushButton::clicked, m_model, &HistoryPaneModel::toggleHistorySelecting);
    row->addWidget(m_select);
    return bar;
}

QWidget *HistoryPane::buildBody()
{
    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("historyBody"));

    m_list = new HistoryListView(m_body);
    m_list->setObjectName(QStringLiteral("historyList"));
    // The list model and the delegate are parented to the pane, not to the view.
    m_listModel = new HistoryListModel(*m_model, this);
    m_delegate = new HistoryRowDelegate(*m_model, *m_list, this);
    m_list->setDelegate(m_delegate);
    m_list->setModel(m_listModel);
    // A change of the rows keeps the row at the top of the list where it was; another filter
    // shows other rows, and the list starts again from its top.
    // (The history may have changed under the rows by the time they are replaced: the row at the
    // top is noted beforehand.)
    m_listedFilter = { m_model->trimmedQuery(), m_model->historyFavoritesOnly() };
    // std::exchange stores the new filter and returns the old one. Example: if the listed filter
    // is an empty query without favorites and the user types "cat", the filters differ,
    // m_refiltered becomes true, and the list returns to its top.
    connect(m_listModel, &HistoryListModel::aboutToReset, this, [this]() {
        const std::pair filter { m_model->trimmedQuery(), m_model->historyFavoritesOnly() };
        m_refiltered = std::exchange(m_listedFilter, filter) != filter;
        // The scroll bar can move while rows are replaced; this flag stops rememberTopRow from
        // noting a row mid-change.
        m_listChanging = true;
    });
    connect(m_listModel, &QAbstractItemModel::modelReset, this, [this]() {
        m_listChanging = false;
        // The flag is used up here, so a later reset with the same filter restores the top row
        // instead of scrolling to the top.
        if (std::exchange(m_refiltered, false)) {
            m_list->scrollToTop();
            m_topKey.reset();
        } else {
            // With the same filter, the noted key is looked for again, starting at the old top
            // row.
            restoreTopRow(m_topRow);
        }
        // The top row that results is noted, whether it was restored or not.
        rememberTopRow();
    });
    for (const auto signal : { &QAbstractItemModel::rowsAboutToBeInserted, &QAbstractItemModel::rowsAboutToBeRemoved })
        connect(m_listModel, signal, this, [this]() { m_listChanging = true; });
    connect(m_listModel, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        m_listChanging = false;
        // Rows inserted at or above the top row push it down. Example: with the top row at 5,
        // inserting rows 2 to 3 gives a hint of 7, while inserting rows 8 to 9 leaves 5.
        restoreTopRow(first <= m_topRow ? m_topRow + (last - first + 1) : m_topRow);
        rememberTopRow();
    });
    connect(m_listModel, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        m_listChanging = false;
        // Rows removed wholly above the top row pull it up. Example: with the top row at 5,
        // removing rows 1 to 2 gives 3. Removing rows 5 to 6 leaves the hint at 5, and the key is
        // then looked for by scanning; if the key is gone, the list does not scroll.
        restoreTopRow(last < m_topRow ? m_topRow - (last - first + 1) : m_topRow);
        rememberTopRow();
    });
    // Each scroll notes the new top row.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &HistoryPane::rememberTopRow);
    m_body->addWidget(m_list);

    auto *placeholder = new QWidget(m_body);
    placeholder->setObjectName(QStringLiteral("historyPlaceholder"));
    auto *column = new QVBoxLayout(placeholder);
    column->setContentsMargins(24, 44, 24, 44);
    column->setSpacing(10);
    m_placeholderIcon = new QLabel(placeholder);
    m_placeholderIcon->setObjectName(QStringLiteral("placeholderIcon"));
    m_placeholderIcon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_placeholderIcon);
    m_placeholderTitle = styledLabel(
        QStringLiteral("placeholderTitle"), Theme::font(Theme::TextStyle::Headline), Theme::primaryText(), placeholder);
    m_placeholderTitle->setAlignment(Qt::AlignCenter);
    column->addWidget(m_placeholderTitle);
    m_placeholderMessage = styledLabel(QStringLiteral("placeholderMessage"), Theme::font(Theme::TextStyle::Caption),
        Theme::secondaryText(), placeholder);
    m_placeholderMessage->setAlignment(Qt::AlignCenter);
    m_placeholderMessage->setWordWrap(true);
    column->addWidget(m_placeholderMessage);
    // The stretch keeps the icon, title and message at the top of the placeholder.
    column->addStretch(1);
    m_body->addWidget(placeholder);
    return m_body;
}

QWidget *HistoryPane::buildFooter()
{
    auto *footer = new QWidget(this);
    auto *column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_banner = styledLabel(
        QStringLiteral("appendBanner"), Theme::font(Theme::TextStyle::Caption), Theme::secondaryText(), footer);
    m_banner->setAlignment(Qt::AlignCenter);
    m_banner->setContentsMargins(0, 6, 0, 6);
    column->addWidget(m_banner);
    column->addWidget(divider(footer));

    auto *bar = new QWidget(footer);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 10, 16, 10);
    m_selectionCount = styledLabel(
        QStringLiteral("selectionCount"), Theme::font(Theme::TextStyle::Caption), Theme::secondaryText(), bar);
    row->addWidget(m_selectionCount);
    row->addStretch(1);
    // "&&": a single "&" would mark a shortcut letter.
    m_appendCopy = new QPushButton(QStringLiteral("Append && copy"), bar);
    m_appendCopy->setObjectName(QStringLiteral("appendCopyButton"));
    // As the default button, Append & copy is the one Enter presses.
    m_appendCopy->setDefault(true);
    connect(m_appendCopy, &QPushButton::clicked, m_model, &HistoryPaneModel::historyAppendAndCopy);
    row->addWidget(m_appendCopy);
    m_clearAll = new QPushButton(QStringLiteral("Clear all"), bar);
    m_clearAll->setObjectName(QStringLiteral("clearAllButton"));
    // Red only while it can be pressed: disabled, it takes the palette's disabled text.
    QPalette destructive = m_clearAll->palette();
    // Only the Active and Inactive groups turn red; the Disabled group keeps the palette's own
    // colour.
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive })
        destructive.setColor(group, QPalette::ButtonText, Theme::red());
    m_clearAll->setPalette(destructive);
    connect(m_clearAll, &QPushButton::clicked, m_model, &HistoryPaneModel::clearAll);
    row->addWidget(m_clearAll);
    column->addWidget(bar);
    return footer;
}

void HistoryPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Restoring a minimised window shows the pane again without the user opening it: no fetch.
    if (event->spontaneous())
        return;
    m_model->paneAppeared();
}

void HistoryPane::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Closing the window (or leaving the tab) lets go of the list and its search until the pane
    // is shown again; minimising it keeps them.
    if (event->spontaneous())
        return;
    // The top row is noted before the model releases its rows.
    rememberTopRow();
    // The measured heights belong to rows that are being let go.
    m_delegate->clearHeights();
    m_model->paneDisappeared();
}

void HistoryPane::rememberTopRow()
{
    // No note is taken during a change, nor on an empty list, where keyAt would return an empty
    // key.
    if (m_listChanging || m_listModel->rowCount() == 0)
        return;
    m_topRow = m_list->topRow();
    // The key identifies the row by its item id or day, so the row can be found again after its
    // index shifts.
    m_topKey = m_listModel->keyAt(m_topRow);
}

void HistoryPane::restoreTopRow(int hint)
{
    // Without a noted key, or when the key is no longer in the list, the list is not scrolled.
    const int row = m_topKey ? m_listModel->rowOf(*m_topKey, hint) : -1;
    if (row >= 0)
        m_list->scrollTo(m_listModel->index(row), QAbstractItemView::PositionAtTop);
}

void HistoryPane::updateState()
{
    const HistoryPaneModel &model = *m_model;
    m_saveToggle->setChecked(model.saveDictationsDraft());
    m_savingCaption->setText(model.savingCaption());
    m_syncRow->setVisible(model.showsSyncRow());
    m_syncStatus->setText(model.syncStatusLine());
    m_syncNow->setEnabled(model.canSyncNow());

    // The text is compared first, because setText would move the cursor to the end and emit
    // textChanged again.
    if (m_search->text() != model.historyQuery())
        m_search->setText(model.historyQuery());
    m_clearSearch->setVisible(!model.historyQuery().isEmpty());
    const bool favorites = model.historyFavoritesOnly();
    // Drawn from its artwork only when it changes: the state changes with every star and dictation.
    if (m_favoritesIconShown != favorites) {
        m_favoritesIconShown = favorites;
        m_favoritesFilter->setIcon(symbolIcon(this, favorites ? Theme::Symbol::StarFilled : Theme::Symbol::Star,
            favorites ? Theme::accent() : Theme::secondaryText(), 16));
    }
    m_favoritesFilter->setToolTip(favorites ? QStringLiteral("Showing favorites only — click to show all")
                                            : QStringLiteral("Show favorites only"));
    m_select->setVisible(model.showsSelectButton());
    m_select->setText(model.historyIsSelecting() ? QStringLiteral("Cancel") : QStringLiteral("Select"));

    m_banner->setVisible(model.historyAppendConfirmation().has_value());
    m_banner->setText(model.historyAppendConfirmation().value_or(QString()));
    m_selectionCount->setVisible(model.historyIsSelecting());
    m_selectionCount->setText(model.selectionCountText());
    m_appendCopy->setVisible(model.historyIsSelecting());
    // Append & copy is enabled only while something is selected.
    m_appendCopy->setEnabled(!model.historySelection().isEmpty());
    m_clearAll->setVisible(!model.historyIsSelecting());
    m_clearAll->setEnabled(model.canClearAll());

    // Select mode moves the row's contents and may change how the text wraps.
    if (model.historyIsSelecting() != m_wasSelecting) {
        m_wasSelecting = model.historyIsSelecting();
        m_listModel->relayout();
    }
    // A repaint shows changes within rows, such as stars or selection marks, without any reset.
    m_list->viewport()->update();
    // The placeholder depends on the model's state, so the body is refreshed too.
    updateBody();
}

void HistoryPane::updateBody()
{
    // The list is built again when the pane is shown: until then there is nothing to show.
    if (m_model->isReleased())
        return;
    const auto placeholder = m_model->placeholder();
    if (placeholder == HistoryPaneModel::Placeholder::None) {
        m_body->setCurrentWidget(m_list);
        return;
    }
    static const QHash<HistoryPaneModel::Placeholder, Theme::Symbol> symbols {
        { HistoryPaneModel::Placeholder::SavingOff, Theme::Symbol::LockShield },
        { HistoryPaneModel::Placeholder::NoMatches, Theme::Symbol::Search },
        { HistoryPaneModel::Placeholder::NoFavorites, Theme::Symbol::Star },
        { HistoryPaneModel::Placeholder::Empty, Theme::Symbol::Inbox },
    };
    const auto text = HistoryPaneModel::placeholderText(placeholder);
    // The placeholder icon is drawn at 28 pixels in the tertiary text colour.
    m_placeholderIcon->setPixmap(symbolPixmap(this, symbols.value(placeholder), Theme::tertiaryText(), 28));
    m_placeholderTitle->setText(text.title);
    m_placeholderMessage->setText(text.message);
    // The placeholder page is the icon's parent widget, which is the second page of the stack.
    m_body->setCurrentWidget(m_placeholderIcon->parentWidget());
}

} // namespace quorvane
