/*
 * Binds the zip engine to the Windows file API, using its ANSI calls, and extracts with fixed
 * answers; it is compiled only on Windows. ExtractArchiveResult builds a WindowsFileSystem,
 * options and answers, then hands them to ExtractZip, which calls back into the file system to
 * open the archive, create temporary outputs, move them into place and set times and attributes.
 * The archive is read with positional reads so no file pointer is shared, while outputs are
 * written sequentially. Messages are discarded, replacements always accepted, and passwords
 * answered with an empty string.
 */
#ifdef _WIN32
#include <windows.h>

#include <algorithm>

#include "archive/ExtractArchive.h"
#include "archive/FileSystem.h"
#include "archive/ZipExtract.h"

namespace {

// Read-only view of an archive whose size is taken once at open; it owns the handle and closes it
// on destruction.
class WindowsArchive : public ArchiveFile {
public:
    WindowsArchive(HANDLE file, uint64_t size) : m_file(file), m_size(size) {}
    ~WindowsArchive() override { CloseHandle(m_file); }
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* buffer, size_t size) override
    {
        // Written as size > m_size - offset so offset + size cannot wrap; a read of zero bytes at
        // offset m_size succeeds.
        if (offset > m_size || size > m_size - offset) return false;
        size_t done = 0;
        while (done < size) {
            OVERLAPPED at = {};
            // Each chunk carries its own position in an OVERLAPPED, so reads neither depend on nor
            // move a shared file pointer; the 64-bit offset is split into two DWORD halves.
            at.Offset = (DWORD)(offset + done);
            at.OffsetHigh = (DWORD)((offset + done) >> 32);
            // ReadFile takes a DWORD length, so reads go in chunks of at most 1 MiB.
            DWORD chunk = (DWORD)std::min<size_t>(size - done, 1 << 20), read = 0;
            // A zero-byte read means the file ended early; it counts as failure rather than
            // looping forever.
            if (!ReadFile(m_file, (char*)buffer + done, chunk, &read, &at) || read == 0) return false;
            done += read;
        }
        return true;
    }

private:
    HANDLE m_file;
    uint64_t m_size;
};

// Owns a handle opened for writing; the destructor closes it if Close was not called.
class WindowsOutput : public OutputFile {
public:
    explicit WindowsOutput(HANDLE file) : m_file(file) {}
    ~WindowsOutput() override { Close(); }
    bool Write(const void* data, size_t size, bool& diskFull) override
    {
        size_t done = 0;
        while (done < size) {
            DWORD chunk = (DWORD)std::min<size_t>(size - done, 1 << 20), written = 0;
            // A write of zero bytes counts as failure so the loop cannot spin.
            if (!WriteFile(m_file, (const char*)data + done, chunk, &written, nullptr) || written == 0) {
                DWORD error = GetLastError();
                // diskFull lets the caller end the whole extraction instead of failing just this
                // entry.
                diskFull = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
                return false;
            }
            done += written;
        }
        return true;
    }
    bool Close() override
    {
        // Close may run twice: after the first call the handle is marked invalid, so a second call
        // and the destructor's return true without closing anything.
        if (m_file == INVALID_HANDLE_VALUE) return true;
        BOOL ok = CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
        return ok != FALSE;
    }

private:
    HANDLE m_file;
};

FILETIME UnixToFileTime(int64_t seconds)
{
    // FILETIME counts 100-nanosecond ticks from 1601, which is 11644473600 seconds before 1970:
    // Unix second 0 becomes 116444736000000000 ticks.
    ULONGLONG ticks = (ULONGLONG)(seconds + 11644473600LL) * 10000000ULL;
    FILETIME time = {(DWORD)ticks, (DWORD)(ticks >> 32)};
    return time;
}

class WindowsFileSystem : public ArchiveFileSystem {
public:
    char Separator() const override { return '\\'; }
    ArchiveFile* OpenArchive(const std::string& path) override
    {
        // Others may open the archive only for reading while it is open here.
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return nullptr;
        LARGE_INTEGER size;
        if (!GetFileSizeEx(file, &size)) {
            CloseHandle(file);
            return nullptr;
        }
        return new WindowsArchive(file, (uint64_t)size.QuadPart);
    }
    bool Exists(const std::string& path) override
    {
        DWORD attributes = GetFileAttributesA(path.c_str());
        // Folders do not count, so a folder named like the archive is not taken for it.
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    std::vector<std::string> Match(const std::string& pattern) override
    {
        std::vector<std::string> matches;
        // FindFirstFileA returns bare names, so the folder part of the pattern is put back in
        // front of each match.
        size_t slash = pattern.find_last_of("\\/");
        std::string folder = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA(pattern.c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) matches.push_back(folder + data.cFileName);
            } while (FindNextFileA(find, &data));
            FindClose(find);
        }
        // Sorted so that matching archives are extracted in a fixed order.
        std::sort(matches.begin(), matches.end());
        return matches;
    }
    bool MakeFolder(const std::string& path) override
    {
        // An existing folder counts as success; a file of that name does not.
        if (CreateDirectoryA(path.c_str(), nullptr)) return true;
        DWORD attributes = GetFileAttributesA(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    OutputFile* CreateNew(const std::string& path) override
    {
        // CREATE_NEW fails when the name exists, which is what lets the caller try the next
        // temporary name.
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        return file == INVALID_HANDLE_VALUE ? nullptr : new WindowsOutput(file);
    }
    bool Move(const std::string& from, const std::string& to) override
    {
        // MOVEFILE_REPLACE_EXISTING lets a finished temporary file take the place of an existing
        // one.
        return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    }
    void Remove(const std::string& path) override
    {
        // DeleteFileA refuses a read-only file, so its attributes are cleared first; failures of
        // either call are ignored.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
    }
    uint64_t FreeSpace(const std::string& folder) override
    {
        ULARGE_INTEGER available;
        // When the query fails the space is reported as UINT64_MAX, which JudgeArchive takes as
        // unknown rather than as none.
        if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return UINT64_MAX;
        return available.QuadPart;
    }
    unsigned GetAttributes(const std::string& path) override
    {
        DWORD attributes = GetFileAttributesA(path.c_str());
        return attributes == INVALID_FILE_ATTRIBUTES ? NoAttributes : (unsigned)attributes;
    }
    void SetTimes(const std::string& path, const EntryTimes& times) override
    {
        // FILE_WRITE_ATTRIBUTES is enough for SetFileTime; a file that cannot be opened keeps its
        // times.
        HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        FILETIME modified = UnixToFileTime(times.modified), accessed, created;
        if (times.modifiedIsLocal) {
            // A DOS date and time is local time: the system's bias makes it universal.
            FILETIME local = modified;
            LocalFileTimeToFileTime(&local, &modified);
        }
        accessed = UnixToFileTime(times.accessed);
        created = UnixToFileTime(times.created);
        // A null pointer leaves that time as it is, so creation and access times change only when
        // the archive gave them.
        SetFileTime(file, times.haveCreated ? &created : nullptr, times.haveAccessed ? &accessed : nullptr, &modified);
        CloseHandle(file);
    }
    void SetAttributes(const std::string& path, unsigned attributes) override
    {
        SetFileAttributesA(path.c_str(), attributes);
    }
    std::string OemToAnsi(const std::string& name) override
    {
        // The converter is given the exact length, so no terminator is needed and the result is
        // cut back to the input's size; a failed conversion returns the name as it came.
        std::string converted(name.size() + 1, '\0');
        if (!OemToCharBuffA(name.c_str(), &converted[0], (DWORD)name.size())) return name;
        converted.resize(name.size());
        return converted;
    }
    std::string AnsiToOem(const std::string& text) override
    {
        std::string converted(text.size() + 1, '\0');
        // Same scheme as OemToAnsi; it is used to retry a password in the OEM code page.
        if (!CharToOemBuffA(text.c_str(), &converted[0], (DWORD)text.size())) return text;
        converted.resize(text.size());
        return converted;
    }
};

// The program's answers: every message is swallowed, files are replaced, no password.
int SwallowText(const char*, unsigned long length)
{
    // Reports the whole message as consumed.
    return (int)length;
}
int ReplaceFile(const char*)
{
    // 1 means yes: ExtractOne replaces an existing file only on 1.
    return 1;
}
int NoPassword(char* buffer, int size, const char*, const char*)
{
    // The buffer is left empty and 1 returned, so an encrypted entry is tried with the empty
    // password only.
    if (buffer && size > 0) buffer[0] = '\0';
    return 1;
}

}  // namespace

int ExtractArchiveResult(const char* archive, const char* target, const volatile long* stop)
{
    // Null paths fail before any folder is made.
    if (!archive || !target) return ZipResult::Severe;
    WindowsFileSystem fs;
    ExtractOptions options;  // folder names kept, everything overwritten, no text conversion
    options.archive = archive;
    options.target = target;
    options.stop = stop;
    ExtractAnswers answers;
    answers.print = SwallowText;
    answers.replace = ReplaceFile;
    answers.password = NoPassword;
    // The file system, options and answers live on this stack frame, so they outlive the whole
    // ExtractZip call.
    return ExtractZip(fs, options, answers);
}

int ExtractArchive(const char* archive, const char* target, const volatile long* stop)
{
    // Warnings count as failure here: only ZipResult::Ok gives 1.
    return ExtractArchiveResult(archive, target, stop) == ZipResult::Ok ? 1 : 0;
}
#endif
