// Inside the window layer: the window records behind the HWNDs of this process, shared by
// window.cpp, dialog.cpp, controls.cpp, msgbox.cpp and gdi.cpp. Never included by the program.
#pragma once

#include "wnd_internal.h"

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QEventLoop;

namespace lb {

enum class WndKind { Dialog, Static, Button, Combo, Edit, Generic };

// One running modal loop (a dialog box or a message box), innermost last on the stack.
struct ModalLoop {
    QEventLoop *loop = nullptr;
    bool ended = false;
    INT_PTR result = 0;
};

struct WndRec {
    HWND h = nullptr;
    WndKind kind = WndKind::Generic;
    QPointer<QWidget> widget;
    HWND parent = nullptr; // the dialog of a control; the owner of a dialog
    int id = 0;            // control identifier (WORD)
    DWORD style = 0;
    DWORD exStyle = 0;
    std::u16string text;   // as set, mnemonic '&' included
    HFONT font = nullptr;  // as set by WM_SETFONT (null: the dialog's)
    bool enabled = true;
    int modalDisabled = 0; // owners of running modal loops take no input
    bool dead = false;
    QRect tmplUnits;       // the template's place and size, in dialog units
    int tmplWidth = 0;     // the width the template gives, in pixels
    bool fitPending = false; // its text is fitted when its dialog shows

    // Dialogs.
    DLGPROC proc = nullptr;
    HINSTANCE inst = nullptr;
    LPARAM initParam = 0;
    std::vector<HWND> children; // template order, which is the tab order
    HFONT dlgFont = nullptr;    // owned by the dialog
    int baseX = 0, baseY = 0;   // dialog base units, pixels
    ModalLoop *modal = nullptr;
    bool ended = false;
    INT_PTR result = 0;
    uint64_t activation = 0; // larger: more recently brought to the front

    // Combo boxes: the selection as last reported, to tell the user's changes.
    int lastSel = -1;
};

// Records.
WndRec *WndFind(HWND h);                 // a live window of this process, or null
WndRec *WndFindOrFail(HWND h);           // same, setting ERROR_INVALID_WINDOW_HANDLE
WndRec &WndAdd(std::unique_ptr<WndRec> rec);
HWND WndFromWidget(const QWidget *w);    // the nearest window of ours at or above w
QWidget *WndWidget(HWND h);
void WndForget(HWND h);                  // marks dead and drops the widget link
uint64_t WndNextActivation();
void WndBringToFront(QWidget *top); // raises and activates a top-level window

// Modal loops.
INT_PTR WndRunModal(ModalLoop &m);       // runs until ended or quit; the stack keeps it
void WndEndModal(ModalLoop &m, INT_PTR result); // the loop exits after the current message
bool WndQuitPending();
void WndTakeQuit(); // after the outermost loop ended by the quit request
void WndModalDisable(HWND owner, int delta);

// Controls (controls.cpp).
struct DlgItem;
bool CtlCreate(WndRec &dlg, const DlgItem &item, WndRec &rec);
LRESULT CtlSend(WndRec &rec, UINT msg, WPARAM wp, LPARAM lp);
void CtlPlace(WndRec &dlg, WndRec &rec);  // where the template puts it, from the base units
void CtlFitWidth(WndRec &rec);
void CtlApplyText(WndRec &rec);
bool CtlIsEditField(const WndRec &rec);   // typing goes into it
bool CtlWantsChars(const WndRec &rec);    // plain letters are its own (no mnemonics)
bool CtlIsPushButton(const WndRec &rec);
bool CtlIsDefPushButton(const WndRec &rec);
void CtlNotify(WndRec &rec, WORD code);   // WM_COMMAND to the parent dialog
void CtlShowAsDefault(WndRec &rec, bool bDefault); // a push button's default look
void CtlFocusLeft(QWidget *w);            // the keyboard focus has left w
// A push button that was sent WM_SETFOCUS shows the focus mark without having the focus.
inline constexpr char kFocusMarkProperty[] = "lbFocusMark";

// Dialogs (dialog.cpp).
LRESULT DlgSend(WndRec &rec, UINT msg, WPARAM wp, LPARAM lp);
void DlgDestroy(WndRec &rec);
// A control about to be hidden or disabled: whether it holds its dialog's focus; once it
// is, that focus passes to the next tab stop.
bool DlgHoldsFocus(const WndRec &ctl);
void DlgPassFocus(WndRec &ctl);

// The look of the windows on the desktop (look.cpp): the program's icon and desktop
// entry, and the handheld's cues over the desktop's style. Made once, before a window.
void LookInstall();
void DlgRelayoutAll(); // every dialog placed again from its template and base units

// Fonts (gdi.cpp).
HFONT GdiCreateFont(const LOGFONTW &lf);
bool GdiFontValid(HFONT f);
QFont GdiQFont(HFONT f);                  // the Qt font behind a handle (valid handles only)
int GdiLogPixelsY();
// Icons (icons.cpp).
QPixmap IcoDialogPixmap(HINSTANCE inst, LPCWSTR name, qreal devicePixelRatio); // at the dialog's scale
QIcon IcoProgramIcon(); // the first icon group, every image it has

// Text metrics (gdi_metrics.cpp), from the user's cache where an earlier start measured
// them with the same fonts, so that a dialog is laid out before any font is read.
void GdiBaseUnits(const QFont &f, int &baseX, int &baseY); // average width, line height
int GdiTextWidth(const QFont &f, const QString &line);     // as QFontMetrics::horizontalAdvance
// What measure() gives for what (a text in the key of f); measure() reads the font.
std::string GdiMeasured(const QFont &f, const std::string &what, const std::function<std::string()> &measure);
void GdiFirstPaint(); // a dialog has painted: the fonts are loaded, the cache is checked
// Text helpers.
std::u16string WndStripMnemonic(std::u16string_view s); // "&&" -> "&", "&X" -> "X"
char16_t WndMnemonic(std::u16string_view s);            // the X of "&X", or 0

} // namespace lb
