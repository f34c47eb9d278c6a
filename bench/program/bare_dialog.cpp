// A bare Qt 6 dialog shaped like the alarm clock's main window: two icons, the date, a
// large clock refreshed every 500 ms, a label, a two-line check box and a button, at the
// main window's size and font. It is what a dialog costs on this machine with nothing else
// behind it, the baseline that run.sh compares the program with.
//
// LB_BENCH_QUIT=exec  ends in main() before Qt starts: the cost of starting the process
//                     with Qt's libraries loaded and linked.
// LB_BENCH_QUIT=app   ends right after QApplication is made (connected to the display).

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdlib>
#include <cstring>

namespace {

QPixmap DrawCalendar()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.fillRect(1, 1, 14, 14, Qt::white);
    p.fillRect(1, 1, 14, 4, Qt::blue);
    p.setPen(Qt::gray);
    for (int x = 4; x < 15; x += 3)
        p.drawLine(x, 5, x, 14);
    for (int y = 8; y < 15; y += 3)
        p.drawLine(1, y, 14, y);
    p.setPen(Qt::red);
    p.drawRect(7, 8, 3, 3);
    p.setPen(Qt::black);
    p.drawRect(0, 0, 15, 15);
    return pm;
}

QPixmap DrawSpeaker()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setBrush(Qt::yellow);
    p.setPen(Qt::black);
    p.drawPolygon(QPolygon({QPoint(1, 5), QPoint(4, 5), QPoint(8, 1), QPoint(8, 14),
                            QPoint(4, 10), QPoint(1, 10)}));
    p.setPen(Qt::gray);
    p.drawLine(11, 4, 13, 2);
    p.drawLine(11, 7, 14, 7);
    p.drawLine(11, 10, 13, 12);
    return pm;
}

class BareDialog : public QDialog {
public:
    BareDialog()
    {
        setWindowTitle(QStringLiteral("bare-dialog"));
        QFont font(QStringLiteral("IPAPGothic"), 9);
        setFont(font);
        // The main window is 123 x 105 dialog units; with the 9-point Gothic face a unit
        // is about 1.5 x 1.5 pixels at 96 dpi.
        const auto du = [](int x, int y, int w, int h) {
            return QRect(x * 3 / 2, y * 3 / 2, w * 3 / 2, h * 3 / 2);
        };
        setFixedSize(185, 158);

        auto *calendar = new QLabel(this);
        calendar->setPixmap(DrawCalendar());
        calendar->setGeometry(du(4, 7, 20, 21));
        m_date = new QLabel(this);
        m_date->setGeometry(du(18, 9, 101, 11));
        m_time = new QLabel(this);
        m_time->setFont(QFont(QStringLiteral("IPAPGothic"), 24));
        m_time->setGeometry(du(4, 24, 115, 27));
        auto *speaker = new QLabel(this);
        speaker->setPixmap(DrawSpeaker());
        speaker->setGeometry(du(4, 59, 20, 20));
        auto *next = new QLabel(QStringLiteral("次回: 2026/12/19 6:30"), this);
        next->setGeometry(du(18, 61, 101, 11));
        auto *alarm = new QCheckBox(QStringLiteral("6:30に目覚ましを\n鳴らす (5分毎)"), this);
        alarm->setGeometry(du(4, 74, 75, 24));
        auto *setting = new QPushButton(QStringLiteral("設定(&S)..."), this);
        setting->setGeometry(du(82, 80, 37, 18));

        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &BareDialog::Tick);
        timer->start(500);
        Tick();
    }

private:
    void Tick()
    {
        const QDateTime now = QDateTime::currentDateTime();
        m_date->setText(QLocale::system().toString(now.date(), QLocale::LongFormat));
        m_time->setText(now.time().toString(QStringLiteral("H:mm:ss")));
    }

    QLabel *m_date = nullptr;
    QLabel *m_time = nullptr;
};

} // namespace

int main(int argc, char **argv)
{
    const char *quit = std::getenv("LB_BENCH_QUIT");
    if (quit && std::strcmp(quit, "exec") == 0)
        return 0;
    QApplication app(argc, argv);
    if (quit && std::strcmp(quit, "app") == 0)
        return 0;
    BareDialog dialog;
    if (QScreen *screen = dialog.screen())
        dialog.move(screen->geometry().center() - dialog.rect().center());
    dialog.show();
    return app.exec();
}
