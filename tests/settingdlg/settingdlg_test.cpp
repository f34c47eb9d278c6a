// The settings dialog, run from its real template on the real window layer and driven
// as a user drives it: keys on the focused control, mouse clicks, typed text. Message
// boxes are answered by the test.

#include <gtest/gtest.h>

#include "core/state.h"
#include "platform/src/internal.h"
#include "platform/src/wnd_local.h"
#include "support/pulse.h"
#include "support/testenv.h"
#include "ui/res/resource.h"
#include "ui/settingdlg.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string U8(const WCHAR *s) { return lb::Utf8FromWide(s); }
std::u16string W(const char *s) { return lb::WideFromUtf8(s); }

// A result no path of the dialog gives: the script ended it because it gave up.
const INT_PTR kAbandoned = 77;

// ---- the dialog under test ----------------------------------------------------------

HWND g_hDlg;
int g_nWaveChanges; // CBN_SELCHANGE from IDC_WAVE that reached the dialog procedure
bool g_bAnswering;  // a step of the script expects message boxes and answers them

// Counts what reaches the procedure and hands everything on unchanged.
BOOL CALLBACK CountingDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_INITDIALOG)
        g_hDlg = hDlg;
    if (uMsg == WM_COMMAND && HIWORD(wParam) == CBN_SELCHANGE && (HWND)lParam == GetDlgItem(hDlg, IDC_WAVE))
        ++g_nWaveChanges;
    return SettingDlgProc(hDlg, uMsg, wParam, lParam);
}

const DLGTEMPLATE *SettingTemplate()
{
    HRSRC hRes = FindResourceW(g_hInst, MAKEINTRESOURCEW(IDD_SETTING), RT_DIALOG);
    if (!hRes)
        return nullptr;
    return static_cast<const DLGTEMPLATE *>(LockResource(LoadResource(g_hInst, hRes)));
}

void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs the dialog modally; script(hDlg) runs inside its loop once it shows. A script
// that returns with the dialog still open (a failed check) ends it with kAbandoned.
INT_PTR RunDialog(const std::function<void(HWND)> &script)
{
    const DLGTEMPLATE *pTemplate = SettingTemplate();
    if (!pTemplate) {
        ADD_FAILURE() << "IDD_SETTING is not among the program's resources";
        return -1;
    }
    g_hDlg = nullptr;
    g_nWaveChanges = 0;
    lb::QtApp(); // the timers below need the application's event loop
    // A message box that no step expects is a failure; closing it keeps the test going.
    QTimer unexpected;
    unexpected.setInterval(20);
    QObject::connect(&unexpected, &QTimer::timeout, [] {
        QMessageBox *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (g_bAnswering || !box || !box->isVisible())
            return;
        ADD_FAILURE() << "unexpected message box: " << box->text().toStdString();
        box->done(IDOK);
    });
    unexpected.start();
    QTimer::singleShot(0, [&] {
        Settle();
        if (g_hDlg)
            script(g_hDlg);
        else
            ADD_FAILURE() << "the dialog procedure never got WM_INITDIALOG";
        Settle();
        lb::WndRec *pRec = g_hDlg ? lb::WndFind(g_hDlg) : nullptr;
        if (pRec && !pRec->ended)
            EndDialog(g_hDlg, kAbandoned);
    });
    INT_PTR nResult = DialogBoxIndirectParamW(g_hInst, pTemplate, nullptr, CountingDlgProc, 0);
    return nResult;
}

// ---- reading the dialog through its HWNDs ----------------------------------------------

std::string Text(HWND hWnd)
{
    WCHAR sz[256] = {};
    GetWindowTextW(hWnd, sz, 256);
    return U8(sz);
}

std::vector<std::string> Entries(HWND hBox)
{
    std::vector<std::string> v;
    int n = (int)SendMessageW(hBox, CB_GETCOUNT, 0, 0);
    for (int i = 0; i < n; ++i) {
        WCHAR sz[MAX_PATH] = {};
        SendMessageW(hBox, CB_GETLBTEXT, i, (LPARAM)sz);
        v.push_back(U8(sz));
    }
    return v;
}

int CurSel(HWND hDlg, int nID) { return (int)SendDlgItemMessageW(hDlg, nID, CB_GETCURSEL, 0, 0); }

std::string CurText(HWND hDlg, int nID)
{
    int i = CurSel(hDlg, nID);
    if (i == CB_ERR)
        return "<none>";
    WCHAR sz[MAX_PATH] = {};
    SendDlgItemMessageW(hDlg, nID, CB_GETLBTEXT, i, (LPARAM)sz);
    return U8(sz);
}

// The focus is on the control (or on a part of it, like a combo box's edit field).
bool FocusOn(HWND hCtl)
{
    HWND h = GetFocus();
    return h && (h == hCtl || GetParent(h) == hCtl);
}

std::string FocusName(HWND hDlg)
{
    HWND h = GetFocus();
    if (!h)
        return "nothing";
    int nID = GetDlgCtrlID(h);
    if (GetParent(h) != hDlg)
        nID = GetDlgCtrlID(GetParent(h));
    return "control " + std::to_string(nID);
}

// ---- acting as the user ----------------------------------------------------------------

QWidget *Focused()
{
    QWidget *w = QApplication::focusWidget();
    return w ? w : QApplication::activeWindow();
}

void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget *w = Focused();
    if (!w) {
        ADD_FAILURE() << "no widget has the keyboard focus";
        return;
    }
    QTest::keyClick(w, key, mods);
    Settle();
}

// Types into the focused widget; characters beyond ASCII arrive as an input method
// would deliver them, as text without a key code.
void Type(const QString &text)
{
    for (QChar ch : text) {
        QWidget *w = Focused();
        ASSERT_NE(w, nullptr) << "no widget has the keyboard focus";
        if (ch.unicode() < 0x80) {
            QTest::keyClick(w, ch.toLatin1());
        } else {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(w, &press);
            QApplication::sendEvent(w, &release);
        }
    }
    Settle();
}

// The Qt widget behind a control of the dialog that runs.
template <typename T = QWidget> T *Ctl(int nID)
{
    return qobject_cast<T *>(lb::WndWidget(GetDlgItem(g_hDlg, nID)));
}
QComboBox *Combo(int nID) { return Ctl<QComboBox>(nID); }

void Click(QWidget *w, QPoint at = QPoint())
{
    ASSERT_NE(w, nullptr) << "the control's widget is not there";
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.isNull() ? w->rect().center() : at);
    Settle();
}

void ClickBeepBox()
{
    QCheckBox *box = Ctl<QCheckBox>(IDC_USEBEEP);
    ASSERT_NE(box, nullptr) << "no check box in the dialog";
    QStyleOptionButton opt;
    opt.initFrom(box);
    QRect r = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, box);
    Click(box, r.center());
}

// Puts the text into a typed field as a user does: click into its edit field, select
// what is there, type over it (an empty text deletes it).
void Fill(QComboBox *box, const QString &text)
{
    ASSERT_NE(box, nullptr) << "typed field not found";
    ASSERT_NE(box->lineEdit(), nullptr) << "the typed field has no edit field";
    Click(box->lineEdit());
    Key(Qt::Key_Home);
    Key(Qt::Key_End, Qt::ShiftModifier);
    if (text.isEmpty())
        Key(Qt::Key_Delete);
    else
        Type(text);
    ASSERT_EQ(box->lineEdit()->text().toStdString(), text.toStdString())
        << "the edit field did not take all of the typed text";
}

// Picks entry i of a list with the mouse: click the box's arrow, move onto the entry
// in the list that drops down, click it.
void PickWithMouse(QComboBox *box, int i)
{
    ASSERT_NE(box, nullptr);
    QStyleOptionComboBox opt;
    opt.initFrom(box);
    opt.editable = box->isEditable();
    opt.subControls = QStyle::SC_All;
    QRect arrow = box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, box);
    Click(box, arrow.center());
    QAbstractItemView *view = box->view();
    ASSERT_TRUE(view->isVisible()) << "the drop-down list did not open";
    QModelIndex index = view->model()->index(i, box->modelColumn(), view->rootIndex());
    view->scrollTo(index);
    QPoint at = view->visualRect(index).center();
    at.setX(std::min(at.x(), view->viewport()->width() / 2));
    QTest::mouseMove(view->viewport(), at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    Settle();
}

struct Notice {
    int nShown = 0;
    std::string strText;
    std::string strTitle;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Does the action, answering with OK each message box it opens, and tells what they said.
Notice Answering(const std::function<void()> &action)
{
    Notice notice;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMessageBox *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        ++notice.nShown;
        notice.strText = box->text().toStdString();
        notice.strTitle = box->windowTitle().toStdString();
        notice.icon = box->icon();
        QAbstractButton *ok = box->buttons().isEmpty() ? nullptr : box->buttons().first();
        if (ok)
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            box->done(IDOK);
    });
    poll.start();
    g_bAnswering = true;
    action();
    Settle();
    g_bAnswering = false;
    poll.stop();
    return notice;
}

// ---- the device's Windows folder and the settings --------------------------------------

void WriteFile(const fs::path &p)
{
    std::ofstream(p, std::ios::binary) << "RIFF";
}

// A clean tone as a 16-bit mono PCM wave file.
void WriteTone(const fs::path &p, double dHz, double dSeconds)
{
    const uint32_t nRate = 22050;
    const uint32_t nFrames = (uint32_t)(dSeconds * nRate);
    std::vector<int16_t> samples(nFrames);
    for (uint32_t i = 0; i < nFrames; ++i)
        samples[i] = (int16_t)(12000 * std::sin(2 * M_PI * dHz * i / nRate));
    auto u32 = [](std::ofstream &f, uint32_t v) { f.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [](std::ofstream &f, uint16_t v) { f.write(reinterpret_cast<const char *>(&v), 2); };
    std::ofstream f(p, std::ios::binary);
    f.write("RIFF", 4);
    u32(f, 36 + nFrames * 2);
    f.write("WAVEfmt ", 8);
    u32(f, 16);
    u16(f, 1);
    u16(f, 1);
    u32(f, nRate);
    u32(f, nRate * 2);
    u16(f, 2);
    u16(f, 16);
    f.write("data", 4);
    u32(f, nFrames * 2);
    f.write(reinterpret_cast<const char *>(samples.data()), nFrames * 2);
}

std::string Repeat(char c, int n) { return std::string(n, c); }

struct Settings {
    int nHour, nMinute, nInterval;
    const char *pszWave;
    BOOL bUseBeep;
    int nVolCtrl;
};

void Store(const Settings &s)
{
    g_atAlarm = AlarmTime{2000, 12, 2, s.nHour, s.nMinute, 0};
    lstrcpyW(g_szWave, (LPCWSTR)W(s.pszWave).c_str());
    g_nAlarmInterval = s.nInterval;
    g_bUseBeep = s.bUseBeep;
    g_nVolCtrl = s.nVolCtrl;
}

std::string Describe(int nHour, int nMinute, int nInterval, const std::string &strWave, int bUseBeep, int nVolCtrl)
{
    return "hour " + std::to_string(nHour) + ", minute " + std::to_string(nMinute) + ", interval " +
           std::to_string(nInterval) + ", wave '" + strWave + "', useBeep " + std::to_string(bUseBeep) +
           ", volCtrl " + std::to_string(nVolCtrl);
}

// The settings the dialog reads and writes, as text, so that a mismatch shows them all.
std::string Describe()
{
    return Describe(g_atAlarm.nHour, g_atAlarm.nMinute, g_nAlarmInterval, U8(g_szWave), g_bUseBeep, g_nVolCtrl);
}

std::string Stored(const Settings &s)
{
    return Describe(s.nHour, s.nMinute, s.nInterval, s.pszWave, s.bUseBeep, s.nVolCtrl);
}

class SettingDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_hInst = GetModuleHandleW(nullptr);
        lb::QtApp(); // the tests' timers need the application before any dialog makes it
        m_windows = lb::DeviceRoot() / "Windows";
        fs::remove_all(m_windows);
        fs::create_directories(m_windows);
    }
    fs::path m_windows;
};

// A folder with wave files of several kinds and things that are no wave files.
class SettingDialogWaves : public SettingDialog {
protected:
    void SetUp() override
    {
        SettingDialog::SetUp();
        for (const char *name : {"Morning Bell.wav", "alarm.wav", "目覚まし.wav", "notes.txt", "chime.wav.bak"})
            WriteFile(m_windows / name);
        WriteFile(m_windows / (Repeat('n', 63) + ".wav")); // the longest name an entry holds
        WriteFile(m_windows / (Repeat('x', 64) + ".wav")); // too long for an entry
        fs::create_directories(m_windows / "folder.wav");
    }
    // The entries the list must show, in the order the file search gives the files.
    std::vector<std::string> Expected()
    {
        std::vector<std::string> v;
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW(u"\\Windows\\*.wav", &fd);
        if (h == INVALID_HANDLE_VALUE)
            return v;
        do {
            std::string name = U8(fd.cFileName);
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name.size() - 4 <= 63)
                v.push_back(name.substr(0, name.size() - 4));
        } while (FindNextFileW(h, &fd));
        FindClose(h);
        return v;
    }
};

std::vector<std::string> Numbers(int nFirst, int nLast)
{
    std::vector<std::string> v;
    for (int n = nFirst; n <= nLast; ++n)
        v.push_back(std::to_string(n));
    return v;
}

// ---- the field check on its own --------------------------------------------------------

TEST(SettingFieldText, AcceptsDecimalDigitsWithinTheRangeOnly)
{
    struct Case {
        const char16_t *pszText;
        int nMin, nMax;
        int nWant;
        int nValue;
    } cases[] = {
        {u"7", 0, 23, FIELD_OK, 7},
        {u"07", 0, 23, FIELD_OK, 7},
        {u"0000000000000000000000000023", 0, 23, FIELD_OK, 23},
        {u"0", 0, 59, FIELD_OK, 0},
        {u"15", 1, 15, FIELD_OK, 15},
        {u"", 0, 23, FIELD_EMPTY, 0},
        {u" 7", 0, 23, FIELD_FORMAT, 0},
        {u"7 ", 0, 23, FIELD_FORMAT, 0},
        {u"+7", 0, 23, FIELD_FORMAT, 0},
        {u"-1", 0, 23, FIELD_FORMAT, 0},
        {u"7a", 0, 23, FIELD_FORMAT, 0},
        {u"\uFF17", 0, 23, FIELD_FORMAT, 0}, // full-width 7
        {u"0x7", 0, 23, FIELD_FORMAT, 0},
        {u"24", 0, 23, FIELD_RANGE, 0},
        {u"0", 1, 15, FIELD_RANGE, 0},
        {u"16", 1, 15, FIELD_RANGE, 0},
        {u"4294967303", 1, 15, FIELD_RANGE, 0}, // 2^32 + 7: 7 once cut to 32 bits
        {u"18446744073709551623", 1, 15, FIELD_RANGE, 0}, // 2^64 + 7
        {u"999999999999999999999999999999999999999999999999999999999999999", 0, 59, FIELD_RANGE, 0},
    };
    for (const Case &c : cases) {
        int nValue = -12345;
        int nResult = CheckFieldText((LPCWSTR)c.pszText, c.nMin, c.nMax, &nValue);
        EXPECT_EQ(nResult, c.nWant) << "text '" << U8((LPCWSTR)c.pszText) << "' in " << c.nMin << ".." << c.nMax;
        if (c.nWant == FIELD_OK) {
            EXPECT_EQ(nValue, c.nValue) << "text '" << U8((LPCWSTR)c.pszText) << "'";
        }
    }
}

// ---- opening ---------------------------------------------------------------------------

TEST_F(SettingDialogWaves, ListsEveryEntryInOrder)
{
    Store({7, 5, 5, "alarm", 1, 0});
    std::vector<std::string> want = Expected();
    std::vector<std::string> wantSet = {"Morning Bell", "alarm", "目覚まし", Repeat('n', 63)};
    std::vector<std::string> gotWaves;
    INT_PTR nResult = RunDialog([&](HWND hDlg) {
        EXPECT_EQ(Entries(GetDlgItem(hDlg, IDC_HOUR)), Numbers(0, 23));
        EXPECT_EQ(Entries(GetDlgItem(hDlg, IDC_MINUTE)), Numbers(0, 59));
        EXPECT_EQ(Entries(GetDlgItem(hDlg, IDC_INTERVAL)), Numbers(1, 15));
        EXPECT_EQ(Entries(GetDlgItem(hDlg, IDC_VOLCTRL)),
                  (std::vector<std::string>{"なし", "音量最大", "ﾌｪｰﾄﾞｲﾝ15秒", "ﾌｪｰﾄﾞｲﾝ30秒"}));
        gotWaves = Entries(GetDlgItem(hDlg, IDC_WAVE));
        Key(Qt::Key_Escape);
    });
    EXPECT_EQ(nResult, IDCANCEL);
    EXPECT_EQ(gotWaves, want) << "the wave list is not in the order of the file search";
    std::vector<std::string> sortedGot = gotWaves, sortedWant = wantSet;
    std::sort(sortedGot.begin(), sortedGot.end());
    std::sort(sortedWant.begin(), sortedWant.end());
    EXPECT_EQ(sortedGot, sortedWant) << "folders, other extensions and names over 63 characters stay out";
}

TEST_F(SettingDialogWaves, OpensShowingTheStoredSettings)
{
    struct Case {
        Settings stored;
        const char *pszHour, *pszMinute, *pszInterval, *pszWave;
        bool bBeepChecked;
        int nVolSel;
    } cases[] = {
        {{7, 5, 5, "morning BELL", 1, 2}, "7", "5", "5", "Morning Bell", false, 2},
        {{23, 59, 15, "目覚まし", 2, 3}, "23", "59", "15", "目覚まし", false, 3},
        // Values that match no entry: the first entry, and no volume effect selected.
        {{24, 60, 0, "gone", 0, 5}, "0", "0", "1", nullptr, true, CB_ERR},
        {{-1, -1, 16, "", 0, -1}, "0", "0", "1", nullptr, true, CB_ERR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("stored " + Stored(c.stored));
        Store(c.stored);
        std::string strFirstWave;
        int nChangesAtOpen = -1;
        INT_PTR nResult = RunDialog([&](HWND hDlg) {
            nChangesAtOpen = g_nWaveChanges;
            EXPECT_EQ(Text(GetDlgItem(hDlg, IDC_HOUR)), c.pszHour);
            EXPECT_EQ(Text(GetDlgItem(hDlg, IDC_MINUTE)), c.pszMinute);
            EXPECT_EQ(Text(GetDlgItem(hDlg, IDC_INTERVAL)), c.pszInterval);
            strFirstWave = Entries(GetDlgItem(hDlg, IDC_WAVE)).at(0);
            EXPECT_EQ(CurText(hDlg, IDC_WAVE), c.pszWave ? c.pszWave : strFirstWave.c_str());
            EXPECT_EQ(SendDlgItemMessageW(hDlg, IDC_USEBEEP, BM_GETCHECK, 0, 0),
                      c.bBeepChecked ? BST_CHECKED : BST_UNCHECKED);
            EXPECT_EQ(IsWindowEnabled(GetDlgItem(hDlg, IDC_WAVE)), c.bBeepChecked ? FALSE : TRUE);
            EXPECT_EQ(CurSel(hDlg, IDC_VOLCTRL), c.nVolSel);
            Key(Qt::Key_Escape);
        });
        EXPECT_EQ(nResult, IDCANCEL);
        EXPECT_EQ(nChangesAtOpen, 0) << "opening the dialog must play no preview";
    }
}

TEST_F(SettingDialog, OpensWithAnEmptyWaveListAndKeepsTheStoredName)
{
    Store({6, 30, 5, "Lost Tune", 1, 1});
    INT_PTR nResult = RunDialog([&](HWND hDlg) {
        EXPECT_EQ(SendDlgItemMessageW(hDlg, IDC_WAVE, CB_GETCOUNT, 0, 0), 0);
        EXPECT_EQ(CurSel(hDlg, IDC_WAVE), CB_ERR);
        Click(Ctl(IDOK));
    });
    EXPECT_EQ(nResult, IDOK);
    EXPECT_EQ(U8(g_szWave), "Lost Tune") << "with nothing to pick, the stored name stays";

    fs::remove_all(m_windows); // no folder at all
    nResult = RunDialog([&](HWND hDlg) {
        EXPECT_EQ(SendDlgItemMessageW(hDlg, IDC_WAVE, CB_GETCOUNT, 0, 0), 0);
        Click(Ctl(IDOK));
    });
    EXPECT_EQ(nResult, IDOK);
    EXPECT_EQ(Describe(), Stored({6, 30, 5, "Lost Tune", 1, 1}));
}

// ---- validation ------------------------------------------------------------------------

const char *const kHourWrong = "時刻設定に誤りがあります。";
const char *const kHourEmpty = "時を入力してください。";
const char *const kMinuteWrong = "分設定に誤りがあります。";
const char *const kMinuteEmpty = "分を入力してください。";
const char *const kIntervalWrong = "繰り返し間隔設定に誤りがあります。";
const char *const kIntervalEmpty = "繰り返し間隔を入力してください。";
const char *const kIntervalRange = "繰り返し間隔設定は1～15の間にしてください。";

TEST_F(SettingDialogWaves, RefusesEachWrongFieldWithItsMessage)
{
    struct Case {
        int nID;
        const char *pszTyped;
        const char *pszMessage;
        bool bSelectsAll;
    } cases[] = {
        {IDC_HOUR, " 7", kHourWrong, true},
        {IDC_HOUR, "+7", kHourWrong, true},
        {IDC_HOUR, "7a", kHourWrong, true},
        {IDC_HOUR, "７", kHourWrong, true},
        {IDC_HOUR, "24", kHourWrong, true},
        {IDC_HOUR, "", kHourEmpty, false},
        {IDC_MINUTE, "-5", kMinuteWrong, true},
        {IDC_MINUTE, "60", kMinuteWrong, true},
        {IDC_MINUTE, "", kMinuteEmpty, false},
        {IDC_INTERVAL, "0", kIntervalRange, true},
        {IDC_INTERVAL, "16", kIntervalRange, true},
        {IDC_INTERVAL, "1a", kIntervalWrong, true},
        {IDC_INTERVAL, "", kIntervalEmpty, false},
    };
    const Settings stored = {7, 5, 5, "alarm", 1, 2};
    for (const Case &c : cases) {
        SCOPED_TRACE("control " + std::to_string(c.nID) + " typed '" + c.pszTyped + "'");
        Store(stored);
        QComboBox *box = nullptr;
        INT_PTR nResult = RunDialog([&](HWND hDlg) {
            HWND hBox = GetDlgItem(hDlg, c.nID);
            box = Combo(c.nID);
            ASSERT_NO_FATAL_FAILURE(Fill(box, QString::fromUtf8(c.pszTyped)));
            ASSERT_EQ(Text(hBox), c.pszTyped);
            // Confirm with Enter from the volume list, away from the field.
            Key(Qt::Key_V, Qt::AltModifier);
            ASSERT_TRUE(FocusOn(GetDlgItem(hDlg, IDC_VOLCTRL))) << "focus is on " << FocusName(hDlg);
            Notice notice = Answering([] { Key(Qt::Key_Return); });
            EXPECT_EQ(notice.nShown, 1);
            EXPECT_EQ(notice.strText, c.pszMessage);
            EXPECT_EQ(notice.icon, QMessageBox::Warning);
            EXPECT_TRUE(FocusOn(hBox)) << "focus is on " << FocusName(hDlg);
            DWORD dwSel = (DWORD)SendMessageW(hBox, CB_GETEDITSEL, 0, 0);
            int nLen = lstrlenW((LPCWSTR)W(c.pszTyped).c_str());
            if (c.bSelectsAll) {
                EXPECT_EQ(LOWORD(dwSel), 0);
                EXPECT_EQ(HIWORD(dwSel), nLen) << "the whole text is not selected";
                Type("1"); // typing replaces the selected text
                EXPECT_EQ(Text(hBox), "1");
            }
            EXPECT_EQ(Describe(), Stored(stored)) << "a failed confirmation changed the settings";
            Key(Qt::Key_Escape);
        });
        EXPECT_EQ(nResult, IDCANCEL);
    }
}

TEST_F(SettingDialogWaves, StopsAtTheFirstWrongFieldAndCommitsNothing)
{
    const Settings stored = {7, 5, 5, "alarm", 1, 2};
    Store(stored);
    INT_PTR nResult = RunDialog([&](HWND hDlg) {
        ASSERT_NO_FATAL_FAILURE(Fill(Combo(IDC_HOUR), "x"));
        ASSERT_NO_FATAL_FAILURE(Fill(Combo(IDC_MINUTE), "y"));
        Notice notice = Answering([] { Click(Ctl(IDOK)); });
        EXPECT_EQ(notice.nShown, 1);
        EXPECT_EQ(notice.strText, kHourWrong);
        EXPECT_TRUE(FocusOn(GetDlgItem(hDlg, IDC_HOUR))) << "focus is on " << FocusName(hDlg);

        // Hour and minute now pass, the interval does not: neither of them is taken.
        ASSERT_NO_FATAL_FAILURE(Fill(Combo(IDC_HOUR), "9"));
        ASSERT_NO_FATAL_FAILURE(Fill(Combo(IDC_MINUTE), "45"));
        ASSERT_NO_FATAL_FAILURE(Fill(Combo(IDC_INTERVAL), "99"));
        notice = Answering([] { Click(Ctl(IDOK)); });
        EXPECT_EQ(notice.nShown, 1);
        EXPECT_EQ(notice.strText, kIntervalRange);
        EXPECT_EQ(Describe(), Stored(stored));
        Key(Qt::Key_Escape);
    });
    EXPECT_EQ(nResult, IDCANCEL);
    EXPECT_EQ(Describe(), Stored(stored));
}

// ---- the other controls ----------------------------------------------------------------

TEST_F(SettingDialogWaves, BeepBoxSwitchesTheWaveListOffAndOn)
{
    Store({7, 5, 5, "alarm", 1, 0});
    INT_PTR nResult = RunDialog([&](HWND hDlg) {
        HWND hList = GetDlgItem(hDlg, IDC_WAVE);
        ClickBeepBox();
        EXPECT_EQ(SendDlgItemMessageW(hDlg, IDC_USEBEEP, BM_GETCHECK, 0, 0), BST_CHECKED);
        EXPECT_FALSE(IsWindowEnabled(hList));
        EXPECT_FALSE(Combo(IDC_WAVE)->isEnabled());
        ClickBeepBox();
        EXPECT_EQ(SendDlgItemMessageW(hDlg, IDC_USEBEEP, BM_GETCHECK, 0, 0), BST_UNCHECKED);
        EXPECT_TRUE(IsWindowEnabled(hList));
        Key(Qt::Key_B, Qt::AltModifier); // the mnemonic clicks it too
        EXPECT_FALSE(IsWindowEnabled(hList));
        EXPECT_EQ(CurText(hDlg, IDC_WAVE), "alarm") << "the selection must stay";
        EXPECT_EQ(g_nWaveChanges, 0);
        Key(Qt::Key_Escape);
    });
    EXPECT_EQ(nResult, IDCANCEL);
    EXPECT_EQ(g_bUseBeep, 1);
}

TEST_F(SettingDialogWaves, PreviewsOncePerChangeOfTheWave)
{
    Store({7, 5, 5, "", 1, 0});
    INT_PTR nResult = RunDialog([&](HWND hDlg) {
        EXPECT_EQ(g_nWaveChanges, 0) << "opening the dialog must play no preview";
        EXPECT_EQ(CurSel(hDlg, IDC_WAVE), 0);
        Key(Qt::Key_W, Qt::AltModifier); // the label's mnemonic: focus on the wave list
        ASSERT_TRUE(FocusOn(GetDlgItem(hDlg, IDC_WAVE))) << "focus is on " << FocusName(hDlg);
        Key(Qt::Key_Down);
        EXPECT_EQ(CurSel(hDlg, IDC_WAVE), 1);
        EXPECT_EQ(g_nWaveChanges, 1);
        Key(Qt::Key_Down);
        Key(Qt::Key_Up);
        EXPECT_EQ(CurSel(hDlg, IDC_WAVE), 1);
        EXPECT_EQ(g_nWaveChanges, 3);
        PickWithMouse(Combo(IDC_WAVE), 3);
        EXPECT_EQ(CurSel(hDlg, IDC_WAVE), 3);
        EXPECT_EQ(g_nWaveChanges, 4);
        Key(Qt::Key_Escape);
    });
    EXPECT_EQ(nResult, IDCANCEL);
    EXPECT_EQ(U8(g_szWave), "") << "a preview must not change the stored name";
}

TEST_F(SettingDialogWaves, EscapeAndTheCloseBoxChangeNothing)
{
    const Settings stored = {7, 5, 5, "alarm", 1, 2};
    struct Way {
        const char *pszName;
        std::function<void()> cancel;
    } ways[] = {
        {"Escape", [] { Key(Qt::Key_Escape); }},
        {"close box", [] { lb::WndWidget(g_hDlg)->close(); }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.pszName);
        Store(stored);
        INT_PTR nResult = RunDialog([&](HWND hDlg) {
            ASSERT_NO_FATAL_FAILURE(Fill(Combo(IDC_HOUR), "9"));
            ASSERT_NO_FATAL_FAILURE(Fill(Combo(IDC_INTERVAL), "3"));
            PickWithMouse(Combo(IDC_WAVE), 2);
            ClickBeepBox();
            way.cancel();
        });
        EXPECT_EQ(nResult, IDCANCEL);
        EXPECT_EQ(Describe(), Stored(stored));
    }
}

TEST_F(SettingDialogWaves, OkCommitsWhatTheDialogShows)
{
    // Unchanged: what it showed, also where a stored value matched no entry.
    Store({7, 5, 5, "ALARM", 1, 2});
    EXPECT_EQ(RunDialog([](HWND) { Key(Qt::Key_Return); }), IDOK);
    EXPECT_EQ(Describe(), Stored({7, 5, 5, "alarm", 1, 2}));

    Store({24, 60, 0, "gone", 1, 5});
    std::string strFirst;
    EXPECT_EQ(RunDialog([&](HWND hDlg) {
                  strFirst = CurText(hDlg, IDC_WAVE);
                  Click(Ctl(IDOK));
              }),
              IDOK);
    EXPECT_EQ(Describe(), Stored({0, 0, 1, strFirst.c_str(), 1, -1}));

    // Changed by typing, picking and keys; the beep box checked keeps the picked wave.
    Store({7, 5, 5, "alarm", 1, 0});
    std::string strPicked;
    INT_PTR nResult = RunDialog([&](HWND hDlg) {
        ASSERT_NO_FATAL_FAILURE(Fill(Combo(IDC_HOUR), "07"));
        PickWithMouse(Combo(IDC_MINUTE), 42);
        EXPECT_EQ(Text(GetDlgItem(hDlg, IDC_MINUTE)), "42");
        ASSERT_NO_FATAL_FAILURE(Fill(Combo(IDC_INTERVAL), "15"));
        PickWithMouse(Combo(IDC_WAVE), 2);
        strPicked = CurText(hDlg, IDC_WAVE);
        ClickBeepBox();
        Key(Qt::Key_V, Qt::AltModifier); // focus on the volume list
        Key(Qt::Key_Down);
        Key(Qt::Key_Down);
        Key(Qt::Key_Down);
        EXPECT_EQ(CurSel(hDlg, IDC_VOLCTRL), 3);
        Key(Qt::Key_Return);
    });
    EXPECT_EQ(nResult, IDOK);
    EXPECT_EQ(Describe(), Stored({7, 42, 15, strPicked.c_str(), 0, 3}));
}

TEST_F(SettingDialog, ShowsTheVersionNotice)
{
    Store({7, 5, 5, "", 1, 0});
    INT_PTR nResult = RunDialog([&](HWND hDlg) {
        Notice notice = Answering([] { Click(Ctl(IDC_VERSION)); });
        EXPECT_EQ(notice.nShown, 1);
        EXPECT_EQ(notice.strText, "Tavi 目覚まし時計\nVer. 1.20\n\n Copyright (C) 2026 Quorvane");
        EXPECT_EQ(notice.strTitle, "Quorvane presents");
        EXPECT_EQ(notice.icon, QMessageBox::Information);
        EXPECT_TRUE(IsWindow(hDlg)) << "the notice must leave the dialog open";
        notice = Answering([] { Key(Qt::Key_A, Qt::AltModifier); });
        EXPECT_EQ(notice.nShown, 1) << "the button's mnemonic shows it too";
        Key(Qt::Key_Escape);
    });
    EXPECT_EQ(nResult, IDCANCEL);
}

TEST_F(SettingDialog, TabWalksTheControlsAndEnterPressesTheFocusedButton)
{
    for (int nUseBeep : {1, 0}) {
        SCOPED_TRACE(nUseBeep ? "wave file" : "built-in beep: the wave list is disabled");
        Store({7, 5, 5, "", nUseBeep, 0});
        INT_PTR nResult = RunDialog([&](HWND hDlg) {
            auto looksDefault = [](int nID) { return Ctl<QPushButton>(nID)->isDefault(); };
            std::vector<int> order = {IDC_WAVE, IDC_USEBEEP, IDC_HOUR, IDC_MINUTE, IDC_INTERVAL, IDC_VOLCTRL, IDOK,
                                      IDC_VERSION};
            if (!nUseBeep)
                order.erase(order.begin());
            // Once round, from the control that has the focus when the dialog opens.
            for (size_t i = 0; i <= order.size(); ++i) {
                const int nID = order[i % order.size()];
                SCOPED_TRACE("step " + std::to_string(i) + ", control " + std::to_string(nID));
                EXPECT_TRUE(FocusOn(GetDlgItem(hDlg, nID))) << FocusName(hDlg);
                EXPECT_EQ(looksDefault(IDC_VERSION), nID == IDC_VERSION);
                EXPECT_EQ(looksDefault(IDOK), nID != IDC_VERSION);
                if (nID == IDC_VERSION) {
                    Notice notice = Answering([] { Key(Qt::Key_Return); });
                    EXPECT_EQ(notice.nShown, 1) << "Enter presses the focused button, not OK";
                    EXPECT_TRUE(IsWindow(hDlg));
                }
                Key(Qt::Key_Tab);
            }
            SetFocus(GetDlgItem(hDlg, IDOK));
            Key(Qt::Key_Return);
        });
        EXPECT_EQ(nResult, IDOK);
    }
}

// Not a check but the way docs/settings.png is made: with LB_TEST_DISPLAY=1, DISPLAY set
// to a real X server and LB_SETTINGS_SHOT naming a .png file, the dialog shows there and
// its picture is taken with ImageMagick's import.
TEST_F(SettingDialogWaves, PictureOnARealDisplay)
{
    const char *pszOut = getenv("LB_SETTINGS_SHOT");
    if (!pszOut || !getenv("LB_TEST_DISPLAY") || !getenv("DISPLAY"))
        GTEST_SKIP() << "set LB_TEST_DISPLAY=1, DISPLAY and LB_SETTINGS_SHOT=<file.png> to take the picture";
    Store({6, 30, 5, "Morning Bell", 1, 2});
    int nStatus = -1;
    std::string strOut;
    INT_PTR nResult = RunDialog([&](HWND hDlg) {
        QWidget *dlg = lb::WndWidget(hDlg);
        ASSERT_NE(dlg, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
        QTest::qWait(500); // let the X server draw what Qt sent
        QRect r = dlg->frameGeometry();
        std::string strGeometry = std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" +
                                  std::to_string(r.x()) + "+" + std::to_string(r.y());
        strOut = lbtest::Run("import -window root -crop " + strGeometry + " +repage " +
                                 lbtest::ShellQuote(pszOut) + " 2>&1",
                             &nStatus);
        Key(Qt::Key_Escape);
    });
    EXPECT_EQ(nResult, IDCANCEL);
    EXPECT_EQ(nStatus, 0) << "import failed: " << strOut;
}

// ---- the preview, heard -----------------------------------------------------------------

// The dialog with a private PulseAudio daemon whose null sink records what plays.
class SettingDialogHeard : public SettingDialog {
protected:
    void SetUp() override
    {
        SettingDialog::SetUp();
        std::string why;
        ASSERT_TRUE(m_pulse.Start(&why)) << "needs a private PulseAudio daemon: " << why;
    }
    void TearDown() override { PlaySoundW(nullptr, nullptr, 0); }

    static constexpr int kLoud = 2000;
    static constexpr int kRate = lbtest::Recording::kRate;

    // The pitch of each sound heard, in order, as the nearest of the tones written;
    // sounds at least 0.5 s apart.
    static std::vector<int> Pitches(const lbtest::Recording &r, const std::vector<int> &tones)
    {
        std::vector<int> v;
        long on = r.FirstLoud(kLoud);
        while (on >= 0) {
            double dHz = r.DominantHz((size_t)on + kRate / 50, 4096);
            int nNearest = -1;
            for (int nTone : tones)
                if (std::fabs(dHz - nTone) < nTone * 0.05)
                    nNearest = nTone;
            v.push_back(nNearest < 0 ? (int)dHz : nNearest);
            on = r.FirstLoud(kLoud, (size_t)on + kRate / 2);
        }
        return v;
    }

    // Records while the dialog runs: it opens, the user waits, picks the next wave with
    // the arrow key (once per name in steps), waiting after each pick.
    std::vector<int> HearPicks(int nSteps, const std::vector<int> &tones)
    {
        std::string why;
        EXPECT_TRUE(m_pulse.StartRecording(&why)) << why;
        INT_PTR nResult = RunDialog([&](HWND hDlg) {
            QTest::qWait(600); // a sound at opening would be heard by now
            Key(Qt::Key_W, Qt::AltModifier);
            for (int i = 0; i < nSteps; ++i) {
                Key(Qt::Key_Down);
                m_picked.push_back(CurText(hDlg, IDC_WAVE));
                QTest::qWait(700); // each tone lasts 0.3 s
            }
            Key(Qt::Key_Escape);
        });
        EXPECT_EQ(nResult, IDCANCEL);
        lbtest::Recording r = m_pulse.StopRecording();
        return Pitches(r, tones);
    }

    lbtest::PulseServer m_pulse;
    std::vector<std::string> m_picked;
};

TEST_F(SettingDialogHeard, PlaysEachNewlyChosenWaveOnceAndNothingAtOpening)
{
    WriteTone(m_windows / "a-low.wav", 440, 0.3);
    WriteTone(m_windows / "b-high.wav", 1500, 0.3);
    WriteTone(m_windows / "c-mid.wav", 800, 0.3);
    Store({7, 5, 5, "a-low", 1, 0});
    EXPECT_EQ(HearPicks(2, {440, 1500, 800}), (std::vector<int>{1500, 800}));
    EXPECT_EQ(m_picked, (std::vector<std::string>{"b-high", "c-mid"}));
    EXPECT_EQ(g_nWaveChanges, 2);
}

// The list shows a file under the letter case it has on disk; its preview must find it
// again with ".wav" behind the name, whatever the case of the file's extension.
TEST_F(SettingDialogHeard, PlaysAFileWhateverTheCaseOfItsName)
{
    WriteTone(m_windows / "a-low.wav", 440, 0.3);
    WriteTone(m_windows / "B-High.WAV", 1500, 0.3);
    Store({7, 5, 5, "a-low", 1, 0});
    EXPECT_EQ(HearPicks(1, {440, 1500}), (std::vector<int>{1500}));
    EXPECT_EQ(m_picked, (std::vector<std::string>{"B-High"}));
}

} // namespace
