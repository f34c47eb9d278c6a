// Dialog templates made in memory, byte by byte as the resource compiler lays them out,
// and a dialog procedure whose behaviour each test gives as a function.
#pragma once

#include "platform/win32.h"
#include "platform/src/wnd_local.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace wndtest {

constexpr WORD kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082, kComboBox = 0x0085;
constexpr WORD kNoId = 0xFFFF;

// A class or text field: an ordinal (0xFFFF + WORD) or a string.
struct Field {
    bool ordinal;
    WORD value;
    std::u16string text;
    Field(WORD ord) : ordinal(true), value(ord) {}
    Field(const char16_t *s) : ordinal(false), value(0), text(s) {}
    Field(std::u16string s) : ordinal(false), value(0), text(std::move(s)) {}
};

class DlgBuilder {
public:
    DlgBuilder(DWORD style, short x, short y, short cx, short cy, std::u16string caption,
               WORD pointSize = 9, std::u16string face = u"ＭＳ Ｐゴシック")
    {
        Dword(style | (face.empty() ? 0 : DS_SETFONT));
        Dword(0);
        m_countAt = m_b.size();
        Word(0);
        Word(static_cast<WORD>(x));
        Word(static_cast<WORD>(y));
        Word(static_cast<WORD>(cx));
        Word(static_cast<WORD>(cy));
        Word(0); // no menu
        Word(0); // the standard dialog class
        Str(caption);
        if (!face.empty()) {
            Word(pointSize);
            Str(face);
        }
    }

    DlgBuilder &Item(Field cls, Field text, WORD id, DWORD style, short x, short y, short cx, short cy)
    {
        while (m_b.size() % 4)
            m_b.push_back(0);
        Dword(style | WS_CHILD);
        Dword(0);
        Word(static_cast<WORD>(x));
        Word(static_cast<WORD>(y));
        Word(static_cast<WORD>(cx));
        Word(static_cast<WORD>(cy));
        Word(id);
        Name(cls);
        Name(text);
        Word(0); // no creation data
        ++m_count;
        return *this;
    }

    // The finished template, DWORD-aligned as resources are.
    LPCDLGTEMPLATEW Get()
    {
        std::memcpy(m_b.data() + m_countAt, &m_count, 2);
        m_aligned.assign((m_b.size() + 3) / 4 + 1, 0);
        std::memcpy(m_aligned.data(), m_b.data(), m_b.size());
        return reinterpret_cast<LPCDLGTEMPLATEW>(m_aligned.data());
    }

private:
    void Word(WORD w)
    {
        m_b.push_back(static_cast<BYTE>(w & 0xFF));
        m_b.push_back(static_cast<BYTE>(w >> 8));
    }
    void Dword(DWORD d)
    {
        Word(static_cast<WORD>(d & 0xFFFF));
        Word(static_cast<WORD>(d >> 16));
    }
    void Str(const std::u16string &s)
    {
        for (char16_t c : s)
            Word(c);
        Word(0);
    }
    void Name(const Field &f)
    {
        if (f.ordinal) {
            Word(0xFFFF);
            Word(f.value);
        } else {
            Str(f.text);
        }
    }

    std::vector<BYTE> m_b;
    std::vector<DWORD> m_aligned;
    size_t m_countAt = 0;
    WORD m_count = 0;
};

// What a test's dialog procedure saw and how it behaves.
struct DlgCtx {
    struct Command {
        WORD id;
        WORD code;
        HWND from;
    };
    std::vector<Command> commands;
    std::vector<UINT> messages;
    BOOL initResult = TRUE;
    std::function<void(HWND)> onInit;
    // Given the first chance at every message; returns true when it handled it.
    std::function<bool(HWND, UINT, WPARAM, LPARAM)> on;

    int Count(WORD id, WORD code) const
    {
        int n = 0;
        for (const Command &c : commands)
            n += c.id == id && c.code == code;
        return n;
    }
};

inline std::map<HWND, DlgCtx *> &Contexts()
{
    static std::map<HWND, DlgCtx *> m;
    return m;
}

inline BOOL CALLBACK TestDlgProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_INITDIALOG)
        Contexts()[h] = reinterpret_cast<DlgCtx *>(lp);
    auto it = Contexts().find(h);
    if (it == Contexts().end())
        return FALSE;
    DlgCtx *c = it->second;
    c->messages.push_back(msg);
    if (msg == WM_COMMAND)
        c->commands.push_back({LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp)});
    if (c->on && c->on(h, msg, wp, lp))
        return TRUE;
    if (msg == WM_INITDIALOG) {
        if (c->onInit)
            c->onInit(h);
        return c->initResult;
    }
    return FALSE;
}

inline QWidget *Widget(HWND h) { return lb::WndWidget(h); }

// A test on a modeless dialog made from a built template, destroyed after it.
class BuiltDialog : public ::testing::Test {
protected:
    void Create(DlgBuilder &b)
    {
        hDlg = CreateDialogIndirectParamW(nullptr, b.Get(), nullptr, TestDlgProc, reinterpret_cast<LPARAM>(&ctx));
        ASSERT_NE(hDlg, nullptr);
    }
    void TearDown() override
    {
        if (hDlg)
            DestroyWindow(hDlg);
    }
    HWND Item(WORD id) { return GetDlgItem(hDlg, id); }

    DlgCtx ctx;
    HWND hDlg = nullptr;
};

inline std::u16string Text(HWND h)
{
    WCHAR buf[256] = {};
    int n = GetWindowTextW(h, buf, 256);
    return std::u16string(buf, n > 0 ? n : 0);
}

// A key to whatever has the keyboard focus, as the user types it.
inline void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget *w = QApplication::focusWidget();
    if (!w)
        w = QApplication::activeWindow();
    QTest::keyClick(w, static_cast<Qt::Key>(key), mods);
}

inline std::string Utf8(const std::u16string &s) { return QString::fromUtf16(s.data(), s.size()).toStdString(); }

} // namespace wndtest
