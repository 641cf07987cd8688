// Lines of a comma-separated file written on a thread of their own: callers on any thread
// hand lines over through a bounded queue and never wait on the disk.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/KernelObjects.h"

// Why a write of `size` bytes failed, from the system's error (0 for a short count without
// one) and the volume's free space, when it is known: ERROR_DISK_FULL when the disk is full.
DWORD WriteFailure(DWORD lastError, DWORD size, bool freeKnown, ULONGLONG freeBytes);

class CsvRecorder {
public:
    // Where the bytes go; a file unless a test gives its own.
    struct Sink {
        virtual ~Sink() {}
        // Answers 0 when not all of the bytes went out, with the system's error code in
        // `error` (ERROR_DISK_FULL when the volume had no room for them). Some of them may
        // have reached the file all the same.
        virtual int Write(const void* bytes, DWORD size, DWORD& error) = 0;
        // Cuts the file back to its first `size` bytes; answers 0 when it could not.
        virtual int Truncate(ULONGLONG size) = 0;
        // Bytes taken so far, counted as they go out in parts of a write where the sink
        // writes in parts (a pipe read slowly); 0 where it does not count them.
        virtual LONGLONG Progress() const { return 0; }
    };

    static const size_t DefaultCapacity = 65536;

    CsvRecorder();
    ~CsvRecorder();
    CsvRecorder(const CsvRecorder&) = delete;
    CsvRecorder& operator=(const CsvRecorder&) = delete;

    // Creates (or replaces) the file, writes the UTF-8 byte-order mark and `header` (one
    // line, its CR LF added), and starts the writer, whose queue holds up to `capacity`
    // rows. Answers 1, or 0 with the system's
    // error in `error`. `notify` gets `message` posted once when a write fails.
    int Start(const wchar_t* path, const wchar_t* header, size_t capacity, DWORD& error, HWND notify = nullptr,
              UINT message = 0);
    // The same onto a sink the recorder then owns.
    int StartWith(Sink* sink, const wchar_t* header, size_t capacity, HWND notify = nullptr, UINT message = 0);
    // Hands over one line (without its CR LF). Answers false when nothing records, or when
    // the queue is full: the line is then counted as dropped.
    bool Add(std::wstring&& line);
    // Hands over `rows` whole lines at once, as UTF-8 bytes each ending in CR LF; the queue
    // takes all of them or, when full, none (they are counted as dropped). Either way
    // `lines` is left empty, holding a buffer that an earlier round wrote out when there is
    // one: a caller that fills the same string again and again makes no allocations.
    bool AddRows(std::string& lines, size_t rows);
    // Counts lines that were lost before they could be handed over.
    void CountDropped(LONGLONG lines) { InterlockedExchangeAdd64(&m_dropped, lines); }
    // Writes what is queued, a last comment line with the number of dropped lines when
    // there were any, and closes the file. Answers 1 when every write succeeded. When the
    // writer has not ended within `milliseconds` (a write that hangs), it answers 0 with
    // Failure() ERROR_TIMEOUT and leaves the writer running: the recorder must then outlive
    // it (a later Stop waits for it again). `whileMoving`: the wait goes on as long as bytes
    // keep going out, and `milliseconds` is how long they may stand still.
    int Stop(DWORD milliseconds = INFINITE, bool whileMoving = false);

    bool Recording() const { return m_recording != 0; }
    // Rows that reached the file.
    LONGLONG Written() const { return InterlockedCompareExchange64(const_cast<volatile LONGLONG*>(&m_written), 0, 0); }
    LONGLONG Dropped() const { return InterlockedCompareExchange64(const_cast<volatile LONGLONG*>(&m_dropped), 0, 0); }
    // The system's error of the write that failed (the recorder then stopped taking lines,
    // and the file was cut back to its last whole row), or 0.
    DWORD Failure() const { return m_timedOut ? (DWORD)ERROR_TIMEOUT : m_failure; }
    // After a failed write: the file could not be cut back, and may end in part of a row.
    bool CutShort() const { return m_cutShort; }

private:
    static DWORD WriterRoutine(void* self, UINT_PTR);
    struct Rows {
        std::string bytes;
        size_t count;
    };
    void WriteQueued();
    bool WriteText(const std::wstring& text);
    bool WriteBytes(const char* bytes, size_t size, size_t rows);
    bool WriteBuffer();

    Sink* m_sink;
    CriticalSectionHolder m_lock;
    // Buffers written out, kept for the callers to fill again; at most this many, none
    // larger than a write batch.
    static const size_t MaxSpares = 1024;
    std::vector<Rows> m_queue;          // guarded by m_lock
    size_t m_queuedRows;                // guarded by m_lock
    std::vector<std::string> m_spares;  // guarded by m_lock
    std::vector<Rows> m_writing;        // the writer's: the rows of its round
    size_t m_capacity;
    EventHolder m_wake;
    WorkerThread m_writer;
    volatile LONG m_recording;
    volatile LONG m_stopping;
    volatile LONGLONG m_written;
    volatile LONGLONG m_progress;  // bytes of whole writes that went out
    volatile LONGLONG m_dropped;
    volatile bool m_cutShort;
    volatile DWORD m_failure;
    bool m_timedOut;  // the last Stop ended before the writer did
    HWND m_notify;
    UINT m_message;
    std::string m_buffer;     // the writer's: UTF-8 bytes waiting for one write, whole rows
    size_t m_bufferRows;      // the writer's: the rows in m_buffer
    ULONGLONG m_committed;    // the writer's: the file's size after its last whole write
};
