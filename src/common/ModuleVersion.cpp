/*
 * Finds a loaded module's file, keeps its full path and its folder, and reads the module's version
 * resource to get a major and a minor number. Load resolves the module's path, retrying with a
 * longer buffer when needed, and hands it to LoadFile. LoadFile stores the names and calls
 * ReadVersion, which keeps the resource block in m_data. GetString queries that block later, and
 * BuildTitle puts the pair into a window title. The pair starts at 1.1 and returns to 1.1 whenever
 * FreeData runs, so a module without a readable version shows as "[1.01]".
 */
#include "common/ModuleVersion.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

// Only the "a.b" at the start of the text counts: "3.10.2" gives 3 and 10. A lone "7" does not
// match both fields, answers 0 and leaves major and minor as they were.
int ParseVersionPair(const wchar_t* text, unsigned& major, unsigned& minor)
{
    if (!text) return 0;
    unsigned a = 0, b = 0;
    if (swscanf(text, L"%u.%u", &a, &b) != 2) return 0;
    major = a;
    minor = b;
    return 1;
}

ModuleVersion::ModuleVersion() : m_data(nullptr), m_major(1), m_minor(1) {}

ModuleVersion::~ModuleVersion()
{
    FreeData();
}

void ModuleVersion::FreeData()
{
    free(m_data);
    m_data = nullptr;
    // Every fresh or failed load goes back to the same default pair.
    m_major = 1;
    m_minor = 1;
}

int ModuleVersion::Load(HMODULE module)
{
    wchar_t path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH + 1);
    // A count of MAX_PATH+1 means the name filled the whole buffer and may be cut, so only a
    // shorter count is taken as the whole name.
    if (n > 0 && n <= MAX_PATH) {
        path[n] = L'\0';
        return LoadFile(path);
    }
    // A longer path: the longest the system has. A name cut short (the call fills the
    // buffer then) would be another file, or a folder that is not the program's.
    const DWORD LongestPath = 32768;
    wchar_t* longPath = n > MAX_PATH ? (wchar_t*)malloc(LongestPath * sizeof(wchar_t)) : nullptr;
    n = longPath ? GetModuleFileNameW(module, longPath, LongestPath) : 0;
    int loaded = 0;
    // Here too a count that reaches the end of the buffer is treated as cut, and nothing is
    // loaded.
    if (n > 0 && n < LongestPath - 1) {
        longPath[n] = L'\0';
        loaded = LoadFile(longPath);
    }
    free(longPath);
    if (!loaded) {
        m_fileName.Clear();
        m_folder.Clear();
        FreeData();
    }
    return loaded;
}

int ModuleVersion::LoadFile(const wchar_t* path)
{
    FreeData();
    if (!path || !m_fileName.Assign(path) || !m_folder.Assign(path)) return 0;
    int slash = m_folder.FindLast(L'\\');
    // Keeping slash+1 characters keeps the trailing backslash, so the folder ends in a separator.
    m_folder.Truncate(slash + 1);
    ReadVersion();
    // LoadFile succeeds once the names are stored, even when the file has no version resource; the
    // pair then stays at 1.1.
    return 1;
}

void ModuleVersion::ReadVersion()
{
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(m_fileName, &ignored);
    if (size == 0) return;
    m_data = malloc(size);
    if (!m_data) return;
    if (!GetFileVersionInfoW(m_fileName, 0, size, m_data)) {
        FreeData();
        return;
    }
    WideString text;
    // The FileVersion string wins. The fixed block's product version is used only when that string
    // is missing or does not parse as "a.b".
    if (GetString(L"FileVersion", text) && ParseVersionPair(text, m_major, m_minor)) return;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The size check keeps a short or malformed root block from being read as VS_FIXEDFILEINFO.
    if (VerQueryValueW(m_data, L"\\", (void**)&fixed, &length) && fixed && length == sizeof(VS_FIXEDFILEINFO)) {
        m_major = HIWORD(fixed->dwProductVersionMS);
        m_minor = LOWORD(fixed->dwProductVersionMS);
    }
}

int ModuleVersion::GetString(const wchar_t* name, WideString& value) const
{
    value.Clear();
    if (!m_data || !name) return 0;
    // The two language blocks are tried in this order, and the first one that holds the name gives
    // the value.
    static const wchar_t* const Blocks[] = {L"\\StringFileInfo\\040704B0\\%s", L"\\StringFileInfo\\040904B0\\%s"};
    for (const wchar_t* block : Blocks) {
        WideString query;
        if (!query.Format(block, name)) return 0;
        wchar_t* text = nullptr;
        UINT length = 0;
        if (VerQueryValueW(m_data, query, (void**)&text, &length) && text) return value.Assign(text);
    }
    return 0;
}

int ModuleVersion::BuildTitle(const wchar_t* product, WideString& title) const
{
    // "%02u" pads the minor number, so version 2.5 of "Tool" gives "Tool [2.05]". A null product
    // gives " [2.05]".
    return title.Format(L"%s [%u.%02u]", product ? product : L"", m_major, m_minor);
}
