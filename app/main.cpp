// The Linux entry point: hands the arguments to WinMain as the handheld would.
#include "platform/win32.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd);

int main(int argc, char **argv)
{
    PlatformStartup(argc, argv);
    return WinMain(GetModuleHandleW(NULL), NULL, GetCommandLineW(), SW_SHOW);
}
