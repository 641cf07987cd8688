/*
 * These tests cover XmlDocument from opening through lookups, walks, saving and its two
 * components. Open must come first, and on a closed document lookups give 0, null or the default.
 * Text is loaded in several encodings and read back through backslash-separated paths matched
 * without regard to case, with attributes winning over elements of the same name. ForEachChild
 * reports attributes and then elements to a callback, which can end the walk. Documents built with
 * FindOrCreate, SetAttribute and AddElement are saved and read again. Further tests cover the
 * legacy component and the refusal of document types unless the caller allows them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/Harness.h"
#include "xml/XmlDocument.h"

namespace {

// The root has both an attribute and a child element named version, which tests precedence.
// "12abc" and "abc" test number parsing, and the b element inside info tests mixed text.
const wchar_t* Answer =
    L"<?xml version=\"1.0\"?>"
    L"<update version=\"2.5\" application=\"Orvane\">"
    L"<version>9.9</version><info>Hello <b>world</b></info><count>12abc</count><word>abc</word>"
    L"<files><file name=\"a.exe\"/><file name=\"b.zip\"/></files></update>";

// In these tests kind is 1 for an attribute and 0 for an element.
struct Visit {
    int kind;
    std::wstring name;
    std::wstring value;
};

// Returning nonzero ends the walk. Stopping at 100 visits keeps a runaway walk small.
int Record(int kind, XmlNode, const wchar_t* name, const wchar_t* value, void* data, XmlDocument*)
{
    std::vector<Visit>* visits = (std::vector<Visit>*)data;
    visits->push_back(Visit{kind, name, value});
    return visits->size() >= 100 ? 1 : 0;
}

int StopAtSecond(int, XmlNode, const wchar_t*, const wchar_t*, void* data, XmlDocument*)
{
    // The count returns 1 on the second visit, and ForEachChild passes that value back.
    return ++*(int*)data == 2 ? 1 : 0;
}

}  // namespace

TEST(XmlDocument, PathsAttributesBeforeElementsIgnoringCase)
{
    XmlDocument document;
    WideString value;
    EXPECT_EQ(0, document.GetValue(L"update\\version", value)) << "closed";
    ASSERT_EQ(1, document.Open(3));
    ASSERT_EQ(1, document.LoadText(Answer));
    EXPECT_EQ(1, document.GetValue(L"update\\version", value));
    EXPECT_STREQ(L"2.5", value.Text()) << "the attribute comes before the element";
    EXPECT_EQ(1, document.GetValue(L"UPDATE\\APPLICATION", value));
    EXPECT_STREQ(L"Orvane", value.Text());
    // Leading, doubled and trailing separators give empty names, which are skipped.
    EXPECT_EQ(1, document.GetValue(L"\\update\\\\info\\", value)) << "empty names are skipped";
    // The value joins all text below info, including the text inside b.
    EXPECT_STREQ(L"Hello world", value.Text());
    EXPECT_EQ(1, document.GetValue(L"update\\info\\#text", value));
    EXPECT_STREQ(L"Hello world", value.Text());
    EXPECT_EQ(0, document.GetValue(L"update\\missing", value));
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_EQ(0, document.GetValue(L"other\\version", value)) << "the root must match";
    // GetNumber reads the leading digits, so "12abc" gives 12. With no digits, or no node at all,
    // it returns the default given.
    EXPECT_EQ(12u, document.GetNumber(L"update\\count", 7));
    EXPECT_EQ(7u, document.GetNumber(L"update\\word", 7));
    EXPECT_EQ(7u, document.GetNumber(L"update\\nothing", 7));
}

TEST(XmlDocument, ForEachChildVisitsAttributesThenChildren)
{
    XmlDocument document;
    ASSERT_EQ(1, document.Open(3));
    ASSERT_EQ(1, document.LoadText(Answer));
    std::vector<Visit> visits;
    // The two file elements are reported, and no attribute of files itself is.
    EXPECT_EQ(0, document.ForEachChild(L"update\\files", Record, &visits));
    ASSERT_EQ(2u, visits.size());
    EXPECT_EQ(0, visits[0].kind);
    EXPECT_EQ(L"file", visits[0].name);
    visits.clear();
    EXPECT_EQ(0, document.ForEachChild(L"update", Record, &visits));
    // There are at least seven visits: the two root attributes first, then the version, info,
    // count, word and files elements.
    ASSERT_GE(visits.size(), 7u);
    EXPECT_EQ(1, visits[0].kind);
    EXPECT_EQ(L"version", visits[0].name);
    EXPECT_EQ(L"2.5", visits[0].value);
    EXPECT_EQ(1, visits[1].kind);
    EXPECT_EQ(0, visits[2].kind);
    EXPECT_EQ(L"version", visits[2].name);
    EXPECT_EQ(L"9.9", visits[2].value);
    visits.clear();
    EXPECT_EQ(0, document.ForEachChild(L"update\\nowhere", Record, &visits));
    EXPECT_TRUE(visits.empty()) << "a missing path visits nothing";
    int seen = 0;
    EXPECT_EQ(1, document.ForEachChild(L"update", StopAtSecond, &seen)) << "a visitor stops the walk";
    EXPECT_EQ(2, seen);
    visits.clear();
    // An empty path stands for the document itself, so the root element is its one child.
    EXPECT_EQ(0, document.ForEachChild(L"", Record, &visits));
    ASSERT_EQ(1u, visits.size()) << "an empty path visits the root alone";
    EXPECT_EQ(L"update", visits[0].name);
}

TEST(XmlDocument, TextsInTheirDeclaredEncodings)
{
    XmlDocument document;
    ASSERT_EQ(1, document.Open(3));
    WideString value;
    // Bytes made into characters one per byte, as an HTTP body is read.
    std::wstring latin = L"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>Gr\xFC\xDF</a>";
    ASSERT_EQ(1, document.LoadText(latin.c_str()));
    EXPECT_EQ(1, document.GetValue(L"a", value));
    EXPECT_STREQ(L"Gr\x00FC\x00DF", value.Text());
    std::wstring utf8 = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>Gr\xC3\xBC\xC3\x9F</a>";
    ASSERT_EQ(1, document.LoadText(utf8.c_str()));
    EXPECT_EQ(1, document.GetValue(L"a", value));
    EXPECT_STREQ(L"Gr\x00FC\x00DF", value.Text());
    // An unknown encoding name fails the first load, so the declaration is dropped and the text
    // loaded again.
    ASSERT_EQ(1, document.LoadText(L"<?xml version='1.0' encoding='no-such-encoding'?><a>plain</a>"))
        << "the declaration goes when nothing else loads";
    EXPECT_EQ(1, document.GetValue(L"a", value));
    EXPECT_STREQ(L"plain", value.Text());
    // Badly nested tags and empty text both fail to load.
    EXPECT_EQ(0, document.LoadText(L"<a><b></a>"));
    EXPECT_EQ(0, document.LoadText(L""));
}

TEST(XmlDocument, CreateSaveAndLoadAgain)
{
    std::wstring path = harness::ScratchDir(L"xml-document") + L"settings.xml";
    {
        XmlDocument document;
        ASSERT_EQ(1, document.Open(3));
        // FindOrCreate makes each missing step of the path. The node it returns holds a reference
        // that the caller must Release.
        XmlNode node = document.FindOrCreate(L"Settings\\Main\\Window");
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(1, document.SetAttribute(node, L"value", L"1,2,3,4,5"));
        EXPECT_EQ(1, document.SetAttribute(node, L"value", L"replaced"));
        node->Release();
        // The lowercase path finds the elements made above instead of adding new ones.
        XmlNode again = document.FindOrCreate(L"settings\\main\\window");
        ASSERT_NE(nullptr, again);
        again->Release();
        XmlNode created = nullptr;
        XmlNode root = document.FindOrCreate(L"Settings");
        // The '&' must be escaped on save and come back unchanged on load.
        EXPECT_EQ(1, document.AddElement(root, L"Note", L"text & more", &created));
        root->Release();
        if (created) created->Release();
        ASSERT_EQ(1, document.SaveFile(path.c_str()));
    }
    XmlDocument loaded;
    ASSERT_EQ(1, loaded.Open(3));
    ASSERT_EQ(1, loaded.LoadFile(path.c_str()));
    WideString value;
    EXPECT_EQ(1, loaded.GetValue(L"Settings\\Main\\Window\\value", value));
    EXPECT_STREQ(L"replaced", value.Text()) << "one attribute of that name";
    EXPECT_EQ(1, loaded.GetValue(L"Settings\\Note", value));
    EXPECT_STREQ(L"text & more", value.Text());
    std::vector<Visit> visits;
    loaded.ForEachChild(L"Settings", Record, &visits);
    // The Settings element must have exactly two children, Main and Note.
    EXPECT_EQ(2u, visits.size()) << "FindOrCreate made no second Main";
    EXPECT_EQ(0, loaded.LoadFile((path + L".missing").c_str()));
    // After Close, creation fails and GetNumber returns the default.
    loaded.Close();
    EXPECT_EQ(nullptr, loaded.FindOrCreate(L"a"));
    EXPECT_EQ(5u, loaded.GetNumber(L"a", 5));
}

TEST(XmlDocument, LegacyComponentWhenNoDomDocument)
{
    XmlDocument document;
    // LegacyOnly forces the older component, and the same lookups must behave alike there.
    ASSERT_EQ(1, document.Open(3 | XmlOpenFlags::LegacyOnly));
    ASSERT_EQ(1, document.LoadText(L"<update version=\"2.5\"><version>9.9</version><info>Hello</info>"
                                   L"<files><file name=\"a.exe\"/><file name=\"b.zip\"/></files></update>"));
    WideString value;
    EXPECT_EQ(1, document.GetValue(L"update\\version", value));
    EXPECT_STREQ(L"2.5", value.Text()) << "the attribute comes first here too";
    EXPECT_EQ(1, document.GetValue(L"Update\\Info", value));
    EXPECT_STREQ(L"Hello", value.Text());
    EXPECT_EQ(0, document.GetValue(L"update\\missing", value));
    std::vector<Visit> visits;
    EXPECT_EQ(0, document.ForEachChild(L"update\\files", Record, &visits));
    ASSERT_EQ(2u, visits.size());
    EXPECT_EQ(0, visits[0].kind);
    visits.clear();
    XmlNode files = document.FindOrCreate(L"update\\files");
    ASSERT_NE(nullptr, files);
    files->Release();
    EXPECT_EQ(0, document.ForEachChild(L"update", Record, &visits));
    // Attributes come first where the component can list them (this one cannot).
    ASSERT_GE(visits.size(), 3u);
    // This component reports no attributes, so the last three visits are the elements version,
    // info and files. The version element sits third from the end, and files is last.
    EXPECT_EQ(L"9.9", visits[visits.size() - 3].value);
    EXPECT_EQ(0, visits.back().kind);

    std::wstring path = harness::ScratchDir(L"xml-legacy") + L"legacy.xml";
    {
        XmlDocument created;
        ASSERT_EQ(1, created.Open(3 | XmlOpenFlags::LegacyOnly));
        XmlNode node = created.FindOrCreate(L"Settings\\Main");
        WideString rootValue;
        // An empty document gets its root from text, so the root exists even if naming new
        // elements fails below.
        EXPECT_EQ(1, created.GetValue(L"settings", rootValue)) << "the root is made from text";
        // Some systems' legacy component cannot name new elements (this one cannot): then
        // creation fails cleanly instead of leaving nameless elements behind.
        if (!node) {
            std::vector<Visit> children;
            created.ForEachChild(L"settings", Record, &children);
            for (const Visit& child : children) EXPECT_FALSE(child.kind == 0 && child.name.empty());
            EXPECT_EQ(nullptr, created.FindOrCreate(L"Settings\\Other")) << "and keeps failing the same way";
            EXPECT_EQ(0, created.SaveFile(path.c_str())) << "nor can it save";
            GTEST_SKIP() << "this system's legacy XML component cannot name new elements";
        }
        EXPECT_EQ(1, created.SetAttribute(node, L"value", L"1,2,3,4,5"));
        node->Release();
        ASSERT_EQ(1, created.SaveFile(path.c_str()));
    }
    XmlDocument loaded;
    // The file written by the legacy component is read back with the regular component.
    ASSERT_EQ(1, loaded.Open(3));
    ASSERT_EQ(1, loaded.LoadFile(path.c_str())) << harness::ReadFileBytes(path);
    EXPECT_EQ(1, loaded.GetValue(L"settings\\main\\value", value));
    EXPECT_STREQ(L"1,2,3,4,5", value.Text());
}

namespace {

// Committed private memory of this process, in bytes.
size_t PrivateCommitted()
{
    size_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    // The walk goes region by region from address 0 until VirtualQuery fails. Only committed
    // private regions are counted.
    for (BYTE* at = nullptr; VirtualQuery(at, &region, sizeof(region)) == sizeof(region);
         at = (BYTE*)region.BaseAddress + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        // If the next address wraps past the top of the address space, the walk stops instead of
        // starting over at 0.
        if ((BYTE*)region.BaseAddress + region.RegionSize < at) break;
    }
    return total;
}

}  // namespace

TEST(XmlDocument, DocumentTypesOnlyWhenTheCallerAllowsThem)
{
    const wchar_t* entity = L"<!DOCTYPE update [<!ENTITY v \"1.08\">]><update><version>&v;</version></update>";
    std::wstring laughs = L"<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY a \"lol\">";
    // Each entity from b to j repeats the one before it ten times. So j would expand to 10^9
    // copies of "lol", which is 3 × 10^9 characters.
    for (wchar_t name = L'b'; name <= L'j'; name++) {
        std::wstring previous = std::wstring(L"&") + (wchar_t)(name - 1) + L";";
        laughs += std::wstring(L"<!ENTITY ") + name + L" \"";
        for (int i = 0; i < 10; i++) laughs += previous;
        laughs += L"\">";
    }
    laughs += L"]><update><version>&j;</version></update>";
    // Neither the DOM component with validation and externals off nor the legacy component may
    // accept a document type.
    for (DWORD flags : {XmlOpenFlags::NoValidation | XmlOpenFlags::NoExternals, XmlOpenFlags::LegacyOnly}) {
        SCOPED_TRACE(flags);
        XmlDocument document;
        ASSERT_TRUE(document.Open(flags));
        size_t before = PrivateCommitted();
        EXPECT_FALSE(document.LoadText(entity));
        EXPECT_FALSE(document.LoadText(laughs.c_str()));
        // A document type after the root element must also be refused.
        EXPECT_FALSE(document.LoadText(L"<update><!-- a comment --></update><!doctype x>"));
        // Memory is measured around the three loads. A growth under 16 MB shows that no entity was
        // expanded.
        EXPECT_LT(PrivateCommitted(), before + 16 * 1024 * 1024) << "nothing expanded";
        // After the refusals the same document must still load a plain answer.
        EXPECT_TRUE(document.LoadText(L"<update><version>1.08</version></update>")) << "a plain answer loads";
    }
    // A caller that asks for them gets them, from the DOM component.
    XmlDocument allowing;
    // Only with AllowDtd is the internal entity expanded, giving 1.08.
    ASSERT_TRUE(allowing.Open(XmlOpenFlags::AllowDtd));
    ASSERT_TRUE(allowing.LoadText(entity));
    WideString version;
    EXPECT_TRUE(allowing.GetValue(L"update\\version", version));
    EXPECT_STREQ(L"1.08", version.Text());
}
