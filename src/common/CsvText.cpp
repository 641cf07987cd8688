/*
 * Formats values for comma-separated lines: quoting of fields, numbers and times in a fixed form
 * that ignores the locale, integers and 96-bit scaled decimals, and UTF-8 bytes from wide text.
 * Each formatter writes into a caller's buffer and answers the length written without its
 * terminator, or 0 when the value or the buffer does not fit. Each wide variant formats into a
 * small narrow buffer and widens every byte, since the output is ASCII.
 */
#include "common/CsvText.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <charconv>

// A null text counts as empty. The field is quoted when it holds a comma, quote, CR or LF, or
// starts or ends with a space or tab, and each quote inside is doubled: a"b becomes "a""b".
void AppendCsvField(std::wstring& line, const wchar_t* text)
{
    if (!text) text = L"";
    size_t length = wcslen(text);
    bool quoted = wcspbrk(text, L",\"\r\n") != nullptr ||
                  (length && (text[0] == L' ' || text[0] == L'\t' || text[length - 1] == L' ' || text[length - 1] == L'\t'));
    if (!quoted) {
        line.append(text, length);
        return;
    }
    line += L'"';
    for (const wchar_t* at = text; *at; at++) {
        if (*at == L'"') line += L'"';
        line += *at;
    }
    line += L'"';
}

int FormatInvariantNumber(double number, char* text, int capacity, bool single)
{
    if (!text || capacity <= 0) return 0;
    const char* special = isnan(number) ? "NaN" : isinf(number) ? (number < 0 ? "-Infinity" : "Infinity") : nullptr;
    if (special) {
        int length = (int)strlen(special);
        // Room is needed for the terminator as well.
        if (length >= capacity) return 0;
        memcpy(text, special, (size_t)length + 1);
        return length;
    }
    // The shortest text that reads back as the same number, as the standard library finds
    // it (no locale, no trial and error: a fast sensor's values go through here).
    std::to_chars_result result = single ? std::to_chars(text, text + capacity - 1, (float)number)
                                         : std::to_chars(text, text + capacity - 1, number);
    if (result.ec != std::errc()) return 0;
    *result.ptr = '\0';
    return (int)(result.ptr - text);
}

int FormatInvariantNumber(double number, wchar_t* text, int capacity, bool single)
{
    if (!text || capacity <= 0) return 0;
    char narrow[40];
    // The narrow buffer caps the text at 39 characters whatever the capacity.
    int written = FormatInvariantNumber(number, narrow, capacity < 40 ? capacity : 40, single);
    if (!written) return 0;
    // The condition i <= written copies the terminator too.
    for (int i = 0; i <= written; i++) text[i] = (wchar_t)(unsigned char)narrow[i];
    return written;
}

// Writes exactly `digits` digits, right to left and padded with zeros, dropping any higher digits:
// 7 with 2 digits gives "07".
char* PutDigits(char* at, unsigned value, int digits)
{
    for (int i = digits - 1; i >= 0; i--) {
        at[i] = (char)('0' + value % 10);
        value /= 10;
    }
    return at + digits;
}

int FormatIsoLocalTime(const SYSTEMTIME& local, char* text, int capacity)
{
    // Written by hand: a recording formats one for every report.
    const int Length = 23;
    // A field too wide for its digits leaves the text empty and answers 0.
    if (!text || capacity <= Length || local.wYear > 9999 || local.wMonth > 99 || local.wDay > 99 ||
        local.wHour > 99 || local.wMinute > 99 || local.wSecond > 99 || local.wMilliseconds > 999) {
        if (text && capacity > 0) text[0] = '\0';
        return 0;
    }
    char* at = PutDigits(text, local.wYear, 4);
    *at++ = '-';
    at = PutDigits(at, local.wMonth, 2);
    *at++ = '-';
    at = PutDigits(at, local.wDay, 2);
    *at++ = 'T';
    at = PutDigits(at, local.wHour, 2);
    *at++ = ':';
    at = PutDigits(at, local.wMinute, 2);
    *at++ = ':';
    at = PutDigits(at, local.wSecond, 2);
    *at++ = '.';
    at = PutDigits(at, local.wMilliseconds, 3);
    *at = '\0';
    return Length;
}

int FormatIsoLocalTime(const SYSTEMTIME& local, wchar_t* text, int capacity)
{
    char narrow[32];
    int written = FormatIsoLocalTime(local, narrow, capacity < 32 ? capacity : 32);
    if (!written) {
        if (text && capacity > 0) text[0] = L'\0';
        return 0;
    }
    for (int i = 0; i <= written; i++) text[i] = (wchar_t)(unsigned char)narrow[i];
    return written;
}

void AppendUtf8(std::string& out, const wchar_t* text, size_t length)
{
    if (!length) return;
    // ASCII, by far the most common, needs no conversion call.
    size_t at = out.size();
    size_t i = 0;
    // Leading ASCII characters are copied byte for byte; at the first other character the string
    // is cut back and the rest goes through one sizing call and one converting call.
    out.resize(at + length);
    for (; i < length && text[i] < 0x80; i++) out[at + i] = (char)text[i];
    if (i == length) return;
    out.resize(at + i);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text + i, (int)(length - i), nullptr, 0, nullptr, nullptr);
    // When the conversion fails, nothing of the rest is appended.
    if (bytes <= 0) return;
    at = out.size();
    out.resize(at + (size_t)bytes);
    WideCharToMultiByte(CP_UTF8, 0, text + i, (int)(length - i), &out[at], bytes, nullptr, nullptr);
}

int FormatUnsigned(ULONGLONG number, char* text, int capacity)
{
    return FormatScaledDecimal(false, 0, number, 0, text, capacity);
}

int FormatInteger(LONGLONG number, char* text, int capacity)
{
    // The magnitude of the smallest number does not fit its own type, but does the unsigned one.
    ULONGLONG magnitude = number < 0 ? 0 - (ULONGLONG)number : (ULONGLONG)number;
    return FormatScaledDecimal(number < 0, 0, magnitude, 0, text, capacity);
}

int FormatScaledDecimal(bool negative, ULONG high, ULONGLONG low, int scale, char* text, int capacity)
{
    // The value is the 96-bit integer high:low divided by ten to the power `scale`.
    if (!text || capacity <= 0) return 0;
    text[0] = '\0';
    if (scale < 0 || scale > 28) return 0;
    // The digits, last first, by long division of three 32-bit pieces by ten.
    ULONG parts[3] = {high, (ULONG)(low >> 32), (ULONG)low};
    char digits[32];
    int count = 0;
    do {
        ULONGLONG remainder = 0;
        for (ULONG& part : parts) {
            ULONGLONG current = (remainder << 32) | part;
            part = (ULONG)(current / 10);
            remainder = current % 10;
        }
        digits[count++] = (char)('0' + remainder);
    } while (parts[0] || parts[1] || parts[2]);
    while (count <= scale) digits[count++] = '0';
    // Zeros at the end of the fraction say nothing.
    int fraction = scale, skip = 0;
    // Trace for low 12500, scale 3: digits 0,0,5,2,1; two zeros skipped leave one fraction digit,
    // so "12.5".
    while (fraction > 0 && digits[skip] == '0') {
        skip++;
        fraction--;
    }
    // A value of zero prints without a minus sign even when `negative` is set.
    bool zero = true;
    for (int i = skip; i < count; i++) zero = zero && digits[i] == '0';
    int length = (negative && !zero ? 1 : 0) + (count - scale) + (fraction ? 1 + fraction : 0);
    // Too long for the capacity: the text stays empty and 0 is answered.
    if (length >= capacity) return 0;
    char* at = text;
    if (negative && !zero) *at++ = '-';
    for (int i = count - 1; i >= scale; i--) *at++ = digits[i];
    if (fraction) {
        *at++ = '.';
        for (int i = scale - 1; i >= skip; i--) *at++ = digits[i];
    }
    *at = '\0';
    return (int)(at - text);
}
