#include "thermometericon.h"

#include <QPainter>
#include <QPainterPath>

namespace zelvitor {

QImage drawThermometer(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);

    const QColor outline(0x1b, 0x5e, 0x20);
    const QColor glass(0xf1, 0xf8, 0xe9);
    const QColor fill(0x43, 0xa0, 0x47);

    // Glass: tube and bulb as one outline.
    QPainterPath body;
    body.addRoundedRect(QRectF(12.5, 2, 7, 22), 3.5, 3.5);
    body.addEllipse(QPointF(16, 25), 5.5, 5.5);
    body = body.simplified();
    p.setPen(QPen(outline, 1.6));
    p.setBrush(glass);
    p.drawPath(body);

    // Liquid: the bulb and the lower part of the tube.
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QPointF(16, 25), 4, 4);
    p.drawRoundedRect(QRectF(14.4, 11, 3.2, 14), 1.6, 1.6);

    // Scale marks beside the tube.
    p.setPen(QPen(outline, 1.2, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 4; ++i) {
        const double y = 6 + i * 4;
        p.drawLine(QPointF(21.5, y), QPointF(i % 2 ? 23.5 : 25, y));
    }
    return image;
}

QIcon thermometerIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128})
        icon.addPixmap(QPixmap::fromImage(drawThermometer(size)));
    return icon;
}

} // namespace zelvitor
