#pragma once

#include "Quorvane/history/views/HistoryListModel.h"
#include "Quorvane/history/views/HistoryListView.h"
#include "Quorvane/history/views/HistoryPaneModel.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace quorvane {

class HistoryRowDelegate;

/// The History tab of the Settings window: the "Save dictations" switch and the sync state, the
/// search and favourites filter, the saved dictations by day with their actions, and the footer
/// with "Clear all" or, in select mode, "Append & copy". A thin view over `HistoryPaneModel`.
class HistoryPane : public QWidget
{
    Q_OBJECT
public:
    explicit HistoryPane(HistoryPaneModel::Dependencies deps, QWidget *parent = nullptr);
    ~HistoryPane() override;

    [[nodiscard]] HistoryPaneModel &model() { return *m_model; }
    [[nodiscard]] HistoryListView &list() { return *m_list; }
    [[nodiscard]] HistoryRowDelegate &delegate() { return *m_delegate; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildControlBar();
    QWidget *buildBody();
    QWidget *buildFooter();
    void updateState();
    void updateBody();
    /// Notes the row at the top of the list (while the list is not changing).
    void rememberTopRow();
    /// Scrolls the row noted at the top back there, looking first at `hint`.
    void restoreTopRow(int hint);

    HistoryPaneModel *m_model = nullptr;
    HistoryListModel *m_listModel = nullptr;
    HistoryRowDelegate *m_delegate = nullptr;

    QCheckBox *m_saveToggle = nullptr;
    QLabel *m_savingCaption = nullptr;
    QWidget *m_syncRow = nullptr;
    QLabel *m_syncStatus = nullptr;
    QPushButton *m_syncNow = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_clearSearch = nullptr;
    QToolButton *m_favoritesFilter = nullptr;
    QPushButton *m_select = nullptr;
    QStackedWidget *m_body = nullptr;
    HistoryListView *m_list = nullptr;
    QLabel *m_placeholderIcon = nullptr;
    QLabel *m_placeholderTitle = nullptr;
    QLabel *m_placeholderMessage = nullptr;
    QLabel *m_banner = nullptr;
    QLabel *m_selectionCount = nullptr;
    QPushButton *m_appendCopy = nullptr;
    QPushButton *m_clearAll = nullptr;
    bool m_wasSelecting = false;
    // Which star the favourites button shows.
    std::optional<bool> m_favoritesIconShown;
    // The row at the top of the list, noted whenever the list scrolls or has changed: a change of
    // the rows keeps it there, and so does closing and showing the pane again.
    std::optional<HistoryListModel::RowKey> m_topKey;
    int m_topRow = 0;
    bool m_listChanging = false;
    // The search and favourites filter of the rows listed, and whether a reset brings another.
    std::pair<QString, bool> m_listedFilter;
    bool m_refiltered = false;
};

} // namespace quorvane
