// Program entry and single instance.
#include "core/state.h"

HINSTANCE g_hInst;
LPWSTR g_pszCmdLine;

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd)
{
    return 0;
}
