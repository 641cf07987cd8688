/*
 * Binds system functions at run time so the program still starts where they are missing. SystemApi
 * maps each Library value to a file name and loads that library on first lookup through a
 * LibraryHolder, which frees it when the instance goes. Resolve caches each fixed function after
 * its first lookup, and the typed wrappers call through it or return a fixed fallback.
 * OnDemandFunction serves one-off lookups and never frees what it loads.
 */
#include "platform/SystemApi.h"

namespace {

// Indexed by SystemApi::Library, so this order must match the enum exactly.
const wchar_t* const DefaultFileNames[SystemApi::LibraryCount] = {
    L"kernel32.dll", L"ntdll.dll", L"user32.dll", L"ole32.dll", L"comctl32.dll", L"advapi32.dll",
    L"shell32.dll", L"shfolder.dll", L"uxtheme.dll", L"propsys.dll", L"dbghelp.dll", L"wininet.dll",
    L"version.dll", L"psapi.dll", L"gdi32.dll", L"oleaut32.dll",
};

// One row of Resolve's table: the library and the exported name behind one Function value.
struct FunctionRow {
    SystemApi::Library library;
    const char* name;
};

}  // namespace

namespace {

// Loads without any system error box.
HMODULE LoadQuietly(const wchar_t* fileName)
{
    // The error mode is set only around the load and restored afterwards, so the rest of the
    // program keeps its own setting.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryW(fileName);
    SetErrorMode(previous);
    return module;
}

}  // namespace

int LibraryHolder::Load(const wchar_t* fileName)
{
    Free();
    if (!fileName) return 0;
    m_module = LoadQuietly(fileName);
    return m_module != nullptr;
}

void* LibraryHolder::Lookup(const char* name) const
{
    if (!m_module || !name) return nullptr;
    return (void*)GetProcAddress(m_module, name);
}

void LibraryHolder::Free()
{
    if (m_module) {
        FreeLibrary(m_module);
        m_module = nullptr;
    }
}

SystemApi::SystemApi()
{
    // Every function starts unlooked, so the first Resolve of each does the real lookup.
    for (int i = 0; i < LibraryCount; i++) m_fileNames[i] = DefaultFileNames[i];
    for (int i = 0; i < FunctionCount; i++) {
        m_functions[i] = nullptr;
        m_looked[i] = false;
    }
}

void SystemApi::OverrideLibrary(Library library, const wchar_t* fileName)
{
    // Out-of-range values are ignored. The cache is cleared for every function, not only those of
    // this library, so all of them are looked up again.
    if (library < 0 || library >= LibraryCount) return;
    m_fileNames[library] = fileName;
    m_libraries[library].Free();
    for (int i = 0; i < FunctionCount; i++) {
        m_functions[i] = nullptr;
        m_looked[i] = false;
    }
}

void* SystemApi::Lookup(Library library, const char* name)
{
    if (library < 0 || library >= LibraryCount) return nullptr;
    LibraryHolder& holder = m_libraries[library];
    // Loads the library on first use and keeps it for later lookups. A null file name set by
    // OverrideLibrary makes the load fail, so every lookup answers null.
    if (!holder.Loaded() && !holder.Load(m_fileNames[library])) return nullptr;
    return holder.Lookup(name);
}

void* SystemApi::Resolve(Function function)
{
    // Indexed by Function, so the rows must stay in the enum's order.
    static const FunctionRow Rows[FunctionCount] = {
        {Kernel32, "GetUserDefaultUILanguage"}, {Kernel32, "GetSystemDefaultUILanguage"},
        {Ntdll, "NtQuerySystemInformation"},    {Ntdll, "wine_get_version"},
        {User32, "MonitorFromPoint"},           {User32, "GetMonitorInfoW"},
        {Ole32, "CoInitializeSecurity"},        {Ole32, "CoSetProxyBlanket"},
        {Comctl32, "LoadIconMetric"},           {Comctl32, "LoadIconWithScaleDown"},
    };
    // The looked flag is set even when the lookup finds nothing, so a missing function is not
    // searched again.
    if (!m_looked[function]) {
        m_functions[function] = Lookup(Rows[function].library, Rows[function].name);
        m_looked[function] = true;
    }
    return m_functions[function];
}

LANGID SystemApi::UserDefaultUILanguage()
{
    typedef LANGID(WINAPI * F)();
    F f = (F)Resolve(FnUserDefaultUILanguage);
    return f ? f() : (LANGID)LANG_ENGLISH;
}

LANGID SystemApi::SystemDefaultUILanguage()
{
    typedef LANGID(WINAPI * F)();
    F f = (F)Resolve(FnSystemDefaultUILanguage);
    return f ? f() : (LANGID)LANG_ENGLISH;
}

LONG SystemApi::NtQuerySystemInformation(ULONG infoClass, void* info, ULONG length, ULONG* returned)
{
    typedef LONG(WINAPI * F)(ULONG, void*, ULONG, ULONG*);
    F f = (F)Resolve(FnNtQuerySystemInformation);
    // Without the function, a fixed failure status is returned instead of calling it.
    return f ? f(infoClass, info, length, returned) : (LONG)0xC0000001;
}

const char* SystemApi::WineVersion()
{
    // Declared CDECL, unlike the WINAPI wrappers.
    typedef const char*(CDECL * F)();
    F f = (F)Resolve(FnWineGetVersion);
    return f ? f() : nullptr;
}

HMONITOR SystemApi::MonitorFromPoint(POINT point, DWORD flags)
{
    typedef HMONITOR(WINAPI * F)(POINT, DWORD);
    F f = (F)Resolve(FnMonitorFromPoint);
    return f ? f(point, flags) : nullptr;
}

BOOL SystemApi::GetMonitorInfo(HMONITOR monitor, MONITORINFO* info)
{
    typedef BOOL(WINAPI * F)(HMONITOR, MONITORINFO*);
    F f = (F)Resolve(FnGetMonitorInfoW);
    return f ? f(monitor, info) : FALSE;
}

HRESULT SystemApi::CoInitializeSecurity(PSECURITY_DESCRIPTOR descriptor, LONG authServices, void* authList,
                                        void* reserved1, DWORD authnLevel, DWORD impLevel, void* authInfo,
                                        DWORD capabilities, void* reserved3)
{
    typedef HRESULT(WINAPI * F)(PSECURITY_DESCRIPTOR, LONG, void*, void*, DWORD, DWORD, void*, DWORD, void*);
    F f = (F)Resolve(FnCoInitializeSecurity);
    return f ? f(descriptor, authServices, authList, reserved1, authnLevel, impLevel, authInfo, capabilities,
                 reserved3)
             : E_FAIL;
}

HRESULT SystemApi::CoSetProxyBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService, OLECHAR* serverName,
                                     DWORD authnLevel, DWORD impLevel, void* authInfo, DWORD capabilities)
{
    typedef HRESULT(WINAPI * F)(IUnknown*, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*, DWORD);
    F f = (F)Resolve(FnCoSetProxyBlanket);
    return f ? f(proxy, authnService, authzService, serverName, authnLevel, impLevel, authInfo, capabilities)
             : E_FAIL;
}

HRESULT SystemApi::LoadIconMetric(HINSTANCE instance, const wchar_t* name, int metric, HICON* icon)
{
    typedef HRESULT(WINAPI * F)(HINSTANCE, const wchar_t*, int, HICON*);
    F f = (F)Resolve(FnLoadIconMetric);
    return f ? f(instance, name, metric, icon) : E_FAIL;
}

HRESULT SystemApi::LoadIconWithScaleDown(HINSTANCE instance, const wchar_t* name, int cx, int cy, HICON* icon)
{
    typedef HRESULT(WINAPI * F)(HINSTANCE, const wchar_t*, int, int, HICON*);
    F f = (F)Resolve(FnLoadIconWithScaleDown);
    return f ? f(instance, name, cx, cy, icon) : E_FAIL;
}

// When GetMonitorInfo fails, the primary screen's size and the system work area stand in. If the
// work area is also unavailable, it equals the screen rectangle.
int SystemApi::MonitorRects(POINT point, DWORD flags, RECT* monitor, RECT* work)
{
    HMONITOR handle = MonitorFromPoint(point, flags);
    if (!handle) return 0;
    MONITORINFO info;
    ZeroMemory(&info, sizeof(info));
    info.cbSize = sizeof(info);
    RECT monitorRect, workRect;
    if (GetMonitorInfo(handle, &info)) {
        monitorRect = info.rcMonitor;
        workRect = info.rcWork;
    } else {
        SetRect(&monitorRect, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &workRect, 0)) workRect = monitorRect;
    }
    if (monitor) *monitor = monitorRect;
    if (work) *work = workRect;
    return 1;
}

void* OnDemandFunction(const wchar_t* library, const char* name)
{
    if (!library || !name) return nullptr;
    HMODULE module = GetModuleHandleW(library);
    // GetModuleHandleW takes no reference, so an already loaded library is reused as it is. Only a
    // library that was not loaded yet is loaded here.
    if (!module) module = LoadQuietly(library);  // never freed: see the declaration
    return module ? (void*)GetProcAddress(module, name) : nullptr;
}
