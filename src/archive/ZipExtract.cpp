/*
 * Extracts the entries of zip archives through an abstract file system, one archive at a time.
 * ExtractZip resolves the archive name, as a wildcard match or with .zip appended, and hands each
 * archive to ExtractOne. ExtractOne locates the end record, parses the central directory into
 * entries, and checks declared sizes against the archive's size and the volume's room. For each
 * entry it reads the local header, builds a relative path, optionally decrypts, and streams the
 * data through EntrySource and EntrySink into a temporary file that replaces the target only when
 * size and CRC match. Results keeps the most serious code seen; a stop request or a full disk ends
 * the archive at once.
 */
#include "archive/ZipExtract.h"

#include <ctype.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <new>
#include <set>

#include "archive/ArchiveLimits.h"
#include "archive/Crc32.h"
#include "archive/Explode.h"
#include "archive/Inflate.h"

namespace {

// Zip fields are little-endian: the bytes 0x34 0x12 read as 0x1234.
uint16_t Get16(const unsigned char* p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}
uint32_t Get32(const unsigned char* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint64_t Get64(const unsigned char* p)
{
    return (uint64_t)Get32(p) | (uint64_t)Get32(p + 4) << 32;
}

// One central directory record; the 32-bit sizes and offset may be widened from the Zip64 extra
// field, and dataOffset is filled in later from the local header.
struct Entry {
    uint16_t madeBy = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0, dosDate = 0;
    uint32_t crc = 0;
    uint64_t compressed = 0, uncompressed = 0, localOffset = 0;
    uint32_t external = 0;
    std::string name;
    uint64_t dataOffset = 0;
};

// Keeps the most serious result by rank, not by numeric value: after Warn then Fail the code is
// Error, and a later Warn leaves it Error.
class Results {
public:
    void Warn() { Raise(ZipResult::Warning); }
    void Fail() { Raise(ZipResult::Error); }
    void Raise(int code)
    {
        if (Rank(code) > Rank(m_code)) m_code = code;
    }
    int Code() const { return m_code; }

private:
    // Any code outside this list ranks 7, above DiskFull; of two codes with equal rank the first
    // one raised stays.
    static int Rank(int code)
    {
        switch (code) {
        case ZipResult::Ok: return 0;
        case ZipResult::Warning: return 1;
        case ZipResult::Error: return 2;
        case ZipResult::Severe: return 3;
        case ZipResult::NotFound: return 4;
        case ZipResult::NoMemory: return 5;
        case ZipResult::DiskFull: return 6;
        default: return 7;
        }
    }
    int m_code = ZipResult::Ok;
};

// The bytes of one entry's data, optionally decrypted.
class EntrySource : public InflateSource {
public:
    // decrypter is null for a plain entry and is not owned here.
    EntrySource(ArchiveFile& file, uint64_t offset, uint64_t size, ZipDecrypter* decrypter)
        : m_file(file), m_offset(offset), m_left(size), m_decrypter(decrypter), m_failed(false)
    {
    }
    size_t Read(unsigned char* buffer, size_t capacity) override
    {
        // Once a read fails the source stays empty, and Failed lets the caller tell that apart
        // from a normal end of data.
        if (m_left == 0 || m_failed) return 0;
        // Never reads past the entry's compressed size: capacity 8192 with 100 bytes left takes
        // 100.
        size_t take = capacity < m_left ? capacity : (size_t)m_left;
        if (!m_file.ReadAt(m_offset, buffer, take)) {
            m_failed = true;
            return 0;
        }
        if (m_decrypter)
            for (size_t i = 0; i < take; i++) buffer[i] = m_decrypter->Decrypt(buffer[i]);
        m_offset += take;
        m_left -= take;
        return take;
    }
    bool Failed() const { return m_failed; }

private:
    ArchiveFile& m_file;
    uint64_t m_offset;
    uint64_t m_left;
    ZipDecrypter* m_decrypter;
    bool m_failed;
};

class EntrySink : public InflateSink {
public:
    EntrySink(OutputFile& output, const volatile long* stop) : m_output(output), m_stop(stop) {}
    bool Write(const unsigned char* data, size_t size) override
    {
        // A stop set from another thread takes effect at the next block: this write returns false
        // and nothing more is written.
        if (Stopped()) return false;
        // The CRC and count cover every block handed over, including one whose write then fails;
        // that entry fails anyway.
        m_crc = UpdateCrc32(m_crc, data, size);
        m_written += size;
        if (!m_output.Write(data, size, m_diskFull)) {
            m_writeFailed = true;
            return false;
        }
        return true;
    }
    uint32_t Crc() const { return m_crc; }
    uint64_t Written() const { return m_written; }
    bool WriteFailed() const { return m_writeFailed; }
    bool DiskFull() const { return m_diskFull; }
    bool Stopped() const { return m_stop && *m_stop != 0; }

private:
    OutputFile& m_output;
    const volatile long* m_stop;
    uint32_t m_crc = 0;
    uint64_t m_written = 0;
    bool m_writeFailed = false;
    bool m_diskFull = false;
};

// Locates the end record and reports where the central directory lies and how many entries it
// declares; false when no record is found or the directory would run past the file.
bool FindEnd(ArchiveFile& file, uint64_t& cdOffset, uint64_t& cdSize, uint64_t& count)
{
    uint64_t size = file.Size();
    if (size < 22) return false;
    // The record is 22 bytes plus a comment of up to 65535, so only that tail is searched; a file
    // of 100 bytes is searched whole.
    size_t tail = (size_t)std::min<uint64_t>(size, 65535 + 22);
    std::vector<unsigned char> buffer(tail);
    if (!file.ReadAt(size - tail, buffer.data(), tail)) return false;
    // The last signature whose comment ends exactly at the end of the file; else the last one.
    long found = -1;
    // Scans backward, so found first holds the last signature in the file; a signature whose
    // comment length reaches exactly the end replaces it and ends the search.
    for (long i = (long)tail - 22; i >= 0; i--) {
        if (Get32(&buffer[(size_t)i]) != 0x06054b50) continue;
        if (found < 0) found = i;
        if ((size_t)i + 22 + Get16(&buffer[(size_t)i + 20]) == tail) {
            found = i;
            break;
        }
    }
    if (found < 0) return false;
    const unsigned char* end = &buffer[(size_t)found];
    count = Get16(end + 10);
    cdSize = Get32(end + 12);
    cdOffset = Get32(end + 16);
    // Turns the match's index in the tail into its offset in the file.
    uint64_t endOffset = size - tail + (uint64_t)found;
    // A Zip64 locator sits right before the record.
    if (endOffset >= 20) {
        unsigned char locator[20];
        if (file.ReadAt(endOffset - 20, locator, 20) && Get32(locator) == 0x07064b50) {
            uint64_t recordOffset = Get64(locator + 8);
            unsigned char record[56];
            // The Zip64 record's values replace the 16- and 32-bit fields only when its signature
            // checks out; otherwise the plain values stand.
            if (recordOffset + 56 <= size && file.ReadAt(recordOffset, record, 56) && Get32(record) == 0x06064b50) {
                count = Get64(record + 32);
                cdSize = Get64(record + 40);
                cdOffset = Get64(record + 48);
            }
        }
    }
    // Written this way so cdOffset + cdSize cannot wrap.
    return cdOffset <= size && cdSize <= size - cdOffset;
}

// Walks the extra field's id and size blocks; in the Zip64 block the 64-bit values come in this
// order and only for the fields the caller asks for, so each want flag decides whether a value is
// consumed before the next.
void ApplyZip64(Entry& entry, const unsigned char* extra, size_t length, bool wantUncompressed, bool wantCompressed,
                bool wantOffset)
{
    size_t at = 0;
    while (at + 4 <= length) {
        uint16_t id = Get16(extra + at);
        uint16_t size = Get16(extra + at + 2);
        // A block claiming more bytes than remain ends the walk, so a truncated extra field is
        // never read past its end.
        if (at + 4 + size > length) break;
        if (id == 0x0001) {
            const unsigned char* p = extra + at + 4;
            size_t left = size;
            if (wantUncompressed && left >= 8) {
                entry.uncompressed = Get64(p);
                p += 8;
                left -= 8;
            }
            if (wantCompressed && left >= 8) {
                entry.compressed = Get64(p);
                p += 8;
                left -= 8;
            }
            if (wantOffset && left >= 8) entry.localOffset = Get64(p);
        }
        at += 4 + (size_t)size;
    }
}

// Reads the extended timestamp block: its first byte has one bit per time (modified, accessed,
// created), and each present time follows in that order as a signed 32-bit count of Unix seconds.
void ExtendedTimes(const unsigned char* extra, size_t length, EntryTimes& times)
{
    size_t at = 0;
    while (at + 4 <= length) {
        uint16_t id = Get16(extra + at);
        uint16_t size = Get16(extra + at + 2);
        if (at + 4 + size > length) break;
        if (id == 0x5455 && size >= 1) {
            const unsigned char* p = extra + at + 4;
            unsigned char present = p[0];
            size_t offset = 1;
            int64_t* slots[3] = {&times.modified, &times.accessed, &times.created};
            bool* have[3] = {&times.haveModified, &times.haveAccessed, &times.haveCreated};
            for (int i = 0; i < 3; i++) {
                if (!(present & (1 << i))) continue;
                // A flag without its four bytes ends the block; times already read stay.
                if (offset + 4 > size) break;
                *slots[i] = (int32_t)Get32(p + offset);
                *have[i] = true;
                // An extended modification time is universal, so the local-time mark set from the
                // DOS time is cleared.
                if (i == 0) times.modifiedIsLocal = false;
                offset += 4;
            }
        }
        at += 4 + (size_t)size;
    }
}

// Turns a DOS date and time into seconds since 1970 without any time-zone shift; the caller marks
// the result as local.
int64_t DosTime(uint16_t date, uint16_t time)
{
    struct tm t;
    memset(&t, 0, sizeof(t));
    t.tm_year = ((date >> 9) & 0x7F) + 80;
    t.tm_mon = ((date >> 5) & 0x0F) - 1;
    t.tm_mday = date & 0x1F;
    t.tm_hour = (time >> 11) & 0x1F;
    t.tm_min = (time >> 5) & 0x3F;
    t.tm_sec = (time & 0x1F) * 2;
    // Days since 1970 by the civil calendar (no time zone: the value is local time).
    int year = t.tm_year + 1900, month = t.tm_mon + 1;
    // A month field of 0 would give month 0; it is treated as January.
    if (month < 1) month = 1;
    int y = year - (month <= 2);
    int era = y / 400;
    int yoe = y - era * 400;
    int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + t.tm_mday - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // DOS date 0x0021 (1980, month 1, day 1) gives y 1979, era 4, yoe 379, doy 306 and doe 138732,
    // so days = 584388 + 138732 - 719468 = 3652 and the result is 315532800.
    int64_t days = (int64_t)era * 146097 + doe - 719468;
    return days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

// Names the Windows file functions open as devices, whatever extension follows.
bool IsDeviceName(const std::string& part)
{
    // Only the part before the first dot, without trailing spaces, counts: "con .txt" gives CON
    // and "COM1.log" gives COM1.
    std::string base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = (char)toupper((unsigned char)c);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    // COM and LPT need exactly one port character after them; COM0 and COM10 are not devices here.
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
    // The system also counts the superscript digits one to three as port numbers: as ANSI
    // characters, or as the UTF-8 an archive may carry its names in.
    std::string digit = base.substr(3);
    return (digit.size() == 1 && ((digit[0] >= '1' && digit[0] <= '9') || digit[0] == '\xB9' || digit[0] == '\xB2' ||
                                  digit[0] == '\xB3')) ||
           digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Used for the version suffix; an empty suffix does not count as digits.
bool IsDigits(const std::string& text)
{
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Used in ExtractOne's bound on declared sizes; PlausibleSlack keeps a very small archive from
// being bounded to almost nothing.
const uint64_t MaxExpansion = 1032;
const uint64_t PlausibleSlack = 65536;

// Low attribute bits as GetAttributes reports them and SetAttributes takes them.
const unsigned ReadOnly = 0x01, Hidden = 0x02, System = 0x04, Normal = 0x80;

// Moves a finished file over the target. A read-only, hidden or system target is made
// plain first, as the system refuses to replace it otherwise; when the move still fails
// it gets its attributes back.
bool PutInPlace(ArchiveFileSystem& fs, const std::string& from, const std::string& to)
{
    unsigned old = fs.GetAttributes(to);
    // A target that does not exist has NoAttributes and is never treated as guarded.
    bool guarded = old != ArchiveFileSystem::NoAttributes && (old & (ReadOnly | Hidden | System));
    if (guarded) fs.SetAttributes(to, Normal);
    if (fs.Move(from, to)) return true;
    if (guarded) fs.SetAttributes(to, old);
    return false;
}

// Messages go to the print answer and nowhere else.
void Say(const ExtractAnswers& answers, const std::string& text)
{
    // Without a print answer messages are dropped.
    if (answers.print) answers.print(text.c_str(), (unsigned long)text.size());
}

// Extracts one archive and returns the highest-ranked result; NotFound, Severe, Error, NoMemory,
// DiskFull and Stopped can end it early, while faults of single entries are recorded and the loop
// goes on.
int ExtractOne(ArchiveFileSystem& fs, const std::string& archivePath, const std::string& target,
               const ExtractOptions& options, const ExtractAnswers& answers)
{
    Results results;
    std::unique_ptr<ArchiveFile> file(fs.OpenArchive(archivePath));
    if (!file) return ZipResult::NotFound;
    uint64_t cdOffset = 0, cdSize = 0, count = 0;
    if (!FindEnd(*file, cdOffset, cdSize, count)) return ZipResult::Severe;
    // Each directory record is at least 46 bytes, so more entries cannot fit: cdSize 460 allows at
    // most 460 / 46 + 1 = 11.
    if (count > cdSize / 46 + 1) return ZipResult::Severe;
    // Only the entry count is judged here: a size of 0 and unknown free space cannot fail the
    // other checks.
    if (JudgeArchive(0, count, UINT64_MAX) != ArchiveVerdict::Accepted) {
        Say(answers, "error: " + archivePath + " (holds more entries than an archive may)\n");
        return ZipResult::Error;
    }
    std::vector<unsigned char> directory;
    try {
        // cdSize comes from the archive and can be huge; an allocation failure becomes NoMemory
        // instead of an exception.
        directory.resize((size_t)cdSize);
    } catch (...) {
        return ZipResult::NoMemory;
    }
    if (cdSize && !file->ReadAt(cdOffset, directory.data(), (size_t)cdSize)) return ZipResult::Severe;

    std::vector<Entry> entries;
    size_t at = 0;
    for (uint64_t i = 0; i < count; i++) {
        // Records are walked in order; a missing signature or a record past the directory's end
        // makes the whole archive Severe.
        if (at + 46 > directory.size() || Get32(&directory[at]) != 0x02014b50) return ZipResult::Severe;
        const unsigned char* p = &directory[at];
        Entry entry;
        entry.madeBy = Get16(p + 4);
        entry.flags = Get16(p + 8);
        entry.method = Get16(p + 10);
        entry.dosTime = Get16(p + 12);
        entry.dosDate = Get16(p + 14);
        entry.crc = Get32(p + 16);
        entry.compressed = Get32(p + 20);
        entry.uncompressed = Get32(p + 24);
        size_t nameLength = Get16(p + 28), extraLength = Get16(p + 30), commentLength = Get16(p + 32);
        entry.external = Get32(p + 38);
        entry.localOffset = Get32(p + 42);
        // Name, extra and comment must lie inside the directory before any of them is read.
        if (at + 46 + nameLength + extraLength + commentLength > directory.size()) return ZipResult::Severe;
        entry.name.assign((const char*)p + 46, nameLength);
        // Only fields set to all ones take their value from the Zip64 block.
        ApplyZip64(entry, p + 46 + nameLength, extraLength, entry.uncompressed == 0xFFFFFFFF,
                   entry.compressed == 0xFFFFFFFF, entry.localOffset == 0xFFFFFFFF);
        entries.push_back(entry);
        at += 46 + nameLength + extraLength + commentLength;
    }

    // What the archive declares must fit what its bytes can expand to (deflate's limit is
    // 1032 to 1), the limits of an archive and the room on the target volume, before
    // anything is written.
    uint64_t declared = 0;
    for (const Entry& entry : entries) declared = AddDeclared(declared, entry.uncompressed);
    // Bounded so the product cannot wrap: a 1 MiB archive allows 1048576 * 1032 + 65536 =
    // 1082195968 declared bytes.
    uint64_t plausible = file->Size() > (UINT64_MAX - PlausibleSlack) / MaxExpansion
                             ? UINT64_MAX
                             : file->Size() * MaxExpansion + PlausibleSlack;
    // A failure here rejects the whole archive before any file is written.
    if (declared > plausible ||
        JudgeArchive(declared, entries.size(), fs.FreeSpace(target)) != ArchiveVerdict::Accepted) {
        Say(answers, "error: " + archivePath + " (declares more data than it holds or than the target can take)\n");
        return ZipResult::Error;
    }
    auto stopped = [&options] { return options.stop && *options.stop != 0; };

    // Entries whose data runs into the next entry's header overlap: a crafted archive
    // (one compressed body behind many entries) that must not be inflated again and again.
    std::vector<uint64_t> starts;
    // Sorted local header offsets let each entry find where the next one begins.
    for (const Entry& entry : entries) starts.push_back(entry.localOffset);
    std::sort(starts.begin(), starts.end());

    std::vector<unsigned char> buffer(8192);
    std::set<uint64_t> used;
    for (Entry& entry : entries) {
        // The stop request is checked before each entry; files already extracted stay.
        if (stopped()) return ZipResult::Stopped;
        // A second entry with the same local header shares the first one's data.
        if (!used.insert(entry.localOffset).second) {
            results.Fail();
            continue;
        }
        unsigned char local[30];
        // The header must start inside the archive and carry the local signature.
        if (entry.localOffset > file->Size() || !file->ReadAt(entry.localOffset, local, 30) ||
            Get32(local) != 0x04034b50) {
            results.Fail();
            continue;
        }
        size_t localName = Get16(local + 26), localExtra = Get16(local + 28);
        // The data starts after the local header's own name and extra field, whose lengths may
        // differ from the central record's.
        entry.dataOffset = entry.localOffset + 30 + localName + localExtra;
        if (entry.dataOffset > file->Size() || entry.compressed > file->Size() - entry.dataOffset) {
            results.Fail();  // the data would run past the end of the archive
            continue;
        }
        // upper_bound skips entries at the same offset, so end is the next distinct header or, for
        // the last entry, the central directory.
        auto next = std::upper_bound(starts.begin(), starts.end(), entry.localOffset);
        uint64_t end = next == starts.end() ? cdOffset : *next;
        // An empty entry never counts as overlapping.
        if (entry.dataOffset + entry.compressed > end && entry.compressed > 0) {
            results.Fail();
            continue;
        }
        EntryTimes times;
        times.haveModified = true;
        times.modifiedIsLocal = true;
        // The DOS time is the default; an extended timestamp in the local extra field overrides
        // it.
        times.modified = DosTime(entry.dosDate, entry.dosTime);
        std::vector<unsigned char> extra(localExtra);
        // The extra field comes from the local header, not the central one; if the read fails the
        // DOS time stands.
        if (localExtra && file->ReadAt(entry.localOffset + 30 + localName, extra.data(), localExtra))
            ExtendedTimes(extra.data(), localExtra, times);

        std::string name = entry.name;
        // Names marked as OEM are converted before the path is checked, so the checks see the name
        // as it will be written.
        if (NameIsOem(entry.madeBy, entry.flags, entry.external))
            name = fs.OemToAnsi(name);
        bool folder = false, unsafe = false;
        std::string relative = SafeEntryPath(name, fs.Separator(), folder, unsafe);
        // An empty result means an unsafe name (an error with a message), a folder entry with
        // nothing left (skipped quietly), or a name with no usable part (a warning).
        if (relative.empty()) {
            if (unsafe) {
                Say(answers, "skipping: " + entry.name + " (would leave the target folder)\n");
                results.Fail();
            } else if (!folder) {
                results.Warn();
            }
            continue;
        }
        // Without folder names, folder entries are dropped and files keep only their last part.
        if (!options.useFolderNames) {
            if (folder) continue;
            size_t last = relative.rfind(fs.Separator());
            if (last != std::string::npos) relative.erase(0, last + 1);
        }
        std::string path = target;
        // A separator is added unless the target already ends in one or in a slash.
        if (!path.empty() && path.back() != fs.Separator() && path.back() != '/') path += fs.Separator();
        path += relative;
        // Only the low byte of the external attributes is used: external 0x12345621 gives 0x21.
        unsigned attributes = entry.external & 0xFF;
        // Every folder on the way.
        for (size_t i = target.size() + 1; i < path.size(); i++)
            if (path[i] == fs.Separator()) fs.MakeFolder(path.substr(0, i));
        // Failures to make the intermediate folders are ignored; they surface when the folder or
        // file itself cannot be made.
        if (folder) {
            // Folder attributes are set only when the low byte shares a bit with 0x6F, and are
            // written with the high bit cleared.
            if (!fs.MakeFolder(path))
                results.Fail();
            else if (attributes & 0x6F)
                fs.SetAttributes(path, attributes & 0x7F);
            continue;
        }
        // Only stored data (0), method 6 through Explode and method 8 through Inflate are handled;
        // other methods are skipped with a warning.
        if (entry.method != 0 && entry.method != 6 && entry.method != 8) {
            Say(answers, "skipping: " + entry.name + " (unsupported compression method)\n");
            results.Warn();
            continue;
        }
        // Without overwriteAll an existing file is replaced only when the replace answer returns
        // 1; otherwise the entry is skipped without changing the result.
        if (!options.overwriteAll && fs.Exists(path) && !(answers.replace && answers.replace(path.c_str()) == 1))
            continue;
        std::unique_ptr<ZipDecrypter> decrypter;
        uint64_t dataOffset = entry.dataOffset, dataSize = entry.compressed;
        if (entry.flags & 1) {
            // An encrypted entry starts with a 12-byte header, so shorter data cannot hold it.
            if (dataSize < 12) {
                results.Fail();
                continue;
            }
            unsigned char header[12];
            if (!file->ReadAt(dataOffset, header, 12)) {
                results.Fail();
                continue;
            }
            // The header's last decrypted byte must equal this check byte: the high byte of the
            // DOS time when flag bit 3 is set, else the high byte of the CRC.
            unsigned char check = (entry.flags & 8) ? (unsigned char)(entry.dosTime >> 8) : (unsigned char)(entry.crc >> 24);
            char password[256] = "";
            // A password answer other than 1 leaves the password empty; the last byte is forced to
            // zero whatever the answer wrote.
            if (answers.password && answers.password(password, (int)sizeof(password), "Enter password for: ",
                                                     entry.name.c_str()) != 1)
                password[0] = '\0';
            password[sizeof(password) - 1] = '\0';
            decrypter.reset(new ZipDecrypter(password));
            // CheckHeader runs the 12 header bytes through the keys, so a decrypter that passes is
            // already positioned for the first data byte.
            bool accepted = decrypter->CheckHeader(header, check);
            if (!accepted && password[0]) {
                // The same password once more in the OEM code page.
                decrypter.reset(new ZipDecrypter(fs.AnsiToOem(password)));
                accepted = decrypter->CheckHeader(header, check);
            }
            if (!accepted) {
                Say(answers, "skipping: " + entry.name + " (incorrect password)\n");
                results.Warn();
                continue;
            }
            // The header is not part of the data: 1012 compressed bytes become a 1000-byte read
            // after it.
            dataOffset += 12;
            dataSize -= 12;
        }
        // The entry goes into a file of its own beside the target and takes the target's
        // place only once its size and CRC are right: a damaged entry leaves the old file.
        std::string temporary;
        std::unique_ptr<OutputFile> output;
        // CreateNew refuses existing names, so .~0 through .~99 are tried in turn; when all are
        // taken the entry fails.
        for (int n = 0; n < 100 && !output; n++) {
            temporary = path + ".~" + std::to_string(n);
            output.reset(fs.CreateNew(temporary));
        }
        if (!output) {
            results.Fail();
            continue;
        }
        // The source bounds reads to the entry's data; the sink checks the stop flag, counts
        // bytes, computes the CRC and writes.
        EntrySource source(*file, dataOffset, dataSize, decrypter.get());
        EntrySink sink(*output, options.stop);
        bool ok = true;
        if (entry.method == 0) {
            for (;;) {
                size_t n = source.Read(buffer.data(), buffer.size());
                if (n == 0) break;
                // Stored data may not exceed the declared size; a longer entry fails at the block
                // that passes it.
                if (sink.Written() + n > entry.uncompressed || !sink.Write(buffer.data(), n)) {
                    ok = false;
                    break;
                }
            }
            // A read failure ends the loop like the end of data, so Failed is checked here along
            // with the exact size.
            ok = ok && !source.Failed() && sink.Written() == entry.uncompressed;
        } else if (entry.method == 6) {
            // Flag bits 1 and 2 are passed to Explode as its two options.
            InflateResult exploded =
                Explode(source, sink, entry.uncompressed, (entry.flags & 2) != 0, (entry.flags & 4) != 0);
            // NoMemory outranks the Error the entry then gets, so it is what ExtractOne returns
            // unless something worse follows.
            if (exploded == InflateResult::NoMemory) results.Raise(ZipResult::NoMemory);
            ok = exploded == InflateResult::Ok && sink.Written() == entry.uncompressed;
        } else {
            InflateResult inflated = Inflate(source, sink, entry.uncompressed);
            if (inflated == InflateResult::NoMemory) results.Raise(ZipResult::NoMemory);
            ok = inflated == InflateResult::Ok && sink.Written() == entry.uncompressed;
        }
        // Closed before any check, so the temporary file can then be removed or moved.
        bool closed = output->Close();
        output.reset();
        // A stop returns Stopped at once, dropping the results gathered so far.
        if (sink.Stopped()) {
            fs.Remove(temporary);
            return ZipResult::Stopped;
        }
        // A full disk ends the archive, as later entries would fail too.
        if (sink.DiskFull()) {
            fs.Remove(temporary);
            results.Raise(ZipResult::DiskFull);
            return results.Code();
        }
        // The CRC covers the decompressed bytes; on a mismatch the existing target is left
        // untouched.
        if (!ok || !closed || sink.Crc() != entry.crc) {
            fs.Remove(temporary);
            Say(answers, "error: " + entry.name + " (bad data or CRC)\n");
            results.Fail();
            continue;
        }
        if (!PutInPlace(fs, temporary, path)) {
            fs.Remove(temporary);
            Say(answers, "error: " + entry.name + " (cannot replace the existing file)\n");
            results.Fail();
            continue;
        }
        // Times are set after the move, on the final name; failures there are not reported.
        fs.SetTimes(path, times);
        // File attributes are set only when the low byte shares a bit with 0x5F, and are written
        // with the high bit cleared.
        if (attributes & 0x5F) fs.SetAttributes(path, attributes & 0x7F);
    }
    return results.Code();
}

}  // namespace

// Decides from the UTF-8 flag, the host in the high byte of madeBy and the version in its low
// byte: host 0 with version 20 is OEM, host 0 with version 25 and nonzero high external attributes
// is not, host 6 always is, host 11 only with version 50, other hosts never.
bool NameIsOem(uint16_t madeBy, uint16_t flags, uint32_t externalAttributes)
{
    if (flags & 0x800) return false;  // UTF-8
    int host = madeBy >> 8;
    int version = madeBy & 0xFF;
    switch (host) {
    case 0: {  // FAT
        bool markedAnsi = (version == 25 || version == 26) && (externalAttributes >> 16) != 0;
        return !markedAnsi;
    }
    case 6:  // HPFS
        return true;
    case 11:  // NTFS
        return version == 50;
    default:
        return false;
    }
}

// Turns an entry name into a relative path joined with separator, or returns empty; folder reports
// a trailing slash or backslash, and unsafe a name that would leave the target.
std::string SafeEntryPath(const std::string& name, char separator, bool& folder, bool& unsafe)
{
    folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
    unsafe = false;
    if (name.empty()) return std::string();
    if (name[0] == '/' || name[0] == '\\') {
        unsafe = true;
        return std::string();
    }
    // A colon as second character is a drive letter.
    if (name.size() >= 2 && name[1] == ':') {
        unsafe = true;
        return std::string();
    }
    std::string text = name;
    // A version suffix ";123" at the end goes.
    size_t semicolon = text.rfind(';');
    // Only digits after the last semicolon count: "a/b.txt;12" becomes "a/b.txt", while "a;b" and
    // "a;" stay as they are.
    if (semicolon != std::string::npos && IsDigits(text.substr(semicolon + 1))) text.erase(semicolon);
    std::string path;
    size_t start = 0;
    // The condition allows one pass past the last separator, so the final part, possibly empty, is
    // seen too: "a//b/" gives the parts a, empty, b, empty and the path a and b joined by the
    // separator.
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() + 1 : end + 1;
        // ".." is checked on the raw part; a part that only becomes ".." once control characters
        // are dropped is skipped below instead.
        if (part == "..") {
            unsafe = true;
            return std::string();
        }
        std::string clean;
        for (unsigned char c : part) {
            // Control characters are dropped, and characters Windows forbids in names become
            // underscores: "a?b" becomes "a_b".
            if (c < 32) continue;
            if (strchr("\"*:<>?|", c)) c = '_';
            clean += (char)c;
        }
        if (clean.empty() || clean == "." || clean == "..") continue;
        // A device would swallow the bytes (or block on a port) while the write succeeds;
        // a stream part would write beside the file.
        if (IsDeviceName(clean) || clean.find(':') != std::string::npos) {
            unsafe = true;
            return std::string();
        }
        if (!path.empty()) path += separator;
        path += clean;
    }
    return path;
}

// Starts from fixed key values, then updates the keys once per password byte; an empty password
// leaves the initial keys.
ZipDecrypter::ZipDecrypter(const std::string& password)
{
    m_keys[0] = 0x12345678;
    m_keys[1] = 0x23456789;
    m_keys[2] = 0x34567890;
    for (unsigned char c : password) Update(c);
}

void ZipDecrypter::Update(unsigned char c)
{
    m_keys[0] = UpdateCrc32(m_keys[0] ^ 0xFFFFFFFF, &c, 1) ^ 0xFFFFFFFF;
    // Key 1 takes in key 0's low byte and key 2 the high byte of key 1, so each byte moves all
    // three keys.
    m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813 + 1;
    unsigned char high = (unsigned char)(m_keys[1] >> 24);
    m_keys[2] = UpdateCrc32(m_keys[2] ^ 0xFFFFFFFF, &high, 1) ^ 0xFFFFFFFF;
}

unsigned char ZipDecrypter::Decrypt(unsigned char c)
{
    // The keystream byte depends only on key 2; the keys then advance with the decrypted byte, so
    // bytes must be decrypted in order starting from the header.
    uint32_t temp = (m_keys[2] & 0xFFFF) | 2;
    unsigned char plain = c ^ (unsigned char)((temp * (temp ^ 1)) >> 8);
    Update(plain);
    return plain;
}

bool ZipDecrypter::CheckHeader(const unsigned char header[12], unsigned char check)
{
    unsigned char last = 0;
    // All 12 bytes are decrypted, though only the last is compared, to advance the keys.
    for (int i = 0; i < 12; i++) last = Decrypt(header[i]);
    return last == check;
}

// Makes the target folder first, then extracts one archive or every match of a wildcard pattern;
// the most serious result wins.
int ExtractZip(ArchiveFileSystem& fs, const ExtractOptions& options, const ExtractAnswers& answers)
{
    if (!options.archive || !options.target) return ZipResult::Severe;
    std::string archive = options.archive, target = options.target;
    try {
        if (!fs.MakeFolder(target)) return ZipResult::Severe;
        // A pattern with * or ? goes to Match; matches are taken in Match's order, and each is
        // extracted even after another has failed.
        if (archive.find_first_of("*?") != std::string::npos) {
            std::vector<std::string> matches = fs.Match(archive);
            if (matches.empty()) return ZipResult::NotFound;
            Results all;
            for (const std::string& match : matches) all.Raise(ExtractOne(fs, match, target, options, answers));
            return all.Code();
        }
        std::string path = archive;
        // A name not found as given is tried with .zip appended: "data", then "data.zip".
        if (!fs.Exists(path)) path += ".zip";
        if (!fs.Exists(path)) return ZipResult::NotFound;
        return ExtractOne(fs, path, target, options, answers);
    } catch (const std::bad_alloc&) {
        return ZipResult::NoMemory;
    } catch (...) {
        return ZipResult::Severe;
    }
}

// Extracts with default options and empty answers: no messages and an empty password, while
// whether existing files are replaced follows the default options; the strings outlive the call,
// so the c_str pointers stay valid.
int ExtractZip(ArchiveFileSystem& fs, const std::string& archive, const std::string& target)
{
    ExtractOptions options;
    options.archive = archive.c_str();
    options.target = target.c_str();
    return ExtractZip(fs, options, ExtractAnswers());
}
