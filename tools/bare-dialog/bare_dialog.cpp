// podrix-bare-dialog: the smallest Qt Widgets program with a window, a dialog with one label.
// Prints "bare dialog shown" once it is on screen; ends on SIGTERM.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    QLabel label(QStringLiteral("Podrix"), &dialog);
    dialog.resize(592, 369);
    dialog.show();
    QTimer::singleShot(0, [] {
        std::printf("bare dialog shown\n");
        std::fflush(stdout);
    });
    return app.exec();
}
