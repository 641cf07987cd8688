// One installer at a time per program folder: a named mutex made from the folder's full
// path, held while an installation changes the folder and while the program tidies it at
// its start. Whoever does not get it leaves the folder alone; nobody waits for it.
#pragma once

#include <windows.h>

#include <string>

// The mutex's name for a folder: the SHA-256 of its long, upper-cased full path, so that
// every spelling of one folder gives one name. "Global\": copies of the program in other
// sessions (another user on the same machine, a remote session) share the folder too.
std::wstring FolderLockName(const wchar_t* folder);

class FolderLock {
public:
    FolderLock() : m_mutex(nullptr), m_held(false) {}
    ~FolderLock() { Release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the folder's lock without waiting; false when another holds it (or it cannot
    // be had at all). Released on the thread that took it.
    bool TryTake(const wchar_t* folder);
    void Release();
    bool Held() const { return m_held; }

private:
    HANDLE m_mutex;
    bool m_held;
};
