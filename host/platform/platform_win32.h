// The Win32 calls the serial port, file and process code make, through a table
// that tests replace with fakes (Wine cannot show a second open refused,
// the error codes of an unplugged port or modem lines on a terminal).
#pragma once

#include <string>

#include <windows.h>
#include <setupapi.h>

namespace brindle {

struct Win32Api {
    HANDLE(WINAPI* CreateFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI* GetCommConfig)(HANDLE, LPCOMMCONFIG, LPDWORD);
    BOOL(WINAPI* SetCommConfig)(HANDLE, LPCOMMCONFIG, DWORD);
    BOOL(WINAPI* GetCommTimeouts)(HANDLE, LPCOMMTIMEOUTS);
    BOOL(WINAPI* SetCommTimeouts)(HANDLE, LPCOMMTIMEOUTS);
    BOOL(WINAPI* ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI* WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI* CloseHandle)(HANDLE);
    // Files: the output and firmware files, definitions.
    BOOL(WINAPI* FlushFileBuffers)(HANDLE);
    BOOL(WINAPI* SetFilePointerEx)(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD);
    BOOL(WINAPI* SetEndOfFile)(HANDLE);
    BOOL(WINAPI* DeleteFileA)(LPCSTR);
    DWORD(WINAPI* GetFileType)(HANDLE);
    BOOL(WINAPI* SetConsoleCtrlHandler)(PHANDLER_ROUTINE, BOOL);
    // The ports class of the device manager, for finding connected boards.
    HDEVINFO(WINAPI* SetupDiGetClassDevsA)(const GUID*, PCSTR, HWND, DWORD);
    BOOL(WINAPI* SetupDiEnumDeviceInfo)(HDEVINFO, DWORD, PSP_DEVINFO_DATA);
    BOOL(WINAPI* SetupDiGetDeviceRegistryPropertyA)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE, DWORD, PDWORD);
    HKEY(WINAPI* SetupDiOpenDevRegKey)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, DWORD, DWORD, REGSAM);
    LONG(WINAPI* RegQueryValueExA)(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
    LONG(WINAPI* RegCloseKey)(HKEY);
    BOOL(WINAPI* SetupDiDestroyDeviceInfoList)(HDEVINFO);
};

// The calls in use; the real ones unless a test has put fakes in.
extern Win32Api win32;

// The system's text for an error code, without its line end.
std::string system_message(DWORD error);
// The error says the file or its folder is not there.
bool not_found(DWORD error);

}  // namespace brindle
