#include "update/FolderLock.h"

#include <vector>

#include "common/Sha256.h"

namespace {

// The folder as the system would name it at its longest, without a trailing backslash,
// in upper case.
std::wstring FoldedFolder(const wchar_t* folder)
{
    std::wstring path = folder ? folder : L"";
    wchar_t full[MAX_PATH * 2] = {0};
    DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
    if (length > 0 && length < MAX_PATH * 2) path = full;
    length = GetLongPathNameW(path.c_str(), full, MAX_PATH * 2);
    if (length > 0 && length < MAX_PATH * 2) path = full;
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    if (path.empty()) return path;
    std::vector<wchar_t> upper(path.size() * 2 + 1, 0);
    int size = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, path.c_str(), (int)path.size(), upper.data(),
                            (int)upper.size());
    if (size > 0) path.assign(upper.data(), (size_t)size);
    return path;
}

}  // namespace

std::wstring FolderLockName(const wchar_t* folder)
{
    std::wstring folded = FoldedFolder(folder);
    std::string digest = Sha256Hex(folded.data(), folded.size() * sizeof(wchar_t));
    return L"Global\\Orvane.UpdateFolder." + std::wstring(digest.begin(), digest.end());
}

bool FolderLock::TryTake(const wchar_t* folder)
{
    Release();
    std::wstring name = FolderLockName(folder);
    m_mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    // A system without the session namespaces knows no "Global\": the plain name is the
    // only one there.
    if (!m_mutex && GetLastError() != ERROR_ACCESS_DENIED)
        m_mutex = CreateMutexW(nullptr, FALSE, name.c_str() + 7);
    // Denied: another user's copy made it, and holds it.
    if (!m_mutex) return false;
    DWORD waited = WaitForSingleObject(m_mutex, 0);
    // Abandoned: a copy that held it was ended; the folder is for whoever comes next.
    m_held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    if (!m_held) {
        CloseHandle(m_mutex);
        m_mutex = nullptr;
    }
    return m_held;
}

void FolderLock::Release()
{
    if (m_held) ReleaseMutex(m_mutex);
    m_held = false;
    if (m_mutex) CloseHandle(m_mutex);
    m_mutex = nullptr;
}
