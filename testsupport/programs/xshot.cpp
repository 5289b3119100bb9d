// zan_xshot <file.png>: writes a picture of the whole X screen named by
// DISPLAY. The tests' own grabber, so that taking a screenshot needs nothing
// beyond Qt.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zan_xshot <file.png>\n");
    return 2;
  }
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    std::fprintf(stderr, "zan_xshot: no screen\n");
    return 1;
  }
  const QPixmap shot = screen->grabWindow(0);
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "zan_xshot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
