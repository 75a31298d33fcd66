// Every symbol must draw even where the desktop's icon theme has none of them (the tests run
// without one): a missing bundled drawing would leave a button blank.
#include "Quorvane/ui/Theme.h"

#include <QImage>

#include <gtest/gtest.h>

using quorvane::Theme;

namespace {

TEST(ThemeSymbolsTest, EverySymbolDrawsInTheColourAskedFor)
{
    for (int i = 0; i <= int(Theme::Symbol::Inbox); ++i) {
        const QImage image = Theme::symbolPixmap(Theme::Symbol(i), Theme::accent(), 16, 1.0).toImage();
        ASSERT_FALSE(image.isNull()) << "symbol " << i;
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > 64)
                    ++painted;
                if (pixel.alpha() == 255) {
                    EXPECT_EQ(pixel.rgb(), Theme::accent().rgb()) << "symbol " << i;
                }
            }
        }
        EXPECT_GT(painted, 10) << "symbol " << i;
    }
}

} // namespace
