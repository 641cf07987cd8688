// The writer of comma-separated files: lines from many threads, a full queue, a failing disk.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "common/CsvRecorder.h"
#include "harness/Harness.h"

namespace {

// Keeps what was written; can hold each write until released, or fill up as a small disk
// does: the bytes that fit are kept, the write answers that not all went out.
struct MemorySink : CsvRecorder::Sink {
    std::string* bytes;
    HANDLE release = nullptr;  // when set, every write waits for it
    HANDLE entered = nullptr;  // when set, signalled as a write begins
    size_t failAfter = (size_t)-1;
    DWORD fullError = ERROR_DISK_FULL;
    explicit MemorySink(std::string* target) : bytes(target) {}
    int Write(const void* data, DWORD size, DWORD& error) override
    {
        if (entered) SetEvent(entered);
        if (release) WaitForSingleObject(release, INFINITE);
        if (bytes->size() + size > failAfter) {
            bytes->append((const char*)data, failAfter - bytes->size());
            error = fullError;
            return 0;
        }
        bytes->append((const char*)data, size);
        return 1;
    }
    int Truncate(ULONGLONG size) override
    {
        if (size > bytes->size()) return 0;
        bytes->resize((size_t)size);
        return 1;
    }
};

struct Feeder {
    CsvRecorder* recorder;
    int thread;
    int lines;
    int block;  // 0: one line at a time; else this many lines a hand-over, as UTF-8
    volatile LONG* notEmptied;
};

DWORD WINAPI Feed(void* parameter)
{
    Feeder* feeder = (Feeder*)parameter;
    std::string bytes;
    for (int i = 0; i < feeder->lines; i++) {
        if (!feeder->block) {
            feeder->recorder->Add(L"t" + std::to_wstring(feeder->thread) + L"," + std::to_wstring(i));
            continue;
        }
        bytes += "t" + std::to_string(feeder->thread) + "," + std::to_string(i) + "\r\n";
        if ((i + 1) % feeder->block) continue;
        feeder->recorder->AddRows(bytes, (size_t)feeder->block);
        if (!bytes.empty()) InterlockedIncrement(feeder->notEmptied);
    }
    return 0;
}

std::vector<std::string> Lines(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(at) + "<no CR LF>");
            break;
        }
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

}  // namespace

TEST(CsvRecorder, LinesFromManyThreadsEachInItsOrder)
{
    std::string bytes;
    CsvRecorder recorder;
    ASSERT_EQ(1, recorder.StartWith(new MemorySink(&bytes), L"Thread,N\x00E9", 1 << 20));
    EXPECT_TRUE(recorder.Recording());
    // Two threads hand over single lines, two whole blocks of lines in one string each,
    // which every hand-over empties for the next block.
    Feeder feeders[4];
    HANDLE threads[4];
    volatile LONG notEmptied = 0;
    for (int t = 0; t < 4; t++) {
        feeders[t] = {&recorder, t, 5001, t % 2 ? 3 : 0, &notEmptied};
        threads[t] = CreateThread(nullptr, 0, Feed, &feeders[t], 0, nullptr);
    }
    WaitForMultipleObjects(4, threads, TRUE, INFINITE);
    for (HANDLE thread : threads) CloseHandle(thread);
    EXPECT_EQ(1, recorder.Stop());
    EXPECT_FALSE(recorder.Recording());
    EXPECT_EQ(0, notEmptied) << "a hand-over leaves the string empty";
    EXPECT_EQ(20004, recorder.Written());
    EXPECT_EQ(0, recorder.Dropped());
    EXPECT_FALSE(recorder.Add(L"late")) << "nothing records after the end";

    ASSERT_EQ(0u, bytes.find("\xEF\xBB\xBF" "Thread,N\xC3\xA9\r\n")) << "byte-order mark, UTF-8 header, CR LF";
    std::vector<std::string> lines = Lines(bytes.substr(3));
    ASSERT_EQ(20005u, lines.size());
    int next[4] = {0, 0, 0, 0};
    for (size_t i = 1; i < lines.size(); i++) {
        int thread = -1, n = -1;
        ASSERT_EQ(2, sscanf(lines[i].c_str(), "t%d,%d", &thread, &n)) << lines[i];
        ASSERT_TRUE(thread >= 0 && thread < 4);
        EXPECT_EQ(next[thread]++, n) << "each thread's lines in the order handed over";
    }
}

TEST(CsvRecorder, AFullQueueDropsAndSaysHowMany)
{
    std::string bytes;
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    MemorySink* sink = new MemorySink(&bytes);
    CsvRecorder recorder;
    ASSERT_EQ(1, recorder.StartWith(sink, L"N", 10));
    // The disk stalls on the first line: the writer holds it, ten more wait, the rest of
    // the calls are refused, each counted.
    sink->release = release;
    sink->entered = entered;
    ASSERT_TRUE(recorder.Add(L"first"));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered, 60000)) << "the writer reached the disk";
    EXPECT_EQ(0, recorder.Written()) << "a row held by the disk has not reached the file";
    int refused = 0;
    for (int i = 0; i < 100; i++) refused += recorder.Add(std::to_wstring(i)) ? 0 : 1;
    EXPECT_EQ(90, refused);
    EXPECT_EQ(90, recorder.Dropped());
    // A block of lines goes whole or not at all, and is counted by its lines.
    std::string block = "a\r\nb\r\nc\r\n";
    EXPECT_FALSE(recorder.AddRows(block, 3));
    EXPECT_TRUE(block.empty());
    EXPECT_EQ(93, recorder.Dropped());
    SetEvent(release);
    EXPECT_EQ(1, recorder.Stop());
    CloseHandle(release);
    CloseHandle(entered);
    std::vector<std::string> lines = Lines(bytes.substr(3));
    ASSERT_EQ(13u, lines.size()) << "header, the 11 lines taken, the comment";
    EXPECT_EQ("first", lines[1]);
    EXPECT_EQ("9", lines[11]);
    EXPECT_EQ(11, recorder.Written());
    EXPECT_EQ("# 93 rows were dropped: the disk could not keep up", lines.back());
}

TEST(CsvRecorder, AWriteThatHangsLetsStopReturnInTime)
{
    std::string bytes;
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    MemorySink* sink = new MemorySink(&bytes);
    CsvRecorder recorder;
    ASSERT_EQ(1, recorder.StartWith(sink, L"N", 10));
    sink->release = release;
    sink->entered = entered;
    ASSERT_TRUE(recorder.Add(L"held"));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered, 60000));
    EXPECT_EQ(0, recorder.Stop(100)) << "the writer is held by the disk";
    EXPECT_EQ((DWORD)ERROR_TIMEOUT, recorder.Failure());
    // The disk answers at last: a later stop finds everything in its place.
    SetEvent(release);
    EXPECT_EQ(1, recorder.Stop());
    EXPECT_EQ(0u, recorder.Failure());
    EXPECT_EQ(1, recorder.Written());
    EXPECT_EQ("\xEF\xBB\xBFN\r\nheld\r\n", bytes);
    CloseHandle(release);
    CloseHandle(entered);
}

TEST(CsvRecorder, WhyAWriteFailed)
{
    struct Case {
        DWORD lastError;
        DWORD size;
        bool freeKnown;
        ULONGLONG freeBytes;
        DWORD expected;
    } cases[] = {
        {ERROR_DISK_FULL, 65536, false, 0, ERROR_DISK_FULL},
        {ERROR_HANDLE_DISK_FULL, 65536, true, 1 << 30, ERROR_DISK_FULL},
        // A short count with no error: the free space tells.
        {0, 65536, true, 4096, ERROR_DISK_FULL},
        {0, 65536, true, 0, ERROR_DISK_FULL},
        {0, 65536, true, 65536, ERROR_WRITE_FAULT},
        {0, 65536, false, 0, ERROR_WRITE_FAULT},
        {ERROR_NETNAME_DELETED, 65536, true, 1 << 30, ERROR_NETNAME_DELETED},
        {ERROR_ACCESS_DENIED, 100, true, 50, ERROR_DISK_FULL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, WriteFailure(c.lastError, c.size, c.freeKnown, c.freeBytes))
            << c.lastError << " " << c.size << " " << c.freeKnown << " " << c.freeBytes;
}

TEST(CsvRecorder, AFullDiskEndsTheRecordingWithWholeRowsOnly)
{
    // A window of this thread hears of the failure.
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window);
    const UINT Failed = WM_APP + 7;
    // Both ways a disk says it is full: an error, or a short count and no error (the
    // writer then asks for the free space, which the memory sink cannot answer).
    for (DWORD fullError : {(DWORD)ERROR_DISK_FULL, (DWORD)0}) {
        std::string bytes;
        MemorySink* sink = new MemorySink(&bytes);
        // Not on a row's end: the disk takes the first part of a row.
        sink->failAfter = 200 * 1024 + 37;
        sink->fullError = fullError;
        CsvRecorder recorder;
        ASSERT_EQ(1, recorder.StartWith(sink, L"N", 1 << 20, window, Failed));
        std::wstring line(100, L'x');
        for (int i = 0; i < 10000 && recorder.Recording(); i++) recorder.Add(std::wstring(line));
        MSG message = {};
        bool heard = false;
        const ULONGLONG start = GetTickCount64();
        while (!heard && GetTickCount64() - start < 60000) {
            if (PeekMessageW(&message, window, Failed, Failed, PM_REMOVE)) heard = true;
            else MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_POSTMESSAGE);
        }
        EXPECT_TRUE(heard) << "the owner is told";
        EXPECT_FALSE(recorder.Recording());
        EXPECT_EQ(fullError ? (DWORD)ERROR_DISK_FULL : (DWORD)ERROR_WRITE_FAULT, recorder.Failure());
        EXPECT_FALSE(recorder.Add(L"after")) << "no line is taken after the failure";
        EXPECT_EQ(0, recorder.Stop());
        EXPECT_FALSE(PeekMessageW(&message, window, Failed, Failed, PM_REMOVE)) << "told once";
        // The file was cut back to its last whole row, and every row it holds was counted.
        ASSERT_GT(bytes.size(), 3u);
        EXPECT_LT(bytes.size(), 200u * 1024 + 37) << "the part of a row is gone";
        EXPECT_EQ("\r\n", bytes.substr(bytes.size() - 2));
        std::vector<std::string> lines = Lines(bytes.substr(3));
        ASSERT_GT(lines.size(), 1u);
        for (size_t i = 1; i < lines.size(); i++) ASSERT_EQ(std::string(100, 'x'), lines[i]) << i;
        EXPECT_EQ((LONGLONG)lines.size() - 1, recorder.Written()) << "rows in the file";
    }
    DestroyWindow(window);
}

TEST(CsvRecorder, AFileThatCannotBeMadeIsSaidAtOnce)
{
    std::wstring folder = harness::ScratchDir(L"csv-recorder");
    CsvRecorder recorder;
    DWORD error = 0;
    EXPECT_EQ(0, recorder.Start((folder + L"missing\\rows.csv").c_str(), L"N", 0, error));
    EXPECT_EQ((DWORD)ERROR_PATH_NOT_FOUND, error);
    EXPECT_FALSE(recorder.Recording());

    std::wstring path = folder + L"rows.csv";
    ASSERT_EQ(1, recorder.Start(path.c_str(), L"Time,Value", 0, error));
    EXPECT_TRUE(recorder.Add(L"1,\"a,b\""));
    EXPECT_EQ(1, recorder.Stop());
    EXPECT_EQ("\xEF\xBB\xBFTime,Value\r\n1,\"a,b\"\r\n", harness::ReadFileBytes(path));
}
