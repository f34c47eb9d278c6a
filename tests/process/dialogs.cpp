/*
 * Runs a modal dialog in a child process and reports its stages to the parent. The test body
 * stores the mode before opening the dialog, because the dialog procedure reads it from
 * WM_INITDIALOG on. In the nested modes a timer then opens a second modal loop from inside the
 * first, and g_nested marks the time spent there.
 */
#include "dialogs.h"
#include "child.h"

#include <gtest/gtest.h>

#include "platform/src/internal.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace proctest {

std::vector<WORD> DialogTemplate(const std::u16string &caption)
{
    std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    DLGTEMPLATE hdr{};
    hdr.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    hdr.cdit = 0;
    hdr.cx = 120;
    hdr.cy = 60;
    __builtin_memcpy(t.data(), &hdr, sizeof hdr);
    t.push_back(0); // no menu
    t.push_back(0); // the dialog class
    // Each UTF-16 unit takes one WORD: "inner" adds five, and the zero pushed after the loop ends
    // the caption.
    for (char16_t c : caption)
        t.push_back(static_cast<WORD>(c));
    t.push_back(0);
    return t;
}

} // namespace proctest

namespace {

std::string g_mode;
bool g_nested = false;
std::vector<WORD> g_inner;

BOOL CALLBACK InnerProc(HWND h, UINT msg, WPARAM, LPARAM)
{
    return msg == WM_INITDIALOG;
}

BOOL CALLBACK ChildDlgProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_INITDIALOG:
        // Going through a timer lets WM_INITDIALOG return before the nested loop begins, so
        // "ready" comes before "nested".
        if (g_mode == "msgbox" || g_mode == "modal")
            SetTimer(h, 1, 10, nullptr);
        proctest::ChildReport("ready");
        return TRUE;
    case WM_TIMER:
        // Stopped before the nested loop starts, which could otherwise dispatch the next tick and
        // open another box or dialog.
        KillTimer(h, 1);
        g_nested = true;
        proctest::ChildReport("nested");
        if (g_mode == "msgbox") {
            MessageBoxW(h, u"nested", u"box", MB_OK);
        } else {
            g_inner = proctest::DialogTemplate(u"inner");
            DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(g_inner.data()), h,
                                    InnerProc, 0);
        }
        g_nested = false;
        return TRUE;
    case proctest::kRingMessage:
        // Slow on purpose: a sender that does not wait for the procedure returns first.
        usleep(200 * 1000);
        proctest::ChildReport(g_nested ? "ring nested" : "ring");
        return static_cast<BOOL>(proctest::kRingResult);
    case WM_CLOSE:
        proctest::ChildReport("close");
        // In stubborn mode the dialog loop goes on after the report, so WM_CLOSE does not lead to
        // "done".
        if (g_mode != "stubborn")
            EndDialog(h, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

} // namespace

// Started by the station and signal tests in a child process (never on its own).
TEST(ChildRole, DISABLED_ServeDialog)
{
    ASSERT_TRUE(proctest::ChildAdopt());
    const char *title = getenv("LB_PROC_TITLE");
    const char *mode = getenv("LB_PROC_MODE");
    g_mode = mode ? mode : "plain";
    std::vector<WORD> tmpl = proctest::DialogTemplate(lb::WideFromUtf8(title ? title : "child"));
    DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(tmpl.data()), nullptr,
                            ChildDlgProc, 0);
    proctest::ChildReport("done");
}
