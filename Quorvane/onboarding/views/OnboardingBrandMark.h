#pragma once

#include <QWidget>

namespace quorvane {

/// The app's logo in a square of side `size` x 2.3, scaled to fit and centred.
class OnboardingBrandMark : public QWidget
{
    Q_OBJECT
public:
    explicit OnboardingBrandMark(qreal size, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_side;
};

} // namespace quorvane
