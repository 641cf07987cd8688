// Module versions, error texts, time, COM apartments and system-string holders.
#include <gtest/gtest.h>


#include "common/ComApartment.h"
#include "common/ModuleVersion.h"
#include "common/SystemErrorText.h"
#include "common/SystemString.h"
#include "common/Timing.h"
#include "common/ZoneTime.h"
#include "harness/Harness.h"

// Load with no path reads the version record of a module that ModuleVersion picks itself, so the
// numbers and strings expected below must match that module's version resources.
TEST(ModuleVersion, ReadsGermanThenEnglishStrings)
{
    ModuleVersion version;
    ASSERT_EQ(1, version.Load());
    EXPECT_EQ(3u, version.Major());
    EXPECT_EQ(25u, version.Minor());
    WideString title;
    // BuildTitle writes the minor number with two digits: minor 25 gives "[3.25]" here, and minor
    // 2 and 1 give "4.02" and "1.01" in the next test.
    ASSERT_EQ(1, version.BuildTitle(L"Orvane", title));
    EXPECT_STREQ(L"Orvane [3.25]", title.Text());

    WideString value;
    EXPECT_EQ(1, version.GetString(L"ProductName", value));
    EXPECT_STREQ(L"Test Product", value.Text());
    // CompanyName is expected only from the English string block, so a key the German block lacks
    // must still be found there.
    EXPECT_EQ(1, version.GetString(L"CompanyName", value)) << "the English block is the fallback";
    EXPECT_STREQ(L"English Only", value.Text());
    // A failed lookup empties the value, so a caller cannot mistake the "English Only" text from
    // the lookup before it for this result.
    EXPECT_EQ(0, version.GetString(L"Missing", value));
    EXPECT_TRUE(value.IsEmpty());

    WideString expectedFolder(version.FileName());
    expectedFolder.CutLastElement();
    EXPECT_STREQ(expectedFolder.Text(), version.Folder());
    EXPECT_TRUE(WideString(version.Folder()).EndsWith(L'\\'));
}

TEST(ModuleVersion, FallsBackToFixedRecordThenToOneOne)
{
    ModuleVersion fixed;
    // Here the numbers come from the fixed version record: the major and minor are taken from the
    // product version, so a different file version must not change them.
    ASSERT_EQ(1, fixed.LoadFile((harness::BuildDir() + L"bin\\harness_window.exe").c_str()));
    EXPECT_EQ(4u, fixed.Major()) << "product version's high word, not the file version";
    EXPECT_EQ(2u, fixed.Minor());
    WideString title;
    fixed.BuildTitle(L"Orvane", title);
    EXPECT_STREQ(L"Orvane [4.02]", title.Text());

    // A file with no version resource still loads (LoadFile returns 1). HasVersionRecord is then
    // false, and BuildTitle falls back to 1.1, shown as "1.01".
    std::wstring plain = harness::ScratchDir(L"module-version") + L"plain.txt";
    ASSERT_TRUE(harness::WriteFileBytes(plain, "no version here"));
    ModuleVersion none;
    ASSERT_EQ(1, none.LoadFile(plain.c_str()));
    EXPECT_FALSE(none.HasVersionRecord());
    none.BuildTitle(L"Orvane", title);
    EXPECT_STREQ(L"Orvane [1.01]", title.Text());
}

// The pair is read as two decimal numbers at the start of the text, with anything after the minor
// ignored. So "2.10.3 beta" gives minor 10, not 1. A lone number, a leading letter or a null
// pointer returns 0.
TEST(ModuleVersion, VersionPairParsing)
{
    unsigned major = 0, minor = 0;
    EXPECT_EQ(1, ParseVersionPair(L"1.07", major, minor));
    EXPECT_EQ(1u, major);
    EXPECT_EQ(7u, minor);
    EXPECT_EQ(1, ParseVersionPair(L"2.10.3 beta", major, minor));
    EXPECT_EQ(10u, minor);
    EXPECT_EQ(0, ParseVersionPair(L"5", major, minor));
    EXPECT_EQ(0, ParseVersionPair(L"v1.2", major, minor));
    EXPECT_EQ(0, ParseVersionPair(nullptr, major, minor));
}

// The code 0x2ABCDEF1 stands for an error the system has no text for. That case must return 0 and
// leave an empty string instead of stale text.
TEST(SystemErrorText, SystemAndInternetTexts)
{
    wchar_t text[260];
    ASSERT_EQ(1, SystemErrorText(ERROR_FILE_NOT_FOUND, text));
    EXPECT_GT(wcslen(text), 5u);
    EXPECT_EQ(nullptr, wcschr(text, L'\r'));
    EXPECT_EQ(nullptr, wcschr(text, L'\n'));
    // The system's text arrives tidied: no CR or LF inside it and no space at its end.
    EXPECT_NE(L' ', text[wcslen(text) - 1]);

    EXPECT_EQ(0, SystemErrorText(0x2ABCDEF1, text));
    EXPECT_STREQ(L"", text);

    // Without a buffer the text lands in the process's last-error text.
    LastErrorTextBuffer()[0] = L'\0';
    // The shared buffer is cleared first, so the length check proves that this bufferless call
    // wrote the text there.
    EXPECT_EQ(1, SystemErrorText(ERROR_ACCESS_DENIED));
    EXPECT_GT(wcslen(LastErrorTextBuffer()), 3u);

    wchar_t tiny[8];
    // With a count of 8 the text is cut to at most 7 characters plus the terminator, and the call
    // still returns 1.
    EXPECT_EQ(1, SystemErrorText(ERROR_FILE_NOT_FOUND, tiny, 8));
    EXPECT_LE(wcslen(tiny), 7u) << "long texts are cut to the buffer";

    wchar_t messy[] = L"Line one\r\nline two \r\n  ";
    // Each CR and each LF becomes a space and trailing blanks are trimmed. So "one\r\nline"
    // becomes "one  line" with two spaces, and " \r\n  " at the end disappears.
    TidyErrorText(messy);
    EXPECT_STREQ(L"Line one  line two", messy);
}

TEST(Timing, TickCountAndStopwatch)
{
    ULONGLONG before = TickCount64();
    // The low 32 bits of TickCount64 must be within 50 ms of GetTickCount read just after it,
    // which shows they come from the same clock.
    EXPECT_LE((ULONGLONG)(DWORD)before - 50, (ULONGLONG)GetTickCount()) << "same clock as the 32-bit count";
    Stopwatch watch;
    EXPECT_TRUE(watch.UsesPerformanceCounter()) << "this system reports Vista or later";
    watch.Start();
    Sleep(60);
    watch.Stop();
    EXPECT_GE(watch.Milliseconds(), 50u);
    EXPECT_LT(watch.Milliseconds(), 5000u);
    // Microseconds and Milliseconds come from the same measurement: 60 123 µs must read as 60 ms,
    // never 59 or 61.
    EXPECT_GE(watch.Microseconds(), watch.Milliseconds() * 1000);
    EXPECT_LT(watch.Microseconds(), (watch.Milliseconds() + 1) * 1000);
    // The sleep was 60 ms, but only 40 ms are required because the tick count advances in coarse
    // steps.
    EXPECT_GE(TickCount64() - before, 40u) << "the tick count moves in coarse steps";
}

namespace {

// These checks run on a thread of their own, so the COM modes they set never touch the test
// thread's apartment. Each result lands in a fixed slot of the array.
DWORD WINAPI ApartmentChecks(void* result)
{
    HRESULT* results = static_cast<HRESULT*>(result);
    ComApartment first;
    results[0] = first.Initialise(ComApartment::Multithreaded);
    ComApartment second;
    // A second object initialising the same thread in the same mode gets S_FALSE, not an error.
    results[1] = second.Initialise(ComApartment::Multithreaded);
    ComApartment other;
    // A different mode on an already initialised thread is refused with RPC_E_CHANGED_MODE.
    // Initialised then reports false, so this object will not undo an initialisation it never
    // made.
    results[2] = other.Initialise(ComApartment::ApartmentThreaded);
    results[3] = other.Initialised() ? 1 : 0;
    IUnknown* document = nullptr;
    results[4] = ComApartment::CreateByProgId(L"Msxml2.DOMDocument.6.0", IID_IUnknown, (void**)&document);
    if (document) document->Release();
    // The out pointer is preset to a non-null value so that slot 6 proves the failing call clears
    // it.
    IUnknown* missing = (IUnknown*)1;
    results[5] = ComApartment::CreateByProgId(L"Orvane.Nothing.1", IID_IUnknown, (void**)&missing);
    results[6] = missing == nullptr ? 1 : 0;
    return 0;
}

}  // namespace

TEST(ComApartment, InitialisesOncePerObjectAndCreatesObjects)
{
    HRESULT results[7] = {};
    HANDLE thread = CreateThread(nullptr, 0, ApartmentChecks, results, 0, nullptr);
    WaitForSingleObject(thread, 30000);
    CloseHandle(thread);
    EXPECT_EQ(S_OK, results[0]);
    EXPECT_EQ(S_FALSE, results[1]);
    EXPECT_EQ(RPC_E_CHANGED_MODE, results[2]) << "another mode on the same thread";
    EXPECT_EQ(0, results[3]) << "a refused initialisation is not undone later";
    EXPECT_EQ(S_OK, results[4]);
    EXPECT_TRUE(FAILED(results[5]));
    EXPECT_EQ(1, results[6]);
}

TEST(SystemString, SharesOneStringAndItsNarrowCopy)
{
    // A copy shares the same string, so Get returns one pointer for both. Length counts
    // characters: seven for "shared " plus one for the accented letter gives 8.
    SystemString a(L"shared \x00E9");
    SystemString b = a;
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(8u, b.Length());
    const char* narrow = a.Narrow();
    EXPECT_EQ(narrow, b.Narrow());
    // Reset drops only a's hold. b keeps reading the shared text, and a reads as an empty string,
    // not null.
    a.Reset();
    EXPECT_STREQ(L"shared \x00E9", b.Text());
    EXPECT_STREQ(L"", a.Text());

    SystemString received;
    // Receive hands out a slot for a call's BSTR out parameter, and Text then reads whatever was
    // stored there.
    BSTR* slot = received.Receive();
    ASSERT_NE(nullptr, slot);
    *slot = SysAllocString(L"from a call");
    EXPECT_STREQ(L"from a call", received.Text());

    Variant v;
    V_VT(v.Receive()) = VT_BSTR;
    V_BSTR(v.Get()) = SysAllocString(L"variant");
    // Unlike SystemString, copying a Variant that holds a BSTR makes a second string: the pointers
    // differ and the text matches.
    Variant copy = v;
    EXPECT_EQ(VT_BSTR, copy.Type());
    EXPECT_NE(V_BSTR(v.Get()), V_BSTR(copy.Get()));
    EXPECT_STREQ(L"variant", V_BSTR(copy.Get()));
}

#include <math.h>
#include <stdlib.h>

#include "common/CsvText.h"
#include "common/Sha256.h"

TEST(CsvText, FieldsNumbersAndTimesAsSpreadsheetsReadThem)
{
    const struct {
        const wchar_t* text;
        const wchar_t* field;
    } fields[] = {
        {L"plain", L"plain"},
        {L"", L""},
        {L"a,b", L"\"a,b\""},
        {L"say \"hi\"", L"\"say \"\"hi\"\"\""},
        {L"two\r\nlines", L"\"two\r\nlines\""},
        {L"line\nfeed", L"\"line\nfeed\""},
        {L" padded", L"\" padded\""},
        {L"padded\t", L"\"padded\t\""},
        {L"in ner", L"in ner"},
        {L"\x00E9t\x00E9 \x6E29\x5EA6", L"\x00E9t\x00E9 \x6E29\x5EA6"},
    };
    // A field is quoted when it contains a comma, quote, CR or LF, or starts or ends with a space
    // or tab; quotes inside are doubled. An inner space, an empty text or non-ASCII letters leave
    // it bare.
    for (const auto& f : fields) {
        std::wstring line = L"x,";
        AppendCsvField(line, f.text);
        EXPECT_EQ(std::wstring(L"x,") + f.field, line);
    }
    std::wstring line;
    // A null text appends nothing, not even an empty pair of quotes.
    AppendCsvField(line, nullptr);
    EXPECT_EQ(L"", line);

    // UTF-8 after what is already there, ASCII or not, a pair of surrogates as one character.
    struct {
        const wchar_t* text;
        const char* bytes;
    } utf8[] = {
        {L"", ""},
        {L"plain", "plain"},
        {L"\x00E9t\x00E9", "\xC3\xA9t\xC3\xA9"},
        {L"ab \x6E29", "ab \xE6\xB8\xA9"},
        {L"\xD83D\xDE00!", "\xF0\x9F\x98\x80!"},
    };
    // The length passed is in UTF-16 units from wcslen, so a surrogate pair counts as two units
    // there, and the bytes are appended after the existing "x".
    for (const auto& u : utf8) {
        std::string out = "x";
        AppendUtf8(out, u.text, wcslen(u.text));
        EXPECT_EQ(std::string("x") + u.bytes, out);
    }

    wchar_t text[64];
    const struct {
        double number;
        const wchar_t* shown;
    } exact[] = {{0.1, L"0.1"}, {-2.5, L"-2.5"}, {42, L"42"}, {1234567.5, L"1234567.5"}, {0, L"0"},
                 {NAN, L"NaN"}, {INFINITY, L"Infinity"}, {-INFINITY, L"-Infinity"}};
    // A positive return is the text's length. Whole numbers print without a point or exponent (42
    // gives "42"), and NaN and the infinities are spelled out.
    for (const auto& e : exact) {
        ASSERT_LT(0, FormatInvariantNumber(e.number, text, 64));
        EXPECT_STREQ(e.shown, text);
    }
    // Every double reads back as itself, with a point and never a comma.
    const double numbers[] = {1.0 / 3, 2.0 / 3, 0.1 + 0.2, 1e-300, -1.7976931348623157e308, 4.9e-324,
                              9007199254740993.0, 52.520008, 13.404954, -0.000123456789};
    // Whatever the locale, the point is never a comma. Enough digits are written for wcstod to
    // give back the exact double, within 24 characters, even for the subnormal 4.9e-324.
    for (double number : numbers) {
        int length = FormatInvariantNumber(number, text, 64);
        ASSERT_LT(0, length);
        EXPECT_EQ(nullptr, wcschr(text, L','));
        EXPECT_EQ(number, wcstod(text, nullptr)) << text;
        EXPECT_LE(length, 24);
    }
    // A float's own digits, and every float reads back as itself.
    ASSERT_LT(0, FormatInvariantNumber(0.1f, text, 64, true));
    EXPECT_STREQ(L"0.1", text);
    for (float single : {1.0f / 3, 16777217.0f, 3.4028235e38f, 1.17549435e-38f, -7.25f}) {
        ASSERT_LT(0, FormatInvariantNumber(single, text, 64, true));
        EXPECT_EQ(single, (float)wcstod(text, nullptr)) << text;
    }
    // 1/3 cannot fit in 5 characters, and "NaN" needs 4 with its terminator, so a count of 3 fails
    // too. Both return 0.
    EXPECT_EQ(0, FormatInvariantNumber(1.0 / 3, text, 5)) << "too small a buffer";
    EXPECT_EQ(0, FormatInvariantNumber(NAN, text, 3));

    // The SYSTEMTIME fields run year, month, weekday, day, hour, minute, second, millisecond. The
    // weekday is not printed, and the output takes 23 characters.
    SYSTEMTIME time = {2026, 12, 3, 9, 7, 5, 3, 9};
    ASSERT_EQ(23, FormatIsoLocalTime(time, text, 64));
    EXPECT_STREQ(L"2026-12-09T07:05:03.009", text);
    EXPECT_EQ(0, FormatIsoLocalTime(time, text, 23)) << "no room for the terminator";
}

TEST(Sha256, KnownDigestsAcrossBlockEnds)
{
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", Sha256Hex("", 0));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Sha256Hex("abc", 3));
    // With the 0x80 padding byte and the 8-byte length, 56 bytes need 65, so the padding spills
    // into a second 64-byte block.
    const char* twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // 56 bytes
    EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", Sha256Hex(twoBlocks, 56));
    std::string million(1000000, 'a');
    EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
              Sha256Hex(million.data(), million.size()));
}

namespace {

// A zone's rules as the system gives them: bias, and the yearly changes as "n-th weekday
// of a month at an hour" (5: the last).
TIME_ZONE_INFORMATION Zone(LONG bias, WORD standardMonth, WORD standardWeek, WORD standardHour, WORD daylightMonth,
                           WORD daylightWeek, WORD daylightHour)
{
    // Zeroing first leaves wYear at 0 on both dates, which marks a rule that recurs every year. In
    // that form wDay holds the week number, and weekday 0 is Sunday.
    TIME_ZONE_INFORMATION zone;
    ZeroMemory(&zone, sizeof(zone));
    zone.Bias = bias;
    // A month of 0 means no summer time: both dates and DaylightBias stay zero, as for the zone
    // with a bias of -330.
    if (standardMonth) {
        zone.DaylightBias = -60;
        zone.StandardDate = {0, standardMonth, 0, standardWeek, standardHour, 0, 0, 0};
        zone.DaylightDate = {0, daylightMonth, 0, daylightWeek, daylightHour, 0, 0, 0};
    }
    return zone;
}

FILETIME Ticks(ULONGLONG ticks)
{
    // FILETIME holds the 100 ns tick count as its low word first, then its high word.
    FILETIME time = {(DWORD)ticks, (DWORD)(ticks >> 32)};
    return time;
}

}  // namespace

TEST(ZoneTime, BothSidesOfEachChangeByTheRulesOfTheInstant)
{
    // Bias is the number of minutes added to local time to reach UTC, so -60 is shown as "+01:00"
    // and 300 as "-05:00".
    const TIME_ZONE_INFORMATION berlin = Zone(-60, 10, 5, 3, 3, 5, 2);
    const TIME_ZONE_INFORMATION sydney = Zone(-600, 4, 1, 3, 10, 1, 2);
    const TIME_ZONE_INFORMATION newYork = Zone(300, 11, 1, 2, 3, 2, 2);
    const TIME_ZONE_INFORMATION kolkata = Zone(-330, 0, 0, 0, 0, 0, 0);
    // Setting wYear restricts the changes to that one year, and wDay becomes the real day of the
    // month. The last case, a year earlier, therefore stays at +01:00 even in summer.
    TIME_ZONE_INFORMATION once = berlin;  // changes given for one year only
    once.StandardDate.wYear = once.DaylightDate.wYear = 2026;
    once.StandardDate.wDay = 25;
    once.DaylightDate.wDay = 29;
    struct Case {
        const TIME_ZONE_INFORMATION* zone;
        ULONGLONG utc;
        const char* expected;
    } cases[] = {
        {&berlin, 134192195999990000ull, "2026-03-29T01:59:59.999+01:00"},  // spring, last moment of winter time
        {&berlin, 134192196000000000ull, "2026-03-29T03:00:00.000+02:00"},
        {&berlin, 134373635999990000ull, "2026-10-25T02:59:59.999+02:00"},  // autumn: the hour that repeats
        {&berlin, 134373636000000000ull, "2026-10-25T02:00:00.000+01:00"},
        {&berlin, 134414633261230000ull, "2026-12-11T12:48:46.123+01:00"},
        {&sydney, 134197919999990000ull, "2026-04-05T02:59:59.999+11:00"},  // south: summer spans the new year
        {&sydney, 134197920000000000ull, "2026-04-05T02:00:00.000+10:00"},
        {&sydney, 134355167999990000ull, "2026-10-04T01:59:59.999+10:00"},
        {&sydney, 134355168000000000ull, "2026-10-04T03:00:00.000+11:00"},
        {&sydney, 134414633261230000ull, "2026-12-11T22:48:46.123+11:00"},
        {&newYork, 134174267999990000ull, "2026-03-08T01:59:59.999-05:00"},
        {&newYork, 134174268000000000ull, "2026-03-08T03:00:00.000-04:00"},
        {&newYork, 134379863999990000ull, "2026-11-01T01:59:59.999-04:00"},
        {&newYork, 134379864000000000ull, "2026-11-01T01:00:00.000-05:00"},
        {&kolkata, 134247456000000000ull, "2026-06-01T05:30:00.000+05:30"},
        {&once, 134192196000000000ull, "2026-03-29T03:00:00.000+02:00"},
        {&once, 134373636000000000ull, "2026-10-25T02:00:00.000+01:00"},
        {&once, 134247456000000000ull - 365ull * 864000000000ull, "2025-06-01T01:00:00.000+01:00"},  // not that year
    };
    // Each pair of cases sits 10 000 ticks apart, one millisecond either side of a change. The
    // output is always the 29 characters of date, time with milliseconds, and offset.
    for (const Case& c : cases) {
        SYSTEMTIME local;
        LONG offset = 0;
        char text[64] = "";
        ASSERT_TRUE(ZoneLocalTime(*c.zone, Ticks(c.utc), local, offset)) << c.expected;
        EXPECT_EQ(29, FormatIsoZoneTime(local, offset, text, 64));
        EXPECT_STREQ(c.expected, text);
    }
    char text[64];
    SYSTEMTIME local = {2026, 12, 5, 11, 12, 48, 46, 123};
    // 29 characters leave no room for the terminator, so formatting returns 0.
    EXPECT_EQ(0, FormatIsoZoneTime(local, 60, text, 29)) << "no room for the terminator";
}

TEST(ZoneTime, AClockKeepsAMinutesBiasOnlyWhenAllOfItHasOne)
{
    // Summer time starts at 02:00:30 local time, half a minute into a minute of UTC.
    TIME_ZONE_INFORMATION zone = Zone(-60, 10, 5, 3, 3, 5, 2);
    zone.DaylightDate.wSecond = 30;
    const ULONGLONG Change = 134192196000000000ull + 30 * 10000000ull;  // 2026-03-29T01:00:30 UTC
    const ULONGLONG Millisecond = 10000;
    struct Case {
        ULONGLONG utc;
        LONG bias;
    } cases[] = {
        {Change - 30000 * Millisecond - 1 * Millisecond, -60},  // the minute before: all winter time
        {Change - 30000 * Millisecond, -60},                    // the minute of the change
        {Change - 1 * Millisecond, -60},
        {Change, -120},
        {Change + 29999 * Millisecond, -120},
        {Change + 30000 * Millisecond, -120},                   // the minute after: all summer time
        {Change - 1 * Millisecond, -60},                        // back in time, and on again
        {Change + 30000 * Millisecond + 1, -120},
        {134373636000000000ull - 1, -120},                      // autumn: the last tick of summer time
        {134373636000000000ull, -60},
    };
    // Each case's answer from the clock object must match ZoneBiasAt, which is computed afresh
    // every time. The step back before the change makes sure a bias kept from an earlier instant
    // is not reused for a different one.
    ZoneClock clock;
    clock.SetZone(zone);
    for (const Case& c : cases) {
        FILETIME utc = Ticks(c.utc);
        EXPECT_EQ(c.bias, clock.BiasAt(utc)) << c.utc;
        EXPECT_EQ(c.bias, ZoneBiasAt(zone, utc)) << c.utc;
        SYSTEMTIME local;
        LONG offset = 0;
        ASSERT_TRUE(clock.LocalTime(utc, local, offset));
        // The returned offset is minutes east of UTC, the bias with its sign flipped: a bias of
        // -120 gives an offset of 120.
        EXPECT_EQ(-c.bias, offset);
    }
}

// The value is the 96-bit magnitude high:low divided by ten to the scale. Trailing zeros are
// dropped (15000 at scale 4 gives "1.5"), a zero with its sign set prints "0", and a leading zero
// is kept ("-0.0005").
TEST(CsvText, ExactWholeAndScaledNumbers)
{
    struct Case {
        bool negative;
        ULONG high;
        ULONGLONG low;
        int scale;
        const char* expected;
    } cases[] = {
        {false, 0, 0, 0, "0"},
        {true, 0, 0, 4, "0"},
        {false, 0, 18446744073709551615ull, 0, "18446744073709551615"},
        {true, 0, 9223372036854775808ull, 0, "-9223372036854775808"},
        {false, 0, 123456, 4, "12.3456"},
        {true, 0, 5, 4, "-0.0005"},
        {false, 0, 10000, 4, "1"},
        {false, 0, 15000, 4, "1.5"},
        {false, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull, 0, "79228162514264337593543950335"},
        {true, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull, 28, "-7.9228162514264337593543950335"},
        {false, 0, 1, 28, "0.0000000000000000000000000001"},
    };
    for (const Case& c : cases) {
        char text[64] = "";
        EXPECT_EQ((int)strlen(c.expected), FormatScaledDecimal(c.negative, c.high, c.low, c.scale, text, 64));
        EXPECT_STREQ(c.expected, text);
    }
    char text[64];
    // The smallest 64-bit integer is written as -max - 1, since it has no literal of its own; with
    // its sign it takes 20 characters.
    EXPECT_EQ(20, FormatInteger(-9223372036854775807LL - 1, text, 64));
    EXPECT_STREQ("-9223372036854775808", text);
    EXPECT_EQ(20, FormatUnsigned(18446744073709551615ull, text, 64));
    EXPECT_EQ(0, FormatUnsigned(18446744073709551615ull, text, 20)) << "no room for the terminator";
    // A scale above 28, the most a decimal carries, is refused with 0.
    EXPECT_EQ(0, FormatScaledDecimal(false, 0, 1, 29, text, 64)) << "a scale beyond a decimal's";
}
