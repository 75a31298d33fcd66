#pragma once

#include "Quorvane/dictation/DictationOrchestrator.h"

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace quorvane {

class ClampedLabel;

/// One saved chain in the status window: its joined text and part count, a click to expand it
/// into its numbered segments, and the buttons that bring it back.
class SavedChainRow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int previewSize = 11;
    static constexpr int collapsedLines = 2;
    static constexpr int listIndent = 16;

    SavedChainRow(DictationOrchestrator::Chain chain, DictationOrchestrator &orchestrator, bool expanded,
        QWidget *parent = nullptr);

    [[nodiscard]] const DictationOrchestrator::Chain &chain() const { return m_chain; }
    [[nodiscard]] bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    /// "N part" or "N parts".
    [[nodiscard]] static QString partCount(qsizetype count);

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    void showExpansion();

    DictationOrchestrator::Chain m_chain;
    DictationOrchestrator &m_orchestrator;
    bool m_expanded = false;
    QLabel *m_chevron = nullptr;
    ClampedLabel *m_preview = nullptr;
    QWidget *m_segments = nullptr;
};

} // namespace quorvane
