/*
 * Wraps Win32 file handles in two owners. FileHolder opens a file in one of six access/creation
 * modes. It reads, writes, seeks and sizes it, and can map a view of it, creating or opening one
 * mapping that later views reuse. HeldFile keeps a file open with DELETE access while sharing only
 * reading, so it can be read at offsets and renamed through its own handle. WriteAllBytes, used by
 * FileHolder::Write, writes everything at once and falls back to pieces when the system refuses
 * the full size.
 */
#include "platform/FileHolder.h"

#include <stdlib.h>
#include <string.h>

namespace {

BOOL SystemWrite(HANDLE file, const void* data, DWORD size, DWORD* written)
{
    return WriteFile(file, data, size, written, nullptr);
}

// 0x100000 bytes is 1 MiB; a 2.5 MiB write that needs the fallback goes out as pieces of 1 MiB, 1
// MiB and 0.5 MiB.
const DWORD PieceSize = 0x100000;

}  // namespace

int WriteAllBytes(HANDLE file, const void* data, DWORD size, RawWriteFunction write)
{
    DWORD written = 0;
    // A write that succeeds but moves fewer bytes than asked answers 0 and is not retried.
    if (write(file, data, size, &written)) return written == size;
    if (GetLastError() != ERROR_NO_SYSTEM_RESOURCES) return 0;
    const BYTE* bytes = static_cast<const BYTE*>(data);
    // The fallback starts again from the first byte of `data`, and any short or failed piece stops
    // it with 0.
    while (size > 0) {
        DWORD piece = size < PieceSize ? size : PieceSize;
        written = 0;
        if (!write(file, bytes, piece, &written) || written != piece) return 0;
        bytes += piece;
        size -= piece;
    }
    return 1;
}

// Closes first, so a failed open leaves the holder closed. `mode` indexes both tables, and the
// range check keeps it inside their six entries.
int FileHolder::Open(const wchar_t* name, int mode, DWORD flagsAndAttributes, DWORD shareMode)
{
    Close();
    static const DWORD Access[] = {GENERIC_READ,  GENERIC_WRITE, GENERIC_WRITE, GENERIC_WRITE,
                                   GENERIC_READ | GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    static const DWORD Creation[] = {OPEN_EXISTING, CREATE_ALWAYS, OPEN_EXISTING,
                                     OPEN_ALWAYS,   OPEN_ALWAYS,   OPEN_EXISTING};
    if (!name || mode < 0 || mode > 5) return 0;
    m_file = CreateFileW(name, Access[mode], shareMode, nullptr, Creation[mode], flagsAndAttributes, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) return 0;
    m_mode = mode;
    return 1;
}

int FileHolder::Read(void* buffer, DWORD size, DWORD* read)
{
    DWORD count = 0;
    BOOL ok = IsOpen() && ReadFile(m_file, buffer, size, &count, nullptr);
    // On failure the count is reported as 0 whatever ReadFile stored.
    if (read) *read = ok ? count : 0;
    return ok ? 1 : 0;
}

int FileHolder::Write(const void* data, DWORD size)
{
    if (!IsOpen()) return 0;
    return WriteAllBytes(m_file, data, size, SystemWrite);
}

ULONGLONG FileHolder::Size() const
{
    if (!IsOpen()) return 0;
    DWORD high = 0;
    DWORD low = GetFileSize(m_file, &high);
    // A low part of all ones can also be a real size, so it counts as failure only when an error
    // is set.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
    return ((ULONGLONG)high << 32) | low;
}

int FileHolder::Seek(LONGLONG distance, DWORD method)
{
    if (!IsOpen()) return 0;
    LARGE_INTEGER move;
    move.QuadPart = distance;
    return SetFilePointerEx(m_file, move, nullptr, method) ? 1 : 0;
}

int FileHolder::SetEnd()
{
    // A closed holder answers 0 without calling the system.
    return IsOpen() && SetEndOfFile(m_file);
}

// One mapping object serves every later view until Close. Only ReadExisting maps read-only; every
// other mode asks for full access. With a name, an existing mapping is opened even when no file is
// open.
void* FileHolder::Map(ULONGLONG offset, SIZE_T size, const wchar_t* mappingName)
{
    if (m_view) {
        UnmapViewOfFile(m_view);
        m_view = nullptr;
    }
    bool readOnly = m_mode == ReadExisting;
    if (!m_mapping) {
        if (mappingName)
            m_mapping = OpenFileMappingW(readOnly ? FILE_MAP_READ : FILE_MAP_ALL_ACCESS, FALSE, mappingName);
        else if (IsOpen())
            m_mapping = CreateFileMappingW(m_file, nullptr, (readOnly ? PAGE_READONLY : PAGE_READWRITE) | SEC_COMMIT,
                                           0, 0, nullptr);
    }
    // The 64-bit offset is split into high and low 32-bit halves. A size of 0 maps from the offset
    // to the end of the mapping.
    if (m_mapping)
        m_view = MapViewOfFile(m_mapping, readOnly ? FILE_MAP_READ : FILE_MAP_ALL_ACCESS, (DWORD)(offset >> 32),
                               (DWORD)offset, size);
    if (!m_view) Close();
    return m_view;
}

// Unmaps the view before closing the mapping and the file handle. Each is reset, so calling Close
// again does nothing.
void FileHolder::Close()
{
    if (m_view) {
        UnmapViewOfFile(m_view);
        m_view = nullptr;
    }
    if (m_mapping) {
        CloseHandle(m_mapping);
        m_mapping = nullptr;
    }
    if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }
}

int FileHolder::Delete(const wchar_t* name)
{
    if (!name) return 0;
    // Clearing the attributes first lets DeleteFileW remove a file marked read-only. A failure of
    // that step is ignored and left to the delete.
    SetFileAttributesW(name, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(name) ? 1 : 0;
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept
{
    if (this != &other) {
        Close();
        m_file = other.m_file;
        other.m_file = INVALID_HANDLE_VALUE;
    }
    return *this;
}

int HeldFile::Open(const wchar_t* path)
{
    Close();
    if (!path || !path[0]) return 0;
    // DELETE access is what lets Rename move the file through this handle. Sharing only reading
    // keeps others from writing, deleting or renaming it while it is held.
    m_file = CreateFileW(path, GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    return IsOpen() ? 1 : 0;
}

DWORD HeldFile::ReadAt(ULONGLONG offset, void* buffer, DWORD size)
{
    if (!IsOpen() || !buffer) return 0;
    LARGE_INTEGER distance;
    distance.QuadPart = (LONGLONG)offset;
    if (!SetFilePointerEx(m_file, distance, nullptr, FILE_BEGIN)) return 0;
    DWORD total = 0;
    // Loops because ReadFile may return fewer bytes than asked. A zero-byte read means end of file
    // and ends the loop, so the result can be short.
    while (total < size) {
        DWORD read = 0;
        if (!ReadFile(m_file, (BYTE*)buffer + total, size - total, &read, nullptr) || read == 0) break;
        total += read;
    }
    return total;
}

int HeldFile::Rename(const wchar_t* to)
{
    typedef BOOL(WINAPI * SetInformationFunction)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
    // kernel32.dll is always loaded in the process, so GetModuleHandleW is enough. A missing
    // function answers -1, before the argument checks, so the caller can tell it apart from a
    // failure.
    SetInformationFunction setInformation = (SetInformationFunction)(void*)GetProcAddress(
        GetModuleHandleW(L"kernel32.dll"), "SetFileInformationByHandle");
    if (!setInformation) return -1;
    if (!IsOpen() || !to || !to[0]) return 0;
    size_t length = wcslen(to);
    // FILE_RENAME_INFO already holds one wide character of FileName, so the extra room leaves
    // space for a terminating zero. calloc zeroes it. Example: "a.txt" makes FileNameLength 10
    // bytes.
    size_t size = sizeof(FILE_RENAME_INFO) + length * sizeof(wchar_t);
    FILE_RENAME_INFO* rename = (FILE_RENAME_INFO*)calloc(1, size);
    if (!rename) return 0;
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = (DWORD)(length * sizeof(wchar_t));
    memcpy(rename->FileName, to, length * sizeof(wchar_t));
    BOOL renamed = setInformation(m_file, FileRenameInfo, rename, (DWORD)size);
    free(rename);
    return renamed ? 1 : 0;
}

void HeldFile::Close()
{
    if (IsOpen()) CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
}
