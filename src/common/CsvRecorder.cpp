#include "common/CsvRecorder.h"

#include <new>
#include <utility>

#include "common/CsvText.h"
#include "common/WideString.h"

namespace {

class FileSink : public CsvRecorder::Sink {
public:
    FileSink(HANDLE file, const wchar_t* path) : m_file(file)
    {
        // The volume's free space is asked of the file's folder, found from the whole path:
        // a name without one ("out.csv", "D:out.csv") lies in the current folder of its
        // drive, not at the drive's root.
        DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
        wchar_t* full = needed ? m_folder.Buffer((int)needed) : nullptr;
        if (full && GetFullPathNameW(path, needed, full, nullptr) < needed)
            m_folder.SyncLength();
        else
            m_folder.Assign(path);
        m_folder.CutLastElement();
        m_folder.AppendUnlessEndsWith(L'\\');
    }
    ~FileSink() override { CloseHandle(m_file); }
    int Write(const void* bytes, DWORD size, DWORD& error) override
    {
        DWORD written = 0;
        BOOL succeeded = WriteFile(m_file, bytes, size, &written, nullptr);
        if (succeeded && written == size) return 1;
        DWORD lastError = succeeded ? 0 : GetLastError();
        ULARGE_INTEGER available;
        bool known = GetDiskFreeSpaceExW(m_folder.Text(), &available, nullptr, nullptr) != 0;
        error = WriteFailure(lastError, size, known, known ? available.QuadPart : 0);
        return 0;
    }
    int Truncate(ULONGLONG size) override
    {
        LARGE_INTEGER at;
        at.QuadPart = (LONGLONG)size;
        return SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN) && SetEndOfFile(m_file) ? 1 : 0;
    }

private:
    HANDLE m_file;
    WideString m_folder;
};

// Bytes gathered before one write: large enough that a fast sensor costs few calls.
const size_t WriteBatch = 64 * 1024;
const DWORD GatherMilliseconds = 20;

}  // namespace

DWORD WriteFailure(DWORD lastError, DWORD size, bool freeKnown, ULONGLONG freeBytes)
{
    if (lastError == ERROR_DISK_FULL || lastError == ERROR_HANDLE_DISK_FULL) return ERROR_DISK_FULL;
    // A volume that fills answers some systems with a short count and no error at all: the
    // free space tells what happened.
    if (freeKnown && freeBytes < size) return ERROR_DISK_FULL;
    return lastError ? lastError : ERROR_WRITE_FAULT;
}

CsvRecorder::CsvRecorder()
    : m_sink(nullptr), m_queuedRows(0), m_capacity(DefaultCapacity), m_recording(0), m_stopping(0), m_written(0),
      m_progress(0), m_dropped(0), m_cutShort(false), m_failure(0), m_timedOut(false), m_notify(nullptr), m_message(0), m_bufferRows(0), m_committed(0)
{
    m_lock.Initialise();
}

CsvRecorder::~CsvRecorder()
{
    Stop();
}

int CsvRecorder::Start(const wchar_t* path, const wchar_t* header, size_t capacity, DWORD& error, HWND notify,
                       UINT message)
{
    error = 0;
    if (Recording()) return 0;
    // Others may read the file while it grows (a spreadsheet, a tail), not write it.
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return 0;
    }
    Sink* sink = nullptr;
    try {
        sink = new FileSink(file, path);
    } catch (...) {
        sink = nullptr;
    }
    if (!sink) {
        CloseHandle(file);
        error = ERROR_NOT_ENOUGH_MEMORY;
        return 0;
    }
    if (!StartWith(sink, header, capacity, notify, message)) {
        error = m_failure ? m_failure : ERROR_WRITE_FAULT;
        return 0;
    }
    return 1;
}

int CsvRecorder::StartWith(Sink* sink, const wchar_t* header, size_t capacity, HWND notify, UINT message)
{
    if (!sink || Recording()) {
        delete sink;
        return 0;
    }
    m_sink = sink;
    m_capacity = capacity ? capacity : DefaultCapacity;
    m_written = 0;
    m_dropped = 0;
    m_cutShort = false;
    m_failure = 0;
    m_timedOut = false;
    m_stopping = 0;
    m_notify = notify;
    m_message = message;
    m_committed = 0;
    m_bufferRows = 0;
    m_buffer.assign("\xEF\xBB\xBF");
    // The header goes out at once: a file that cannot be written is known before any row.
    bool written = WriteText(std::wstring(header ? header : L"") + L"\r\n") && WriteBuffer();
    m_buffer.clear();
    if (!written || !m_wake.Create(FALSE, FALSE) || !m_writer.Start(WriterRoutine, this, 0)) {
        delete m_sink;
        m_sink = nullptr;
        return 0;
    }
    InterlockedExchange(&m_recording, 1);
    return 1;
}

bool CsvRecorder::Add(std::wstring&& line)
{
    if (!m_recording || m_stopping) return false;
    std::string bytes;
    try {
        AppendUtf8(bytes, line.data(), line.size());
        bytes += "\r\n";
    } catch (...) {
        InterlockedIncrement64(&m_dropped);
        return false;
    }
    return AddRows(bytes, 1);
}

bool CsvRecorder::AddRows(std::string& lines, size_t rows)
{
    if (!rows) {
        lines.clear();
        return true;
    }
    if (!m_recording || m_stopping) {
        lines.clear();
        return false;
    }
    m_lock.Enter();
    bool taken = m_queuedRows + rows <= m_capacity;
    // The writer takes the whole queue each time it wakes: only the first rows after that
    // need to wake it again.
    bool wake = m_queue.empty();
    if (taken) {
        try {
            m_queue.push_back(Rows{std::string(), rows});
            m_queue.back().bytes.swap(lines);
            m_queuedRows += rows;
        } catch (...) {
            taken = false;
        }
    }
    // The bytes handed over leave an empty string behind: a written buffer takes its place.
    if (taken && !m_spares.empty()) {
        lines.swap(m_spares.back());
        m_spares.pop_back();
    }
    m_lock.Leave();
    lines.clear();
    if (!taken) {
        InterlockedExchangeAdd64(&m_dropped, (LONGLONG)rows);
        return false;
    }
    if (wake) m_wake.Set();
    return true;
}

DWORD CsvRecorder::WriterRoutine(void* self, UINT_PTR)
{
    CsvRecorder* recorder = static_cast<CsvRecorder*>(self);
    for (;;) {
        recorder->m_wake.Wait(INFINITE);
        // A moment for more lines to gather: a fast sensor's lines then cost one round of
        // the writer, not one each.
        if (!recorder->m_stopping) Sleep(GatherMilliseconds);
        recorder->WriteQueued();
        if (recorder->m_stopping || recorder->m_failure) return 0;
    }
}

void CsvRecorder::WriteQueued()
{
    m_lock.Enter();
    m_writing.swap(m_queue);
    m_queuedRows = 0;
    m_lock.Leave();
    for (const Rows& rows : m_writing) {
        if (!WriteBytes(rows.bytes.data(), rows.bytes.size(), rows.count)) break;
    }
    // What is gathered goes out before the writer sleeps: the file is readable as it grows.
    WriteBuffer();
    // The buffers go back to the callers to be filled again.
    m_lock.Enter();
    for (Rows& rows : m_writing) {
        if (m_spares.size() >= MaxSpares) break;
        if (rows.bytes.capacity() > WriteBatch) continue;
        rows.bytes.clear();
        try {
            m_spares.push_back(std::move(rows.bytes));
        } catch (...) {
            break;
        }
    }
    m_lock.Leave();
    m_writing.clear();
    if (m_failure && InterlockedExchange(&m_recording, 0) && m_notify) PostMessageW(m_notify, m_message, 0, 0);
}

bool CsvRecorder::WriteText(const std::wstring& text)
{
    if (m_failure) return false;
    std::string bytes;
    try {
        AppendUtf8(bytes, text.data(), text.size());
    } catch (...) {
        m_failure = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    return WriteBytes(bytes.data(), bytes.size(), 0);
}

bool CsvRecorder::WriteBytes(const char* bytes, size_t size, size_t rows)
{
    if (m_failure) return false;
    try {
        m_buffer.append(bytes, size);
    } catch (...) {
        m_failure = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    m_bufferRows += rows;
    return m_buffer.size() < WriteBatch || WriteBuffer();
}

bool CsvRecorder::WriteBuffer()
{
    if (m_failure) return false;
    if (m_buffer.empty()) return true;
    DWORD error = 0;
    bool ok = m_sink->Write(m_buffer.data(), (DWORD)m_buffer.size(), error) != 0;
    if (ok) {
        m_committed += m_buffer.size();
        InterlockedExchangeAdd64(&m_written, (LONGLONG)m_bufferRows);
        InterlockedExchangeAdd64(&m_progress, (LONGLONG)m_buffer.size());
    } else {
        // The buffer holds whole rows only, so the file ends after a whole row again once
        // whatever part of them reached it is cut off.
        if (!m_sink->Truncate(m_committed)) m_cutShort = true;
        m_failure = error ? error : ERROR_WRITE_FAULT;
    }
    m_buffer.clear();
    m_bufferRows = 0;
    return ok;
}

int CsvRecorder::Stop(DWORD milliseconds, bool whileMoving)
{
    if (!m_sink) return 1;
    InterlockedExchange(&m_stopping, 1);
    m_wake.Set();
    DWORD patience = milliseconds == INFINITE ? 0 : milliseconds ? milliseconds : 1;
    bool ended;
    if (whileMoving && patience) {
        // Looked at twice a second: bytes that went out since start the patience anew.
        LONGLONG seen = InterlockedCompareExchange64(&m_progress, 0, 0) + m_sink->Progress();
        DWORD still = GetTickCount();
        for (;;) {
            ended = m_writer.WaitWithoutMessages(patience < 500 ? patience : 500) || !m_writer.Running();
            if (ended) break;
            LONGLONG now = InterlockedCompareExchange64(&m_progress, 0, 0) + m_sink->Progress();
            if (now != seen) {
                seen = now;
                still = GetTickCount();
            } else if (GetTickCount() - still >= patience) {
                break;
            }
        }
    } else {
        ended = m_writer.WaitWithoutMessages(patience) || !m_writer.Running();
    }
    if (!ended) {
        // Everything stays as it is: the writer still uses it.
        m_timedOut = true;
        return 0;
    }
    m_timedOut = false;
    // The writer has ended: what came after its last round is written here.
    WriteQueued();
    LONGLONG dropped = Dropped();
    if (dropped > 0 && !m_failure) {
        wchar_t comment[96];
        swprintf(comment, 96, L"# %I64d rows were dropped: the disk could not keep up\r\n", dropped);
        WriteText(comment);
        WriteQueued();
    }
    int ok = m_failure ? 0 : 1;
    InterlockedExchange(&m_recording, 0);
    delete m_sink;
    m_sink = nullptr;
    m_wake.Close();
    return ok;
}
