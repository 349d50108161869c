// Draws the drop-down arrow of the select boxes: a small rounded chevron pointing down, on a
// transparent background, for the style sheet (the toolkit's own arrow goes with the frame it
// draws around it, which clashes with the boxes' rounded border). Run at build time:
//   velmo-arrow OUTPUT.png SCALE        (SCALE 1 for 10 × 6, 2 for the @2x file)

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3 || std::atoi(argv[2]) < 1 || std::atoi(argv[2]) > 4) {
    std::fprintf(stderr, "usage: velmo-arrow OUTPUT.png SCALE(1-4)\n");
    return 2;
  }
  const int scale = std::atoi(argv[2]);
  QImage image(10 * scale, 6 * scale, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(scale, scale);
  // The theme's foreground, a little softened.
  p.setPen(QPen(QColor(0x1A, 0x1A, 0x1A, 190), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath chevron;
  chevron.moveTo(1.5, 1.2);
  chevron.lineTo(5, 4.6);
  chevron.lineTo(8.5, 1.2);
  p.drawPath(chevron);
  p.end();
  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "velmo-arrow: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
