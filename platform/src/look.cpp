// How the windows look on a Linux desktop: they carry the program's icon and the name of
// its desktop entry, so the task bar, the window switcher and a Wayland compositor show
// the clock's own; and over the desktop's style they show the handheld's cues: a dotted
// focus mark inside the focused push button (the default look alone is the style's), and
// message boxes with their buttons centred under the text, plain text buttons.

#include "internal.h"
#include "wnd_local.h"

#include <QApplication>
#include <QPainter>
#include <QPen>
#include <QProxyStyle>
#include <QStyleOption>

#include <cmath>

namespace {

// The desktop entry the program installs (ui/res/lunabell.desktop).
constexpr char kDesktopFileName[] = "lunabell";

class LookStyle : public QProxyStyle {
public:
    explicit LookStyle(const QString &base) : QProxyStyle(base) {}

    int styleHint(StyleHint hint, const QStyleOption *opt, const QWidget *w, QStyleHintReturn *ret) const override
    {
        switch (hint) {
        case SH_MessageBox_CenterButtons:
            return 1;
        case SH_DialogButtonBox_ButtonsHaveIcons:
            return 0;
        default:
            return QProxyStyle::styleHint(hint, opt, w, ret);
        }
    }

    void drawControl(ControlElement el, const QStyleOption *opt, QPainter *p, const QWidget *w) const override
    {
        const auto *btn = qstyleoption_cast<const QStyleOptionButton *>(opt);
        if (el != CE_PushButton || !btn) {
            QProxyStyle::drawControl(el, opt, p, w);
            return;
        }
        // The style's own focus look would make the focused button look like the
        // default one: the button is drawn as unfocused, then the mark goes inside.
        QStyleOptionButton plain = *btn;
        plain.state &= ~State_HasFocus;
        QProxyStyle::drawControl(el, &plain, p, w);
        const bool marked = (btn->state & State_HasFocus) || (w && w->property(lb::kFocusMarkProperty).toBool());
        if (marked && (btn->state & State_Enabled))
            LookFocusMark(btn, p);
        if (btn->features & QStyleOptionButton::DefaultButton)
            LookDefaultFrame(btn, p);
    }

private:
    static qreal LookUnit() { return std::max(1.0, std::floor(lb::GdiLogPixelsY() / 96.0)); }

    // The handheld's default button: a dark frame around the button's edge.
    static void LookDefaultFrame(const QStyleOptionButton *btn, QPainter *p)
    {
        const qreal unit = LookUnit();
        p->save();
        p->setRenderHint(QPainter::Antialiasing, false);
        p->setPen(QPen(btn->palette.windowText().color(), unit));
        p->setBrush(Qt::NoBrush);
        p->drawRect(QRectF(btn->rect).adjusted(unit / 2, unit / 2, -unit / 2, -unit / 2));
        p->restore();
    }

    static void LookFocusMark(const QStyleOptionButton *btn, QPainter *p)
    {
        const qreal unit = LookUnit();
        const qreal inset = 3 * unit + unit / 2;
        QPen pen(btn->palette.buttonText().color(), unit);
        pen.setDashPattern({1, 1});
        p->save();
        p->setRenderHint(QPainter::Antialiasing, false);
        p->setPen(pen);
        p->setBrush(Qt::NoBrush);
        p->drawRect(QRectF(btn->rect).adjusted(inset, inset, -inset, -inset));
        p->restore();
    }
};

} // namespace

void lb::LookInstall()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QtApp();
    // The X11 window class and the Wayland application id, whatever the file is called.
    QCoreApplication::setApplicationName(QString::fromLatin1(kDesktopFileName));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
    QApplication::setWindowIcon(IcoProgramIcon());
    QApplication::setStyle(new LookStyle(QApplication::style()->name()));
}
