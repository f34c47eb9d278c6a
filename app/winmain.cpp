// Program entry and single instance.

#include "core/settings.h"
#include "core/state.h"
#include "ui/maindlg.h"
#include "ui/res/resource.h"

// Starts the main dialog in the first instance and turns later starts into a nudge to the running
// one. A named mutex tells whether another instance exists, and its window is found by title. A
// later start brings that window forward and, if the scheduler launched it, passes the ring on as
// WM_RINGALARM.
#define MUTEX_NAME TEXT("Harwenick")
#define MAIN_TITLE TEXT("Tavi目覚まし時計")
#define RUN_AT_TIME TEXT("AppRunAtTime")
#define RUN_AT_TIME_LEN 12
#define FIND_RETRY_MS 100
#define FIND_RETRIES 50

HINSTANCE g_hInst;
LPWSTR g_pszCmdLine;

BOOL CALLBACK FindPrevWindowProc(HWND hWnd, LPARAM lParam)
{
    WCHAR szTitle[32];

    ZeroMemory(szTitle, sizeof(szTitle));
    GetWindowTextW(hWnd, szTitle, 32);
    // The title is 10 characters, so comparing 14 takes in the terminator and a longer title with
    // this prefix does not match.
    if (wcsncmp(szTitle, MAIN_TITLE, 14) == 0) {
        *(HWND *)lParam = hWnd;
        return FALSE;
    }
    return TRUE;
}

static HWND FindPrevWindow(void)
{
    HWND hPrev = NULL;

    EnumWindows(FindPrevWindowProc, (LPARAM)&hPrev);
    return hPrev;
}

// A timed start must not lose its ring to an instance that is still opening or already
// closing: wait a little for its window, and take over when that instance ends meanwhile.
static HWND WaitForPrevWindow(HANDLE *phMutex, BOOL *pbFirst)
{
    HWND hPrev;
    int i;

    *pbFirst = FALSE;
    for (i = 0; i < FIND_RETRIES; i++) {
        Sleep(FIND_RETRY_MS);
        // Our own handle would keep the mutex alive, so it is closed before each attempt; creation
        // then reports an existing mutex only if another process holds one.
        CloseHandle(*phMutex);
        *phMutex = CreateMutexW(NULL, FALSE, MUTEX_NAME);
        if (*phMutex != NULL && GetLastError() != ERROR_ALREADY_EXISTS) {
            *pbFirst = TRUE;
            return NULL;
        }
        hPrev = FindPrevWindow();
        if (hPrev)
            return hPrev;
    }
    // After 50 tries of 100 ms, about 5 seconds, *pbFirst is still FALSE and WinMain exits.
    return NULL;
}

static void RunMainWindow(void)
{
    HRSRC hRsrc;

    ZeroMemory(g_szWave, sizeof(g_szWave));
    lstrcpyW(g_szNext, TEXT("設定されていません"));

    hRsrc = FindResourceW(g_hInst, MAKEINTRESOURCE(IDD_MAIN), RT_DIALOG);
    if (hRsrc)
        DialogBoxIndirectParamW(g_hInst, (LPCDLGTEMPLATEW)LoadResource(g_hInst, hRsrc), NULL, MainDlgProc,
                                0);
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd)
{
    HANDLE hMutex;
    HWND hPrev;
    BOOL bRunAtTime;
    BOOL bFirst = TRUE;

    bRunAtTime = wcsncmp(lpCmdLine, RUN_AT_TIME, RUN_AT_TIME_LEN) == 0;
    // A mutex that cannot be made tells nothing: another instance may well run.
    hMutex = CreateMutexW(NULL, FALSE, MUTEX_NAME);
    if (hMutex == NULL || GetLastError() == ERROR_ALREADY_EXISTS) {
        bFirst = FALSE;
        hPrev = FindPrevWindow();
        if (hPrev == NULL && bRunAtTime)
            hPrev = WaitForPrevWindow(&hMutex, &bFirst);
        if (!bFirst) {
            if (hPrev) {
                SetForegroundWindow(hPrev);
                if (bRunAtTime)
                    SendMessageW(hPrev, WM_RINGALARM, 0, 0);
            }
            CloseHandle(hMutex);
            return 0;
        }
    }

    g_pszCmdLine = lpCmdLine;
    // Set before RunMainWindow, which loads the dialog template through it.
    g_hInst = hInstance;
    RunMainWindow();
    // The dialog is modal, so the mutex exists until it has closed.
    CloseHandle(hMutex);
    return 0;
}
