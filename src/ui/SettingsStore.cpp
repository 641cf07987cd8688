/*
 * Reads and writes numbers and strings in one of three places chosen by flags: the registry under
 * a root key and base path, a private INI file, or an XML document loaded by Open and saved by
 * Close. Open must come first; it fixes the flags, the base path and the file names. Each read or
 * write uses only the first backend whose flag is set, in the order registry, INI, XML.
 * IniFilePath builds a file path from a location code.
 */
#include "ui/SettingsStore.h"

#include <shlobj.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "common/ModuleVersion.h"
#include "common/RegistryKey.h"
#include "platform/ShellFolders.h"
#include "sysinfo/WindowsVersion.h"

namespace {

bool IsAbsolute(const wchar_t* path)
{
    // A leading slash marks a rooted or UNC path, and a colon in second place marks a drive path
    // such as "C:x". The path[0] test keeps path[1] from being read past the end of an empty
    // string.
    return path && (path[0] == L'\\' || path[0] == L'/' || (path[0] && path[1] == L':'));
}

}  // namespace

int IniFilePath(const wchar_t* name, int location, WideString& path)
{
    path.Clear();
    if (!name) return 0;
    // Location 1 becomes 4 (local application data) when IsWindowsAtLeast(0x2000, 0) holds,
    // otherwise 2 (the program's folder).
    if (location == 1) location = IsWindowsAtLeast(0x2000, 0) ? 4 : 2;
    // Location 0 uses the name exactly as given, relative or not.
    if (location == 0) return path.Assign(name);
    wchar_t folder[MAX_PATH] = L"";
    if (location == 2) {
        // The folder whole, however long: a cut one would be another folder.
        ModuleVersion module;
        if (!module.Load()) return 0;
        return path.Assign(module.Folder()) && path.Append(name);
    } else if (location == 3) {
        if (!GetCurrentDirectoryW(MAX_PATH, folder)) return 0;
    } else if (location == 4) {
        if (!SpecialFolder(CSIDL_LOCAL_APPDATA, folder)) return 0;
    } else {
        // An unknown location code fails and leaves the path empty.
        return 0;
    }
    // For example, folder "C:\Data" and name "a.ini" give "C:\Data\a.ini"; a folder that already
    // ends in a backslash gets no second one.
    return path.Assign(folder) && path.AppendUnlessEndsWith(L'\\') && path.Append(name);
}

int SettingsStore::Open(DWORD backend, HKEY root, const wchar_t* basePath, const wchar_t* filePath)
{
    // Close saves any XML document opened earlier before the flags are replaced.
    Close();
    m_flags = backend;
    m_root = root;
    m_base.Assign(basePath);
    ModuleVersion module;
    // Without the program's own full path a file beside it would be a file in whatever
    // the current folder is: then no file is used, unless the caller named one in full.
    if (!module.Load() && !(filePath && IsAbsolute(filePath))) m_flags &= ~(SettingsBackend::Ini | SettingsBackend::Xml);
    // From here the local copy holds the flags after the file backends may have been dropped.
    backend = m_flags;
    if (filePath) {
        m_file.Assign(filePath);
    } else {
        m_file.Assign(module.FileName());
        m_file.CutShortExtension();
        // The default name is the program's name with a new extension: ".xml" only when XML is
        // chosen without INI, otherwise ".ini".
        m_file.Append((backend & SettingsBackend::Xml) && !(backend & SettingsBackend::Ini) ? L".xml" : L".ini");
    }
    if (backend & SettingsBackend::Ini) {
        // A full path stands as given; a bare name lives beside the program.
        if (IsAbsolute(m_file))
            m_ini.Assign(m_file);
        else
            IniFilePath(WideString(m_file.FileName()), 2, m_ini);
    }
    if (backend & SettingsBackend::Xml) {
        // The XML base path defaults to the program's name without its extension.
        if (m_base.IsEmpty()) {
            WideString name(module.FileName());
            name.CutShortExtension();
            m_base.Assign(name.FileName());
        }
        if (!filePath) {
            WideString path(module.Folder());
            path.Append(m_file.FileName());
            m_file = path;
        }
        m_xml.Open(3);
        // A file that exists but cannot be read is the user's: it is never saved over.
        if (GetFileAttributesW(m_file) != INVALID_FILE_ATTRIBUTES && !m_xml.LoadFile(m_file)) {
            // Because of m_keepFile, Close never saves over this file. Open answers 0 here, but
            // the flags stay set.
            m_keepFile = true;
            return 0;
        }
    }
    return 1;
}

void SettingsStore::Close()
{
    if ((m_flags & SettingsBackend::Xml) && m_xml.IsOpen() && !m_keepFile) m_xml.SaveFile(m_file);
    m_xml.Close();
    m_flags = 0;
    m_keepFile = false;
}

void SettingsStore::Place(const wchar_t* section, WideString& place) const
{
    // For example, base "App" and section "Window" give "App\Window".
    if (section)
        place.Format(L"%s\\%s", m_base.Text(), section);
    else
        place.Assign(m_base);
}

DWORD SettingsStore::ReadNumber(const wchar_t* name, DWORD defaultValue, const wchar_t* section, XmlNode node)
{
    WideString place;
    Place(section, place);
    if (m_flags & SettingsBackend::Registry) {
        DWORD value = defaultValue;
        RegistryKey::ReadDwordValue(m_root, place, name, value, defaultValue);
        return value;
    }
    if (m_flags & SettingsBackend::Ini) {
        WideString text;
        ReadString(name, text, nullptr, section, nullptr);
        // Read as "%I64u" reads: leading blanks, an optional sign, then digits; anything
        // after them is ignored. "-1" is therefore 0xFFFFFFFF.
        const wchar_t* start = text.Text();
        while (*start == L' ' || *start == L'\t') start++;
        // One sign character is skipped, so "+7" and "-7" pass the digit test.
        const wchar_t* digits = start + (*start == L'-' || *start == L'+');
        if (*digits < L'0' || *digits > L'9') return defaultValue;
        // wcstoull negates a leading minus in unsigned arithmetic, and the cast keeps the low 32
        // bits.
        return (DWORD)wcstoull(start, nullptr, 10);
    }
    if (m_flags & SettingsBackend::Xml) {
        WideString path;
        // With a node, the name is looked up relative to that node. Without one, it is looked up
        // under the place, for example "App\Window\Width".
        if (node)
            path.Assign(name);
        else
            path.Format(L"%s\\%s", place.Text(), name);
        return m_xml.GetNumber(path, defaultValue, node);
    }
    return defaultValue;
}

int SettingsStore::WriteNumber(const wchar_t* name, DWORD value, const wchar_t* section, XmlNode node)
{
    WideString place;
    Place(section, place);
    if (m_flags & SettingsBackend::Registry) return RegistryKey::WriteDwordValue(m_root, place, name, value);
    WideString text;
    if (m_flags & SettingsBackend::Ini) {
        text.Format(L"%I64u", (unsigned long long)value);
        return WriteString(name, text, section, nullptr);
    }
    if (m_flags & SettingsBackend::Xml) {
        text.Format(L"%u", (unsigned)value);
        return WriteString(name, text, section, node);
    }
    return 0;
}

int SettingsStore::ReadString(const wchar_t* name, WideString& value, const wchar_t* defaultValue,
                              const wchar_t* section, XmlNode node)
{
    WideString place;
    Place(section, place);
    if (m_flags & SettingsBackend::Registry)
        return RegistryKey::ReadStringValue(m_root, place, name, value, defaultValue ? defaultValue : L"");
    if (m_flags & SettingsBackend::Ini) {
        const wchar_t* iniSection = section ? section : L"Settings";
        // Starts from the string's own capacity when that is more than one character.
        int size = value.Capacity() > 1 ? value.Capacity() : WideString::DefaultCapacity;
        // A value that filled the buffer may have been cut: twice the room, six tries at most.
        for (int attempt = 0; attempt < 6; attempt++) {
            wchar_t* buffer = value.Buffer(size);
            if (!buffer) return 0;
            DWORD length = GetPrivateProfileStringW(iniSection, name, defaultValue ? defaultValue : L"", buffer,
                                                    (DWORD)size, m_ini);
            value.SyncLength();
            // GetPrivateProfileStringW returns size - 1 when it cuts the text, so only that length
            // leads to a retry. For example, a buffer of 100 grows to 200, 400 and so on, up to
            // 3200 on the sixth try.
            if ((int)length != size - 1) break;
            size *= 2;
        }
        return 1;
    }
    if (m_flags & SettingsBackend::Xml) {
        WideString path;
        if (node)
            path.Assign(name);
        else
            path.Format(L"%s\\%s", place.Text(), name);
        if (m_xml.GetValue(path, value, node)) return 1;
        // A missing XML value leaves the default in place and answers 0.
        value.Assign(defaultValue);
        return 0;
    }
    value.Assign(defaultValue);
    return 0;
}

int SettingsStore::WriteString(const wchar_t* name, const wchar_t* text, const wchar_t* section, XmlNode node)
{
    WideString place;
    Place(section, place);
    if (m_flags & SettingsBackend::Registry) return RegistryKey::WriteStringValue(m_root, place, name, text);
    if (m_flags & SettingsBackend::Ini)
        return WritePrivateProfileStringW(section ? section : L"Settings", name, text ? text : L"", m_ini) ? 1 : 0;
    if (m_flags & SettingsBackend::Xml) {
        XmlNode element = node;
        // A passed node gets an extra reference here, so the single Release below balances both
        // this path and the element that FindOrCreate returns.
        if (element)
            element->AddRef();
        else
            element = m_xml.FindOrCreate(place);
        if (!element) return 0;
        int ok = m_xml.SetAttribute(element, name, text ? text : L"");
        element->Release();
        return ok;
    }
    return 0;
}
