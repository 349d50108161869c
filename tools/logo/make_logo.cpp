// Draws the product's logo: a blue rounded square holding a white screen with a "V" of two
// strokes on it, on a transparent background. Run at build time:
//   velmo-logo OUTPUT.png SIZE

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velmo-logo OUTPUT.png SIZE\n");
    return 2;
  }
  const int side = std::atoi(argv[2]);
  if (side < 16 || side > 4096) {
    std::fprintf(stderr, "velmo-logo: size must be 16 to 4096\n");
    return 2;
  }
  const double u = side / 512.0;  // the drawing is made for 512 × 512 and scaled

  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  // The tile: the brand blue, a little lighter towards the top.
  QLinearGradient tile(0, 0, 0, side);
  tile.setColorAt(0, QColor(0x2A, 0x80, 0xF0));
  tile.setColorAt(1, QColor(0x06, 0x65, 0xE6));
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(16 * u, 16 * u, 480 * u, 480 * u), 104 * u, 104 * u);

  // A screen: white frame, a stand below it.
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(92 * u, 112 * u, 328 * u, 220 * u), 28 * u, 28 * u);
  p.drawRoundedRect(QRectF(196 * u, 352 * u, 120 * u, 28 * u), 14 * u, 14 * u);
  p.drawRect(QRectF(240 * u, 330 * u, 32 * u, 26 * u));

  // The V on the screen, in the tile's blue, with round ends.
  QPen v(QColor(0x06, 0x65, 0xE6), 44 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(v);
  p.setBrush(Qt::NoBrush);
  QPainterPath path;
  path.moveTo(180 * u, 166 * u);
  path.lineTo(256 * u, 282 * u);
  path.lineTo(332 * u, 166 * u);
  p.drawPath(path);
  p.end();

  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "velmo-logo: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
