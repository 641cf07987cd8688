/*
 * Finds special folder paths and language identifiers through shell and system functions bound at
 * run time. SpecialFolder asks shell32 for the folder's item list and turns it into a path. It
 * falls back to shfolder's SHGetFolderPathW and strips trailing backslashes. LanguageId picks the
 * user or system, UI or default language, and maps some user identifiers to English.
 */
#include "platform/ShellFolders.h"

#include <shlobj.h>
#include <wchar.h>

#include "platform/SystemApi.h"

// `path` must hold at least MAX_PATH characters, as both shell calls require. It is emptied first,
// so every failure returns 0 with an empty string.
int SpecialFolder(int csidl, wchar_t* path)
{
    if (!path) return 0;
    path[0] = L'\0';
    int ok = 0;
    LPITEMIDLIST items = nullptr;
    auto location = OnDemand(L"shell32.dll", "SHGetSpecialFolderLocation", &SHGetSpecialFolderLocation);
    auto pathFromList = OnDemand(L"shell32.dll", "SHGetPathFromIDListW", &SHGetPathFromIDListW);
    auto shellMalloc = OnDemand(L"shell32.dll", "SHGetMalloc", &SHGetMalloc);
    if (location && pathFromList && shellMalloc && SUCCEEDED(location(nullptr, csidl, &items)) && items) {
        ok = pathFromList(items, path) ? 1 : 0;
        IMalloc* allocator = nullptr;
        if (SUCCEEDED(shellMalloc(&allocator)) && allocator) {
            // The item list is freed through the shell's own allocator, whichever way the path
            // lookup went.
            allocator->Free(items);
            allocator->Release();
        }
    }
    if (!ok) {
        SystemApi api;
        typedef HRESULT(WINAPI * FolderPathFunction)(HWND, int, HANDLE, DWORD, LPWSTR);
        FolderPathFunction folderPath = (FolderPathFunction)api.Lookup(SystemApi::Shfolder, "SHGetFolderPathW");
        ok = folderPath && SUCCEEDED(folderPath(nullptr, csidl, nullptr, 0, path)) ? 1 : 0;
    }
    if (!ok) {
        path[0] = L'\0';
        return 0;
    }
    size_t n = wcslen(path);
    while (n > 0 && path[n - 1] == L'\\') path[--n] = L'\0';
    return n > 0;
}

LANGID NormaliseUserLanguage(LANGID id)
{
    // The low ten bits are the primary language. An identifier with those bits zero and above 6143
    // becomes LANG_ENGLISH; for example 6144 (0x1800) does.
    if ((id & 0x3FF) == 0 && id > 6143) return LANG_ENGLISH;
    return id;
}

LANGID LanguageId(int kind)
{
    bool system = (kind & SystemLanguage) != 0;
    LANGID id;
    if (kind & UserInterfaceLanguage) {
        SystemApi api;
        id = system ? api.SystemDefaultUILanguage() : api.UserDefaultUILanguage();
    } else {
        id = system ? GetSystemDefaultLangID() : GetUserDefaultLangID();
    }
    // Only user languages are normalised; system languages pass through unchanged.
    return system ? id : NormaliseUserLanguage(id);
}
