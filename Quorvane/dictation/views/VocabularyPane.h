#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quorvane {

class VocabularyStore;

/// The Vocabulary pane of the Settings window: an "Add term" form and the list of saved terms,
/// each with a delete button. A thin view over the shared `VocabularyStore`, which must outlive it.
class VocabularyPane : public QWidget
{
    Q_OBJECT
public:
    explicit VocabularyPane(VocabularyStore &store, QWidget *parent = nullptr);

    /// The two texts being typed; both start empty and are emptied after each addition.
    [[nodiscard]] QString newMisheard() const;
    [[nodiscard]] QString newCorrect() const;
    void setNewMisheard(const QString &text);
    void setNewCorrect(const QString &text);

private:
    void addTerm();
    void updateAddButton();
    void rebuildSaved();

    VocabularyStore &m_store;
    QLineEdit *m_misheardField = nullptr;
    QLineEdit *m_correctField = nullptr;
    QPushButton *m_addButton = nullptr;
    QGroupBox *m_savedSection = nullptr;
    QVBoxLayout *m_savedLayout = nullptr;
};

} // namespace quorvane
