// zan_xprobe <file>: a window titled "Display probe" with a line edit and an
// OK button; OK writes the edit's text to <file> and ends the program. The
// display harness's own tests type into it and click it for real.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Display probe"));
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new QLineEdit(&window);
  edit->setObjectName(QStringLiteral("edit"));
  auto* ok = new QPushButton(QStringLiteral("OK"), &window);
  layout->addWidget(edit);
  layout->addWidget(ok);
  window.setGeometry(100, 100, 300, 120);
  QObject::connect(ok, &QPushButton::clicked, [&] {
    QFile f(out);
    if (f.open(QIODevice::WriteOnly)) f.write(edit->text().toUtf8());
    app.exit(0);
  });
  window.show();
  return app.exec();
}
