// The update's decisions over plain values, and its reading of real answers.
#include <gtest/gtest.h>

#include "net/DownloadLimits.h"
#include "update/AutoUpdate.h"
#include "update/UpdateLimits.h"
#include "update/UpdateRules.h"
#include "xml/XmlDocument.h"

#include <limits.h>
#include <stdio.h>

#include <string>

namespace {

// When no document opens: each step the document takes, asked of the system directly, so
// that such a run says where it failed.
std::string WhyNoDocument()
{
    std::string why;
    char text[128];
    HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    snprintf(text, sizeof(text), "apartment %08lx", (unsigned long)apartment);
    why = text;
    // Each name is tried in turn, and each adds its own entry to the report: the class lookup
    // result, then the creation result.
    const wchar_t* const names[] = {L"Msxml2.DOMDocument.6.0", L"Msxml2.DOMDocument.4.0", L"Msxml.DOMDocument"};
    for (const wchar_t* name : names) {
        CLSID id = {};
        HRESULT named = CLSIDFromProgID(name, &id);
        IUnknown* object = nullptr;
        // Creation is tried only when the name resolved to a class. Otherwise E_FAIL is written as
        // the creation result, so every name still gets both codes.
        HRESULT created = SUCCEEDED(named) ? CoCreateInstance(id, nullptr, CLSCTX_ALL, IID_IUnknown, (void**)&object)
                                           : E_FAIL;
        // The object only shows that creation works, so it is released at once and no reference is
        // left behind.
        if (object) object->Release();
        // The buffer holds 128 characters, and snprintf cuts a longer line short instead of
        // writing past the end.
        snprintf(text, sizeof(text), "; %ls: class %08lx, creation %08lx", name, (unsigned long)named,
                 (unsigned long)created);
        why += text;
    }
    // The legacy XML document object.
    const CLSID legacy = {0xCFC399AF, 0xD876, 0x11D0, {0x9C, 0x10, 0x00, 0xC0, 0x4F, 0xC9, 0x9C, 0x8E}};
    IUnknown* object = nullptr;
    HRESULT created = CoCreateInstance(legacy, nullptr, CLSCTX_ALL, IID_IUnknown, (void**)&object);
    if (object) object->Release();
    // COM must be uninitialised only after a successful CoInitializeEx. The DLL load that follows
    // does not need COM.
    if (SUCCEEDED(apartment)) CoUninitialize();
    // Loading the DLL directly tells apart a file that cannot be loaded from a class that is not
    // registered. An error of 0 means the load worked.
    HMODULE library = LoadLibraryW(L"msxml3.dll");
    DWORD loadError = library ? 0 : GetLastError();
    if (library) FreeLibrary(library);
    snprintf(text, sizeof(text), "; legacy creation %08lx; msxml3 load error %lu", (unsigned long)created,
             (unsigned long)loadError);
    return why + text;
}

}  // namespace

TEST(UpdateRules, CheckTimingAndVersionOrder)
{
    // A fixed clock keeps every verdict independent of the real time.
    const DWORD now = 1700000000;
    EXPECT_EQ(CheckTiming::Check, DecideCheckTiming(0, now)) << "never checked";
    // The interval is 604800 seconds (7 × 86400). A check is due only once more time than that has
    // passed, so 604800 itself still skips and 604801 checks.
    EXPECT_EQ(CheckTiming::Skip, DecideCheckTiming(now - 6 * 86400, now));
    EXPECT_EQ(CheckTiming::Skip, DecideCheckTiming(now - 604800, now)) << "exactly seven days: not below";
    EXPECT_EQ(CheckTiming::Check, DecideCheckTiming(now - 604801, now));
    EXPECT_EQ(CheckTiming::Check, DecideCheckTiming(now - 8 * 86400, now));
    // The all-ones time is its own case, answered with ResetOnly rather than any timing verdict.
    EXPECT_EQ(CheckTiming::ResetOnly, DecideCheckTiming(0xFFFFFFFF, now));
    // 0xFFFFFFF0 (4294967280) + 604800 wraps in 32 bits to 604784, which is below now. The
    // expected Check shows that the wrapped sum is what gets compared.
    EXPECT_EQ(CheckTiming::Check, DecideCheckTiming(0xFFFFFFF0u, now)) << "the 32-bit sum wraps";
    // A last check later than now must not force a new check.
    EXPECT_EQ(CheckTiming::Skip, DecideCheckTiming(now + 100, now)) << "a time ahead of the clock";

    struct {
        unsigned major, minor;
        bool newer;
    } offers[] = {{1, 7, false}, {1, 8, true}, {1, 10, true}, {2, 0, true}, {1, 6, false}, {0, 99, false}};
    for (const auto& offer : offers)
        EXPECT_EQ(offer.newer, IsNewerVersion(1, 7, offer.major, offer.minor)) << offer.major << "." << offer.minor;
    unsigned major = 0, minor = 0;
    // The pair parsed from text must compare like the literal (1, 7).
    ASSERT_TRUE(ParseVersionPair(L"1.7", major, minor));
    EXPECT_FALSE(IsNewerVersion(1, 7, major, minor)) << "1.7 is 1.07, not newer";
}

TEST(UpdateRules, QueryAddresses)
{
    WideString address;
    // Without the Inventory option, only v and id are added after the address's own query with
    // '&'. Language, type and item name are ignored.
    BuildQueryAddress(L"http://halvik.example/common/update.php?p=orvane", 0, L"1.07", L"0010-0000-0000-ED02", L"de",
                      L"1", nullptr, address);
    EXPECT_STREQ(L"http://halvik.example/common/update.php?p=orvane&v=1.07&id=0010-0000-0000-ED02", address.Text());
    // An address with no query gets '?' before the first parameter.
    BuildQueryAddress(L"http://h/u.php", 0, L"1.07", L"ID", L"de", L"1", nullptr, address);
    EXPECT_STREQ(L"http://h/u.php?v=1.07&id=ID", address.Text());
    // With Inventory the query takes a different form. It holds the language, the id as g, and an
    // XML inventory that carries the type, name and version.
    BuildQueryAddress(L"http://h/u.php", UpdateOptions::Inventory, L"1.07", L"ID", L"de", L"1", L"Orvane", address);
    EXPECT_STREQ(L"http://h/u.php?a=updates&d=0&f=16&l=de&g=ID&i=<Larchmere><Inventory><Item Type=\"1\" "
                 L"Name=\"Orvane\" Version=\"1.07\" /></Inventory></Larchmere>",
                 address.Text());
    BuildQueryAddress(L"http://h/u.php?x=1", UpdateOptions::Inventory, L"1.07", L"ID", L"en", L"1", nullptr, address);
    EXPECT_EQ(0, wcsncmp(address.Text(), L"http://h/u.php?x=1&a=updates", 28));
    EXPECT_NE(nullptr, wcsstr(address.Text(), L"Name=\"\"")) << "no item name: empty";

    WideString language;
    // The result depends on the machine's user language, so only the two-letter length is checked.
    UserLanguageName(language);
    EXPECT_EQ(2, language.Length()) << language.Text();
}

TEST(UpdateRules, FileNamesOfAnInstallation)
{
    struct {
        const wchar_t* path;
        const wchar_t* result;
    } suffixes[] = {
        {L"C:\\p\\tool.exe", L"C:\\p\\tool_new.exe"},
        {L"C:\\p\\help.html", L"C:\\p\\help.html_new.html"},
        {L"C:\\p\\README", L"C:\\p\\README_new"},
        {L"C:\\p.d\\README", L"C:\\p.d\\README_new"},  // the folder's dot is not the file's
        {L"C:\\Orvane 1.0\\orvane.exe", L"C:\\Orvane 1.0\\orvane_new.exe"},
        {L"C:\\p\\a.b", L"C:\\p\\a_new.b"},
        {L"C:\\p\\name.", L"C:\\p\\name_new."},
        {L"C:\\p\\x. y", L"C:\\p\\x. y_new"},
        {L"C:\\p\\pack.zip", L"C:\\p\\pack_new.zip"},
    };
    // The suffix goes before the dot of the file name's extension, or at the end if there is none.
    // A dot in a folder name, or a dot followed by a space ("x. y"), does not start an extension.
    for (const auto& suffix : suffixes) {
        WideString result;
        AddNameSuffix(suffix.path, L"_new", result);
        EXPECT_STREQ(suffix.result, result.Text()) << suffix.path;
    }
    // The setup name is the text after the last '/' or '=' of the address. If nothing follows the
    // last '/', as in "files/", the whole address comes back unchanged.
    struct {
        const wchar_t* address;
        const wchar_t* name;
    } setups[] = {
        {L"http://halvik.example/get.php?file=setup.exe", L"setup.exe"},
        {L"http://halvik.example/files/setup.exe", L"setup.exe"},
        {L"http://halvik.example/get?f=dl/sub/setup.exe", L"setup.exe"},
        {L"http://halvik.example/files/", L"http://halvik.example/files/"},
    };
    for (const auto& setup : setups) {
        WideString name;
        SetupProgramName(setup.address, name);
        EXPECT_STREQ(setup.name, name.Text()) << setup.address;
    }

    // Both '\' and '/' separate folders. Device names count only with a digit 1 to 9, so "com10"
    // and "lpt0" pass.
    const wchar_t* safe[] = {L"orvane.exe", L"data\\readme.txt", L"data/sub/x.bin", L"com10.txt",
                             L"lpt0", L"a.b.c"};
    for (const wchar_t* name : safe) EXPECT_TRUE(IsSafeFileName(name, false)) << name;
    // The refused names cover superscript-digit device names, empty names, "..", rooted or drive
    // paths, stream colons, and device names with an extension, a trailing space or a folder
    // position. They also cover doubled or trailing separators, trailing dots or spaces,
    // wildcards, control characters and '|'.
    const wchar_t* unsafe[] = {L"COM\u00B9", L"lpt\u00B2.txt", L"Com\u00B3", L"", L"..\\x.exe", L"a\\..\\..\\x", L"\\windows\\x.exe", L"/etc/x", L"C:\\x.exe",
                               L"C:x.exe", L"x.exe:stream", L"NUL", L"nul.txt", L"sub\\COM1", L"Lpt9.log",
                               L"aux .txt", L"con.d\\x", L"CONIN$", L"a\\\\b", L"a\\", L".", L"x.", L"x ", L"a?b", L"a*b",
                               L"a\x01" L"b", L"a|b"};
    for (const wchar_t* name : unsafe) EXPECT_FALSE(IsSafeFileName(name, false)) << name;
    // With the second argument true, any folder part is refused.
    EXPECT_FALSE(IsSafeFileName(L"sub\\setup.exe", true)) << "a setup program is a plain name";
    EXPECT_TRUE(IsSafeFileName(L"setup.exe", true));

    // An entry without a name takes its file name from the address. An address ending in '/' gives
    // none, so the entry is refused.
    std::vector<UpdateFileEntry> entries(1);
    entries[0].address = L"http://halvik.example/files/";
    EXPECT_FALSE(UpdateInstallation::EntriesAreSafe(entries)) << "no file name in the address";
    entries[0].address = L"http://halvik.example/get.php?file=setup.exe";
    EXPECT_TRUE(UpdateInstallation::EntriesAreSafe(entries));
    entries[0].hasName = true;
    entries[0].name = L"orvane.exe";
    entries[0].hasZip = true;
    // Once the name is safe, the zip value is checked by the same rules, and ".." fails.
    entries[0].zip = L"..\\pack.zip";
    EXPECT_FALSE(UpdateInstallation::EntriesAreSafe(entries)) << "the zip value is a path as well";
}

TEST(UpdateRules, LocalisedTextsWhicheverWayTheAnswerWasEncoded)
{
    WideString text;
    // Text that is already decoded passes through unchanged.
    DecodeLocalisedText(L"Gr\x00FC\x00DF Gott", text);
    EXPECT_STREQ(L"Gr\x00FC\x00DF Gott", text.Text()) << "decoded by the component already";
    // The bytes C3 BC and C3 9F, each read as one character, are decoded again as UTF-8 into ü and
    // ß.
    DecodeLocalisedText(L"Gr\x00C3\x00BC\x00C3\x009F Gott", text);
    EXPECT_STREQ(L"Gr\x00FC\x00DF Gott", text.Text()) << "UTF-8 bytes read as single bytes";
    // Characters above 0xFF cannot be single bytes, so the text stays as it is.
    DecodeLocalisedText(L"\x65E5\x672C", text);
    EXPECT_STREQ(L"\x65E5\x672C", text.Text());
    DecodeLocalisedText(L"plain", text);
    EXPECT_STREQ(L"plain", text.Text());

    // German first, then English; one answer in UTF-8, one declared as Latin-1 that
    // carries UTF-8 bytes, one with only English.
    struct {
        const char* answer;
        const wchar_t* language;
        const wchar_t* expected;
    } answers[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><update><info><de>Gr\xC3\xBC\xC3\x9F</de><en>Hello</en></info>"
         "</update>",
         L"de", L"Gr\x00FC\x00DF"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><update><info><de>Gr\xC3\xBC\xC3\x9F</de></info></update>",
         L"de", L"Gr\x00FC\x00DF"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><update><info><en>\xE6\x97\xA5\xE6\x9C\xAC</en></info></update>",
         L"de", L"\x65E5\x672C"},
        {"<update><info><fr>Bonjour</fr><en>Hello</en></info></update>", L"fr", L"Bonjour"},
    };
    // The third answer asks for "de" but has only "en", and gets the English text. The fourth
    // shows that a language other than de or en is found when it is present.
    for (const auto& answer : answers) {
        XmlDocument document;
        // Open's failure message comes from WhyNoDocument, so a machine without a working XML
        // component says which step failed.
        ASSERT_TRUE(document.Open(3)) << WhyNoDocument();
        WideString wide;
        // Each byte becomes one wchar_t, going through BYTE so that bytes above 0x7F are not
        // sign-extended. This is how an HTTP body is read as characters.
        for (const char* c = answer.answer; *c; c++) wide.Append((wchar_t)(BYTE)*c);
        ASSERT_TRUE(document.LoadText(wide)) << answer.answer;
        WideString found;
        ASSERT_TRUE(AutoUpdate::LocalisedText(document, L"update\\info", answer.language, nullptr, found))
            << answer.answer;
        EXPECT_STREQ(answer.expected, found.Text()) << answer.answer;
    }
    XmlDocument document;
    ASSERT_TRUE(document.Open(3)) << WhyNoDocument();
    ASSERT_TRUE(document.LoadText(L"<update><restart><fr>x</fr></restart></update>"));
    WideString found;
    // LocalisedText falls back only to "en". With just "fr" present it fails for "de".
    EXPECT_FALSE(AutoUpdate::LocalisedText(document, L"update\\restart", L"de", nullptr, found)) << "neither de nor en";
}

TEST(UpdateRules, FileEntriesOfAnAnswer)
{
    XmlDocument document;
    ASSERT_TRUE(document.Open(3)) << WhyNoDocument();
    ASSERT_TRUE(document.LoadText(
        L"<update><files execute=\"run.exe\">"
        L"<url name=\"tool.exe\">http://h/tool.exe</url>"
        L"<URL name=\"tool.exe\" zip=\"pack.zip\">http://h/pack.zip</URL>"
        L"<other name=\"x\">http://h/x</other>"
        L"<url size=\"4096\">http://h/get.php?file=setup.exe</url>"
        L"</files></update>"));
    std::vector<UpdateFileEntry> entries;
    // The execute attribute of files is not an entry, and the "other" element is skipped. Both
    // "url" and "URL" count.
    AutoUpdate::ReadFileEntries(document, nullptr, entries);
    ASSERT_EQ(3u, entries.size()) << "url children of any case, nothing else";
    EXPECT_STREQ(L"http://h/tool.exe", entries[0].address.Text());
    EXPECT_TRUE(entries[0].hasName);
    EXPECT_FALSE(entries[0].hasZip);
    EXPECT_STREQ(L"tool.exe", entries[0].name.Text());
    EXPECT_TRUE(entries[1].hasZip);
    EXPECT_STREQ(L"pack.zip", entries[1].zip.Text());
    // The third entry has only size and no name, so its name flags stay false and its size is kept
    // as text.
    EXPECT_FALSE(entries[2].hasName);
    EXPECT_STREQ(L"http://h/get.php?file=setup.exe", entries[2].address.Text());
    EXPECT_FALSE(entries[0].hasSize);
    EXPECT_TRUE(entries[2].hasSize);
    EXPECT_STREQ(L"4096", entries[2].size.Text());
}

TEST(UpdateRules, WhatAnAnswerMayOpenOrStart)
{
    // The scheme is matched without regard to case. Query characters such as '&' and '%' are
    // allowed.
    const wchar_t* web[] = {L"http://halvik.example/help", L"HTTPS://halvik.example", L"http://h/x?a=b&c=%20"};
    for (const wchar_t* address : web) EXPECT_TRUE(IsWebAddress(address)) << address;
    // Refused: null, empty, local, UNC and file paths, and schemes other than http(s). Also
    // refused are addresses with no host, an empty host or a backslash host, a quote or a space
    // inside, and leading whitespace.
    const wchar_t* other[] = {nullptr, L"", L"C:\\windows\\system32\\cmd.exe", L"\\\\server\\share\\x.exe",
                              L"file:///C:/x.exe", L"http://", L"http:///x", L"https://\\\\server\\x",
                              L"ftp://halvik.example", L"http://a.example/\" -x", L"http://a.example/ b",
                              L"javascript:alert(1)", L" http://a.example"};
    for (const wchar_t* address : other) EXPECT_FALSE(IsWebAddress(address)) << (address ? address : L"(null)");

    // Data names are judged by extension, with names that have no extension accepted. A dot in a
    // folder name ("docs.d") does not count. An unknown extension, html, or a second extension
    // after .txt is refused.
    for (const wchar_t* name : {L"readme.txt", L"docs\\Notes.MD", L"update.xml", L"settings.ini", L"a.json", L"i.png",
                                L"a.ico", L"b.bmp", L"c.cur", L"SHA256SUMS", L"docs.d\\LICENSE"})
        EXPECT_TRUE(IsDataFileName(name)) << name;
    const wchar_t* const code[] = {L"orvane.exe", L"start.vbs", L"x.js", L"x.wsf", L"x.hta", L"x.lnk", L"x.url", L"x.pif",
                                L"x.chm", L"x.msc", L"x.reg", L"x.scr", L"x.bat", L"x.ps1", L"help.html", L"x.txt.vbs",
                                L"x.unknown", L"", nullptr};
    for (const wchar_t* name : code) EXPECT_FALSE(IsDataFileName(name)) << (name ? name : L"(null)");

    // Content, not names, says what is code.
    BYTE dos[64] = {'M', 'Z'};
    dos[0x3C] = 0x80;
    // The PE buffer holds the 4-byte signature and the 20-byte file header. The file header's
    // Characteristics field sits at offsets 22 and 23, low byte first.
    BYTE pe[24] = {'P', 'E', 0, 0};
    EXPECT_EQ(0x80u, PeHeaderOffset(dos, sizeof(dos)));
    struct {
        const char* what;
        WORD characteristics;
        bool program;
    } images[] = {{"a program", IMAGE_FILE_EXECUTABLE_IMAGE, true},
                  {"a library", IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_DLL, false},
                  {"an object that is no image", 0, false}};
    for (const auto& image : images) {
        pe[22] = (BYTE)image.characteristics;
        pe[23] = (BYTE)(image.characteristics >> 8);
        FileContent content = ClassifyContent(dos, sizeof(dos), pe, sizeof(pe));
        EXPECT_TRUE(content.image) << image.what;
        // An image is code in every case, but only a non-DLL executable image counts as a program.
        EXPECT_EQ(image.program, content.program) << image.what;
    }
    FileContent dosOnly = ClassifyContent(dos, sizeof(dos), nullptr, 0);
    EXPECT_TRUE(dosOnly.image && !dosOnly.program) << "an old DOS program is code, but no program to start";
    BYTE reversed[2] = {'Z', 'M'};
    // The reversed pair "ZM" is also taken as an image.
    EXPECT_TRUE(ClassifyContent(reversed, 2, nullptr, 0).image);
    BYTE package[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    // These eight leading bytes are expected to classify as a compound file.
    EXPECT_TRUE(ClassifyContent(package, 8, nullptr, 0).compound);
    BYTE text[5] = {'h', 'e', 'l', 'l', 'o'};
    FileContent plain = ClassifyContent(text, 5, nullptr, 0);
    EXPECT_FALSE(plain.image || plain.compound || plain.program);
    // Without an MZ header there is no PE offset, and the result is 0.
    EXPECT_EQ(0u, PeHeaderOffset(text, 5));

    // Code goes by the names the shell runs as what it is, and nothing else.
    FileContent programContent, libraryContent, packageContent;
    // Each name below is allowed only when its extension fits the content. .exe needs a program.
    // .dll needs a library that is not started. .msi needs a compound file that is not started.
    programContent.image = programContent.program = true;
    libraryContent.image = true;
    packageContent.compound = true;
    struct {
        const wchar_t* name;
        const FileContent* content;
        bool started;
        bool allowed;
    } codeNames[] = {
        {L"orvane.exe", &programContent, true, true},   {L"sub\\Tool.EXE", &programContent, false, true},
        {L"helper.dll", &libraryContent, false, true},  {L"helper.dll", &libraryContent, true, false},
        {L"orvane.dll", &programContent, false, false}, {L"setup.msi", &packageContent, false, true},
        {L"setup.msi", &packageContent, true, false},   {L"start.bat", &programContent, true, false},
        {L"start.hta", &programContent, false, false},  {L"x.scr", &programContent, true, false},
        {L"x.pif", &programContent, false, false},      {L"x.url", &libraryContent, false, false},
        {L"exe", &programContent, true, false},         {L"x.exe\\y", &programContent, true, false},
    };
    for (const auto& code : codeNames)
        EXPECT_EQ(code.allowed, IsCodeFileName(code.name, *code.content, code.started)) << code.name << code.started;

    // The key a published build names: SHA-256 of the key's bytes, in either case.
    std::vector<BYTE> key = {'a', 'b', 'c'};
    // SignerKeyMatches hashes the key bytes and compares the result with the hex text without
    // regard to case. A change in the last digit fails.
    EXPECT_TRUE(SignerKeyMatches(key, L"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    EXPECT_TRUE(SignerKeyMatches(key, L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_FALSE(SignerKeyMatches(key, L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ae"));
    // An empty key is refused even when a 64-digit value is given, and so is an empty expected
    // value.
    EXPECT_FALSE(SignerKeyMatches({}, L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_FALSE(SignerKeyMatches(key, L""));

    // The execute value is accepted only when it names an installed file. The match ignores case
    // and treats '/' and '\' alike, and the installed spelling is returned.
    std::vector<std::wstring> installed = {L"orvane.exe", L"tools\\helper.exe"};
    struct {
        const wchar_t* execute;
        const wchar_t* chosen;
    } choices[] = {
        {L"tools/HELPER.exe", L"tools\\helper.exe"}, {L"orvane.exe", L"orvane.exe"}, {L"..\\x.exe", L""},
        {L"C:\\windows\\system32\\cmd.exe", L""}, {L"\\\\server\\x.exe", L""}, {L"other.exe", L""},
        {L"tools\\..\\orvane.exe", L""}, {L"", L""}, {nullptr, L""},
    };
    for (const auto& choice : choices) {
        WideString name;
        ChooseRestartProgram(choice.execute, installed, name);
        EXPECT_STREQ(choice.chosen, name.Text()) << (choice.execute ? choice.execute : L"(null)");
    }
}

TEST(UpdateRules, TheLimitsOfADownload)
{
    const ULONGLONG MB = 1024 * 1024;
    // What an entry states replaces the 64 MB; anything but a plain number of bytes does not.
    EXPECT_EQ(64 * MB, DownloadLimitOf(false, L"100"));
    EXPECT_EQ(100u, DownloadLimitOf(true, L"100"));
    EXPECT_EQ(300 * MB, DownloadLimitOf(true, L"314572800"));
    // Only plain decimal digits are accepted. Anything else, or a value above 2^64 − 1, falls back
    // to the default, while 2^64 − 1 itself is kept.
    for (const wchar_t* size : {L"", L"-5", L"10MB", L" 7", L"0x10", L"18446744073709551616"})
        EXPECT_EQ(64 * MB, DownloadLimitOf(true, size)) << size;
    EXPECT_EQ(18446744073709551615ull, DownloadLimitOf(true, L"18446744073709551615"));

    const ULONGLONG Plenty = 1000 * MB;
    // The arguments are the declared length (−1 when unknown), the limit and the free space. A
    // length equal to the limit still fits.
    EXPECT_EQ(DownloadVerdict::Fits, JudgeDownload(-1, 64 * MB, Plenty));
    EXPECT_EQ(DownloadVerdict::Fits, JudgeDownload(64 * MB, 64 * MB, Plenty));
    EXPECT_EQ(DownloadVerdict::TooLarge, JudgeDownload(64 * MB + 1, 64 * MB, Plenty));
    EXPECT_EQ(DownloadVerdict::TooLarge, JudgeDownload(100 * 1024 * MB, 64 * MB, ULLONG_MAX));
    // The volume keeps 64 MB after the download: a declared length counts, else the limit.
    EXPECT_EQ(DownloadVerdict::Fits, JudgeDownload(10 * MB, 64 * MB, 74 * MB));
    EXPECT_EQ(DownloadVerdict::NoRoom, JudgeDownload(10 * MB, 64 * MB, 74 * MB - 1));
    EXPECT_EQ(DownloadVerdict::NoRoom, JudgeDownload(-1, 64 * MB, 128 * MB - 1));
    EXPECT_EQ(DownloadVerdict::Fits, JudgeDownload(-1, 64 * MB, 128 * MB));
    EXPECT_EQ(DownloadVerdict::NoRoom, JudgeDownload(0, 64 * MB, 64 * MB - 1));
    // A limit of ULLONG_MAX plus the 64 MB reserve would overflow, and that must give NoRoom
    // rather than a small wrapped sum.
    EXPECT_EQ(DownloadVerdict::NoRoom, JudgeDownload(-1, ULLONG_MAX, ULLONG_MAX - 1)) << "no wrap-around";
    // ULLONG_MAX as free space stands for unknown space, and a download within the limit fits.
    EXPECT_EQ(DownloadVerdict::Fits, JudgeDownload(5, 64 * MB, ULLONG_MAX)) << "free space unknown";

    // StaysWithin holds when the bytes so far plus the next part are at most the limit. A sum that
    // would pass ULLONG_MAX counts as too much.
    EXPECT_TRUE(StaysWithin(0, 1024, 1024));
    EXPECT_FALSE(StaysWithin(1, 1024, 1024));
    EXPECT_TRUE(StaysWithin(64 * MB - 1024, 1024, 64 * MB));
    EXPECT_FALSE(StaysWithin(64 * MB, 1, 64 * MB));
    EXPECT_FALSE(StaysWithin(ULLONG_MAX, 1, ULLONG_MAX));
    EXPECT_FALSE(StaysWithin(2, ULLONG_MAX - 1, ULLONG_MAX)) << "no wrap-around";
}
