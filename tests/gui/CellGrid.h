#pragma once
// What the tests of the panel's cell grid share: a font that puts the grid to the test, and
// where a picture has ink.

#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QRawFont>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

// A fixed-pitch font whose characters advance by a fraction of a pixel (DejaVu Sans Mono at
// 12 pixels: 7.22), where text laid out character after character drifts off a whole-pixel
// grid. Null when the host lacks it or rounds its advance.
inline std::optional<QFont> FractionalFont() {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(12);
    if (QFontInfo(font).family() != font.family())
        return std::nullopt;
    const QRawFont raw = QRawFont::fromFont(font);
    const QList<quint32> glyph = raw.glyphIndexesForString(QStringLiteral("M"));
    const qreal advance = raw.advancesForGlyphIndexes(glyph).value(0).x();
    if (advance == std::floor(advance))
        return std::nullopt;
    return font;
}

// The leftmost and rightmost columns of pixels that are not white; (width, -1) when none.
inline std::pair<int, int> InkSpan(const QImage& image) {
    int left = image.width();
    int right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}
