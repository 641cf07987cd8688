/*
 * Tests how sensor values become text and numbers. VariantText writes a VARIANT as text,
 * ConvertPropVariant turns a PROPVARIANT into a VARIANT, and FormatValue fills both a VARIANT and
 * the text from a PROPVARIANT. ValueNumber extracts a double or reports that none exists, and
 * AppendCsvValue writes a value as a recording's CSV field in a given time zone. One test clears
 * the conversion with ForgetValueConversion, then starts sixteen threads at once to check that
 * ValueConversionDecisions counts a single decision.
 */
#include <gtest/gtest.h>

#include <propvarutil.h>

#include <string>

#include "sensors/ReportLines.h"
#include "sensors/ValueText.h"

namespace {

// The VARIANT is only read here; the caller keeps and clears it.
std::wstring Text(const VARIANT& variant)
{
    WideString text;
    VariantText(variant, text);
    return text.Text();
}

// The VARIANT that FormatValue fills is cleared after its text is taken.
std::wstring Formatted(PROPVARIANT& value)
{
    VARIANT variant;
    VariantInit(&variant);
    WideString text;
    FormatValue(value, variant, text);
    VariantClear(&variant);
    return text.Text();
}

}  // namespace

TEST(ValueText, FloatingPointWithSixDecimals)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_R4;
    V_R4(&v) = 9.81f;
    // The float 9.81 is not exact, but six decimals round it back to 9.810000.
    EXPECT_EQ(L"9.810000", Text(v));
    V_VT(&v) = VT_R8;
    V_R8(&v) = -0.5;
    EXPECT_EQ(L"-0.500000", Text(v));
    V_R8(&v) = 0.0;
    EXPECT_EQ(L"0.000000", Text(v));
    V_R8(&v) = 1234567.25;
    // Large values keep all their digits with no thousands separator, followed by the six
    // decimals.
    EXPECT_EQ(L"1234567.250000", Text(v)) << "no grouping";
}

TEST(ValueText, StringsArraysAndPlatformTexts)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(L"  spaced\tand \"quoted\"  ");
    // Tabs, inner quotes and leading and trailing spaces all pass through unchanged.
    EXPECT_EQ(L"  spaced\tand \"quoted\"  ", Text(v)) << "strings are shown exactly";
    VariantClear(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = nullptr;
    // A null BSTR reads as empty text.
    EXPECT_EQ(L"", Text(v));

    V_VT(&v) = VT_ARRAY | VT_R8;
    V_ARRAY(&v) = SafeArrayCreateVector(VT_R8, 0, 3);
    // A SAFEARRAY of three doubles gives no text. VariantClear then frees the array.
    EXPECT_EQ(L"", Text(v)) << "arrays show nothing";
    VariantClear(&v);

    V_VT(&v) = VT_I4;
    V_I4(&v) = -42;
    EXPECT_EQ(L"-42", Text(v));
    V_VT(&v) = VT_UI4;
    V_UI4(&v) = 4000000000u;
    EXPECT_EQ(L"4000000000", Text(v));
    V_VT(&v) = VT_BOOL;
    V_BOOL(&v) = VARIANT_TRUE;
    // VARIANT_TRUE is -1, and VariantText shows it as a number, unlike AppendCsvValue below, which
    // writes true.
    EXPECT_EQ(L"-1", Text(v));
    V_VT(&v) = VT_EMPTY;
    EXPECT_EQ(L"", Text(v));

    V_VT(&v) = VT_UNKNOWN;
    V_UNKNOWN(&v) = nullptr;
    // An object value has no text, so VariantText throws rather than returning.
    EXPECT_THROW(Text(v), ValueConversionError) << "no text for an object";
}

TEST(ValueText, ConversionOfEveryPropertyType)
{
    PROPVARIANT p;
    VARIANT v;

    PropVariantInit(&p);
    p.vt = VT_LPWSTR;
    p.pwszVal = const_cast<LPWSTR>(L"Berlin");
    // p's pointers all refer to memory the test owns. Each conversion into v is checked by type,
    // and v is cleared whenever it owns a copy.
    ASSERT_EQ(S_OK, ConvertPropVariant(p, v));
    EXPECT_EQ(VT_BSTR, V_VT(&v));
    EXPECT_STREQ(L"Berlin", V_BSTR(&v));
    VariantClear(&v);

    GUID guid = {0xC317C286, 0xC468, 0x4288, {0x99, 0x75, 0xD4, 0xC4, 0x58, 0x7C, 0x44, 0x2C}};
    p.vt = VT_CLSID;
    p.puuid = &guid;
    ASSERT_EQ(S_OK, ConvertPropVariant(p, v));
    // A CLSID becomes a BSTR holding its braced, upper-case form.
    EXPECT_STREQ(L"{C317C286-C468-4288-9975-D4C4587C442C}", V_BSTR(&v));
    VariantClear(&v);

    SYSTEMTIME time = {2024, 3, 5, 15, 13, 45, 30, 0};
    p.vt = VT_FILETIME;
    SystemTimeToFileTime(&time, &p.filetime);
    // A FILETIME becomes an OLE date. Its year, hour and second come back unchanged through
    // VariantTimeToSystemTime, so no time zone shift is applied.
    ASSERT_EQ(S_OK, ConvertPropVariant(p, v));
    EXPECT_EQ(VT_DATE, V_VT(&v));
    SYSTEMTIME back;
    VariantTimeToSystemTime(V_DATE(&v), &back);
    EXPECT_EQ(2024, back.wYear);
    EXPECT_EQ(13, back.wHour);
    EXPECT_EQ(30, back.wSecond);

    double numbers[] = {0.5, -1, 2};
    p.vt = VT_VECTOR | VT_R8;
    p.cadbl.cElems = 3;
    p.cadbl.pElems = numbers;
    // A vector of doubles becomes a SAFEARRAY of VT_R8 with the same elements in the same order.
    ASSERT_EQ(S_OK, ConvertPropVariant(p, v));
    EXPECT_EQ(VT_ARRAY | VT_R8, V_VT(&v));
    double* data = nullptr;
    SafeArrayAccessData(V_ARRAY(&v), (void**)&data);
    EXPECT_EQ(-1.0, data[1]);
    SafeArrayUnaccessData(V_ARRAY(&v));
    VariantClear(&v);

    BYTE bytes[] = {1, 2, 3, 4};
    p.vt = VT_VECTOR | VT_UI1;
    p.caub.cElems = 4;
    p.caub.pElems = bytes;
    ASSERT_EQ(S_OK, ConvertPropVariant(p, v));
    EXPECT_EQ(VT_ARRAY | VT_UI1, V_VT(&v));
    // A byte vector keeps its length of 4 as the array's element count.
    EXPECT_EQ(4u, V_ARRAY(&v)->rgsabound[0].cElements);
    VariantClear(&v);

    p.vt = VT_R4;
    p.fltVal = 9.81f;
    ASSERT_EQ(S_OK, ConvertPropVariant(p, v));
    EXPECT_EQ(VT_R4, V_VT(&v));
    EXPECT_EQ(9.81f, V_R4(&v));

    p.vt = VT_BLOB;
    // A BLOB has no conversion: the call fails and leaves v as VT_EMPTY, which is still fine to
    // clear.
    EXPECT_NE(S_OK, ConvertPropVariant(p, v));
    EXPECT_EQ(VT_EMPTY, V_VT(&v));
}

TEST(ValueText, FormatValueEndToEnd)
{
    PROPVARIANT p;
    PropVariantInit(&p);
    p.vt = VT_R4;
    p.fltVal = 9.81f;
    EXPECT_EQ(L"9.810000", Formatted(p));
    p.vt = VT_I4;
    p.lVal = 7;
    EXPECT_EQ(L"7", Formatted(p));
    ULONG prns[] = {2, 5};
    p.vt = VT_VECTOR | VT_UI4;
    p.caul.cElems = 2;
    p.caul.pElems = prns;
    // A vector becomes an array, and arrays show no text.
    EXPECT_EQ(L"", Formatted(p));
    p.vt = VT_LPWSTR;
    p.pwszVal = const_cast<LPWSTR>(L"$GPGGA,1");
    EXPECT_EQ(L"$GPGGA,1", Formatted(p));
    p.vt = VT_ERROR;
    p.scode = E_FAIL;
    // An error code converts, but VariantText has no text for it and throws.
    EXPECT_THROW(Formatted(p), ValueConversionError) << "the platform has no text for an error code";
}

namespace {

// go is a manual-reset event, so one SetEvent releases every waiting thread together. wrong counts
// formatted texts that differ from the expected one.
struct FirstValues {
    HANDLE go;
    volatile LONG wrong;
};

// Each thread waits for the signal and then formats 52.5 two hundred times. Its first call races
// with the first calls of the other threads.
DWORD WINAPI FormatFirstValue(void* parameter)
{
    FirstValues* shared = (FirstValues*)parameter;
    WaitForSingleObject(shared->go, INFINITE);
    PROPVARIANT p;
    PropVariantInit(&p);
    p.vt = VT_R8;
    p.dblVal = 52.5;
    for (int i = 0; i < 200; i++) {
        VARIANT variant;
        VariantInit(&variant);
        WideString text;
        FormatValue(p, variant, text);
        if (!text.Equals(L"52.500000")) InterlockedIncrement(&shared->wrong);
        VariantClear(&variant);
    }
    return 0;
}

}  // namespace

TEST(ValueText, FirstValuesOfManyThreadsDecideTheConversionOnce)
{
    for (int round = 0; round < 20; round++) {
        // Each round clears the decision first, so all sixteen threads start with none made.
        ForgetValueConversion();
        FirstValues shared = {CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
        HANDLE threads[16];
        for (HANDLE& thread : threads) thread = CreateThread(nullptr, 0, FormatFirstValue, &shared, 0, nullptr);
        SetEvent(shared.go);  // every thread's first value at once
        WaitForMultipleObjects(16, threads, TRUE, 30000);
        for (HANDLE thread : threads) CloseHandle(thread);
        CloseHandle(shared.go);
        // However the first calls interleave, exactly one decision may be counted per round, and
        // every text must still be right.
        ASSERT_EQ(1, ValueConversionDecisions()) << "round " << round;
        EXPECT_EQ(0, shared.wrong);
    }
}

#include <math.h>

#include <vector>

#include "sensors/ValueNumber.h"

TEST(ValueNumber, NumbersOfEveryWidthAndNoneForTheRest)
{
    // Each case starts from a PROPVARIANT initialized to empty with only its type set. Fields are
    // filled after that.
    auto make = [](VARTYPE type) {
        PROPVARIANT value;
        PropVariantInit(&value);
        value.vt = type;
        return value;
    };
    struct Case {
        PROPVARIANT value;
        bool has;
        double number;
    };
    std::vector<Case> cases;
    PROPVARIANT v = make(VT_I1); v.cVal = -5; cases.push_back({v, true, -5});
    v = make(VT_UI1); v.bVal = 250; cases.push_back({v, true, 250});
    v = make(VT_I2); v.iVal = -32768; cases.push_back({v, true, -32768});
    v = make(VT_UI2); v.uiVal = 65535; cases.push_back({v, true, 65535});
    v = make(VT_I4); v.lVal = -2147483647 - 1; cases.push_back({v, true, -2147483648.0});
    v = make(VT_UI4); v.ulVal = 4294967295u; cases.push_back({v, true, 4294967295.0});
    v = make(VT_INT); v.intVal = -7; cases.push_back({v, true, -7});
    v = make(VT_UINT); v.uintVal = 7; cases.push_back({v, true, 7});
    v = make(VT_I8); v.hVal.QuadPart = -(1LL << 53); cases.push_back({v, true, -9007199254740992.0});
    // The largest UI8 rounds to 2^64 as a double, written 18446744073709551616.0.
    v = make(VT_UI8); v.uhVal.QuadPart = 18446744073709551615ULL; cases.push_back({v, true, 18446744073709551616.0});
    v = make(VT_R4); v.fltVal = 0.1f; cases.push_back({v, true, (double)0.1f});
    v = make(VT_R8); v.dblVal = -1e-300; cases.push_back({v, true, -1e-300});
    // A currency value is a 64-bit count of ten-thousandths: 123456 / 10000 = 12.3456.
    v = make(VT_CY); v.cyVal.int64 = 123456; cases.push_back({v, true, 12.3456});
    v = make(VT_BOOL); v.boolVal = VARIANT_TRUE; cases.push_back({v, true, 1});
    v = make(VT_BOOL); v.boolVal = VARIANT_FALSE; cases.push_back({v, true, 0});
    // NaN and both infinities count as no number, just as non-numeric types do.
    v = make(VT_R8); v.dblVal = NAN; cases.push_back({v, false, 0});
    v = make(VT_R4); v.fltVal = INFINITY; cases.push_back({v, false, 0});
    v = make(VT_R8); v.dblVal = -INFINITY; cases.push_back({v, false, 0});
    v = make(VT_EMPTY); cases.push_back({v, false, 0});
    v = make(VT_NULL); cases.push_back({v, false, 0});
    v = make(VT_ERROR); v.scode = E_FAIL; cases.push_back({v, false, 0});
    v = make(VT_FILETIME); cases.push_back({v, false, 0});
    // Dates, strings, CLSIDs, vectors and by-reference values give no number, even when their
    // content looks numeric.
    v = make(VT_DATE); v.date = 45000; cases.push_back({v, false, 0});
    v = make(VT_LPWSTR); v.pwszVal = const_cast<wchar_t*>(L"12"); cases.push_back({v, false, 0});
    v = make(VT_CLSID); cases.push_back({v, false, 0});
    v = make(VT_VECTOR | VT_R8); cases.push_back({v, false, 0});
    v = make(VT_BYREF | VT_R8); cases.push_back({v, false, 0});
    for (size_t i = 0; i < cases.size(); i++) {
        double number = 42;
        // number starts at 42 and must stay 42 whenever ValueNumber answers false.
        EXPECT_EQ(cases[i].has, ValueNumber(cases[i].value, number)) << "case " << i << " type " << cases[i].value.vt;
        EXPECT_EQ(cases[i].has ? cases[i].number : 42.0, number) << "case " << i;
    }
}

TEST(RecordingValue, EveryTypeExactlyAndTimesWithTheirOffset)
{
    // Central European rules: +01:00 in winter, +02:00 from the last Sunday of March.
    TIME_ZONE_INFORMATION zone;
    ZeroMemory(&zone, sizeof(zone));
    // A Bias of -60 puts standard time at UTC+01:00. The DaylightBias of -60 adds one more hour,
    // giving +02:00.
    zone.Bias = -60;
    zone.DaylightBias = -60;
    zone.StandardDate = {0, 10, 0, 5, 3, 0, 0, 0};
    zone.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
    auto make = [](VARTYPE type) {
        PROPVARIANT value;
        PropVariantInit(&value);
        value.vt = type;
        return value;
    };
    GUID guid = {0x6C000041, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};
    struct Case {
        PROPVARIANT value;
        const char* expected;
    };
    std::vector<Case> cases;
    PROPVARIANT v = make(VT_I1); v.cVal = -128; cases.push_back({v, "-128"});
    v = make(VT_UI1); v.bVal = 255; cases.push_back({v, "255"});
    v = make(VT_I2); v.iVal = -32768; cases.push_back({v, "-32768"});
    v = make(VT_UI2); v.uiVal = 65535; cases.push_back({v, "65535"});
    v = make(VT_I4); v.lVal = -2147483647 - 1; cases.push_back({v, "-2147483648"});
    v = make(VT_UI4); v.ulVal = 4294967295u; cases.push_back({v, "4294967295"});
    v = make(VT_INT); v.intVal = -7; cases.push_back({v, "-7"});
    v = make(VT_UINT); v.uintVal = 7; cases.push_back({v, "7"});
    v = make(VT_I8); v.hVal.QuadPart = -9223372036854775807LL - 1; cases.push_back({v, "-9223372036854775808"});
    // 2^53 + 1 cannot be held by a double, so getting the exact digits shows that integers are
    // written without passing through double.
    v = make(VT_I8); v.hVal.QuadPart = 9007199254740993LL; cases.push_back({v, "9007199254740993"});
    v = make(VT_UI8); v.uhVal.QuadPart = 18446744073709551615ULL; cases.push_back({v, "18446744073709551615"});
    // Floating point values take the shortest text that reads back to the same value: a float 0.1
    // gives "0.1", while the double 0.1 + 0.2 needs 17 digits.
    v = make(VT_R4); v.fltVal = 0.1f; cases.push_back({v, "0.1"});
    v = make(VT_R4); v.fltVal = -INFINITY; cases.push_back({v, "-Infinity"});
    v = make(VT_R8); v.dblVal = 0.1 + 0.2; cases.push_back({v, "0.30000000000000004"});
    v = make(VT_R8); v.dblVal = -1e-300; cases.push_back({v, "-1e-300"});
    v = make(VT_R8); v.dblVal = NAN; cases.push_back({v, "NaN"});
    v = make(VT_R8); v.dblVal = INFINITY; cases.push_back({v, "Infinity"});
    // Currency is written with exactly four decimals, from the largest currency value down to -5,
    // which gives -0.0005.
    v = make(VT_CY); v.cyVal.int64 = 922337203685477LL * 10000 + 5807; cases.push_back({v, "922337203685477.5807"});
    v = make(VT_CY); v.cyVal.int64 = -5; cases.push_back({v, "-0.0005"});
    // Hi32 = 1 and Lo64 = 5 make 2^64 + 5 = 18446744073709551621. A scale of 3 puts the point
    // three digits from the right, and DECIMAL_NEG adds the sign.
    v = make(VT_DECIMAL); v.decVal.Hi32 = 1; v.decVal.Lo64 = 5; v.decVal.scale = 3; v.decVal.sign = DECIMAL_NEG;
    // DECIMAL overlays the whole PROPVARIANT, with its unused first word in the place of vt, so vt
    // is set again after the fields.
    v.vt = VT_DECIMAL; cases.push_back({v, "-18446744073709551.621"});
    v = make(VT_BOOL); v.boolVal = VARIANT_TRUE; cases.push_back({v, "true"});
    v = make(VT_BOOL); v.boolVal = VARIANT_FALSE; cases.push_back({v, "false"});
    // 2026-03-29T00:59:59.999 UTC and a millisecond later: both sides of the change.
    v = make(VT_FILETIME); v.filetime = {(DWORD)134192195999990000ull, (DWORD)(134192195999990000ull >> 32)};
    // The earlier instant is still winter time at +01:00. One millisecond later the offset is
    // +02:00, so local time jumps from 01:59:59.999 to 03:00:00.000.
    cases.push_back({v, "2026-03-29T01:59:59.999+01:00"});
    v = make(VT_FILETIME); v.filetime = {(DWORD)134192196000000000ull, (DWORD)(134192196000000000ull >> 32)};
    cases.push_back({v, "2026-03-29T03:00:00.000+02:00"});
    // 2026-07-01T10:30:15.250 UTC as an OLE date.
    v = make(VT_DATE); v.date = 46204.43767650463; cases.push_back({v, "2026-07-01T12:30:15.250+02:00"});
    // For a negative OLE date, the whole part counts back by days but the fraction still counts
    // forward into the day. So -1.25 is one day before day zero at 06:00 UTC, which winter's
    // +01:00 shows as 07:00.
    v = make(VT_DATE); v.date = -1.25; cases.push_back({v, "1899-12-29T07:00:00.000+01:00"});
    // A string is quoted and its inner quotes are doubled.
    v = make(VT_LPWSTR); v.pwszVal = const_cast<wchar_t*>(L"a, \"b\""); cases.push_back({v, "\"a, \"\"b\"\"\""});
    // Non-ASCII text is written as UTF-8: the single wide é becomes the two bytes C3 A9.
    v = make(VT_LPWSTR); v.pwszVal = const_cast<wchar_t*>(L"caf\x00e9 12"); cases.push_back({v, "caf\xC3\xA9 12"});
    v = make(VT_CLSID); v.puuid = &guid; cases.push_back({v, "{6C000041-1111-2222-3333-444444444444}"});
    v = make(VT_EMPTY); cases.push_back({v, ""});
    for (size_t i = 0; i < cases.size(); i++) {
        std::string out = "x,";
        WideString text;
        // Each value is appended after an existing "x,", so the check also shows nothing before it
        // is changed. An empty value appends nothing.
        AppendCsvValue(cases[i].value, zone, out, text);
        EXPECT_EQ(std::string("x,") + cases[i].expected, out) << "case " << i << " type " << cases[i].value.vt;
    }
}
