#pragma once
// A fixed-pitch font whose characters advance by a fraction of a pixel (DejaVu Sans Mono at
// 12 pixels: 7.22), where text laid out character after character drifts off a whole-pixel
// grid. Null when the host lacks it or rounds its advance.

#include <QFont>
#include <QFontInfo>
#include <QRawFont>

#include <cmath>
#include <optional>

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
